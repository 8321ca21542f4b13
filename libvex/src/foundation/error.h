// Per-thread error context: the last failure's text and the chain of library
// functions it travelled through.
#pragma once

#include "vexa/status.h"

#include <cstdarg>

namespace vex {

// Empties both texts of the calling thread's context (every public call does this first).
void _vexaLocalErrorStorage_Clear();
void _vexaLocalErrorString_Clear();
void _vexaLocalErrorStack_Clear();

// Appends `name` to the stack trace and, when `format` is given and no text is
// recorded yet, records the time-stamped message. Never fails loudly.
vexa_status _vexaLocalErrorString_Write(const char* name, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
vexa_status _vexaLocalErrorString_VWrite(const char* name, const char* format, va_list args);

}  // namespace vex
