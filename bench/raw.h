// Raw loopback baselines shared by the benchmark programs: a logged-in raw
// client of the test server, the frames the library's producer sends, a
// sink that reads and discards (or reads slowly), and a bare ping-pong.
#pragma once

#include "testserver.h"
#include "wire.h"

#include "message/message.h"
#include "message/stream.h"
#include "vexa/vexa.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace bench {

using vexts::Props;
using vexts::Value;
namespace wire = vexts::wire;

// The largest write that loopback takes as one segment here: larger writes
// leave a short second segment and lose throughput.
constexpr size_t kLoopbackWrite = 65483;

inline vexts::ServerOptions quietServer() {
    vexts::ServerOptions options;
    options.recordFrames = false;
    return options;
}

inline bool writeAll(int fd, const void* p, size_t n) {
    auto b = static_cast<const uint8_t*>(p);
    while (n > 0) {
        ssize_t k = ::send(fd, b, n, MSG_NOSIGNAL);
        if (k <= 0) return false;
        b += static_cast<size_t>(k);
        n -= static_cast<size_t>(k);
    }
    return true;
}

inline bool readAll(int fd, void* p, size_t n) {
    auto b = static_cast<uint8_t*>(p);
    while (n > 0) {
        ssize_t got = ::recv(fd, b, n, 0);
        if (got <= 0) return false;
        b += static_cast<size_t>(got);
        n -= static_cast<size_t>(got);
    }
    return true;
}

inline void noDelay(int fd) {
    int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// A listening loopback socket on an ephemeral port.
inline int listenLoopback(uint16_t* port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 16) != 0) {
        ::close(fd);
        return -1;
    }
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    *port = ntohs(a.sin_port);
    return fd;
}

inline int connectLoopback(uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A logged-in raw socket to the test server, set up as the library sets up
// its own (no delay, the library's socket buffer sizes): requests by
// hand-made control frames, reads through a buffer the size of the library's
// read-ahead.
class RawLink {
public:
    explicit RawLink(uint16_t port) : buf_(32768) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int one = 1;
        int sndbuf = vexa_GetSocketSendBufferSize(), rcvbuf = vexa_GetSocketReceiveBufferSize();
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        ::setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof sndbuf);
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
        ok_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && login();
    }
    ~RawLink() { ::close(fd_); }
    RawLink(const RawLink&) = delete;
    RawLink& operator=(const RawLink&) = delete;

    bool ok() const { return ok_; }

    bool write(const void* p, size_t n) { return writeAll(fd_, p, n); }
    template <class Bytes>
    bool write(const Bytes& b) { return write(b.data(), b.size()); }

    // The next whole frame (header included); valid until the next read.
    std::optional<std::pair<const uint8_t*, uint32_t>> frame() {
        uint8_t head[wire::kHeaderSize];
        if (!read(head, sizeof head)) return std::nullopt;
        uint32_t total = wire::getU32(head);
        if (total < wire::kHeaderSize || total > wire::kMaxFrame) return std::nullopt;
        if (frame_.size() < total) frame_.resize(total);
        std::memcpy(frame_.data(), head, sizeof head);
        if (!read(frame_.data() + wire::kHeaderSize, total - wire::kHeaderSize)) return std::nullopt;
        return std::make_pair(frame_.data(), total);
    }

    // Reads until the reply to `requestId`; true when it is a success.
    bool awaitReply(int32_t requestId, Props* props = nullptr) {
        for (;;) {
            auto f = frame();
            if (!f) return false;
            auto [p, n] = *f;
            if (n < 13 || p[8] < 10 || static_cast<int32_t>(wire::getU32(p + 9)) != requestId) continue;
            vexts::ReceivedFrame r;
            if (!wire::parseFrame(p, n, r, nullptr)) return false;
            if (props) *props = r.props;
            return r.kind == wire::kSuccess;
        }
    }

    bool call(int kind, const Props& props, Props* reply = nullptr) {
        int32_t id = nextId_++;
        return write(wire::controlFrame(kind, id, props)) && awaitReply(id, reply);
    }

    int64_t session(int ackMode) {
        Props p, reply;
        p.set("tx", Value::boolean(false));
        p.set("ac", Value::intv(ackMode));
        p.set("stype", Value::byte(0));
        p.set("xa", Value::boolean(false));
        return call(wire::kCreateSession, p, &reply) ? reply.integer("sessid").value_or(0) : 0;
    }

    int32_t nextRequestId() { return nextId_++; }

    // Sends a persistent frame (request ID patched in) and waits for its
    // reply: everything written before it has then been taken by the server.
    bool confirm(std::vector<uint8_t>& persistentFrame) {
        int32_t id = nextRequestId();
        wire::putU32(persistentFrame.data() + 9, static_cast<uint32_t>(id));
        return write(persistentFrame) && awaitReply(id);
    }

private:
    bool read(uint8_t* dst, size_t n) {
        while (n > 0) {
            if (pos_ == fill_) {
                ssize_t got = ::recv(fd_, buf_.data(), buf_.size(), 0);
                if (got <= 0) return false;
                pos_ = 0;
                fill_ = static_cast<size_t>(got);
            }
            size_t take = std::min(n, fill_ - pos_);
            std::memcpy(dst, buf_.data() + pos_, take);
            pos_ += take;
            dst += take;
            n -= take;
        }
        return true;
    }

    bool login() {
        if (!write(wire::clientHello())) return false;
        uint8_t hello[12];
        if (!read(hello, sizeof hello)) return false;
        if (!write(wire::clientAnswer(static_cast<int32_t>(wire::getU32(hello + 8))))) return false;
        Props p;
        p.set("major", Value::shortv(4));
        p.set("minor", Value::shortv(4));
        p.set("cltype", Value::string("C"));
        p.set("user", Value::string("anonymous"));
        p.set("conft", Value::boolean(false));
        p.set("newtmp", Value::boolean(true));
        return call(wire::kLogin, p);
    }

    int fd_ = -1;
    bool ok_ = false;
    int32_t nextId_ = 1;
    std::vector<uint8_t> buf_;
    size_t pos_ = 0, fill_ = 0;
    std::vector<uint8_t> frame_;
};

// A text message encoded as the library's producer sends it; the request ID
// (bytes 9..12) is 0, a waiting send patches its own in. `destType` 1 is a
// queue, 2 a topic.
inline std::vector<uint8_t> encodedText(size_t bytes, int deliveryMode, const char* dest, int destType = 2) {
    vexaMsg m = nullptr;
    std::string text(bytes, 't');
    vexaTextMsg_Create(&m);
    vexaTextMsg_SetText(m, text.c_str());
    vexaMsg_SetDeliveryMode(m, deliveryMode);
    vexaMsg_SetPriority(m, 4);
    vexaMsg_SetMessageID(m, "ID:TESTSRV.1.1:1000000");
    vexaMsg_SetTimestamp(m, 1700000000000);
    vex::_vexaMsg_setDestinationRef(m, std::make_shared<vex::Destination>(destType, dest));
    vex::Stream s(bytes + 256);
    vex::_vexaMsg_write(m, s);
    vexaMsg_Destroy(m);
    return {s.data(), s.data() + s.size()};
}

// A relay between clients and a test server that can stop passing on what
// the client sends: in discard mode it reads and drops the client's bytes
// (counting whole data frames), in slow mode it does the same at a set byte
// rate. The server's bytes always pass through, so a client logs in and sets
// up through the relay, and then writes into a sink.
class Sink {
public:
    enum Mode { Forward, Discard, Slow };

    explicit Sink(uint16_t serverPort) : serverPort_(serverPort) {
        listenFd_ = listenLoopback(&port_);
        acceptor_ = std::thread([this] { acceptLoop(); });
    }
    ~Sink() {
        stopping_ = true;
        ::shutdown(listenFd_, SHUT_RDWR);
        acceptor_.join();
        {
            std::lock_guard lock(mu_);
            for (int fd : fds_) ::shutdown(fd, SHUT_RDWR);
        }
        for (auto& t : pumps_) t.join();
        for (int fd : fds_) ::close(fd);
        ::close(listenFd_);
    }
    Sink(const Sink&) = delete;
    Sink& operator=(const Sink&) = delete;

    uint16_t port() const { return port_; }
    std::string url() const { return "tcp://127.0.0.1:" + std::to_string(port_); }

    // Only when the client is idle, so that counting starts at a frame boundary.
    void setMode(Mode m, double bytesPerSecond = 0) {
        rate_.store(bytesPerSecond);
        mode_.store(m);
    }
    uint64_t frames() const { return frames_.load(); }

    // Waits until `count` data frames have been discarded; false after `limit`.
    bool waitFrames(uint64_t count, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
        std::unique_lock lock(mu_);
        target_.store(count);
        return cv_.wait_for(lock, limit, [&] { return frames_.load() >= count; });
    }

private:
    void acceptLoop() {
        for (;;) {
            int client = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) return;
            if (stopping_) {
                ::close(client);
                return;
            }
            int server = connectLoopback(serverPort_);
            if (server < 0) {
                ::close(client);
                continue;
            }
            noDelay(client);
            noDelay(server);
            std::lock_guard lock(mu_);
            fds_.push_back(client);
            fds_.push_back(server);
            pumps_.emplace_back([this, client, server] { fromClient(client, server); });
            pumps_.emplace_back([client, server] {
                std::vector<uint8_t> buf(65536);
                for (;;) {
                    ssize_t n = ::recv(server, buf.data(), buf.size(), 0);
                    if (n <= 0 || !writeAll(client, buf.data(), static_cast<size_t>(n))) break;
                }
                ::shutdown(client, SHUT_RDWR);
            });
        }
    }

    void fromClient(int client, int server) {
        std::vector<uint8_t> buf(256 * 1024);
        // Frame walk: the first bytes of the current frame, then what is left of it.
        uint8_t head[9];
        size_t have = 0;
        uint64_t left = 0;
        auto start = std::chrono::steady_clock::now();
        double taken = 0;
        Mode was = Forward;
        for (;;) {
            size_t want = mode_.load() == Slow ? 16384 : buf.size();
            ssize_t n = ::recv(client, buf.data(), want, 0);
            if (n <= 0) break;
            // The mode of what arrived, not of when the read began.
            Mode mode = mode_.load();
            if (mode == Forward) {
                if (!writeAll(server, buf.data(), static_cast<size_t>(n))) break;
                was = mode;
                continue;
            }
            if (mode != was) {
                start = std::chrono::steady_clock::now();
                taken = 0;
                was = mode;
            }
            uint64_t counted = 0;
            for (size_t at = 0, end = static_cast<size_t>(n); at < end;) {
                if (left > 0) {
                    size_t skip = static_cast<size_t>(std::min<uint64_t>(left, end - at));
                    at += skip;
                    left -= skip;
                    continue;
                }
                head[have++] = buf[at++];
                uint32_t total = have >= 4 ? wire::getU32(head) : 0;
                if (have < 4 || have < std::min<uint32_t>(total, sizeof head)) continue;
                if (total >= 9 && head[8] >= 1 && head[8] <= 6) ++counted;
                left = total > have ? total - have : 0;
                have = 0;
            }
            if (counted > 0) {
                uint64_t now = frames_.fetch_add(counted) + counted;
                if (now >= target_.load()) {
                    std::lock_guard lock(mu_);
                    cv_.notify_all();
                }
            }
            if (mode == Slow) {
                taken += static_cast<double>(n);
                double due = taken / std::max(1.0, rate_.load());
                auto elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                if (due > elapsed) std::this_thread::sleep_for(std::chrono::duration<double>(due - elapsed));
            }
        }
        ::shutdown(server, SHUT_RDWR);
    }

    uint16_t serverPort_;
    uint16_t port_ = 0;
    int listenFd_ = -1;
    std::atomic<bool> stopping_{false};
    std::atomic<Mode> mode_{Forward};
    std::atomic<double> rate_{0};
    std::atomic<uint64_t> frames_{0}, target_{UINT64_MAX};
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<int> fds_;
    std::vector<std::thread> pumps_;
    std::thread acceptor_;
};

// Raw baseline of a request round trip: the peer answers every 13-byte
// frame with a 13-byte frame; two exchanges per iteration, as a connection
// start and stop.
inline void measureRawPingPong(benchmark::State& state) {
    uint16_t port = 0;
    int listener = listenLoopback(&port);
    std::thread peer([listener] {
        int fd = ::accept(listener, nullptr, nullptr);
        noDelay(fd);
        uint8_t frame[13];
        while (readAll(fd, frame, sizeof frame)) {
            frame[8] = 10;
            if (!writeAll(fd, frame, sizeof frame)) break;
        }
        ::close(fd);
    });
    int fd = connectLoopback(port);
    if (fd < 0) {
        state.SkipWithError("connect failed");
    } else {
        noDelay(fd);
        uint8_t request[13] = {0, 0, 0, 13, 0x99, 0x55, 0xEE, 0xAA, 14, 0, 0, 0, 1};
        uint8_t reply[13];
        for (auto _ : state) {
            for (int i = 0; i < 2; ++i) {
                request[8] = static_cast<uint8_t>(14 + i);
                if (!writeAll(fd, request, sizeof request) || !readAll(fd, reply, sizeof reply)) {
                    state.SkipWithError("peer closed");
                    break;
                }
            }
        }
        ::shutdown(fd, SHUT_RDWR);
        ::close(fd);
    }
    if (fd < 0) ::shutdown(listener, SHUT_RDWR);
    peer.join();
    ::close(listener);
    state.SetItemsProcessed(state.iterations() * 2);
}

}  // namespace bench
