/*
 * Loads certificates, certificate lists, private keys and revocation lists from an SSLHolder,
 * which is either in-memory bytes or a file, using OpenSSL decoders. A holder's encoding is split
 * into a kind part (PKCS7, PKCS8 or PKCS12) and a form part (PEM, DER or BER), and each loader
 * checks that pair before choosing a decoder. openSource puts the bytes behind a memory BIO. The
 * parsed objects reach the caller's output only after the whole holder has decoded. OpenSSL
 * failures become vexa_status values through _vexaOpenSSL_Error, which also empties OpenSSL's
 * error queue. The file reader and SSL trace helpers live here too.
 */
#include "ssl/load.h"

#include "foundation/error.h"
#include "vexa/internal/trace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/pkcs7.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace vex {
namespace {

// One deleter type serves several unique_ptr types. Overload resolution picks the free function
// that matches each OpenSSL object.
struct BIOFree {
    void operator()(BIO* p) const { BIO_free(p); }
    void operator()(PKCS7* p) const { PKCS7_free(p); }
    void operator()(PKCS12* p) const { PKCS12_free(p); }
    void operator()(X509_SIG* p) const { X509_SIG_free(p); }
    void operator()(PKCS8_PRIV_KEY_INFO* p) const { PKCS8_PRIV_KEY_INFO_free(p); }
};
using BIOPtr = std::unique_ptr<BIO, BIOFree>;

// An encoding value is masked into these two parts. For example, PKCS7 combined with PEM gives
// kind PKCS7 and form PEM.
constexpr int32_t kKindMask = VEXA_SSL_ENCODING_PKCS7 | VEXA_SSL_ENCODING_PKCS8 | VEXA_SSL_ENCODING_PKCS12;
constexpr int32_t kFormMask = VEXA_SSL_ENCODING_PEM | VEXA_SSL_ENCODING_DER | VEXA_SSL_ENCODING_BER;


// Never lets OpenSSL prompt on the terminal: the given password (or an empty
// one) is the only answer.
int passwordCallback(char* buffer, int size, int, void* userData) {
    // Null userData counts as an empty password. At most size bytes are copied, with no
    // terminator, and the count returned tells OpenSSL the length. A size of zero or less returns
    // 0.
    const char* password = userData == nullptr ? "" : static_cast<const char*>(userData);
    size_t length = std::strlen(password);
    if (size <= 0) return 0;
    if (length > static_cast<size_t>(size)) length = static_cast<size_t>(size);
    std::memcpy(buffer, password, length);
    return static_cast<int>(length);
}

// The const_cast is needed only to fit OpenSSL's void* argument. passwordCallback only reads
// through it.
void* passwordArg(const char* password) { return const_cast<char*>(password == nullptr ? "" : password); }

// Because __FILE__ and __LINE__ are taken here, debug traces show this line rather than the
// caller's.
vexa_status mapped(vexa_status fallback) { return _vexaOpenSSL_Error(fallback, __FILE__, __LINE__); }

// The bytes of a holder (its data, or its file read into `storage`) behind a
// read-only memory BIO. Declared before the BIO so the bytes outlive it.
struct Source {
    // storage is filled only for file holders.
    SecretBytes storage;
    // data points either into the holder's own bytes or into storage.
    const unsigned char* data = nullptr;
    // size excludes the zero byte that _vexaSSL_ReadFile appends.
    size_t size = 0;
    BIOPtr bio;
};

// In-memory bytes are wrapped without a copy, so the holder must outlive the Source. The length is
// clamped to INT_MAX, so bytes beyond that are never read. The error queue is cleared so that the
// later error checks see only errors from parsing.
vexa_status openSource(const SSLHolder& holder, Source& source) {
    if (!holder.isFile()) {
        source.data = holder.data.data();
        source.size = holder.data.size();
    } else {
        vexa_status status = _vexaSSL_ReadFile(holder.fileName.c_str(), source.storage, source.size);
        if (status != VEXA_OK) return status;
        source.data = source.storage.data();
    }
    source.bio.reset(BIO_new_mem_buf(source.data, static_cast<int>(std::min<size_t>(source.size, INT_MAX))));
    if (!source.bio) return mapped(VEXA_NO_MEMORY);
    ERR_clear_error();
    return VEXA_OK;
}

// Records "Invalid encoding for <what>." and returns whatever status the caller chose. For
// example, a PKCS7 private key gets VEXA_INVALID_PRIVATE_KEY.
vexa_status refuse(vexa_status status, const char* what) {
    _vexaLocalErrorString_Write("_vexaSSL_Load", "Invalid encoding for %s.", what);
    return status;
}

// Any of these may stay empty when the bundle lacks that part.
struct PKCS12Contents {
    EVPKeyPtr key;
    X509Ptr certificate;
    X509List authorities;
};

// The whole PKCS12 structure is decoded from the BIO, and a null password is tried as "". The key
// and certificate go into owning pointers at once. On a failure, out is left as it was.
vexa_status parsePKCS12(BIO* bio, const char* password, PKCS12Contents& out) {
    std::unique_ptr<PKCS12, BIOFree> p12(d2i_PKCS12_bio(bio, nullptr));
    if (!p12) return mapped(VEXA_INVALID_CERT_DATA);
    EVP_PKEY* key = nullptr;
    X509* certificate = nullptr;
    STACK_OF(X509)* authorities = nullptr;
    if (PKCS12_parse(p12.get(), password == nullptr ? "" : password, &key, &certificate, &authorities) != 1) {
        return mapped(VEXA_INVALID_CERT_DATA);
    }
    out.key.reset(key);
    out.certificate.reset(certificate);
    // Take every entry out of the stack first so that nothing leaks if a push throws.
    std::vector<X509*> raw;
    while (authorities != nullptr && sk_X509_num(authorities) > 0) raw.push_back(sk_X509_shift(authorities));
    sk_X509_free(authorities);
    for (X509* x : raw) out.authorities.emplace_back(x);
    return VEXA_OK;
}

// This is the error a PEM reader raises when no further BEGIN line follows, which means the input
// is used up.
bool isNoStartLine(unsigned long error) {
    return ERR_GET_LIB(error) == ERR_LIB_PEM && ERR_GET_REASON(error) == PEM_R_NO_START_LINE;
}

// The loop reads until the PEM reader fails. A failure with no error, or with the no-start-line
// error, means the data is exhausted and yields VEXA_OK, even when nothing was read. Any other
// error, such as a corrupt second block, fails the whole list.
vexa_status readPEMCertificates(BIO* bio, const char* password, X509List& out) {
    while (true) {
        X509* x = PEM_read_bio_X509(bio, nullptr, passwordCallback, passwordArg(password));
        if (x == nullptr) {
            unsigned long error = ERR_peek_last_error();
            if (error == 0 || isNoStartLine(error)) {
                ERR_clear_error();
                return VEXA_OK;
            }
            return mapped(VEXA_INVALID_CERT_DATA);
        }
        out.emplace_back(x);
    }
}

// Concatenated DER certificates are read until the memory BIO has no bytes left. Trailing bytes
// that do not decode fail the list.
vexa_status readDERCertificates(BIO* bio, X509List& out) {
    while (BIO_pending(bio) > 0) {
        X509* x = d2i_X509_bio(bio, nullptr);
        if (x == nullptr) return mapped(VEXA_INVALID_CERT_DATA);
        out.emplace_back(x);
    }
    return VEXA_OK;
}

// A PEM form uses the PEM reader, and every other form the binary one. Only signed and
// signed-and-enveloped content carries certificates. Any other type, or an empty stack, gives
// VEXA_INVALID_CERT.
vexa_status readPKCS7Certificates(BIO* bio, int32_t form, X509List& out) {
    std::unique_ptr<PKCS7, BIOFree> p7(form == VEXA_SSL_ENCODING_PEM
                                           ? PEM_read_bio_PKCS7(bio, nullptr, passwordCallback, passwordArg(nullptr))
                                           : d2i_PKCS7_bio(bio, nullptr));
    if (!p7) return mapped(VEXA_INVALID_CERT_DATA);
    STACK_OF(X509)* certificates = nullptr;
    int type = OBJ_obj2nid(p7->type);
    if (type == NID_pkcs7_signed && p7->d.sign != nullptr) {
        certificates = p7->d.sign->cert;
    } else if (type == NID_pkcs7_signedAndEnveloped && p7->d.signed_and_enveloped != nullptr) {
        certificates = p7->d.signed_and_enveloped->cert;
    }
    int count = certificates == nullptr ? 0 : sk_X509_num(certificates);
    if (count <= 0) {
        _vexaLocalErrorString_Write("_vexaSSL_LoadCertificateList", "No certificates in PKCS7 data.");
        return VEXA_INVALID_CERT;
    }
    for (int i = 0; i < count; ++i) {
        X509* x = sk_X509_value(certificates, i);
        // The stack belongs to p7, which is freed on return, so each certificate's reference count
        // is raised before the list takes it.
        if (X509_up_ref(x) != 1) return mapped(VEXA_NO_MEMORY);
        out.emplace_back(x);
    }
    return VEXA_OK;
}

// Returns a key the caller owns, or nullptr.
EVP_PKEY* decodePKCS8(BIO* bio, int32_t form, const char* password) {
    // Encrypted first; an unencrypted PKCS#8 key is accepted as well.
    std::unique_ptr<X509_SIG, BIOFree> sig(form == VEXA_SSL_ENCODING_PEM
                                               ? PEM_read_bio_PKCS8(bio, nullptr, passwordCallback, passwordArg(password))
                                               : d2i_PKCS8_bio(bio, nullptr));
    std::unique_ptr<PKCS8_PRIV_KEY_INFO, BIOFree> info;
    if (sig) {
        const char* pass = password == nullptr ? "" : password;
        info.reset(PKCS8_decrypt(sig.get(), pass, static_cast<int>(std::strlen(pass))));
    } else {
        // The failed encrypted attempt has consumed input, so the queue is cleared and the memory
        // BIO is rewound before the unencrypted read.
        ERR_clear_error();
        (void)BIO_reset(bio);
        info.reset(form == VEXA_SSL_ENCODING_PEM
                       ? PEM_read_bio_PKCS8_PRIV_KEY_INFO(bio, nullptr, passwordCallback, passwordArg(password))
                       : d2i_PKCS8_PRIV_KEY_INFO_bio(bio, nullptr));
    }
    if (!info) return nullptr;
    return EVP_PKCS82PKEY(info.get());
}

}  // namespace

// The text is formatted into a 2048-byte buffer, so longer text is truncated.
void _vexaSSL_trace(const char* format, ...) {
    char line[2048];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    _vexTrace(VEXA_TRACE_SSL, "%s", line);
}

void _vexaSSL_debugTrace(const char* format, ...) {
    char line[2048];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    _vexTrace(VEXA_TRACE_SSL_DEBUG, "%s", line);
}

// On success, size is the file's byte count and out holds those bytes plus one trailing zero. A
// null path gives VEXA_INVALID_ARG. A file that cannot be opened, cannot be examined or is a
// directory gives VEXA_INVALID_FILE. A read error or an empty file gives VEXA_IO_FAILED.
vexa_status _vexaSSL_ReadFile(const char* path, SecretBytes& out, size_t& size) {
    if (path == nullptr) {
        _vexaLocalErrorString_Write("_vexaSSL_ReadFile", "Invalid argument.");
        return VEXA_INVALID_ARG;
    }
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    struct stat info {};
    // A directory can be opened read-only, so it is rejected explicitly. errno is saved before
    // close can change it.
    if (fd < 0 || ::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
        int saved = errno;
        if (fd >= 0) ::close(fd);
        _vexaLocalErrorString_Write("_vexaSSL_ReadFile", "Unable to open file '%s': %s", path,
                                    fd >= 0 && S_ISDIR(info.st_mode) ? "is a directory" : std::strerror(saved));
        return VEXA_INVALID_FILE;
    }
    SecretBytes bytes;
    vexa_status status = VEXA_OK;
    try {
        unsigned char chunk[4096];
        while (true) {
            ssize_t n = ::read(fd, chunk, sizeof chunk);
            // A read interrupted by a signal is retried.
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                status = VEXA_IO_FAILED;
                break;
            }
            if (n == 0) break;
            bytes.insert(bytes.end(), chunk, chunk + n);
        }
        // The stack buffer may hold key bytes, so it is wiped before it goes out of scope.
        _vexaSecure_wipe(chunk, sizeof chunk);
    } catch (...) {
        ::close(fd);
        // If the copy throws, for example on allocation, the descriptor is closed before the
        // exception moves on.
        throw;
    }
    ::close(fd);
    if (status == VEXA_OK && bytes.empty()) status = VEXA_IO_FAILED;
    if (status != VEXA_OK) {
        _vexaLocalErrorString_Write("_vexaSSL_ReadFile", "Unable to read file '%s'%s", path,
                                    bytes.empty() ? ": the file is empty" : "");
        return status;
    }
    size = bytes.size();
    // The zero is appended after size is recorded. Text decoders can then read the buffer as a C
    // string while size still counts only the file's bytes.
    bytes.push_back(0);
    out = std::move(bytes);
    return VEXA_OK;
}

// The earliest queued error is captured before debug tracing drains the queue, and the queue is
// always cleared. An empty queue or an unlisted library yields the fallback. X509 reasons map by
// number as shown, and any other X509 reason gives VEXA_INVALID_CERT.
vexa_status _vexaOpenSSL_Error(vexa_status fallback, const char* file, int line) {
    unsigned long error = ERR_peek_error();
    if (_vexaSSL_debugTraceOn()) {
        const char* base = file == nullptr ? "" : std::strrchr(file, '/');
        _vexaSSL_debugTrace("[OpenSSL Error]: file=%s, line=%d", base == nullptr ? file : base + 1, line);
        const char* errFile = nullptr;
        const char* data = nullptr;
        int errLine = 0;
        int flags = 0;
        unsigned long e;
        while ((e = ERR_get_error_all(&errFile, &errLine, nullptr, &data, &flags)) != 0) {
            char text[256];
            ERR_error_string_n(e, text, sizeof text);
            _vexaSSL_debugTrace("%lu:%s:%s:%d:%s", static_cast<unsigned long>(pthread_self()), text,
                           errFile == nullptr ? "" : errFile, errLine,
                           (flags & ERR_TXT_STRING) && data != nullptr ? data : "");
        }
    }
    ERR_clear_error();
    if (error == 0) return fallback;
    int reason = ERR_GET_REASON(error);
    switch (ERR_GET_LIB(error)) {
        // A passed-null-parameter reason becomes VEXA_INVALID_ARG, and every other reason in this
        // library becomes VEXA_NO_MEMORY.
        case ERR_LIB_NONE: return reason == ERR_R_PASSED_NULL_PARAMETER ? VEXA_INVALID_ARG : VEXA_NO_MEMORY;
        case ERR_LIB_EVP:
        case ERR_LIB_BIO: return VEXA_ALGORITHM_ERROR;
        case ERR_LIB_PEM: return VEXA_INVALID_CERT_DATA;
        case ERR_LIB_X509:
            switch (reason) {
                case 9:
                case 11: return VEXA_INVALID_CERT_NOT_YET;
                case 10:
                case 12: return VEXA_INVALID_CERT_EXPIRED;
                case 17: return VEXA_NO_MEMORY;
                case 101: return VEXA_NOT_PERMITTED;
                default: return VEXA_INVALID_CERT;
            }
        case ERR_LIB_X509V3: return VEXA_INVALID_CERT;
        case ERR_LIB_SSL:
        case ERR_LIB_RAND: return VEXA_SSL_ERROR;
        default: return fallback;
    }
}

// An explicit encoding wins, and otherwise a file's name decides. An in-memory holder without an
// encoding gives 0, which every loader here refuses except _vexaSSL_LoadPKCS12Authorities.
int32_t _vexaSSL_HolderEncoding(const SSLHolder& holder) {
    if (holder.encoding != 0) return holder.encoding;
    return holder.isFile() ? _vexaSSL_EncodingFromFileName(holder.fileName.c_str()) : 0;
}

// Accepts PKCS12 in any form, or a plain form. PKCS7 and PKCS8 are refused. PEM and DER yield only
// the first certificate in the data. For PKCS12, the bundled key and authorities are discarded.
vexa_status _vexaSSL_LoadCertificate(const SSLHolder& holder, const char* password, X509Ptr& out) {
    int32_t encoding = _vexaSSL_HolderEncoding(holder);
    int32_t kind = encoding & kKindMask;
    int32_t form = encoding & kFormMask;
    if (kind != 0 && kind != VEXA_SSL_ENCODING_PKCS12) return refuse(VEXA_INVALID_ENCODING, "a certificate");
    if (kind == 0 && form == 0) return refuse(VEXA_INVALID_ENCODING, "a certificate");
    Source source;
    if (vexa_status status = openSource(holder, source); status != VEXA_OK) return status;
    BIOPtr& bio = source.bio;
    if (kind == VEXA_SSL_ENCODING_PKCS12) {
        PKCS12Contents contents;
        if (vexa_status status = parsePKCS12(bio.get(), password, contents); status != VEXA_OK) return status;
        if (!contents.certificate) {
            _vexaLocalErrorString_Write("_vexaSSL_LoadCertificate", "No certificate in PKCS12 data.");
            return VEXA_INVALID_CERT_DATA;
        }
        out = std::move(contents.certificate);
        return VEXA_OK;
    }
    X509* x = form == VEXA_SSL_ENCODING_PEM ? PEM_read_bio_X509(bio.get(), nullptr, passwordCallback, passwordArg(password))
                                            : d2i_X509_bio(bio.get(), nullptr);
    if (x == nullptr) return mapped(VEXA_INVALID_CERT_DATA);
    out.reset(x);
    return VEXA_OK;
}

// Accepts a plain form, PKCS7 with a form, or PKCS12. From PKCS12 only the authority certificates
// are taken, not the main certificate.
vexa_status _vexaSSL_LoadCertificateList(const SSLHolder& holder, const char* password, X509List& out,
                                         bool skipFirst) {
    int32_t encoding = _vexaSSL_HolderEncoding(holder);
    int32_t kind = encoding & kKindMask;
    int32_t form = encoding & kFormMask;
    bool known = (kind == 0 && form != 0) || (kind == VEXA_SSL_ENCODING_PKCS7 && form != 0) ||
                 kind == VEXA_SSL_ENCODING_PKCS12;
    if (!known) return refuse(VEXA_INVALID_ENCODING, "a certificate list");
    Source source;
    if (vexa_status status = openSource(holder, source); status != VEXA_OK) return status;
    BIOPtr& bio = source.bio;
    X509List list;
    vexa_status status;
    if (kind == VEXA_SSL_ENCODING_PKCS12) {
        PKCS12Contents contents;
        status = parsePKCS12(bio.get(), password, contents);
        list = std::move(contents.authorities);
    } else if (kind == VEXA_SSL_ENCODING_PKCS7) {
        status = readPKCS7Certificates(bio.get(), form, list);
    } else if (form == VEXA_SSL_ENCODING_PEM) {
        status = readPEMCertificates(bio.get(), password, list);
    } else {
        status = readDERCertificates(bio.get(), list);
    }
    if (status != VEXA_OK) return status;
    // With skipFirst, the first certificate is dropped, and an empty result is accepted.
    // _vexaSSL_CreateConnData uses this to take issuers from the identity's own data. Otherwise an
    // empty list is an error, except for PKCS12, where a bundle without authorities is valid.
    if (skipFirst) {
        if (!list.empty()) list.erase(list.begin());
    } else if (list.empty() && kind != VEXA_SSL_ENCODING_PKCS12) {
        // A file without any certificate is a mistake, not an empty trust list.
        _vexaLocalErrorString_Write("_vexaSSL_LoadCertificateList", "No certificate found.");
        return VEXA_INVALID_CERT_DATA;
    }
    for (X509Ptr& x : list) out.push_back(std::move(x));
    return VEXA_OK;
}

// No encoding check is made here: the holder is parsed as PKCS12 whatever its encoding says, and
// its authorities are appended to out.
vexa_status _vexaSSL_LoadPKCS12Authorities(const SSLHolder& holder, const char* password, X509List& out) {
    Source source;
    if (vexa_status status = openSource(holder, source); status != VEXA_OK) return status;
    BIOPtr& bio = source.bio;
    PKCS12Contents contents;
    if (vexa_status status = parsePKCS12(bio.get(), password, contents); status != VEXA_OK) return status;
    for (X509Ptr& x : contents.authorities) out.push_back(std::move(x));
    return VEXA_OK;
}

// PKCS7 gives VEXA_INVALID_PRIVATE_KEY. Plain and PKCS8 encodings need a form bit, while PKCS12
// takes any form.
vexa_status _vexaSSL_LoadPrivateKey(const SSLHolder& holder, const char* password, EVPKeyPtr& out) {
    int32_t encoding = _vexaSSL_HolderEncoding(holder);
    int32_t kind = encoding & kKindMask;
    int32_t form = encoding & kFormMask;
    if (kind == VEXA_SSL_ENCODING_PKCS7) return refuse(VEXA_INVALID_PRIVATE_KEY, "a private key");
    if ((kind == 0 || kind == VEXA_SSL_ENCODING_PKCS8) && form == 0) {
        return refuse(VEXA_INVALID_ENCODING, "a private key");
    }
    if (kind != 0 && kind != VEXA_SSL_ENCODING_PKCS8 && kind != VEXA_SSL_ENCODING_PKCS12) {
        return refuse(VEXA_INVALID_ENCODING, "a private key");
    }
    Source source;
    if (vexa_status status = openSource(holder, source); status != VEXA_OK) return status;
    BIOPtr& bio = source.bio;
    EVP_PKEY* key = nullptr;
    if (kind == VEXA_SSL_ENCODING_PKCS12) {
        PKCS12Contents contents;
        if (vexa_status status = parsePKCS12(bio.get(), password, contents); status != VEXA_OK) return status;
        key = contents.key.release();
    } else if (kind == VEXA_SSL_ENCODING_PKCS8) {
        // A BER form is read with the DER decoder.
        key = decodePKCS8(bio.get(), form == VEXA_SSL_ENCODING_PEM ? VEXA_SSL_ENCODING_PEM : VEXA_SSL_ENCODING_DER,
                          password);
    } else if (form == VEXA_SSL_ENCODING_PEM) {
        key = PEM_read_bio_PrivateKey(bio.get(), nullptr, passwordCallback, passwordArg(password));
    } else {
        key = d2i_PrivateKey_bio(bio.get(), nullptr);
    }
    if (key == nullptr) {
        // The status is taken from the OpenSSL queue first, which also clears the queue, and the
        // fixed message is recorded after it.
        vexa_status status = mapped(VEXA_INVALID_PRIVATE_KEY);
        _vexaLocalErrorString_Write("_vexaSSL_LoadPrivateKey", "Invalid private key or invalid password.");
        return status;
    }
    out.reset(key);
    return VEXA_OK;
}

// Only plain PEM, DER or BER is accepted, so any kind bit is refused.
vexa_status _vexaSSL_LoadCRLs(const SSLHolder& holder, std::vector<X509CRLPtr>& out) {
    int32_t encoding = _vexaSSL_HolderEncoding(holder);
    int32_t form = encoding & kFormMask;
    if ((encoding & kKindMask) != 0 || form == 0) return refuse(VEXA_INVALID_ENCODING, "a revocation list");
    Source source;
    if (vexa_status status = openSource(holder, source); status != VEXA_OK) return status;
    BIOPtr& bio = source.bio;
    std::vector<X509CRLPtr> list;
    if (form == VEXA_SSL_ENCODING_PEM) {
        // PEM revocation lists follow the same end-of-input rule as PEM certificates: a final
        // no-start-line error counts as success.
        while (X509_CRL* crl = PEM_read_bio_X509_CRL(bio.get(), nullptr, passwordCallback, passwordArg(nullptr))) {
            list.emplace_back(crl);
        }
        unsigned long error = ERR_peek_last_error();
        if (error != 0 && !isNoStartLine(error)) return mapped(VEXA_INVALID_CERT_DATA);
        ERR_clear_error();
    } else {
        while (BIO_pending(bio.get()) > 0) {
            X509_CRL* crl = d2i_X509_CRL_bio(bio.get(), nullptr);
            if (crl == nullptr) return mapped(VEXA_INVALID_CERT_DATA);
            list.emplace_back(crl);
        }
    }
    // At least one revocation list is required. Nothing is appended to out unless all of them
    // decode.
    if (list.empty()) {
        _vexaLocalErrorString_Write("_vexaSSL_LoadCRLs", "No revocation list found.");
        return VEXA_INVALID_CERT_DATA;
    }
    for (X509CRLPtr& crl : list) out.push_back(std::move(crl));
    return VEXA_OK;
}

}  // namespace vex
