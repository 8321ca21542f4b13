/*
 * Builds and parses the test server's frames. Value and Props hold a small property list that is
 * searched linearly. The fixed frames (hellos, header, ping, flow response, bare success) are
 * written byte by byte with big-endian putU32, while property entries go through vex::Stream so
 * their encodings follow the library's. controlFrame reserves room for the header, appends the
 * kind, the request ID and an optional properties section, then fills in the header once the total
 * size is known. parseFrame checks the header and the length, then walks the tagged sections,
 * decoding properties with decodeProps and keeping the headers and body bytes.
 */
#include "wire.h"

#include "message/stream.h"

#include <cstdio>
#include <cstring>

namespace vexts {

// ---- Value and Props ----

std::string Value::toString() const {
    // 64 bytes hold any prefix with a %lld or %g number. Integer-like types keep their value in i,
    // Float and Double in d, and strings and encoded payloads in s.
    char buf[64];
    switch (type) {
    case Type::Null: return "null";
    case Type::Boolean: return i ? "bool:true" : "bool:false";
    case Type::Byte: std::snprintf(buf, sizeof buf, "byte:%lld", static_cast<long long>(i)); return buf;
    case Type::Char: std::snprintf(buf, sizeof buf, "char:%lld", static_cast<long long>(i)); return buf;
    case Type::Short: std::snprintf(buf, sizeof buf, "short:%lld", static_cast<long long>(i)); return buf;
    case Type::Int: std::snprintf(buf, sizeof buf, "int:%lld", static_cast<long long>(i)); return buf;
    case Type::Long: std::snprintf(buf, sizeof buf, "long:%lld", static_cast<long long>(i)); return buf;
    case Type::VarLong: std::snprintf(buf, sizeof buf, "varlong:%lld", static_cast<long long>(i)); return buf;
    case Type::Float: std::snprintf(buf, sizeof buf, "float:%g", d); return buf;
    case Type::Double: std::snprintf(buf, sizeof buf, "double:%g", d); return buf;
    case Type::String: return "str:\"" + s + "\"";
    default: break;
    }
    // Types without a case print only their numeric type and the size of the encoded payload in s,
    // so a 4-byte payload shows as "type<n>:4 bytes".
    std::snprintf(buf, sizeof buf, "type%d:%zu bytes", static_cast<int>(type), s.size());
    return buf;
}

// A name that is already present has its value replaced in place and keeps its position; only a
// new name is appended. This keeps names unique and in the order they were first set.
void Props::set(std::string name, Value value) {
    for (auto& e : entries_) {
        if (e.first == name) {
            e.second = std::move(value);
            return;
        }
    }
    entries_.emplace_back(std::move(name), std::move(value));
}

// Because set keeps names unique, erasing the first match removes the name completely. Returns
// false when the name is absent.
bool Props::remove(std::string_view name) {
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (it->first == name) {
            entries_.erase(it);
            return true;
        }
    }
    return false;
}

const Value* Props::find(std::string_view name) const {
    for (const auto& e : entries_)
        if (e.first == name) return &e.second;
    return nullptr;
}

std::optional<int64_t> Props::integer(std::string_view name) const {
    const Value* v = find(name);
    // Returns nullopt both for a missing name and for a non-integral value, so a caller cannot
    // tell the two apart.
    if (!v || !v->integral()) return std::nullopt;
    return v->i;
}

std::optional<std::string> Props::text(std::string_view name) const {
    const Value* v = find(name);
    // A string that was read as null is stored as Type::Null by readValue, so it yields nullopt
    // here.
    if (!v || v->type != Type::String) return std::nullopt;
    return v->s;
}

std::optional<Type> Props::typeOf(std::string_view name) const {
    const Value* v = find(name);
    if (!v) return std::nullopt;
    return v->type;
}

// Entries print in stored order, for example {err=int:5, desc=str:"x"}.
std::string Props::toString() const {
    std::string out = "{";
    for (size_t n = 0; n < entries_.size(); ++n) {
        if (n) out += ", ";
        out += entries_[n].first + "=" + entries_[n].second.toString();
    }
    return out + "}";
}

namespace wire {

// ---- fixed frames, byte by byte ----

std::array<uint8_t, 12> clientHello() { return {0x77, 0x99, 0xAA, 0xDD, 0, 0, 0, 0, 0, 0, 0, 0}; }

std::array<uint8_t, 12> serverHello(int32_t first, int32_t level, int32_t t) {
    std::array<uint8_t, 12> out{};
    // Each signed field is cast to uint32_t and written big-endian, so -1 goes out as four 0xFF
    // bytes.
    putU32(out.data(), static_cast<uint32_t>(first));
    putU32(out.data() + 4, static_cast<uint32_t>(level));
    putU32(out.data() + 8, static_cast<uint32_t>(t));
    return out;
}

std::array<uint8_t, 12> clientAnswer(int32_t t, bool ssl) {
    std::array<uint8_t, 12> out{};
    // The first word is 0 for an SSL link and 1 for a plain one.
    putU32(out.data(), ssl ? 0 : 1);
    putU32(out.data() + 4, 3);
    // 2*T is computed in 64 bits so it cannot overflow: T=1500000000 gives 1000000000. Division
    // truncates toward zero, so T=10 gives 6 and T=-10 gives -6.
    putU32(out.data() + 8, static_cast<uint32_t>(static_cast<int32_t>(2 * int64_t{t} / 3)));
    return out;
}

std::array<uint8_t, 8> header(uint32_t total) {
    std::array<uint8_t, 8> out{};
    // `total` counts the header itself: a ping is 8 bytes, a flow response 9 and a bare success
    // 13.
    putU32(out.data(), total);
    std::memcpy(out.data() + 4, kMagic, 4);
    return out;
}

std::array<uint8_t, 8> ping() { return header(8); }

std::array<uint8_t, 9> flowResponse() {
    std::array<uint8_t, 9> out{};
    auto h = header(9);
    std::memcpy(out.data(), h.data(), 8);
    out[8] = kFlowResponse;
    return out;
}

std::array<uint8_t, 13> bareSuccess(int32_t requestId) {
    std::array<uint8_t, 13> out{};
    auto h = header(13);
    std::memcpy(out.data(), h.data(), 8);
    out[8] = kSuccess;
    putU32(out.data() + 9, static_cast<uint32_t>(requestId));
    return out;
}

std::vector<uint8_t> controlFrame(int kind, int32_t requestId, const Props& props, bool withEmptyProps) {
    // Starts with kHeaderSize zero bytes; they are overwritten at the end, when out.size() is the
    // final total.
    std::vector<uint8_t> out(kHeaderSize);
    out.push_back(static_cast<uint8_t>(kind));
    appendU32(out, static_cast<uint32_t>(requestId));
    // The section is a tag, a 4-byte count and the entries. With empty props and withEmptyProps it
    // is the tag plus a zero count, so the frame grows from 13 to 18 bytes.
    if (!props.empty() || withEmptyProps) {
        std::vector<uint8_t> entries = encodeProps(props);
        out.push_back(kTagProps);
        appendU32(out, static_cast<uint32_t>(entries.size()));
        out.insert(out.end(), entries.begin(), entries.end());
    }
    auto h = header(static_cast<uint32_t>(out.size()));
    std::memcpy(out.data(), h.data(), kHeaderSize);
    return out;
}

std::vector<uint8_t> failure(int32_t requestId, int err, const std::optional<std::string>& desc) {
    Props p;
    // set appends, so "err" always comes before "desc" in the frame.
    p.set("err", Value::intv(err));
    if (desc) p.set("desc", Value::string(*desc));
    return controlFrame(kFailure, requestId, p);
}

// ---- property entries through the library's stream ----

namespace {

void writeValue(vex::Stream& s, const Value& v) {
    // The type byte comes first, then the payload in that type's stream encoding; readValue reads
    // them back in the same order.
    s.writeByte(static_cast<int8_t>(v.type));
    switch (v.type) {
    case Type::Null: break;
    case Type::Boolean: s.writeBoolean(v.i != 0); break;
    case Type::Byte: s.writeByte(static_cast<int8_t>(v.i)); break;
    case Type::Char: s.writeChar(static_cast<uint16_t>(v.i)); break;
    case Type::Short: s.writeShort(static_cast<int16_t>(v.i)); break;
    case Type::Int: s.writeInt(static_cast<int32_t>(v.i)); break;
    case Type::Long: s.writeLong(v.i); break;
    case Type::VarLong: s.writeVarLong(v.i); break;
    case Type::Float: s.writeFloat(static_cast<float>(v.d)); break;
    case Type::Double: s.writeDouble(v.d); break;
    case Type::String: s.writeString(std::string_view(v.s)); break;
    case Type::Bytes: s.writeBytes(v.s.data(), static_cast<int64_t>(v.s.size())); break;
    case Type::Map:
    case Type::Stream:
        // Map and Stream values already hold their encoded bytes in s, which go out raw after a
        // 4-byte length.
        s.writeInt(static_cast<int32_t>(v.s.size()));
        s.write(v.s.data(), v.s.size());
        break;
    default:  // arrays: byte count then the big-endian elements, kept encoded
        // The count is in bytes, not elements, which is why readValue checks it against the
        // element size.
        s.writeVarLong(static_cast<int64_t>(v.s.size()));
        s.write(v.s.data(), v.s.size());
        break;
    }
}

bool readValue(vex::Stream& s, Value& v) {
    uint8_t type;
    // Type bytes above 18 are rejected before the cast to Type.
    if (s.readUnsignedByte(&type) != VEXA_OK || type > 18) return false;
    // The reset keeps data from an earlier use of `v` out of the new value.
    v = Value{};
    v.type = static_cast<Type>(type);
    switch (v.type) {
    case Type::Null: return true;
    case Type::Boolean: {
        bool b;
        if (s.readBoolean(&b) != VEXA_OK) return false;
        v.i = b;
        return true;
    }
    case Type::Byte: {
        int8_t b;
        if (s.readByte(&b) != VEXA_OK) return false;
        v.i = b;
        return true;
    }
    case Type::Char: {
        uint16_t c;
        if (s.readChar(&c) != VEXA_OK) return false;
        v.i = c;
        return true;
    }
    case Type::Short: {
        int16_t x;
        if (s.readShort(&x) != VEXA_OK) return false;
        v.i = x;
        return true;
    }
    case Type::Int: {
        int32_t x;
        if (s.readInt(&x) != VEXA_OK) return false;
        v.i = x;
        return true;
    }
    case Type::Long: return s.readLong(&v.i) == VEXA_OK;
    case Type::VarLong: return s.readVarLong(&v.i) == VEXA_OK;
    case Type::Float: {
        float f;
        if (s.readFloat(&f) != VEXA_OK) return false;
        v.d = f;
        return true;
    }
    case Type::Double: return s.readDouble(&v.d) == VEXA_OK;
    case Type::String: {
        std::string_view text;
        bool isNull;
        if (s.readString(&text, &isNull) != VEXA_OK) return false;
        // A null string becomes a Null value with an empty s.
        if (isNull) v.type = Type::Null;
        v.s.assign(text);
        return true;
    }
    case Type::Bytes: {
        const uint8_t* bytes;
        int64_t length;
        if (s.readBytes(&bytes, &length) != VEXA_OK) return false;
        // A length of zero or less leaves s empty, and the type stays Bytes.
        if (length > 0) v.s.assign(reinterpret_cast<const char*>(bytes), static_cast<size_t>(length));
        return true;
    }
    case Type::Map:
    case Type::Stream: {
        int32_t length;
        const uint8_t* bytes;
        // A negative length fails here, before the cast to size_t would turn it into a huge size.
        if (s.readInt(&length) != VEXA_OK || length < 0) return false;
        if (s.readRaw(&bytes, static_cast<size_t>(length)) != VEXA_OK) return false;
        v.s.assign(reinterpret_cast<const char*>(bytes), static_cast<size_t>(length));
        return true;
    }
    default: {  // arrays
        int64_t count;
        const uint8_t* bytes;
        // An element size of 0 means the tag is not an array type. The byte count must be a whole
        // number of elements: 12 bytes with 4-byte elements passes, 10 fails.
        size_t element = vex::_vexaStream_getArrayElementSize(type);
        if (s.readVarLong(&count) != VEXA_OK || count < 0 || element == 0 ||
            static_cast<uint64_t>(count) % element != 0)
            return false;
        if (s.readRaw(&bytes, static_cast<size_t>(count)) != VEXA_OK) return false;
        v.s.assign(reinterpret_cast<const char*>(bytes), static_cast<size_t>(count));
        return true;
    }
    }
}

}  // namespace

std::vector<uint8_t> encodeProps(const Props& props) {
    vex::Stream s(256);
    // Each entry is a name string followed by a typed value, in Props order. The stream's bytes
    // are copied out into the returned vector.
    for (const auto& [name, value] : props.entries()) {
        s.writeString(std::string_view(name));
        writeValue(s, value);
    }
    return std::vector<uint8_t>(s.data(), s.data() + s.size());
}

bool decodeProps(const uint8_t* data, size_t size, Props& out, std::string* why) {
    // Names are string_views into `data`, so each one is copied into a std::string before set
    // stores it.
    vex::Stream s = vex::Stream::parser(data, size);
    // The loop stops when every byte is consumed, so an empty section succeeds with no entries. A
    // repeated name keeps its last value. On failure, entries parsed before the bad one stay in
    // `out`.
    while (s.remaining() > 0) {
        std::string_view name;
        bool isNull;
        if (s.readString(&name, &isNull) != VEXA_OK || isNull) {
            if (why) *why = "bad property name";
            return false;
        }
        Value v;
        if (!readValue(s, v)) {
            if (why) *why = "bad value of property " + std::string(name);
            return false;
        }
        out.set(std::string(name), std::move(v));
    }
    return true;
}

bool parseFrame(const uint8_t* frame, size_t size, ReceivedFrame& out, std::string* why) {
    // Records the reason and marks the frame malformed. The decodeProps failure below does the
    // same by hand, because its reason is a std::string.
    auto fail = [&](const char* reason) {
        if (why) *why = reason;
        out.malformed = true;
        return false;
    };
    // The magic must sit at bytes 4..7, and the declared length must equal the actual size.
    if (size < kHeaderSize || std::memcmp(frame + 4, kMagic, 4) != 0) return fail("bad frame header");
    if (getU32(frame) != size) return fail("frame length mismatch");
    if (size == kHeaderSize) {
        out.kind = ReceivedFrame::kPing;
        return true;
    }
    out.kind = frame[8];
    // A 9-byte frame is valid only as a flow response; every other kind needs 13 bytes to hold a
    // request ID.
    if (size == 9) {
        if (out.kind == kFlowResponse) return true;
        return fail("frame too short for a request ID");
    }
    if (size < 13) return fail("frame too short for a request ID");
    out.requestId = static_cast<int32_t>(getU32(frame + 9));
    size_t pos = 13;
    // A section is a tag byte plus a length: 2 bytes big-endian for headers and delivery, 4 bytes
    // for props and body, and a varlong for any other tag. Delivery payloads are skipped.
    while (pos < size) {
        uint8_t tag = frame[pos++];
        size_t left = size - pos;
        switch (tag) {
        case kTagHeaders:
        case kTagDelivery: {
            if (left < 2) return fail("truncated section length");
            size_t n = (size_t{frame[pos]} << 8) | frame[pos + 1];
            // Comparing n with left - 2 instead of pos + 2 + n with size cannot overflow, and left
            // >= 2 was already checked.
            if (n > left - 2) return fail("section passes the frame end");
            if (tag == kTagHeaders) out.headers.assign(frame + pos + 2, frame + pos + 2 + n);
            pos += 2 + n;
            break;
        }
        case kTagProps:
        case kTagBody: {
            if (left < 4) return fail("truncated section length");
            size_t n = getU32(frame + pos);
            if (n > left - 4) return fail("section passes the frame end");
            const uint8_t* p = frame + pos + 4;
            // Several props sections merge into out.props, and later values win.
            if (tag == kTagProps) {
                out.hasProps = true;
                std::string reason;
                if (!decodeProps(p, n, out.props, &reason)) {
                    if (why) *why = reason;
                    out.malformed = true;
                    return false;
                }
            } else {
                out.body.assign(p, p + n);
            }
            pos += 4 + n;
            break;
        }
        default: {
            vex::Stream s = vex::Stream::parser(frame + pos, left);
            int64_t n;
            if (s.readVarLong(&n) != VEXA_OK) return fail("bad section length");
            pos += s.position();
            // For a sequence tag, and for a length of -1, no payload follows the varlong, so only
            // its own bytes are consumed.
            if (tag == kTagSequence || n == -1) break;
            // n is checked against the bytes left before the cast to size_t.
            if (n < 0 || static_cast<uint64_t>(n) > size - pos) return fail("section passes the frame end");
            pos += static_cast<size_t>(n);
            break;
        }
        }
    }
    // Reached only when the sections end exactly at `size`.
    return true;
}

}  // namespace wire
}  // namespace vexts
