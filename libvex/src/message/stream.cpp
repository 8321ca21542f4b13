/*
 * Implements Stream, a byte buffer for the message wire format that either owns growable storage
 * or reads a caller's block in place, along with helpers that predict how many bytes each encoding
 * takes. A stream made by parser() points at foreign bytes, and the first call needing write
 * access (ensure or mutableData) copies them into owned storage. Writers append at pos_ and push
 * end_ forward, growing through ensure. Readers consume from pos_ up to end_, and those that check
 * in several steps save their start and restore pos_ before returning an error. Writers and
 * readers come in matching pairs (var-longs, typed longs, strings, destinations, arrays,
 * compressed blocks), so a change to one side must be made to the other.
 */
#include "message/stream.h"

#include "foundation/globals.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <limits>
#include <vector>

namespace vex {
namespace {

// Upper limit for the byte count carried in the low nibble of a long-form var-long header, which
// could otherwise state up to 15.
constexpr size_t kMaxVarLongBytes = 8;
// deflate never shrinks data by more than about 1032:1; a stated length beyond
// that cannot come from a real compressed block.
constexpr uint64_t kMaxDeflateRatio = 1040;

// Raw bit patterns, so writeFloat and writeDouble store the exact bits and readFloat and
// readDouble rebuild the value with the reverse bit_cast.
uint32_t floatBits(float v) { return std::bit_cast<uint32_t>(v); }
uint64_t doubleBits(double v) { return std::bit_cast<uint64_t>(v); }

}  // namespace

// The switch is a library setting: opening the library sets it from the environment.
void _vexaStream_setWireRefAllowed(bool allowed) { _vexax_SetWireRefOn(allowed); }
bool _vexaStream_wireRefAllowed() { return _vexax_WireRefOn(); }

// Bytes writeTypedLong emits: one type byte plus 1, 2, 4 or 8 value bytes. Negative values become
// large unsigned numbers, so -1 takes 9.
size_t _vexaBuf_GetTypedLongSize(int64_t value) {
    uint64_t v = static_cast<uint64_t>(value);
    if (v < 0x100) return 2;
    if (v <= 0xFFFF) return 3;
    if (v <= 0xFFFFFFFFu) return 5;
    return 9;
}

// Bytes per element for the array type codes that readArray and writeArray accept; any other code
// gives 0, which both return as VEXA_INVALID_TYPE.
size_t _vexaStream_getArrayElementSize(int type) {
    switch (type) {
        case 12: return 2;
        case 13: case 15: return 4;
        case 14: case 16: return 8;
        default: return 0;
    }
}

// Size writeDestination emits: 3 for an empty name (kind byte and a zero 2-byte total), otherwise
// 4 (kind, total, count) plus each dot-separated element's length plus a length byte and a nul, so
// "a.bc" gives 4 + 3 + 4 = 11.
size_t _vexaStream_getDestinationWireSize(std::string_view name) {
    if (name.empty()) return 3;
    size_t size = 4;
    size_t start = 0;
    while (true) {
        size_t dot = name.find('.', start);
        size_t len = (dot == std::string_view::npos ? name.size() : dot) - start;
        size += len + 2;
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return size;
}

// ---------------------------------------------------------------- life

Stream::Stream(size_t capacity)
    : owned_(std::make_unique_for_overwrite<uint8_t[]>(capacity == 0 ? 1 : capacity)),
      cap_(capacity == 0 ? 1 : capacity) {}

// The bytes are not copied, so they must stay alive and unchanged until the stream copies them on
// its first write or is dropped.
Stream Stream::parser(const void* data, size_t length) {
    Stream s{ParserTag{}};
    s.setParserData(data, length);
    return s;
}

// Owned copy with end_ at length; a zero length still allocates one byte.
Stream Stream::copyOf(const void* data, size_t length) {
    Stream s(length == 0 ? 1 : length);
    if (length) std::memcpy(s.owned_.get(), data, length);
    s.end_ = length;
    return s;
}

// The source is left with no storage and zero sizes; no bytes are copied.
Stream::Stream(Stream&& o) noexcept
    : owned_(std::move(o.owned_)), foreign_(o.foreign_), cap_(o.cap_), end_(o.end_), pos_(o.pos_) {
    o.foreign_ = nullptr;
    o.cap_ = o.end_ = o.pos_ = 0;
}

Stream& Stream::operator=(Stream&& o) noexcept {
    if (this != &o) {
        owned_ = std::move(o.owned_);
        foreign_ = o.foreign_;
        cap_ = o.cap_;
        end_ = o.end_;
        pos_ = o.pos_;
        o.foreign_ = nullptr;
        o.cap_ = o.end_ = o.pos_ = 0;
    }
    return *this;
}

// A parser is first turned into an owned copy, so writes through the returned pointer never touch
// the foreign block.
uint8_t* Stream::mutableData() {
    if (foreign_) ensure(0);
    return owned_.get();
}

// After bytes are written directly through mutableData, marks how many are valid (clamped to
// capacity()) and rewinds so they can be read.
void Stream::setReadLength(size_t length) {
    end_ = std::min(length, capacity());
    pos_ = 0;
}

// A parser drops its foreign pointer and becomes an empty writer, getting a 128-byte buffer only
// if it owns none; an owning stream keeps its storage and only resets positions.
void Stream::clear() {
    if (foreign_) {
        foreign_ = nullptr;
        end_ = pos_ = 0;
        if (!owned_) {
            owned_ = std::make_unique_for_overwrite<uint8_t[]>(128);
            cap_ = 128;
        }
        return;
    }
    end_ = pos_ = 0;
}

void Stream::setParserData(const void* data, size_t length) {
    // An empty foreign block still needs a non-null marker to stay a parser.
    static const uint8_t kEmpty = 0;
    // A null pointer gives an empty parser whatever length is passed.
    foreign_ = data ? static_cast<const uint8_t*>(data) : &kEmpty;
    end_ = data ? length : 0;
    pos_ = 0;
}

// Hands over the owned storage and its written length; a parser returns nullptr and is left
// unchanged. Afterwards the stream has no storage, and the next ensure allocates afresh.
std::unique_ptr<uint8_t[]> Stream::detach(size_t* length) {
    if (foreign_) return nullptr;
    if (length) *length = end_;
    cap_ = end_ = pos_ = 0;
    return std::move(owned_);
}

// Makes room for count bytes at pos_ without moving pos_ or end_. Requests up to 100000 bytes
// double the needed size and larger ones add 2048: pos_ 100, cap_ 128 and count 50 give need 150
// and a new capacity of 300. Only the first end_ bytes are carried over.
void Stream::ensure(size_t count) {
    if (foreign_) {
        // Copy the foreign bytes before the first write touches them.
        size_t size = std::max<size_t>(end_, 1);
        auto copy = std::make_unique_for_overwrite<uint8_t[]>(size);
        if (end_) std::memcpy(copy.get(), foreign_, end_);
        owned_ = std::move(copy);
        cap_ = size;
        foreign_ = nullptr;
    }
    // Requests that would push pos_ + count past a quarter of size_t's range throw std::bad_alloc,
    // which also keeps need * 2 from overflowing.
    if (count > std::numeric_limits<size_t>::max() / 4 - pos_) throw std::bad_alloc();
    size_t need = pos_ + count;
    if (need <= cap_) return;
    size_t newCap = count <= 100000 ? need * 2 : need + 2048;
    auto grown = std::make_unique_for_overwrite<uint8_t[]>(newCap);
    if (end_) std::memcpy(grown.get(), owned_.get(), end_);
    owned_ = std::move(grown);
    cap_ = newCap;
}

// Claims count bytes at pos_ and returns their offset so they can be filled later, for example by
// writeForcedVarLongAt; this call does not set their contents.
size_t Stream::reserve(size_t count) {
    ensure(count);
    size_t at = pos_;
    pos_ += count;
    if (pos_ > end_) end_ = pos_;
    return at;
}

// ---------------------------------------------------------------- writers

void Stream::writeFloat(float v) { put4(floatBits(v)); }
void Stream::writeDouble(double v) { put8(doubleBits(v)); }

// Var-long form: -1 is the single byte 0xF0; 0..0x7F take one byte; values below 0x4000 take two
// with top bits 10; values below 0x20000000 take four with top bits 110; larger ones take 0xE0 | n
// followed by n value bytes, most significant first. For example, 300 becomes 0x81 0x2C, and
// negatives other than -1 take the long form.
void Stream::writeLongVarLong(int64_t value) {
    uint64_t v = static_cast<uint64_t>(value);
    uint8_t b[9];
    if (value == -1) {
        put1(0xF0);
    } else if (v < 0x80) {
        put1(static_cast<uint8_t>(v));
    } else if (v < 0x4000) {
        b[0] = static_cast<uint8_t>(0x80 | (v >> 8));
        b[1] = static_cast<uint8_t>(v);
        write(b, 2);
    } else if (v < 0x20000000) {
        _vexa_set_u32(b, static_cast<uint32_t>(v | 0xC0000000u));
        write(b, 4);
    } else {
        size_t n = _vexa_GetVarLongSize(value) - 1;
        b[0] = static_cast<uint8_t>(0xE0 | n);
        for (size_t i = 0; i < n; ++i) b[n - i] = static_cast<uint8_t>(v >> (8 * i));
        write(b, n + 1);
    }
}

// The type bytes 2, 4, 5 and 6 must match readTypedLong, and the sizes must match
// _vexaBuf_GetTypedLongSize.
void Stream::writeTypedLong(int64_t value) {
    uint64_t v = static_cast<uint64_t>(value);
    if (v < 0x100) {
        put1(2);
        put1(static_cast<uint8_t>(v));
    } else if (v <= 0xFFFF) {
        put1(4);
        put2(static_cast<uint16_t>(v));
    } else if (v <= 0xFFFFFFFFu) {
        put1(5);
        put4(static_cast<uint32_t>(v));
    } else {
        put1(6);
        put8(v);
    }
}

void Stream::writeString(const char* text) {
    // A null pointer writes a single 0 byte, which readString reports as a null string.
    if (text == nullptr) {
        put1(0);
        return;
    }
    writeString(std::string_view(text));
}

// Writes the length plus one (counting the nul), then the text and the nul: "hi" becomes 0x03 'h'
// 'i' 0x00; an empty text still gets its nul.
void Stream::writeLongString(std::string_view text) {
    writeVarLong(static_cast<int64_t>(text.size()) + 1);
    ensure(text.size() + 1);
    if (!text.empty()) std::memcpy(owned_.get() + pos_, text.data(), text.size());
    owned_[pos_ + text.size()] = 0;
    pos_ += text.size() + 1;
    if (pos_ > end_) end_ = pos_;
}

// A null pointer or a negative length writes only the -1 var-long, which readBytes returns as
// nullptr and -1; zero length writes just the 0.
void Stream::writeBytes(const void* bytes, int64_t length) {
    if (bytes == nullptr || length < 0) {
        writeVarLong(-1);
        return;
    }
    writeVarLong(length);
    write(bytes, static_cast<size_t>(length));
}

// Overwrites 4 bytes that were already written and never extends the stream; testing position >
// end_ first keeps end_ - position from wrapping.
vexa_status Stream::writeIntAt(size_t position, int32_t v) {
    if (position > end_ || end_ - position < 4) return VEXA_EXCEPTION;
    _vexa_set_u32(mutableData() + position, static_cast<uint32_t>(v));
    return VEXA_OK;
}

vexa_status Stream::writeShortAt(size_t position, int16_t v) {
    if (position > end_ || end_ - position < 2) return VEXA_EXCEPTION;
    uint8_t* p = mutableData() + position;
    p[0] = static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8);
    p[1] = static_cast<uint8_t>(v);
    return VEXA_OK;
}

// On failure pos_ and end_ roll back so the reserved bytes disappear; any capacity already grown
// stays.
vexa_status Stream::writeForcedVarLong(int64_t v, size_t width) {
    size_t oldEnd = end_;
    size_t at = reserve(width);
    vexa_status st = writeForcedVarLongAt(at, v, width);
    if (st != VEXA_OK) {
        pos_ = at;
        end_ = oldEnd;
    }
    return st;
}

// Fixed-width var-long, so a slot reserved before its value is known can be filled later and still
// parse with readVarLong. Width 1 holds -1 or 0..0x7F, width 2 up to 0x3FFF, width 4 up to
// 0x1FFFFFFF, and widths 5..9 use the long form with width - 1 value bytes (5 at width 5 gives E4
// 00 00 00 05). Width 3 or a value that does not fit gives VEXA_INVALID_SIZE.
vexa_status Stream::writeForcedVarLongAt(size_t position, int64_t value, size_t width) {
    if (position > end_ || end_ - position < width) return VEXA_EXCEPTION;
    uint64_t v = static_cast<uint64_t>(value);
    uint8_t* p = mutableData() + position;
    if (width == 1) {
        if (value == -1) {
            p[0] = 0xF0;
            return VEXA_OK;
        }
        if (v >= 0x80) return VEXA_INVALID_SIZE;
        p[0] = static_cast<uint8_t>(v);
        return VEXA_OK;
    }
    if (width == 2) {
        if (v > 0x3FFF) return VEXA_INVALID_SIZE;
        p[0] = static_cast<uint8_t>(0x80 | (v >> 8));
        p[1] = static_cast<uint8_t>(v);
        return VEXA_OK;
    }
    if (width == 4 && v <= 0x1FFFFFFF) {
        _vexa_set_u32(p, static_cast<uint32_t>(v | 0xC0000000u));
        return VEXA_OK;
    }
    if (width < 5 || width > 9) return VEXA_INVALID_SIZE;
    size_t n = width - 1;
    // Eight value bytes hold any 64-bit value, so only shorter forms need the fit test, and that
    // skip also avoids a 64-bit shift.
    if (n < 8 && (v >> (8 * n)) != 0) return VEXA_INVALID_SIZE;
    p[0] = static_cast<uint8_t>(0xE0 | n);
    for (size_t i = 0; i < n; ++i) p[n - i] = static_cast<uint8_t>(v >> (8 * i));
    return VEXA_OK;
}

// Two-byte length, then the bytes; an oversize length is refused before anything is written.
vexa_status Stream::writeUTF(const void* bytes, size_t length) {
    if (length > 0xFFFF) return VEXA_INVALID_SIZE;
    put2(static_cast<uint16_t>(length));
    if (length) write(bytes, length);
    return VEXA_OK;
}

// The length byte counts itself and the nul: "ab" becomes 0x04 'a' 'b' 0x00, and the 127 limit
// keeps that byte at 129 or less.
vexa_status Stream::writeShortString(std::string_view text) {
    if (text.size() > 127) return VEXA_INVALID_SIZE;
    put1(static_cast<uint8_t>(text.size() + 2));
    write(text.data(), text.size());
    put1(0);
    return VEXA_OK;
}

// Kind none writes a single 0; an empty name writes kind and a zero total; otherwise kind, a
// 2-byte total (the wire size minus the kind byte), an element count, and each element as a short
// string. Every error is returned before any byte is written.
vexa_status Stream::writeDestination(int kind, std::string_view name) {
    if (kind == kDestNone) {
        put1(0);
        return VEXA_OK;
    }
    if (kind != kDestQueue && kind != kDestTopic) return VEXA_EXCEPTION;
    size_t total = _vexaStream_getDestinationWireSize(name) - 1;
    if (name.empty()) {
        put1(static_cast<uint8_t>(kind));
        put2(0);
        return VEXA_OK;
    }
    // With a total below 256 and each element taking at least 2 bytes, the element count also fits
    // in its one byte.
    if (total >= 256) return VEXA_INVALID_DESTINATION;
    size_t count = 0;
    for (size_t start = 0;;) {
        size_t dot = name.find('.', start);
        size_t len = (dot == std::string_view::npos ? name.size() : dot) - start;
        if (len > 127) return VEXA_INVALID_DESTINATION;
        ++count;
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    put1(static_cast<uint8_t>(kind));
    put2(static_cast<uint16_t>(total));
    put1(static_cast<uint8_t>(count));
    for (size_t start = 0;;) {
        size_t dot = name.find('.', start);
        size_t end = dot == std::string_view::npos ? name.size() : dot;
        (void)writeShortString(name.substr(start, end - start));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return VEXA_OK;
}

// Fills the header at the start of the buffer with pos_ as the total length and kDxMagic 4 bytes
// in; kDxHeaderSize bytes there must already be reserved, with the content written after them.
vexa_status Stream::writeDxHeader(uint32_t* total) {
    if (pos_ < kDxHeaderSize || pos_ > 0xFFFFFFFFu) return VEXA_EXCEPTION;
    uint8_t* p = mutableData();
    _vexa_set_u32(p, static_cast<uint32_t>(pos_));
    _vexa_set_u32(p + 4, kDxMagic);
    if (total) *total = static_cast<uint32_t>(pos_);
    return VEXA_OK;
}

// Layout shared with readCompressed: var-long uncompressed length, var-long compressed length,
// then the zlib data. The second length is reserved at the width of the first and patched
// afterwards. Null or empty input writes nothing, sets *compressed to false and returns VEXA_OK.
vexa_status Stream::writeCompressed(const void* bytes, int64_t length, bool* compressed) {
    if (compressed == nullptr || length < 0) return VEXA_INVALID_ARG;
    *compressed = false;
    if (bytes == nullptr || length == 0) return VEXA_OK;
    size_t startPos = pos_;
    size_t startEnd = end_;
    auto undo = [&] {
        pos_ = startPos;
        end_ = startEnd;
    };
    writeVarLong(length);
    size_t width = _vexa_GetVarLongSize(length);
    size_t slot = reserve(width);
    size_t dataAt = pos_;
    // compress is given this room and reports through it the bytes it used; ensure may move the
    // buffer, so owned_.get() is read only afterwards.
    uLongf room = static_cast<uLongf>(static_cast<double>(length) * 1.001) + 268;
    ensure(room);
    int rc = ::compress(owned_.get() + dataAt, &room, static_cast<const Bytef*>(bytes),
                        static_cast<uLong>(length));
    if (rc != Z_OK) {
        undo();
        if (rc == Z_MEM_ERROR) return VEXA_NO_MEMORY;
        if (rc == Z_BUF_ERROR) return VEXA_INSUFFICIENT_BUFFER;
        return VEXA_CORRUPT_MSG;
    }
    uint64_t z = room;
    // The result is kept only when it saves space: for length 1000 (width 2) and z 400, 404 < 1000
    // keeps it. Otherwise undo removes everything written here, and *compressed stays false so the
    // caller can write the data uncompressed.
    if (z > 0 && z + 2 * width < static_cast<uint64_t>(length)) {
        pos_ = dataAt + z;
        end_ = std::max(startEnd, pos_);
        vexa_status st = writeForcedVarLongAt(slot, static_cast<int64_t>(z), width);
        if (st != VEXA_OK) {
            undo();
            return st;
        }
        *compressed = true;
        return VEXA_OK;
    }
    undo();
    return VEXA_OK;
}

// ---------------------------------------------------------------- readers

#define VEXA_NEED(n, status)                     \
    do {                                         \
        if (end_ - pos_ < (n)) return (status); \
    } while (0)

// Fails with VEXA_MSG_EOF without moving pos_.
vexa_status Stream::readFloat(float* v) {
    VEXA_NEED(4u, VEXA_MSG_EOF);
    *v = std::bit_cast<float>(_vexa_get_u32(data() + pos_));
    pos_ += 4;
    return VEXA_OK;
}

vexa_status Stream::readDouble(double* v) {
    VEXA_NEED(8u, VEXA_MSG_EOF);
    *v = std::bit_cast<double>(_vexa_get_u64(data() + pos_));
    pos_ += 8;
    return VEXA_OK;
}

// The header tests run in order: 0xF0 comes first because it also has bit 0x20 set and its zero
// nibble would fail the long form; next one byte below 0x80, two bytes for 0x80..0xBF, the long
// form for 0xE0..0xFF, and four bytes for 0xC0..0xDF. For example, 0x81 0x2C gives 0x812C & 0x3FFF
// = 300. pos_ moves only on success.
vexa_status Stream::readVarLong(int64_t* v) {
    VEXA_NEED(1u, VEXA_EOF);
    const uint8_t* p = data() + pos_;
    uint8_t b = p[0];
    if (b == 0xF0) {
        *v = -1;
        pos_ += 1;
    } else if (b < 0x80) {
        *v = b;
        pos_ += 1;
    } else if ((b & 0x40) == 0) {
        VEXA_NEED(2u, VEXA_EOF);
        *v = _vexa_get_u16(p) & 0x3FFF;
        pos_ += 2;
    } else if (b & 0x20) {
        size_t n = b & 0x0F;
        // A 64-bit value holds at most 8 bytes; more would belong to the next field.
        if (n < 1 || n > kMaxVarLongBytes) return VEXA_CORRUPT_MSG;
        VEXA_NEED(n + 1, VEXA_EOF);
        uint64_t x = 0;
        for (size_t i = 1; i <= n; ++i) x = (x << 8) | p[i];
        *v = static_cast<int64_t>(x);
        pos_ += n + 1;
    } else {
        VEXA_NEED(4u, VEXA_EOF);
        *v = _vexa_get_u32(p) & 0x1FFFFFFF;
        pos_ += 4;
    }
    return VEXA_OK;
}

// Any failure, including an unknown type byte, puts pos_ back before the type byte. Type 5
// zero-extends through uint32_t, so 0xFFFFFFFF reads back as 4294967295, the value writeTypedLong
// wrote.
vexa_status Stream::readTypedLong(int64_t* v) {
    VEXA_NEED(1u, VEXA_MSG_EOF);
    size_t start = pos_;
    uint8_t type = data()[pos_++];
    vexa_status st = VEXA_OK;
    switch (type) {
        case 2: {
            uint8_t x;
            st = readUnsignedByte(&x);
            if (st == VEXA_OK) *v = x;
            break;
        }
        case 4: {
            uint16_t x;
            st = readUnsignedShort(&x);
            if (st == VEXA_OK) *v = x;
            break;
        }
        case 5: {
            int32_t x;
            st = readInt(&x);
            if (st == VEXA_OK) *v = static_cast<uint32_t>(x);
            break;
        }
        case 6: st = readLong(v); break;
        default: st = VEXA_INVALID_TYPE; break;
    }
    if (st != VEXA_OK) pos_ = start;
    return st;
}

// The length counts the trailing nul, and 0 or -1 means a null string. The returned view points
// into the stream's bytes rather than a copy; on any error pos_ returns to the start.
vexa_status Stream::readString(std::string_view* text, bool* isNull) {
    size_t start = pos_;
    int64_t n;
    vexa_status st = readVarLong(&n);
    if (st != VEXA_OK) return st;
    if (n == 0 || n == -1) {
        *text = {};
        *isNull = true;
        return VEXA_OK;
    }
    if (n < -1) {
        pos_ = start;
        return VEXA_CORRUPT_MSG;
    }
    if (static_cast<uint64_t>(n) > remaining()) {
        pos_ = start;
        return VEXA_EOF;
    }
    const uint8_t* p = data() + pos_;
    // The last counted byte must be the nul, so the view of n - 1 characters is followed by a
    // terminator in the buffer.
    if (p[n - 1] != 0) {
        pos_ = start;
        return VEXA_CORRUPT_MSG;
    }
    *text = std::string_view(reinterpret_cast<const char*>(p), static_cast<size_t>(n - 1));
    *isNull = false;
    pos_ += static_cast<size_t>(n);
    return VEXA_OK;
}

// Only peeks until everything checks out, so pos_ is unchanged on failure; a length byte below 2
// cannot cover itself and the nul.
vexa_status Stream::readShortString(std::string_view* text) {
    VEXA_NEED(1u, VEXA_EOF);
    uint8_t b = data()[pos_];
    if (b < 2) return VEXA_CORRUPT_MSG;
    size_t len = b - 2u;
    VEXA_NEED(len + 2, VEXA_EOF);
    const uint8_t* p = data() + pos_ + 1;
    if (p[len] != 0) return VEXA_CORRUPT_MSG;
    *text = std::string_view(reinterpret_cast<const char*>(p), len);
    pos_ += len + 2;
    return VEXA_OK;
}

// -1 gives nullptr and -1; otherwise the pointer is into the stream's bytes, and a zero length
// gives a pointer with length 0.
vexa_status Stream::readBytes(const uint8_t** bytes, int64_t* length) {
    size_t start = pos_;
    int64_t n;
    vexa_status st = readVarLong(&n);
    if (st != VEXA_OK) return st;
    if (n == -1) {
        *bytes = nullptr;
        *length = -1;
        return VEXA_OK;
    }
    if (n < -1) {
        pos_ = start;
        return VEXA_CORRUPT_MSG;
    }
    if (static_cast<uint64_t>(n) > remaining()) {
        pos_ = start;
        return VEXA_EOF;
    }
    *bytes = data() + pos_;
    *length = n;
    pos_ += static_cast<size_t>(n);
    return VEXA_OK;
}

// Two-byte length then the bytes, with pos_ unchanged when either part is short.
vexa_status Stream::readUTF(const uint8_t** bytes, uint16_t* length) {
    VEXA_NEED(2u, VEXA_MSG_EOF);
    uint16_t n = _vexa_get_u16(data() + pos_);
    VEXA_NEED(2u + n, VEXA_MSG_EOF);
    *bytes = data() + pos_ + 2;
    *length = n;
    pos_ += 2u + n;
    return VEXA_OK;
}

vexa_status Stream::readRaw(const uint8_t** bytes, size_t length) {
    VEXA_NEED(length, VEXA_EOF);
    *bytes = data() + pos_;
    pos_ += length;
    return VEXA_OK;
}

// Mirrors writeDestination. *kind and *name are set before the later checks, so on failure they
// may hold partial values while pos_ goes back to the start.
vexa_status Stream::readDestination(int* kind, std::string* name) {
    size_t start = pos_;
    auto fail = [&](vexa_status st) {
        pos_ = start;
        return st;
    };
    uint8_t k;
    if (readUnsignedByte(&k) != VEXA_OK) return VEXA_EOF;
    if (k > 2) return fail(VEXA_EXCEPTION);
    name->clear();
    *kind = k;
    if (k == 0) return VEXA_OK;
    uint16_t total;
    if (readUnsignedShort(&total) != VEXA_OK) return fail(VEXA_EOF);
    // A kind with a zero total means an empty name, as writeDestination writes it.
    if (total == 0) return VEXA_OK;
    // The total counts its own 2 bytes and the count byte; every element must lie inside it.
    if (total < 3) return fail(VEXA_EXCEPTION);
    if (remaining() < total - 2u) return fail(VEXA_EOF);
    size_t sectionEnd = pos_ + total - 2u;
    uint8_t count = 0;
    if (readUnsignedByte(&count) != VEXA_OK) return fail(VEXA_EOF);
    name->reserve(total);
    for (unsigned i = 0; i < count; ++i) {
        if (pos_ >= sectionEnd) return fail(VEXA_EXCEPTION);
        std::string_view element;
        // Each element is parsed through a parser bounded at sectionEnd, so its length byte cannot
        // reach past the section.
        Stream inner = Stream::parser(data() + pos_, sectionEnd - pos_);
        if (inner.readShortString(&element) != VEXA_OK) return fail(VEXA_EXCEPTION);
        if (i) name->push_back('.');
        name->append(element);
        pos_ += inner.position();
    }
    // The elements must fill the section exactly, with nothing left unread inside it.
    if (pos_ != sectionEnd || name->size() + 1 > total) return fail(VEXA_EXCEPTION);
    return VEXA_OK;
}

// The magic at offset 4 is checked before the total is taken; the total is not compared with the
// data that follows.
vexa_status Stream::readDxHeader(uint32_t* total) {
    VEXA_NEED(kDxHeaderSize, VEXA_MSG_EOF);
    const uint8_t* p = data() + pos_;
    if (_vexa_get_u32(p + 4) != kDxMagic) return VEXA_EXCEPTION;
    *total = _vexa_get_u32(p);
    pos_ += kDxHeaderSize;
    return VEXA_OK;
}

// The output holds a 4-byte field with total - 4, then (when keepPrefix is set) the wire bytes of
// the uncompressed-length var-long, then the u decompressed bytes. On success pos_ ends after the
// compressed data; on failure it returns to the start.
vexa_status Stream::readCompressed(std::unique_ptr<uint8_t[]>* out, size_t* outSize, bool keepPrefix,
                                   size_t maxSize) {
    size_t start = pos_;
    auto fail = [&](vexa_status st) {
        pos_ = start;
        return st;
    };
    int64_t u, z;
    vexa_status st = readVarLong(&u);
    if (st != VEXA_OK) return fail(st);
    size_t prefixAt = start;
    size_t prefixLen = pos_ - start;
    if ((st = readVarLong(&z)) != VEXA_OK) return fail(st);
    if (u < 0 || z < 0) return fail(VEXA_CORRUPT_MSG);
    if (static_cast<uint64_t>(z) > remaining()) return fail(VEXA_EOF);
    size_t head = 4 + (keepPrefix ? prefixLen : 0);
    // The uncompressed length comes from the wire: refuse what cannot be real
    // before allocating for it.
    uint64_t limit = std::min<uint64_t>({maxSize, 0x7FFFFFFFu - head,
                                         static_cast<uint64_t>(z) * kMaxDeflateRatio + 64});
    if (static_cast<uint64_t>(u) > limit) return fail(VEXA_CORRUPT_MSG);
    size_t total = head + static_cast<size_t>(u);
    auto buf = std::make_unique_for_overwrite<uint8_t[]>(total);
    uLongf produced = static_cast<uLongf>(u);
    int rc = ::uncompress(buf.get() + head, &produced, data() + pos_, static_cast<uLong>(z));
    if (rc == Z_MEM_ERROR) return fail(VEXA_NO_MEMORY);
    // The output must be exactly u bytes, so a block that inflates short is reported as corrupt.
    if (rc != Z_OK || produced != static_cast<uLongf>(u)) return fail(VEXA_CORRUPT_MSG);
    _vexa_set_u32(buf.get(), static_cast<uint32_t>(total - 4));
    if (keepPrefix) std::memcpy(buf.get() + 4, data() + prefixAt, prefixLen);
    pos_ += static_cast<size_t>(z);
    *out = std::move(buf);
    *outSize = total;
    return VEXA_OK;
}

// The wire length is in bytes and must be a non-negative multiple of the element size, e.g. 12
// bytes of 4-byte elements gives count 3. Each element is read with _vexa_get_u16/32/64 and stored
// in native form; a zero length resets *out and sets count 0.
vexa_status Stream::readArray(int type, std::unique_ptr<uint8_t[]>* out, uint32_t* count) {
    size_t elem = _vexaStream_getArrayElementSize(type);
    if (elem == 0) return VEXA_INVALID_TYPE;
    size_t start = pos_;
    int64_t n;
    vexa_status st = readVarLong(&n);
    if (st != VEXA_OK) return st;
    if (n < 0 || static_cast<uint64_t>(n) % elem != 0) {
        pos_ = start;
        return VEXA_CORRUPT_MSG;
    }
    if (static_cast<uint64_t>(n) > remaining()) {
        pos_ = start;
        return VEXA_EOF;
    }
    if (static_cast<uint64_t>(n) / elem > 0xFFFFFFFFu) {
        pos_ = start;
        return VEXA_CORRUPT_MSG;
    }
    size_t bytes = static_cast<size_t>(n);
    *count = static_cast<uint32_t>(bytes / elem);
    if (bytes == 0) {
        out->reset();
        return VEXA_OK;
    }
    auto block = std::make_unique_for_overwrite<uint8_t[]>(bytes);
    const uint8_t* p = data() + pos_;
    for (size_t i = 0; i < bytes; i += elem) {
        switch (elem) {
            case 2: { uint16_t x = _vexa_get_u16(p + i); std::memcpy(block.get() + i, &x, 2); break; }
            case 4: { uint32_t x = _vexa_get_u32(p + i); std::memcpy(block.get() + i, &x, 4); break; }
            default: { uint64_t x = _vexa_get_u64(p + i); std::memcpy(block.get() + i, &x, 8); break; }
        }
    }
    pos_ += bytes;
    *out = std::move(block);
    return VEXA_OK;
}

// Writes the byte count as a var-long, then each element: 2-byte values high byte first, 8-byte
// values as the high then the low 32 bits. Sources are read with memcpy, so unaligned input works;
// count * elem is computed in 64 bits and cannot overflow.
vexa_status Stream::writeArray(int type, const void* elements, uint32_t count) {
    size_t elem = _vexaStream_getArrayElementSize(type);
    if (elem == 0) return VEXA_INVALID_TYPE;
    uint64_t bytes = uint64_t{count} * elem;
    writeVarLong(static_cast<int64_t>(bytes));
    if (bytes == 0) return VEXA_OK;
    ensure(static_cast<size_t>(bytes));
    const uint8_t* src = static_cast<const uint8_t*>(elements);
    uint8_t* dst = owned_.get() + pos_;
    for (size_t i = 0; i < bytes; i += elem) {
        switch (elem) {
            case 2: { uint16_t x; std::memcpy(&x, src + i, 2); dst[i] = uint8_t(x >> 8); dst[i + 1] = uint8_t(x); break; }
            case 4: { uint32_t x; std::memcpy(&x, src + i, 4); _vexa_set_u32(dst + i, x); break; }
            default: {
                uint64_t x; std::memcpy(&x, src + i, 8);
                _vexa_set_u32(dst + i, uint32_t(x >> 32)); _vexa_set_u32(dst + i + 4, uint32_t(x));
                break;
            }
        }
    }
    pos_ += static_cast<size_t>(bytes);
    if (pos_ > end_) end_ = pos_;
    return VEXA_OK;
}

#undef VEXA_NEED

}  // namespace vex
