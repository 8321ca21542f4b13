// A consumer's local queue: one FIFO for each message priority 0..9, taken
// from the highest non-empty priority. Guarded by its session's lock.
#pragma once

#include "message/message.h"

#include <array>
#include <cstdint>
#include <deque>

namespace vex {

class vexaMsgQueue {
public:
    vexaMsgQueue() = default;
    vexaMsgQueue(const vexaMsgQueue&) = delete;
    vexaMsgQueue& operator=(const vexaMsgQueue&) = delete;
    ~vexaMsgQueue() { clear(); }

    // Takes over the caller's reference. Priorities outside 0..9 are queued
    // at the nearest end of the range (such a delivery is not lost).
    void add(vexaMsg m) {
        int p = m->priority < 0 ? 0 : m->priority > 9 ? 9 : m->priority;
        rings_[p].push_back(m);
        ++count_;
    }
    // The oldest message of the highest priority, or null; the caller owns it.
    vexaMsg pop() {
        for (int p = 9; p >= 0; --p) {
            auto& r = rings_[p];
            if (r.empty()) continue;
            vexaMsg m = r.front();
            r.pop_front();
            --count_;
            if (r.empty()) std::deque<vexaMsg>().swap(r);  // give the memory back once drained
            return m;
        }
        return nullptr;
    }
    // Highest priority with a message, or -1 when empty.
    int highestPriority() const {
        for (int p = 9; p >= 0; --p)
            if (!rings_[p].empty()) return p;
        return -1;
    }
    size_t count() const { return count_; }
    bool empty() const { return count_ == 0; }
    void clear() {
        for (auto& r : rings_) {
            for (vexaMsg m : r) _vexaMsg_ReleasedDebug(m);
            r.clear();
        }
        count_ = 0;
    }

private:
    std::array<std::deque<vexaMsg>, 10> rings_;
    size_t count_ = 0;
};

}  // namespace vex
