/*
 * Creates, copies, shares and resizes reference-counted byte buffers. Each record comes from the
 * library's buffer pool when it yields one, else from the heap, and keeps its source in pool so
 * freeRecord can return it the same way. The data bytes are released with free when the last
 * reference is dropped.
 */
#include "foundation/buffer.h"

#include "foundation/memory.h"
#include "foundation/pool.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace vex {

namespace {

vexaPool* bufferPool() {
    // Created on the first call only; later calls reuse the same pool.
    static vexaPool* pool = _vexaPool_Library(VEXA_POOL_BUFFER, sizeof(vexaBuf), nullptr, nullptr);
    return pool;
}

vexaBuf* newRecord(const char* file, int line) {
    vexaPool* pool = bufferPool();
    void* item = _vexaPool_GetReal(pool, file, line);
    if (item != nullptr) {
        // Placement-constructs the record in pool memory. pool is set after construction because
        // the member's default value resets it to null.
        auto* b = new (item) vexaBuf;
        b->pool = pool;
        return b;
    }
    return new (std::nothrow) vexaBuf;
}

void freeRecord(vexaBuf* b) {
    vexaPool* pool = b->pool;
    if (pool != nullptr) {
        // The record was placement-constructed in pool memory, so its destructor runs by hand
        // before the storage goes back. Heap records use delete instead.
        b->~vexaBuf();
        _vexaPool_Return(pool, b);
    } else {
        delete b;
    }
}

}  // namespace

vexaBuf* _vexaBuf_CreateWithDataReal(unsigned char* data, int32_t size, const char* file, int line) {
    if (size < 0) return nullptr;
    // Only buffers allocated here are rounded up. Size 5 with null data gets 32 bytes, adopted
    // data keeps its given size, and size 0 leaves data null.
    if (data == nullptr && size > 0 && size < 32) size = 32;
    vexaBuf* b = newRecord(file, line);
    if (b == nullptr) return nullptr;
    if (data == nullptr && size > 0) {
        data = static_cast<unsigned char*>(_vexaMem_Malloc_traced(static_cast<size_t>(size), 0, file, line));
        if (data == nullptr) {
            freeRecord(b);
            return nullptr;
        }
    }
    b->data = data;
    b->size = size;
    return b;
}

vexaBuf* _vexaBuf_CreateReal(int32_t size, const char* file, int line) {
    return _vexaBuf_CreateWithDataReal(nullptr, size, file, line);
}

vexaBuf* _vexaBuf_CopyReal(const vexaBuf* buffer, int32_t offset, int32_t newSize, int32_t length, const char* file,
                           int line) {
    // The sum is taken in 64 bits so a large offset plus length cannot wrap. For example, offset 4
    // and length 8 on a 10-byte buffer gives 12 > 10, which returns null.
    if (buffer == nullptr || offset < 0 || length < 0 || newSize < length ||
        static_cast<int64_t>(offset) + length > buffer->size)
        return nullptr;
    vexaBuf* b = _vexaBuf_CreateReal(newSize, file, line);
    if (b != nullptr && length > 0) std::memcpy(b->data, buffer->data + offset, static_cast<size_t>(length));
    return b;
}

void _vexaBuf_Retain(vexaBuf* buffer) {
    if (buffer != nullptr) buffer->refCount.fetch_add(1, std::memory_order_relaxed);
}

void _vexaBuf_Release(vexaBuf* buffer) {
    if (buffer == nullptr) return;
    // fetch_sub returns the count before the decrement, so only the caller that takes it from 1 to
    // 0 frees the buffer.
    if (buffer->refCount.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    std::free(buffer->data);
    freeRecord(buffer);
}

vexa_status _vexaBuf_Expand(vexaBuf* buffer, int32_t extra) {
    if (buffer == nullptr || extra < 0 || static_cast<int64_t>(buffer->size) + extra > 0x7FFFFFFF)
        return VEXA_INVALID_ARG;
    int32_t size = buffer->size + extra;
    void* grown = _vexaMem_Realloc_traced(buffer->data, static_cast<size_t>(size), 0, __FILE__, __LINE__);
    if (grown == nullptr) return VEXA_NO_MEMORY;
    buffer->data = static_cast<unsigned char*>(grown);
    buffer->size = size;
    return VEXA_OK;
}

vexa_status _vexaBuf_detachData(vexaBuf* buffer, unsigned char** data) {
    if (buffer == nullptr || data == nullptr) return VEXA_INVALID_ARG;
    *data = buffer->data;
    buffer->data = nullptr;
    buffer->size = 0;
    return VEXA_OK;
}

vexa_status _vexaBuf_attachData(vexaBuf* buffer, unsigned char* data, int32_t size) {
    if (buffer == nullptr || size < 0) return VEXA_INVALID_ARG;
    // Skipped when the same pointer is attached again, which would otherwise free the data being
    // installed.
    if (buffer->data != data) std::free(buffer->data);
    buffer->data = data;
    buffer->size = size;
    return VEXA_OK;
}

}  // namespace vex
