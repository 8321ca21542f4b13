// The message record: creation, reference counting, header fields and properties.
#include "message/message.h"

#include "foundation/globals.h"
#include "foundation/pool.h"

#include <chrono>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace vex {

// ---------------------------------------------------------------- errors

ApiState& _vexaMsg_apiState() {
    // Each thread has its own error context, so a failure recorded by one thread's call is not
    // seen by calls on other threads.
    thread_local ApiState state;
    return state;
}

// Records the formatted text under the current entry point's name, or under "vexaMsg" when none is
// set, and returns status unchanged so callers can write "return _vexaMsg_fail(...)".
vexa_status _vexaMsg_fail(vexa_status status, const char* format, ...) {
    ApiState& state = _vexaMsg_apiState();
    // Only the first failure of a call is recorded: a later one returns its own status but keeps
    // the earlier text.
    if (!state.recorded) {
        va_list args;
        va_start(args, format);
        _vexaLocalErrorString_VWrite(state.function ? state.function : "vexaMsg", format, args);
        va_end(args);
        state.recorded = true;
    }
    return status;
}

// Records the library's standard text for the status in place of a custom message.
vexa_status _vexaMsg_failStatus(vexa_status status) {
    return _vexaMsg_fail(status, "%s", vexaStatus_GetText(status));
}

// ---------------------------------------------------------------- library

namespace {

// Source of the serial numbers given to public messages; pre-incremented, so the first such
// message gets 1.
std::atomic<int32_t> g_serial{0};
// Set by the destination owner and read through bridge(); both go through g_bridgeMutex.
DestinationBridge g_bridge;
std::mutex g_bridgeMutex;

// The library's message pool. It hands out records only while the library is
// open with pools on; when it has none left, records come from the heap.
vexaPool* messagePool() {
    // A function-local static, so the pool is looked up once, on first use, and C++ makes that
    // first call thread-safe.
    static vexaPool* pool = _vexaPool_Library(VEXA_POOL_MESSAGE, sizeof(__vexaMsg), nullptr, nullptr);
    return pool;
}

// A pool item is raw memory: the record is built in it with placement new, and pooled tells
// freeRecord which way to give it back.
__vexaMsg* allocRecord() {
    if (void* item = vexaPool_Get(messagePool())) {
        auto* m = new (item) __vexaMsg();
        m->pooled = true;
        return m;
    }
    return new __vexaMsg();
}

// Must match allocRecord: heap records are deleted, while pooled ones are destroyed by hand and
// their memory returned to the pool.
void freeRecord(__vexaMsg* m) {
    if (!m->pooled) {
        delete m;
        return;
    }
    m->~__vexaMsg();
    _vexaPool_Return(messagePool(), m);
}

}  // namespace

// Replaces both function pointers at once under the mutex.
void _vexaMsg_setDestinationBridge(const DestinationBridge& bridge) {
    std::lock_guard lock(g_bridgeMutex);
    g_bridge = bridge;
}

// Returns a copy, so callers use the pointers without holding the mutex while calling into the
// higher area.
static DestinationBridge bridge() {
    std::lock_guard lock(g_bridgeMutex);
    return g_bridge;
}

// ---------------------------------------------------------------- life cycle

vexa_status _vexaMsg_createWithType(vexaMsg* out, uint32_t bodyType, bool internal) {
    // An internal message neither opens the library nor takes a serial number.
    if (!internal) {
        // Public creation first makes sure the library is allocated; a failure there returns
        // before any record exists.
        vexa_status st = _vexa_Allocate();
        if (st != VEXA_OK) return st;
    }
    __vexaMsg* m = allocRecord();
    m->bodyType = bodyType;
    // Internal records keep serial 0.
    if (!internal) m->serial = ++g_serial;
    // If the body initialiser throws, the record is freed before the exception goes on, so a
    // failed create leaves nothing behind and *out untouched.
    try {
        _vexaMsg_initBody(m);
    } catch (...) {
        freeRecord(m);
        throw;
    }
    *out = m;
    return VEXA_OK;
}

// Control messages: created as internal, so they get no serial and do not call _vexa_Allocate;
// requestId and priority are set only when creation succeeded.
vexa_status _vexaMsg_createWithTypeRidPriority(vexaMsg* out, uint32_t kind, int32_t requestId, int32_t priority) {
    vexa_status st = _vexaMsg_createWithType(out, kind, true);
    if (st == VEXA_OK) {
        (*out)->requestId = requestId;
        (*out)->priority = priority;
    }
    return st;
}

// A public create, then the session is attached; on failure the session is not stored.
vexa_status _vexaMsg_createWithSessionType(vexaMsg* out, std::shared_ptr<MsgSession> session, uint32_t bodyType) {
    vexa_status st = _vexaMsg_createWithType(out, bodyType);
    if (st == VEXA_OK) (*out)->session = std::move(session);
    return st;
}

// Relaxed is enough for a retain, since the caller already holds a reference.
void _vexaMsg_RetainDebug(vexaMsg m) { m->refCount.fetch_add(1, std::memory_order_relaxed); }

// Returns true only for the call that drops the count from 1 to 0; acq_rel makes the other
// holders' writes visible before the record is freed.
bool _vexaMsg_ReleasedDebug(vexaMsg m) {
    if (m->refCount.fetch_sub(1, std::memory_order_acq_rel) != 1) return false;
    // The mark is cleared first, so the record no longer carries kMsgValidMark when it is
    // destroyed or returned to the pool.
    m->mark = 0;
    freeRecord(m);
    return true;
}

void _vexaMsg_setSession(vexaMsg m, std::shared_ptr<MsgSession> session) { m->session = std::move(session); }

bool _vexaMsg_isExpired(vexaMsg m) {
    // An expiration of 0 means the message never expires.
    if (m->expiration == 0) return false;
    int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
    // Local time is shifted onto the server's clock before comparing: local 1000 ms with offset
    // 250 gives 1250, which is past an expiration of 1200.
    if (m->session) now += m->session->serverClockOffset();
    return now >= m->expiration;
}

void Destination::prepareWire() {
    // Room for the name plus 16 bytes for the encoding's other parts.
    Stream encoded(name.size() + 16);
    // wire stays empty when encoding fails or the type is kDestNone, so senders can tell there is
    // no prepared form.
    if (encoded.writeDestination(type, name) == VEXA_OK && type != kDestNone)
        wire.assign(reinterpret_cast<const char*>(encoded.data()), encoded.size());
}

void _vexaMsg_setDestinationRef(vexaMsg m, DestinationRef d) { m->destination = std::move(d); }
void _vexaMsg_setReplyToRef(vexaMsg m, DestinationRef d) { m->replyTo = std::move(d); }

// ---------------------------------------------------------------- properties

namespace {

// Rejects both a null pointer and "", recording the reason.
vexa_status checkName(const char* name) {
    if (name == nullptr || *name == '\0')
        return _vexaMsg_fail(VEXA_INVALID_ARG, "Name can not be null or an empty string");
    return VEXA_OK;
}

vexa_status nullOut() {
    return _vexaMsg_fail(VEXA_INVALID_ARG, "The 'value' parameter is a memory address location and cannot be NULL");
}

// Shared by every property setter: checks the name, then makes sure received properties are in the
// map before any write.
vexa_status putProperty(vexaMsg m, const char* name, Field&& f) {
    vexa_status st = checkName(name);
    if (st != VEXA_OK) return st;
    // Lifting comes before the read-only check and the put, so a new value replaces a same-named
    // property from the wire instead of being added beside it.
    if ((st = _liftProperties(m)) != VEXA_OK) return st;
    if (m->propsReadOnly) return _vexaMsg_failStatus(VEXA_MSG_NOT_WRITEABLE);
    if (!m->props) m->props = std::make_unique<FieldMap>();
    f.setName(name, false);
    // put returns the wire references the replaced field held: replacing one whose name and value
    // both pointed into the wire gives 2.
    int dropped = m->props->put(std::move(f));
    if (dropped) {
        // propWireRefs counts property references into the received wire; _vexaMsg_checkCache is
        // told when it drops.
        m->propWireRefs -= dropped;
        _vexaMsg_checkCache(m);
    }
    return VEXA_OK;
}

// Numeric setters copy the value's bytes into the start of the field's number union and tag it
// with the given type code.
template <class T>
vexa_status setNumber(const char* fn, vexaMsg m, const char* name, uint8_t type, T value) {
    return _vexaMsg_api(fn, [&]() -> vexa_status {
        if (!_vexaMsg_isValid(m)) return VEXA_INVALID_MSG;
        Field f;
        f.type = type;
        std::memcpy(&f.num, &value, sizeof value);
        return putProperty(m, name, std::move(f));
    });
}

// NOT_FOUND is returned without a recorded message; a bad name or a failed lift returns its own
// status first.
vexa_status lookup(vexaMsg m, const char* name, Field** out) {
    vexa_status st = checkName(name);
    if (st != VEXA_OK) return st;
    if ((st = _liftProperties(m)) != VEXA_OK) return st;
    Field* f = m->props ? m->props->find(name) : nullptr;
    if (!f) return VEXA_NOT_FOUND;
    *out = f;
    return VEXA_OK;
}

// Shared by typed getters: validity, non-null out pointer, lookup, then conversion of the stored
// field to the wanted type.
template <class T>
vexa_status getConverted(const char* fn, vexaMsg m, const char* name, T* value, Want want) {
    return _vexaMsg_api(fn, [&]() -> vexa_status {
        if (!_vexaMsg_isValid(m)) return VEXA_INVALID_MSG;
        if (value == nullptr) return nullOut();
        Field* f = nullptr;
        vexa_status st = lookup(m, name, &f);
        if (st != VEXA_OK) return st;
        return _vexaMsg_convert(*f, want, value);
    });
}

}  // namespace

// Used for the library's own control messages: no entry-point wrapper and no validity check.
vexa_status _vexaMsg_setBytesProperty(vexaMsg m, const char* name, const void* bytes, uint32_t length, bool copy) {
    Field f;
    f.setBytes(bytes, length, copy);
    // A null pointer stores the null value rather than the empty value setBytes would give it.
    if (bytes == nullptr) f.type = kFieldNull;
    return putProperty(m, name, std::move(f));
}

// The length comes back through the extra argument of _vexaMsg_convert.
vexa_status _vexaMsg_getBytesProperty(vexaMsg m, const char* name, const void** bytes, uint32_t* length) {
    Field* f = nullptr;
    vexa_status st = lookup(m, name, &f);
    if (st != VEXA_OK) return st;
    return _vexaMsg_convert(*f, Want::Bytes, bytes, length);
}

namespace {

// A null value unsets the header (pointer null); any other value is copied into owned and the
// pointer aims at that copy.
vexa_status setText(__vexaMsg::Text& t, uint8_t* marks, const char* value) {
    (void)marks;
    if (value == nullptr) {
        t.owned.clear();
        t.ptr = nullptr;
    } else {
        t.owned.assign(value);
        t.ptr = t.owned.c_str();
    }
    // Cleared in both cases, so the header no longer refers to the received header wire.
    t.wire = false;
    return VEXA_OK;
}

// Every public message entry point goes through this, so an invalid handle gives VEXA_INVALID_MSG
// within the same error context as any other failure.
template <class F>
vexa_status withMsg(const char* fn, vexaMsg m, F&& body) {
    return _vexaMsg_api(fn, [&]() -> vexa_status {
        if (!_vexaMsg_isValid(m)) return VEXA_INVALID_MSG;
        return body();
    });
}

// The out pointer is checked before read() runs, so nothing is written on failure.
template <class T, class F>
vexa_status getHeader(const char* fn, vexaMsg m, T* value, F&& read) {
    return withMsg(fn, m, [&]() -> vexa_status {
        if (value == nullptr) return nullOut();
        *value = read();
        return VEXA_OK;
    });
}

// An unset header gives 0; a handle already registered is read from the destination; otherwise the
// bridge registers one, and with no bridge the result is 0.
vexaDestination handleOf(const DestinationRef& d) {
    if (!d) return 0;
    uint32_t h = d->handle.load();
    if (h) return h;
    DestinationBridge b = bridge();
    return b.handleOf ? b.handleOf(d) : 0;
}

// A destination header as a public handle: 0 only when the header is unset,
// never for a destination that could not be given a handle.
template <class F>
vexa_status getDestinationHeader(const char* fn, vexaMsg m, vexaDestination* value, F&& member) {
    // The out value is set to 0 before lookup, so it holds a defined value even on failure.
    return withMsg(fn, m, [&]() -> vexa_status {
        if (value == nullptr) return nullOut();
        *value = 0;
        const DestinationRef& d = member();
        vexaDestination h = handleOf(d);
        // A set destination that got handle 0 is an error, keeping 0 as the sign of an unset
        // header.
        if (d && h == 0) return _vexaMsg_fail(VEXA_EXCEPTION, "Unable to make a handle for the destination");
        *value = h;
        return VEXA_OK;
    });
}

vexa_status resolve(vexaDestination h, DestinationRef* out) {
    // Handle 0 clears the header.
    if (h == 0) {
        out->reset();
        return VEXA_OK;
    }
    DestinationBridge b = bridge();
    DestinationRef d = b.resolve ? b.resolve(h) : nullptr;
    // An unknown handle, or no bridge installed, leaves the header unchanged and returns
    // VEXA_INVALID_DESTINATION.
    if (!d) return VEXA_INVALID_DESTINATION;
    *out = std::move(d);
    return VEXA_OK;
}

}  // namespace

}  // namespace vex

using namespace vex;

extern "C" {

vexa_status vexaMsg_Create(vexaMsg* message) {
    return _vexaMsg_api("vexaMsg_Create", [&]() -> vexa_status {
        if (message == nullptr) return nullOut();
        // Public messages start with kBodyNone and take a serial.
        return _vexaMsg_createWithType(message, kBodyNone);
    });
}

vexa_status vexaMsg_Destroy(vexaMsg message) {
    return withMsg("vexaMsg_Destroy", message, [&]() -> vexa_status {
        // Drops one reference: the record is freed only when this was the last one.
        _vexaMsg_ReleasedDebug(message);
        return VEXA_OK;
    });
}

vexa_status vexaMsg_GetBodyType(vexaMsg message, vexaMsgType* type) {
    return withMsg("vexaMsg_GetBodyType", message, [&]() -> vexa_status {
        if (type == nullptr) return nullOut();
        // Indexed by the record's bodyType: kBodyText (3) gives TEXT, kBodyNone (6) gives MESSAGE;
        // the first entry is never read because of the range check.
        static const vexaMsgType kPublic[] = {VEXA_MESSAGE_TYPE_MESSAGE, VEXA_MESSAGE_TYPE_BYTES,
                                             VEXA_MESSAGE_TYPE_STREAM,  VEXA_MESSAGE_TYPE_TEXT,
                                             VEXA_MESSAGE_TYPE_OBJECT,  VEXA_MESSAGE_TYPE_MAP,
                                             VEXA_MESSAGE_TYPE_MESSAGE};
        // Any code outside 1..6, such as a control kind, is reported as an invalid message.
        if (message->bodyType < 1 || message->bodyType > 6) return VEXA_INVALID_MSG;
        *type = kPublic[message->bodyType];
        return VEXA_OK;
    });
}

// Generates a Get/Set pair per text header: the getter returns the current pointer (null when
// unset), and the setter copies through setText and then calls _vexaMsg_checkCache.
#define VEXA_TEXT_HEADER(Name, member)                                                              \
    vexa_status vexaMsg_Get##Name(vexaMsg message, const char** value) {                           \
        return getHeader("vexaMsg_Get" #Name, message, value, [&] { return message->member.ptr; }); \
    }                                                                                               \
    vexa_status vexaMsg_Set##Name(vexaMsg message, const char* value) {                            \
        return withMsg("vexaMsg_Set" #Name, message, [&] {                                          \
            vexa_status st = setText(message->member, nullptr, value);                              \
            _vexaMsg_checkCache(message);                                                           \
            return st;                                                                              \
        });                                                                                         \
    }

VEXA_TEXT_HEADER(MessageID, messageId)
VEXA_TEXT_HEADER(CorrelationID, correlationId)
VEXA_TEXT_HEADER(Type, type)
VEXA_TEXT_HEADER(Encoding, encoding)
#undef VEXA_TEXT_HEADER

vexa_status vexaMsg_GetTimestamp(vexaMsg message, int64_t* value) {
    return getHeader("vexaMsg_GetTimestamp", message, value, [&] { return message->timestamp; });
}
vexa_status vexaMsg_SetTimestamp(vexaMsg message, int64_t value) {
    return withMsg("vexaMsg_SetTimestamp", message, [&] {
        message->timestamp = value;
        return VEXA_OK;
    });
}
vexa_status vexaMsg_GetExpiration(vexaMsg message, int64_t* value) {
    return getHeader("vexaMsg_GetExpiration", message, value, [&] { return message->expiration; });
}
vexa_status vexaMsg_SetExpiration(vexaMsg message, int64_t value) {
    return withMsg("vexaMsg_SetExpiration", message, [&] {
        message->expiration = value;
        return VEXA_OK;
    });
}
vexa_status vexaMsg_GetDeliveryMode(vexaMsg message, int32_t* value) {
    return getHeader("vexaMsg_GetDeliveryMode", message, value, [&] { return message->deliveryMode; });
}
vexa_status vexaMsg_SetDeliveryMode(vexaMsg message, int32_t value) {
    return withMsg("vexaMsg_SetDeliveryMode", message, [&]() -> vexa_status {
        // Only the three named modes are accepted; the header is unchanged on failure.
        if (value != VEXA_NON_PERSISTENT && value != VEXA_PERSISTENT && value != VEXA_RELIABLE)
            return _vexaMsg_fail(VEXA_INVALID_ARG, "Invalid delivery mode");
        message->deliveryMode = value;
        return VEXA_OK;
    });
}
vexa_status vexaMsg_GetPriority(vexaMsg message, int32_t* value) {
    return getHeader("vexaMsg_GetPriority", message, value, [&] { return message->priority; });
}
vexa_status vexaMsg_SetPriority(vexaMsg message, int32_t value) {
    return withMsg("vexaMsg_SetPriority", message, [&]() -> vexa_status {
        // The unsigned cast also rejects negatives: -1 becomes 4294967295, which is over 9, so
        // only 0..9 pass.
        if (static_cast<uint32_t>(value) > 9) return _vexaMsg_fail(VEXA_INVALID_ARG, "Priority out of range");
        message->priority = value;
        return VEXA_OK;
    });
}
vexa_status vexaMsg_GetRedelivered(vexaMsg message, vexa_bool* value) {
    return getHeader("vexaMsg_GetRedelivered", message, value,
                     [&] { return message->redelivered ? VEXA_TRUE : VEXA_FALSE; });
}
vexa_status vexaMsg_SetRedelivered(vexaMsg message, vexa_bool value) {
    return withMsg("vexaMsg_SetRedelivered", message, [&] {
        // Only a raw value of exactly 1 sets redelivered; any other integer from C, including 2,
        // clears it.
        message->redelivered = _vexa_boolBits(value) == 1;
        return VEXA_OK;
    });
}
vexa_status vexaMsg_GetDestination(vexaMsg message, vexaDestination* value) {
    return getDestinationHeader("vexaMsg_GetDestination", message, value, [&]() -> const DestinationRef& {
        return message->destination;
    });
}
vexa_status vexaMsg_SetDestination(vexaMsg message, vexaDestination value) {
    return withMsg("vexaMsg_SetDestination", message, [&] { return resolve(value, &message->destination); });
}
vexa_status vexaMsg_GetReplyTo(vexaMsg message, vexaDestination* value) {
    return getDestinationHeader("vexaMsg_GetReplyTo", message, value, [&]() -> const DestinationRef& {
        return message->replyTo;
    });
}
vexa_status vexaMsg_SetReplyTo(vexaMsg message, vexaDestination value) {
    return withMsg("vexaMsg_SetReplyTo", message, [&] { return resolve(value, &message->replyTo); });
}

vexa_status vexaMsg_SetBooleanProperty(vexaMsg message, const char* name, vexa_bool value) {
    // For properties any non-zero raw value counts as true and is stored as int32 1, otherwise 0.
    int32_t b = _vexa_boolBits(value) ? 1 : 0;
    return setNumber("vexaMsg_SetBooleanProperty", message, name, kFieldBoolean, b);
}
vexa_status vexaMsg_SetByteProperty(vexaMsg message, const char* name, int8_t value) {
    return setNumber("vexaMsg_SetByteProperty", message, name, kFieldByte, value);
}
vexa_status vexaMsg_SetShortProperty(vexaMsg message, const char* name, int16_t value) {
    return setNumber("vexaMsg_SetShortProperty", message, name, kFieldShort, value);
}
vexa_status vexaMsg_SetIntProperty(vexaMsg message, const char* name, int32_t value) {
    return setNumber("vexaMsg_SetIntProperty", message, name, kFieldInt, value);
}
vexa_status vexaMsg_SetLongProperty(vexaMsg message, const char* name, int64_t value) {
    return setNumber("vexaMsg_SetLongProperty", message, name, kFieldLong, value);
}
vexa_status vexaMsg_SetFloatProperty(vexaMsg message, const char* name, float value) {
    return setNumber("vexaMsg_SetFloatProperty", message, name, kFieldFloat, value);
}
vexa_status vexaMsg_SetDoubleProperty(vexaMsg message, const char* name, double value) {
    return setNumber("vexaMsg_SetDoubleProperty", message, name, kFieldDouble, value);
}
vexa_status vexaMsg_SetStringProperty(vexaMsg message, const char* name, const char* value) {
    // The string goes through Field::setString, then into putProperty like the numeric setters.
    return withMsg("vexaMsg_SetStringProperty", message, [&]() -> vexa_status {
        Field f;
        f.setString(value);
        return putProperty(message, name, std::move(f));
    });
}

vexa_status vexaMsg_GetBooleanProperty(vexaMsg message, const char* name, vexa_bool* value) {
    return getConverted("vexaMsg_GetBooleanProperty", message, name, value, Want::Boolean);
}
vexa_status vexaMsg_GetByteProperty(vexaMsg message, const char* name, int8_t* value) {
    return getConverted("vexaMsg_GetByteProperty", message, name, value, Want::Byte);
}
vexa_status vexaMsg_GetShortProperty(vexaMsg message, const char* name, int16_t* value) {
    return getConverted("vexaMsg_GetShortProperty", message, name, value, Want::Short);
}
vexa_status vexaMsg_GetIntProperty(vexaMsg message, const char* name, int32_t* value) {
    return getConverted("vexaMsg_GetIntProperty", message, name, value, Want::Int);
}
vexa_status vexaMsg_GetLongProperty(vexaMsg message, const char* name, int64_t* value) {
    return getConverted("vexaMsg_GetLongProperty", message, name, value, Want::Long);
}
vexa_status vexaMsg_GetFloatProperty(vexaMsg message, const char* name, float* value) {
    return getConverted("vexaMsg_GetFloatProperty", message, name, value, Want::Float);
}
vexa_status vexaMsg_GetDoubleProperty(vexaMsg message, const char* name, double* value) {
    return getConverted("vexaMsg_GetDoubleProperty", message, name, value, Want::Double);
}
vexa_status vexaMsg_GetStringProperty(vexaMsg message, const char* name, const char** value) {
    return getConverted("vexaMsg_GetStringProperty", message, name, value, Want::String);
}

vexa_status vexaMsg_GetProperty(vexaMsg message, const char* name, vexaMsgField* value) {
    // Fills the public field description from the stored field, whatever its type.
    return withMsg("vexaMsg_GetProperty", message, [&]() -> vexa_status {
        if (value == nullptr) return nullOut();
        Field* f = nullptr;
        vexa_status st = lookup(message, name, &f);
        if (st != VEXA_OK) return st;
        return _vexaMsg_toField(*f, value);
    });
}

vexa_status vexaMsg_PropertyExists(vexaMsg message, const char* name, vexa_bool* exists) {
    return withMsg("vexaMsg_PropertyExists", message, [&]() -> vexa_status {
        if (exists == nullptr) return nullOut();
        Field* f = nullptr;
        vexa_status st = lookup(message, name, &f);
        // Only "not found" becomes a false answer; a bad name or failed lift is still returned as
        // an error.
        if (st != VEXA_OK && st != VEXA_NOT_FOUND) return st;
        *exists = st == VEXA_OK ? VEXA_TRUE : VEXA_FALSE;
        return VEXA_OK;
    });
}

vexa_status vexaMsg_GetPropertyNames(vexaMsg message, vexaMsgEnum* enumeration) {
    return withMsg("vexaMsg_GetPropertyNames", message, [&]() -> vexa_status {
        if (enumeration == nullptr) return nullOut();
        // Properties are lifted first so the enumeration walks the complete map; it starts at
        // position 0 on the property map, not the body.
        vexa_status st = _liftProperties(message);
        if (st != VEXA_OK) return st;
        *enumeration = new __vexaMsgEnum{message, false, 0};
        return VEXA_OK;
    });
}

// Names come back in insertion order by position; once next reaches the count, or when there is no
// map, the call returns NOT_FOUND.
vexa_status vexaMsgEnum_GetNextName(vexaMsgEnum enumeration, const char** name) {
    return _vexaMsg_api("vexaMsgEnum_GetNextName", [&]() -> vexa_status {
        if (enumeration == nullptr) return VEXA_INVALID_ARG;
        if (name == nullptr) return nullOut();
        vexaMsg m = enumeration->msg;
        // The enumeration holds no reference, so the message is checked on every call, and an
        // invalid one simply ends the walk.
        if (!_vexaMsg_isValid(m)) return VEXA_NOT_FOUND;
        // body chooses the map body over the properties; the same walker serves both.
        const FieldMap* map = enumeration->body ? m->map.get() : m->props.get();
        if (map == nullptr || enumeration->next >= map->count()) return VEXA_NOT_FOUND;
        *name = map->fields()[enumeration->next++].nameText();
        return VEXA_OK;
    });
}

vexa_status vexaMsgEnum_Destroy(vexaMsgEnum enumeration) {
    return _vexaMsg_api("vexaMsgEnum_Destroy", [&]() -> vexa_status {
        if (enumeration == nullptr) return VEXA_INVALID_ARG;
        delete enumeration;
        return VEXA_OK;
    });
}

// The map object is kept and only emptied; propsLifted is set so any received property wire is not
// lifted over the cleared set later.
vexa_status vexaMsg_ClearProperties(vexaMsg message) {
    return withMsg("vexaMsg_ClearProperties", message, [&]() -> vexa_status {
        if (message->props) message->props->clear();
        message->propsReadOnly = false;
        message->propsLifted = true;
        message->propWireRefs = 0;
        _vexaMsg_checkCache(message);
        return VEXA_OK;
    });
}

vexa_status vexaMsg_ClearBody(vexaMsg message) {
    return withMsg("vexaMsg_ClearBody", message, [&]() -> vexa_status {
        // Marked lifted before clearing, so a received body is not lifted back in after the clear.
        message->bodyLifted = true;
        _vexaMsg_clearBodyData(message);
        message->bodyReadOnly = false;
        _vexaMsg_checkCache(message);
        return VEXA_OK;
    });
}

// Both sections are lifted before their read-only flags go, so received values become editable
// instead of being lost.
vexa_status vexaMsg_MakeWriteable(vexaMsg message) {
    return withMsg("vexaMsg_MakeWriteable", message, [&]() -> vexa_status {
        vexa_status st = _liftProperties(message);
        if (st != VEXA_OK) return st;
        message->propsReadOnly = false;
        if ((st = _vexaMsg_liftBody(message)) != VEXA_OK) return st;
        return _vexaMsg_setBodyWriteable(message);
    });
}

vexa_status vexaMsg_Acknowledge(vexaMsg message) {
    return withMsg("vexaMsg_Acknowledge", message, [&]() -> vexa_status {
        // A message with no session, or with sequence 0, has nothing to confirm, and acknowledging
        // it is a successful no-op.
        if (!message->session || message->sequenceId == 0) return VEXA_OK;
        return message->session->acknowledge(message);
    });
}

}  // extern "C"
