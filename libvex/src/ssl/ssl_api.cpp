// Public entry points of the SSL area that need no handle.
#include "foundation/error.h"
#include "ssl/params.h"
#include "vexa/ssl.h"

#include <openssl/crypto.h>

#include <cstdio>
#include <cstring>

using namespace vex;

extern "C" {

vexa_status vexaSSL_SetTrace(vexa_bool trace) {
    _vexaLocalErrorStorage_Clear();
    _vexaSSL_setTrace(trace != VEXA_FALSE);
    return VEXA_OK;
}

vexa_bool vexaSSL_GetTrace(void) {
    _vexaLocalErrorStorage_Clear();
    return _vexaSSL_traceOn() ? VEXA_TRUE : VEXA_FALSE;
}

vexa_status vexaSSL_SetDebugTrace(vexa_bool trace) {
    _vexaLocalErrorStorage_Clear();
    _vexaSSL_setDebugTrace(trace != VEXA_FALSE);
    return VEXA_OK;
}

vexa_bool vexaSSL_GetDebugTrace(void) {
    _vexaLocalErrorStorage_Clear();
    return _vexaSSL_debugTraceOn() ? VEXA_TRUE : VEXA_FALSE;
}

const char* vexaSSL_OpenSSLVersion(char* buffer, int32_t size) {
    _vexaLocalErrorStorage_Clear();
    // OpenSSL 3 numbers its releases major.minor.patch, without a patch letter.
    char text[64];
    std::snprintf(text, sizeof text, "%u.%u.%u", OPENSSL_version_major(), OPENSSL_version_minor(),
                  OPENSSL_version_patch());
    if (buffer == nullptr || size <= 0 || std::strlen(text) >= static_cast<size_t>(size)) {
        return "<insufficient buffer>";
    }
    std::memcpy(buffer, text, std::strlen(text) + 1);
    return buffer;
}

}  // extern "C"
