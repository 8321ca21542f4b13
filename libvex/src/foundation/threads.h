// Library threads, the client lock and the client thread.
#pragma once

#include "vexa/status.h"

#include <pthread.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>

namespace vex {

struct vexaObjectId;

// The stack size a library thread gets: the decimal value of
// VEXA_THREAD_STACK_SIZE when it is set (0 keeps the system default),
// otherwise the system default raised to at least 1 MiB.
size_t _vexaThread_StackSize(size_t systemDefault, const char* envValue);

// A library thread: a pthread with the stack policy above (std::thread cannot
// set a stack size). Library threads that run user callbacks are made this way.
class vexaThread {
public:
    vexaThread() = default;
    vexaThread(const vexaThread&) = delete;
    vexaThread& operator=(const vexaThread&) = delete;
    vexaThread(vexaThread&& other) noexcept;
    vexaThread& operator=(vexaThread&& other) noexcept;
    // A thread still running when its owner goes away is detached.
    ~vexaThread();

    // VEXA_NO_MEMORY when the attributes cannot be made, VEXA_OS_ERROR when the
    // stack size or the thread itself is refused.
    vexa_status start(std::function<void()> body);
    vexa_status join();
    void detach();
    bool joinable() const { return started_; }
    bool isCurrentThread() const;

private:
    pthread_t id_{};
    bool started_ = false;
};

// A recursive mutex with a condition, a count of waiters not yet notified and
// a one-shot action run right after the next unlock (so that, for example, a
// thread is joined outside the lock).
class vexaClientLock {
public:
    void lock() { mutex_.lock(); }
    // Unlocks, then runs the pending unlock action once.
    void unlock();
    std::recursive_mutex& mutex() { return mutex_; }

    // The following are called with the mutex held (once, not recursively).
    // Wakes one waiter; a notify when nobody waits is not remembered.
    void notify();
    void notifyAll();
    // Waits until notified or until `seconds` pass (-1: no limit):
    // VEXA_OK when notified, VEXA_TIMEOUT when the time ran out.
    vexa_status waitTimeout(double seconds);
    void setUnlockHandler(std::function<void()> action);
    int32_t waiters() const { return waiters_; }

private:
    std::recursive_mutex mutex_;
    std::condition_variable_any cond_;
    int32_t waiters_ = 0;  // waiting and not yet notified
    int32_t wakeups_ = 0;  // notifications not yet taken by a waiter
    std::function<void()> unlockAction_;
};

// A worker that calls `callback(arg)` once (interval 0 or less) or every
// `interval` seconds until the callback returns non-zero or it is interrupted.
struct vexaClientThread;
using vexaClientThreadFn = int (*)(void* arg);

// With `retain`, `arg` is a handle object on which the thread holds a
// reference until it is destroyed.
vexa_status _vexaClientThread_create(vexaClientThread** out, vexaClientThreadFn callback, void* arg, bool retain,
                                     double intervalSeconds);
// Starts the worker; starting a running thread does nothing.
vexa_status _vexaClientThread_start(vexaClientThread* thread);
// Stops the worker (cutting its interval wait short) and, with `join`, waits
// for its end. A worker that interrupts itself is never joined.
vexa_status _vexaClientThread_interrupt(vexaClientThread* thread, bool join);
bool _vexaClientThread_isRunning(vexaClientThread* thread);
void _vexaClientThread_destroy(vexaClientThread* thread);

}  // namespace vex
