/*
 * Tests the timing helpers, the stack-size rule for threads, the client lock's timed waits,
 * notifies and unlock action, and worker threads that run a callback once, in a loop, or at an
 * interval. Upper time limits are loose, mostly 30 seconds, so a slow machine does not fail, while
 * lower limits still catch early wakeups. Worker tests go through create, start, wait or interrupt
 * with join, then destroy, and some wrap this in vexa_Open and vexa_Close.
 */
#include "foundation/globals.h"
#include "foundation/handles.h"
#include "foundation/threads.h"
#include "foundation/timing.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <thread>

namespace {

using namespace vex;
using Clock = std::chrono::steady_clock;

// Uses the steady clock, so changes to the wall clock cannot distort measured durations.
double secondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// The added seconds are turned into nanoseconds with rounding: 1.9999999995 becomes a full 2
// seconds, so 10 s plus it is 12 s with 0 ns. Nanoseconds that reach one billion carry into
// seconds: 999999000 + 250000000 = 1249999000 becomes 11 s and 249999000 ns.
TEST(Timing, DeadlinesCarryNanosecondsIntoSeconds) {
    struct Row {
        vexaTime base;
        double add;
        int64_t seconds;
        int32_t nanos;
    } rows[] = {
        {{10, 0}, 1.9999999995, 12, 0},
        {{10, 500000000}, 1.9999999995, 12, 500000000},
        {{10, 999999000}, 0.25, 11, 249999000},
        {{10, 0}, 0.25, 10, 250000000},
        {{10, 123}, 0, 10, 123},
    };
    for (const auto& r : rows) {
        vexaTime t = _vexa_AddSeconds(r.base, r.add);
        EXPECT_EQ(t.seconds, r.seconds);
        EXPECT_EQ(t.nanoseconds, r.nanos);
        EXPECT_LE(t.nanoseconds, 999999999);
    }
    vexaTime now;
    _vexa_GetCurrentTime(&now);
    EXPECT_EQ(now.nanoseconds % 1000, 0);  // microsecond resolution
    int64_t ms = _vexa_GetCurrentTimeMilliseconds();
    // The milliseconds are read after now, so they cannot be less than now's seconds times 1000.
    EXPECT_GE(ms, now.seconds * 1000);
    auto start = Clock::now();
    EXPECT_EQ(vexa_Sleep(0), VEXA_OK);
    EXPECT_LT(secondsSince(start), 5.0);
    start = Clock::now();
    // _vexa_Sleep takes milliseconds. 30 must last at least 29 ms, which leaves 1 ms of slack for
    // clock granularity.
    _vexa_Sleep(30);
    EXPECT_GE(secondsSince(start), 0.029);
}

// With no override text, a default below 1 MiB is raised to 1 MiB and 8 MiB is kept. "0" keeps the
// given 512 KiB without raising it to 1 MiB. A numeric override replaces even a larger default:
// 3145728 turns 8 MiB into 3 MiB.
TEST(Threads, StackSizePolicy) {
    constexpr size_t MiB = 1048576;
    EXPECT_EQ(_vexaThread_StackSize(8 * MiB, nullptr), 8 * MiB);
    EXPECT_EQ(_vexaThread_StackSize(512 * 1024, nullptr), MiB);
    EXPECT_EQ(_vexaThread_StackSize(512 * 1024, "0"), 512u * 1024);
    EXPECT_EQ(_vexaThread_StackSize(8 * MiB, "3145728"), 3 * MiB);
}

// Reads the calling thread's actual stack size through the glibc pthread_getattr_np extension, and
// returns 0 if that call fails.
size_t stackOfCurrentThread() {
    pthread_attr_t attr;
    size_t size = 0;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        pthread_attr_getstacksize(&attr, &size);
        pthread_attr_destroy(&attr);
    }
    return size;
}

TEST(Threads, LibraryThreadsTakeTheConfiguredStack) {
    setenv("VEXA_THREAD_STACK_SIZE", "16777216", 1);  // above the 8 MiB default
    size_t seen = 0;
    vexaThread t;
    // The lambda runs on the new thread and records its stack size; seen is only read after join.
    ASSERT_EQ(t.start([&] { seen = stackOfCurrentThread(); }), VEXA_OK);
    EXPECT_FALSE(t.isCurrentThread());
    EXPECT_EQ(t.join(), VEXA_OK);
    // Removing the variable keeps the larger stack from carrying over into later tests.
    unsetenv("VEXA_THREAD_STACK_SIZE");
    EXPECT_GE(seen, 16777216u);  // a reused cached stack may be larger
    EXPECT_EQ(t.join(), VEXA_INVALID_ARG);  // already joined
}

// waitTimeout is called with the lock held and takes seconds. Nothing notifies, so it must time
// out no earlier than 0.25 s and leave the waiter count at 0.
TEST(ClientLock, ATimedWaitExpiresNotEarlyAndNotForever) {
    vexaClientLock l;
    l.lock();
    auto start = Clock::now();
    EXPECT_EQ(l.waitTimeout(0.25), VEXA_TIMEOUT);
    double took = secondsSince(start);
    EXPECT_GE(took, 0.25);
    EXPECT_LT(took, 30.0);
    EXPECT_EQ(l.waiters(), 0);
    l.unlock();
}

// notify and notifyAll with no one waiting are lost, so the wait that follows still runs until its
// timeout.
TEST(ClientLock, ANotifyWithoutWaitersIsNotRemembered) {
    vexaClientLock l;
    l.lock();
    l.notify();
    l.notifyAll();
    EXPECT_EQ(l.waitTimeout(0.05), VEXA_TIMEOUT);
    l.unlock();
}

// Wait until a condition holds, with a generous bound.
template <class F>
bool eventually(F f) {
    // Polls every 2 ms and gives up after 30 s, returning false so the ASSERT fails instead of the
    // test hanging.
    auto start = Clock::now();
    while (!f()) {
        if (secondsSince(start) > 30) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// A timeout of -1 means wait with no limit. After the second thread's wait times out, the count
// must be back to 1. The single notify then goes to the waiting thread and drops the count to 0 at
// once, while the test still holds the lock.
TEST(ClientLock, AnExpiredWaiterLeavesTheCountSoANotifyReachesTheOther) {
    vexaClientLock l;
    std::atomic<int> patientResult{-1}, hastyResult{-1};
    std::thread patient([&] {
        l.lock();
        patientResult = l.waitTimeout(-1);
        l.unlock();
    });
    ASSERT_TRUE(eventually([&] {
        // The count is read while holding the lock's own recursive mutex.
        std::lock_guard<std::recursive_mutex> g(l.mutex());
        return l.waiters() == 1;
    }));
    std::thread hasty([&] {
        l.lock();
        hastyResult = l.waitTimeout(0.1);
        l.unlock();
    });
    hasty.join();
    EXPECT_EQ(hastyResult.load(), VEXA_TIMEOUT);
    l.lock();
    EXPECT_EQ(l.waiters(), 1);
    l.notify();
    EXPECT_EQ(l.waiters(), 0);
    l.unlock();
    patient.join();
    EXPECT_EQ(patientResult.load(), VEXA_OK);
}

// All three waiters must be counted before notifyAll. A thread not yet waiting would miss the
// notify and block forever.
TEST(ClientLock, NotifyAllWakesEveryWaiter) {
    vexaClientLock l;
    std::atomic<int> woken{0};
    std::vector<std::thread> ts;
    for (int i = 0; i < 3; ++i)
        ts.emplace_back([&] {
            l.lock();
            if (l.waitTimeout(-1) == VEXA_OK) woken++;
            l.unlock();
        });
    ASSERT_TRUE(eventually([&] {
        std::lock_guard<std::recursive_mutex> g(l.mutex());
        return l.waiters() == 3;
    }));
    l.lock();
    l.notifyAll();
    l.unlock();
    for (auto& t : ts) t.join();
    EXPECT_EQ(woken.load(), 3);
}

// The handler runs once, on the next unlock, after the mutex has been released, and is then
// cleared. Another thread's try_lock succeeds inside it, a later lock and unlock pair does not run
// it again, and setting nullptr drops a pending handler.
TEST(ClientLock, TheUnlockActionRunsOnceAfterTheNextUnlock) {
    vexaClientLock l;
    int runs = 0;
    bool freeWhenRun = false;
    l.lock();
    l.setUnlockHandler([&] {
        ++runs;
        // The lock is already released: another thread can take it.
        std::thread other([&] {
            freeWhenRun = l.mutex().try_lock();
            if (freeWhenRun) l.mutex().unlock();
        });
        other.join();
    });
    EXPECT_EQ(runs, 0);
    l.unlock();
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(freeWhenRun);
    l.lock();
    l.unlock();
    EXPECT_EQ(runs, 1);
    l.lock();
    l.setUnlockHandler([&] { runs += 100; });
    l.setUnlockHandler(nullptr);  // cleared
    l.unlock();
    EXPECT_EQ(runs, 1);
}

// State shared with the worker callbacks. calls is atomic because the worker increments it while
// the test thread reads it, and self lets a callback reach its own worker.
struct Counter {
    std::atomic<int> calls{0};
    int stopAt = 0;  // non-zero: the call that ends the thread
    vexaClientThread* self = nullptr;
};

// Counts the call and returns 1 to end the worker once stopAt is reached, otherwise 0; with stopAt
// 0 it never asks to stop.
int count(void* p) {
    auto* c = static_cast<Counter*>(p);
    int n = ++c->calls;
    return c->stopAt != 0 && n >= c->stopAt ? 1 : 0;
}

// create takes the callback, its argument, a flag for keeping a reference on the argument, and an
// interval in seconds. With interval 0 and a callback that returns 1 at once, the worker ends
// after one call, and interrupting the finished worker still returns VEXA_OK.
TEST(ClientThread, ACallbackThatEndsItRunsOnce) {
    ASSERT_EQ(vexa_Open(), VEXA_OK);
    Counter c;
    c.stopAt = 1;
    vexaClientThread* t = nullptr;
    ASSERT_EQ(_vexaClientThread_create(&t, count, &c, false, 0), VEXA_OK);
    ASSERT_EQ(_vexaClientThread_start(t), VEXA_OK);
    ASSERT_TRUE(eventually([&] { return !_vexaClientThread_isRunning(t); }));
    EXPECT_EQ(_vexaClientThread_interrupt(t, true), VEXA_OK);
    EXPECT_EQ(c.calls.load(), 1);
    _vexaClientThread_destroy(t);
    vexa_Close();
}

// With interval 0 the worker calls back to back until the callback returns non-zero, so stopAt 5
// gives exactly 5 calls.
TEST(ClientThread, APlainLoopRepeatsUntilTheCallbackSaysStop) {
    Counter c;
    c.stopAt = 5;
    vexaClientThread* t = nullptr;
    ASSERT_EQ(_vexaClientThread_create(&t, count, &c, false, 0), VEXA_OK);
    ASSERT_EQ(_vexaClientThread_start(t), VEXA_OK);
    ASSERT_TRUE(eventually([&] { return !_vexaClientThread_isRunning(t); }));
    _vexaClientThread_interrupt(t, true);
    EXPECT_EQ(c.calls.load(), 5);
    _vexaClientThread_destroy(t);
}

// With a 10 ms interval the worker keeps ticking until interrupt with true stops and joins it.
TEST(ClientThread, IntervalWorkersTickAndStopPromptlyWhenTold) {
    Counter fast;
    vexaClientThread* ticking = nullptr;
    ASSERT_EQ(_vexaClientThread_create(&ticking, count, &fast, false, 0.01), VEXA_OK);
    ASSERT_EQ(_vexaClientThread_start(ticking), VEXA_OK);
    ASSERT_EQ(_vexaClientThread_start(ticking), VEXA_OK);  // already running: nothing
    ASSERT_TRUE(eventually([&] { return fast.calls >= 3; }));
    EXPECT_EQ(_vexaClientThread_interrupt(ticking, true), VEXA_OK);
    int after = fast.calls;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(fast.calls.load(), after);  // joined: no call after the interrupt
    _vexaClientThread_destroy(ticking);

    // An hour-long interval does not hold the interrupt up.
    Counter slow;
    vexaClientThread* sleepy = nullptr;
    // With 3600 seconds the worker sits in its interval wait right after the first call, and that
    // wait is what the interrupt has to break.
    ASSERT_EQ(_vexaClientThread_create(&sleepy, count, &slow, false, 3600), VEXA_OK);
    ASSERT_EQ(_vexaClientThread_start(sleepy), VEXA_OK);
    ASSERT_TRUE(eventually([&] { return slow.calls >= 1; }));
    auto start = Clock::now();
    EXPECT_EQ(_vexaClientThread_interrupt(sleepy, true), VEXA_OK);
    EXPECT_LT(secondsSince(start), 30.0);
    EXPECT_EQ(slow.calls.load(), 1);
    _vexaClientThread_destroy(sleepy);
}

// Interrupts its own worker through c->self on the first call. It returns 0, so only the interrupt
// stops the loop.
int interruptSelf(void* p) {
    auto* c = static_cast<Counter*>(p);
    ++c->calls;
    _vexaClientThread_interrupt(c->self, true);  // cannot join itself: detached instead
    return 0;
}

// Waits for the worker to stop after exactly one call, destroys it, then waits 20 ms more to show
// no call comes after destroy.
TEST(ClientThread, AWorkerMayInterruptItself) {
    Counter c;
    ASSERT_EQ(_vexaClientThread_create(&c.self, interruptSelf, &c, false, 0.01), VEXA_OK);
    ASSERT_EQ(_vexaClientThread_start(c.self), VEXA_OK);
    ASSERT_TRUE(eventually([&] { return !_vexaClientThread_isRunning(c.self) && c.calls == 1; }));
    _vexaClientThread_destroy(c.self);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(c.calls.load(), 1);
}

// A handle object whose release callback sets *freed and deletes it, so the test can see when the
// last reference goes away.
struct Held : vexaObjectId {
    std::atomic<bool>* freed = nullptr;
};

// Ends the worker after one call without touching its argument.
int holdOnce(void*) { return 1; }

// With true passed to create, the worker holds its own reference to the argument. The object is
// still alive after the creator releases its reference, and it has been freed by the time destroy
// returns.
TEST(ClientThread, ARetainedArgumentLivesUntilTheWorkerIsDestroyed) {
    ASSERT_EQ(vexa_Open(), VEXA_OK);
    std::atomic<bool> freed{false};
    auto obj = std::make_unique<Held>();
    obj->freed = &freed;
    // Registers the object as a VEXA_KIND_LINK handle whose deleter flags and deletes it.
    // release() below stops the unique_ptr from deleting it a second time.
    _vexaObjectId_CreateInBuffer(obj.get(), VEXA_KIND_LINK, [](vexaObjectId* h) {
        auto* o = static_cast<Held*>(h);
        *o->freed = true;
        delete o;
    });
    Held* raw = obj.release();
    vexaClientThread* t = nullptr;
    ASSERT_EQ(_vexaClientThread_create(&t, holdOnce, raw, true, 0), VEXA_OK);
    ASSERT_EQ(_vexaClientThread_start(t), VEXA_OK);
    _vexaObjectId_ReleaseEx(raw, false);  // the creator's reference
    EXPECT_FALSE(freed.load());
    _vexaClientThread_interrupt(t, true);
    _vexaClientThread_destroy(t);
    EXPECT_TRUE(freed.load());
    vexa_Close();
}

// A null output pointer, a null callback, and null workers passed to start or interrupt are all
// refused with VEXA_INVALID_ARG.
TEST(ClientThread, ArgumentChecks) {
    vexaClientThread* t = nullptr;
    EXPECT_EQ(_vexaClientThread_create(nullptr, count, nullptr, false, 0), VEXA_INVALID_ARG);
    EXPECT_EQ(_vexaClientThread_create(&t, nullptr, nullptr, false, 0), VEXA_INVALID_ARG);
    EXPECT_EQ(_vexaClientThread_start(nullptr), VEXA_INVALID_ARG);
    EXPECT_EQ(_vexaClientThread_interrupt(nullptr, true), VEXA_INVALID_ARG);
}

}  // namespace
