// Every blocking call against servers that stop answering, break a frame or
// die: each call returns within its bound with the expected status, and the
// connection's close always returns. Short time-outs come from the library
// settings, so that the whole table runs in seconds.
#include "client_support.h"
#include "testserver.h"

#include "foundation/handles.h"
#include "transport/connection.h"
#include "transport/link.h"
#include "vexa/vexa.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using vexts::ReplyRule;
using vexts::TestServer;

namespace {

using clienttest::bounded;
using clienttest::closedPort;
using clienttest::lastError;
using clienttest::Outcome;

// Only a hang reaches this; the calls' own bounds are a fraction of a second.
constexpr auto kHang = 30s;
// Request and connect-attempt bounds of 300 ms each, set by ShortBounds. The calls tested below
// end near these values, far inside kHang.
constexpr int32_t kRequestMs = 300;
constexpr int32_t kAttemptMs = 300;


// Library-wide bounds for one test, restored afterwards.
struct ShortBounds {
    // Sets the bounds for the whole library, with a single connect attempt, so a failing connect
    // takes one attempt bound rather than several.
    ShortBounds() {
        vexa_SetRequestTimeout(kRequestMs);
        vexa_SetConnectAttemptTimeout(kAttemptMs);
        vexa_SetConnectAttemptCount(1);
    }
    // Writes fixed values (60000 ms, 30000 ms, two attempts) rather than the ones in force before,
    // so a test that set other values finds these afterwards.
    ~ShortBounds() {
        vexa_SetRequestTimeout(60000);
        vexa_SetConnectAttemptTimeout(30000);
        vexa_SetConnectAttemptCount(2);
    }
};

// A raw peer on a loopback port that plays one broken server.
class RawPeer {
public:
    // The order matters: ConnectFault casts its fault numbers 0 to 2 straight into these modes.
    // NeverAnswers reads nothing. The other two first read 12 bytes from the client; then
    // SilentAfterHandshake writes a 12-byte reply and goes quiet, while ClosesMidFrame writes 6
    // bytes and shuts the socket.
    enum class Mode { NeverAnswers, SilentAfterHandshake, ClosesMidFrame };
    // port_ is filled in by listenOnLoopback before the thread starts, so url() holds a real port
    // as soon as the constructor returns.
    explicit RawPeer(Mode mode) : mode_(mode) {
        listener_ = clienttest::listenOnLoopback(&port_);
        thread_ = std::thread([this] { serve(); });
    }
    // Shutting down both sockets unblocks the serving thread in accept or read. The thread is
    // joined before the descriptors are closed, so it never touches a closed one.
    ~RawPeer() {
        stop_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
        thread_.join();
        if (fd_ >= 0) ::close(fd_);
        ::close(listener_);
    }
    std::string url() const { return "tcp://127.0.0.1:" + std::to_string(port_); }

private:
    // Serves one connection only. A failed accept, as after the destructor's shutdown, ends the
    // thread.
    void serve() {
        int fd = ::accept(listener_, nullptr, nullptr);
        if (fd < 0) return;
        fd_ = fd;
        uint8_t buf[256];
        // A peer that disconnects before sending 12 bytes ends the thread early.
        if (mode_ != Mode::NeverAnswers && !readN(fd, 12)) return;
        if (mode_ == Mode::ClosesMidFrame) {
            // Half of the server's hello, then the socket closes.
            const uint8_t half[6] = {0, 0, 0, 0, 0, 0};
            (void)!::write(fd, half, sizeof half);
            ::shutdown(fd, SHUT_RDWR);
            return;
        }
        if (mode_ == Mode::SilentAfterHandshake) {
            const uint8_t hello[12] = {0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0x0B, 0xB8};
            (void)!::write(fd, hello, sizeof hello);
        }
        // Takes whatever comes (the answer, the login) and never replies.
        while (!stop_ && ::read(fd, buf, sizeof buf) > 0) {
        }
    }
    // Reads exactly n bytes in chunks of up to 64, returning false on end of stream or on a read
    // error.
    static bool readN(int fd, size_t n) {
        uint8_t b[64];
        while (n > 0) {
            ssize_t got = ::read(fd, b, std::min(n, sizeof b));
            if (got <= 0) return false;
            n -= static_cast<size_t>(got);
        }
        return true;
    }

    Mode mode_;
    int listener_ = -1;
    // Atomic because the serving thread sets it while the destructor reads it.
    std::atomic<int> fd_{-1};
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// ---- connect against each broken server ----

struct ConnectCase {
    const char* name;
    int fault;  // 0..2: RawPeer modes; 3: nothing listens (a killed server)
    vexa_status expected;
    const char* text;
};

class ConnectFault : public ::testing::TestWithParam<ConnectCase> {};

// For fault 3 no peer is made, and the URL keeps the closed port.
TEST_P(ConnectFault, ReturnsWithinTheAttemptBound) {
    ShortBounds bounds;
    const ConnectCase& k = GetParam();
    std::unique_ptr<RawPeer> peer;
    std::string url = "tcp://127.0.0.1:" + std::to_string(closedPort());
    if (k.fault < 3) {
        peer = std::make_unique<RawPeer>(static_cast<RawPeer::Mode>(k.fault));
        url = peer->url();
    }
    vexaConnection c = 0;
    Outcome o = bounded("connect", [&] { return vexaConnection_Create(&c, url.c_str(), nullptr, nullptr, nullptr); });
    EXPECT_EQ(o.status, k.expected) << o.text;
    EXPECT_THAT(o.text, HasSubstr(k.text));
    // A failed connect leaves the out handle at 0.
    EXPECT_EQ(c, 0u);
}

// Peers that accept but never complete the hello end in VEXA_EXCEPTION with the initialization
// time-out text. A peer that closes, and a port with no listener, both give
// VEXA_SERVER_NOT_CONNECTED.
INSTANTIATE_TEST_SUITE_P(
    Servers, ConnectFault,
    ::testing::Values(
        ConnectCase{"AcceptsAndNeverAnswers", 0, VEXA_EXCEPTION, "Failed to initialize connection before timeout"},
        ConnectCase{"SilentAfterTheHandshake", 1, VEXA_EXCEPTION, "Failed to initialize connection before timeout"},
        ConnectCase{"ClosesMidFrame", 2, VEXA_SERVER_NOT_CONNECTED, "Failed to connect to the server at"},
        ConnectCase{"Killed", 3, VEXA_SERVER_NOT_CONNECTED, "Failed to connect to the server at"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- calls on a logged-in connection ----

enum class Call {
    Start, CreateSession, CreateProducer, CreateConsumer, PersistentSend, ReceiveWithTimeout, Commit, SessionClose,
    ConnectionClose,
};
// SilentAfterLogin withholds replies, ClosesMidFrame sends a partial frame and drops the
// connection, and Killed stops the server.
enum class Fault { SilentAfterLogin, ClosesMidFrame, Killed };

struct CallCase {
    const char* name;
    Call call;
    Fault fault;
    vexa_status expected;
};

// Request kinds the server keeps quiet about in the silent cases.
constexpr int kWithheld[] = {1, 2, 3, 4, 5, 6, 14, 15, 16, 17, 19, 20, 21, 22, 23, 24, 29};

// Each case starts from a working server and a logged-in connection. The fault is applied only
// after the call's prerequisites are made.
class CallFault : public ::testing::TestWithParam<CallCase> {
protected:
    void SetUp() override {
        ASSERT_EQ(vexaErrorContext_Create(&context_), VEXA_OK);
        server_ = std::make_unique<TestServer>();
        server_->start();
        ASSERT_EQ(vexaConnection_Create(&c_, server_->url().c_str(), nullptr, nullptr, nullptr), VEXA_OK)
            << lastError();
        ASSERT_EQ(vexaQueue_Create(&queue_, "q"), VEXA_OK);
    }
    // c_ is 0 after the ConnectionClose cases, which close the connection themselves, so it is
    // never closed twice.
    void TearDown() override {
        // Close always returns, whatever became of the server.
        if (c_ != 0) {
            Outcome o = bounded("connection close", [&] { return vexaConnection_Close(c_); });
            EXPECT_EQ(o.status, VEXA_OK) << o.text;
        }
        if (queue_ != 0) vexaQueue_Destroy(queue_);
        if (server_) server_->stop();
        vexaErrorContext_Close(context_);
    }
    // Makes the server withhold its reply to every request kind in kWithheld. That list covers
    // each kind the switch in the test waits for.
    void silence() {
        ReplyRule withhold;
        withhold.action = ReplyRule::Action::Withhold;
        for (int kind : kWithheld) server_->setReplyRule(kind, withhold);
    }

    ShortBounds bounds_;
    std::unique_ptr<TestServer> server_;
    vexaConnection c_ = 0;
    vexaQueue queue_ = 0;
    vexaErrorContext context_ = 0;
};

TEST_P(CallFault, ReturnsWithinItsBound) {
    const CallCase& k = GetParam();
    // What the call needs, made while the server still answers.
    vexaSession session = 0;
    vexaMsgProducer producer = 0;
    vexaMsgConsumer consumer = 0;
    vexaMsg message = 0;
    // Only Commit needs a transacted session.
    bool transacted = k.call == Call::Commit;
    // Start, CreateSession and ConnectionClose act on the connection alone and need no session.
    if (k.call != Call::Start && k.call != Call::CreateSession && k.call != Call::ConnectionClose) {
        ASSERT_EQ(vexaConnection_CreateSession(c_, &session, transacted ? VEXA_TRUE : VEXA_FALSE,
                                               VEXA_AUTO_ACKNOWLEDGE),
                  VEXA_OK)
            << lastError();
    }
    if (k.call == Call::PersistentSend) {
        ASSERT_EQ(vexaSession_CreateProducer(session, &producer, queue_), VEXA_OK) << lastError();
        ASSERT_EQ(vexaTextMsg_Create(&message), VEXA_OK);
        vexaTextMsg_SetText(message, "hello");
    }
    // The start comes before silence(), because kind 14, the kind the switch below gives Start, is
    // among the withheld kinds, so a later start would get no reply.
    if (k.call == Call::ReceiveWithTimeout) {
        ASSERT_EQ(vexaSession_CreateConsumer(session, &consumer, queue_, nullptr, VEXA_FALSE), VEXA_OK)
            << lastError();
        ASSERT_EQ(vexaConnection_Start(c_), VEXA_OK) << lastError();
    }
    // The server keeps every reply to itself; a breaking or dying one does so
    // only once the call's request is on its way, so that the call is
    // waiting when the server goes.
    silence();
    // The request kind the breaker waits to see at the server before breaking it. Receive and
    // connection close keep 0, and for them the breaker sleeps 200 ms instead.
    int kind = 0;
    switch (k.call) {
        case Call::Start: kind = 14; break;
        case Call::CreateSession: kind = 16; break;
        case Call::CreateProducer: kind = 23; break;
        case Call::CreateConsumer: kind = 21; break;
        case Call::PersistentSend: kind = 3; break;
        case Call::Commit: kind = 19; break;
        case Call::SessionClose: kind = 17; break;
        default: break;
    }
    std::thread breaker;
    // Silent cases need no breaker: the withheld replies alone must end the call with its
    // time-out.
    if (k.fault != Fault::SilentAfterLogin) {
        // Cleared so that the breaker's wait is matched by the call's own request rather than by a
        // frame from setup.
        server_->clearFrames();
        breaker = std::thread([&] {
            if (kind != 0) {
                server_->waitKind(kind, kHang);
            } else {
                std::this_thread::sleep_for(200ms);  // a receive of 5 s is waiting by then
            }
            if (k.fault == Fault::ClosesMidFrame) {
                // A header that announces 100 bytes, three of them sent, then the end.
                server_->sendRaw({0, 0, 0, 100, 0x99, 0x55, 0xEE, 0xAA, 10, 0, 0});
                // drop() ends only the connection after the partial frame, while the Killed fault
                // stops the whole server.
                server_->drop();
            } else {
                server_->stop();
            }
        });
    }
    // Receives wait longer than the requests, so that a breaking server ends them.
    int64_t receiveMs = k.fault == Fault::SilentAfterLogin ? kRequestMs : 5000;
    Outcome o = bounded(k.name, [&]() -> vexa_status {
        switch (k.call) {
            case Call::Start: return vexaConnection_Start(c_);
            case Call::CreateSession: return vexaConnection_CreateSession(c_, &session, VEXA_FALSE, VEXA_AUTO_ACKNOWLEDGE);
            case Call::CreateProducer: return vexaSession_CreateProducer(session, &producer, queue_);
            case Call::CreateConsumer: return vexaSession_CreateConsumer(session, &consumer, queue_, nullptr, VEXA_FALSE);
            case Call::PersistentSend: return vexaMsgProducer_SendEx(producer, message, VEXA_PERSISTENT, 4, 0);
            case Call::ReceiveWithTimeout: {
                vexaMsg got = 0;
                vexa_status st = vexaMsgConsumer_ReceiveTimeout(consumer, &got, receiveMs);
                if (got != 0) vexaMsg_Destroy(got);
                return st;
            }
            case Call::Commit: return vexaSession_Commit(session);
            case Call::SessionClose: return vexaSession_Close(session);
            case Call::ConnectionClose: {
                vexa_status st = vexaConnection_Close(c_);
                // Zeroed so that TearDown does not close the connection again.
                c_ = 0;
                return st;
            }
        }
        // Reached only if k.call holds a value outside Call.
        return VEXA_EXCEPTION;
    });
    // Joined before the checks, so the breaker is done with server_ before TearDown stops it.
    if (breaker.joinable()) breaker.join();
    EXPECT_EQ(o.status, k.expected) << o.text;
    // Request time-outs must carry the no-reply text. The receive case is left out of this check.
    if (o.status == VEXA_TIMEOUT && k.call != Call::ReceiveWithTimeout) {
        EXPECT_THAT(o.text, HasSubstr("No reply from the server to the")) << o.text;
    }
    // The send leaves the message to the caller, so it is destroyed here whether or not the send
    // succeeded.
    if (message != 0) vexaMsg_Destroy(message);
}

constexpr vexa_status kLost = VEXA_EXCEPTION;  // "Connection has been terminated by the server"

// Silence gives VEXA_TIMEOUT, a broken frame or a stopped server gives kLost, and a connection
// close returns VEXA_OK under every fault.
INSTANTIATE_TEST_SUITE_P(
    Servers, CallFault,
    ::testing::Values(
        CallCase{"Start_SilentAfterLogin", Call::Start, Fault::SilentAfterLogin, VEXA_TIMEOUT},
        CallCase{"Start_ClosesMidFrame", Call::Start, Fault::ClosesMidFrame, kLost},
        CallCase{"Start_Killed", Call::Start, Fault::Killed, kLost},
        CallCase{"CreateSession_SilentAfterLogin", Call::CreateSession, Fault::SilentAfterLogin, VEXA_TIMEOUT},
        CallCase{"CreateSession_ClosesMidFrame", Call::CreateSession, Fault::ClosesMidFrame, kLost},
        CallCase{"CreateSession_Killed", Call::CreateSession, Fault::Killed, kLost},
        CallCase{"CreateProducer_SilentAfterLogin", Call::CreateProducer, Fault::SilentAfterLogin, VEXA_TIMEOUT},
        CallCase{"CreateProducer_ClosesMidFrame", Call::CreateProducer, Fault::ClosesMidFrame, kLost},
        CallCase{"CreateProducer_Killed", Call::CreateProducer, Fault::Killed, kLost},
        CallCase{"CreateConsumer_SilentAfterLogin", Call::CreateConsumer, Fault::SilentAfterLogin, VEXA_TIMEOUT},
        CallCase{"CreateConsumer_ClosesMidFrame", Call::CreateConsumer, Fault::ClosesMidFrame, kLost},
        CallCase{"CreateConsumer_Killed", Call::CreateConsumer, Fault::Killed, kLost},
        CallCase{"PersistentSend_SilentAfterLogin", Call::PersistentSend, Fault::SilentAfterLogin, VEXA_TIMEOUT},
        CallCase{"PersistentSend_ClosesMidFrame", Call::PersistentSend, Fault::ClosesMidFrame, kLost},
        CallCase{"PersistentSend_Killed", Call::PersistentSend, Fault::Killed, kLost},
        CallCase{"ReceiveWithTimeout_SilentAfterLogin", Call::ReceiveWithTimeout, Fault::SilentAfterLogin, VEXA_TIMEOUT},
        CallCase{"ReceiveWithTimeout_ClosesMidFrame", Call::ReceiveWithTimeout, Fault::ClosesMidFrame, kLost},
        CallCase{"ReceiveWithTimeout_Killed", Call::ReceiveWithTimeout, Fault::Killed, kLost},
        CallCase{"Commit_SilentAfterLogin", Call::Commit, Fault::SilentAfterLogin, VEXA_TIMEOUT},
        CallCase{"Commit_ClosesMidFrame", Call::Commit, Fault::ClosesMidFrame, kLost},
        CallCase{"Commit_Killed", Call::Commit, Fault::Killed, kLost},
        CallCase{"SessionClose_SilentAfterLogin", Call::SessionClose, Fault::SilentAfterLogin, VEXA_TIMEOUT},
        CallCase{"SessionClose_ClosesMidFrame", Call::SessionClose, Fault::ClosesMidFrame, kLost},
        CallCase{"SessionClose_Killed", Call::SessionClose, Fault::Killed, kLost},
        CallCase{"ConnectionClose_SilentAfterLogin", Call::ConnectionClose, Fault::SilentAfterLogin, VEXA_OK},
        CallCase{"ConnectionClose_ClosesMidFrame", Call::ConnectionClose, Fault::ClosesMidFrame, VEXA_OK},
        CallCase{"ConnectionClose_Killed", Call::ConnectionClose, Fault::Killed, VEXA_OK}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- one test for each mended fault ----

class BoundedWaits : public ::testing::Test {
protected:
    // A plain running server per test. Each test makes and closes its own connection.
    void SetUp() override {
        ASSERT_EQ(vexaErrorContext_Create(&context_), VEXA_OK);
        server_ = std::make_unique<TestServer>();
        server_->start();
    }
    void TearDown() override {
        if (server_) server_->stop();
        vexaErrorContext_Close(context_);
    }
    std::unique_ptr<TestServer> server_;
    vexaErrorContext context_ = 0;
};

// The request time-out is a real limit: the factory's value beats the
// library's, the time-out names the request and its wait, and "no limit"
// waits for a late reply.
TEST_F(BoundedWaits, RequestTimeOutSettings) {
    struct Row {
        const char* name;
        int32_t library;
        int32_t factory;  // -1: the factory sets none
        int delayMs;      // the server's delay before its reply
        vexa_status expected;
    };
    // Worked case: in the first row the library bound is 200 ms and the reply comes after 3000 ms,
    // so create session times out near 200 ms. In the fourth row the factory's no-limit overrides
    // the library's 100 ms, and the 500 ms reply arrives.
    const Row rows[] = {
        {"library limit", 200, -1, 3000, VEXA_TIMEOUT},
        {"factory limit over a longer library one", 60000, 200, 3000, VEXA_TIMEOUT},
        {"no limit waits for the late reply", VEXA_REQUEST_TIMEOUT_NONE, -1, 500, VEXA_OK},
        {"factory no limit over a short library one", 100, VEXA_REQUEST_TIMEOUT_NONE, 500, VEXA_OK},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // The library value is set before the factory is made. The factory's own value, when
        // given, is set on top of it.
        ASSERT_EQ(vexa_SetRequestTimeout(r.library), VEXA_OK);
        EXPECT_EQ(vexa_GetRequestTimeout(), r.library);
        vexaConnectionFactory f = vexaConnectionFactory_Create();
        ASSERT_NE(f, 0u);
        ASSERT_EQ(vexaConnectionFactory_SetServerURL(f, server_->url().c_str()), VEXA_OK);
        if (r.factory >= 0) {
            ASSERT_EQ(vexaConnectionFactory_SetRequestTimeout(f, r.factory), VEXA_OK);
        }
        vexaConnection c = 0;
        ASSERT_EQ(vexaConnectionFactory_CreateConnection(f, &c, nullptr, nullptr), VEXA_OK) << lastError();
        ReplyRule delay;
        delay.action = ReplyRule::Action::Delay;
        delay.delayMs = r.delayMs;
        // Delays only kind 16, the create-session request, as the expected time-out text below
        // names it.
        server_->setReplyRule(16, delay);
        vexaSession s = 0;
        Outcome o = bounded("create session",
                            [&] { return vexaConnection_CreateSession(c, &s, VEXA_FALSE, VEXA_AUTO_ACKNOWLEDGE); });
        EXPECT_EQ(o.status, r.expected) << o.text;
        if (r.expected == VEXA_TIMEOUT) {
            EXPECT_THAT(o.text, ::testing::MatchesRegex(".*No reply from the server to the create session request "
                                                        "\\(type 16, ID [0-9]+\\) after [0-9]+ ms.*"));
        }
        // Cleared so that the next row starts with a prompt server.
        server_->clearReplyRules();
        EXPECT_EQ(vexaConnection_Close(c), VEXA_OK) << lastError();
        vexaConnectionFactory_Destroy(f);
    }
    // Restores the library bound that the other tests expect.
    vexa_SetRequestTimeout(60000);
}

// A close from another thread while a persistent send waits for its reply:
// the sender returns first with the closed-connection status, then the
// session (which the sender held) closes, and the close returns.
TEST_F(BoundedWaits, CloseWakesABlockedSenderFirst) {
    // Set only around the create and reset right after. The test expects the connection to keep
    // the no-limit bound it was made with.
    vexa_SetRequestTimeout(VEXA_REQUEST_TIMEOUT_NONE);  // only the close can end the send
    vexaConnection c = 0;
    ASSERT_EQ(vexaConnection_Create(&c, server_->url().c_str(), nullptr, nullptr, nullptr), VEXA_OK);
    vexa_SetRequestTimeout(60000);
    vexaSession s = 0;
    ASSERT_EQ(vexaConnection_CreateSession(c, &s, VEXA_FALSE, VEXA_AUTO_ACKNOWLEDGE), VEXA_OK);
    vexaQueue q = 0;
    ASSERT_EQ(vexaQueue_Create(&q, "q"), VEXA_OK);
    vexaMsgProducer p = 0;
    ASSERT_EQ(vexaSession_CreateProducer(s, &p, q), VEXA_OK);
    vexaMsg m = 0;
    ASSERT_EQ(vexaTextMsg_Create(&m), VEXA_OK);
    ReplyRule withhold;
    withhold.action = ReplyRule::Action::Withhold;
    // Kind 3, the send request in the table above, and kind 17, the session close, both get no
    // reply, so the close that follows cannot rely on the server.
    server_->setReplyRule(3, withhold);
    server_->setReplyRule(17, withhold);
    server_->clearFrames();
    // The send runs on its own thread with its own error context, since error texts are kept per
    // thread.
    auto sent = std::async(std::launch::async, [&] {
        vexaErrorContext ctx = 0;
        vexaErrorContext_Create(&ctx);
        Outcome o;
        o.status = vexaMsgProducer_SendEx(p, m, VEXA_PERSISTENT, 4, 0);
        o.text = lastError();
        vexaErrorContext_Close(ctx);
        return o;
    });
    // The sender is surely blocked only once the send request has reached the server, so the close
    // starts after that.
    ASSERT_TRUE(server_->waitKind(3, kHang));
    Outcome closed = bounded("connection close", [&] { return vexaConnection_Close(c); });
    EXPECT_EQ(closed.status, VEXA_OK) << closed.text;
    // The sender must have returned within kHang of the close.
    ASSERT_EQ(sent.wait_for(kHang), std::future_status::ready);
    Outcome o = sent.get();
    EXPECT_EQ(o.status, VEXA_ILLEGAL_STATE);
    EXPECT_THAT(o.text, HasSubstr("Connection closed while waiting for the reply to the send request"));
    vexaMsg_Destroy(m);
    vexaQueue_Destroy(q);
}

// A header that claims a frame of 200 MB makes the buffer grow with the bytes
// that come, not with the claim.
TEST_F(BoundedWaits, FrameBufferFollowsTheBytesThatArrive) {
    vexaConnection c = 0;
    ASSERT_EQ(vexaConnection_Create(&c, server_->url().c_str(), nullptr, nullptr, nullptr), VEXA_OK);
    vex::vexaObjectId* h = nullptr;
    // Looks up the connection's internal object through its handle to reach the live link, and
    // releases the handle once the link is held.
    ASSERT_EQ(vex::_vexaObjectId_GetEx(c, vex::VEXA_KIND_CONNECTION, &h, false), VEXA_OK);
    auto* ci = static_cast<vex::vexaConnectionImpl*>(static_cast<vex::vexaConnKindHeader*>(h));
    auto link = ci->currentLink();
    vex::_vexaObjectId_ReleaseEx(h, false);
    ASSERT_TRUE(link);
    // The claim is 209,715,200 bytes, written below with the most significant byte first in the
    // header's first four bytes.
    const uint32_t claimed = 200u * 1024u * 1024u;
    std::vector<uint8_t> bytes = {static_cast<uint8_t>(claimed >> 24), static_cast<uint8_t>(claimed >> 16),
                                  static_cast<uint8_t>(claimed >> 8), static_cast<uint8_t>(claimed), 0x99, 0x55,
                                  0xEE, 0xAA};
    // Only 100000 bytes of body follow the 8-byte header, so the frame never completes.
    bytes.resize(bytes.size() + 100000, 0x41);
    server_->sendRaw(bytes);
    // Waited for through the buffer itself, which grows as the bytes are read.
    auto deadline = std::chrono::steady_clock::now() + kHang;
    // Polls every 10 ms until the buffer holds the 100000 bytes or kHang passes.
    while (link->frameBufferSize() < 100000 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    EXPECT_GE(link->frameBufferSize(), 100000u);
    // Below 1 MiB: the buffer tracks what arrived, not the 200 MB the header claimed.
    EXPECT_LT(link->frameBufferSize(), 1024u * 1024u);
    // The close must still return while the incomplete frame is pending.
    Outcome o = bounded("connection close", [&] { return vexaConnection_Close(c); });
    EXPECT_EQ(o.status, VEXA_OK) << o.text;
}

}  // namespace
