/*
 * Terminates TLS for the server's SSL listener. A TlsContext built from SslOptions holds the
 * certificate, key and client-verification setup. TlsPump::start gives each accepted socket its
 * own thread, which runs the handshake and then moves bytes between the encrypted socket and one
 * end of a Unix socket pair; the server reads the other end as a plain link. The thread and its
 * callers share only flags, a drop offset and a wake pipe that breaks the thread out of poll. Once
 * a drop offset is set, the relay stops encrypting at that offset and carries the rest of the link
 * as plain TCP through relayPlain.
 */
#include "tls.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace vexts {

namespace {

// Takes the oldest queued OpenSSL error and clears the rest of the queue, so a later failure does
// not report a stale entry.
std::string openSSLError() {
    unsigned long e = ERR_get_error();
    ERR_clear_error();
    if (e == 0) return "unknown error";
    char text[256];
    ERR_error_string_n(e, text, sizeof text);
    return text;
}

// Copies the key password, cut to OpenSSL's buffer size, and returns the number of bytes copied;
// `user` is the std::string the context constructor installs as callback data.
int passwordCallback(char* buffer, int size, int, void* user) {
    auto* password = static_cast<const std::string*>(user);
    int n = static_cast<int>(std::min<size_t>(password->size(), static_cast<size_t>(size)));
    std::memcpy(buffer, password->data(), static_cast<size_t>(n));
    return n;
}

void setNonBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL, 0) | O_NONBLOCK); }

// OpenSSL's socket BIO writes with write(), which raises SIGPIPE when the
// client has gone (for example after refusing the certificate). This one sends
// with MSG_NOSIGNAL, so a peer's hang-up is an error of that link only.
int quietWrite(BIO* bio, const char* data, int size) {
    // Retry flags are cleared first so an earlier EAGAIN is not reported again. The descriptor
    // travels as the BIO's data pointer, and EAGAIN or EINTR set the retry flag so SSL reports
    // WANT_WRITE instead of a failure.
    BIO_clear_retry_flags(bio);
    int fd = static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(bio)));
    ssize_t n = ::send(fd, data, static_cast<size_t>(size), MSG_NOSIGNAL);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) BIO_set_retry_write(bio);
    return static_cast<int>(n);
}

int quietRead(BIO* bio, char* data, int size) {
    BIO_clear_retry_flags(bio);
    int fd = static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(bio)));
    // A return of 0 (peer closed) carries no retry flag, so SSL treats it as end of stream.
    ssize_t n = ::recv(fd, data, static_cast<size_t>(size), 0);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) BIO_set_retry_read(bio);
    return static_cast<int>(n);
}

int quietPuts(BIO* bio, const char* text) { return quietWrite(bio, text, static_cast<int>(std::strlen(text))); }

// Only flush succeeds; every other control command answers 0.
long quietCtrl(BIO*, int cmd, long, void*) { return cmd == BIO_CTRL_FLUSH ? 1 : 0; }

// The BIO keeps no state of its own besides the descriptor, so it is marked initialised at once.
int quietCreate(BIO* bio) {
    BIO_set_init(bio, 1);
    return 1;
}

const BIO_METHOD* quietSocketMethod() {
    // Built once on first use and never freed; it is null when BIO_meth_new fails, and run checks
    // for that.
    static BIO_METHOD* method = [] {
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK,
                                     "socket without SIGPIPE");
        if (m == nullptr) return m;
        BIO_meth_set_write(m, quietWrite);
        BIO_meth_set_read(m, quietRead);
        BIO_meth_set_puts(m, quietPuts);
        BIO_meth_set_ctrl(m, quietCtrl);
        BIO_meth_set_create(m, quietCreate);
        return m;
    }();
    return method;
}

constexpr size_t kChunk = 16384;
// This is back-pressure: once either buffer holds this much, the loop stops reading the side that
// fills it until the other side drains.
constexpr size_t kMaxBuffered = 1 << 20;  // stop reading a side while this much waits for the other

}  // namespace

// Throws std::runtime_error. `fail` frees ctx_ itself because the destructor does not run for a
// constructor that throws.
TlsContext::TlsContext(const SslOptions& o) {
    ctx_ = SSL_CTX_new(TLS_server_method());
    if (ctx_ == nullptr) throw std::runtime_error("SSL_CTX_new: " + openSSLError());
    auto fail = [&](const std::string& what) {
        std::string why = what + ": " + openSSLError();
        SSL_CTX_free(ctx_);
        ctx_ = nullptr;
        throw std::runtime_error(why);
    };
    // Partial writes let SSL_write_ex report fewer bytes than asked. The moving-buffer mode is
    // needed because toNet may be reallocated between a WANT_WRITE and its retry.
    SSL_CTX_set_mode(ctx_, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    SSL_CTX_set_dh_auto(ctx_, 1);
    if (o.tls12Only) SSL_CTX_set_max_proto_version(ctx_, TLS1_2_VERSION);
    if (!o.ciphers.empty() && SSL_CTX_set_cipher_list(ctx_, o.ciphers.c_str()) != 1)
        fail("bad SSL cipher list " + o.ciphers);
    // The password is held in a local string, and the callback data is reset to null below before
    // that string goes out of scope.
    std::string password = o.keyPassword;
    SSL_CTX_set_default_passwd_cb(ctx_, passwordCallback);
    SSL_CTX_set_default_passwd_cb_userdata(ctx_, &password);
    if (SSL_CTX_use_certificate_chain_file(ctx_, o.certFile.c_str()) != 1)
        fail("cannot use SSL certificate " + o.certFile);
    // With no keyFile, the key is read from the certificate file.
    if (SSL_CTX_use_PrivateKey_file(ctx_, (o.keyFile.empty() ? o.certFile : o.keyFile).c_str(), SSL_FILETYPE_PEM) != 1)
        fail("cannot use SSL key " + (o.keyFile.empty() ? o.certFile : o.keyFile));
    SSL_CTX_set_default_passwd_cb_userdata(ctx_, nullptr);
    if (SSL_CTX_check_private_key(ctx_) != 1) fail("SSL key does not match the certificate");
    if (!o.caFile.empty()) {
        if (SSL_CTX_load_verify_locations(ctx_, o.caFile.c_str(), nullptr) != 1)
            fail("cannot read SSL CA file " + o.caFile);
        // These names go into the certificate request; if they cannot be loaded, the error is
        // ignored and verification still uses the locations loaded above.
        STACK_OF(X509_NAME)* names = SSL_load_client_CA_file(o.caFile.c_str());
        if (names != nullptr) SSL_CTX_set_client_CA_list(ctx_, names);
    }
    // requireClientCert fails the handshake when the client sends no certificate. With only
    // caFile, a certificate is requested and checked but not required. With neither, clients are
    // not verified.
    if (o.requireClientCert)
        SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
    else if (!o.caFile.empty())
        SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, nullptr);
}

TlsContext::~TlsContext() {
    if (ctx_ != nullptr) SSL_CTX_free(ctx_);
}

// On failure, netFd is closed, null is returned and *plainFd is left untouched. On success the
// caller owns *plainFd while the pump owns netFd and pair[1]. The thread uses a raw pointer, and
// the destructor joins it before the object goes.
std::unique_ptr<TlsPump> TlsPump::start(std::shared_ptr<TlsContext> context, int netFd, int* plainFd, Logger log) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        ::close(netFd);
        return nullptr;
    }
    std::unique_ptr<TlsPump> pump(new TlsPump);
    // The wake pipe is non-blocking, so wakeUp never blocks and the drain loops stop at EAGAIN.
    if (::pipe2(pump->wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
        ::close(netFd);
        ::close(pair[0]);
        ::close(pair[1]);
        return nullptr;
    }
    pump->context_ = std::move(context);
    pump->netFd_ = netFd;
    pump->pumpFd_ = pair[1];
    pump->log_ = std::move(log);
    *plainFd = pair[0];
    pump->thread_ = std::thread([p = pump.get()] { p->run(); });
    return pump;
}

TlsPump::~TlsPump() {
    stop_ = true;
    wakeUp();
    if (thread_.joinable()) thread_.join();
    // Descriptors are closed only after the join, so the thread never touches a closed one.
    for (int fd : {netFd_, pumpFd_, wake_[0], wake_[1]})
        if (fd >= 0) ::close(fd);
}

void TlsPump::wakeUp() {
    // If the pipe is full, the write fails with EAGAIN and the loop ends; the bytes already queued
    // wake poll anyway.
    char b = 1;
    while (::write(wake_[1], &b, 1) < 0 && errno == EINTR) {
    }
}

void TlsPump::renegotiate() {
    renegotiate_ = true;
    wakeUp();
}

void TlsPump::dropAfter(uint64_t plainOffset) {
    // The offset counts plain bytes the server wrote to the link (`taken` in relay).
    dropMark_ = static_cast<int64_t>(plainOffset);
    wakeUp();
}

namespace {

// Writes all of `bytes` to a non-blocking socket, waiting as needed.
bool sendAll(int fd, std::vector<uint8_t>& bytes) {
    // Sent bytes are erased as they go, so on failure the vector keeps only what was not sent.
    while (!bytes.empty()) {
        ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, 100);
            continue;
        }
        if (n <= 0) return false;
        bytes.erase(bytes.begin(), bytes.begin() + n);
    }
    return true;
}

}  // namespace

void TlsPump::relayPlain(std::vector<uint8_t>& toNet, std::vector<uint8_t>& toPlain) {
    // Any decrypted data still buffered goes to the server first and any leftover plain data goes
    // to the network. From then on, bytes cross unchanged in both directions until either side
    // closes, an error occurs or stop_ is set.
    if (!sendAll(pumpFd_, toPlain) || !sendAll(netFd_, toNet)) return;
    uint8_t chunk[kChunk];
    while (!stop_) {
        pollfd fds[3] = {{netFd_, POLLIN, 0}, {pumpFd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (::poll(fds, 3, -1) < 0 && errno != EINTR) return;
        if (fds[2].revents != 0) {
            char drain[64];
            while (::read(wake_[0], drain, sizeof drain) > 0) {
            }
        }
        // Index 0 copies network to server and index 1 copies server to network. A hang-up shows
        // in revents, so recv returns 0 and the relay ends.
        for (int i = 0; i < 2; ++i) {
            if (fds[i].revents == 0) continue;
            ssize_t n = ::recv(fds[i].fd, chunk, sizeof chunk, 0);
            if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
            if (n <= 0) return;
            std::vector<uint8_t> bytes(chunk, chunk + n);
            if (!sendAll(i == 0 ? pumpFd_ : netFd_, bytes)) return;
        }
    }
}

void TlsPump::run() {
    setNonBlocking(netFd_);
    setNonBlocking(pumpFd_);
    SSL* ssl = SSL_new(context_->get());
    BIO* bio = quietSocketMethod() != nullptr ? BIO_new(quietSocketMethod()) : nullptr;
    if (ssl == nullptr || bio == nullptr) {
        if (log_) log_("SSL setup failed: " + openSSLError());
        BIO_free(bio);
        SSL_free(ssl);
        ::shutdown(pumpFd_, SHUT_RDWR);
        return;
    }
    BIO_set_data(bio, reinterpret_cast<void*>(static_cast<intptr_t>(netFd_)));
    SSL_set_bio(ssl, bio, bio);  // the SSL object owns it now
    bool ok = false;
    // The handshake loop waits for whichever direction SSL_accept asked for, and leaves on a hard
    // error, stop, or the server closing its end.
    for (;;) {
        int rc = SSL_accept(ssl);
        if (rc == 1) {
            ok = true;
            break;
        }
        int error = SSL_get_error(ssl, rc);
        if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) {
            if (log_) log_("SSL handshake failed: " + openSSLError());
            break;
        }
        pollfd fds[3] = {{netFd_, static_cast<short>(error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT), 0},
                         {wake_[0], POLLIN, 0},
                         {pumpFd_, POLLIN, 0}};  // the link ends: the server stops
        if (::poll(fds, 3, -1) < 0 && errno != EINTR) break;
        if (stop_ || (fds[2].revents & (POLLIN | POLLHUP)) != 0) break;
    }
    // Whatever the outcome, both sockets are shut down so the server's read of the plain end sees
    // end of stream.
    if (ok) {
        if (log_) log_(std::string("SSL connected, ") + SSL_get_version(ssl) + ", cipher " + SSL_get_cipher_name(ssl));
        ok = relay(ssl);
    }
    // No close_notify: the client's links shut down quietly too.
    SSL_free(ssl);
    ::shutdown(netFd_, SHUT_RDWR);
    ::shutdown(pumpFd_, SHUT_RDWR);
}

// Moves bytes both ways until either side ends.
bool TlsPump::relay(SSL* ssl) {
    std::vector<uint8_t> toNet, toPlain;
    uint8_t chunk[kChunk];
    bool plainOpen = true;
    // Together with toNet.size(), this gives the link offset of each buffered byte, which the drop
    // mark is compared against.
    uint64_t taken = 0;  // bytes read from the link so far
    for (;;) {
        if (stop_) return false;
        short netEvents = 0;
        // exchange consumes each request once. TLS 1.3 has no renegotiation, so it asks for a key
        // update instead. SSL_do_handshake only starts the exchange; later reads and writes finish
        // it. The error queue is cleared so these errors do not surface in a later message.
        if (renegotiate_.exchange(false)) {
            int rc = SSL_version(ssl) >= TLS1_3_VERSION ? SSL_key_update(ssl, SSL_KEY_UPDATE_REQUESTED)
                                                         : SSL_renegotiate(ssl);
            if (rc == 1) {
                SSL_do_handshake(ssl);
            } else if (log_) {
                log_("SSL renegotiation refused: " + openSSLError());
            }
            ERR_clear_error();
        }
        // Decrypt what arrived.
        while (toPlain.size() < kMaxBuffered) {
            size_t got = 0;
            int rc = SSL_read_ex(ssl, chunk, sizeof chunk, &got);
            if (rc == 1) {
                toPlain.insert(toPlain.end(), chunk, chunk + got);
                continue;
            }
            int error = SSL_get_error(ssl, rc);
            // WANT_READ here means no complete record is waiting. SSL_ERROR_ZERO_RETURN is the
            // client's close_notify and ends the relay without logging.
            if (error == SSL_ERROR_WANT_READ) {
                netEvents |= POLLIN;
                break;
            }
            if (error == SSL_ERROR_WANT_WRITE) {
                netEvents |= POLLOUT;
                break;
            }
            if (log_ && error != SSL_ERROR_ZERO_RETURN)
                log_("SSL read failed (" + std::to_string(error) + "): " + openSSLError());
            return false;  // closed or failed
        }
        // Hand it to the link.
        while (!toPlain.empty()) {
            ssize_t n = ::send(pumpFd_, toPlain.data(), toPlain.size(), MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            // Whatever the server cannot take now stays in toPlain, and POLLOUT is requested for
            // it below.
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
            if (n <= 0) return false;
            toPlain.erase(toPlain.begin(), toPlain.begin() + n);
        }
        // Take what the link wrote.
        while (plainOpen && toNet.size() < kMaxBuffered) {
            ssize_t n = ::recv(pumpFd_, chunk, sizeof chunk, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
            // After the server's end closes, reading from it stops, but toNet is still flushed
            // before the relay returns.
            if (n <= 0) {
                plainOpen = false;
                break;
            }
            toNet.insert(toNet.end(), chunk, chunk + n);
            taken += static_cast<uint64_t>(n);
        }
        // Encrypt it. Not while a renegotiation runs: only a read may take the
        // application data the client can send meanwhile.
        int64_t mark = dropMark_.load();
        // Example: taken=1000 and toNet holds 300 bytes, so start=700. A mark of 850 gives
        // encrypted=min(300,150)=150. Once those 150 bytes are written, start becomes 850,
        // encrypted becomes 0, and the relay switches to plain. A mark below start encrypts
        // nothing more.
        uint64_t start = taken - toNet.size();  // link offset of toNet's first byte
        size_t encrypted = mark < 0 ? toNet.size()
                                    : static_cast<size_t>(std::min<uint64_t>(
                                          toNet.size(), static_cast<uint64_t>(mark) > start ? mark - start : 0));
        // The switch waits until no handshake is running, so a renegotiation in progress completes
        // under TLS first.
        if (mark >= 0 && encrypted == 0 && SSL_in_init(ssl) == 0) {
            relayPlain(toNet, toPlain);
            return true;
        }
        while (encrypted > 0 && SSL_in_init(ssl) == 0) {
            size_t sent = 0;
            int rc = SSL_write_ex(ssl, toNet.data(), encrypted, &sent);
            if (rc == 1) {
                // With partial writes enabled, `sent` may be less than asked, and the loop goes on
                // with the rest.
                toNet.erase(toNet.begin(), toNet.begin() + static_cast<std::ptrdiff_t>(sent));
                encrypted -= sent;
                continue;
            }
            int error = SSL_get_error(ssl, rc);
            if (error == SSL_ERROR_WANT_READ) {
                netEvents |= POLLIN;
            } else if (error == SSL_ERROR_WANT_WRITE) {
                netEvents |= POLLOUT;
            } else {
                if (log_) log_("SSL write failed (" + std::to_string(error) + "): " + openSSLError());
                return false;
            }
            break;
        }
        if (!plainOpen && toNet.empty()) return true;  // the link shut down and everything went out
        if (mark >= 0 && encrypted == 0) continue;     // switch to plain at once
        // Records SSL has already decrypted and buffered do not make the socket readable, so the
        // loop reads again instead of blocking in poll.
        if (SSL_has_pending(ssl) == 1 && toPlain.size() < kMaxBuffered) continue;
        // The network is polled for reading whenever there is room, so client data and hang-ups
        // are noticed. The wake pipe is always polled, so stop, renegotiate and dropAfter
        // interrupt the wait.
        if (toPlain.size() < kMaxBuffered) netEvents |= POLLIN;
        short plainEvents = 0;
        if (plainOpen && toNet.size() < kMaxBuffered) plainEvents |= POLLIN;
        if (!toPlain.empty()) plainEvents |= POLLOUT;
        // A side with nothing to wait for stays out, or its hang-up would spin the loop.
        pollfd fds[3] = {{netFd_, netEvents, 0}, {plainEvents != 0 ? pumpFd_ : -1, plainEvents, 0}, {wake_[0], POLLIN, 0}};
        if (::poll(fds, 3, -1) < 0 && errno != EINTR) return false;
        // The wake bytes are drained, or the next poll would return at once.
        if (fds[2].revents != 0) {
            char drain[64];
            while (::read(wake_[0], drain, sizeof drain) > 0) {
            }
        }
    }
}

}  // namespace vexts
