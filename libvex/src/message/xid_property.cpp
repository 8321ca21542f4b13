// Transaction identifiers as bytes properties of a library message.
#include "message/message.h"
#include "vexa/internal/xid.h"

namespace vex {

// A negative length is refused before the cast, because -1 would otherwise become 4294967295 as a
// uint32_t.
vexa_status _vexaXid_MessageSetter(void* message, const char* name, const unsigned char* bytes, int32_t length) {
    if (length < 0) return VEXA_INVALID_ARG;
    return _vexaMsg_setBytesProperty(static_cast<vexaMsg>(message), name, bytes, static_cast<uint32_t>(length), true);
}

vexa_status _vexaXid_MessageGetter(void* message, const char* name, const unsigned char** bytes, int32_t* length) {
    const void* data = nullptr;
    uint32_t size = 0;
    vexa_status st = _vexaMsg_getBytesProperty(static_cast<vexaMsg>(message), name, &data, &size);
    if (st != VEXA_OK) return st;
    // The output pointers are written only on success; a stored size above INT32_MAX cannot fit
    // the int32_t length and is reported as VEXA_CORRUPT_MSG.
    if (size > static_cast<uint32_t>(INT32_MAX)) return VEXA_CORRUPT_MSG;
    *bytes = static_cast<const unsigned char*>(data);
    *length = static_cast<int32_t>(size);
    return VEXA_OK;
}

}  // namespace vex
