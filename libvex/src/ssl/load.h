// Turning SSL parameters into loaded certificates and keys: file reading,
// decoding in every supported encoding, OpenSSL error mapping and the cipher
// list translation.
#pragma once

#include "ssl/params.h"
#include "vexa/internal/cipher.h"

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <memory>
#include <string>
#include <vector>

namespace vex {

struct OpenSSLFree {
    void operator()(X509* p) const { X509_free(p); }
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
    void operator()(X509_CRL* p) const { X509_CRL_free(p); }
};
using X509Ptr = std::unique_ptr<X509, OpenSSLFree>;
using EVPKeyPtr = std::unique_ptr<EVP_PKEY, OpenSSLFree>;
using X509CRLPtr = std::unique_ptr<X509_CRL, OpenSSLFree>;
using X509List = std::vector<X509Ptr>;

// Everything a link needs from the parameters, loaded once per connection and
// reused by its reconnects.
struct vexaSSLConnData {
    X509Ptr identity;
    EVPKeyPtr privateKey;
    X509List issuers;
    X509List trusted;
    bool verifyHostOff = false;
    bool verifyHostNameOff = false;
    vexaSSLHostNameVerifier hostNameVerifier = nullptr;
    void* hostNameVerifierClosure = nullptr;
    std::string ciphers;  // OpenSSL syntax; empty when none was given
    std::string expectedHostName;
    std::string randFile;
    std::string randEGD;
    std::vector<unsigned char> randData;
    std::string crlPath;
    int32_t renegotiateInterval = 0;
    int64_t renegotiateSize = 0;
    int32_t crlUpdateInterval = 0;
    bool authOnly = false;  // drop to plain TCP after the login, when the server allows it
    std::string peerHostName;
};

// Reads a whole file in binary. `out` holds the bytes and one zero byte
// behind them (not counted in `size`). VEXA_INVALID_ARG without a path,
// VEXA_INVALID_FILE for a file that cannot be opened (or is a directory),
// VEXA_IO_FAILED for an empty file or a failed read.
vexa_status _vexaSSL_ReadFile(const char* path, SecretBytes& out, size_t& size);

// Maps the first queued OpenSSL error to a status (`fallback` when none
// applies) and empties the queue.
vexa_status _vexaOpenSSL_Error(vexa_status fallback, const char* file, int line);

// The effective encoding of a holder: its own, else its file name's; 0 when neither gives one.
int32_t _vexaSSL_HolderEncoding(const SSLHolder& holder);

// Decoders; `password` may be null (an empty password). Failures:
// VEXA_INVALID_ENCODING (157) for an encoding the item cannot have,
// VEXA_INVALID_CERT_DATA (153) / VEXA_INVALID_PRIVATE_KEY (156) or a mapped
// OpenSSL status for data that does not decode, and the file statuses above.
vexa_status _vexaSSL_LoadCertificate(const SSLHolder& holder, const char* password, X509Ptr& out);
// All certificates of a holder, in order; with `skipFirst` the first one is
// left out and an empty result is allowed.
vexa_status _vexaSSL_LoadCertificateList(const SSLHolder& holder, const char* password, X509List& out,
                                         bool skipFirst = false);
vexa_status _vexaSSL_LoadPrivateKey(const SSLHolder& holder, const char* password, EVPKeyPtr& out);
// The certificate authorities a PKCS#12 holder carries (possibly none).
vexa_status _vexaSSL_LoadPKCS12Authorities(const SSLHolder& holder, const char* password, X509List& out);
// Certificate revocation lists in PEM (any number) or DER (one).
vexa_status _vexaSSL_LoadCRLs(const SSLHolder& holder, std::vector<X509CRLPtr>& out);

// Loads everything the parameters name. Null parameters count as default
// parameters. An empty password counts as none.
vexa_status _vexaSSL_CreateConnData(std::unique_ptr<vexaSSLConnData>& out, const SSLParams* params,
                                    const char* privateKeyPassword);

// Translates a cipher list into OpenSSL syntax. An empty or null list gives
// an empty text; a bad list VEXA_INVALID_FIELD.
vexa_status _vexaSSLCipher_SpecToOpenSSL(const char* list, std::string& out);

// One line of the client trace under the SSL item (the debug form under
// SSL_DEBUG); callers check the trace switches first.
void _vexaSSL_trace(const char* format, ...) __attribute__((format(printf, 1, 2)));
void _vexaSSL_debugTrace(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace vex
