// The test server over real loopback sockets: handshake, login checks,
// connection requests, fault hooks and many clients at once.
#include "raw_client.h"
#include "testserver.h"
#include "wire.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

namespace vexts {
namespace {

using test::RawClient;
using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;

// Copies any iterable byte container into a vector so it can be compared with frames read off the
// socket.
template <class A>
Bytes bytes(const A& a) {
    return Bytes(a.begin(), a.end());
}

// Each test gets a new server with two users: admin with an empty password and alice with a
// password.
class TestServerTest : public ::testing::Test {
protected:
    void SetUp() override { start({}); }

    // The old server is destroyed before the new one is built, so a test that restarts with other
    // options never talks to the server from SetUp. Users are added before start.
    void start(ServerOptions opt) {
        server.reset();
        server = std::make_unique<TestServer>(std::move(opt));
        server->addUser("admin", "");
        server->addUser("alice", "s3cret");
        server->start();
    }

    std::unique_ptr<TestServer> server;
};

// Checks the exact 12 bytes of the server's hello, then answers with hand-written bytes. The reply
// must echo request ID 9.
TEST_F(TestServerTest, HandshakeBytesInTcpMode) {
    RawClient c(server->port());
    ASSERT_TRUE(c.connected());
    ASSERT_TRUE(c.send(wire::clientHello()));
    auto hello = c.read(12);
    ASSERT_TRUE(hello);
    EXPECT_EQ(*hello, (Bytes{0, 0, 0, 0, 0, 0, 0, 3, 0x00, 0x00, 0x0B, 0xB8}));
    ASSERT_TRUE(c.send(Bytes{0, 0, 0, 1, 0, 0, 0, 3, 0x00, 0x00, 0x07, 0xD0}));  // 1, 3, 2000
    auto reply = c.request(wire::kLogin, 9, RawClient::loginProps("admin", ""));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->kind, wire::kSuccess);
    EXPECT_EQ(reply->requestId, 9);
}

TEST_F(TestServerTest, Tcp2ModeSkipsTheClientHello) {
    ServerOptions opt;
    opt.tcp2 = true;
    opt.protocolLevel = 2;
    opt.handshakeT = 90;
    start(opt);
    // rfind with position 0 only matches at the start, so this checks that the URL begins with the
    // tcp2 prefix.
    EXPECT_EQ(server->url().rfind("tcp2://127.0.0.1:", 0), 0u);
    RawClient c(server->port());
    auto hello = c.read(12);  // sent at once, without waiting for a client hello
    ASSERT_TRUE(hello);
    // Bytes 4 to 7 of the hello carry the configured protocol level, 2 here.
    EXPECT_EQ(wire::getU32(hello->data() + 4), 2u);
    // The answer is built from the configured handshakeT of 90.
    ASSERT_TRUE(c.send(wire::clientAnswer(90)));
    auto reply = c.request(wire::kLogin, 1, RawClient::loginProps("admin", ""));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->kind, wire::kSuccess);
}

// Each client sits in its own block, so its socket is closed before the next case starts.
TEST_F(TestServerTest, BadHandshakesCloseTheSocket) {
    {
        RawClient c(server->port());
        ASSERT_TRUE(c.send(Bytes{0x77, 0x99, 0xAA, 0xDE, 0, 0, 0, 0, 0, 0, 0, 0}));
        EXPECT_TRUE(c.closedByPeer());
    }
    {
        RawClient c(server->port());
        ASSERT_TRUE(c.send(wire::clientHello()));
        ASSERT_TRUE(c.read(12));
        ASSERT_TRUE(c.send(wire::clientAnswer(2990)));  // 1993 where 2000 is due
        EXPECT_TRUE(c.closedByPeer());
    }
}

// A successful login must carry the listed field types. The heartbeat fields shbc and ctms are
// absent while heartbeats are off.
TEST_F(TestServerTest, LoginReplyCarriesEveryRequiredField) {
    RawClient c(server->port());
    auto r = c.login("alice", "s3cret");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->kind, wire::kSuccess);
    const Props& p = r->props;
    EXPECT_EQ(p.typeOf("version"), Type::String);
    for (const char* name : {"major", "minor", "update", "vbuild"}) EXPECT_EQ(p.typeOf(name), Type::Short) << name;
    EXPECT_EQ(p.typeOf("conid"), Type::Long);
    EXPECT_GT(*p.integer("conid"), 0);
    EXPECT_EQ(p.typeOf("svrutc"), Type::Long);
    EXPECT_EQ(p.integer("conns"), 1);
    EXPECT_EQ(p.integer("newtmp"), 1);
    EXPECT_FALSE(p.has("shbc"));
    EXPECT_FALSE(p.has("ctms"));
    // links() is read only after the server reports one logged-in link.
    ASSERT_TRUE(server->waitLoggedIn(1, 5000ms));
    auto links = server->links();
    ASSERT_EQ(links.size(), 1u);
    EXPECT_EQ(links[0].user, "alice");
    EXPECT_EQ(links[0].conid, *p.integer("conid"));
}

// A wrong password, a missing password, an unknown user and a password for admin all get error 27,
// with no description.
TEST_F(TestServerTest, LoginRefusals) {
    struct Case {
        const char* user;
        const char* password;
        int err;
    } cases[] = {
        {"alice", "wrong", 27},
        {"alice", "", 27},
        {"nobody", "", 27},
        {"admin", "x", 27},
    };
    for (const auto& k : cases) {
        RawClient c(server->port());
        auto r = c.login(k.user, k.password);
        ASSERT_TRUE(r) << k.user;
        EXPECT_EQ(r->kind, wire::kFailure) << k.user << "/" << k.password;
        EXPECT_EQ(r->props.integer("err"), k.err);
        EXPECT_FALSE(r->props.has("desc"));
    }
    // Anonymous logins pass unless turned off.
    RawClient anon(server->port());
    auto ok = anon.login("anonymous", "");
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->kind, wire::kSuccess);
}

// refuseNextLogin applies to a single login; the second login in this test succeeds.
TEST_F(TestServerTest, RefusedAndTrimmedLoginsOnDemand) {
    server->refuseNextLogin(21, std::string("too many"));
    {
        RawClient c(server->port());
        auto r = c.login("admin", "");
        ASSERT_TRUE(r);
        EXPECT_EQ(r->kind, wire::kFailure);
        EXPECT_EQ(r->props.integer("err"), 21);
        EXPECT_EQ(r->props.text("desc"), "too many");
    }
    server->omitLoginField("conid");
    server->setLoginField("pit", Value::intv(2));
    // With a 5000 ms skew, svrutc should be ahead of the client's clock by about 5 s. The check
    // allows 1000 ms of slack.
    server->setClockSkew(5000);
    RawClient c(server->port());
    auto r = c.login("admin", "");  // the refusal was for one login only
    ASSERT_TRUE(r);
    EXPECT_EQ(r->kind, wire::kSuccess);
    EXPECT_FALSE(r->props.has("conid"));
    EXPECT_EQ(r->props.integer("pit"), 2);
    auto cltNow = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch()).count();
    EXPECT_GT(*r->props.integer("svrutc") - cltNow, 4000);
}

// A client ID held by a live link is refused with error 2, both at login and through kSetClientId.
TEST_F(TestServerTest, ClientIdsAreUniqueAmongLiveConnections) {
    RawClient a(server->port());
    ASSERT_EQ(a.login("admin", "", "one")->kind, wire::kSuccess);
    RawClient b(server->port());
    auto dup = b.login("admin", "", "one");
    ASSERT_TRUE(dup);
    EXPECT_EQ(dup->kind, wire::kFailure);
    EXPECT_EQ(dup->props.integer("err"), 2);

    RawClient c(server->port());
    ASSERT_EQ(c.login("admin", "")->kind, wire::kSuccess);
    Props clid;
    clid.set("clid", Value::string("one"));
    EXPECT_EQ(c.request(wire::kSetClientId, 2, clid)->props.integer("err"), 2);
    clid.set("clid", Value::string("two"));
    auto set = c.request(wire::kSetClientId, 3, clid);
    // A successful set is the bare success frame for request 3, byte for byte.
    EXPECT_EQ(set->raw, bytes(wire::bareSuccess(3)));
}

// The frame log order is: login, start, stop, three creates, two closes, then the three
// temporary-destination frames, eleven in all.
TEST_F(TestServerTest, StartStopSessionsAndTemporaryDestinations) {
    RawClient c(server->port());
    ASSERT_EQ(c.login("admin", "")->kind, wire::kSuccess);
    auto bare = [](int32_t id) { return bytes(wire::bareSuccess(id)); };
    EXPECT_EQ(c.request(wire::kStart, 2)->raw, bare(2));
    EXPECT_EQ(c.request(wire::kStop, 3)->raw, bare(3));

    Props s;
    s.set("tx", Value::boolean(false));
    s.set("ac", Value::intv(1));
    s.set("stype", Value::byte(1));
    s.set("xa", Value::boolean(false));
    auto one = c.request(wire::kCreateSession, 4, s);
    auto two = c.request(wire::kCreateSession, 5, s);
    ASSERT_EQ(one->kind, wire::kSuccess);
    EXPECT_EQ(one->props.typeOf("sessid"), Type::Long);
    EXPECT_NE(one->props.integer("sessid"), two->props.integer("sessid"));
    EXPECT_FALSE(one->props.text("msgid").value_or("").empty());
    s.set("ac", Value::intv(7));
    // The only change from the earlier, successful requests is ac = 7, and that session is
    // refused.
    EXPECT_EQ(c.request(wire::kCreateSession, 6, s)->kind, wire::kFailure);

    Props close;
    close.set("sessid", *one->props.find("sessid"));
    EXPECT_EQ(c.request(wire::kCloseSession, 7, close)->raw, bare(7));
    // A session that was already closed is refused.
    EXPECT_EQ(c.request(wire::kCloseSession, 8, close)->kind, wire::kFailure);

    Props tmp;
    tmp.set("dest", Value::string("$TMP$.x.1"));
    tmp.set("dtype", Value::intv(1));
    tmp.set("sessid", *two->props.find("sessid"));
    tmp.set("conid", Value::longv(1));
    // Request ID 0 means no reply, so send is used; request would wait for a reply that never
    // comes.
    ASSERT_TRUE(c.send(wire::controlFrame(wire::kCreateTemp, 0, tmp)));  // no reply wanted
    ASSERT_TRUE(c.send(wire::controlFrame(wire::kDeleteTemp, 0, tmp)));
    EXPECT_EQ(c.request(wire::kDeleteTemp, 9, tmp)->kind, wire::kFailure);  // already gone
    auto log = server->frames();
    ASSERT_GE(log.size(), 10u);
    EXPECT_EQ(log[1].kind, wire::kStart);
    EXPECT_EQ(log[1].requestId, 2);
    EXPECT_FALSE(log[1].hasProps);
    EXPECT_EQ(log[0].props.text("user"), "admin");

    // Close gets no reply; the server closes the socket.
    ASSERT_TRUE(c.send(wire::controlFrame(wire::kClose, 10, Props{})));
    EXPECT_TRUE(c.closedByPeer());
}

// The start with ID 0 gets no reply, so the first reply read must be the answer to ID 5. Unknown
// kind 99 is refused with error 1.
TEST_F(TestServerTest, RequestIdZeroAndUnknownKinds) {
    RawClient c(server->port());
    ASSERT_EQ(c.login("admin", "")->kind, wire::kSuccess);
    ASSERT_TRUE(c.send(wire::controlFrame(wire::kStart, 0, Props{})));
    auto r = c.request(99, 5);  // the next frame read is the answer to ID 5
    ASSERT_TRUE(r);
    EXPECT_EQ(r->requestId, 5);
    EXPECT_EQ(r->kind, wire::kFailure);
    EXPECT_EQ(r->props.integer("err"), 1);
}

// A rule set for a kind replaces the earlier rule for that kind. The withheld reply to ID 5 never
// comes, so the next reply read is the delayed one for ID 6.
TEST_F(TestServerTest, ReplyRules) {
    RawClient c(server->port());
    ASSERT_EQ(c.login("admin", "")->kind, wire::kSuccess);

    ReplyRule fail;
    fail.action = ReplyRule::Action::Fail;
    fail.err = 1;
    fail.once = true;
    server->setReplyRule(wire::kStart, fail);
    auto r = c.request(wire::kStart, 2);
    EXPECT_EQ(r->kind, wire::kFailure);
    EXPECT_FALSE(r->props.has("desc"));
    EXPECT_EQ(c.request(wire::kStart, 3)->kind, wire::kSuccess);  // once only

    ReplyRule wrong;
    wrong.action = ReplyRule::Action::WrongKind;
    wrong.kind = 12;
    server->setReplyRule(wire::kStop, wrong);
    EXPECT_EQ(c.request(wire::kStop, 4)->kind, 12);

    ReplyRule withhold;
    withhold.action = ReplyRule::Action::Withhold;
    server->setReplyRule(wire::kStart, withhold);
    ASSERT_TRUE(c.send(wire::controlFrame(wire::kStart, 5, Props{})));
    // reply(300) times out after 300 ms because no frame comes back.
    EXPECT_FALSE(c.reply(300));

    ReplyRule delay;
    delay.action = ReplyRule::Action::Delay;
    delay.delayMs = 200;
    server->setReplyRule(wire::kStart, delay);
    auto sent = std::chrono::steady_clock::now();
    r = c.request(wire::kStart, 6);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->requestId, 6);
    // The check asks for 150 ms of a 200 ms delay, leaving room for timer granularity.
    EXPECT_GE(std::chrono::steady_clock::now() - sent, 150ms);

    ReplyRule drop;
    drop.action = ReplyRule::Action::Drop;
    server->setReplyRule(wire::kStop, drop);
    ASSERT_TRUE(c.send(wire::controlFrame(wire::kStop, 7, Props{})));
    EXPECT_TRUE(c.closedByPeer());
}

TEST_F(TestServerTest, ServerInitiatedFrames) {
    RawClient c(server->port());
    ASSERT_EQ(c.login("admin", "")->kind, wire::kSuccess);
    ASSERT_TRUE(server->waitLoggedIn(1, 5000ms));

    server->sendAsyncTrace(1);
    auto trace = c.frame();
    ASSERT_TRUE(trace);
    // The async trace is checked as an exact 27-byte frame.
    EXPECT_EQ(*trace, (Bytes{0x00, 0x00, 0x00, 0x1B, 0x99, 0x55, 0xEE, 0xAA, 0x58, 0, 0, 0, 0, 0x17, 0, 0, 0, 0x09,
                             0x05, 'c', 't', 'r', 'c', 0x00, 0x04, 0x00, 0x01}));

    server->sendFlowControlRequest();
    auto flow = c.frame();
    ASSERT_TRUE(flow);
    // Byte 8 is the first byte after the 8-byte header.
    EXPECT_EQ((*flow)[8], 30);
    ASSERT_TRUE(c.send(wire::flowResponse()));
    // flowResponses is read only after the server has seen the response frame, so the count is
    // settled.
    ASSERT_TRUE(server->waitKind(ReceivedFrame::kFlowResponse, 5000ms));
    EXPECT_EQ(server->flowResponses(), 1u);

    server->sendPing();
    EXPECT_EQ(c.frame(), bytes(wire::ping()));

    server->sendBadMagic();
    auto bad = c.frame();
    ASSERT_TRUE(bad);
    // Only the 4 magic bytes after the length are checked; they must differ from those in the
    // frames above.
    EXPECT_NE(Bytes(bad->begin() + 4, bad->begin() + 8), (Bytes{0x99, 0x55, 0xEE, 0xAA}));

    server->sendAbsurdLength();
    // Only the 8-byte header is read here, the length field holding 0xFFFFFFF0.
    auto absurd = c.read(8);
    ASSERT_TRUE(absurd);
    EXPECT_EQ(*absurd, (Bytes{0xFF, 0xFF, 0xFF, 0xF0, 0x99, 0x55, 0xEE, 0xAA}));

    // A large frame in small pieces arrives whole.
    Props big;
    big.set("blob", Value::bytes(std::string(40000, 'x')));
    Bytes large = wire::controlFrame(wire::kSuccess, 0, big);
    server->sendRaw(large, kAllLinks, 1000, 1ms);
    // frame() loops over recv until the whole 40000-byte body is in, however the server splits it.
    EXPECT_EQ(c.frame(), large);

    server->drop();
    EXPECT_TRUE(c.closedByPeer());
}

// With a 1-second heartbeat, the login reply carries shbc 1 and ctms 3 as an Int. Each beat is an
// 8-byte frame.
TEST_F(TestServerTest, HeartbeatsFollowTheOptionAndCanBeStopped) {
    ServerOptions opt;
    opt.heartbeatSeconds = 1;
    start(opt);
    RawClient c(server->port());
    auto r = c.login("admin", "");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->props.integer("shbc"), 1);
    EXPECT_EQ(r->props.integer("ctms"), 3);
    EXPECT_EQ(r->props.typeOf("ctms"), Type::Int);
    for (int n = 0; n < 2; ++n) {
        auto beat = c.frame(5000);
        ASSERT_TRUE(beat);
        EXPECT_EQ(beat->size(), 8u);
    }
    server->setHeartbeats(false);
    // The result is ignored; this read only absorbs a beat that may already be in flight.
    c.frame(1500);  // one may have been on its way
    EXPECT_FALSE(c.frame(2500));
    // A 100 ms timeout with no end of stream shows the server kept the link open after stopping
    // heartbeats.
    EXPECT_FALSE(c.closedByPeer(100));  // the socket stays open
}

TEST_F(TestServerTest, SilentServerSendsNoHello) {
    server->setSilent(true);
    RawClient c(server->port());
    ASSERT_TRUE(c.connected());
    ASSERT_TRUE(c.send(wire::clientHello()));
    // The server reads the hello but writes nothing, so a 1-byte read times out after 500 ms.
    EXPECT_FALSE(c.read(1, 500));
    server->stop();  // a silent link does not hold the stop back
    EXPECT_TRUE(c.closedByPeer());
}

TEST_F(TestServerTest, AbsurdIncomingLengthEndsTheLink) {
    RawClient c(server->port());
    ASSERT_EQ(c.login("admin", "")->kind, wire::kSuccess);
    // A header claiming a huge length makes the server end the link rather than wait for the body.
    ASSERT_TRUE(c.send(wire::header(0xFFFFFFF0u)));
    EXPECT_TRUE(c.closedByPeer());
    RawClient d(server->port());
    ASSERT_EQ(d.login("admin", "")->kind, wire::kSuccess);
    // A 13-byte frame whose magic ends in 0x00 where server frames carry 0xAA; the server closes
    // this link as well.
    ASSERT_TRUE(d.send(Bytes{0x00, 0x00, 0x00, 0x0D, 0x99, 0x55, 0xEE, 0x00, 0x0E, 0, 0, 0, 1}));
    EXPECT_TRUE(d.closedByPeer());
}

TEST_F(TestServerTest, SharedBrokerKeepsTheConnectionAcrossServers) {
    ServerOptions opt;
    // Both servers share one broker, so a connection made through the first can be found by the
    // second.
    opt.broker = server->broker();
    TestServer second(opt);
    second.start();
    int64_t conid;
    {
        // A fault-tolerant connection outlives its link, so the other server can resume it.
        RawClient c(server->port());
        ASSERT_TRUE(c.handshake());
        Props p = RawClient::loginProps("admin", "", "shared");
        // conft is replaced by an int 1 instead of the boolean false loginProps sets.
        p.set("conft", Value::intv(1));
        auto r = c.request(wire::kLogin, 1, p);
        ASSERT_TRUE(r);
        ASSERT_EQ(r->kind, wire::kSuccess);
        conid = *r->props.integer("conid");
    }
    // The client has already closed and the first server's links are dropped; the connection must
    // still be known through the shared broker.
    server->drop();
    RawClient again(second.port());
    ASSERT_TRUE(again.handshake());
    Props p = RawClient::loginProps("admin", "", "shared");
    // Sending the old conid asks the second server to resume that connection; the same ID must
    // come back.
    p.set("conid", Value::longv(conid));
    auto r = again.request(wire::kLogin, 1, p);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->kind, wire::kSuccess);
    EXPECT_EQ(r->props.integer("conid"), conid);
}

// A server that never had a connection refuses to resume it, so that the
// client does not go on as if its sessions and consumers were there.
TEST_F(TestServerTest, ResumingAnUnknownConnectionIsRefused) {
    // The server has never seen conid 4242, so resuming it fails with VEXA_ILLEGAL_STATE and a
    // description naming the ID.
    RawClient c(server->port());
    ASSERT_TRUE(c.handshake());
    Props p = RawClient::loginProps("admin", "", "stranger");
    p.set("conid", Value::longv(4242));
    auto r = c.request(wire::kLogin, 1, p);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->kind, wire::kFailure);
    EXPECT_EQ(r->props.integer("err"), VEXA_ILLEGAL_STATE);
    EXPECT_EQ(r->props.text("desc"), "Unknown connection ID 4242");
    // A fresh login on the same link is still welcome.
    auto fresh = c.request(wire::kLogin, 2, RawClient::loginProps("admin", "", "stranger"));
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->kind, wire::kSuccess);
    // The fresh login gets a new connection ID, not the one the client asked to resume.
    EXPECT_NE(fresh->props.integer("conid"), 4242);
}

// Eight clients create 40 sessions each in parallel. Each client uses its own client ID, since
// duplicates among live links are refused.
TEST_F(TestServerTest, ManyClientsAtOnce) {
    constexpr int kClients = 8, kSessions = 40;
    std::atomic<int> failures{0};
    std::mutex idsMu;
    std::set<int64_t> ids;
    std::vector<std::thread> threads;
    for (int t = 0; t < kClients; ++t) {
        threads.emplace_back([&, t] {
            RawClient c(server->port());
            auto r = c.login("alice", "s3cret", "client" + std::to_string(t));
            if (!r || r->kind != wire::kSuccess) {
                ++failures;
                return;
            }
            for (int n = 0; n < kSessions; ++n) {
                Props s;
                s.set("ac", Value::intv(1));
                auto reply = c.request(wire::kCreateSession, n + 2, s);
                // A reply with the wrong request ID or no session ID counts as a failure and ends
                // that thread.
                if (!reply || reply->requestId != n + 2 || !reply->props.integer("sessid")) {
                    ++failures;
                    return;
                }
                // The set is shared by all threads, so inserts take the mutex; failures is atomic
                // for the same reason.
                std::lock_guard lock(idsMu);
                ids.insert(*reply->props.integer("sessid"));
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    // All 320 session IDs must differ, even across connections.
    EXPECT_EQ(ids.size(), static_cast<size_t>(kClients * kSessions));
    // The log must hold one login plus 40 session requests per client, 8 × 41 = 328 frames; the
    // handshake bytes are not logged as frames.
    EXPECT_EQ(server->frames().size(), static_cast<size_t>(kClients * (kSessions + 1)));
}

}  // namespace
}  // namespace vexts
