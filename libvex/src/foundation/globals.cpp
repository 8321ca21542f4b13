/*
 * Holds the library's process-wide state: an open/close state guarded by one mutex, a settings
 * record of atomics that other areas read without locking, and the counters for request IDs,
 * sequence numbers and serials. _vexa_Allocate opens lazily and is called first by every setter
 * and getter; vexa_Open and vexa_Close add an explicit open count on top of this. Opening ignores
 * SIGPIPE, opens the handle registry and tracing, reads the environment, opens the pools and then
 * resets the settings to defaults, so values set before a close do not survive a reopen. The three
 * records are heap objects that are never freed, so late readers after a close still reach valid
 * memory.
 */
#include "foundation/globals.h"

#include "foundation/error.h"
#include "foundation/handles.h"
#include "foundation/pool.h"
#include "foundation/timing.h"
#include "vexa/internal/trace.h"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

namespace vex {
namespace {

constexpr int32_t kMaxBufferKilobytes = 0x7FFFFFFF / 1024;  // 2097151: the byte count fits 32 bits

// Everything here lives as long as the process: threads and objects that
// outlive a vexa_Close may still read settings or draw counters.
struct Library {
    std::mutex mutex;  // open, close, allocation
    // True between a successful allocateLocked and deallocateLocked; read and written only under
    // the mutex.
    bool allocated = false;
    // Mirrors `allocated` so that the calls made for every message need no lock
    // once the library is open.
    std::atomic<bool> open{false};
    // Set by vexa_Open; decides whether vexa_Close counts down or closes at once.
    bool explicitOpen = false;
    // vexa_Open calls not yet matched by vexa_Close; reset to 0 on close.
    int32_t openCount = 0;
};

// The initial values apply before the first open. setDefaults restores the same values at each
// open, except the six pool, wire and trace fields, which readEnvironment sets.
struct Settings {
    std::atomic<bool> poolsOn{true};
    std::atomic<bool> wireRefOn{true};
    std::atomic<bool> traceInOutSet{false};
    std::atomic<int32_t> traceInOut{0};
    std::atomic<bool> traceInOutTargetSet{false};
    std::atomic<int32_t> traceInOutTarget{0};

    std::atomic<vexa_bool> exceptionOnFTSwitch{VEXA_FALSE};
    std::atomic<int32_t> connectAttemptCount{2};
    std::atomic<int32_t> connectAttemptDelay{250};
    std::atomic<int32_t> reconnectAttemptCount{2};
    std::atomic<int32_t> reconnectAttemptDelay{250};
    // Socket buffer sizes are stored in bytes although the setters take kilobytes.
    std::atomic<int32_t> socketReceiveBufferSize{32768};
    std::atomic<int32_t> socketSendBufferSize{32768};
    std::atomic<int32_t> globalPingInterval{60};
    std::atomic<int32_t> dupsOkBatchSize{0};
    // Finite by default: a silent server must not hold a connect, a switch or
    // a request forever.
    std::atomic<int32_t> connectAttemptTimeout{30000};
    std::atomic<int32_t> reconnectAttemptTimeout{30000};
    std::atomic<int32_t> requestTimeout{60000};
    // Bytes; setting 0 kilobytes restores this 1 MiB default.
    std::atomic<int32_t> outgoingBufferLimit{1024 * 1024};

    void setDefaults() {
        exceptionOnFTSwitch = VEXA_FALSE;
        connectAttemptCount = 2;
        connectAttemptDelay = 250;
        reconnectAttemptCount = 2;
        reconnectAttemptDelay = 250;
        socketReceiveBufferSize = 32768;
        socketSendBufferSize = 32768;
        globalPingInterval = 60;
        dupsOkBatchSize = 0;
        connectAttemptTimeout = 30000;
        reconnectAttemptTimeout = 30000;
        requestTimeout = 60000;
        outgoingBufferLimit = 1024 * 1024;
    }
};

// Each counter except clientSeq has its own mutex. Nothing resets them on open or close, so IDs
// keep growing across reopens.
struct Counters {
    std::mutex responseMutex;
    int32_t response = 0;
    std::atomic<int64_t> clientSeq{0};
    std::mutex tempSeqMutex;
    int64_t tempSeq = 0;
    std::mutex serialMutex;
    int64_t serial = 0;
};

Library& library() {
    // Made on first use and never deleted, so no static destructor runs at exit while other
    // threads may still use it.
    static Library* l = new Library;
    return *l;
}
Settings& settings() {
    static Settings* s = new Settings;
    return *s;
}
Counters& counters() {
    static Counters* c = new Counters;
    return *c;
}

// The decimal value of an environment variable, when it is set.
bool envInt(const char* name, int32_t* value) {
    // Text that is not a number reads as 0, yet the variable still counts as set.
    const char* text = std::getenv(name);
    if (text == nullptr) return false;
    *value = static_cast<int32_t>(std::strtol(text, nullptr, 10));
    return true;
}

void readEnvironment() {
    Settings& s = settings();
    int32_t v = 0;
    // Only the exact value 1 turns pools or wire references off; an unset variable or any other
    // value leaves them on. Example: VEXA_CCLIENT_NOPOOLS=2 keeps pools on.
    s.poolsOn = !(envInt("VEXA_CCLIENT_NOPOOLS", &v) && v == 1);
    s.wireRefOn = !(envInt("VEXA_CCLIENT_NOWIREREF", &v) && v == 1);
    // Whether the variable was set is kept apart from its value, so a set value of 0 still makes
    // _vexax_TraceInOut return true.
    s.traceInOutTargetSet = envInt("VEXA_CCLIENT_TRACE_INOUT_TARGET", &v);
    s.traceInOutTarget = s.traceInOutTargetSet ? v : 0;
    s.traceInOutSet = envInt("VEXA_CCLIENT_TRACE_INOUT", &v);
    s.traceInOut = s.traceInOutSet ? v : 0;
}

// Library mutex held.
vexa_status allocateLocked() {
    Library& l = library();
    // A call while already open returns at once.
    if (l.allocated) return VEXA_OK;
    struct sigaction sa {};
    // SIGPIPE is ignored process-wide, so a write to a closed socket fails with an error instead
    // of ending the process.
    sa.sa_handler = SIG_IGN;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;
    sigaction(SIGPIPE, &sa, nullptr);

    _vexaObjectId_OpenRegistry();
    vexa_status st = _vexClientTrace_Init();
    // The registry opened just before is closed again, so a later attempt starts from the same
    // state.
    if (st != VEXA_OK) {
        _vexaObjectId_CloseRegistry();
        return st;
    }
    readEnvironment();
    // The pools read poolsOn, so the environment must be read first.
    _vexaPool_OpenLibraryPools(settings().poolsOn);
    // Runs after the pools open, discarding settings changed before the last close.
    settings().setDefaults();
    l.allocated = true;
    // Published last with release order, so a thread that sees it in _vexa_Allocate also sees the
    // finished setup.
    l.open.store(true, std::memory_order_release);
    return VEXA_OK;
}

// Library mutex held. Registered objects, taken pool items and running threads
// keep what they reach alive: the tables and counters are permanent, and the
// pools free their memory only when their last item comes back.
void deallocateLocked() {
    Library& l = library();
    if (!l.allocated) return;
    l.allocated = false;
    // New calls now take the locked path in _vexa_Allocate and wait on the mutex while the
    // registry, pools and tracing shut down, and then open the library again.
    l.open.store(false, std::memory_order_release);
    l.explicitOpen = false;
    l.openCount = 0;
    _vexaObjectId_CloseRegistry();
    _vexaPool_CloseLibraryPools();
    _vexClientTrace_Destroy();
}

// For setters with no range to check: clears the texts, opens the library, and runs `store` only
// after the open succeeded.
template <class F>
vexa_status setting(F store) {
    _vexaLocalErrorStorage_Clear();
    vexa_status st = _vexa_Allocate();
    if (st != VEXA_OK) return st;
    store();
    return VEXA_OK;
}

vexa_status setNonNegative(std::atomic<int32_t>& field, int32_t value, const char* name) {
    _vexaLocalErrorStorage_Clear();
    // The range is checked before opening, so a bad value neither opens the library nor changes
    // the field; zero is accepted.
    if (value < 0) {
        _vexaLocalErrorString_Write(name, "%s", "The value cannot be negative");
        return VEXA_INVALID_ARG;
    }
    vexa_status st = _vexa_Allocate();
    if (st != VEXA_OK) return st;
    field = value;
    return VEXA_OK;
}

vexa_status setKilobytes(std::atomic<int32_t>& field, int32_t kilobytes, const char* name) {
    _vexaLocalErrorStorage_Clear();
    // The upper bound keeps the stored byte count within int32: 2097151 * 1024 = 2147482624.
    if (kilobytes < 0 || kilobytes > kMaxBufferKilobytes) {
        _vexaLocalErrorString_Write(name, "The buffer size must be between 0 and %d kilobytes", kMaxBufferKilobytes);
        return VEXA_INVALID_ARG;
    }
    vexa_status st = _vexa_Allocate();
    if (st != VEXA_OK) return st;
    field = kilobytes * 1024;
    return VEXA_OK;
}

int32_t get(const std::atomic<int32_t>& field) {
    _vexaLocalErrorStorage_Clear();
    // -1 is never a stored value, since every setter behind these getters accepts only
    // non-negative values.
    if (_vexa_Allocate() != VEXA_OK) return -1;
    return field.load();
}

}  // namespace

vexa_status _vexa_Allocate() {
    Library& l = library();
    // Fast path without the mutex once open. Two threads racing here both lock, and the second
    // finds `allocated` already set.
    if (l.open.load(std::memory_order_acquire)) return VEXA_OK;
    try {
        std::lock_guard<std::mutex> g(l.mutex);
        return allocateLocked();
    } catch (const std::bad_alloc&) {
        return VEXA_NO_MEMORY;
    }
}

bool _vexa_IsAllocated() {
    std::lock_guard<std::mutex> g(library().mutex);
    return library().allocated;
}

int32_t _vexa_GetResponseID() {
    Counters& c = counters();
    std::lock_guard<std::mutex> g(c.responseMutex);
    // Never yields 0 or 2147483647: 2147483645 gives 2147483646, and the next call gives 1.
    c.response = c.response < 2147483646 ? c.response + 1 : 1;
    return c.response;
}

void _vexa_SetResponseIDCounter(int32_t value) {
    Counters& c = counters();
    std::lock_guard<std::mutex> g(c.responseMutex);
    // The next ID is value + 1, or 1 when value is 2147483646 or higher.
    c.response = value;
}

int64_t _vexa_getClientIDSeq() {
    // fetch_add returns the old value, so adding 1 makes the first result 1; relaxed order
    // suffices because only uniqueness matters.
    return counters().clientSeq.fetch_add(1, std::memory_order_relaxed) + 1;
}

int64_t _vexa_getTempIDSeq() {
    Counters& c = counters();
    std::lock_guard<std::mutex> g(c.tempSeqMutex);
    return ++c.tempSeq;
}

int64_t _vexa_getMsgSerial() {
    Counters& c = counters();
    std::lock_guard<std::mutex> g(c.serialMutex);
    return ++c.serial;
}

bool _vexa_checkAcknowledgeMode(int32_t mode) {
    return mode == 1 || mode == 2 || mode == 3 || mode == 22 || mode == 23 || mode == 24;
}

bool _vexa_checkDeliveryMode(int32_t mode) { return mode == 1 || mode == 2 || mode == 22; }

bool _vexax_PoolsOn() { return settings().poolsOn; }
bool _vexax_WireRefOn() { return settings().wireRefOn.load(std::memory_order_relaxed); }
void _vexax_SetWireRefOn(bool on) { settings().wireRefOn.store(on, std::memory_order_relaxed); }
int32_t _vexax_GlobalPingInterval() { return settings().globalPingInterval; }
int32_t _vexax_DupsOkBatchSize() { return settings().dupsOkBatchSize; }

bool _vexax_TraceInOut(int32_t* value) {
    // False when the variable was unset at the last open; `value` may be null to ask only whether
    // it was set.
    if (!settings().traceInOutSet) return false;
    if (value != nullptr) *value = settings().traceInOut;
    return true;
}

bool _vexax_TraceInOutTarget(int32_t* value) {
    if (!settings().traceInOutTargetSet) return false;
    if (value != nullptr) *value = settings().traceInOutTarget;
    return true;
}

void* _vexax_SharedReply(void* (*create)()) {
    static std::mutex m;
    static void* reply = nullptr;
    std::lock_guard<std::mutex> g(m);
    // `create` runs under the lock and only while no reply exists, so two threads never both make
    // one; a null result is tried again on the next call, and a null `create` only reads.
    if (reply == nullptr && create != nullptr) reply = create();
    return reply;
}

}  // namespace vex

using namespace vex;

extern "C" {

// Each success adds to openCount and marks the open explicit, even when some other call had
// already opened the library implicitly.
vexa_status vexa_Open(void) {
    _vexaLocalErrorStorage_Clear();
    try {
        Library& l = library();
        std::lock_guard<std::mutex> g(l.mutex);
        vexa_status st = allocateLocked();
        if (st != VEXA_OK) return st;
        l.openCount += 1;
        l.explicitOpen = true;
        return VEXA_OK;
    } catch (const std::bad_alloc&) {
        return VEXA_NO_MEMORY;
    } catch (...) {
        return VEXA_EXCEPTION;
    }
}

vexa_status vexa_Close(void) {
    _vexaLocalErrorStorage_Clear();
    try {
        Library& l = library();
        std::lock_guard<std::mutex> g(l.mutex);
        if (!l.allocated) return VEXA_OK;
        // A library opened only implicitly closes on one vexa_Close; explicit opens close when the
        // count reaches 0. Example: two vexa_Open calls need two vexa_Close calls.
        if (l.explicitOpen) {
            l.openCount -= 1;
            if (l.openCount <= 0) deallocateLocked();
        } else {
            deallocateLocked();
        }
        return VEXA_OK;
    } catch (const std::bad_alloc&) {
        return VEXA_NO_MEMORY;
    } catch (...) {
        return VEXA_EXCEPTION;
    }
}

const char* vexa_Version(void) { return "4.4.1"; }

vexa_status vexa_Sleep(int32_t milliseconds) {
    _vexaLocalErrorStorage_Clear();
    // Never opens the library.
    _vexa_Sleep(milliseconds);
    return VEXA_OK;
}

vexa_status vexa_SetSocketReceiveBufferSize(int32_t kilobytes) {
    return setKilobytes(settings().socketReceiveBufferSize, kilobytes, "vexa_SetSocketReceiveBufferSize");
}
vexa_status vexa_SetSocketSendBufferSize(int32_t kilobytes) {
    return setKilobytes(settings().socketSendBufferSize, kilobytes, "vexa_SetSocketSendBufferSize");
}
int32_t vexa_GetSocketReceiveBufferSize(void) { return get(settings().socketReceiveBufferSize); }
int32_t vexa_GetSocketSendBufferSize(void) { return get(settings().socketSendBufferSize); }

vexa_status vexa_SetConnectAttemptCount(int32_t count) {
    return setNonNegative(settings().connectAttemptCount, count, "vexa_SetConnectAttemptCount");
}
vexa_status vexa_SetConnectAttemptDelay(int32_t milliseconds) {
    return setNonNegative(settings().connectAttemptDelay, milliseconds, "vexa_SetConnectAttemptDelay");
}
vexa_status vexa_SetConnectAttemptTimeout(int32_t milliseconds) {
    return setNonNegative(settings().connectAttemptTimeout, milliseconds, "vexa_SetConnectAttemptTimeout");
}
vexa_status vexa_SetReconnectAttemptCount(int32_t count) {
    return setNonNegative(settings().reconnectAttemptCount, count, "vexa_SetReconnectAttemptCount");
}
vexa_status vexa_SetReconnectAttemptDelay(int32_t milliseconds) {
    return setNonNegative(settings().reconnectAttemptDelay, milliseconds, "vexa_SetReconnectAttemptDelay");
}
vexa_status vexa_SetReconnectAttemptTimeout(int32_t milliseconds) {
    return setNonNegative(settings().reconnectAttemptTimeout, milliseconds, "vexa_SetReconnectAttemptTimeout");
}
int32_t vexa_GetConnectAttemptCount(void) { return get(settings().connectAttemptCount); }
int32_t vexa_GetConnectAttemptDelay(void) { return get(settings().connectAttemptDelay); }
int32_t vexa_GetConnectAttemptTimeout(void) { return get(settings().connectAttemptTimeout); }
int32_t vexa_GetReconnectAttemptCount(void) { return get(settings().reconnectAttemptCount); }
int32_t vexa_GetReconnectAttemptDelay(void) { return get(settings().reconnectAttemptDelay); }
int32_t vexa_GetReconnectAttemptTimeout(void) { return get(settings().reconnectAttemptTimeout); }

vexa_status vexa_SetRequestTimeout(int32_t milliseconds) {
    return setNonNegative(settings().requestTimeout, milliseconds, "vexa_SetRequestTimeout");
}
int32_t vexa_GetRequestTimeout(void) { return get(settings().requestTimeout); }
vexa_status vexa_SetOutgoingBufferLimit(int32_t kilobytes) {
    vexa_status st = setKilobytes(settings().outgoingBufferLimit, kilobytes, "vexa_SetOutgoingBufferLimit");
    // Zero kilobytes would store 0 bytes; the 1 MiB default replaces it after the store.
    if (st == VEXA_OK && kilobytes == 0) settings().outgoingBufferLimit = 1024 * 1024;
    return st;
}
int32_t vexa_GetOutgoingBufferLimit(void) { return get(settings().outgoingBufferLimit); }

vexa_status vexa_setExceptionOnFTSwitch(vexa_bool flag) {
    return setting([&] { settings().exceptionOnFTSwitch = flag; });
}

vexa_status vexa_getExceptionOnFTSwitch(vexa_bool* flag) {
    _vexaLocalErrorStorage_Clear();
    // Checked before opening, so a null flag never opens the library.
    if (flag == nullptr) {
        _vexaLocalErrorString_Write("vexa_getExceptionOnFTSwitch",
                                    "The 'flag' parameter is a memory address location and cannot be NULL");
        return VEXA_INVALID_ARG;
    }
    vexa_status st = _vexa_Allocate();
    if (st != VEXA_OK) return st;
    *flag = settings().exceptionOnFTSwitch;
    return VEXA_OK;
}

}  // extern "C"
