/*
 * Keeps, per thread, the first failure text since the last clear and the chain of function names
 * it passed through, and also provides a growable C string for description helpers.
 * _vexaErrorContext_create makes or reuses the calling thread's context. It registers an
 * ErrorContext in the handle registry and points the thread_local slot at the same shared texts,
 * so any thread can close the context by its number. Writers reach the texts only through
 * currentTexts, which drops the slot once a release from any thread has marked the texts closed.
 * The public getters hand out pointers into the buffers, whose content changes on the next clear
 * or write.
 */
#include "foundation/error.h"

#include "foundation/globals.h"
#include "foundation/handles.h"
#include "vexa/errctx.h"
#include "vexa/internal/trace.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

namespace vex {
namespace {

// Size of each text buffer including its terminating NUL, so the stack text holds at most 5119
// characters.
constexpr size_t kTextSize = 5120;
constexpr const char* kInvalidContext = "Invalid vexaErrorContext";

// The texts are shared between the registered context and its thread's slot:
// when another thread drops the last reference, the owning thread sees
// `closed` and forgets them instead of writing into freed memory.
struct ErrorTexts {
    // An empty string means nothing has been recorded since the last clear; VWrite fills it only
    // while it is empty, so the first message of a failure wins.
    char lastError[kTextSize] = {};
    // Names of the reporting functions, each followed by a newline, in the order they were
    // written.
    char stack[kTextSize] = {};
    // Stored with release order by releaseContext and loaded with acquire order by currentTexts,
    // so a thread sees the close before it would touch the texts again.
    std::atomic<bool> closed{false};
};

// Registered object of kind VEXA_KIND_ERRCTX; its vexaObjectId base carries the number, the
// reference count and releaseContext as its release routine.
struct ErrorContext : vexaObjectId {
    std::shared_ptr<ErrorTexts> texts;
};

// The thread's own view of its context: the number used to check handles, and a second shared
// reference so the texts outlive the registered object until this thread notices `closed`.
struct Slot {
    uint32_t id = 0;
    std::shared_ptr<ErrorTexts> texts;
};

thread_local Slot t_slot;
// Set once the first context of the process was made.
std::atomic<bool> g_machinery{false};

// Returns the thread's texts, or null when it has none; when they were closed it also resets the
// slot, which sets its id to 0 and drops its reference, possibly freeing the texts.
ErrorTexts* currentTexts() {
    if (!t_slot.texts) return nullptr;
    if (t_slot.texts->closed.load(std::memory_order_acquire)) {
        t_slot = Slot{};
        return nullptr;
    }
    return t_slot.texts.get();
}

// Runs when the registry drops the last reference: marks the texts closed for other threads,
// forgets them at once in the calling thread's slot, then deletes the object; the texts live on
// while another slot still shares them.
void releaseContext(vexaObjectId* h) {
    auto* ctx = static_cast<ErrorContext*>(h);
    ctx->texts->closed.store(true, std::memory_order_release);
    if (t_slot.texts == ctx->texts) t_slot = Slot{};
    delete ctx;
}

// Shared body of the two getters. A handle of 0 means the calling thread's own context; any other
// handle must equal the slot's number. Example: slot id 1001 and handle 1002 give the fixed
// kInvalidContext text and VEXA_INVALID_ARG.
vexa_status lastText(vexaErrorContext handle, const char** text, bool stack) {
    if (text == nullptr) return VEXA_INVALID_ARG;
    // Before any context exists in the process no slot can hold texts, and this case is reported
    // before the per-thread check.
    if (!g_machinery.load()) return VEXA_NOT_INITIALIZED;
    ErrorTexts* t = currentTexts();
    if (t == nullptr) {
        *text = nullptr;
        return VEXA_NOT_INITIALIZED;
    }
    if (handle != 0 && handle != t_slot.id) {
        *text = kInvalidContext;
        return VEXA_INVALID_ARG;
    }
    *text = stack ? t->stack : t->lastError;
    return VEXA_OK;
}

}  // namespace

// Does nothing on a thread without a live context.
void _vexaLocalErrorStorage_Clear() {
    if (ErrorTexts* t = currentTexts()) {
        t->lastError[0] = '\0';
        t->stack[0] = '\0';
    }
}

void _vexaLocalErrorString_Clear() {
    if (ErrorTexts* t = currentTexts()) t->lastError[0] = '\0';
}

void _vexaLocalErrorStack_Clear() {
    if (ErrorTexts* t = currentTexts()) t->stack[0] = '\0';
}

// The name and its newline are appended only when the whole line fits, so the stack never holds a
// partial name: with 5110 characters stored, a 9-character name needs 5120, more than 5119, and is
// dropped. Later callers in a chain add only their names, because the message is kept only while
// lastError is empty.
vexa_status _vexaLocalErrorString_VWrite(const char* name, const char* format, va_list args) {
    ErrorTexts* t = currentTexts();
    if (t == nullptr) return VEXA_NOT_INITIALIZED;
    if (name == nullptr) name = "(unknown)";
    size_t nameLen = std::strlen(name);
    size_t stackLen = std::strlen(t->stack);
    if (nameLen + 1 + stackLen <= kTextSize - 1) {
        std::memcpy(t->stack + stackLen, name, nameLen);
        t->stack[stackLen + nameLen] = '\n';
        t->stack[stackLen + nameLen + 1] = '\0';
    }
    if (format != nullptr && t->lastError[0] == '\0') {
        // One byte shorter than the text buffer, so vsnprintf keeps at most 5118 characters of the
        // formatted message.
        char message[kTextSize - 1];
        std::vsnprintf(message, sizeof message, format, args);
        char stamp[32];
        _vexTrace_GetTimeString(stamp, sizeof stamp);
        // "time: message", cut to 5118 characters.
        size_t used = 0;
        // Each part is clipped to what is left, so once the limit is reached the remaining parts
        // copy 0 bytes, used never exceeds 5118, and the NUL at index `used` stays inside the
        // buffer.
        for (const char* part : {static_cast<const char*>(stamp), ": ", static_cast<const char*>(message)}) {
            size_t n = std::min(std::strlen(part), kTextSize - 2 - used);
            std::memcpy(t->lastError + used, part, n);
            used += n;
        }
        t->lastError[used] = '\0';
    }
    return VEXA_OK;
}

// The header's printf attribute lets the compiler check `format` against the arguments.
vexa_status _vexaLocalErrorString_Write(const char* name, const char* format, ...) {
    va_list args;
    va_start(args, format);
    vexa_status st = _vexaLocalErrorString_VWrite(name, format, args);
    va_end(args);
    return st;
}

// Reuses the thread's live context with one more reference, or registers a new one and points the
// slot at it. The flag is set first, so readers stop reporting VEXA_NOT_INITIALIZED from then on.
vexa_status _vexaErrorContext_create(vexaObjectId** context) {
    if (context == nullptr) return VEXA_INVALID_ARG;
    *context = nullptr;
    try {
        g_machinery.store(true);
        if (currentTexts() != nullptr) {
            vexaObjectId* h = nullptr;
            // Fails when the registry was closed or reopened since, because tables are emptied
            // then; a new context is made instead.
            if (_vexaObjectId_GetEx(t_slot.id, VEXA_KIND_ERRCTX, &h, false) == VEXA_OK) {
                *context = h;
                return VEXA_OK;
            }
        }
        // The unique_ptr deletes the object if registration fails or an allocation throws, before
        // the slot is touched.
        auto ctx = std::make_unique<ErrorContext>();
        _vexaObjectId_CreateInBuffer(ctx.get(), VEXA_KIND_ERRCTX, releaseContext);
        ctx->texts = std::make_shared<ErrorTexts>();
        uint32_t number = 0;
        // The slot takes the number and texts only after registration succeeded, so it never names
        // an unregistered context.
        vexa_status st = _vexaObjectId_Set(ctx.get(), &number);
        if (st != VEXA_OK) return st;
        t_slot.id = number;
        t_slot.texts = ctx->texts;
        *context = ctx.release();
        return VEXA_OK;
    } catch (const std::bad_alloc&) {
        return VEXA_NO_MEMORY;
    }
}

// Drops one reference; dropping the last one makes the registry run releaseContext.
void _vexaErrorContext_free(vexaObjectId* context) {
    if (context != nullptr) _vexaObjectId_ReleaseEx(context, false);
}

vexa_status _vexaErrorContext_getIdFromTLS(uint32_t* id) {
    if (id == nullptr) return VEXA_INVALID_ARG;
    if (!g_machinery.load()) return VEXA_NOT_INITIALIZED;
    *id = currentTexts() != nullptr ? t_slot.id : 0;
    return VEXA_OK;
}

// Safe strings.

vexa_status _vexaSafeString_create(vexaSafeString** out, int32_t capacity) {
    // The zeroed buffer makes a new string read as empty text; the capacity counts bytes including
    // the NUL.
    if (out == nullptr || capacity <= 0) return VEXA_INVALID_ARG;
    auto* s = new (std::nothrow) vexaSafeString;
    if (s == nullptr) return VEXA_NO_MEMORY;
    s->buffer = static_cast<char*>(std::calloc(static_cast<size_t>(capacity), 1));
    if (s->buffer == nullptr) {
        delete s;
        return VEXA_NO_MEMORY;
    }
    s->capacity = capacity;
    s->length = 0;
    *out = s;
    return VEXA_OK;
}

void _vexaSafeString_destroy(vexaSafeString* string) {
    if (string == nullptr) return;
    std::free(string->buffer);
    delete string;
}

vexa_status _vexaSafeString_append(vexaSafeString* string, const char* text) {
    if (string == nullptr) return VEXA_INVALID_ARG;
    if (text == nullptr) return VEXA_OK;
    int64_t add = static_cast<int64_t>(std::strlen(text));
    int64_t capacity = string->capacity;
    while (capacity < string->length + add + 1) capacity += 256;
    if (capacity > 0x7FFFFFFF) return VEXA_NO_MEMORY;
    // A null buffer is allocated even when the capacity already suffices, since realloc of null
    // allocates.
    if (capacity != string->capacity || string->buffer == nullptr) {
        // On failure the old text stays as it was.
        void* grown = std::realloc(string->buffer, static_cast<size_t>(capacity));
        if (grown == nullptr) return VEXA_NO_MEMORY;
        string->buffer = static_cast<char*>(grown);
        string->capacity = static_cast<int32_t>(capacity);
    }
    // Copies the terminating NUL too, which keeps the buffer a C string.
    std::memcpy(string->buffer + string->length, text, static_cast<size_t>(add) + 1);
    string->length += static_cast<int32_t>(add);
    return VEXA_OK;
}

vexa_status _vexaSafeString_clear(vexaSafeString** string) {
    if (string == nullptr) return VEXA_INVALID_ARG;
    // The old string is freed first; if creating the new one fails, *string stays null.
    _vexaSafeString_destroy(*string);
    *string = nullptr;
    return _vexaSafeString_create(string, 256);
}

vexa_status _vexaSafeString_getString(vexaSafeString* string, const char** text) {
    if (string == nullptr || text == nullptr) return VEXA_INVALID_ARG;
    *text = string->buffer;
    return VEXA_OK;
}

vexa_status _vexaSafeString_getStringCopy(vexaSafeString* string, char** text) {
    if (string == nullptr || text == nullptr) return VEXA_INVALID_ARG;
    if (string->buffer == nullptr) {
        *text = nullptr;
        return VEXA_OK;
    }
    *text = strdup(string->buffer);
    return *text != nullptr ? VEXA_OK : VEXA_NO_MEMORY;
}

}  // namespace vex

using namespace vex;

extern "C" {

// Opens the library if needed, then gets or creates the thread's context. The reference taken here
// stays until vexaErrorContext_Close. Clearing comes after creation, because before it the thread
// may have no texts to clear.
vexa_status vexaErrorContext_Create(vexaErrorContext* context) {
    try {
        if (context == nullptr) return VEXA_INVALID_ARG;
        vexa_status st = _vexa_Allocate();
        if (st != VEXA_OK) return st;
        vexaObjectId* h = nullptr;
        st = _vexaErrorContext_create(&h);
        if (st != VEXA_OK) return st;
        *context = h->id;
        _vexaLocalErrorStorage_Clear();
        return VEXA_OK;
    } catch (const std::bad_alloc&) {
        return VEXA_NO_MEMORY;
    } catch (...) {
        return VEXA_EXCEPTION;
    }
}

// Clears first, while the texts are still reachable from this thread. Any number not registered as
// an error context, including 0, gives VEXA_INVALID_ARG; after the releases, the last reference
// gone runs releaseContext, which marks the texts closed.
vexa_status vexaErrorContext_Close(vexaErrorContext context) {
    _vexaLocalErrorStorage_Clear();
    try {
        if (context == 0) return VEXA_INVALID_ARG;
        vexaObjectId* h = nullptr;
        if (_vexaObjectId_GetEx(context, VEXA_KIND_ERRCTX, &h, false) != VEXA_OK) return VEXA_INVALID_ARG;
        _vexaObjectId_ReleaseEx(h, false);  // the reference of the matching Create
        _vexaObjectId_ReleaseEx(h, false);  // this call's own
        return VEXA_OK;
    } catch (...) {
        return VEXA_EXCEPTION;
    }
}

// These two leave the texts alone: they are how the texts are read.
vexa_status vexaErrorContext_GetLastErrorString(vexaErrorContext context, const char** text) {
    return lastText(context, text, false);
}

vexa_status vexaErrorContext_GetLastErrorStackTrace(vexaErrorContext context, const char** text) {
    return lastText(context, text, true);
}

}  // extern "C"
