/*
 * Wraps a POSIX thread with a stack size taken from the environment, adds a client lock that pairs
 * its mutex with counted wake-ups and a one-shot unlock action, and builds a client thread on
 * both. A client thread runs a callback on a worker again and again until the callback returns
 * nonzero or the thread is interrupted, optionally waiting an interval between calls. The record
 * and the worker share one WorkerState through a shared_ptr. The calls are meant to run as create,
 * then start, then interrupt, then destroy, and start may be called again after an interrupt.
 */
#include "foundation/threads.h"

#include "foundation/error.h"
#include "foundation/handles.h"

#include <chrono>
#include <cstdlib>
#include <memory>
#include <new>

namespace vex {

namespace {

// This 1 MiB floor applies only when the environment variable is unset.
constexpr size_t kMinimumStack = 1048576;

void* runBody(void* p) {
    std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(p));
    (*body)();
    return nullptr;
}

}  // namespace

size_t _vexaThread_StackSize(size_t systemDefault, const char* envValue) {
    if (envValue != nullptr) {
        // An environment value is used as given, with no floor, so "262144" gives 262144. Zero or
        // text that is not a number falls back to the system default. With the variable unset, a
        // 524288 default is raised to 1048576.
        unsigned long long v = std::strtoull(envValue, nullptr, 10);
        return v == 0 ? systemDefault : static_cast<size_t>(v);
    }
    return systemDefault < kMinimumStack ? kMinimumStack : systemDefault;
}

// The moved-from object no longer owns the thread, so its destructor does not detach it.
vexaThread::vexaThread(vexaThread&& other) noexcept : id_(other.id_), started_(other.started_) {
    other.started_ = false;
}

vexaThread& vexaThread::operator=(vexaThread&& other) noexcept {
    if (this != &other) {
        // A thread this object already owns is detached, not joined, before the other's is taken
        // over.
        detach();
        id_ = other.id_;
        started_ = other.started_;
        other.started_ = false;
    }
    return *this;
}

// Destruction never joins; a running thread carries on detached.
vexaThread::~vexaThread() { detach(); }

vexa_status vexaThread::start(std::function<void()> body) {
    if (started_) return VEXA_ILLEGAL_STATE;
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return VEXA_NO_MEMORY;
    pthread_attr_setscope(&attr, PTHREAD_SCOPE_SYSTEM);
    size_t systemDefault = 0;
    pthread_attr_getstacksize(&attr, &systemDefault);
    size_t size = _vexaThread_StackSize(systemDefault, std::getenv("VEXA_THREAD_STACK_SIZE"));
    // The stack size is set only when it differs from the default, and a refusal ends the start
    // with no thread made.
    if (size != systemDefault && pthread_attr_setstacksize(&attr, size) != 0) {
        pthread_attr_destroy(&attr);
        return VEXA_OS_ERROR;
    }
    // The body lives on the heap so that the new thread owns it; runBody frees it when the body
    // returns.
    auto* heapBody = new (std::nothrow) std::function<void()>(std::move(body));
    if (heapBody == nullptr) {
        pthread_attr_destroy(&attr);
        return VEXA_NO_MEMORY;
    }
    int rc = pthread_create(&id_, &attr, runBody, heapBody);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        // The thread never started, so the body is still ours to free.
        delete heapBody;
        return VEXA_OS_ERROR;
    }
    started_ = true;
    return VEXA_OK;
}

vexa_status vexaThread::join() {
    if (!started_) return VEXA_INVALID_ARG;
    // The flag is cleared before joining, so a second join returns VEXA_INVALID_ARG instead of
    // joining twice.
    started_ = false;
    return pthread_join(id_, nullptr) == 0 ? VEXA_OK : VEXA_INVALID_ARG;
}

void vexaThread::detach() {
    if (!started_) return;
    started_ = false;
    pthread_detach(id_);
}

bool vexaThread::isCurrentThread() const { return started_ && pthread_equal(id_, pthread_self()) != 0; }

// Client lock.

void vexaClientLock::unlock() {
    std::function<void()> action;
    // The action is taken out while the mutex is held and run only after it is released, so it
    // runs once and may lock again.
    if (unlockAction_) action.swap(unlockAction_);
    mutex_.unlock();
    if (action) action();
}

void vexaClientLock::notify() {
    if (waiters_ <= 0) return;
    // Only one counted waiter is marked as woken.
    waiters_ -= 1;
    wakeups_ += 1;
    cond_.notify_all();  // the woken waiter takes the wake-up; the others wait again
}

void vexaClientLock::notifyAll() {
    if (waiters_ <= 0) return;
    // Every counted waiter gets a wake-up, and the count starts again from zero.
    wakeups_ += waiters_;
    waiters_ = 0;
    cond_.notify_all();
}

// The caller must hold mutex_, because the condition waits on it. A wait returns only once a
// wake-up exists, and that wake-up is then consumed.
vexa_status vexaClientLock::waitTimeout(double seconds) {
    waiters_ += 1;
    auto woken = [this] { return wakeups_ > 0; };
    // -1 waits without a limit. Zero or a negative value other than -1 only checks for a wake-up
    // that is already pending.
    if (seconds == -1) {
        cond_.wait(mutex_, woken);
    } else {
        auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                            std::chrono::duration<double>(seconds > 0 ? seconds : 0));
        if (!cond_.wait_until(mutex_, deadline, woken)) {
            waiters_ -= 1;  // leaves the count so that a later notify wakes someone else
            return VEXA_TIMEOUT;
        }
    }
    // This takes the one wake-up that let the wait end.
    wakeups_ -= 1;
    return VEXA_OK;
}

void vexaClientLock::setUnlockHandler(std::function<void()> action) { unlockAction_ = std::move(action); }

// Client thread. The worker shares the record's state, so a worker that was
// interrupted without a join, or that interrupted itself, finishes its current
// call safely even when its owner destroys the record meanwhile; the retained
// object is let go when the last of them is done.

namespace {

// Owned jointly by the record and the worker's lambda, so it outlives whichever of them finishes
// first.
struct WorkerState {
    std::mutex mutex;
    std::condition_variable cond;
    vexaClientThreadFn callback = nullptr;
    void* arg = nullptr;
    bool retained = false;
    bool running = false;
    double interval = 0;

    ~WorkerState() {
        // The retained object is released only when the last owner of the state goes away.
        if (retained) _vexaObjectId_ReleaseEx(static_cast<vexaObjectId*>(arg), false);
    }

    void loop() {
        // One error context serves the worker for its whole life.
        vexaThreadErrorContext context;
        for (;;) {
            // The callback runs without the mutex, so interrupt and isRunning never wait for it.
            int result = callback(arg);
            std::unique_lock<std::mutex> g(mutex);
            // A nonzero result stops the loop just as an interrupt does.
            if (result != 0) running = false;
            if (!running) return;
            if (interval > 0) {
                // An interrupt clears running and signals the condition, which ends the wait
                // early.
                cond.wait_for(g, std::chrono::duration<double>(interval), [this] { return !running; });
                if (!running) return;
            }
        }
    }
};

}  // namespace

struct vexaClientThread {
    std::shared_ptr<WorkerState> state;
    vexaThread os;  // guarded by state->mutex
};

vexa_status _vexaClientThread_create(vexaClientThread** out, vexaClientThreadFn callback, void* arg, bool retain,
                                     double intervalSeconds) {
    if (out == nullptr || callback == nullptr) {
        _vexaLocalErrorString_Write("_vexaClientThread_create", "%s", "Invalid argument");
        return VEXA_INVALID_ARG;
    }
    try {
        auto t = std::make_unique<vexaClientThread>();
        t->state = std::make_shared<WorkerState>();
        t->state->callback = callback;
        t->state->arg = arg;
        // A zero or negative interval means the callback runs again at once.
        t->state->interval = intervalSeconds > 0 ? intervalSeconds : 0;
        if (retain && arg != nullptr) {
            // Only a non-null argument is retained; retain is ignored when arg is null.
            _vexaObjectId_Retain(static_cast<vexaObjectId*>(arg));
            t->state->retained = true;
        }
        *out = t.release();
        return VEXA_OK;
    } catch (const std::bad_alloc&) {
        _vexaLocalErrorString_Write("_vexaClientThread_create", "%s", "No memory");
        return VEXA_NO_MEMORY;
    }
}

vexa_status _vexaClientThread_start(vexaClientThread* t) {
    if (t == nullptr) return VEXA_INVALID_ARG;
    std::unique_lock<std::mutex> g(t->state->mutex);
    // Starting a worker that is already running does nothing and succeeds.
    if (t->state->running) return VEXA_OK;
    if (t->os.joinable()) {
        // A worker whose callback ended it is finishing: wait for it outside the lock.
        vexaThread old = std::move(t->os);
        g.unlock();
        old.join();
        g.lock();
        // Another start may have won while the lock was released.
        if (t->state->running) return VEXA_OK;
    }
    t->state->running = true;
    vexa_status st = VEXA_NO_MEMORY;
    try {
        std::shared_ptr<WorkerState> state = t->state;
        // The lambda holds its own copy of the shared_ptr, which keeps the state alive after the
        // record is destroyed.
        st = t->os.start([state] { state->loop(); });
    } catch (const std::bad_alloc&) {
    }
    // A bad_alloc while copying the body leaves st at VEXA_NO_MEMORY, and running is cleared
    // again.
    if (st != VEXA_OK) {
        t->state->running = false;
        _vexaLocalErrorString_Write("_vexaClientThread_start", "Unable to start a thread: %s", vexaStatus_GetText(st));
    }
    return st;
}

vexa_status _vexaClientThread_interrupt(vexaClientThread* t, bool join) {
    if (t == nullptr) return VEXA_INVALID_ARG;
    vexaThread os;
    {
        std::lock_guard<std::mutex> g(t->state->mutex);
        t->state->running = false;
        t->state->cond.notify_all();
        // The thread is taken out while the lock is held, so the join below runs without the lock
        // and the worker can take it to see that running is now false.
        os = std::move(t->os);
    }
    // A worker that interrupts itself is detached instead of joining itself.
    if (join && os.joinable() && !os.isCurrentThread()) return os.join();
    os.detach();
    return VEXA_OK;
}

bool _vexaClientThread_isRunning(vexaClientThread* t) {
    if (t == nullptr) return false;
    std::lock_guard<std::mutex> g(t->state->mutex);
    return t->state->running;
}

void _vexaClientThread_destroy(vexaClientThread* t) {
    if (t == nullptr) return;
    {
        std::lock_guard<std::mutex> g(t->state->mutex);
        // Detaching while holding the mutex keeps this from racing a start. The state stays alive
        // through the worker's own shared_ptr.
        t->os.detach();
    }
    delete t;
}

}  // namespace vex
