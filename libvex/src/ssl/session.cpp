#include "ssl/session.h"

#include "foundation/error.h"
#include "vexa/internal/trace.h"

#include <openssl/err.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <strings.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <thread>

namespace vex {

namespace {

constexpr int kReadWaitMillis = 100;   // a reader looks again after this, in case a writer buffered data
constexpr int kWriteWaitMillis = 10;   // a writer waiting for the reader to take handshake records
constexpr int kSessionIdContext = 1;
constexpr int kQuietFailureLimit = 1000;
// The default trace items with SSL and SSL_DEBUG, for the console an SSL link adds.
constexpr uint32_t kSslConsoleMask = 0x40177F0;

bool traceOn() { return _vexaSSL_traceOn(); }
bool debugOn() { return _vexaSSL_debugTraceOn(); }

vexa_status mapped(vexa_status fallback) { return _vexaOpenSSL_Error(fallback, __FILE__, __LINE__); }

// Randomness: OpenSSL 3 seeds itself from the system; the sources the
// parameters name are only consulted when it reports too little.
vexa_status seedRandom(const vexaSSLConnData& data) {
    if (RAND_status() == 1) return VEXA_OK;
    char defaultFile[1024];
    if (RAND_file_name(defaultFile, sizeof defaultFile) != nullptr) RAND_load_file(defaultFile, 32);
    if (RAND_status() != 1 && !data.randFile.empty()) RAND_load_file(data.randFile.c_str(), 32);
    if (RAND_status() != 1) RAND_load_file("/dev/urandom", 32);
    if (RAND_status() != 1 && !data.randData.empty())
        RAND_seed(data.randData.data(), static_cast<int>(data.randData.size()));
    return RAND_status() == 1 ? VEXA_OK : VEXA_NOT_ENOUGH_RANDOM;
}

// Once per process; a failure is reported by the first link only, later
// links find OpenSSL as far as it got.
vexa_status initOpenSSL(const vexaSSLConnData& data) {
    static std::once_flag once;
    static vexa_status result = VEXA_OK;
    std::call_once(once, [&] {
        if (OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr) != 1)
            result = mapped(VEXA_SSL_ERROR);
        else
            result = seedRandom(data);
    });
    return result;
}

std::string nameEntry(X509_NAME* name, int nid) {
    if (name == nullptr) return {};
    int index = X509_NAME_get_index_by_NID(name, nid, -1);
    if (index < 0) return {};
    ASN1_STRING* value = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index));
    unsigned char* utf8 = nullptr;
    int length = ASN1_STRING_to_UTF8(&utf8, value);
    if (length < 0) return {};
    std::string text(reinterpret_cast<char*>(utf8), static_cast<size_t>(length));
    OPENSSL_free(utf8);
    return text;
}

std::string commonName(X509* cert) { return nameEntry(X509_get_subject_name(cert), NID_commonName); }

// Errors a certificate may carry and still pass: a CRL that cannot be found,
// and an unsuitable purpose on a certificate without unhandled critical extensions.
int verifyCallback(int ok, X509_STORE_CTX* store) {
    if (ok) return ok;
    int error = X509_STORE_CTX_get_error(store);
    X509* cert = X509_STORE_CTX_get_current_cert(store);
    std::string text = cert != nullptr ? _vexaSSL_certificateText(cert) : std::string("<none>");
    bool ignore = error == X509_V_ERR_UNABLE_TO_GET_CRL ||
                  (error == X509_V_ERR_INVALID_PURPOSE && cert != nullptr &&
                   (X509_get_extension_flags(cert) & EXFLAG_CRITICAL) == 0);
    if (ignore) {
        if (debugOn())
            _vexaSSL_debugTrace("IGNORING SSL verify error %d: %s, cert=%s", error,
                                X509_verify_cert_error_string(error), text.c_str());
        ERR_clear_error();
        X509_STORE_CTX_set_error(store, X509_V_OK);
        return 1;
    }
    if (debugOn())
        _vexaSSL_debugTrace("SSL verify error %d: %s, cert=%s", error, X509_verify_cert_error_string(error),
                            text.c_str());
    return 0;
}

const char* nullText(const std::string& s, bool present) { return present ? s.c_str() : "(null)"; }

// The status of a certificate that failed verification.
vexa_status verifyStatus(long verify) {
    switch (verify) {
        case X509_V_ERR_CERT_HAS_EXPIRED:
        case X509_V_ERR_CRL_HAS_EXPIRED:
            return VEXA_INVALID_CERT_EXPIRED;
        case X509_V_ERR_CERT_NOT_YET_VALID:
        case X509_V_ERR_CRL_NOT_YET_VALID:
            return VEXA_INVALID_CERT_NOT_YET;
        default:
            return VEXA_INVALID_CERT;
    }
}

// Whether the certificate is one for `name` (RFC 6125): a DNS name matches
// the subjectAltName DNS entries (a wildcard only as the whole left-most
// label), an IP address the iPAddress entries; the common name counts only
// when the certificate has no DNS entry, and then also when it equals the
// name without regard to case, as names always matched.
bool certificateNames(X509* cert, const std::string& name) {
    if (name.empty()) return false;
    ASN1_OCTET_STRING* parsed = a2i_IPADDRESS(name.c_str());
    bool isAddress = parsed != nullptr;
    ASN1_OCTET_STRING_free(parsed);
    if (isAddress && X509_check_ip_asc(cert, name.c_str(), 0) == 1) return true;
    if (!isAddress && X509_check_host(cert, name.data(), name.size(), X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS, nullptr) == 1)
        return true;
    bool dnsEntry = false;
    auto* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
    for (int i = 0; names != nullptr && i < sk_GENERAL_NAME_num(names); ++i)
        if (sk_GENERAL_NAME_value(names, i)->type == GEN_DNS) dnsEntry = true;
    GENERAL_NAMES_free(names);
    return !dnsEntry && strcasecmp(commonName(cert).c_str(), name.c_str()) == 0;
}

// The certificate's subjectAltName DNS and IP entries, ", "-separated; empty
// when it has none. A refused host name then shows what it was compared with.
std::string alternativeNames(X509* cert) {
    std::string text;
    auto* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
    for (int i = 0; names != nullptr && i < sk_GENERAL_NAME_num(names); ++i) {
        const GENERAL_NAME* name = sk_GENERAL_NAME_value(names, i);
        std::string entry;
        if (name->type == GEN_DNS) {
            const ASN1_IA5STRING* dns = name->d.dNSName;
            entry.assign(reinterpret_cast<const char*>(ASN1_STRING_get0_data(dns)),
                         static_cast<size_t>(ASN1_STRING_length(dns)));
        } else if (name->type == GEN_IPADD) {
            const ASN1_OCTET_STRING* ip = name->d.iPAddress;
            int length = ASN1_STRING_length(ip);
            char address[INET6_ADDRSTRLEN] = {};
            if ((length == 4 || length == 16) &&
                inet_ntop(length == 4 ? AF_INET : AF_INET6, ASN1_STRING_get0_data(ip), address, sizeof address))
                entry = address;
        }
        if (entry.empty()) continue;
        if (!text.empty()) text += ", ";
        text += entry;
    }
    GENERAL_NAMES_free(names);
    return text;
}

}  // namespace

std::string _vexaSSL_certificateText(X509* cert) {
    std::string cn = commonName(cert);
    X509_NAME* issuer = X509_get_issuer_name(cert);
    std::string issuerCN = issuer != nullptr ? nameEntry(issuer, NID_commonName) : std::string();
    return "CertCN=[" + cn + "] IssuerCN=[" + (issuer != nullptr ? issuerCN : std::string("<no issuer>")) + "]\n";
}

vexa_status vexaSSLSession::createClient(std::unique_ptr<vexaSSLSession>& out, const std::string& peerHost,
                                         vexaSSLConnData& data) {
    static const char* const kName = "_vexaSSL_InitClientLink";
    _vexaSSL_traceFromEnvironment();
    // SSL traces need somewhere to go when the application set up no console.
    FILE* console = nullptr;
    if (_vexTrace_GetLogTarget("CONSOLE", &console) != VEXA_OK) _vexTrace_AddLogTarget("CONSOLE", stderr, kSslConsoleMask);
    if (vexa_status st = initOpenSSL(data); st != VEXA_OK) {
        if (traceOn()) _vexaSSL_trace("unable to initialize SSL: error=%d, message=%s", st, vexaStatus_GetText(st));
        return _vexaLocalErrorString_Write(kName, nullptr), st;
    }
    if (strcasecmp(data.peerHostName.c_str(), peerHost.c_str()) != 0) data.peerHostName = peerHost;

    std::unique_ptr<vexaSSLSession> s(new vexaSSLSession);
    s->data_ = &data;
    s->peerHost_ = peerHost;
    auto fail = [&](vexa_status fallback) {
        vexa_status st = mapped(fallback);
        _vexaLocalErrorString_Write(kName, nullptr);
        return st;
    };
    ERR_clear_error();
    s->ctx_ = SSL_CTX_new(TLS_client_method());
    if (s->ctx_ == nullptr) {
        if (traceOn()) _vexaSSL_trace("unable to initialize SSL: out of memory");
        return fail(VEXA_NO_MEMORY);
    }
    SSL_CTX* ctx = s->ctx_;
    SSL_CTX_set_options(ctx, SSL_OP_ALL);
    SSL_CTX_set_quiet_shutdown(ctx, 1);
    SSL_CTX_sess_set_cache_size(ctx, 64);
    unsigned char context[4] = {0, 0, 0, kSessionIdContext};
    SSL_CTX_set_session_id_context(ctx, context, sizeof context);

    std::string ciphers = "DEFAULT";
    if (!data.ciphers.empty()) {
        ciphers = data.ciphers[0] == '/' ? data.ciphers.substr(1) : "DEFAULT:" + data.ciphers;
        if (traceOn()) _vexaSSL_trace("Client ciphers: %s", ciphers.c_str());
        // The list names suites of TLS 1.2 and earlier; TLS 1.3 would pick its
        // own suites whatever the list says, so a list keeps the link below it.
        SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION);
    }
    if (SSL_CTX_set_cipher_list(ctx, ciphers.c_str()) != 1) return fail(VEXA_SSL_ERROR);

    X509_STORE* store = SSL_CTX_get_cert_store(ctx);
    for (const X509Ptr& cert : data.trusted) {
        if (X509_STORE_add_cert(store, cert.get()) != 1) {
            unsigned long e = ERR_peek_last_error();
            // The same certificate listed twice is not a failure.
            if (ERR_GET_REASON(e) != X509_R_CERT_ALREADY_IN_HASH_TABLE) return fail(VEXA_NO_MEMORY);
            ERR_clear_error();
        }
        if (traceOn()) _vexaSSL_trace("Added Trusted Certificate:\n%s", _vexaSSL_certificateText(cert.get()).c_str());
    }
    if (data.identity && data.privateKey) {
        if (SSL_CTX_use_certificate(ctx, data.identity.get()) != 1) return fail(VEXA_INVALID_CERT);
        if (traceOn()) _vexaSSL_trace("Using certificate:\n%s", _vexaSSL_certificateText(data.identity.get()).c_str());
        if (SSL_CTX_use_PrivateKey(ctx, data.privateKey.get()) != 1) return fail(VEXA_INVALID_PRIVATE_KEY);
    }
    for (const X509Ptr& cert : data.issuers) {
        X509* copy = X509_dup(cert.get());
        if (copy == nullptr || SSL_CTX_add_extra_chain_cert(ctx, copy) != 1) {
            X509_free(copy);
            return fail(VEXA_INVALID_CERT_DATA);
        }
        if (traceOn())
            _vexaSSL_trace("Added Extra Issuer Certificate:\n%s", _vexaSSL_certificateText(cert.get()).c_str());
    }
    s->ssl_ = SSL_new(ctx);
    if (s->ssl_ == nullptr) {
        if (traceOn()) _vexaSSL_trace("unable to initialize SSL: out of memory");
        return fail(VEXA_NO_MEMORY);
    }
    SSL_set_verify(s->ssl_, data.verifyHostOff ? SSL_VERIFY_NONE : SSL_VERIFY_PEER,
                   data.verifyHostOff ? nullptr : verifyCallback);
    SSL_set_connect_state(s->ssl_);
    out = std::move(s);
    return VEXA_OK;
}

vexaSSLSession::~vexaSSLSession() {
    if (ssl_ != nullptr) SSL_free(ssl_);
    if (ctx_ != nullptr) SSL_CTX_free(ctx_);
}

// A system-call error that left no OpenSSL error and no errno moved no byte:
// OpenSSL reports it when application data arrives while a call other than
// a read drives a renegotiation. It counts as a retry, unless it repeats
// without end.
int vexaSSLSession::retryable(int sslError, int* quietFailures) {
    if (sslError != SSL_ERROR_SYSCALL || ERR_peek_error() != 0 ||
        (errno != 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
        return sslError;
    return ++*quietFailures <= kQuietFailureLimit ? kRetrySoon : sslError;
}

bool vexaSSLSession::waitFor(int sslError, int millis) {
    short events;
    if (sslError == SSL_ERROR_WANT_READ)
        events = POLLIN;
    else if (sslError == SSL_ERROR_WANT_WRITE)
        events = POLLOUT;
    else if (sslError == kRetrySoon) {
        events = POLLIN | POLLOUT;
        millis = kWriteWaitMillis;
    } else {
        return false;
    }
    pollfd pfd{fd_, events, 0};
    int ready = ::poll(&pfd, 1, millis);
    if (ready < 0 && errno != EINTR) return false;
    // A quiet failure on a socket that is gone is a failure.
    if (sslError == kRetrySoon && ready > 0 && (pfd.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) return false;
    // A socket shut down by closeSocket() reports POLLHUP; the next OpenSSL
    // call then fails and ends the operation.
    return true;
}

vexa_status vexaSSLSession::handshake(int fd) {
    static const char* const kName = "_vexaSSL_Handshake";
    fd_ = fd;
    int flags = fcntl(fd, F_GETFL, 0);
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    {
        std::lock_guard<std::mutex> g(mutex_);
        if (SSL_set_fd(ssl_, fd) != 1) return _vexaLocalErrorString_Write(kName, nullptr), mapped(VEXA_NO_MEMORY);
    }
    ERR_clear_error();
    for (;;) {
        int rc, error;
        {
            std::lock_guard<std::mutex> g(mutex_);
            rc = SSL_connect(ssl_);
            error = rc == 1 ? SSL_ERROR_NONE : SSL_get_error(ssl_, rc);
        }
        if (rc == 1) break;
        if ((error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) && waitFor(error, -1)) continue;
        // Without verification the result is only informative: a handshake
        // that failed then failed for another reason.
        long verify = data_->verifyHostOff ? X509_V_OK : SSL_get_verify_result(ssl_);
        if (verify != X509_V_OK) {
            if (debugOn()) _vexaSSL_debugTrace("Verify error: %s", X509_verify_cert_error_string(verify));
            // The certificate was refused: say which way, and why.
            (void)mapped(VEXA_SSL_ERROR);  // traces and clears OpenSSL's errors
            failure_ = std::string("server certificate refused: ") + X509_verify_cert_error_string(verify);
            return _vexaLocalErrorString_Write(kName, nullptr), verifyStatus(verify);
        }
        unsigned long e = ERR_peek_error();
        const char* reason = e != 0 ? ERR_reason_error_string(e) : nullptr;
        if (debugOn())
            _vexaSSL_debugTrace("SSL handshake failed: ret=%d, reason=%s", rc, reason != nullptr ? reason : "<unknown>");
        if (reason != nullptr) failure_ = std::string("SSL handshake failed: ") + reason;
        vexa_status st = mapped(VEXA_SSL_ERROR);
        return _vexaLocalErrorString_Write(kName, nullptr), st;
    }
    resetCounters();
    if (debugOn()) {
        X509* peer = SSL_get1_peer_certificate(ssl_);
        if (peer != nullptr) {
            _vexaSSL_debugTrace("Peer certificate:\n%s", _vexaSSL_certificateText(peer).c_str());
            STACK_OF(X509)* chain = SSL_get_peer_cert_chain(ssl_);
            std::string text;
            for (int i = 0; chain != nullptr && i < sk_X509_num(chain); ++i)
                text += _vexaSSL_certificateText(sk_X509_value(chain, i));
            _vexaSSL_debugTrace("Peer certificate chain:\n%s", text.c_str());
            X509_free(peer);
        } else {
            _vexaSSL_debugTrace("Peer has no certificate");
        }
        _vexaSSL_debugTrace("SSL connected, cipher=%s", cipherName().c_str());
    }
    vexa_status st = checkHostName();
    if (st != VEXA_OK) _vexaLocalErrorString_Write(kName, nullptr);
    return st;
}

vexa_status vexaSSLSession::checkHostName() {
    if (data_->verifyHostOff || data_->verifyHostNameOff) return VEXA_OK;
    X509* peer = SSL_get1_peer_certificate(ssl_);
    if (peer == nullptr) return VEXA_OK;
    std::string cn = commonName(peer);
    const std::string& host = data_->peerHostName;
    const std::string& expected = data_->expectedHostName;
    char text[1024];
    text[0] = '\0';
    if (data_->hostNameVerifier != nullptr) {
        if (host.empty())
            std::snprintf(text, sizeof text, "SSL handshake failed: host name verification failed: unknown host");
        else if (data_->hostNameVerifier(host.c_str(), expected.empty() ? nullptr : expected.c_str(), cn.c_str(),
                                         data_->hostNameVerifierClosure) != 0)
            std::snprintf(text, sizeof text, "SSL handshake failed: custom host name verification failed");
    } else if (expected.empty()) {
        if (!certificateNames(peer, host))
            std::snprintf(text, sizeof text,
                          "SSL handshake failed: host name verification failed: host=[%s], expected name=[%s], "
                          "certificate name=[%s]",
                          nullText(host, !host.empty()), "(null)", cn.c_str());
    } else if (!certificateNames(peer, expected)) {
        std::snprintf(text, sizeof text,
                      "SSL handshake failed: host name verification failed: host=[%s], certificate name=[%s], "
                      "expected name=[%s]",
                      host.c_str(), cn.c_str(), expected.c_str());
    }
    std::string alternatives = alternativeNames(peer);
    X509_free(peer);
    if (text[0] != '\0') {
        if (traceOn()) _vexTrace(VEXA_TRACE_SSL | VEXA_TRACE_ERROR, "%s", text);
        failure_ = text;
        // The common name does not count when these are there: show them.
        if (!alternatives.empty()) failure_ += ", alternative names=[" + alternatives + "]";
        return VEXA_INVALID_CERT;
    }
    peerName_ = cn.substr(0, cn.find('@'));
    return VEXA_OK;
}

ssize_t vexaSSLSession::receive(uint8_t* to, size_t size) {
    int quietFailures = 0;
    for (;;) {
        size_t got = 0;
        int rc, error;
        {
            std::lock_guard<std::mutex> g(mutex_);
            errno = 0;
            ++readCalls_;
            reader_ = std::this_thread::get_id();
            rc = SSL_read_ex(ssl_, to, size, &got);
            error = rc == 1 ? SSL_ERROR_NONE : retryable(SSL_get_error(ssl_, rc), &quietFailures);
        }
        if (rc == 1) {
            bytesRead_ += got;
            return static_cast<ssize_t>(got);
        }
        if (error == SSL_ERROR_ZERO_RETURN) {
            ERR_clear_error();
            return 0;
        }
        if (error == SSL_ERROR_WANT_X509_LOOKUP) continue;
        if (!waitFor(error, kReadWaitMillis)) {
            failed(error);
            return -1;
        }
        ERR_clear_error();
    }
}

vexa_status vexaSSLSession::sendAll(const uint8_t* bytes, size_t length) {
    int quietFailures = 0;
    while (length > 0) {
        size_t sent = 0;
        int rc, error;
        {
            std::lock_guard<std::mutex> g(mutex_);
            if (SSL_in_init(ssl_) == 1 && reader_.load() != std::this_thread::get_id()) {
                // A renegotiation is running: the reader drives it, since only a
                // read may take the application data that can arrive meanwhile.
                // (The reader itself, answering a flow request, writes on.)
                rc = 0;
                error = kRetrySoon;
            } else {
                errno = 0;
                rc = SSL_write_ex(ssl_, bytes, length, &sent);
                error = rc == 1 ? SSL_ERROR_NONE : retryable(SSL_get_error(ssl_, rc), &quietFailures);
            }
        }
        if (rc == 1) {
            bytesWritten_ += sent;
            bytes += sent;
            length -= sent;
            continue;
        }
        if (error == kRetrySoon) {
            // Only a read can move on now: the write waits for the reader's next turn.
            uint64_t seen = readCalls_.load();
            for (int i = 0; i < kQuietFailureLimit && readCalls_.load() == seen; ++i) {
                // Sleeps, but notices a socket that was shut down or broke.
                pollfd pfd{fd_, 0, 0};
                if (::poll(&pfd, 1, 5) > 0 && (pfd.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
                    failed(SSL_ERROR_SYSCALL);
                    return VEXA_INVALID_IO_SOURCE;
                }
            }
            continue;
        }
        if (!waitFor(error, error == SSL_ERROR_WANT_READ ? kWriteWaitMillis : -1)) {
            failed(error);
            return VEXA_INVALID_IO_SOURCE;
        }
        ERR_clear_error();
    }
    return VEXA_OK;
}

// A read or write that failed for good: its OpenSSL errors go to the debug
// trace (the link reports the broken connection itself).
void vexaSSLSession::failed(int sslError) {
    if (debugOn()) _vexaSSL_debugTrace("SSL read or write failed: SSL error %d, errno %d", sslError, errno);
    (void)mapped(VEXA_SSL_ERROR);
    errno = EIO;
}

void vexaSSLSession::resetCounters() {
    bytesRead_ = 0;
    bytesWritten_ = 0;
}

std::string vexaSSLSession::cipherName() {
    std::lock_guard<std::mutex> g(mutex_);
    const char* name = SSL_get_cipher_name(ssl_);
    return name != nullptr ? name : "";
}

}  // namespace vex
