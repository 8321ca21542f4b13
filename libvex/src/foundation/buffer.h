// Reference-counted byte buffers shared by streams and wire copies. Records
// come from the library's buffer pool while it is on, else from the heap.
#pragma once

#include "vexa/status.h"

#include <atomic>
#include <cstdint>

namespace vex {

struct vexaPool;

struct vexaBuf {
    unsigned char* data = nullptr;  // owned; freed with the buffer
    int32_t size = 0;
    std::atomic<int32_t> refCount{1};
    vexaPool* pool = nullptr;  // the pool the record came from, or null
};

// A buffer of `size` bytes (1 to 31 become 32); null when memory is short or
// the size is negative.
vexaBuf* _vexaBuf_CreateReal(int32_t size, const char* file, int line);
// Adopts `data` (allocated with malloc; the buffer frees it), or allocates
// `size` bytes when `data` is null.
vexaBuf* _vexaBuf_CreateWithDataReal(unsigned char* data, int32_t size, const char* file, int line);
// A new buffer of `newSize` bytes holding `length` bytes copied from `offset`
// of `buffer`; null when the range lies outside either buffer.
vexaBuf* _vexaBuf_CopyReal(const vexaBuf* buffer, int32_t offset, int32_t newSize, int32_t length, const char* file,
                           int line);
void _vexaBuf_Retain(vexaBuf* buffer);
// The release that drops the last reference frees the data and the record.
void _vexaBuf_Release(vexaBuf* buffer);
// Grows the data by `extra` bytes; VEXA_NO_MEMORY keeps the old data.
vexa_status _vexaBuf_Expand(vexaBuf* buffer, int32_t extra);
// Hands the data to the caller (who frees it with free()); the buffer is left empty.
vexa_status _vexaBuf_detachData(vexaBuf* buffer, unsigned char** data);
// Installs data (malloc'ed, now owned) and size without copying; frees data already held.
vexa_status _vexaBuf_attachData(vexaBuf* buffer, unsigned char* data, int32_t size);

}  // namespace vex

#define vexaBuf_Create(size) ::vex::_vexaBuf_CreateReal((size), __FILE__, __LINE__)
#define vexaBuf_CreateWithData(data, size) ::vex::_vexaBuf_CreateWithDataReal((data), (size), __FILE__, __LINE__)
#define vexaBuf_Copy(buffer, offset, newSize, length) \
    ::vex::_vexaBuf_CopyReal((buffer), (offset), (newSize), (length), __FILE__, __LINE__)
