// Typed properties of the protocol's control messages: setters that build a
// request and strict readers for a reply's fields.
#pragma once

#include "vexa/msg.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace vex {

void _vexaProp_setBoolean(vexaMsg m, const char* name, bool value);
void _vexaProp_setByte(vexaMsg m, const char* name, int8_t value);
void _vexaProp_setShort(vexaMsg m, const char* name, int16_t value);
void _vexaProp_setInt(vexaMsg m, const char* name, int32_t value);
void _vexaProp_setLong(vexaMsg m, const char* name, int64_t value);
void _vexaProp_setString(vexaMsg m, const char* name, const char* value);
void _vexaProp_setBytes(vexaMsg m, const char* name, const void* bytes, size_t length);
// Zeroes a bytes property in place (secrets).
void _vexaProp_wipeBytes(vexaMsg m, const char* name);

// Readers: false when the property is absent or of another kind. Integers
// accept byte, short, int and long fields.
bool _vexaProp_getInteger(vexaMsg m, const char* name, int64_t* value);
bool _vexaProp_getShort(vexaMsg m, const char* name, int64_t* value);
bool _vexaProp_getBoolean(vexaMsg m, const char* name, bool* value);
bool _vexaProp_getText(vexaMsg m, const char* name, std::string* value);

}  // namespace vex
