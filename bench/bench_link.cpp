// Request/reply round trip through the library (connection start and stop
// against the embedded test server) next to a raw loopback TCP ping-pong of
// frames of the same sizes (13-byte request, 13-byte bare success), measured
// in the same run.
#include "round_trip.h"
#include "testserver.h"
#include "vexa/vexa.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <thread>

namespace {

bool readAll(int fd, uint8_t* p, size_t n) {
    while (n > 0) {
        ssize_t got = ::recv(fd, p, n, 0);
        if (got <= 0) return false;
        p += got;
        n -= static_cast<size_t>(got);
    }
    return true;
}

bool writeAll(int fd, const uint8_t* p, size_t n) {
    while (n > 0) {
        ssize_t sent = ::send(fd, p, n, MSG_NOSIGNAL);
        if (sent <= 0) return false;
        p += sent;
        n -= static_cast<size_t>(sent);
    }
    return true;
}

void noDelay(int fd) {
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// Raw baseline: the peer answers every 13-byte frame with a 13-byte frame.
void BM_RawLoopbackPingPong(benchmark::State& state) {
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listener, 1);
    socklen_t len = sizeof a;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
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
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    noDelay(fd);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) state.SkipWithError("connect failed");
    uint8_t request[13] = {0, 0, 0, 13, 0x99, 0x55, 0xEE, 0xAA, 14, 0, 0, 0, 1};
    uint8_t reply[13];
    for (auto _ : state) {
        for (int i = 0; i < 2; ++i) {  // the same two exchanges as a start and a stop
            request[8] = static_cast<uint8_t>(14 + i);
            if (!writeAll(fd, request, sizeof request) || !readAll(fd, reply, sizeof reply)) {
                state.SkipWithError("peer closed");
                break;
            }
        }
    }
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
    peer.join();
    ::close(listener);
    state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_RawLoopbackPingPong)->UseRealTime();

// Library: one start and one stop, each a request waiting for its reply.
void BM_ConnectionStartStop(benchmark::State& state) { bench::measureInProcessRoundTrip(state); }
BENCHMARK(BM_ConnectionStartStop)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
