// The pool behind held messages: blocks taken on one thread and given back
// on another (a message stored by its producer's reader and dropped by its
// consumer's) are never handed to two owners at once and hold what they were
// asked for, whatever the size.
#include "block_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace vexts::test {
namespace {

struct Held {
    unsigned char* p;
    size_t size;
    unsigned char mark;
};

bool intact(const Held& h) {
    for (size_t i = 0; i < h.size; ++i)
        if (h.p[i] != h.mark) return false;
    return true;
}

TEST(BlockPool, BlocksPassBetweenThreadsWithoutSharing) {
    const size_t sizes[] = {1, 8, 63, 64, 65, 200, 1000, 4095, 4096, 4097, 20000};
    constexpr int kRounds = 40;
    constexpr int kPerRound = 300;
    std::mutex mu;
    std::vector<Held> handed;  // taken by the makers, to be given back by the droppers
    std::atomic<int> bad{0};
    std::atomic<bool> makersDone{false};

    auto maker = [&](unsigned char mark) {
        for (int r = 0; r < kRounds; ++r) {
            std::vector<Held> mine;
            for (int i = 0; i < kPerRound; ++i) {
                size_t size = sizes[static_cast<size_t>(i + r) % std::size(sizes)];
                auto* p = static_cast<unsigned char*>(pool::take(size));
                std::memset(p, mark, size);
                mine.push_back({p, size, mark});
            }
            for (const Held& h : mine)
                if (!intact(h)) ++bad;
            std::lock_guard lock(mu);
            handed.insert(handed.end(), mine.begin(), mine.end());
        }
    };
    auto dropper = [&] {
        for (;;) {
            std::vector<Held> batch;
            {
                std::lock_guard lock(mu);
                batch.swap(handed);
            }
            if (batch.empty() && makersDone) return;
            for (const Held& h : batch) {
                if (!intact(h)) ++bad;
                pool::give(h.p, h.size);
            }
            if (batch.empty()) std::this_thread::yield();
        }
    };

    std::thread a(maker, static_cast<unsigned char>(0xA5)), b(maker, static_cast<unsigned char>(0x5A));
    std::thread d1(dropper), d2(dropper);
    a.join();
    b.join();
    makersDone = true;
    d1.join();
    d2.join();
    EXPECT_EQ(bad.load(), 0);
    // A new thread takes from what the ended threads handed back.
    std::thread late([&] {
        for (size_t size : sizes) {
            auto* p = static_cast<unsigned char*>(pool::take(size));
            std::memset(p, 0x11, size);
            pool::give(p, size);
        }
    });
    late.join();
}

}  // namespace
}  // namespace vexts::test
