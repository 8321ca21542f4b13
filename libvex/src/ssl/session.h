// One SSL session over a connected socket: the OpenSSL context made from the
// loaded certificates and keys, the handshake with its certificate and host
// name checks, and reads and writes that several threads may issue at once.
//
// The socket is switched to non-blocking mode. Every OpenSSL call on the
// session runs under one mutex, and waiting for the socket happens outside
// it, so a reader blocked for data never holds up a writer.
#pragma once

#include "ssl/load.h"
#include "vexa/status.h"

#include <openssl/ssl.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace vex {

class vexaSSLSession {
public:
    // Initialises OpenSSL once per process and builds a client session from the
    // loaded data: trusted certificates, identity, issuers, cipher list,
    // verification. `peerHost` is the host of the URL being connected.
    static vexa_status createClient(std::unique_ptr<vexaSSLSession>& out, const std::string& peerHost,
                                    vexaSSLConnData& data);
    ~vexaSSLSession();
    vexaSSLSession(const vexaSSLSession&) = delete;
    vexaSSLSession& operator=(const vexaSSLSession&) = delete;

    // Runs the whole handshake on `fd` and then the host name check.
    // VEXA_INVALID_IO_SOURCE when the socket fails; when the server's
    // certificate is refused, VEXA_INVALID_CERT_EXPIRED or
    // VEXA_INVALID_CERT_NOT_YET for one outside its validity, else
    // VEXA_INVALID_CERT (untrusted, or not for this host name); a mapped
    // OpenSSL status (default VEXA_SSL_ERROR) when the handshake fails
    // otherwise. failure() then says why. Shutting the socket down ends a
    // handshake in progress.
    vexa_status handshake(int fd);
    // Why the handshake or the host name check failed (OpenSSL's verification
    // text, or the names compared); empty when it did not.
    const std::string& failure() const { return failure_; }

    // Reads what is available, waiting until at least one byte came: the
    // count, 0 when the peer closed, -1 on failure.
    ssize_t receive(uint8_t* to, size_t size);
    // Writes every byte. VEXA_INVALID_IO_SOURCE on failure.
    vexa_status sendAll(const uint8_t* bytes, size_t length);

    // Bytes moved through the session since the handshake or the last reset.
    uint64_t bytesRead() const { return bytesRead_.load(); }
    uint64_t bytesWritten() const { return bytesWritten_.load(); }
    void resetCounters();

    // The peer certificate's name (its CN up to the first at sign), empty when
    // none was checked.
    const std::string& peerName() const { return peerName_; }
    std::string cipherName();

private:
    vexaSSLSession() = default;
    // One step of an operation: waits for the socket as OpenSSL asked.
    // False when the operation failed for good.
    bool waitFor(int sslError, int millis);
    static constexpr int kRetrySoon = -1;  // a pseudo SSL error: try again after a short wait
    static int retryable(int sslError, int* quietFailures);
    vexa_status checkHostName();
    void failed(int sslError);

    vexaSSLConnData* data_ = nullptr;
    std::string peerHost_;
    std::string peerName_;
    std::string failure_;
    SSL_CTX* ctx_ = nullptr;
    SSL* ssl_ = nullptr;
    int fd_ = -1;
    std::mutex mutex_;  // every OpenSSL call on ssl_
    std::atomic<uint64_t> bytesRead_{0};
    std::atomic<uint64_t> bytesWritten_{0};
    std::atomic<uint64_t> readCalls_{0};  // SSL_read calls so far, for a write waiting on the reader
    std::atomic<std::thread::id> reader_{};  // the thread that reads
};

// Turns the certificate into the trace form: "CertCN=[%s] IssuerCN=[%s]".
std::string _vexaSSL_certificateText(X509* cert);

}  // namespace vex
