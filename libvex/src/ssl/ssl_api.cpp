// Public entry points of SSL parameters and the library-wide SSL switches.
#include "ssl/params.h"
#include "ssl/public_call.h"
#include "vexa/ssl.h"

#include <openssl/crypto.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

using namespace vex;

namespace {

// Passes the handle, the expected kind, the entry point's name and the fixed message "Invalid
// params." to _vexaPublic_call together with the body, and returns whatever status that gives
// back; every params entry point below goes through it, so the body always receives a resolved
// SSLParams.
template <class Body>
vexa_status withParams(vexaSSLParams handle, const char* name, Body body) {
    return _vexaPublic_call<SSLParams>(handle, VEXA_KIND_SSLPARAMS, name, "Invalid params.", body);
}

// A copy of a non-empty text replaces the old one; an empty or absent text clears it.
vexa_status setText(std::string& field, const char* text) {
    if (text == nullptr || text[0] == '\0') {
        field.clear();
    } else {
        field = text;
    }
    // It cannot fail, so a setter lambda can return its result directly.
    return VEXA_OK;
}

// Copies out where a holder's content lives without copying the content itself.
vexa_status getHolder(const std::optional<SSLHolder>& holder, const void** data, int32_t* size, int32_t* encoding,
                      const char* name) {
    // All three out pointers are checked before the holder, so a missing argument is reported as
    // VEXA_INVALID_ARG even when nothing was set.
    if (data == nullptr || size == nullptr || encoding == nullptr) {
        _vexaLocalErrorString_Write(name, "Invalid argument.");
        return VEXA_INVALID_ARG;
    }
    // Nothing was set: VEXA_NOT_FOUND, with the out values left as they were.
    if (!holder) return VEXA_NOT_FOUND;
    // A file holder hands out its file name as a C string with size 0; a data holder hands out its
    // bytes and their count. Either pointer points into the holder, so it is good only until the
    // holder changes or goes away.
    if (holder->isFile()) {
        *data = holder->fileName.c_str();
        *size = 0;
    } else {
        *data = holder->data.data();
        *size = static_cast<int32_t>(holder->data.size());
    }
    *encoding = holder->encoding;
    return VEXA_OK;
}

}  // namespace

// A handle that resolves to an object already marked destroyed counts as not found, just like one
// that does not resolve; out is left unchanged in both cases.
vexa_status vex::_vexaSSLParams_get(vexaSSLParams handle, SSLParamsRef& out) {
    vexaHandleRef<SSLParams> ref;
    if (ref.lookup(handle, VEXA_KIND_SSLPARAMS, false) != VEXA_OK || ref->destroyed) return VEXA_NOT_FOUND;
    out = SSLParamsRef::share(ref.get());
    return VEXA_OK;
}

extern "C" {

// The new object is registered under VEXA_KIND_SSLPARAMS, the kind every withParams lookup and
// _vexaSSLParams_get expect.
vexaSSLParams vexaSSLParams_Create(void) {
    return _vexaPublic_createRegistered<SSLParams>(VEXA_KIND_SSLPARAMS, "vexaSSLParams_Create");
}

vexa_status vexaSSLParams_Destroy(vexaSSLParams params) {
    return _vexaPublic_destroy<SSLParams>(params, VEXA_KIND_SSLPARAMS, "vexaSSLParams_Destroy");
}

vexa_status vexaSSLParams_SetIdentity(vexaSSLParams params, const void* data, int32_t size, int32_t encoding) {
    const char* name = "vexaSSLParams_SetIdentity";
    // Each setter passes its own name down, so a rejected argument is reported under the public
    // entry point that received it.
    return withParams(params, name, [&](SSLParams& p) { return p.setHolderData(p.identity, data, size, encoding, name); });
}

vexa_status vexaSSLParams_SetIdentityFile(vexaSSLParams params, const char* fileName, int32_t encoding) {
    const char* name = "vexaSSLParams_SetIdentityFile";
    return withParams(params, name, [&](SSLParams& p) { return p.setHolderFile(p.identity, fileName, encoding, name); });
}

vexa_status vexaSSLParams_SetPrivateKey(vexaSSLParams params, const void* data, int32_t size, int32_t encoding) {
    const char* name = "vexaSSLParams_SetPrivateKey";
    return withParams(params, name,
                      [&](SSLParams& p) { return p.setHolderData(p.privateKey, data, size, encoding, name); });
}

vexa_status vexaSSLParams_SetPrivateKeyFile(vexaSSLParams params, const char* fileName, int32_t encoding) {
    const char* name = "vexaSSLParams_SetPrivateKeyFile";
    return withParams(params, name,
                      [&](SSLParams& p) { return p.setHolderFile(p.privateKey, fileName, encoding, name); });
}

vexa_status vexaSSLParams_AddTrustedCert(vexaSSLParams params, const void* data, int32_t size, int32_t encoding) {
    const char* name = "vexaSSLParams_AddTrustedCert";
    // Trusted and issuer certificates are added to lists, unlike identity and key, which each hold
    // one value.
    return withParams(params, name, [&](SSLParams& p) { return p.addHolderData(p.trusted, data, size, encoding, name); });
}

vexa_status vexaSSLParams_AddTrustedCertFile(vexaSSLParams params, const char* fileName, int32_t encoding) {
    const char* name = "vexaSSLParams_AddTrustedCertFile";
    return withParams(params, name, [&](SSLParams& p) { return p.addHolderFile(p.trusted, fileName, encoding, name); });
}

vexa_status vexaSSLParams_AddIssuerCert(vexaSSLParams params, const void* data, int32_t size, int32_t encoding) {
    const char* name = "vexaSSLParams_AddIssuerCert";
    return withParams(params, name, [&](SSLParams& p) { return p.addHolderData(p.issuers, data, size, encoding, name); });
}

vexa_status vexaSSLParams_AddIssuerCertFile(vexaSSLParams params, const char* fileName, int32_t encoding) {
    const char* name = "vexaSSLParams_AddIssuerCertFile";
    return withParams(params, name, [&](SSLParams& p) { return p.addHolderFile(p.issuers, fileName, encoding, name); });
}

vexa_status vexaSSLParams_GetIdentity(vexaSSLParams params, const void** data, int32_t* size, int32_t* encoding) {
    const char* name = "vexaSSLParams_GetIdentity";
    return withParams(params, name, [&](SSLParams& p) { return getHolder(p.identity, data, size, encoding, name); });
}

vexa_status vexaSSLParams_GetPrivateKey(vexaSSLParams params, const void** data, int32_t* size, int32_t* encoding) {
    const char* name = "vexaSSLParams_GetPrivateKey";
    return withParams(params, name, [&](SSLParams& p) { return getHolder(p.privateKey, data, size, encoding, name); });
}

vexa_status vexaSSLParams_SetVerifyHost(vexaSSLParams params, vexa_bool verify) {
    return withParams(params, "vexaSSLParams_SetVerifyHost", [&](SSLParams& p) {
        // Stored negated as an "off" flag: VEXA_TRUE clears it, any other value sets it.
        p.verifyHostOff = verify ? 0 : 1;
        return VEXA_OK;
    });
}

vexa_status vexaSSLParams_SetVerifyHostName(vexaSSLParams params, vexa_bool verify) {
    return withParams(params, "vexaSSLParams_SetVerifyHostName", [&](SSLParams& p) {
        // Like the flag above, but a separate field, so host name checking can be switched off on
        // its own.
        p.verifyHostNameOff = verify ? 0 : 1;
        return VEXA_OK;
    });
}

vexa_status vexaSSLParams_SetExpectedHostName(vexaSSLParams params, const char* hostName) {
    // Goes through setText, so a null or empty name clears any expected name set before.
    return withParams(params, "vexaSSLParams_SetExpectedHostName",
                      [&](SSLParams& p) { return setText(p.expectedHostName, hostName); });
}

vexa_status vexaSSLParams_SetHostNameVerifier(vexaSSLParams params, vexaSSLHostNameVerifier verifier, void* closure) {
    return withParams(params, "vexaSSLParams_SetHostNameVerifier", [&](SSLParams& p) {
        // The verifier and its closure are stored together and replace any earlier pair; a null
        // verifier is stored as given.
        p.hostNameVerifier = verifier;
        p.hostNameVerifierClosure = closure;
        return VEXA_OK;
    });
}

vexa_status vexaSSLParams_SetAuthOnly(vexaSSLParams params, vexa_bool authOnly) {
    return withParams(params, "vexaSSLParams_SetAuthOnly", [&](SSLParams& p) {
        p.authOnly = authOnly ? 1 : 0;
        return VEXA_OK;
    });
}

vexa_status vexaSSLParams_SetCiphers(vexaSSLParams params, const char* ciphers) {
    // An empty or null list clears the field rather than storing an empty string.
    return withParams(params, "vexaSSLParams_SetCiphers", [&](SSLParams& p) { return setText(p.ciphers, ciphers); });
}

vexa_status vexaSSLParams_SetVendor(vexaSSLParams params, const char* vendor) {
    return withParams(params, "vexaSSLParams_SetVendor", [&](SSLParams& p) { return setText(p.vendor, vendor); });
}

vexa_status vexaSSLParams_SetPassword(vexaSSLParams params, const char* password) {
    return withParams(params, "vexaSSLParams_SetPassword", [&](SSLParams& p) {
        // A null password is stored as the empty string, the same result as clearing it.
        p.password.assign(password == nullptr ? "" : password);
        return VEXA_OK;
    });
}

vexa_status vexaSSLParams_SetRenegotiateInterval(vexaSSLParams params, int64_t milliseconds) {
    const char* name = "vexaSSLParams_SetRenegotiateInterval";
    // The range checks and their error reports live in setRenegotiateInterval, which gets the
    // entry point's name for them.
    return withParams(params, name, [&](SSLParams& p) { return p.setRenegotiateInterval(milliseconds, name); });
}

vexa_status vexaSSLParams_SetRenegotiateSize(vexaSSLParams params, int64_t bytes) {
    const char* name = "vexaSSLParams_SetRenegotiateSize";
    return withParams(params, name, [&](SSLParams& p) { return p.setRenegotiateSize(bytes, name); });
}

vexa_status vexaSSLParams_SetRandFile(vexaSSLParams params, const char* fileName) {
    return withParams(params, "vexaSSLParams_SetRandFile", [&](SSLParams& p) { return setText(p.randFile, fileName); });
}

vexa_status vexaSSLParams_SetRandEGD(vexaSSLParams params, const char* path) {
    return withParams(params, "vexaSSLParams_SetRandEGD", [&](SSLParams& p) { return setText(p.randEGD, path); });
}

vexa_status vexaSSLParams_SetRandData(vexaSSLParams params, const char* data, int32_t size) {
    return withParams(params, "vexaSSLParams_SetRandData", [&](SSLParams& p) {
        // Cleared first, so a null pointer or a size of zero or less leaves no seed data behind;
        // otherwise exactly size bytes are copied, embedded zero bytes included.
        p.randData.clear();
        if (data != nullptr && size > 0) p.randData.assign(data, data + size);
        return VEXA_OK;
    });
}

// The handle and path are never looked at, so even an invalid handle gets VEXA_NOT_IMPLEMENTED;
// the error text is reset and then names this entry point.
vexa_status vexaSSLParams_SetCRLPath(vexaSSLParams, const char*) {
    _vexaLocalErrorStorage_Clear();
    _vexaLocalErrorString_Write("vexaSSLParams_SetCRLPath", nullptr);
    return VEXA_NOT_IMPLEMENTED;
}

vexa_status vexaSSLParams_SetCRLUpdateInterval(vexaSSLParams, int64_t) {
    _vexaLocalErrorStorage_Clear();
    _vexaLocalErrorString_Write("vexaSSLParams_SetCRLUpdateInterval", nullptr);
    return VEXA_NOT_IMPLEMENTED;
}

vexa_status vexaSSLParams_SetPasswordCallback(vexaSSLParams params, vexaSSLPasswordCallback callback) {
    return withParams(params, "vexaSSLParams_SetPasswordCallback", [&](SSLParams& p) {
        p.passwordCallback = callback;
        return VEXA_OK;
    });
}

vexa_status vexaSSLParams_SetUserData(vexaSSLParams params, void* userData) {
    return withParams(params, "vexaSSLParams_SetUserData", [&](SSLParams& p) {
        p.userData = userData;
        return VEXA_OK;
    });
}

vexa_status vexaSSLParams_GetUserData(vexaSSLParams params, void** userData) {
    return withParams(params, "vexaSSLParams_GetUserData", [&](SSLParams& p) {
        // Checked inside the body, so an invalid handle is reported before a null out pointer.
        if (userData == nullptr) {
            _vexaLocalErrorString_Write("vexaSSLParams_GetUserData", "Invalid argument.");
            return VEXA_INVALID_ARG;
        }
        *userData = p.userData;
        return VEXA_OK;
    });
}

vexa_status vexaSSLParams_SetPasswordPrompt(vexaSSLParams params, vexa_bool prompt) {
    return withParams(params, "vexaSSLParams_SetPasswordPrompt", [&](SSLParams& p) {
        p.passwordPrompt = prompt ? 1 : 0;
        return VEXA_OK;
    });
}

vexa_status vexaSSL_SetTrace(vexa_bool trace) {
    _vexaLocalErrorStorage_Clear();
    // Any value other than VEXA_FALSE switches tracing on, not only VEXA_TRUE.
    _vexaSSL_setTrace(trace != VEXA_FALSE);
    return VEXA_OK;
}

vexa_bool vexaSSL_GetTrace(void) {
    _vexaLocalErrorStorage_Clear();
    // Clears the thread's error text like every other entry point, even though reading the switch
    // cannot fail.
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
    // The text is built into a local buffer first so its length is known before the caller's
    // buffer is touched.
    std::snprintf(text, sizeof text, "%u.%u.%u", OPENSSL_version_major(), OPENSSL_version_minor(),
                  OPENSSL_version_patch());
    // The caller's buffer must hold the text plus its terminating zero: a text of 6 characters
    // needs size of at least 7, and size 6 is refused. On refusal a fixed literal comes back and
    // the buffer is left untouched, so callers must not assume the result points into their
    // buffer.
    if (buffer == nullptr || size <= 0 || std::strlen(text) >= static_cast<size_t>(size)) {
        return "<insufficient buffer>";
    }
    // Copies the terminating zero too, then returns the caller's own buffer.
    std::memcpy(buffer, text, std::strlen(text) + 1);
    return buffer;
}

}  // extern "C"
