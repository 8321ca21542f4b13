// XA transaction identifiers: building, the bytes-property encoding used in
// admin requests and replies, and the printable form of their data.
#pragma once

#include "vexa/globals.h"

#include <cstdint>
#include <vector>

namespace vex {

// Sets the three numbers and copies gtridLength + bqualLength bytes.
// VEXA_INVALID_ARG for a negative length or more than 128 bytes in all.
vexa_status _vexaXid_Init(vexaXid* xid, int32_t formatID, int32_t gtridLength, int32_t bqualLength,
                          const void* bytes);
// 12 + gtrid_length + bqual_length.
int32_t _vexaXid_Size(const vexaXid* xid);

// The property value: formatID, gtrid_length, bqual_length (big-endian 32-bit),
// the data, then the 32-bit trailer (0 in requests, the state in replies).
vexa_status _vexaXid_Encode(const vexaXid* xid, int32_t trailer, std::vector<unsigned char>* out);
// VEXA_EOF when the data are cut short; VEXA_CORRUPT_MSG when the lengths are
// negative or pass 128 bytes together. A missing trailer leaves *trailer alone.
vexa_status _vexaXid_Decode(const unsigned char* bytes, int32_t length, vexaXid* xid, int32_t* trailer);
// "xid<index>": xid0, xid1, ...
void _vexaXid_PropertyName(int32_t index, char name[14]);

// The message side: reading and writing a bytes property of a message.
using vexaXidBytesSetter = vexa_status (*)(void* message, const char* name, const unsigned char* bytes,
                                           int32_t length);
using vexaXidBytesGetter = vexa_status (*)(void* message, const char* name, const unsigned char** bytes,
                                           int32_t* length);
vexa_status _vexaXid_SetProperty(vexaXidBytesSetter set, void* message, const vexaXid* xid, int32_t trailer,
                                 int32_t index);
// `trailer` may be null when the caller does not want it.
vexa_status _vexaXid_GetProperty(vexaXidBytesGetter get, void* message, vexaXid* xid, int32_t* trailer,
                                 int32_t index);
// The number of consecutive identifier properties from xid0 on.
vexa_status _vexaXid_CountProperties(vexaXidBytesGetter get, void* message, int32_t* count);
// The bytes-property writer and reader of a library message (`message` is a
// vexaMsg), for the three functions above.
vexa_status _vexaXid_MessageSetter(void* message, const char* name, const unsigned char* bytes, int32_t length);
vexa_status _vexaXid_MessageGetter(void* message, const char* name, const unsigned char** bytes, int32_t* length);

// Printable data: letters, digits and #$&()*+,-./:<>@[]_ stand for themselves,
// every other byte is "%XX". Needs 3 characters a byte plus the NUL, else the
// text is "insufficient buffer" (cut to the room). Returns the text's length.
int32_t _vexaXid_DataToText(const vexaXid* xid, char* text, int32_t size);
// The reverse: the number of bytes produced, or 0 for a null or empty text, a
// malformed "%XX" or more bytes than `capacity`.
int32_t _vexaXid_TextToData(const char* text, unsigned char* bytes, int32_t capacity);

}  // namespace vex
