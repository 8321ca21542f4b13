// Handle numbers the application has closed, remembered so that a second
// close still succeeds once the record is gone. Bounded: the oldest numbers
// are forgotten first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <unordered_set>

namespace vex {

class vexaClosedNumbers {
public:
    void remember(uint32_t number) {
        std::lock_guard<std::mutex> g(mutex_);
        if (!set_.insert(number).second) return;
        order_.push_back(number);
        if (order_.size() > kLimit) {
            set_.erase(order_.front());
            order_.pop_front();
        }
    }
    bool contains(uint32_t number) {
        std::lock_guard<std::mutex> g(mutex_);
        return set_.count(number) != 0;
    }

private:
    static constexpr size_t kLimit = 65536;
    std::mutex mutex_;
    std::unordered_set<uint32_t> set_;
    std::deque<uint32_t> order_;
};

}  // namespace vex
