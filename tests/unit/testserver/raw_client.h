// A blocking raw-socket client for driving the test server byte by byte.
#pragma once

#include "testserver.h"
#include "wire.h"

#include "vexa/internal/mangle.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace vexts::test {

inline constexpr int kWaitMs = 5000;

class RawClient {
public:
    explicit RawClient(uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        int one = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    ~RawClient() { ::close(fd_); }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool connected() const { return connected_; }

    // Loops because a stream send may take only part of the buffer. MSG_NOSIGNAL makes a write to
    // a closed peer return an error instead of raising SIGPIPE, so a test sees false rather than
    // dying.
    bool send(const void* p, size_t n) {
        auto b = static_cast<const uint8_t*>(p);
        while (n) {
            ssize_t k = ::send(fd_, b, n, MSG_NOSIGNAL);
            // Zero or negative means the socket failed or was closed; whatever was already written
            // stays sent.
            if (k <= 0) return false;
            b += k;
            n -= static_cast<size_t>(k);
        }
        return true;
    }
    // Takes any container with contiguous data() and size(), such as the byte vectors the wire
    // helpers build.
    template <class Bytes>
    bool send(const Bytes& b) { return send(b.data(), b.size()); }

    // Exactly n bytes within the wait bound, or nullopt (timeout or end of stream).
    std::optional<std::vector<uint8_t>> read(size_t n, int waitMs = kWaitMs) {
        // Polls before each recv, so waitMs bounds each wait rather than the whole read. For
        // example, 12 bytes arriving in three pieces could take up to three times waitMs.
        std::vector<uint8_t> out(n);
        size_t got = 0;
        while (got < n) {
            pollfd p{fd_, POLLIN, 0};
            // Zero means timeout and negative means a poll error; both end the read with nothing,
            // and bytes already taken are lost.
            if (::poll(&p, 1, waitMs) <= 0) return std::nullopt;
            ssize_t k = ::recv(fd_, out.data() + got, n - got, 0);
            // recv returning 0 is an orderly shutdown by the server.
            if (k <= 0) return std::nullopt;
            got += static_cast<size_t>(k);
        }
        return out;
    }

    // True when the server closed the connection within the wait bound.
    bool closedByPeer(int waitMs = kWaitMs) {
        // Any data still arriving is read and thrown away until recv reports end of stream or
        // error. Only a quiet socket for a whole waitMs gives false.
        uint8_t b[256];
        for (;;) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, waitMs) <= 0) return false;
            ssize_t k = ::recv(fd_, b, sizeof b, 0);
            if (k <= 0) return true;
        }
    }

    // Client side of the handshake; returns the server's 12 bytes.
    std::optional<std::vector<uint8_t>> handshake(bool tcp2 = false) {
        // In tcp2 mode the server speaks first, so no client hello is sent.
        if (!tcp2 && !send(wire::clientHello())) return std::nullopt;
        auto hello = read(12);
        if (!hello) return std::nullopt;
        // Bytes 8 to 11 of the server's hello, read as a signed value, are handed to clientAnswer
        // to form the reply the server checks.
        int32_t t = static_cast<int32_t>(wire::getU32(hello->data() + 8));
        if (!send(wire::clientAnswer(t))) return std::nullopt;
        return hello;
    }

    // One whole frame (header included); pings are returned too.
    std::optional<std::vector<uint8_t>> frame(int waitMs = kWaitMs) {
        // The first 4 header bytes hold the frame's total length, header included.
        auto head = read(8, waitMs);
        if (!head) return std::nullopt;
        uint32_t total = wire::getU32(head->data());
        // A length below the header size or above 16 MiB is not followed; only the 8 header bytes
        // come back, the same size as a ping.
        if (total < 8 || total > (1u << 24)) return head;
        auto rest = read(total - 8, waitMs);
        if (!rest) return std::nullopt;
        head->insert(head->end(), rest->begin(), rest->end());
        return head;
    }

    // The next frame that is not a ping, parsed.
    std::optional<ReceivedFrame> reply(int waitMs = kWaitMs) {
        for (;;) {
            auto f = frame(waitMs);
            if (!f) return std::nullopt;
            // An 8-byte frame has no body; reply treats it as a ping and reads on, with each frame
            // getting its own waitMs.
            if (f->size() == 8) continue;
            ReceivedFrame r;
            r.raw = *f;
            // The whole frame is kept in raw even though the parse result is not checked.
            wire::parseFrame(f->data(), f->size(), r, nullptr);
            return r;
        }
    }

    // Uses the default wait for the reply, and returns whatever non-ping frame comes next, whether
    // or not its request ID matches.
    std::optional<ReceivedFrame> request(int kind, int32_t id, const Props& props = {}) {
        if (!send(wire::controlFrame(kind, id, props))) return std::nullopt;
        return reply();
    }

    // The password is sent mangled and only when non-empty, so an empty password leaves out "pass"
    // altogether. clientId is likewise sent only when given.
    static Props loginProps(const std::string& user, const std::string& password,
                            const std::string& clientId = "") {
        Props p;
        p.set("major", Value::shortv(4));
        p.set("minor", Value::shortv(4));
        p.set("update", Value::shortv(1));
        p.set("vbuild", Value::shortv(2));
        p.set("cltype", Value::string("C"));
        p.set("user", Value::string(user));
        p.set("conft", Value::boolean(false));
        p.set("newtmp", Value::boolean(true));
        if (!password.empty()) {
            unsigned char block[256];
            size_t size = 0;
            // The mangled form is written into the 256-byte block and its length into size, which
            // bounds the bytes put into "pass".
            vex::_vexa_ManglePassword(password.c_str(), block, sizeof block, &size);
            p.set("pass", Value::bytes(std::string(reinterpret_cast<char*>(block), size)));
        }
        if (!clientId.empty()) p.set("clid", Value::string(clientId));
        p.set("ctype", Value::intv(0));
        p.set("host", Value::string("localhost"));
        p.set("cltutc", Value::longv(1700000000000));
        return p;
    }

    // Handshake and login; the login reply (kind 10 or 11).
    std::optional<ReceivedFrame> login(const std::string& user, const std::string& password,
                                       const std::string& clientId = "", int32_t id = 1) {
        // The handshake is done in TCP mode; a tcp2 server needs handshake(true) and an explicit
        // request instead.
        if (!handshake()) return std::nullopt;
        return request(wire::kLogin, id, loginProps(user, password, clientId));
    }

private:
    // Stays open for the object's life and is closed by the destructor; copying is deleted so two
    // objects never close the same descriptor.
    int fd_ = -1;
    // False when connect failed; the other calls do not check it and would then fail on the socket
    // itself.
    bool connected_ = false;
};

}  // namespace vexts::test
