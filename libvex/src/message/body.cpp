// Body-type dispatch, and the text, bytes and object bodies.
#include "message/body.h"

#include <cstring>

namespace vex {

// Every body-specific entry point runs this through withBody before it touches the body. Validity
// is tested before bodyType is read. An invalid handle returns VEXA_INVALID_MSG without recording
// any text, while a handle of another body type does record text. Only a matching message has its
// received body lifted, so code after this check can rely on the lifted fields.
vexa_status _vexaMsg_checkBody(vexaMsg m, uint32_t bodyType) {
    if (!_vexaMsg_isValid(m)) return VEXA_INVALID_MSG;
    if (m->bodyType != bodyType) return _vexaMsg_fail(VEXA_INVALID_MSG, "Incorrect message type");
    return _vexaMsg_liftBody(m);
}

// Shared failure for a NULL out-pointer, used by the create calls and by the read and get calls in
// this file.
vexa_status _vexaMsg_nullValue() {
    return _vexaMsg_fail(VEXA_INVALID_ARG, "The 'value' parameter is a memory address location and cannot be NULL");
}

namespace {

// Bytes a bytes message holds: the readable length in read mode, the bytes
// written in write mode (the same counter in this stream).
size_t bytesLength(vexaMsg m) { return m->bytes ? m->bytes->size() : 0; }

// Writes the already-encoded scratch body into s. It is compressed only when asked and only when
// writeCompressed both succeeds and reports that it compressed. In every other case *compressed
// ends false and the scratch bytes go out unchanged; a failing status from writeCompressed is not
// passed on. Either way the caller gets a complete body.
void writeScratchOrCompressed(Stream& s, Stream& scratch, bool compress, bool* compressed) {
    if (compress) {
        vexa_status st = s.writeCompressed(scratch.data(), static_cast<int64_t>(scratch.size()), compressed);
        if (st == VEXA_OK && *compressed) return;
    }
    *compressed = false;
    s.write(scratch.data(), scratch.size());
}

// Error text for readBody and its checks. Any type without a case here, kBodyMap included, gets
// the map text, so callers range-check bodyType first.
const char* corruptText(uint32_t bodyType) {
    switch (bodyType) {
        case kBodyBytes: return "Corrupted vexaBytesMsg body";
        case kBodyStream: return "Corrupted vexaStreamMsg body";
        case kBodyText: return "Corrupted vexaTextMsg body";
        case kBodyObject: return "Corrupted vexaObjectMsg body";
        default: return "Corrupted vexaMapMsg body";
    }
}

}  // namespace

// Only bytes bodies get a stream up front, with room for 128 bytes; the other body kinds are left
// empty here.
void _vexaMsg_initBody(vexaMsg m) {
    if (m->bodyType == kBodyBytes) m->bytes = std::make_unique<Stream>(128);
}

// Decides whether writeBody has anything to send, and a body that fails to lift counts as empty.
// Text counts as present whenever its pointer is set, so "" is a body while NULL text is not. An
// object needs both a pointer and a positive length. Bytes, stream and map bodies need at least
// one byte or entry.
bool _hasBody(vexaMsg m) {
    if (_vexaMsg_liftBody(m) != VEXA_OK) return false;
    switch (m->bodyType) {
        case kBodyBytes: return bytesLength(m) > 0;
        case kBodyStream: return m->items && !m->items->empty();
        case kBodyText: return m->text.ptr != nullptr;
        case kBodyObject: return m->object != nullptr && m->objectLen > 0;
        case kBodyMap: return m->map && !m->map->empty();
        default: return false;
    }
}

// Estimated encoded size, used to size scratch buffers. Bytes, text and object bodies are a
// var-long length prefix plus the payload. Text counts its terminating NUL, so "abc" gives n = 4
// and a size of the var-long size of 4 plus 4. Stream and map bodies are their entries alone with
// no prefix, and an unknown type gives 0.
size_t _vexaMsg_bodyWireSize(vexaMsg m) {
    switch (m->bodyType) {
        case kBodyBytes: return _vexa_GetVarLongSize(static_cast<int64_t>(bytesLength(m))) + bytesLength(m);
        case kBodyStream: return m->items ? _vexaMsg_streamEntriesSize(*m->items) : 0;
        case kBodyText: {
            size_t n = m->text.ptr ? std::strlen(m->text.ptr) + 1 : 0;
            return _vexa_GetVarLongSize(static_cast<int64_t>(n)) + n;
        }
        case kBodyObject: return _vexa_GetVarLongSize(m->objectLen) + m->objectLen;
        case kBodyMap: return m->map ? _vexaMsg_mapEntriesSize(*m->map) : 0;
        default: return 0;
    }
}

// Encodes the body of a typed message into s, optionally compressed; *compressed tells the caller
// which form was written. An empty body writes nothing. When compressing, text, map and stream
// bodies are first encoded into a scratch stream, while bytes and object bodies go to
// writeCompressed straight from their buffers.
vexa_status _vexaMsg_writeBody(vexaMsg m, Stream& s, bool compress, bool* compressed) {
    *compressed = false;
    if (m->bodyType < kBodyBytes || m->bodyType > kBodyMap)
        return _vexaMsg_fail(VEXA_ILLEGAL_STATE, "Only typed messages should invoke this function");
    vexa_status st = _vexaMsg_liftBody(m);
    if (st != VEXA_OK) return st;
    // An empty body writes nothing and reports success, with *compressed still false.
    if (!_hasBody(m)) return VEXA_OK;
    switch (m->bodyType) {
        case kBodyText: {
            std::string_view text(m->text.ptr);
            // Empty text is written plain even when compression is asked for.
            if (compress && !text.empty()) {
                // The extra ten bytes are headroom for the length prefix that writeString adds in
                // front of the text.
                Stream scratch(text.size() + 10);
                scratch.writeString(text);
                writeScratchOrCompressed(s, scratch, true, compressed);
            } else {
                s.writeString(text);
            }
            return VEXA_OK;
        }
        case kBodyBytes:
        case kBodyObject: {
            const uint8_t* p = m->bodyType == kBodyBytes ? m->bytes->data() : m->object;
            size_t n = m->bodyType == kBodyBytes ? bytesLength(m) : m->objectLen;
            if (compress && n > 0) {
                // Unlike the scratch path, a failing compression status is returned here rather
                // than falling back to a plain write.
                st = s.writeCompressed(p, static_cast<int64_t>(n), compressed);
                if (st != VEXA_OK) return st;
                // When writeCompressed reports that it did not compress, control falls through and
                // the bytes are written plain with their length.
                if (*compressed) return VEXA_OK;
            }
            s.writeBytes(p, static_cast<int64_t>(n));
            return VEXA_OK;
        }
        case kBodyMap:
        case kBodyStream: {
            // One writer serves both kinds, so the plain path writes straight into s and the
            // compressed path writes into scratch.
            auto entries = [&](Stream& out) {
                return m->bodyType == kBodyMap ? _vexaMsg_writeMapEntries(out, *m->map)
                                               : _vexaMsg_writeStreamEntries(out, *m->items);
            };
            if (!compress) return entries(s);
            // The scratch stream is sized from the wire-size estimate plus 16 spare bytes.
            Stream scratch(_vexaMsg_bodyWireSize(m) + 16);
            if ((st = entries(scratch)) != VEXA_OK) return st;
            writeScratchOrCompressed(s, scratch, true, compressed);
            return VEXA_OK;
        }
        default:
            return VEXA_OK;
    }
}

// Parses a received body from s into m. The body starts with an int length. After that the message
// is read-only and in read mode with its cursor at 0, whatever follows. A compressed body is
// inflated into a new buffer that becomes m->bodyWire, and parsing continues on that buffer.
// Values either point into the wire buffer or are copied out, as _vexaStream_wireRefAllowed
// decides. Each body must end exactly at the computed end, or the read fails with its type's
// corruption text.
vexa_status _vexaMsg_readBody(vexaMsg m, Stream& s, bool compressed) {
    if (m->bodyType < kBodyBytes || m->bodyType > kBodyMap)
        return _vexaMsg_fail(VEXA_ILLEGAL_STATE, "Only typed messages should invoke this function");
    const char* corrupt = corruptText(m->bodyType);
    int32_t length;
    // Nothing has been changed yet at this point, so a missing length leaves the old body in
    // place.
    if (s.readInt(&length) != VEXA_OK) return _vexaMsg_fail(VEXA_MSG_EOF, "%s", corrupt);
    // The wire buffer is kept because s may still be reading from it; only the decoded values are
    // cleared.
    _vexaMsg_clearBodyData(m, false);
    m->bodyReadOnly = true;
    m->readMode = true;
    m->cursor = 0;
    // The bytes stream is dropped rather than kept empty, so a zero-length body leaves m->bytes
    // null and bytesLength reports 0.
    if (m->bodyType == kBodyBytes) m->bytes.reset();
    // A zero or negative length means an empty body, and it is accepted.
    if (length <= 0) return VEXA_OK;
    // The declared length must fit in what s still holds; for example, a length of 50 with 40
    // bytes remaining fails before anything is read.
    if (static_cast<size_t>(length) > s.remaining()) return _vexaMsg_fail(VEXA_EXCEPTION, "%s", corrupt);
    size_t end = s.position() + static_cast<size_t>(length);
    // The uncompressed body replaces the body wire; parsing then starts over on it.
    std::shared_ptr<uint8_t[]> wire = m->bodyWire;
    // in starts at s and moves to this stream only for a compressed body. The local copy of
    // bodyWire taken above keeps the earlier buffer alive once m->bodyWire is replaced.
    Stream decompressed = Stream::parser(nullptr, 0);
    Stream* in = &s;
    if (compressed) {
        // A view over exactly the declared length of compressed data, made without copying it.
        Stream block = Stream::parser(s.data() + s.position(), static_cast<size_t>(length));
        std::unique_ptr<uint8_t[]> body;
        size_t size = 0;
        // Only bytes and object bodies ask readCompressed to keep a prefix, and the inflated
        // output is capped at kMaxBodySize.
        bool keepPrefix = m->bodyType == kBodyBytes || m->bodyType == kBodyObject;
        vexa_status st = block.readCompressed(&body, &size, keepPrefix, kMaxBodySize);
        if (st != VEXA_OK) return _vexaMsg_fail(st, "%s", corrupt);
        // Compressed data that ends before the declared length counts as corruption.
        if (block.remaining() != 0) return _vexaMsg_fail(VEXA_CORRUPT_MSG, "%s", corrupt);
        // The inflated buffer becomes the body wire, so wire references taken below point into it
        // and stay valid as long as m->bodyWire holds it.
        m->bodyWire = std::shared_ptr<uint8_t[]>(body.release());
        m->bodyWireLen = static_cast<uint32_t>(size);
        wire = m->bodyWire;
        decompressed = Stream::parser(m->bodyWire.get(), size);
        in = &decompressed;
        (void)in->readInt(&length);
        end = size;
    }
    // Values may point into the wire only when the stream setting allows it and a wire buffer
    // exists; otherwise each value is copied out.
    bool wireRef = _vexaStream_wireRefAllowed() && wire != nullptr;
    ReadContext ctx;
    ctx.wire = wireRef ? &m->bodyWire : nullptr;
    vexa_status st = VEXA_OK;
    switch (m->bodyType) {
        case kBodyText: {
            std::string_view text;
            bool isNull;
            if ((st = in->readString(&text, &isNull)) != VEXA_OK) return _vexaMsg_fail(st, "%s", corrupt);
            // The string must end exactly at the body end, and any byte after it is corruption.
            if (in->position() != end) return _vexaMsg_fail(VEXA_EXCEPTION, "%s", corrupt);
            // A null string leaves the text cleared, so GetText returns NULL.
            if (isNull) return VEXA_OK;
            if (wireRef) {
                m->text.ptr = text.data();
                m->text.wire = true;
                // The text is the only value in this body that holds on to the wire.
                m->bodyWireRefs = 1;
            } else {
                // The text is copied into text.owned, and ptr follows its c_str, so both paths
                // leave ptr usable in the same way.
                m->text.owned.assign(text);
                m->text.ptr = m->text.owned.c_str();
            }
            return VEXA_OK;
        }
        case kBodyBytes:
        case kBodyObject: {
            const uint8_t* p;
            int64_t n;
            if ((st = in->readBytes(&p, &n)) != VEXA_OK) return _vexaMsg_fail(st, "%s", corrupt);
            // Besides ending at the body end, the length must not exceed 0x7FFFFFFF.
            if (in->position() != end || n > 0x7FFFFFFF) return _vexaMsg_fail(VEXA_EXCEPTION, "%s", corrupt);
            // An empty bytes body keeps m->bytes null, as it was set above.
            if (n <= 0) return VEXA_OK;
            size_t len = static_cast<size_t>(n);
            if (m->bodyType == kBodyBytes) {
                // A parser stream reads the wire in place, while copyOf gives an owned stream.
                m->bytes = std::make_unique<Stream>(wireRef ? Stream::parser(p, len) : Stream::copyOf(p, len));
            } else if (wireRef) {
                m->object = p;
                m->objectWire = true;
            } else {
                m->objectOwned = std::make_unique_for_overwrite<uint8_t[]>(len);
                std::memcpy(m->objectOwned.get(), p, len);
                m->object = m->objectOwned.get();
            }
            // A bytes body carries its length in its stream; only an object body needs objectLen.
            if (m->bodyType == kBodyObject) m->objectLen = static_cast<uint32_t>(len);
            if (wireRef) m->bodyWireRefs = 1;
            return VEXA_OK;
        }
        default:
            // Map and stream bodies parse their entries up to end, and ctx decides whether names
            // and values may point into the wire.
            return _vexaMsg_readEntries(m, *in, end, ctx);
    }
}

// Forgets the received wire buffer and its counters. The setters below call it only after the new
// owned value is in place, so no value they leave behind points into the freed buffer.
void _vexaMsg_clearWireBody(vexaMsg m) {
    m->bodyWire.reset();
    m->bodyWireLen = 0;
    m->bodyPos = 0;
    m->bodyWireRefs = 0;
}

// Empties the decoded body of m's type and returns the message to writable mode. Only a true
// dropWire also forgets the wire buffer.
void _vexaMsg_clearBodyData(vexaMsg m, bool dropWire) {
    switch (m->bodyType) {
        case kBodyText:
            m->text = {};
            break;
        case kBodyBytes:
            // An owned stream is emptied and reused. A parser over the wire is replaced by a fresh
            // 128-byte stream because it cannot be appended to.
            if (m->bytes && !m->bytes->isParser())
                m->bytes->clear();
            else
                m->bytes = std::make_unique<Stream>(128);
            break;
        case kBodyObject:
            m->object = nullptr;
            m->objectOwned.reset();
            m->objectLen = 0;
            m->objectWire = false;
            break;
        case kBodyMap:
            // The map and the item vector are kept and only emptied, so later fills reuse their
            // allocations.
            if (m->map) m->map->clear();
            break;
        case kBodyStream:
            if (m->items) m->items->clear();
            m->cursor = 0;
            break;
        default:
            break;
    }
    m->readMode = false;
    m->bodyReadOnly = false;
    if (dropWire) _vexaMsg_clearWireBody(m);
}

// Switches a body back to write mode so that more values are appended after what it already holds.
// For bytes, a parser stream over the received wire is first copied to an owned stream and then
// positioned at its end. For a stream body the cursor moves past the last item. Other body kinds
// only change the flags, and the call always returns VEXA_OK.
vexa_status _vexaMsg_setBodyWriteable(vexaMsg m) {
    switch (m->bodyType) {
        case kBodyBytes:
            if (!m->bytes) {
                m->bytes = std::make_unique<Stream>(128);
            } else if (m->bytes->isParser()) {
                // Copy the received bytes out of the wire so that writes can append.
                auto owned = std::make_unique<Stream>(Stream::copyOf(m->bytes->data(), m->bytes->size()));
                m->bytes = std::move(owned);
                // The copied bytes no longer point into the wire, so the body holds no wire
                // references.
                m->bodyWireRefs = 0;
                _vexaMsg_checkCache(m);
            }
            // Writes then append after the existing bytes; for example, a 12-byte body continues
            // at position 12.
            m->bytes->setPosition(m->bytes->size());
            break;
        case kBodyStream:
            // Stream bodies follow the same rule: the cursor moves past the last item.
            m->cursor = m->items ? static_cast<uint32_t>(m->items->size()) : 0;
            break;
        default:
            break;
    }
    m->readMode = false;
    m->bodyReadOnly = false;
    return VEXA_OK;
}

}  // namespace vex

using namespace vex;

namespace {

// Shared failures for a write on a read-only body and for a read on a writable one.
vexa_status notWritable() { return _vexaMsg_fail(VEXA_MSG_NOT_WRITEABLE, "Message not writable"); }
vexa_status notReadable() { return _vexaMsg_fail(VEXA_MSG_NOT_READABLE, "Message not readable"); }

// Runs body inside _vexaMsg_api under the public function name fn, and only after
// _vexaMsg_checkBody passes. body is never called for an invalid handle or for a message of
// another body type.
template <class F>
vexa_status withBody(const char* fn, vexaMsg m, uint32_t bodyType, F&& body) {
    return _vexaMsg_api(fn, [&]() -> vexa_status {
        vexa_status st = _vexaMsg_checkBody(m, bodyType);
        if (st != VEXA_OK) return st;
        return body();
    });
}

// Common path of the bytes write calls. A read-only body is refused, and the stream is created if
// it is missing. After write runs, bodySize is refreshed from the stream size whether or not write
// succeeded.
template <class F>
vexa_status bytesWrite(const char* fn, vexaMsg m, F&& write) {
    return withBody(fn, m, kBodyBytes, [&]() -> vexa_status {
        if (m->bodyReadOnly) return notWritable();
        if (!m->bytes) m->bytes = std::make_unique<Stream>(128);
        vexa_status st = write(*m->bytes);
        m->bodySize = static_cast<uint32_t>(m->bytes->size());
        return st;
    });
}

// Common path of the bytes read calls. The NULL out-pointer is checked before the mode, so a NULL
// value fails even on a writable body. A read-mode body with no stream, as readBody leaves an
// empty body, returns VEXA_MSG_EOF without recording any text.
template <class T, class R>
vexa_status bytesRead(const char* fn, vexaMsg m, T* value, R&& read) {
    return withBody(fn, m, kBodyBytes, [&]() -> vexa_status {
        if (value == nullptr) return _vexaMsg_nullValue();
        if (!m->bodyReadOnly) return notReadable();
        if (!m->bytes) return VEXA_MSG_EOF;
        return read(*m->bytes);
    });
}

}  // namespace

extern "C" {

// ---------------------------------------------------------------- text

vexa_status vexaTextMsg_Create(vexaTextMsg* message) {
    return _vexaMsg_api("vexaTextMsg_Create", [&]() -> vexa_status {
        if (message == nullptr) return _vexaMsg_nullValue();
        return _vexaMsg_createWithType(message, kBodyText);
    });
}

// Returns the stored pointer, not a copy: it points into text.owned or into the wire buffer, and
// it is NULL when no text is set. A later SetText or body read replaces what it refers to.
vexa_status vexaTextMsg_GetText(vexaTextMsg message, const char** text) {
    return withBody("vexaTextMsg_GetText", message, kBodyText, [&]() -> vexa_status {
        if (text == nullptr) return _vexaMsg_fail(VEXA_INVALID_ARG, "Invalid argument");
        *text = message->text.ptr;
        return VEXA_OK;
    });
}

// NULL text leaves the body without text, which is distinct from "", while non-NULL text is
// copied. The wire buffer is dropped only after the new text is in place, since the old text may
// have pointed into it.
vexa_status vexaTextMsg_SetText(vexaTextMsg message, const char* text) {
    return withBody("vexaTextMsg_SetText", message, kBodyText, [&]() -> vexa_status {
        if (message->bodyReadOnly) return notWritable();
        message->text = {};
        if (text) {
            message->text.owned.assign(text);
            message->text.ptr = message->text.owned.c_str();
        }
        _vexaMsg_clearWireBody(message);
        return VEXA_OK;
    });
}

// ---------------------------------------------------------------- bytes

vexa_status vexaBytesMsg_Create(vexaBytesMsg* message) {
    return _vexaMsg_api("vexaBytesMsg_Create", [&]() -> vexa_status {
        if (message == nullptr) return _vexaMsg_nullValue();
        return _vexaMsg_createWithType(message, kBodyBytes);
    });
}

vexa_status vexaBytesMsg_WriteBoolean(vexaBytesMsg m, vexa_bool value) {
    // Any value whose _vexa_boolBits are nonzero is written as true.
    return bytesWrite("vexaBytesMsg_WriteBoolean", m, [&](Stream& s) { s.writeBoolean(_vexa_boolBits(value) != 0); return VEXA_OK; });
}
vexa_status vexaBytesMsg_WriteByte(vexaBytesMsg m, int8_t value) {
    return bytesWrite("vexaBytesMsg_WriteByte", m, [&](Stream& s) { s.writeByte(value); return VEXA_OK; });
}
vexa_status vexaBytesMsg_WriteShort(vexaBytesMsg m, int16_t value) {
    return bytesWrite("vexaBytesMsg_WriteShort", m, [&](Stream& s) { s.writeShort(value); return VEXA_OK; });
}
vexa_status vexaBytesMsg_WriteChar(vexaBytesMsg m, uint16_t value) {
    return bytesWrite("vexaBytesMsg_WriteChar", m, [&](Stream& s) { s.writeChar(value); return VEXA_OK; });
}
vexa_status vexaBytesMsg_WriteInt(vexaBytesMsg m, int32_t value) {
    return bytesWrite("vexaBytesMsg_WriteInt", m, [&](Stream& s) { s.writeInt(value); return VEXA_OK; });
}
vexa_status vexaBytesMsg_WriteLong(vexaBytesMsg m, int64_t value) {
    return bytesWrite("vexaBytesMsg_WriteLong", m, [&](Stream& s) { s.writeLong(value); return VEXA_OK; });
}
vexa_status vexaBytesMsg_WriteFloat(vexaBytesMsg m, float value) {
    return bytesWrite("vexaBytesMsg_WriteFloat", m, [&](Stream& s) { s.writeFloat(value); return VEXA_OK; });
}
vexa_status vexaBytesMsg_WriteDouble(vexaBytesMsg m, double value) {
    return bytesWrite("vexaBytesMsg_WriteDouble", m, [&](Stream& s) { s.writeDouble(value); return VEXA_OK; });
}
// The length comes from strlen, so the text must be NUL-terminated, and NULL is refused.
vexa_status vexaBytesMsg_WriteUTF(vexaBytesMsg m, const char* text) {
    return bytesWrite("vexaBytesMsg_WriteUTF", m, [&](Stream& s) -> vexa_status {
        if (text == nullptr) return _vexaMsg_fail(VEXA_INVALID_ARG, "Invalid argument");
        return s.writeUTF(text, std::strlen(text));
    });
}
vexa_status vexaBytesMsg_WriteBytes(vexaBytesMsg m, const void* bytes, uint32_t length) {
    return bytesWrite("vexaBytesMsg_WriteBytes", m, [&](Stream& s) -> vexa_status {
        // A zero length succeeds even with a NULL pointer, because the length is checked first.
        if (length == 0) return VEXA_OK;
        if (bytes == nullptr) return _vexaMsg_fail(VEXA_INVALID_ARG, "Invalid argument");
        s.write(bytes, length);
        return VEXA_OK;
    });
}

vexa_status vexaBytesMsg_ReadBoolean(vexaBytesMsg m, vexa_bool* value) {
    return bytesRead("vexaBytesMsg_ReadBoolean", m, value, [&](Stream& s) {
        bool b;
        vexa_status st = s.readBoolean(&b);
        // *value is written only when the read succeeds.
        if (st == VEXA_OK) *value = b ? VEXA_TRUE : VEXA_FALSE;
        return st;
    });
}
vexa_status vexaBytesMsg_ReadByte(vexaBytesMsg m, int8_t* value) {
    return bytesRead("vexaBytesMsg_ReadByte", m, value, [&](Stream& s) { return s.readByte(value); });
}
vexa_status vexaBytesMsg_ReadUnsignedByte(vexaBytesMsg m, uint8_t* value) {
    return bytesRead("vexaBytesMsg_ReadUnsignedByte", m, value, [&](Stream& s) { return s.readUnsignedByte(value); });
}
vexa_status vexaBytesMsg_ReadShort(vexaBytesMsg m, int16_t* value) {
    return bytesRead("vexaBytesMsg_ReadShort", m, value, [&](Stream& s) { return s.readShort(value); });
}
vexa_status vexaBytesMsg_ReadUnsignedShort(vexaBytesMsg m, uint16_t* value) {
    return bytesRead("vexaBytesMsg_ReadUnsignedShort", m, value, [&](Stream& s) { return s.readUnsignedShort(value); });
}
vexa_status vexaBytesMsg_ReadChar(vexaBytesMsg m, uint16_t* value) {
    return bytesRead("vexaBytesMsg_ReadChar", m, value, [&](Stream& s) { return s.readChar(value); });
}
vexa_status vexaBytesMsg_ReadInt(vexaBytesMsg m, int32_t* value) {
    return bytesRead("vexaBytesMsg_ReadInt", m, value, [&](Stream& s) { return s.readInt(value); });
}
vexa_status vexaBytesMsg_ReadLong(vexaBytesMsg m, int64_t* value) {
    return bytesRead("vexaBytesMsg_ReadLong", m, value, [&](Stream& s) { return s.readLong(value); });
}
vexa_status vexaBytesMsg_ReadFloat(vexaBytesMsg m, float* value) {
    return bytesRead("vexaBytesMsg_ReadFloat", m, value, [&](Stream& s) { return s.readFloat(value); });
}
vexa_status vexaBytesMsg_ReadDouble(vexaBytesMsg m, double* value) {
    return bytesRead("vexaBytesMsg_ReadDouble", m, value, [&](Stream& s) { return s.readDouble(value); });
}
// value is checked by bytesRead and length is checked here. The returned pointer comes from
// readUTF and is not copied, and the length is a 16-bit count.
vexa_status vexaBytesMsg_ReadUTF(vexaBytesMsg m, const char** value, uint32_t* length) {
    return bytesRead("vexaBytesMsg_ReadUTF", m, value, [&](Stream& s) -> vexa_status {
        if (length == nullptr) return _vexaMsg_nullValue();
        const uint8_t* p;
        uint16_t n;
        vexa_status st = s.readUTF(&p, &n);
        if (st != VEXA_OK) return st;
        *value = reinterpret_cast<const char*>(p);
        *length = n;
        return VEXA_OK;
    });
}
// Returns up to requested bytes from the current position without copying them. The checks run in
// a fixed order: NULL out-pointers, then a non-positive request, then write mode. At the end of
// the body it returns VEXA_OK with *value NULL and *length -1. For example, 10 bytes left and a
// request of 4 give 4 and leave 6, while 3 bytes left give 3.
vexa_status vexaBytesMsg_ReadBytes(vexaBytesMsg m, const void** value, int32_t requested, int32_t* length) {
    return withBody("vexaBytesMsg_ReadBytes", m, kBodyBytes, [&]() -> vexa_status {
        if (value == nullptr || length == nullptr) return _vexaMsg_nullValue();
        if (requested <= 0) return _vexaMsg_fail(VEXA_INVALID_ARG, "The requested length must be a positive value");
        if (!m->bodyReadOnly) return notReadable();
        size_t left = m->bytes ? m->bytes->remaining() : 0;
        if (left == 0) {
            *value = nullptr;
            *length = -1;
            return VEXA_OK;
        }
        // n never exceeds what remains, so the status of readRaw is not checked.
        size_t n = std::min(left, static_cast<size_t>(requested));
        const uint8_t* p;
        (void)m->bytes->readRaw(&p, n);
        *value = p;
        *length = static_cast<int32_t>(n);
        return VEXA_OK;
    });
}
// Reports the whole body length, not what is left to read, and only in read mode.
vexa_status vexaBytesMsg_GetBodyLength(vexaBytesMsg m, int32_t* length) {
    return withBody("vexaBytesMsg_GetBodyLength", m, kBodyBytes, [&]() -> vexa_status {
        if (length == nullptr) return _vexaMsg_nullValue();
        if (!m->bodyReadOnly) return notReadable();
        *length = static_cast<int32_t>(bytesLength(m));
        return VEXA_OK;
    });
}
// Rewinds to the start and puts the body in read mode, whatever mode it was in; a null stream
// stays null.
vexa_status vexaBytesMsg_Reset(vexaBytesMsg m) {
    return withBody("vexaBytesMsg_Reset", m, kBodyBytes, [&]() -> vexa_status {
        if (m->bytes) m->bytes->setPosition(0);
        m->bodyReadOnly = true;
        m->readMode = true;
        return VEXA_OK;
    });
}
// Works in either mode and ignores the position. It returns the whole content, with a NULL pointer
// for an empty body.
vexa_status vexaBytesMsg_GetBytes(vexaBytesMsg m, const void** bytes, uint32_t* length) {
    return withBody("vexaBytesMsg_GetBytes", m, kBodyBytes, [&]() -> vexa_status {
        if (bytes == nullptr || length == nullptr) return _vexaMsg_nullValue();
        *bytes = m->bytes && m->bytes->size() ? m->bytes->data() : nullptr;
        *length = static_cast<uint32_t>(bytesLength(m));
        return VEXA_OK;
    });
}
// Replaces the whole body with a copy of bytes. A NULL pointer is refused even when length is 0.
vexa_status vexaBytesMsg_SetBytes(vexaBytesMsg m, const void* bytes, uint32_t length) {
    return withBody("vexaBytesMsg_SetBytes", m, kBodyBytes, [&]() -> vexa_status {
        if (bytes == nullptr) return _vexaMsg_fail(VEXA_INVALID_ARG, "Invalid argument");
        if (m->bodyReadOnly) return notWritable();
        // An empty body is a valid body: accept it rather than drop the old one and fail.
        auto s = std::make_unique<Stream>(Stream::copyOf(bytes, length));
        // The stream is positioned at its end, so a following Write call appends after the copied
        // bytes.
        s->setPosition(length);
        m->bytes = std::move(s);
        m->bodySize = length;
        // The old body may have pointed into the wire buffer, so the buffer is dropped only once
        // the new stream is in place.
        _vexaMsg_clearWireBody(m);
        return VEXA_OK;
    });
}

// ---------------------------------------------------------------- object

vexa_status vexaObjectMsg_Create(vexaObjectMsg* message) {
    return _vexaMsg_api("vexaObjectMsg_Create", [&]() -> vexa_status {
        if (message == nullptr) return _vexaMsg_nullValue();
        return _vexaMsg_createWithType(message, kBodyObject);
    });
}

// Returns the stored pointer without copying. It may point into the wire after a read, and it is
// NULL with a length of 0 after SetObjectBytes with length 0.
vexa_status vexaObjectMsg_GetObjectBytes(vexaObjectMsg m, const void** bytes, uint32_t* length) {
    return withBody("vexaObjectMsg_GetObjectBytes", m, kBodyObject, [&]() -> vexa_status {
        if (bytes == nullptr || length == nullptr) return _vexaMsg_nullValue();
        *bytes = m->object;
        *length = m->objectLen;
        return VEXA_OK;
    });
}

// Copies length bytes into a new owned buffer. With length 0 nothing is allocated, so object
// becomes NULL and _hasBody reports no body. A NULL pointer is refused even for length 0.
vexa_status vexaObjectMsg_SetObjectBytes(vexaObjectMsg m, const void* bytes, uint32_t length) {
    return withBody("vexaObjectMsg_SetObjectBytes", m, kBodyObject, [&]() -> vexa_status {
        if (bytes == nullptr) return _vexaMsg_fail(VEXA_INVALID_ARG, "Invalid argument");
        if (m->bodyReadOnly) return notWritable();
        std::unique_ptr<uint8_t[]> copy;
        if (length) {
            copy = std::make_unique_for_overwrite<uint8_t[]>(length);
            std::memcpy(copy.get(), bytes, length);
        }
        m->objectOwned = std::move(copy);
        m->object = m->objectOwned.get();
        m->objectLen = length;
        m->objectWire = false;
        // Dropped after the new buffer is set, for the same reason as in SetBytes.
        _vexaMsg_clearWireBody(m);
        return VEXA_OK;
    });
}

}  // extern "C"
