// Whole messages as frames: writing, reading, lazy lifting and byte images.
#include "message/message.h"

#include <cctype>
#include <algorithm>
#include <cstring>
#include <strings.h>

namespace vex {

namespace {

// Tag bytes that open each tagged item of a frame. 22, 23 and 24 start the headers, properties and
// body sections. The values 50 to 65 are optional fields inside the headers section. 25 is
// followed by a 2-byte length, and 26 by a variable-length sequence id.
constexpr uint8_t kTagHeaders = 22;
constexpr uint8_t kTagProperties = 23;
constexpr uint8_t kTagBody = 24;
constexpr uint8_t kTagSkip2 = 25;
constexpr uint8_t kTagSequence = 26;
constexpr uint8_t kTagTimestamp = 50;
constexpr uint8_t kTagReplyTo = 52;
constexpr uint8_t kTagType = 53;
constexpr uint8_t kTagMessageId = 54;
constexpr uint8_t kTagCorrelationId = 55;
constexpr uint8_t kTagCompressed = 61;
constexpr uint8_t kTagProducerId = 62;
constexpr uint8_t kTagFlags = 63;
constexpr uint8_t kTagDeliveryCount = 64;
constexpr uint8_t kTagEncoding = 65;

// Bodies up to this size share one private copy with the header part of the frame.
constexpr size_t kSharedWireMax = 16384;

// The properties that steer writing, found in one pass over the properties.
struct SendProps {
    // Bit set carried in the header flags field: 16 for sendFlag, 1 and 2 for the two boolean
    // properties, 4 for message tracing, and 8 when tracing is set to the text "body".
    int64_t flags = 0;
    // True only when the COMPRESS property is a boolean holding true; a later field with that name
    // replaces an earlier one.
    bool compress = false;
};

// Scans every property once and keeps only names that are longer than the prefix and start with
// it. For example, a string property "JMS_KAVRO_MSG_TRACE" set to "Body" gives flags 4|8 = 12,
// because strcasecmp ignores case.
SendProps sendProps(vexaMsg m) {
    SendProps out;
    if (m->sendFlag) out.flags |= 16;
    // A message with no property map still reports the sendFlag bit.
    if (!m->props) return out;
    constexpr std::string_view kPrefix = "JMS_KAVRO_";
    for (const Field& f : m->props->fields()) {
        std::string_view name = f.name();
        if (name.size() <= kPrefix.size() || name.compare(0, kPrefix.size(), kPrefix) != 0) continue;
        std::string_view rest = name.substr(kPrefix.size());
        if (rest == "PRESERVE_UNDELIVERED" && f.type == kFieldBoolean) out.flags |= 1;
        if (rest == "DISABLE_SENDER" && f.type == kFieldBoolean) out.flags |= 2;
        if (rest == "MSG_TRACE") {
            out.flags |= 4;
            if (f.type == kFieldString && f.data && strcasecmp(f.text(), "body") == 0) out.flags |= 8;
        }
        if (rest == "COMPRESS") out.compress = f.type == kFieldBoolean && f.num.b;
    }
    return out;
}

// Size of a tag byte, a variable-length length and the text with its NUL. For "abc": n = 4, so 1 +
// 1 + 4 = 6. A null text writes nothing, so it counts as 0.
size_t textWireSize(const __vexaMsg::Text& t) {
    if (!t.ptr) return 0;
    size_t n = std::strlen(t.ptr) + 1;
    return 1 + _vexa_GetVarLongSize(static_cast<int64_t>(n)) + n;
}

size_t destinationWireSize(const DestinationRef& d) {
    // A destination that already holds its encoded wire form is copied as those bytes. A missing
    // destination is the single kind byte 0.
    if (d && !d->wire.empty()) return d->wire.size();
    return d ? _vexaStream_getDestinationWireSize(d->name) : 1;
}

void writeTextTag(Stream& s, uint8_t tag, const __vexaMsg::Text& t) {
    if (!t.ptr) return;
    s.writeByte(static_cast<int8_t>(tag));
    s.writeString(t.ptr);
}

// Must write exactly the bytes that destinationWireSize counted, so that the estimate in
// _vexaMsg_getWireSize holds.
vexa_status writeDestination(Stream& s, const DestinationRef& d) {
    if (!d) return s.writeDestination(kDestNone, {});
    if (!d->wire.empty()) {
        s.write(d->wire.data(), d->wire.size());
        return VEXA_OK;
    }
    return s.writeDestination(d->type, d->name);
}

// Writes the headers section. The tag is followed by a 2-byte length slot, which is filled at the
// end with the number of bytes after the slot. The fixed fields come first, in the order
// readHeaders expects, followed by the optional tagged fields.
vexa_status writeHeaders(vexaMsg m, Stream& s, bool compress, int64_t flags, size_t* compressedAt) {
    s.writeByte(static_cast<int8_t>(kTagHeaders));
    // Backfilled by writeShortAt once the section length is known.
    size_t slot = s.reserve(2);
    s.writeByte(static_cast<int8_t>(m->priority));
    s.writeByte(static_cast<int8_t>(m->deliveryMode));
    // Written in the position that readHeaders takes as the delivery count; the reader then sets
    // redelivered when it is non-zero.
    s.writeByte(m->redelivered ? 1 : 0);
    s.writeVarLong(m->session ? m->session->sessionId() : 0);
    vexa_status st = writeDestination(s, m->destination);
    if (st != VEXA_OK) return st;
    s.writeVarLong(m->expiration);
    if (m->producerId) {
        s.writeByte(static_cast<int8_t>(kTagProducerId));
        s.writeTypedLong(m->producerId);
    }
    if (m->timestamp) {
        s.writeByte(static_cast<int8_t>(kTagTimestamp));
        s.writeLong(m->timestamp);
    }
    if (m->replyTo) {
        s.writeByte(static_cast<int8_t>(kTagReplyTo));
        if ((st = writeDestination(s, m->replyTo)) != VEXA_OK) return st;
    }
    writeTextTag(s, kTagType, m->type);
    writeTextTag(s, kTagMessageId, m->messageId);
    writeTextTag(s, kTagCorrelationId, m->correlationId);
    if (compress) {
        s.writeByte(static_cast<int8_t>(kTagCompressed));
        *compressedAt = s.position();
        s.writeByte(1);
    }
    s.writeByte(static_cast<int8_t>(kTagFlags));
    s.writeTypedLong(flags);
    writeTextTag(s, kTagEncoding, m->encoding);
    // Section length excluding the 2-byte slot itself. For example, slot at 14 and position 60
    // give 60 - 14 - 2 = 44.
    size_t h = s.position() - slot - 2;
    // The length must fit the 2-byte slot; larger headers fail rather than wrap.
    if (h > 0xFFFF) return VEXA_INVALID_SIZE;
    m->headerSize = static_cast<uint32_t>(h);
    return s.writeShortAt(slot, static_cast<int16_t>(h));
}

// ---- reading ----

vexa_status corruptHeaders() { return _vexaMsg_fail(VEXA_EXCEPTION, "Corrupted message headers"); }

// The target is reset before it is filled, so a null text clears any earlier value. With wireRef
// the pointer aims at the NUL-terminated bytes inside the stream's buffer, and the wire mark keeps
// _vexaMsg_checkCache from releasing that buffer. Otherwise the text is copied into owned storage.
vexa_status readText(Stream& s, __vexaMsg::Text& t, bool wireRef) {
    std::string_view text;
    bool isNull;
    vexa_status st = s.readString(&text, &isNull);
    if (st != VEXA_OK) return st;
    t = {};
    if (isNull) return VEXA_OK;
    if (wireRef) {
        t.ptr = text.data();
        t.wire = true;
    } else {
        t.owned.assign(text);
        t.ptr = t.owned.c_str();
    }
    return VEXA_OK;
}

// Kind 0 clears the destination; any other kind builds a new shared Destination from the kind and
// the name that was read.
vexa_status readDestination(Stream& s, DestinationRef* out) {
    int kind;
    std::string name;
    vexa_status st = s.readDestination(&kind, &name);
    if (st != VEXA_OK) return st;
    if (kind == kDestNone)
        out->reset();
    else
        *out = std::make_shared<Destination>(kind, std::move(name));
    return VEXA_OK;
}

// Parses a headers section whose tag has already been consumed. Every read must end at or before
// the section end computed from the 2-byte length. Any failure is reported through corruptHeaders,
// whatever the underlying status.
vexa_status readHeaders(vexaMsg m, Stream& s, bool wireRef) {
    uint16_t h;
    if (s.readUnsignedShort(&h) != VEXA_OK) return corruptHeaders();
    // The section end must lie within the stream; for example, h = 44 at position 15 needs at
    // least 61 readable bytes.
    size_t end = s.position() + h;
    if (end > s.size()) return corruptHeaders();
    int8_t priority, mode;
    uint8_t count;
    int64_t origin, expiration;
    if (s.readByte(&priority) != VEXA_OK || s.readByte(&mode) != VEXA_OK || s.readUnsignedByte(&count) != VEXA_OK ||
        s.readVarLong(&origin) != VEXA_OK || readDestination(s, &m->destination) != VEXA_OK ||
        s.readVarLong(&expiration) != VEXA_OK || s.position() > end)
        return corruptHeaders();
    m->priority = priority;
    m->deliveryMode = mode;
    m->deliveryCount = count;
    m->redelivered = count != 0;
    m->originSessionId = origin;
    m->expiration = expiration;
    // The loop condition position < end <= size guarantees a byte remains, so the ignored tag read
    // cannot fail.
    while (s.position() < end) {
        uint8_t tag = 0;
        (void)s.readUnsignedByte(&tag);
        vexa_status st;
        switch (tag) {
            case kTagType: st = readText(s, m->type, wireRef); break;
            case kTagMessageId: st = readText(s, m->messageId, wireRef); break;
            case kTagCorrelationId: st = readText(s, m->correlationId, wireRef); break;
            case kTagEncoding: st = readText(s, m->encoding, wireRef); break;
            case kTagCompressed: {
                uint8_t b = 0;
                st = s.readUnsignedByte(&b);
                m->bodyCompressed = b == 1;
                break;
            }
            case kTagDeliveryCount: {
                int64_t v;
                st = s.readTypedLong(&v);
                if (st == VEXA_OK) m->deliveryCount = static_cast<int32_t>(v);
                break;
            }
            case kTagTimestamp: st = s.readLong(&m->timestamp); break;
            case kTagReplyTo: st = readDestination(s, &m->replyTo); break;
            // Unknown tags are skipped as a generic object, so fields this reader does not know do
            // not stop parsing.
            default: st = _vexaStream_skipObject(s); break;
        }
        if (st != VEXA_OK || s.position() > end) return corruptHeaders();
    }
    return VEXA_OK;
}

vexa_status corrupt() { return _vexaMsg_fail(VEXA_EXCEPTION, "Corrupted message"); }

// The for-overwrite allocation leaves bytes uninitialised; the memcpy fills all of them.
std::shared_ptr<uint8_t[]> copyWire(const uint8_t* from, size_t length) {
    auto w = std::make_shared_for_overwrite<uint8_t[]>(length);
    std::memcpy(w.get(), from, length);
    return w;
}

}  // namespace

// ---------------------------------------------------------------- writing

vexa_status _vexaMsg_getWireSize(vexaMsg m, size_t* estimate) {
    // Properties are lifted first because the size of the properties map is measured from the
    // lifted fields.
    vexa_status st = _liftProperties(m);
    if (st != VEXA_OK) return st;
    // 13 = 8 frame-header bytes + 1 kind byte + 4 requestId bytes.
    size_t n = 13;
    bool typed = m->bodyType < 7;
    if (typed) {
        // An upper bound for each header field, such as 10 for a variable-length long and 3 for a
        // tag and byte, added to the exact text and destination sizes.
        n += 3 + 3 + 10 + destinationWireSize(m->destination) + 10 + 10 + 9 + 1 + destinationWireSize(m->replyTo) +
             textWireSize(m->type) + textWireSize(m->messageId) + textWireSize(m->correlationId) + 2 + 10 +
             textWireSize(m->encoding);
    }
    if (m->props && !m->props->empty()) n += _vexaMsg_mapEntriesSize(*m->props) + 5;
    if (m->bodyType >= kBodyBytes && m->bodyType <= kBodyMap) {
        if ((st = _vexaMsg_liftBody(m)) != VEXA_OK) return st;
        size_t body = _vexaMsg_bodyWireSize(m);
        // Body estimate: the body size plus a thousandth, plus 268, plus 5 for the tag and 4-byte
        // length. This leaves room in case writeBody compresses.
        n += static_cast<size_t>(static_cast<double>(body) * 1.001) + 268 + 5;
    }
    *estimate = n;
    return VEXA_OK;
}

int64_t _vexaMsg_headerFlags(vexaMsg m) { return sendProps(m).flags; }

// Serialises the message into s as one frame. The stream is cleared and pre-grown to the estimate.
// Eight bytes are reserved for the frame header, which writeDxHeader fills last with the total
// length and the magic. The properties and body lengths are backfilled into 4-byte slots once each
// section is written. The header, properties and body sizes are recorded in the message.
vexa_status _vexaMsg_write(vexaMsg m, Stream& s) {
    vexa_status st = _liftProperties(m);
    if (st != VEXA_OK) return st;
    bool typed = m->bodyType < 7;
    bool typedBody = m->bodyType >= kBodyBytes && m->bodyType <= kBodyMap;
    bool body = typedBody && _hasBody(m);
    SendProps sp = sendProps(m);
    // Compression needs a typed body with content, the COMPRESS property and a session whose
    // server protocol level is at least 2.
    bool compress = typed && body && sp.compress && m->session && m->session->serverProtocolLevel() >= 2;
    size_t estimate;
    if ((st = _vexaMsg_getWireSize(m, &estimate)) != VEXA_OK) return st;
    s.clear();
    s.ensure(estimate);
    s.reserve(kDxHeaderSize);
    s.writeByte(static_cast<int8_t>(m->bodyType));
    s.writeInt(m->requestId);
    size_t compressedAt = 0;
    if (typed && (st = writeHeaders(m, s, compress, sp.flags, &compressedAt)) != VEXA_OK)
        return _vexaMsg_fail(st, "An error occurred while writing the message headers: %s", vexaStatus_GetText(st));
    m->propsSize = 0;
    if (m->props && !m->props->empty()) {
        s.writeByte(static_cast<int8_t>(kTagProperties));
        size_t slot = s.reserve(4);
        if ((st = _vexaMsg_writeMapEntries(s, *m->props)) != VEXA_OK) return st;
        m->propsSize = static_cast<uint32_t>(s.position() - slot - 4);
        (void)s.writeIntAt(slot, static_cast<int32_t>(m->propsSize));
    }
    m->bodySize = 0;
    if (body) {
        size_t tagAt = s.position();
        s.writeByte(static_cast<int8_t>(kTagBody));
        size_t slot = s.reserve(4);
        bool compressed = false;
        if ((st = _vexaMsg_writeBody(m, s, compress, &compressed)) != VEXA_OK) return st;
        // The header already says compressed, so the flag byte is set back to 0 when writeBody
        // chose the plain form.
        if (compress && !compressed) s.mutableData()[compressedAt] = 0;
        size_t written = s.position() - slot - 4;
        // A body that wrote no bytes is removed together with its tag, so the frame carries no
        // empty body section.
        if (written == 0) {
            s.truncate(tagAt);
        } else {
            if (written > 0x7FFFFFFF) return VEXA_INVALID_SIZE;
            m->bodySize = static_cast<uint32_t>(written);
            (void)s.writeIntAt(slot, static_cast<int32_t>(written));
        }
    }
    uint32_t total;
    if ((st = s.writeDxHeader(&total)) != VEXA_OK) return st;
    m->totalSize = total;
    return VEXA_OK;
}

// Starts a control frame: header placeholder, kind, requestId, the properties tag and a 4-byte
// length slot. Its position is returned to _vexaMsg_endControlWire. Between the two calls, callers
// append name/value pairs with the _vexaControlWire_put functions.
vexa_status _vexaMsg_startControlWire(Stream& s, uint8_t kind, int32_t requestId, size_t* position) {
    s.clear();
    s.reserve(kDxHeaderSize);
    s.writeByte(static_cast<int8_t>(kind));
    s.writeInt(requestId);
    s.writeByte(static_cast<int8_t>(kTagProperties));
    *position = s.reserve(4);
    return VEXA_OK;
}

vexa_status _vexaMsg_endControlWire(Stream& s, size_t position) {
    // The slot must have been reserved in this stream, so at least its 4 bytes lie before the
    // cursor.
    if (position + 4 > s.position()) return VEXA_EXCEPTION;
    vexa_status st = s.writeIntAt(position, static_cast<int32_t>(s.position() - position - 4));
    if (st != VEXA_OK) return st;
    return s.writeDxHeader(nullptr);
}

// Writes one property entry, as a name followed by a typed object, in the same name-then-object
// layout that _liftProperties reads.
void _vexaControlWire_putLong(Stream& s, const char* name, int64_t value) {
    Field f;
    f.type = kFieldLong;
    f.num.l = value;
    s.writeString(name);
    (void)_vexaStream_writeObject(s, f);
}

void _vexaControlWire_putInt(Stream& s, const char* name, int32_t value) {
    Field f;
    f.type = kFieldInt;
    f.num.i = value;
    s.writeString(name);
    (void)_vexaStream_writeObject(s, f);
}

// The length is stored in a 32-bit field size; longer inputs are cut to their low 32 bits.
void _vexaControlWire_putBytes(Stream& s, const char* name, const uint8_t* bytes, size_t length) {
    Field f;
    f.type = kFieldBytes;
    f.data = bytes;
    f.size = static_cast<uint32_t>(length);
    s.writeString(name);
    (void)_vexaStream_writeObject(s, f);
}

// ---------------------------------------------------------------- reading

vexa_status _vexaMsg_read(vexaMsg m, const uint8_t* frame, size_t length) {
    // State from any earlier read is reset first, so a failed read leaves no stale positions or
    // sizes.
    m->propsLifted = false;
    m->bodyLifted = false;
    m->totalSize = m->headerSize = m->propsSize = m->bodySize = 0;
    m->propsPos = m->bodyPos = 0;
    // A frame needs at least its 8-byte header and the kind byte.
    if (frame == nullptr || length < kDxHeaderSize + 1) return _vexaMsg_fail(VEXA_EXCEPTION, "Corrupted message buffer");
    Stream p = Stream::parser(frame, length);
    uint32_t total;
    if (p.readDxHeader(&total) != VEXA_OK || total <= kDxHeaderSize)
        return _vexaMsg_fail(VEXA_EXCEPTION, "Corrupted message buffer");
    // The stated length must lie within the bytes we were given.
    if (total > length) return _vexaMsg_fail(VEXA_CORRUPT_MSG, "Corrupted message buffer");
    // A fresh parser bounded by the stated total, so bytes past the frame are ignored.
    p = Stream::parser(frame, total);
    p.skip(kDxHeaderSize);
    uint8_t kind;
    int32_t requestId = 0;
    if (p.readUnsignedByte(&kind) != VEXA_OK) return corrupt();
    // A frame may end right after its kind (the flow-control response).
    if (p.remaining() > 0 && p.readInt(&requestId) != VEXA_OK) return corrupt();

    // Private copies: the frame start through the headers and properties, and the body section.
    size_t headersAt = 0;
    uint8_t tag;
    // Consumes one byte only when it equals the wanted tag; otherwise the cursor stays put.
    auto peekTag = [&](uint8_t want) {
        if (p.remaining() == 0 || p.data()[p.position()] != want) return false;
        p.skip(1);
        return true;
    };
    // The first scan only locates the sections, in the fixed order headers, properties, body, to
    // decide what to copy. The full parse happens in the loop below.
    if (kind < 7 && peekTag(kTagHeaders)) {
        headersAt = p.position();
        uint16_t h;
        if (p.readUnsignedShort(&h) != VEXA_OK || h > p.remaining()) return corrupt();
        p.skip(h);
    }
    if (peekTag(kTagProperties)) {
        int32_t len;
        if (p.readInt(&len) != VEXA_OK || len < 0 || static_cast<size_t>(len) > p.remaining()) return corrupt();
        p.skip(static_cast<size_t>(len));
    }
    // The header wire covers the frame from offset 0 through the headers and properties, so
    // offsets in the frame stay valid in the copy.
    size_t headerWireLen = p.position();
    size_t bodyAt = 0, bodyLen = 0;
    if (peekTag(kTagBody)) {
        bodyAt = p.position();
        int32_t len;
        if (p.readInt(&len) != VEXA_OK || len < 0 || static_cast<size_t>(len) > p.remaining()) return corrupt();
        // bodyLen includes the 4-byte length field, because bodyAt points at that field; an empty
        // body gets no body wire.
        if (len > 0) bodyLen = 4 + static_cast<size_t>(len);
    }
    if (bodyLen > 0 && bodyLen <= kSharedWireMax) {
        // A small frame is copied once; both wires share the copy (the body
        // part stays with the header part until both are released).
        std::shared_ptr<uint8_t[]> whole = copyWire(frame, bodyAt + bodyLen);
        // Aliasing constructor: bodyWire points bodyAt bytes into the shared copy and keeps the
        // whole copy alive.
        m->bodyWire = std::shared_ptr<uint8_t[]>(whole, whole.get() + bodyAt);
        m->headerWire = std::move(whole);
    } else {
        m->headerWire = copyWire(frame, headerWireLen);
        if (bodyLen > 0) m->bodyWire = copyWire(frame + bodyAt, bodyLen);
    }
    m->headerWireLen = static_cast<uint32_t>(headerWireLen);
    m->bodyWireLen = static_cast<uint32_t>(bodyLen);

    m->totalSize = total;
    m->bodyType = kind;
    m->requestId = requestId;
    // The tag loop starts after header, kind and requestId. It is clamped to total for a frame
    // that ends after its kind.
    p.setPosition(std::min<size_t>(kDxHeaderSize + 5, total));
    bool wireRef = _vexaStream_wireRefAllowed();
    while (p.remaining() > 0) {
        (void)p.readUnsignedByte(&tag);
        size_t at = p.position();
        switch (tag) {
            case kTagHeaders: {
                vexa_status st;
                // Only the headers section found by the first scan lies in headerWire, so only it
                // may be parsed with texts pointing into the copy. Any other headers section is
                // parsed from the caller's bytes with copied texts.
                if (at == headersAt) {
                    // Parse over the private copy so that texts can point into it.
                    Stream hp = Stream::parser(m->headerWire.get(), m->headerWireLen);
                    hp.setPosition(at);
                    st = readHeaders(m, hp, wireRef);
                    p.setPosition(hp.position());
                } else {
                    st = readHeaders(m, p, false);
                }
                if (st != VEXA_OK) return st;
                break;
            }
            case kTagProperties:
            case kTagBody: {
                int32_t len;
                if (p.readInt(&len) != VEXA_OK || len < 0 || static_cast<size_t>(len) > p.remaining())
                    return corrupt();
                p.skip(static_cast<size_t>(len));
                if (tag == kTagProperties) {
                    // propsPos is set only when the whole section lies inside headerWire, since
                    // _liftProperties reads it from there. Otherwise the properties are never
                    // lifted from the wire.
                    if (at + 4 + static_cast<size_t>(len) <= m->headerWireLen) m->propsPos = static_cast<uint32_t>(at);
                    m->propsSize = static_cast<uint32_t>(len);
                } else {
                    // Frame offset of the body's length field. _vexaMsg_liftBody only tests it for
                    // non-zero and parses bodyWire from its start.
                    m->bodyPos = static_cast<uint32_t>(at);
                    m->bodySize = static_cast<uint32_t>(len);
                }
                break;
            }
            case kTagSkip2: {
                uint16_t len;
                if (p.readUnsignedShort(&len) != VEXA_OK || len > p.remaining()) return corrupt();
                p.skip(len);
                break;
            }
            case kTagSequence: {
                int64_t seq;
                if (p.readVarLong(&seq) != VEXA_OK) return corrupt();
                m->sequenceId = static_cast<uint64_t>(seq);
                break;
            }
            default: {
                int64_t len;
                // Other tags carry a variable-length length; -1 and 0 both mean nothing follows.
                if (p.readVarLong(&len) != VEXA_OK || len < -1) return corrupt();
                if (len > 0 && static_cast<uint64_t>(len) > p.remaining()) return corrupt();
                if (len > 0) p.skip(static_cast<size_t>(len));
                break;
            }
        }
    }

    // A received body is read-only until cleared or made writeable.
    m->bodyReadOnly = true;
    m->readMode = true;
    // The bytes body is dropped so that it is later read from the body wire.
    if (m->bodyType == kBodyBytes) m->bytes.reset();
    // For queue destinations the property JMSXDeliveryCount is stored as deliveryCount + 1; for
    // example, a count byte of 2 gives 3.
    if (m->deliveryCount > 0 && m->destination && m->destination->type == kDestQueue) {
        if (!m->props) m->props = std::make_unique<FieldMap>();
        Field f;
        f.setName("JMSXDeliveryCount", false);
        f.type = kFieldInt;
        f.num.i = m->deliveryCount + 1;
        m->props->put(std::move(f));
    }
    _vexaMsg_checkCache(m);
    m->propsReadOnly = true;
    return VEXA_OK;
}

// Decodes the properties section from headerWire into props on first use. The lifted flag is set
// before parsing, so a failed parse is not retried. Entries are merged into any existing map
// through put.
vexa_status _liftProperties(vexaMsg m) {
    if (m->propsLifted) return VEXA_OK;
    m->propsLifted = true;
    vexa_status st = VEXA_OK;
    if (m->headerWire && m->propsPos) {
        Stream s = Stream::parser(m->headerWire.get(), m->headerWireLen);
        s.setPosition(m->propsPos);
        int32_t len;
        auto bad = [&] { return _vexaMsg_fail(VEXA_EXCEPTION, "Corrupted message properties"); };
        if (s.readInt(&len) != VEXA_OK || len < 0 || static_cast<size_t>(len) > s.remaining()) {
            st = bad();
        } else if (len > 0) {
            size_t end = s.position() + static_cast<size_t>(len);
            if (!m->props) m->props = std::make_unique<FieldMap>();
            // The reserve guess is applied only to an empty map, so entries added earlier are not
            // disturbed.
            if (m->props->empty()) m->props->reserve(_vexaField_countGuess(static_cast<size_t>(len)));
            ReadContext ctx;
            // With wire references allowed, field values may point into headerWire instead of
            // being copied.
            ctx.wire = _vexaStream_wireRefAllowed() ? &m->headerWire : nullptr;
            while (s.position() < end) {
                std::string_view name;
                bool isNull;
                Field f;
                if (s.readString(&name, &isNull) != VEXA_OK) {
                    st = bad();
                    break;
                }
                f.setName(name, ctx.wire != nullptr && !isNull);
                if (_vexaStream_readObject(s, f, ctx) != VEXA_OK || s.position() > end) {
                    st = bad();
                    break;
                }
                // The counter rises by the new field's wire references and falls by put's return
                // value. _vexaMsg_checkCache keeps headerWire while it is at least 1.
                m->propWireRefs += f.wireRefs();
                m->propWireRefs -= m->props->put(std::move(f));
            }
        }
    }
    _vexaMsg_checkCache(m);
    return st;
}

// Properties are lifted first, so a properties failure stops the body lift.
vexa_status _vexaMsg_liftBody(vexaMsg m) {
    if (m->bodyLifted) return VEXA_OK;
    vexa_status st = _liftProperties(m);
    if (st != VEXA_OK) return st;
    m->bodyLifted = true;
    // Only typed bodies with a body section are decoded. The bodyCompressed flag from the headers
    // chooses the compressed read.
    if (m->bodyWire && m->bodyPos && m->bodyType >= kBodyBytes && m->bodyType <= kBodyMap) {
        Stream s = Stream::parser(m->bodyWire.get(), m->bodyWireLen);
        st = _vexaMsg_readBody(m, s, m->bodyCompressed);
    }
    _vexaMsg_checkCache(m);
    return st;
}

// Releases each private wire once nothing still needs it. headerWire is released after its
// properties are lifted or absent, and when no text or property points into it. bodyWire is
// released after the body is lifted or absent and no body reference remains.
void _vexaMsg_checkCache(vexaMsg m) {
    bool propsDone = m->propsLifted || m->propsPos == 0;
    bool bodyDone = m->bodyLifted || m->bodyPos == 0;
    if (m->headerWire && propsDone && !m->messageId.wire && !m->correlationId.wire && !m->type.wire &&
        !m->encoding.wire && m->propWireRefs < 1) {
        m->headerWire.reset();
        m->headerWireLen = 0;
    }
    if (m->bodyWire && bodyDone && m->bodyWireRefs < 1) {
        m->bodyWire.reset();
        m->bodyWireLen = 0;
    }
}

vexa_status _vexaMsg_createWithBytes(vexaMsg* out, const void* frame, size_t length) {
    const uint8_t* f = static_cast<const uint8_t*>(frame);
    // The kind byte right after the 8-byte header picks the message type. Kinds outside the typed
    // body range, and frames with no kind byte, give kBodyNone.
    uint32_t type = length > kDxHeaderSize ? uint32_t{f[kDxHeaderSize]} : uint32_t{kBodyNone};
    if (type < kBodyBytes || type > kBodyMap) type = kBodyNone;
    vexaMsg m;
    vexa_status st = _vexaMsg_createWithType(&m, type);
    if (st != VEXA_OK) return st;
    try {
        st = _vexaMsg_read(m, f, length);
    } catch (...) {
        _vexaMsg_ReleasedDebug(m);
        throw;
    }
    if (st != VEXA_OK) {
        _vexaMsg_ReleasedDebug(m);
        return st;
    }
    *out = m;
    return VEXA_OK;
}

}  // namespace vex

using namespace vex;

namespace {

// Runs body inside _vexaMsg_api after rejecting a message that _vexaMsg_isValid refuses, which
// gives VEXA_INVALID_MSG.
template <class F>
vexa_status withMsg(const char* fn, vexaMsg m, F&& body) {
    return _vexaMsg_api(fn, [&]() -> vexa_status {
        if (!_vexaMsg_isValid(m)) return VEXA_INVALID_MSG;
        return body();
    });
}

}  // namespace

extern "C" {

// The frame length comes from the first 4 bytes, so the buffer must hold at least that many bytes.
vexa_status vexaMsg_CreateFromBytes(vexaMsg* message, const char* bytes) {
    return _vexaMsg_api("vexaMsg_CreateFromBytes", [&]() -> vexa_status {
        if (message == nullptr || bytes == nullptr) return VEXA_INVALID_ARG;
        uint32_t total = _vexa_get_u32(reinterpret_cast<const uint8_t*>(bytes));
        if (total <= kDxHeaderSize) return _vexaMsg_fail(VEXA_EXCEPTION, "Corrupted message buffer");
        return _vexaMsg_createWithBytes(message, bytes, total);
    });
}

vexa_status vexaMsg_CreateFromBytesEx(vexaMsg* message, const char* bytes, uint32_t length) {
    return _vexaMsg_api("vexaMsg_CreateFromBytesEx", [&]() -> vexa_status {
        if (message == nullptr || bytes == nullptr) return VEXA_INVALID_ARG;
        // The stated total must fit in what the caller holds, and a frame has more than its header.
        if (length <= kDxHeaderSize) return _vexaMsg_fail(VEXA_CORRUPT_MSG, "Corrupted message buffer");
        uint32_t total = _vexa_get_u32(reinterpret_cast<const uint8_t*>(bytes));
        // The stated total must exceed the header and fit within the caller's length; bytes after
        // it are ignored.
        if (total <= kDxHeaderSize || total > length)
            return _vexaMsg_fail(VEXA_CORRUPT_MSG, "Corrupted message buffer");
        return _vexaMsg_createWithBytes(message, bytes, total);
    });
}

vexa_status vexaMsg_GetAsBytes(vexaMsg message, const void** bytes, uint32_t* size) {
    return withMsg("vexaMsg_GetAsBytes", message, [&]() -> vexa_status {
        if (bytes == nullptr || size == nullptr) return VEXA_INVALID_ARG;
        Stream s(256);
        vexa_status st = _vexaMsg_write(message, s);
        if (st != VEXA_OK) return st;
        size_t n;
        // The image is kept in lastImage, so the returned pointer stays valid until lastImage is
        // replaced or the message goes away.
        message->lastImage = s.detach(&n);
        *bytes = message->lastImage.get();
        *size = static_cast<uint32_t>(n);
        return VEXA_OK;
    });
}

vexa_status vexaMsg_GetAsBytesCopy(vexaMsg message, void* buffer, uint32_t capacity, uint32_t* size) {
    return withMsg("vexaMsg_GetAsBytesCopy", message, [&]() -> vexa_status {
        if (buffer == nullptr || size == nullptr) return VEXA_INVALID_ARG;
        Stream s(256);
        vexa_status st = _vexaMsg_write(message, s);
        if (st != VEXA_OK) return st;
        *size = static_cast<uint32_t>(s.size());
        if (capacity < s.size()) return VEXA_INSUFFICIENT_BUFFER;
        std::memcpy(buffer, s.data(), s.size());
        return VEXA_OK;
    });
}

vexa_status vexaMsg_GetByteSize(vexaMsg message, uint32_t* size) {
    return withMsg("vexaMsg_GetByteSize", message, [&]() -> vexa_status {
        if (size == nullptr) return VEXA_INVALID_ARG;
        Stream s(256);
        // The size is measured by fully serialising the message.
        vexa_status st = _vexaMsg_write(message, s);
        if (st != VEXA_OK) return st;
        *size = static_cast<uint32_t>(s.size());
        return VEXA_OK;
    });
}

uint32_t vexaMsg_ByteSize(vexaMsg message) {
    uint32_t size = 0;
    // Any failure, including an invalid message, gives 0.
    return vexaMsg_GetByteSize(message, &size) == VEXA_OK ? size : 0;
}

vexa_status vexaMsg_CreateCopy(vexaMsg message, vexaMsg* copy) {
    return withMsg("vexaMsg_CreateCopy", message, [&]() -> vexa_status {
        if (copy == nullptr) return VEXA_INVALID_ARG;
        Stream s(256);
        vexa_status st = _vexaMsg_write(message, s);
        if (st != VEXA_OK) return st;
        // The copy is made by a full write-then-read round trip, so it has the same
        // received-message state as one read from the wire.
        return _vexaMsg_createWithBytes(copy, s.data(), s.size());
    });
}

}  // extern "C"
