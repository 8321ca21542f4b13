/*
 * Records the application's SSL settings, checking each value as it is set, and renders them in
 * the printed "name=value" form used in traces. Certificate and key holders are built here as
 * in-memory copies or as file names, without opening the file; an encoding can later be inferred
 * from a file's extension. SSLParamsRef shares one record between holders, pairing each copy with
 * a retain and each reset with a release. The process-wide trace switches and the terminal
 * password prompt also live here.
 */
#include "ssl/params.h"

#include "foundation/error.h"

#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace vex {
namespace {

// Atomic, so the switches can be flipped and read from any thread without taking a parameters
// mutex.
std::atomic<bool> g_trace{false};
std::atomic<bool> g_debugTrace{false};

// Records the text under the caller's name and returns VEXA_INVALID_ARG; badFileName below does
// the same for file names.
vexa_status badData(const char* caller) {
    _vexaLocalErrorString_Write(caller, "Invalid data.");
    return VEXA_INVALID_ARG;
}

vexa_status badFileName(const char* caller) {
    _vexaLocalErrorString_Write(caller, "Invalid file name.");
    return VEXA_INVALID_ARG;
}

// Copies `size` bytes into wiping storage, so the caller's buffer may be freed afterwards; callers
// have already rejected null data and sizes of zero or less.
SSLHolder dataHolder(const void* data, int32_t size, int32_t encoding) {
    SSLHolder holder;
    const auto* bytes = static_cast<const unsigned char*>(data);
    holder.data.assign(bytes, bytes + size);
    holder.encoding = encoding;
    return holder;
}

SSLHolder fileHolder(const char* fileName, int32_t encoding) {
    SSLHolder holder;
    holder.fileName = fileName;
    holder.encoding = encoding;
    return holder;
}

const char* boolText(bool value) { return value ? "TRUE" : "FALSE"; }

// In-memory holders print as "<data>", so key or certificate bytes never reach the text.
std::string holderText(const SSLHolder& holder) { return holder.isFile() ? holder.fileName : "<data>"; }

// Joins holder texts with ';', for example two files as "a.pem;b.der"; an empty list gives "".
std::string listText(const std::vector<SSLHolder>& list) {
    std::string text;
    for (const SSLHolder& holder : list) {
        if (!text.empty()) text += ';';
        text += holderText(holder);
    }
    return text;
}

}  // namespace

vexa_status SSLParams::setHolderData(std::optional<SSLHolder>& slot, const void* data, int32_t size,
                                     int32_t encoding, const char* caller) {
    if (data == nullptr || size <= 0) return badData(caller);
    // Destroying the old holder first wipes and frees its secret bytes before the new copy is
    // made; on invalid input the earlier holder stays in place.
    slot.reset();
    slot = dataHolder(data, size, encoding);
    return VEXA_OK;
}

vexa_status SSLParams::setHolderFile(std::optional<SSLHolder>& slot, const char* fileName, int32_t encoding,
                                     const char* caller) {
    if (fileName == nullptr || fileName[0] == '\0') return badFileName(caller);
    slot.reset();
    slot = fileHolder(fileName, encoding);
    return VEXA_OK;
}

vexa_status SSLParams::addHolderData(std::vector<SSLHolder>& list, const void* data, int32_t size,
                                     int32_t encoding, const char* caller) {
    if (data == nullptr || size <= 0) return badData(caller);
    // Unlike the single-slot setters, each call appends, so the same data given twice is kept
    // twice.
    list.push_back(dataHolder(data, size, encoding));
    return VEXA_OK;
}

vexa_status SSLParams::addHolderFile(std::vector<SSLHolder>& list, const char* fileName, int32_t encoding,
                                     const char* caller) {
    if (fileName == nullptr || fileName[0] == '\0') return badFileName(caller);
    list.push_back(fileHolder(fileName, encoding));
    return VEXA_OK;
}

vexa_status SSLParams::setRenegotiateInterval(int64_t milliseconds, const char* caller) {
    // Rounded to the nearest second: 14,499 ms is 14 s, 14,500 ms is 15 s.
    int64_t seconds = milliseconds < 0 ? -1 : milliseconds / 1000 + (milliseconds % 1000 >= 500 ? 1 : 0);
    // A negative value maps to -1 and fails here; a result of 0 (under 500 ms) is accepted and
    // turns renegotiation off.
    if (seconds < 0 || (seconds >= 1 && seconds <= 14)) {
        _vexaLocalErrorString_Write(caller, "Invalid renegotiation interval %lld ms, the minimum is 15 seconds.",
                                    static_cast<long long>(milliseconds));
        return VEXA_INVALID_ARG;
    }
    // Clamped so that very large millisecond values cannot overflow the 32-bit field.
    renegotiateInterval = static_cast<int32_t>(std::min<int64_t>(seconds, INT32_MAX));
    return VEXA_OK;
}

vexa_status SSLParams::setRenegotiateSize(int64_t bytes, const char* caller) {
    // Zero turns size-based renegotiation off; 65536 is the smallest accepted positive value.
    if (bytes < 0 || (bytes >= 1 && bytes <= 65535)) {
        _vexaLocalErrorString_Write(caller, "Invalid renegotiation size %lld, the minimum is 65536 bytes.",
                                    static_cast<long long>(bytes));
        return VEXA_INVALID_ARG;
    }
    renegotiateSize = bytes;
    return VEXA_OK;
}

std::string SSLParams::toString() const {
    // Locking a const record needs the cast; the mutex is recursive, so a thread that already
    // holds it can call this.
    std::lock_guard lock(const_cast<std::recursive_mutex&>(mutex));
    std::vector<std::pair<const char*, std::string>> entries;
    if (!vendor.empty()) entries.emplace_back("ssl_vendor", vendor);
    // The field stores "off", so TRUE is printed when it is zero. With default settings the result
    // is "ssl_verify_host=TRUE,ssl_verify_hostname=TRUE,ssl_auth_only=FALSE".
    entries.emplace_back("ssl_verify_host", boolText(verifyHostOff == 0));
    // Host-name verification is printed only when host verification is on, and the expected name
    // only when both are on.
    if (verifyHostOff == 0) entries.emplace_back("ssl_verify_hostname", boolText(verifyHostNameOff == 0));
    if (verifyHostOff == 0 && verifyHostNameOff == 0 && !expectedHostName.empty()) {
        entries.emplace_back("ssl_expected_hostname", expectedHostName);
    }
    if (identity) entries.emplace_back("ssl_identity", holderText(*identity));
    if (privateKey) entries.emplace_back("ssl_key", holderText(*privateKey));
    if (!issuers.empty()) entries.emplace_back("ssl_issuer", listText(issuers));
    if (!trusted.empty()) entries.emplace_back("ssl_trusted", listText(trusted));
    entries.emplace_back("ssl_auth_only", boolText(authOnly != 0));
    if (!ciphers.empty()) entries.emplace_back("ssl_ciphers", ciphers);

    std::string text;
    for (const auto& [name, value] : entries) {
        if (!text.empty()) text += ',';
        text += name;
        text += '=';
        text += value;
    }
    return text;
}

SSLParamsRef::SSLParamsRef(SSLParams* params, void (*retain)(SSLParams*), void (*release)(SSLParams*))
    : params_(params), retain_(retain), release_(release) {
    // A borrowed reference has no retain function and so takes no count.
    if (params_ != nullptr && retain_ != nullptr) retain_(params_);
}

SSLParamsRef::SSLParamsRef(const SSLParamsRef& other)
    : params_(other.params_), retain_(other.retain_), release_(other.release_) {
    if (params_ != nullptr && retain_ != nullptr) retain_(params_);
}

SSLParamsRef& SSLParamsRef::operator=(const SSLParamsRef& other) {
    if (this != &other) {
        // Copying first retains `other` before this reference is released, so assigning a
        // reference to the same object never lets its count reach zero in between. The copy then
        // takes over the old pointers and drops nothing when it dies, because reset already
        // cleared the pointer.
        SSLParamsRef copy(other);
        reset();
        std::swap(params_, copy.params_);
        std::swap(retain_, copy.retain_);
        std::swap(release_, copy.release_);
    }
    return *this;
}

SSLParamsRef::~SSLParamsRef() { reset(); }

void SSLParamsRef::reset() {
    // Clearing the pointer before releasing makes a second reset, or the destructor after a reset,
    // do nothing.
    SSLParams* params = std::exchange(params_, nullptr);
    if (params != nullptr && release_ != nullptr) release_(params);
}

SSLParamsRef SSLParamsRef::share(SSLParams* params) {
    return SSLParamsRef(
        params, [](SSLParams* p) { _vexaObjectId_Retain(p); }, [](SSLParams* p) { _vexaObjectId_ReleaseEx(p, false); });
}

int32_t _vexaSSL_EncodingFromFileName(const char* fileName) {
    if (fileName == nullptr) return 0;
    // Only the text after the last dot counts: "cert.PEM" gives PEM after lowercasing,
    // "bundle.tar.p12" gives PKCS12, and a name without a dot gives 0.
    const char* dot = std::strrchr(fileName, '.');
    if (dot == nullptr) return 0;
    std::string extension(dot + 1);
    // An extension longer than 15 characters gives 0 without being compared.
    if (extension.size() > 15) return 0;
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    static const std::pair<const char*, int32_t> kExtensions[] = {
        {"pem", VEXA_SSL_ENCODING_PEM},
        {"der", VEXA_SSL_ENCODING_DER},
        {"p7", VEXA_SSL_ENCODING_PKCS7 | VEXA_SSL_ENCODING_PEM},
        {"p7b", VEXA_SSL_ENCODING_PKCS7 | VEXA_SSL_ENCODING_BER},
        {"p8", VEXA_SSL_ENCODING_PKCS8 | VEXA_SSL_ENCODING_PEM},
        {"p8b", VEXA_SSL_ENCODING_PKCS8 | VEXA_SSL_ENCODING_DER},
        {"p12", VEXA_SSL_ENCODING_PKCS12},
    };
    for (const auto& [name, encoding] : kExtensions) {
        if (extension == name) return encoding;
    }
    return 0;
}

const SSLParams& _vexaSSLParams_default() {
    // A function-local static is built once, on first use, even when callers run concurrently.
    static const SSLParams defaults;
    return defaults;
}

bool _vexaSSL_traceOn() { return g_trace.load(); }
bool _vexaSSL_debugTraceOn() { return g_debugTrace.load(); }

void _vexaSSL_traceFromEnvironment() {
    auto isOne = [](const char* name) {
        const char* value = std::getenv(name);
        return value != nullptr && std::strcmp(value, "1") == 0;
    };
    // The environment can only turn a switch on; a value such as "true" or "01" does not count,
    // and a switch already on is left alone.
    if (!g_trace.load() && isOne("VEXA_SSL_TRACE")) g_trace.store(true);
    if (!g_debugTrace.load() && isOne("VEXA_SSL_DEBUG_TRACE")) g_debugTrace.store(true);
}

void _vexaSSL_setTrace(bool on) { g_trace.store(on); }
void _vexaSSL_setDebugTrace(bool on) { g_debugTrace.store(on); }

vexa_status _vexa_EnterPassword(const char* prompt, char* buffer, int32_t size, bool confirm) {
    // These checks come before any read, so a rejected call never prompts.
    if (size <= 4 || prompt == nullptr || buffer == nullptr) {
        _vexaLocalErrorString_Write("_vexa_EnterPassword", "Invalid argument.");
        return VEXA_INVALID_ARG;
    }
    // One byte beyond `size` is zeroed so the text read always ends in a NUL; the wiping storage
    // clears it on every return path.
    SecretBytes first(static_cast<size_t>(size) + 1, 0);
    if (EVP_read_pw_string(reinterpret_cast<char*>(first.data()), size + 1, prompt, 0) != 0) {
        _vexaLocalErrorString_Write("_vexa_EnterPassword", "Unable to read the password.");
        return VEXA_EXCEPTION;
    }
    if (confirm) {
        SecretBytes second(static_cast<size_t>(size) + 1, 0);
        // The second read uses its own prompt, and the comparison is done below rather than by
        // OpenSSL, since its verify argument is 0.
        if (EVP_read_pw_string(reinterpret_cast<char*>(second.data()), size + 1, "Confirm password: ", 0) != 0) {
            _vexaLocalErrorString_Write("_vexa_EnterPassword", "Unable to read the password.");
            return VEXA_EXCEPTION;
        }
        const char* a = reinterpret_cast<const char*>(first.data());
        const char* b = reinterpret_cast<const char*>(second.data());
        if (std::strlen(a) != std::strlen(b) || std::strcmp(a, b) != 0) {
            _vexaLocalErrorString_Write("_vexa_EnterPassword", "Passwords do not match.");
            // A mismatch reports VEXA_NOT_FOUND and leaves `buffer` untouched.
            return VEXA_NOT_FOUND;
        }
    }
    // Truncated to size-1 characters so the NUL fits: with size 8, a ten-character entry is stored
    // as its first seven characters.
    size_t length = std::min(std::strlen(reinterpret_cast<const char*>(first.data())), static_cast<size_t>(size) - 1);
    std::memcpy(buffer, first.data(), length);
    buffer[length] = '\0';
    return VEXA_OK;
}

}  // namespace vex
