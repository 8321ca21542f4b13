// The settings record behind an SSL parameters handle. It only records what
// the application gave (file names or in-memory data); nothing is read or
// checked until a link loads it.
#pragma once

#include "foundation/handles.h"
#include "ssl/secure.h"
#include "vexa/ssl.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vex {

// One certificate or key: in-memory bytes, or a file name.
struct SSLHolder {
    SecretBytes data;       // in-memory bytes; empty for a file holder
    std::string fileName;   // the file to read; empty for an in-memory holder
    int32_t encoding = 0;   // 0: taken from the file name's extension

    bool isFile() const { return data.empty(); }
};

// The record begins with its handle header; its recursive mutex guards every
// field (public calls hold it; internal readers take it).
struct SSLParams : vexaObjectId {
    // Set by vexaSSLParams_Destroy: the application's number stops resolving
    // even while a factory or connection still holds the object.
    bool destroyed = false;

    std::optional<SSLHolder> identity;
    std::optional<SSLHolder> privateKey;
    std::vector<SSLHolder> trusted;
    std::vector<SSLHolder> issuers;

    vexaSSLPasswordCallback passwordCallback = nullptr;
    void* userData = nullptr;
    int32_t passwordPrompt = 0;

    int32_t verifyHostOff = 0;
    int32_t verifyHostNameOff = 0;
    int32_t authOnly = 0;
    std::string expectedHostName;  // empty: not set
    vexaSSLHostNameVerifier hostNameVerifier = nullptr;
    void* hostNameVerifierClosure = nullptr;
    std::string ciphers;

    int32_t renegotiateInterval = 0;  // seconds, 0: off
    int64_t renegotiateSize = 0;      // bytes, 0: off

    std::string randFile;
    std::string randEGD;
    std::vector<unsigned char> randData;
    std::string crlPath;
    int32_t crlUpdateInterval = 0;
    std::string vendor;
    SecretText password;
    int32_t trace = 0;

    // Setters with the rules of the public functions; each records its own
    // failure under `caller`.
    vexa_status setHolderData(std::optional<SSLHolder>& slot, const void* data, int32_t size,
                              int32_t encoding, const char* caller);
    vexa_status setHolderFile(std::optional<SSLHolder>& slot, const char* fileName, int32_t encoding,
                              const char* caller);
    vexa_status addHolderData(std::vector<SSLHolder>& list, const void* data, int32_t size,
                              int32_t encoding, const char* caller);
    vexa_status addHolderFile(std::vector<SSLHolder>& list, const char* fileName, int32_t encoding,
                              const char* caller);
    vexa_status setRenegotiateInterval(int64_t milliseconds, const char* caller);
    vexa_status setRenegotiateSize(int64_t bytes, const char* caller);

    // "ssl_verify_host=TRUE,..." in the fixed order of the printed form.
    std::string toString() const;
};

// Shares one SSL parameters object between its holders (the application's
// handle, factories, connections) and gives it back when the last one goes.
class SSLParamsRef {
public:
    SSLParamsRef() = default;
    // Takes an extra reference on `params` (which must be live).
    explicit SSLParamsRef(SSLParams* params, void (*retain)(SSLParams*), void (*release)(SSLParams*));
    // A counted reference on a registered object.
    static SSLParamsRef share(SSLParams* params);
    // An uncounted reference, for an object that outlives its holder.
    static SSLParamsRef borrow(SSLParams* params) { return SSLParamsRef(params, nullptr, nullptr); }
    SSLParamsRef(const SSLParamsRef& other);
    SSLParamsRef& operator=(const SSLParamsRef& other);
    ~SSLParamsRef();
    SSLParams* get() const { return params_; }
    explicit operator bool() const { return params_ != nullptr; }
    void reset();

private:
    SSLParams* params_ = nullptr;
    void (*retain_)(SSLParams*) = nullptr;
    void (*release_)(SSLParams*) = nullptr;
};

// A counted reference on the live parameters behind a public handle;
// VEXA_NOT_FOUND when the number does not resolve or was destroyed. Records no text.
vexa_status _vexaSSLParams_get(vexaSSLParams handle, SSLParamsRef& out);

// Encoding from a file name's extension (the text after the last '.', at most
// 15 characters, any case): pem, der, p7, p7b, p8, p8b, p12; 0 for any other.
int32_t _vexaSSL_EncodingFromFileName(const char* fileName);

// Parameters used for an SSL link when neither the caller nor the factory
// gave any: host verification on and nothing trusted, so the handshake fails
// with a status instead of the link reading absent parameters.
const SSLParams& _vexaSSLParams_default();

// Library-wide trace switches.
bool _vexaSSL_traceOn();
bool _vexaSSL_debugTraceOn();
void _vexaSSL_setTrace(bool on);
void _vexaSSL_setDebugTrace(bool on);
// Turns a switch that is off on when VEXA_SSL_TRACE / VEXA_SSL_DEBUG_TRACE is exactly "1".
void _vexaSSL_traceFromEnvironment();

// Reads a line from the terminal without echo; with `confirm` reads it twice
// and compares. VEXA_INVALID_ARG for a size of 4 or less or a missing prompt
// or buffer, VEXA_EXCEPTION when a read fails, VEXA_NOT_FOUND when the two
// entries differ.
vexa_status _vexa_EnterPassword(const char* prompt, char* buffer, int32_t size, bool confirm);

}  // namespace vex
