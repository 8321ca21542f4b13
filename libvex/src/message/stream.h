// The byte cursor through which every frame is written and parsed, with the
// wire's primitive encodings. All integers are big-endian.
//
// Ownership: a stream either owns a growable buffer (made empty or from a copy)
// or, in parser mode, reads bytes that belong to someone else; the first write
// to a parser copies those bytes into an owned buffer.
//
// Errors: writers that only grow the buffer return nothing and throw
// std::bad_alloc when memory runs out (the public entry points turn it into
// VEXA_NO_MEMORY); writers that check their input and every reader return a
// vexa_status. Readers never move the cursor on failure and never read past
// the end of the readable bytes.
#pragma once

#include "vexa/status.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>

namespace vex {

// Magic word that follows the frame length in every frame header.
inline constexpr uint32_t kDxMagic = 0x9955EEAAu;
inline constexpr size_t kDxHeaderSize = 8;

// Destination kinds on the wire.
inline constexpr int kDestNone = 0;
inline constexpr int kDestQueue = 1;
inline constexpr int kDestTopic = 2;

// Process-wide switch: may received texts and bytes point into the wire copy
// instead of being copied out. Opening the library sets it (on unless
// "VEXA_CCLIENT_NOWIREREF" is 1).
void _vexaStream_setWireRefAllowed(bool allowed);
bool _vexaStream_wireRefAllowed();

// Big-endian load helpers over raw bytes.
inline uint16_t _vexa_get_u16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline uint32_t _vexa_get_u32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
inline uint64_t _vexa_get_u64(const uint8_t* p) {
    return (uint64_t{_vexa_get_u32(p)} << 32) | _vexa_get_u32(p + 4);
}
inline void _vexa_set_u32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

// Encoded size of a variable-length long.
inline size_t _vexa_GetVarLongSize(int64_t value) {
    uint64_t v = static_cast<uint64_t>(value);
    if (value == -1 || v < 0x80) return 1;
    if (v < 0x4000) return 2;
    if (v < 0x20000000) return 4;
    return 1 + (8 - static_cast<size_t>(__builtin_clzll(v)) / 8);
}
// Encoded size of a typed long (type byte included).
size_t _vexaBuf_GetTypedLongSize(int64_t value);
// Bytes per element of an array field type (12..16), 0 for any other type.
size_t _vexaStream_getArrayElementSize(int type);
// Wire size of a destination with the given name (kind byte included).
size_t _vexaStream_getDestinationWireSize(std::string_view name);

class Stream {
public:
    // An owned, empty stream able to take `capacity` bytes before growing.
    explicit Stream(size_t capacity = 128);
    // A parser over foreign bytes (not copied; they must outlive the parsing).
    static Stream parser(const void* data, size_t length);
    // An owned copy of the bytes, positioned at the start for reading.
    static Stream copyOf(const void* data, size_t length);

    Stream(Stream&& other) noexcept;
    Stream& operator=(Stream&& other) noexcept;
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;
    ~Stream() = default;

    // --- state ---
    bool isParser() const { return foreign_ != nullptr; }
    const uint8_t* data() const { return foreign_ ? foreign_ : owned_.get(); }
    // Writable pointer to the bytes (copies a parser's bytes first).
    uint8_t* mutableData();
    size_t position() const { return pos_; }
    // Number of readable bytes: the written length, or the parsed length.
    size_t size() const { return end_; }
    size_t remaining() const { return end_ - pos_; }
    size_t capacity() const { return foreign_ ? end_ : cap_; }
    // Moves the cursor (clamped to the readable end).
    void setPosition(size_t position) { pos_ = position < end_ ? position : end_; }
    // Drops everything after `length` (the cursor moves back if it was beyond).
    void truncate(size_t length) {
        if (length < end_) end_ = length;
        if (pos_ > end_) pos_ = end_;
    }
    // Sets the readable length (clamped to the capacity) and the cursor to 0.
    void setReadLength(size_t length);
    // Empties an owned stream (keeping its buffer) or repoints a parser.
    void clear();
    void setParserData(const void* data, size_t length);
    // Takes the owned bytes out; the stream becomes empty. Null for a parser.
    std::unique_ptr<uint8_t[]> detach(size_t* length);
    // Moves the cursor forward by at most `count`; returns how far it moved.
    size_t skip(size_t count) {
        size_t n = count < end_ - pos_ ? count : end_ - pos_;
        pos_ += n;
        return n;
    }
    // Makes room for `count` more bytes at the cursor (may throw bad_alloc).
    void ensure(size_t count);
    // Reserves `count` bytes at the cursor for a value filled in later; returns their position.
    size_t reserve(size_t count);

    // --- fixed-width writers (grow as needed) ---
    void write(const void* bytes, size_t length) {
        if (length == 0) return;
        if (foreign_ || pos_ + length > cap_) ensure(length);
        std::memcpy(owned_.get() + pos_, bytes, length);
        pos_ += length;
        if (pos_ > end_) end_ = pos_;
    }
    void writeByte(int8_t v) { put1(static_cast<uint8_t>(v)); }
    void writeBoolean(bool v) { put1(v ? 1 : 0); }
    void writeChar(uint16_t v) { put2(v); }
    void writeShort(int16_t v) { put2(static_cast<uint16_t>(v)); }
    void writeInt(int32_t v) { put4(static_cast<uint32_t>(v)); }
    void writeLong(int64_t v) { put8(static_cast<uint64_t>(v)); }
    void writeFloat(float v);
    void writeDouble(double v);
    void writeVarLong(int64_t v) {
        if (static_cast<uint64_t>(v) < 0x80)
            put1(static_cast<uint8_t>(v));
        else
            writeLongVarLong(v);
    }
    void writeTypedLong(int64_t v);
    // Text plus its NUL (N = length + 1); null text as N = 0.
    void writeString(const char* text);
    void writeString(std::string_view text) {
        size_t n = text.size() + 1;
        if (n < 0x80 && !foreign_ && cap_ - pos_ > n) {
            // The common short text: length byte, text and NUL in one go.
            uint8_t* p = owned_.get() + pos_;
            p[0] = static_cast<uint8_t>(n);
            if (n > 1) std::memcpy(p + 1, text.data(), n - 1);
            p[n] = 0;
            pos_ += n + 1;
            if (pos_ > end_) end_ = pos_;
            return;
        }
        writeLongString(text);
    }
    // Bytes block; a null block (bytes == nullptr) as N = -1.
    void writeBytes(const void* bytes, int64_t length);

    // --- writers that check their input ---
    // Overwrites 4 or 2 bytes at an earlier position (VEXA_EXCEPTION past the written end).
    vexa_status writeIntAt(size_t position, int32_t v);
    vexa_status writeShortAt(size_t position, int16_t v);
    // Variable-length long of exactly `width` bytes (1, 2, 4 or 5..9).
    vexa_status writeForcedVarLong(int64_t v, size_t width);
    vexa_status writeForcedVarLongAt(size_t position, int64_t v, size_t width);
    // 2-byte length and the bytes, no NUL (VEXA_INVALID_SIZE over 65535).
    vexa_status writeUTF(const void* bytes, size_t length);
    // Length + 2 in one byte, the text, a NUL (VEXA_INVALID_SIZE over 127).
    vexa_status writeShortString(std::string_view text);
    // Kind byte then the subject; kind 0 writes the single byte 0.
    vexa_status writeDestination(int kind, std::string_view name);
    // Fills the 8 bytes reserved at position 0 with the length written so far and the magic.
    vexa_status writeDxHeader(uint32_t* total);
    // Writes a compressed block when that is smaller than the input; otherwise
    // writes nothing and reports compressed = false.
    vexa_status writeCompressed(const void* bytes, int64_t length, bool* compressed);

    // --- readers ---
    // Fixed-width readers give VEXA_MSG_EOF when too few bytes remain.
    vexa_status readByte(int8_t* v) {
        uint8_t b;
        vexa_status st = readUnsignedByte(&b);
        if (st == VEXA_OK) *v = static_cast<int8_t>(b);
        return st;
    }
    vexa_status readUnsignedByte(uint8_t* v) {
        if (end_ == pos_) return VEXA_MSG_EOF;
        *v = data()[pos_++];
        return VEXA_OK;
    }
    vexa_status readBoolean(bool* v) {
        uint8_t b;
        vexa_status st = readUnsignedByte(&b);
        if (st == VEXA_OK) *v = b != 0;
        return st;
    }
    vexa_status readChar(uint16_t* v) { return readUnsignedShort(v); }
    vexa_status readShort(int16_t* v) {
        uint16_t x;
        vexa_status st = readUnsignedShort(&x);
        if (st == VEXA_OK) *v = static_cast<int16_t>(x);
        return st;
    }
    vexa_status readUnsignedShort(uint16_t* v);
    vexa_status readInt(int32_t* v);
    vexa_status readLong(int64_t* v);
    vexa_status readFloat(float* v);
    vexa_status readDouble(double* v);
    // VEXA_EOF when short; VEXA_CORRUPT_MSG for a long form of more than 8 bytes.
    vexa_status readVarLong(int64_t* v);
    // VEXA_INVALID_TYPE for a type byte other than 2, 4, 5, 6.
    vexa_status readTypedLong(int64_t* v);
    // A view of the text in the buffer, NUL-terminated in place; isNull for N = 0 or -1.
    // VEXA_EOF when N passes the end, VEXA_CORRUPT_MSG for N < -1 or a missing NUL.
    vexa_status readString(std::string_view* text, bool* isNull);
    // Short string form (lengths checked, NUL required).
    vexa_status readShortString(std::string_view* text);
    // A view of a bytes block; *bytes is null and *length -1 for a null block.
    vexa_status readBytes(const uint8_t** bytes, int64_t* length);
    // 2-byte length then the bytes (no NUL).
    vexa_status readUTF(const uint8_t** bytes, uint16_t* length);
    // Exactly `length` raw bytes (VEXA_EOF when short).
    vexa_status readRaw(const uint8_t** bytes, size_t length);
    // Kind byte and name (empty name for a destination without one); kind 0 = none.
    vexa_status readDestination(int* kind, std::string* name);
    // Reads and checks the frame header.
    vexa_status readDxHeader(uint32_t* total);
    // Reads a compressed block and returns a complete body wire: a 4-byte
    // big-endian length followed by the uncompressed bytes (with the encoded
    // uncompressed length kept in front of them when keepPrefix is set).
    // `maxSize` bounds the uncompressed length.
    vexa_status readCompressed(std::unique_ptr<uint8_t[]>* out, size_t* outSize, bool keepPrefix,
                               size_t maxSize);
    // Array payload: byte count (a multiple of the element size) and the elements
    // converted to host order into `out`.
    vexa_status readArray(int type, std::unique_ptr<uint8_t[]>* out, uint32_t* count);
    // Writes `count` host-order elements of an array type as a byte count and big-endian values.
    vexa_status writeArray(int type, const void* elements, uint32_t count);

private:
    struct ParserTag {};
    // A parser without any owned buffer (nothing is allocated until a write).
    explicit Stream(ParserTag) {}
    void writeLongVarLong(int64_t v);
    void writeLongString(std::string_view text);

    void put1(uint8_t v) {
        if (pos_ + 1 > cap_ || foreign_) ensure(1);
        owned_[pos_++] = v;
        if (pos_ > end_) end_ = pos_;
    }
    void put2(uint16_t v) {
        uint8_t b[2] = {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
        write(b, 2);
    }
    void put4(uint32_t v) {
        uint8_t b[4] = {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
                        static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
        write(b, 4);
    }
    void put8(uint64_t v) {
        uint8_t b[8];
        for (int i = 7; i >= 0; --i, v >>= 8) b[i] = static_cast<uint8_t>(v);
        write(b, 8);
    }

    std::unique_ptr<uint8_t[]> owned_;
    const uint8_t* foreign_ = nullptr;
    size_t cap_ = 0;
    size_t end_ = 0;
    size_t pos_ = 0;
};

inline vexa_status Stream::readUnsignedShort(uint16_t* v) {
    if (end_ - pos_ < 2) return VEXA_MSG_EOF;
    *v = _vexa_get_u16(data() + pos_);
    pos_ += 2;
    return VEXA_OK;
}

inline vexa_status Stream::readInt(int32_t* v) {
    if (end_ - pos_ < 4) return VEXA_MSG_EOF;
    *v = static_cast<int32_t>(_vexa_get_u32(data() + pos_));
    pos_ += 4;
    return VEXA_OK;
}

inline vexa_status Stream::readLong(int64_t* v) {
    if (end_ - pos_ < 8) return VEXA_MSG_EOF;
    *v = static_cast<int64_t>(_vexa_get_u64(data() + pos_));
    pos_ += 8;
    return VEXA_OK;
}

}  // namespace vex
