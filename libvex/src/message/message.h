// The message record, its typed fields and field maps, and the internal
// functions the rest of the library uses to build, send and receive messages.
#pragma once

#include "message/stream.h"
#include "vexa/msg.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vex {

// Field type codes, internal and on the wire.
enum FieldType : uint8_t {
    kFieldNull = 0,
    kFieldBoolean = 1,
    kFieldByte = 2,
    kFieldChar = 3,
    kFieldShort = 4,
    kFieldInt = 5,
    kFieldLong = 6,
    kFieldFloat = 7,
    kFieldDouble = 8,
    kFieldString = 9,
    kFieldBytes = 10,
    kFieldMap = 11,
    kFieldShortArray = 12,
    kFieldIntArray = 13,
    kFieldLongArray = 14,
    kFieldFloatArray = 15,
    kFieldDoubleArray = 16,
    kFieldVarLong = 17,
    kFieldStream = 18,
};

// Body-type codes of the record and the frame's kind byte.
enum BodyType : uint32_t {
    kBodyBytes = 1,
    kBodyStream = 2,
    kBodyText = 3,
    kBodyObject = 4,
    kBodyMap = 5,
    kBodyNone = 6,
};

inline constexpr uint32_t kMsgValidMark = 0x12345;

// Largest body a received compressed block may expand to.
inline constexpr size_t kMaxBodySize = 0x7FFFFFFF;

// Deepest nesting of map and stream values a received body may have.
inline constexpr int kMaxNesting = 64;

// Destination carried by a message (JMSDestination, JMSReplyTo).
struct Destination {
    int type = 0;  // 1 queue, 2 topic
    std::string name;
    // Public handle number once one is registered for it, 0 before.
    std::atomic<uint32_t> handle{0};
    // The wire form of a valid queue or topic, encoded once by prepareWire()
    // for every send to a destination the application made (the name never
    // changes); empty before, or when the destination cannot be written.
    std::string wire;
    Destination(int t, std::string n) : type(t), name(std::move(n)) {}
    // Called before the destination is shared with other threads.
    void prepareWire();
};
using DestinationRef = std::shared_ptr<Destination>;

// A destination the application makes to send to, its wire form prepared.
inline DestinationRef _vexaDestination_make(int type, std::string name) {
    auto d = std::make_shared<Destination>(type, std::move(name));
    d->prepareWire();
    return d;
}

// How the message area reaches destination handles, which live in a higher
// area: the owner of destinations installs these once.
struct DestinationBridge {
    // The destination behind a public handle, or null when it is not one.
    DestinationRef (*resolve)(vexaDestination handle) = nullptr;
    // The public handle of a destination, registering one when it has none.
    vexaDestination (*handleOf)(const DestinationRef& destination) = nullptr;
};
void _vexaMsg_setDestinationBridge(const DestinationBridge& bridge);

// The session a message was created or received on, as the message sees it.
class MsgSession {
public:
    virtual ~MsgSession() = default;
    virtual int64_t sessionId() const = 0;
    // Protocol level the server announced when the connection was made.
    virtual int serverProtocolLevel() const = 0;
    // Milliseconds added to local time to get the server's clock.
    virtual int64_t serverClockOffset() const = 0;
    // Confirms the message up to this one (client acknowledgement).
    virtual vexa_status acknowledge(vexaMsg message) = 0;
};

// Keeps a nested message alive while a field holds it.
struct MsgRef {
    vexaMsg msg = nullptr;
    MsgRef() = default;
    explicit MsgRef(vexaMsg m) : msg(m) {}
    MsgRef(MsgRef&& o) noexcept : msg(o.msg) { o.msg = nullptr; }
    MsgRef& operator=(MsgRef&& o) noexcept;
    ~MsgRef() {
        if (msg) release();
    }

private:
    void release() noexcept;
};

// Hash of a field name, used only to find fields quickly. Names are short:
// they are taken a word at a time.
inline uint32_t _vexaField_hashName(std::string_view name) {
    const char* p = name.data();
    size_t n = name.size();
    uint64_t h = 0x9E3779B97F4A7C15ull ^ n;
    for (; n >= 8; p += 8, n -= 8) {
        uint64_t w;
        std::memcpy(&w, p, 8);
        h = (h ^ w) * 0xFF51AFD7ED558CCDull;
        h ^= h >> 32;
    }
    uint64_t w = 0;
    if (n >= 4) {
        uint32_t a, b;
        std::memcpy(&a, p, 4);
        std::memcpy(&b, p + n - 4, 4);
        w = (uint64_t{a} << 32) | b;
    } else if (n > 0) {
        w = (uint64_t{static_cast<uint8_t>(p[0])} << 16) | (uint64_t{static_cast<uint8_t>(p[n >> 1])} << 8) |
            static_cast<uint8_t>(p[n - 1]);
    }
    h = (h ^ w) * 0xC4CEB9FE1A85EC53ull;
    h ^= h >> 29;
    return static_cast<uint32_t>(h) ^ static_cast<uint32_t>(h >> 32);
}

// One property, map entry or stream element.
struct Field {
    std::string_view wireName;  // the name when it points into a wire buffer
    // Owned names and cached texts live on the heap so that pointers handed
    // out stay valid when the field itself moves.
    std::unique_ptr<char[]> nameOwned;
    uint32_t nameLen = 0;
    uint32_t nameHash = 0;  // lets lookups skip most name comparisons
    uint8_t type = kFieldNull;
    bool nameFromWire = false;
    bool valueFromWire = false;
    union {
        int32_t b;
        int8_t i8;
        uint16_t c;
        int16_t s;
        int32_t i;
        int64_t l;
        float f;
        double d;
    } num{};
    // Text (NUL-terminated), bytes or host-order array block; null for a null value.
    const uint8_t* data = nullptr;
    // Text length + 1, byte length, or array element count.
    uint32_t size = 0;
    std::unique_ptr<uint8_t[]> owned;
    MsgRef nested;
    std::unique_ptr<std::string> textForm;  // cached string form

    std::string_view name() const {
        return nameFromWire ? wireName : std::string_view(nameOwned ? nameOwned.get() : "", nameLen);
    }
    const char* nameText() const { return nameFromWire ? wireName.data() : nameOwned ? nameOwned.get() : ""; }
    int wireRefs() const { return (nameFromWire ? 1 : 0) + (valueFromWire ? 1 : 0); }
    const char* text() const { return reinterpret_cast<const char*>(data); }
    void setName(std::string_view n, bool fromWire);
    // Value setters (copy unless said otherwise).
    void setString(const char* text);
    // An absent pointer or a zero length sets the empty value (a non-null
    // pointer, length 0); setNullBytes sets the null one (a null pointer).
    void setBytes(const void* bytes, size_t length, bool copy);
    void setNullBytes();
    vexa_status setArray(uint8_t arrayType, const void* elements, int64_t count);
};

// How many fields to make room for before parsing `bytes` of entries: most
// entries take at least this much, and the guess stays small for hostile lengths.
inline size_t _vexaField_countGuess(size_t bytes) {
    size_t n = bytes / 16 + 1;
    return n < 8 ? 8 : n > 1024 ? 1024 : n;
}

// Name-keyed fields in insertion order.
class FieldMap {
public:
    size_t count() const { return fields_.size(); }
    bool empty() const { return fields_.empty(); }
    Field* find(std::string_view name);
    size_t findIndex(std::string_view name) const;
    size_t findIndex(std::string_view name, uint32_t hash) const;
    // Puts a field, replacing one of the same name in place; returns the wire
    // references the replaced field held.
    int put(Field&& field);
    void clear();
    // Room for `count` fields without growing.
    void reserve(size_t count) { fields_.reserve(count); }
    std::vector<Field>& fields() { return fields_; }
    const std::vector<Field>& fields() const { return fields_; }

private:
    void rebuildSlots(size_t size);

    std::vector<Field> fields_;
    // Open-addressing index by name hash (field position + 1, 0 = empty),
    // made once the map holds enough fields for a scan to cost more.
    std::vector<uint32_t> slots_;
};

// Property and map-field name enumeration.
}  // namespace vex

// Walks the names of a message's properties or map body by position, so that
// it needs no copy of them.
struct __vexaMsgEnum {
    vexaMsg msg = nullptr;
    bool body = false;  // the map body's names, not the properties'
    size_t next = 0;
};

// The message record. Every body type uses the same record.
struct __vexaMsg {
    uint32_t mark = vex::kMsgValidMark;
    uint32_t bodyType = vex::kBodyNone;
    int32_t requestId = 0;
    uint64_t sequenceId = 0;
    int32_t serial = 0;
    uint32_t sendFlag = 0;
    std::shared_ptr<void> consumer;
    std::shared_ptr<vex::MsgSession> session;
    int64_t originSessionId = 0;
    int64_t producerId = 0;

    // Received wire copies: header (frame start through the properties) and body.
    std::shared_ptr<uint8_t[]> headerWire;
    uint32_t headerWireLen = 0;
    std::shared_ptr<uint8_t[]> bodyWire;
    uint32_t bodyWireLen = 0;
    // Keeps alive the outer wire that a nested message's values point into.
    std::shared_ptr<uint8_t[]> wireKeepAlive;
    bool propsLifted = true;
    uint32_t propsPos = 0;
    bool bodyLifted = true;
    uint32_t bodyPos = 0;
    uint32_t totalSize = 0, headerSize = 0, propsSize = 0, bodySize = 0;

    // Header texts: set flag, pointer (into owned or the header wire).
    struct Text {
        const char* ptr = nullptr;
        std::string owned;
        bool wire = false;
    };
    Text messageId, correlationId, type, encoding;
    int64_t timestamp = 0;
    vex::DestinationRef destination;
    vex::DestinationRef replyTo;
    int32_t deliveryMode = VEXA_PERSISTENT;
    bool redelivered = false;
    int64_t expiration = 0;
    int32_t priority = 4;
    bool bodyCompressed = false;
    int32_t deliveryCount = 0;

    std::unique_ptr<vex::FieldMap> props;
    bool propsReadOnly = false;
    bool bodyReadOnly = false;
    int propWireRefs = 0;
    int bodyWireRefs = 0;

    // Bodies: only the one matching bodyType is used.
    Text text;                          // text
    std::unique_ptr<vex::Stream> bytes; // bytes (read mode = bodyReadOnly)
    const uint8_t* object = nullptr;    // object block
    std::unique_ptr<uint8_t[]> objectOwned;
    uint32_t objectLen = 0;
    bool objectWire = false;
    std::unique_ptr<vex::FieldMap> map;             // map
    std::unique_ptr<std::vector<vex::Field>> items;  // stream elements
    uint32_t cursor = 0;
    bool readMode = false;  // stream

    std::unique_ptr<uint8_t[]> lastImage;
    std::atomic<int32_t> refCount{1};
    bool pooled = false;  // the record came from the library's message pool
};

namespace vex {

// ---- records and life cycle ----
inline bool _vexaMsg_isValid(vexaMsg m) { return m != nullptr && m->mark == kMsgValidMark; }
// Creates a message of a body type (or a control kind) and runs its initialiser.
vexa_status _vexaMsg_createWithType(vexaMsg* out, uint32_t bodyType, bool internal = false);
vexa_status _vexaMsg_createWithTypeRidPriority(vexaMsg* out, uint32_t kind, int32_t requestId,
                                               int32_t priority);
vexa_status _vexaMsg_createWithSessionType(vexaMsg* out, std::shared_ptr<MsgSession> session,
                                           uint32_t bodyType);
void _vexaMsg_RetainDebug(vexaMsg m);
// Drops one reference; true when that was the last.
bool _vexaMsg_ReleasedDebug(vexaMsg m);
void _vexaMsg_setSession(vexaMsg m, std::shared_ptr<MsgSession> session);
bool _vexaMsg_isExpired(vexaMsg m);

// Destinations held directly (for producers and consumers in higher areas).
void _vexaMsg_setDestinationRef(vexaMsg m, DestinationRef destination);
void _vexaMsg_setReplyToRef(vexaMsg m, DestinationRef destination);

// ---- properties for the library's own control messages ----
vexa_status _vexaMsg_setBytesProperty(vexaMsg m, const char* name, const void* bytes, uint32_t length,
                                      bool copy);
vexa_status _vexaMsg_getBytesProperty(vexaMsg m, const char* name, const void** bytes, uint32_t* length);
// Lifts received properties into the field map (once).
vexa_status _liftProperties(vexaMsg m);
vexa_status _vexaMsg_liftBody(vexaMsg m);
void _vexaMsg_checkCache(vexaMsg m);
void _vexaMsg_clearWireBody(vexaMsg m);

// ---- conversions (Field -> requested type) ----
enum class Want { Boolean, Byte, Short, Char, Int, Long, Float, Double, String, Bytes };
vexa_status _vexaMsg_convert(Field& f, Want want, void* out, uint32_t* length = nullptr);
vexa_status _vexaMsg_toField(const Field& f, vexaMsgField* out);
// Parses text the way string properties convert to other types.
vexa_status _vexa_ConvertString(const char* text, Want want, void* out);

// ---- typed objects on the wire ----
// Reads one typed object into `f`. `wire` is the buffer the parser reads (kept
// alive by nested messages when their values point into it); null when the
// values must be copied.
struct ReadContext {
    const std::shared_ptr<uint8_t[]>* wire = nullptr;
    int depth = 0;
};
vexa_status _vexaStream_readObject(Stream& s, Field& f, const ReadContext& ctx);
vexa_status _vexaStream_skipObject(Stream& s, int depth = 0);
vexa_status _vexaStream_writeObject(Stream& s, const Field& f);
size_t _vexaField_wireSize(const Field& f);
// True when `target` is `from` or held (at any depth) by it, or the chain is too deep.
bool _vexaMsg_reaches(vexaMsg from, vexaMsg target, int depth = 0);
// Entries of a map (name + object) or a stream (objects) and their sizes.
vexa_status _vexaMsg_writeMapEntries(Stream& s, const FieldMap& map);
vexa_status _vexaMsg_writeStreamEntries(Stream& s, const std::vector<Field>& items);
size_t _vexaMsg_mapEntriesSize(const FieldMap& map);
size_t _vexaMsg_streamEntriesSize(const std::vector<Field>& items);
// Parses map or stream entries from s up to `end` into a message's body.
vexa_status _vexaMsg_readEntries(vexaMsg m, Stream& s, size_t end, const ReadContext& ctx);

// ---- body dispatch ----
bool _hasBody(vexaMsg m);
vexa_status _vexaMsg_writeBody(vexaMsg m, Stream& s, bool compress, bool* compressed);
vexa_status _vexaMsg_readBody(vexaMsg m, Stream& s, bool compressed);
size_t _vexaMsg_bodyWireSize(vexaMsg m);
// Empties the body (and drops the body wire unless told not to).
void _vexaMsg_clearBodyData(vexaMsg m, bool dropWire = true);
void _vexaMsg_destroyBody(vexaMsg m);
void _vexaMsg_initBody(vexaMsg m);
vexa_status _vexaMsg_setBodyWriteable(vexaMsg m);

// ---- frames ----
// Writes the frame at the start of `s` (cleared first).
vexa_status _vexaMsg_write(vexaMsg m, Stream& s);
vexa_status _vexaMsg_getWireSize(vexaMsg m, size_t* estimate);
// The header flags (tag 63) `_vexaMsg_write` gives the message.
int64_t _vexaMsg_headerFlags(vexaMsg m);
// Fills a new message from a frame of at most `length` bytes.
vexa_status _vexaMsg_read(vexaMsg m, const uint8_t* frame, size_t length);
// Creates the message type named by the frame's kind byte and reads it.
vexa_status _vexaMsg_createWithBytes(vexaMsg* out, const void* frame, size_t length);
// Control frames whose only section is the properties, written directly.
vexa_status _vexaMsg_startControlWire(Stream& s, uint8_t kind, int32_t requestId, size_t* position);
vexa_status _vexaMsg_endControlWire(Stream& s, size_t position);
// Properties of a control frame between the two calls above, in the order
// written; the bytes are those of the same property set on a message.
void _vexaControlWire_putLong(Stream& s, const char* name, int64_t value);
void _vexaControlWire_putInt(Stream& s, const char* name, int32_t value);
void _vexaControlWire_putBytes(Stream& s, const char* name, const uint8_t* bytes, size_t length);

// ---- error reporting used by the entry points ----
// Records `format` under the current public function's name and returns `status`.
vexa_status _vexaMsg_fail(vexa_status status, const char* format, ...) __attribute__((format(printf, 2, 3)));
vexa_status _vexaMsg_failStatus(vexa_status status);

// Runs the body of a public entry point: clears the error context, catches
// every exception and records the status text of a failure.
template <class F>
vexa_status _vexaMsg_api(const char* function, F&& body);

// The raw value of a vexa_bool from C, where any integer may arrive.
inline int _vexa_boolBits(const vexa_bool& b) {
    int raw;
    std::memcpy(&raw, &b, sizeof raw);
    return raw;
}

}  // namespace vex

#include "message/api.inl"
