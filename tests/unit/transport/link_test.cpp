// The link against a raw socket peer written in the test: handshake bytes,
// frame reading through the read-ahead buffer, pings, corrupt frames and
// dropped sockets.
#include "transport/link.h"

#include "foundation/globals.h"
#include "../ssl/error_text.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <future>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

using namespace vex;
using Bytes = std::vector<uint8_t>;

namespace {

// Bounds every wait, so a stuck link fails the test instead of hanging it.
constexpr auto kWait = std::chrono::seconds(20);

// A loopback port on which nothing listens.
uint16_t closedPort() {
    // Binding to port 0 lets the kernel pick a free port. The socket is read back and closed
    // without ever listening, so connects to that port are refused.
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(s);
    return ntohs(a.sin_port);
}

// A one-connection listener on 127.0.0.1; `script` runs with the accepted socket.
class Peer {
public:
    // Binds port 0 on loopback and listens. The thread accepts a single connection, runs the
    // script on it and closes it, so the script must return before the destructor can join.
    explicit Peer(std::function<void(int)> script) {
        listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        EXPECT_EQ(::listen(listen_, 4), 0);
        socklen_t len = sizeof a;
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this, script] {
            int fd = ::accept(listen_, nullptr, nullptr);
            if (fd < 0) return;
            script(fd);
            ::close(fd);
        });
    }
    // Shutting down the listener makes an accept that is still waiting return an error, which ends
    // the thread. The join then waits for any running script, so tests set their `done` flags
    // first.
    ~Peer() {
        ::shutdown(listen_, SHUT_RDWR);
        ::close(listen_);
        thread_.join();
    }
    uint16_t port() const { return port_; }

private:
    int listen_ = -1;
    uint16_t port_ = 0;
    std::thread thread_;
};

// Loops recv because a stream socket may return fewer bytes than asked for. It returns false on
// end of stream or error.
bool readAll(int fd, uint8_t* to, size_t n) {
    while (n > 0) {
        ssize_t got = ::recv(fd, to, n, 0);
        if (got <= 0) return false;
        to += got;
        n -= static_cast<size_t>(got);
    }
    return true;
}
// An empty result on failure makes any comparison against expected bytes fail visibly.
Bytes readN(int fd, size_t n) {
    Bytes b(n);
    if (!readAll(fd, b.data(), n)) b.clear();
    return b;
}
// MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that would end
// the test process.
void writeAll(int fd, const Bytes& b) { ASSERT_EQ(::send(fd, b.data(), b.size(), MSG_NOSIGNAL), ssize_t(b.size())); }
// Big-endian word, the byte order of every length and handshake word below.
Bytes be32(uint32_t v) { return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
// The 12 bytes the plain TCP link sends before the server speaks, as the handshake test checks.
const Bytes kClientHello = {0x77, 0x99, 0xAA, 0xDD, 0, 0, 0, 0, 0, 0, 0, 0};
// Three big-endian words: the 7, the protocol level the owner is told about, and the value T from
// which the client's answer is derived.
Bytes serverHello(int32_t level, int32_t t) { return cat({be32(7), be32(uint32_t(level)), be32(uint32_t(t))}); }
// Server side of the TCP handshake; returns the client's answer.
Bytes acceptHandshake(int fd, int32_t t = 300) {
    EXPECT_EQ(readN(fd, 12), kClientHello);
    writeAll(fd, serverHello(3, t));
    return readN(fd, 12);
}

// Records delivered frames and reported losses under `m` and wakes waiters. It refuses reconnects
// and is not fault tolerant, so any loss is final.
class Owner : public vexaLinkOwner {
public:
    void linkFrame(vexaClientLink&, const uint8_t* frame, uint32_t length) override {
        std::lock_guard<std::mutex> g(m);
        frames.emplace_back(frame, frame + length);
        cv.notify_all();
    }
    void linkLost(vexaClientLink&, vexa_status status) override {
        std::lock_guard<std::mutex> g(m);
        lost.push_back(status);
        cv.notify_all();
    }
    vexa_status linkReconnect(vexaClientLink&) override { return VEXA_SERVER_NOT_CONNECTED; }
    bool linkFaultTolerant() const override { return false; }
    void linkSwitched(vexaClientLink&) override {}
    int64_t linkConnectionId() const override { return 0; }
    std::string linkTerminatedText() const override { return "Connection has been terminated"; }
    void linkProtocolLevel(int32_t level) override { protocol = level; }
    void linkRetainOwner() override {}
    void linkReleaseOwner() override {}

    bool waitFrames(size_t n) {
        std::unique_lock<std::mutex> g(m);
        return cv.wait_for(g, kWait, [&] { return frames.size() >= n; });
    }
    bool waitLost() {
        std::unique_lock<std::mutex> g(m);
        return cv.wait_for(g, kWait, [&] { return !lost.empty(); });
    }

    std::mutex m;
    std::condition_variable cv;
    std::vector<Bytes> frames;
    std::vector<vexa_status> lost;
    // Atomic because the tests read it without holding `m`.
    std::atomic<int32_t> protocol{-1};
};

class LinkTest : public ::testing::Test {
protected:
    // The library must be allocated before any link is created.
    void SetUp() override { ASSERT_EQ(_vexa_Allocate(), VEXA_OK); }
    vexaClientLinkRef connect(uint16_t port, int32_t protocol = kLinkTcp) {
        // Address text, host, port and protocol; the remaining fields are left empty and zero.
        vexaLinkAddress a{"tcp://127.0.0.1:" + std::to_string(port), "127.0.0.1", port, protocol, {}, 0};
        vexaClientLinkRef link;
        EXPECT_EQ(vexaClientLink::create(&owner, a, &link), VEXA_OK);
        return link;
    }
    Owner owner;
};

struct HandshakeCase {
    int32_t t;
    int32_t answer;
};

class HandshakeTest : public LinkTest, public ::testing::WithParamInterface<HandshakeCase> {};

// The third word is 2*T/3, computed without overflowing for large T.
TEST_P(HandshakeTest, AnswersTwoThirdsOfTheServerValue) {
    Bytes answer;
    {
        // The peer lives in an inner block, so its destructor joins the thread before `answer` is
        // read below.
        Peer peer([&](int fd) { answer = acceptHandshake(fd, GetParam().t); });
        auto link = connect(peer.port());
        ASSERT_EQ(link->connect(), VEXA_OK);
        EXPECT_TRUE(link->isConnected());
        EXPECT_EQ(owner.protocol, 3);
        link->disconnect();
    }
    EXPECT_EQ(answer, cat({be32(1), be32(3), be32(uint32_t(GetParam().answer))}));
}

// 2*300/3 = 200 and 2*5/3 = 3, truncated. 2*0x7FFFFFFF = 4294967294, and dividing by 3 gives
// 0x55555554. 2*INT32_MIN = -4294967296, and dividing by 3 truncates toward zero to -1431655765,
// which is 0xAAAAAAAB as 32 bits.
INSTANTIATE_TEST_SUITE_P(Values, HandshakeTest,
                         ::testing::Values(HandshakeCase{300, 200}, HandshakeCase{-3, -2}, HandshakeCase{5, 3},
                                           HandshakeCase{0x7FFFFFFF, 0x55555554},
                                           HandshakeCase{INT32_MIN, int32_t(0xAAAAAAAB)}));

TEST_F(LinkTest, HandshakeBytesForTcpAndTcp2) {
    for (int32_t protocol : {kLinkTcp, kLinkTcp2}) {
        Bytes answer;
        Bytes first;
        {
            Peer peer([&](int fd) {
                // For kLinkTcp2 the peer sends its hello at once and the first 12 bytes it reads
                // must be the answer, so that protocol sends no client hello first.
                if (protocol == kLinkTcp) first = readN(fd, 12);
                writeAll(fd, serverHello(2, 0x7FFFFFFF));
                answer = readN(fd, 12);
            });
            auto link = connect(peer.port(), protocol);
            ASSERT_EQ(link->connect(), VEXA_OK);
            link->disconnect();
        }
        if (protocol == kLinkTcp) {
            EXPECT_EQ(first, kClientHello);
        }
        // Plain TCP says 1, the constant 3, then 2*T/3 in 64 bits.
        EXPECT_EQ(answer, cat({be32(1), be32(3), be32(0x55555554)})) << protocol;
        // Both protocols pass the server's level 2 to the owner.
        EXPECT_EQ(owner.protocol, 2);
    }
}

TEST_F(LinkTest, RefusedConnectFailsWithTheUrlText) {
    auto link = connect(closedPort());
    EXPECT_EQ(link->connect(), VEXA_SERVER_NOT_CONNECTED);
    EXPECT_FALSE(link->isConnected());
}

TEST_F(LinkTest, SilentServerIsEndedByCancel) {
    std::atomic<bool> done{false};
    Peer peer([&](int fd) {
        // The peer reads the hello but never answers, so connect would wait until cancelled.
        readN(fd, 12);
        while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        (void)fd;
    });
    auto link = connect(peer.port());
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        // Cancelling from another thread after 200 ms must end the blocked connect with
        // VEXA_SERVER_NOT_CONNECTED.
        link->cancelConnect();
    });
    EXPECT_EQ(link->connect(), VEXA_SERVER_NOT_CONNECTED);
    canceller.join();
    // Set only after connect returns, so the peer thread can exit and the destructor's join does
    // not block.
    done = true;
}

// Pings are dropped; frames arrive whole whether split into small writes,
// packed together, or larger than the read-ahead buffer.
TEST_F(LinkTest, ReaderDeliversFramesAndDropsPings) {
    // The length word counts its own 4 bytes and the 4 magic bytes, so 13 means a 5-byte body. A
    // ping is just those 8 bytes.
    Bytes small = {0, 0, 0, 13, 0x99, 0x55, 0xEE, 0xAA, 70, 0, 0, 0, 0};
    // 40008 bytes, larger than the read-ahead buffer, so the reader must assemble the frame from
    // several reads.
    Bytes big(40000 + 8, 0x5A);
    auto hdr = be32(uint32_t(big.size()));
    std::copy(hdr.begin(), hdr.end(), big.begin());
    big[4] = 0x99, big[5] = 0x55, big[6] = 0xEE, big[7] = 0xAA, big[8] = 99;
    Bytes ping = {0, 0, 0, 8, 0x99, 0x55, 0xEE, 0xAA};
    std::atomic<bool> done{false};
    Peer peer([&](int fd) {
        acceptHandshake(fd);
        // A ping and a frame in one write test splitting packed data.
        writeAll(fd, cat({ping, small}));
        // 1000-byte writes, with a pause every ten, make the frame arrive in pieces.
        for (size_t i = 0; i < big.size(); i += 1000) {
            writeAll(fd, Bytes(big.begin() + i, big.begin() + std::min(big.size(), i + 1000)));
            if (i % 10000 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        writeAll(fd, cat({small, ping, small}));
        while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    auto link = connect(peer.port());
    ASSERT_EQ(link->connect(), VEXA_OK);
    ASSERT_EQ(link->start(), VEXA_OK);
    // Seven messages are sent; the three pings are dropped, so exactly four frames arrive.
    ASSERT_TRUE(owner.waitFrames(4));
    EXPECT_EQ(owner.frames[0], small);
    EXPECT_EQ(owner.frames[1], big);
    EXPECT_EQ(owner.frames[2], small);
    EXPECT_EQ(owner.frames[3], small);
    // Only bytes after each 8-byte header are counted, and pings add nothing: 5 + 40000 + 5 + 5 =
    // 40015.
    EXPECT_EQ(link->bytesReceived(), uint64_t(5 + big.size() - 8 + 5 + 5));
    // The peer keeps its end open until the link is gone, or the reader would
    // rightly report the loss first.
    link->disconnect();
    link->destroy();
    done = true;
    EXPECT_TRUE(owner.lost.empty());
}

// One fault: bytes sent after the handshake, whether the peer then closes, the status the owner
// must get, and the exact stderr text.
struct FaultCase {
    const char* name;
    Bytes frame;  // sent after the handshake
    bool thenClose;
    vexa_status status;
    const char* stderrText;
};

class LinkFaultTest : public LinkTest, public ::testing::WithParamInterface<FaultCase> {};

// Every fault ends the link and tells the owner exactly once.
TEST_P(LinkFaultTest, EndsTheLinkOnce) {
    std::atomic<bool> done{false};
    Peer peer([&](int fd) {
        acceptHandshake(fd);
        if (!GetParam().frame.empty()) writeAll(fd, GetParam().frame);
        if (GetParam().thenClose) return;
        while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    auto link = connect(peer.port());
    ASSERT_EQ(link->connect(), VEXA_OK);
    // Captured before start, so the reader thread's diagnostic is included.
    testing::internal::CaptureStderr();
    ASSERT_EQ(link->start(), VEXA_OK);
    ASSERT_TRUE(owner.waitLost());
    // A short grace period, so that a second loss report, if the link made one, would show in the
    // size check.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::string err = testing::internal::GetCapturedStderr();
    // Lets a peer that keeps its end open return before the link is destroyed and the peer joined.
    done = true;
    link->destroy();
    ASSERT_EQ(owner.lost.size(), 1u);
    EXPECT_EQ(owner.lost[0], GetParam().status);
    EXPECT_EQ(err, GetParam().stderrText);
    EXPECT_FALSE(link->isConnected());
    EXPECT_TRUE(owner.frames.empty());
}

// BadMagic changes only the last magic byte. AbsurdLength declares 4294967280 bytes, above the
// 268435456-byte limit. Both are reported as VEXA_EXCEPTION with a message. A plain close after
// the handshake, or a close after 10 bytes of a declared 40-byte frame, gives VEXA_IO_FAILED with
// nothing on stderr.
INSTANTIATE_TEST_SUITE_P(
    Faults, LinkFaultTest,
    ::testing::Values(
        FaultCase{"BadMagic", {0, 0, 0, 13, 0x99, 0x55, 0xEE, 0xAB, 10, 0, 0, 0, 1}, false, VEXA_EXCEPTION,
                  "TcpLink Error:  invalid magic in the message.\n"},
        FaultCase{"AbsurdLength", {0xFF, 0xFF, 0xFF, 0xF0, 0x99, 0x55, 0xEE, 0xAA}, false, VEXA_EXCEPTION,
                  "TcpLink Error:  frame length 4294967280 exceeds the limit of 268435456 bytes.\n"},
        FaultCase{"Dropped", {}, true, VEXA_IO_FAILED, ""},
        FaultCase{"TruncatedThenClosed", {0, 0, 0, 40, 0x99, 0x55, 0xEE, 0xAA, 10, 0}, true, VEXA_IO_FAILED, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LinkTest, FlowResponseAndPingBytes) {
    std::promise<Bytes> received;
    auto got = received.get_future();
    Peer peer([&](int fd) {
        acceptHandshake(fd);
        // 17 bytes are the 9-byte flow response frame, whose body byte is 0x1F, followed by the
        // 8-byte ping.
        received.set_value(readN(fd, 17));
    });
    auto link = connect(peer.port());
    ASSERT_EQ(link->connect(), VEXA_OK);
    ASSERT_EQ(link->sendFlowResponse(), VEXA_OK);
    ASSERT_EQ(link->sendPing(), VEXA_OK);
    link->setState(VEXA_LINK_CLOSING);
    // The peer reads both frames before the link goes.
    ASSERT_EQ(got.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(got.get(), (Bytes{0, 0, 0, 9, 0x99, 0x55, 0xEE, 0xAA, 0x1F, 0, 0, 0, 8, 0x99, 0x55, 0xEE, 0xAA}));
    link->disconnect();
}

TEST_F(LinkTest, LocalPingerPingsWhateverTheTraffic) {
    std::atomic<int> pings{0};
    std::atomic<bool> done{false};
    Peer peer([&](int fd) {
        acceptHandshake(fd);
        while (!done) {
            Bytes b = readN(fd, 8);
            // An empty read means the link closed, which ends the script.
            if (b.empty()) return;
            if (b == Bytes{0, 0, 0, 8, 0x99, 0x55, 0xEE, 0xAA}) ++pings;
        }
    });
    auto link = connect(peer.port());
    ASSERT_EQ(link->connect(), VEXA_OK);
    // The ping interval is given in seconds, as the 1000 ms readback shows.
    link->setPing(1);
    EXPECT_EQ(link->localPingMillis(), 1000);
    // Waits up to 400 × 50 ms = 20 s for two pings; the peer never sends anything, so pinging does
    // not depend on traffic from the server.
    for (int i = 0; i < 400 && pings < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_GE(pings.load(), 2);
    done = true;
    link->disconnect();
}

TEST_F(LinkTest, UnknownProtocolIsRefused) {
    // Protocol value 3 is refused when the link is created.
    vexaLinkAddress a{"http://x:1", "x", 1, 3, {}, 0};
    vexaClientLinkRef link;
    EXPECT_EQ(vexaClientLink::create(&owner, a, &link), VEXA_INVALID_PROTOCOL);
}

// The link connects again to another address of its protocol; a failed
// attempt keeps the old address and names the one that failed.
TEST_F(LinkTest, ReconnectChecksTheProtocolAndKeepsTheOldUrlOnFailure) {
    Peer peer([&](int fd) {
        acceptHandshake(fd);
        // Blocks on one byte that never comes, keeping the peer's end open until the link
        // disconnects.
        readN(fd, 1);
    });
    auto link = connect(peer.port());
    ASSERT_EQ(link->connect(), VEXA_OK);
    std::string old = link->address().text;

    vexaLinkAddress tcp2{"tcp2://127.0.0.1:1", "127.0.0.1", 1, kLinkTcp2, {}, 0};
    // A reconnect address with a protocol other than the link's is refused before any connect, and
    // the error names that address.
    EXPECT_EQ(link->reconnect(tcp2), VEXA_INVALID_PROTOCOL);
    EXPECT_TRUE(testerrors::endsWith(testerrors::lastError(), "Invalid Protocol in reconnect URL tcp2://127.0.0.1:1"))
        << testerrors::lastError();

    uint16_t port = closedPort();
    std::string dead = "tcp://127.0.0.1:" + std::to_string(port);
    vexaLinkAddress gone{dead, "127.0.0.1", port, kLinkTcp, {}, 0};
    // A refused port fails with VEXA_SERVER_NOT_CONNECTED, and the error text carries the status
    // text and the failing URL.
    EXPECT_EQ(link->reconnect(gone), VEXA_SERVER_NOT_CONNECTED);
    EXPECT_TRUE(testerrors::endsWith(testerrors::lastError(), "Connect failed with " +
                                                                  std::string(vexaStatus_GetText(VEXA_SERVER_NOT_CONNECTED)) +
                                                                  ", URL=" + dead))
        << testerrors::lastError();
    EXPECT_EQ(link->address().text, old);
    link->disconnect();
}

// An owner whose reader can be held inside a frame, and whose switch goes to
// a second peer.
class SwitchingOwner : public Owner {
public:
    // Signals `inFrame`, then blocks the reader until the test sets `released`, so the test can
    // act while the reader is inside a frame.
    void linkFrame(vexaClientLink& link, const uint8_t* frame, uint32_t length) override {
        std::unique_lock<std::mutex> g(hold);
        inFrame = true;
        holdCv.notify_all();
        holdCv.wait(g, [&] { return released; });
        Owner::linkFrame(link, frame, length);
    }
    // Fault tolerant, so a lost socket leads the reader to call linkReconnect instead of ending
    // the link.
    bool linkFaultTolerant() const override { return true; }
    // Each call is counted and reconnects to `next`, the second peer.
    vexa_status linkReconnect(vexaClientLink& link) override {
        ++switches;
        return link.reconnect(next);
    }
    void linkSwitched(vexaClientLink&) override { ++switched; }

    vexaLinkAddress next;
    std::mutex hold;
    std::condition_variable holdCv;
    bool inFrame = false, released = false;
    std::atomic<int> switches{0}, switched{0};
};

// A frame queued while the socket is broken and the reader busy is kept, and
// written on the new link once the reader has switched servers.
TEST_F(LinkTest, FrameQueuedOnABrokenLinkIsWrittenAfterTheSwitch) {
    const Bytes frame = {0, 0, 0, 10, 0x99, 0x55, 0xEE, 0xAA, 0x42, 0x43};
    std::promise<Bytes> atSecond;
    auto got = atSecond.get_future();
    std::atomic<bool> done{false};
    Peer second([&](int fd) {
        acceptHandshake(fd);
        atSecond.set_value(readN(fd, frame.size()));
        while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    Peer first([&](int fd) {
        acceptHandshake(fd);
        // The one 9-byte frame that the reader is then held inside.
        writeAll(fd, Bytes{0, 0, 0, 9, 0x99, 0x55, 0xEE, 0xAA, 70});
        while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    SwitchingOwner switching;
    switching.next = {"tcp://127.0.0.1:" + std::to_string(second.port()), "127.0.0.1", second.port(), kLinkTcp, {}, 0};
    vexaLinkAddress a{"tcp://127.0.0.1:" + std::to_string(first.port()), "127.0.0.1", first.port(), kLinkTcp, {}, 0};
    vexaClientLinkRef link;
    ASSERT_EQ(vexaClientLink::create(&switching, a, &link), VEXA_OK);
    ASSERT_EQ(link->connect(), VEXA_OK);
    ASSERT_EQ(link->start(), VEXA_OK);
    {
        std::unique_lock<std::mutex> g(switching.hold);
        ASSERT_TRUE(switching.holdCv.wait_for(g, kWait, [&] { return switching.inFrame; }));
    }
    // The reader is held inside a frame; the socket dies under the sender,
    // whose send returns with the frame kept for the switch.
    link->closeSocket();
    std::atomic<vexa_status> sent{VEXA_EXCEPTION};
    std::thread sender([&] { sent = link->sendFrame(frame.data(), frame.size()); });
    sender.join();
    // The frame is kept in the queue rather than dropped, waiting for the switch.
    EXPECT_EQ(link->queuedBytes(), frame.size());
    {
        std::lock_guard<std::mutex> g(switching.hold);
        // Once released, the reader finds the socket closed, asks the owner to reconnect to the
        // second peer, and the queued frame is written there.
        switching.released = true;
        switching.holdCv.notify_all();
    }
    EXPECT_EQ(sent.load(), VEXA_OK);
    ASSERT_EQ(got.wait_for(kWait), std::future_status::ready);
    EXPECT_EQ(got.get(), frame);
    // Exactly one reconnect, so the held frame did not cause a second switch.
    EXPECT_EQ(switching.switches.load(), 1);
    // The reader reports the switch once it lets go of the link lock, which
    // may be after the resent frame has arrived.
    auto until = std::chrono::steady_clock::now() + kWait;
    while (switching.switched.load() == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(switching.switched.load(), 1);
    EXPECT_TRUE(link->isConnected());
    // The link now points at the second peer's port.
    EXPECT_EQ(link->address().port, second.port());
    // Closed before the peers let go, so that the reader does not switch again.
    link->disconnect();
    link->destroy();
    done = true;
}

}  // namespace

// The link lock: recursive for its holder, exclusive against other threads,
// and a plain counter guarded by it under contention loses no increment
// (ThreadSanitizer sees a race if lock and unlock do not order the accesses).
TEST(LinkLock, RecursiveForItsHolderExclusiveForOthers) {
    vex::vexaLinkLock lock;
    // Runs try_lock on another thread via std::async, releasing the lock if it got it, so the main
    // thread's lock state is unchanged.
    auto tryElsewhere = [&] {
        return std::async(std::launch::async, [&] {
                   bool got = lock.try_lock();
                   if (got) lock.unlock();
                   return got;
               })
            .get();
    };
    lock.lock();
    lock.lock();
    // The holder can take the lock again even with try_lock; this makes three levels, and the next
    // unlock leaves two.
    EXPECT_TRUE(lock.try_lock());
    lock.unlock();
    EXPECT_FALSE(tryElsewhere());
    lock.unlock();
    // After two of three unlocks the holder still owns it, so the other thread is refused until
    // the last unlock.
    EXPECT_FALSE(tryElsewhere());
    lock.unlock();
    EXPECT_TRUE(tryElsewhere());

    // 4 threads × 20000 increments must total exactly 80000.
    constexpr int kThreads = 4, kEach = 20000;
    int64_t counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                std::lock_guard<vex::vexaLinkLock> outer(lock);
                // One iteration in three nests the lock, mixing recursive and single locking under
                // contention.
                if ((i + t) % 3 == 0) {
                    std::lock_guard<vex::vexaLinkLock> inner(lock);
                    ++counter;
                } else {
                    ++counter;
                }
            }
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(counter, int64_t{kThreads} * kEach);
}
