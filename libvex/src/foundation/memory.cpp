/*
 * Implements the traced allocators on the C heap: zero sizes are raised before the call, and a
 * failing call traces what failed, its byte count and the caller's file and line before returning
 * null.
 */
#include "foundation/memory.h"

#include "vexa/internal/trace.h"

#include <cstdlib>
#include <cstring>

namespace vex {

namespace {

// Size used for a request of 0 bytes, so success always gives a usable block.
constexpr size_t kZeroSize = 32;

void traceFailure(const char* what, size_t size, const char* file, int line) {
    _vexTrace(VEXA_TRACE_MEMORY_DEBUG, "%s failed for %lld bytes in %s,%d", what, static_cast<long long>(size),
              file != nullptr ? file : "(unknown)", line);
}

}  // namespace

void* _vexaMem_Malloc_traced(size_t size, int /*essential*/, const char* file, int line) {
    if (size == 0) size = kZeroSize;
    void* p = std::malloc(size);
    if (p == nullptr) traceFailure("malloc", size, file, line);
    return p;
}

void* _vexaMem_Calloc_traced(size_t count, size_t size, int /*essential*/, const char* file, int line) {
    if (count == 0) count = 1;
    if (size == 0) size = kZeroSize;
    void* p = std::calloc(count, size);
    if (p == nullptr) traceFailure("calloc", count * size, file, line);
    return p;
}

void* _vexaMem_Realloc_traced(void* pointer, size_t size, int /*essential*/, const char* file, int line) {
    if (size == 0) size = kZeroSize;
    void* p = std::realloc(pointer, size);
    if (p == nullptr) traceFailure("realloc", size, file, line);
    return p;
}

char* _vexaMem_Strdup_traced(const char* text, int /*essential*/, const char* file, int line) {
    // A null text gives null without a trace.
    if (text == nullptr) return nullptr;
    size_t n = std::strlen(text) + 1;
    auto* p = static_cast<char*>(std::malloc(n));
    if (p == nullptr) {
        traceFailure("strdup", n, file, line);
        return nullptr;
    }
    std::memcpy(p, text, n);
    return p;
}

// The file and line are not used; std::free ignores null.
void _vexaMem_Free_traced(void* pointer, const char* /*file*/, int /*line*/) { std::free(pointer); }

}  // namespace vex
