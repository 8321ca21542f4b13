// Per-thread error context: the last failure's text and the chain of library
// functions it travelled through.
#pragma once

#include "vexa/status.h"

#include <cstdarg>
#include <cstdint>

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

struct vexaObjectId;
// Gets or creates the calling thread's context and takes one reference on it.
vexa_status _vexaErrorContext_create(vexaObjectId** context);
// Drops a reference taken by _vexaErrorContext_create.
void _vexaErrorContext_free(vexaObjectId* context);
// The calling thread's context number (0 when it has none);
// VEXA_NOT_INITIALIZED while no context was ever created in the process.
vexa_status _vexaErrorContext_getIdFromTLS(uint32_t* id);

// Library threads hold one of these for their whole run, so that failures on
// them are recorded too.
class vexaThreadErrorContext {
public:
    vexaThreadErrorContext() { _vexaErrorContext_create(&context_); }
    ~vexaThreadErrorContext() { _vexaErrorContext_free(context_); }
    vexaThreadErrorContext(const vexaThreadErrorContext&) = delete;
    vexaThreadErrorContext& operator=(const vexaThreadErrorContext&) = delete;

private:
    vexaObjectId* context_ = nullptr;
};

// Growable text of the description helpers; always NUL-terminated.
struct vexaSafeString {
    char* buffer = nullptr;
    int32_t capacity = 0;
    int32_t length = 0;
};
vexa_status _vexaSafeString_create(vexaSafeString** out, int32_t capacity);
void _vexaSafeString_destroy(vexaSafeString* string);
// Grows the capacity in steps of 256 bytes as needed; a null text does nothing.
vexa_status _vexaSafeString_append(vexaSafeString* string, const char* text);
// Replaces the string by a new, empty one of capacity 256.
vexa_status _vexaSafeString_clear(vexaSafeString** string);
vexa_status _vexaSafeString_getString(vexaSafeString* string, const char** text);
// A heap copy (free it with free()), or null when the string has no buffer.
vexa_status _vexaSafeString_getStringCopy(vexaSafeString* string, char** text);

}  // namespace vex
