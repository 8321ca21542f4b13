/*
 * Builds the per-connection SSL data from an SSLParams set, or from the process defaults when none
 * is given. It copies the plain settings and converts the cipher list. It then loads trusted
 * certificates, the identity certificate, its private key and the issuer chain through the loaders
 * in load.cpp. All of this runs while the params' recursive mutex is held. The first failure
 * returns at once through loadFailed, which records a message naming the holder or its position.
 * The caller's pointer is set only after every step succeeds.
 */
#include "foundation/error.h"
#include "ssl/load.h"
#include "vexa/internal/trace.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace vex {
namespace {

// Records the failure under the loader's name and, with a trace switch on,
// traces it.
vexa_status loadFailed(vexa_status status, const char* format, ...) __attribute__((format(printf, 2, 3)));

// The message is formatted into a 1024-byte buffer, which truncates longer text. The status passed
// in comes back unchanged, so callers can return the call directly.
vexa_status loadFailed(vexa_status status, const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (_vexaSSL_traceOn() || _vexaSSL_debugTraceOn()) _vexTrace(VEXA_TRACE_SSL | VEXA_TRACE_ERROR, "%s", text);
    _vexaLocalErrorString_Write("_vexaSSL_CreateConnData", "%s", text);
    return status;
}

// Encodings are compared exactly, so any value with more bits set, such as a PKCS7 encoding
// combined with PEM, is not treated as plain.
bool isPlainPEMOrDER(int32_t encoding) {
    return encoding == VEXA_SSL_ENCODING_PEM || encoding == VEXA_SSL_ENCODING_DER;
}

}  // namespace

vexa_status _vexaSSL_CreateConnData(std::unique_ptr<vexaSSLConnData>& out, const SSLParams* params,
                                    const char* privateKeyPassword) {
    const SSLParams& p = params != nullptr ? *params : _vexaSSLParams_default();
    // The lock is held until return, across every file read and parse below, not only while the
    // fields are copied.
    std::lock_guard lock(const_cast<std::recursive_mutex&>(p.mutex));
    auto data = std::make_unique<vexaSSLConnData>();
    data->verifyHostOff = p.verifyHostOff != 0;
    data->verifyHostNameOff = p.verifyHostNameOff != 0;
    data->hostNameVerifier = p.hostNameVerifier;
    data->hostNameVerifierClosure = p.hostNameVerifierClosure;
    data->renegotiateInterval = p.renegotiateInterval;
    data->renegotiateSize = p.renegotiateSize;
    data->crlUpdateInterval = p.crlUpdateInterval;
    data->authOnly = p.authOnly != 0;
    // A bad cipher list stops the build with the converter's status, VEXA_INVALID_FIELD.
    if (vexa_status status = _vexaSSLCipher_SpecToOpenSSL(p.ciphers.c_str(), data->ciphers); status != VEXA_OK) {
        return loadFailed(status, "Invalid cipher list '%s'", p.ciphers.c_str());
    }
    data->expectedHostName = p.expectedHostName;
    data->randFile = p.randFile;
    data->randEGD = p.randEGD;
    data->crlPath = p.crlPath;
    data->randData = p.randData;
    // An empty password is passed on as null, and the loaders in turn replace null with "".
    const char* password =
        privateKeyPassword != nullptr && privateKeyPassword[0] != '\0' ? privateKeyPassword : nullptr;

    // number is the 1-based position of the holder, used in messages for holders that are not
    // files. A failing third in-memory trusted holder reports "number 3".
    int number = 0;
    for (const SSLHolder& holder : p.trusted) {
        ++number;
        // Certificates from every trusted holder are appended to one data->trusted list.
        if (vexa_status status = _vexaSSL_LoadCertificateList(holder, password, data->trusted); status != VEXA_OK) {
            return holder.isFile()
                       ? loadFailed(status, "Unable to load trusted certificate from file '%s'", holder.fileName.c_str())
                       : loadFailed(status, "Unable to load trusted certificate number %d", number);
        }
    }

    // Without an identity, no private key and no issuers are loaded, even when the params hold
    // them.
    if (p.identity) {
        const SSLHolder& identity = *p.identity;
        const char* file = identity.fileName.c_str();
        // The identity's encoding is resolved once here and later decides where the issuer chain
        // comes from.
        int32_t identityEncoding = _vexaSSL_HolderEncoding(identity);
        if (vexa_status status = _vexaSSL_LoadCertificate(identity, password, data->identity); status != VEXA_OK) {
            return identity.isFile() ? loadFailed(status,
                                                  "Unable to load identity certificate from file '%s': invalid data "
                                                  "or password",
                                                  file)
                                     : loadFailed(status, "Unable to load identity certificate: invalid data or password");
        }
        // A separate key holder is used when one is given. Otherwise the key is read from the
        // identity holder itself, as happens with a PKCS12 bundle or a PEM file that carries both.
        if (p.privateKey) {
            const SSLHolder& key = *p.privateKey;
            if (vexa_status status = _vexaSSL_LoadPrivateKey(key, password, data->privateKey); status != VEXA_OK) {
                return key.isFile() ? loadFailed(status,
                                                 "Unable to load private key from file '%s': invalid private key or "
                                                 "invalid password",
                                                 key.fileName.c_str())
                                    : loadFailed(status, "Unable to load private key: invalid private key or invalid password");
            }
        } else if (vexa_status status = _vexaSSL_LoadPrivateKey(identity, password, data->privateKey);
                   status != VEXA_OK) {
            return identity.isFile() ? loadFailed(status, "Unable to load private key from file '%s'", file)
                                     : loadFailed(status, "Unable to load private key");
        }

        // Issuers come from one of three sources. With no issuer holders and a PKCS12 identity,
        // they are the authority certificates bundled in it. With issuer holders, they are those
        // holders. With no holders and a plain PEM or DER identity, they are the certificates
        // after the first one in the identity's own data. With no holders and any other identity
        // encoding, the loop below runs zero times and no issuers are loaded.
        if (p.issuers.empty() && identityEncoding == VEXA_SSL_ENCODING_PKCS12) {
            if (vexa_status status = _vexaSSL_LoadPKCS12Authorities(identity, password, data->issuers);
                status != VEXA_OK) {
                return identity.isFile()
                           ? loadFailed(status, "Unable to load issuer certificates from PKCS12 file '%s'", file)
                           : loadFailed(status, "Unable to load issuer certificates from PKCS12 data");
            }
        } else if (!p.issuers.empty() || !isPlainPEMOrDER(identityEncoding)) {
            // The counter is reset so that issuer messages number from 1 again.
            number = 0;
            for (const SSLHolder& holder : p.issuers) {
                ++number;
                if (vexa_status status = _vexaSSL_LoadCertificateList(holder, password, data->issuers);
                    status != VEXA_OK) {
                    return holder.isFile() ? loadFailed(status, "Unable to load issuer certificate from file '%s'",
                                                        holder.fileName.c_str())
                                           : loadFailed(status, "Unable to load issuer certificate number %d", number);
                }
            }
        } else if (vexa_status status = _vexaSSL_LoadCertificateList(identity, password, data->issuers, true);
                   status != VEXA_OK) {
            // The certificates that follow the identity in its own file are its issuers.
            return identity.isFile()
                       ? loadFailed(status, "Unable to load issuer certificate from file '%s'", file)
                       : loadFailed(status, "Unable to load issuer certificate number %d", 1);
        }
    }
    // Reached only after every load has succeeded.
    out = std::move(data);
    return VEXA_OK;
}

}  // namespace vex
