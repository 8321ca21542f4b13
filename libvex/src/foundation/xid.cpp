/*
 * Builds, serializes and prints transaction identifiers. The wire form is three big-endian 32-bit
 * integers (format ID, gtrid length, bqual length), then the gtrid and bqual bytes, then a 32-bit
 * trailer. Messages carry it as byte properties named xid0, xid1 and so on, read and written
 * through getter and setter callbacks the caller passes in. Every path checks both lengths against
 * the data area before copying. The data can also be turned into text with %XX escapes and back.
 */
#include "vexa/internal/xid.h"

#include <cstdio>
#include <cstring>
#include <new>

namespace vex {

namespace {

bool lengthsFit(int32_t gtrid, int32_t bqual) {
    // The sum is taken in 64 bits, so two large lengths cannot overflow into a small one.
    return gtrid >= 0 && bqual >= 0 && static_cast<int64_t>(gtrid) + bqual <= VEXA_XID_DATA_SIZE;
}

void putInt(std::vector<unsigned char>* out, int32_t v) {
    // Most significant byte first: 0x01020304 appends 01 02 03 04, and -1 appends FF four times.
    auto u = static_cast<uint32_t>(v);
    for (int shift = 24; shift >= 0; shift -= 8) out->push_back(static_cast<unsigned char>(u >> shift));
}

int32_t getInt(const unsigned char* p) {
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
                                static_cast<uint32_t>(p[2]) << 8 | static_cast<uint32_t>(p[3]));
}

// Bytes kept as they are in text form. '%' is not among them, so it is always escaped and the text
// decodes back to the same bytes.
bool printable(unsigned char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    if (c >= 0x28 && c <= 0x2F) return true;
    switch (c) {
        case 0x23: case 0x24: case 0x26: case 0x3A: case 0x3C: case 0x3E: case 0x40: case 0x5B: case 0x5D:
        case 0x5F:
            return true;
        default:
            return false;
    }
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

vexa_status _vexaXid_Init(vexaXid* xid, int32_t formatID, int32_t gtridLength, int32_t bqualLength,
                          const void* bytes) {
    if (xid == nullptr || !lengthsFit(gtridLength, bqualLength)) return VEXA_INVALID_ARG;
    int32_t n = gtridLength + bqualLength;
    // A zero total length allows a null bytes pointer and leaves data untouched.
    if (n > 0 && bytes == nullptr) return VEXA_INVALID_ARG;
    xid->formatID = formatID;
    xid->gtrid_length = gtridLength;
    xid->bqual_length = bqualLength;
    if (n > 0) std::memcpy(xid->data, bytes, static_cast<size_t>(n));
    return VEXA_OK;
}

int32_t _vexaXid_Size(const vexaXid* xid) {
    if (xid == nullptr) return 0;
    // Encoded size without the trailer: gtrid 3 and bqual 2 give 12 + 5 = 17.
    return 12 + xid->gtrid_length + xid->bqual_length;
}

vexa_status _vexaXid_Encode(const vexaXid* xid, int32_t trailer, std::vector<unsigned char>* out) {
    if (xid == nullptr || out == nullptr || !lengthsFit(xid->gtrid_length, xid->bqual_length))
        return VEXA_INVALID_ARG;
    try {
        // Replaces the old content of out. The reserve adds 4 for the trailer, so the example
        // above encodes to 21 bytes.
        out->clear();
        out->reserve(static_cast<size_t>(_vexaXid_Size(xid)) + 4);
        putInt(out, xid->formatID);
        putInt(out, xid->gtrid_length);
        putInt(out, xid->bqual_length);
        out->insert(out->end(), xid->data, xid->data + xid->gtrid_length + xid->bqual_length);
        putInt(out, trailer);
    } catch (const std::bad_alloc&) {
        return VEXA_NO_MEMORY;
    }
    return VEXA_OK;
}

vexa_status _vexaXid_Decode(const unsigned char* bytes, int32_t length, vexaXid* xid, int32_t* trailer) {
    if (xid == nullptr || (bytes == nullptr && length > 0) || length < 0) return VEXA_INVALID_ARG;
    // Fewer than the 12 header bytes is a short read (VEXA_EOF), not corruption.
    if (length < 12) return VEXA_EOF;
    int32_t formatID = getInt(bytes);
    int32_t gtrid = getInt(bytes + 4);
    int32_t bqual = getInt(bytes + 8);
    // The data area holds 128 bytes: lengths from the wire are checked before any copy.
    if (!lengthsFit(gtrid, bqual)) return VEXA_CORRUPT_MSG;
    int32_t n = gtrid + bqual;
    if (length - 12 < n) return VEXA_EOF;
    // xid is written only after every check passes, so a failed decode leaves it unchanged.
    xid->formatID = formatID;
    xid->gtrid_length = gtrid;
    xid->bqual_length = bqual;
    std::memcpy(xid->data, bytes + 12, static_cast<size_t>(n));
    // The trailer is optional: with fewer than 4 bytes left it is not written and the call still
    // succeeds.
    if (trailer != nullptr && length - 12 - n >= 4) *trailer = getInt(bytes + 12 + n);
    return VEXA_OK;
}

// "xid" followed by the decimal index, such as xid0 or xid12.
void _vexaXid_PropertyName(int32_t index, char name[14]) { std::snprintf(name, 14, "%s%d", "xid", index); }

vexa_status _vexaXid_SetProperty(vexaXidBytesSetter set, void* message, const vexaXid* xid, int32_t trailer,
                                 int32_t index) {
    if (set == nullptr) return VEXA_INVALID_ARG;
    std::vector<unsigned char> bytes;
    vexa_status st = _vexaXid_Encode(xid, trailer, &bytes);
    if (st != VEXA_OK) return st;
    char name[14];
    _vexaXid_PropertyName(index, name);
    return set(message, name, bytes.data(), static_cast<int32_t>(bytes.size()));
}

vexa_status _vexaXid_GetProperty(vexaXidBytesGetter get, void* message, vexaXid* xid, int32_t* trailer,
                                 int32_t index) {
    if (get == nullptr || xid == nullptr) return VEXA_INVALID_ARG;
    char name[14];
    _vexaXid_PropertyName(index, name);
    const unsigned char* bytes = nullptr;
    int32_t length = 0;
    vexa_status st = get(message, name, &bytes, &length);
    if (st != VEXA_OK) return st;
    return _vexaXid_Decode(bytes, length, xid, trailer);
}

vexa_status _vexaXid_CountProperties(vexaXidBytesGetter get, void* message, int32_t* count) {
    if (get == nullptr || count == nullptr) return VEXA_INVALID_ARG;
    // Probes xid0, xid1 and so on until the getter reports VEXA_NOT_FOUND, so a gap ends the
    // count. Any other error is returned with count unset.
    for (int32_t i = 0;; ++i) {
        char name[14];
        _vexaXid_PropertyName(i, name);
        const unsigned char* bytes = nullptr;
        int32_t length = 0;
        vexa_status st = get(message, name, &bytes, &length);
        if (st == VEXA_NOT_FOUND) {
            *count = i;
            return VEXA_OK;
        }
        if (st != VEXA_OK) return st;
    }
}

int32_t _vexaXid_DataToText(const vexaXid* xid, char* text, int32_t size) {
    if (text == nullptr || size <= 0) return 0;
    text[0] = '\0';
    if (xid == nullptr || !lengthsFit(xid->gtrid_length, xid->bqual_length)) return 0;
    int32_t n = xid->gtrid_length + xid->bqual_length;
    // In the worst case every byte becomes three characters, plus the terminator. A smaller buffer
    // gets "insufficient buffer", truncated to fit, and its length.
    if (size < 3 * n + 1) {
        std::snprintf(text, static_cast<size_t>(size), "%s", "insufficient buffer");
        return static_cast<int32_t>(std::strlen(text));
    }
    int32_t used = 0;
    for (int32_t i = 0; i < n; ++i) {
        auto c = static_cast<unsigned char>(xid->data[i]);
        if (printable(c))
            text[used++] = static_cast<char>(c);
        else
            used += std::snprintf(text + used, 4, "%c%02X", '%', c);
    }
    text[used] = '\0';
    return used;
}

int32_t _vexaXid_TextToData(const char* text, unsigned char* bytes, int32_t capacity) {
    // Returns the byte count, or 0 for a bad escape or too small a capacity, which looks the same
    // as empty text.
    if (text == nullptr || bytes == nullptr) return 0;
    int32_t n = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        unsigned char b = 0;
        if (*p == '%') {
            int hi = hexValue(p[1]);
            // p[2] is not read when p[1] is not hex, so a '%' right before the terminator never
            // reads past it.
            int lo = hi < 0 ? -1 : hexValue(p[2]);
            if (lo < 0) return 0;
            b = static_cast<unsigned char>(hi * 16 + lo);
            p += 2;
        } else {
            b = static_cast<unsigned char>(*p);
        }
        // Capacity is checked byte by byte; bytes already written stay in the buffer when this
        // fails.
        if (n >= capacity) return 0;
        bytes[n++] = b;
    }
    return n;
}

}  // namespace vex
