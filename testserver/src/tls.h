// TLS for the test server's SSL listener. Each accepted SSL socket gets a
// pump thread that runs the server side of the handshake and then relays
// between the encrypted socket and one end of a socket pair; the link code
// reads and writes the other end exactly as it does a plain TCP socket.
#pragma once

#include "testserver.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_st SSL;

namespace vexts {

// The server's certificate, key and client checks, loaded once per listener.
class TlsContext {
public:
    // Throws std::runtime_error with the reason when a file cannot be used.
    explicit TlsContext(const SslOptions& options);
    ~TlsContext();
    TlsContext(const TlsContext&) = delete;
    TlsContext& operator=(const TlsContext&) = delete;
    SSL_CTX* get() const { return ctx_; }

private:
    SSL_CTX* ctx_ = nullptr;
};

class TlsPump {
public:
    using Logger = std::function<void(const std::string&)>;
    // Takes `netFd` (the accepted socket) and starts the pump; *plainFd is the
    // socket the link uses. Null when no socket pair can be made (netFd is closed).
    static std::unique_ptr<TlsPump> start(std::shared_ptr<TlsContext> context, int netFd, int* plainFd,
                                          Logger log);
    // Ends the pump and closes its sockets.
    ~TlsPump();
    TlsPump(const TlsPump&) = delete;
    TlsPump& operator=(const TlsPump&) = delete;

    // New session keys: a renegotiation under TLS 1.2, a key update under TLS 1.3.
    void renegotiate();
    // Plain TCP from here: the first `plainOffset` bytes the link writes still
    // go out encrypted, the rest (and everything read from now on) plain.
    void dropAfter(uint64_t plainOffset);
    int netFd() const { return netFd_; }

private:
    TlsPump() = default;
    void run();
    bool relay(SSL* ssl);
    // After a drop: plain bytes both ways, starting with what is buffered.
    void relayPlain(std::vector<uint8_t>& toNet, std::vector<uint8_t>& toPlain);
    void wakeUp();

    std::shared_ptr<TlsContext> context_;
    int netFd_ = -1;
    int pumpFd_ = -1;  // our end of the socket pair
    int wake_[2] = {-1, -1};
    std::atomic<bool> stop_{false};
    std::atomic<bool> renegotiate_{false};
    std::atomic<int64_t> dropMark_{-1};
    Logger log_;
    std::thread thread_;
};

}  // namespace vexts
