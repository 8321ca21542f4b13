// Message printing for the library's own traces and the admin shell.
#pragma once

#include <cstddef>
#include <cstdio>

#include "vexa/msg.h"

namespace vex {

// Prints one message as a line of text: to `file` when it is given (ending in
// "}\n" and a flush), otherwise into *buffer, advancing *buffer and
// shrinking *size as text is written (ending in "}"). Stops with
// VEXA_INSUFFICIENT_BUFFER when the next piece may not fit.
vexa_status _vexaMsg_PrintEx(FILE* file, char** buffer, size_t* size, vexaMsg message);
// The same for one public field record.
vexa_status _vexaMsgField_PrintEx(FILE* file, char** buffer, size_t* size, const vexaMsgField* field);
// The message's text into a buffer of `size` bytes.
vexa_status _vexaMsg_ConvertToString(vexaMsg message, char* buffer, size_t size);

// Builds a message from a frame held in `length` bytes (a server's bytes
// field): a frame whose stated length is 8 or less or passes `length` gives
// VEXA_CORRUPT_MSG instead of a read past the field.
vexa_status _vexaMsg_CreateFromBytesEx(vexaMsg* message, const void* bytes, size_t length);

}  // namespace vex
