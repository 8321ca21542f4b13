// Connections against the embedded test server: login and its reply fields,
// login failures, attempt passes, start, stop, close, client IDs, link faults
// and message tracing.
#include "client_support.h"
#include "testserver.h"

#include "foundation/handles.h"
#include "ssl/secure.h"
#include "transport/connection.h"
#include "transport/link.h"
#include "vexa/internal/mangle.h"
#include "vexa/vexa.h"

#include <arpa/inet.h>
#include <pthread.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using vexts::ServerOptions;
using vexts::TestServer;
using vexts::Value;
using clienttest::closedPort;

namespace {

// Upper bound for every wait on the server or on a listener, 20 seconds; when it runs out, the
// waiting helpers return a false or empty result rather than blocking the test.
constexpr auto kWait = 20s;

// Reads the failure text the library recorded for the calling thread through the error context. An
// empty string comes back when no text is set, so HasSubstr checks never meet a null pointer.
std::string lastError() {
    const char* text = nullptr;
    vexaErrorContext_GetLastErrorString(0, &text);
    return text != nullptr ? text : "";
}

// The record behind a handle; the test keeps the connection open while it looks.
vex::vexaConnectionImpl* impl(vexaConnection handle) {
    // The lookup also checks that the handle is a connection, so any other kind of handle, or a
    // closed one, gives nullptr. That is why tests assert the result before using it.
    vex::vexaObjectId* h = nullptr;
    if (vex::_vexaObjectId_GetEx(handle, vex::VEXA_KIND_CONNECTION, &h, false) != VEXA_OK) return nullptr;
    // The reference taken by the lookup is dropped at once, so the returned pointer lives only as
    // long as the connection stays open.
    vex::_vexaObjectId_ReleaseEx(h, false);
    // The object is reached through its kind header first, then cast down to the full connection
    // record.
    return static_cast<vex::vexaConnectionImpl*>(static_cast<vex::vexaConnKindHeader*>(h));
}

// Records the exception listener's calls.
struct Listener {
    // The mutex guards all four fields below, because the library calls the listener on its own
    // thread while the test reads them.
    std::mutex m;
    std::condition_variable cv;
    // One status per call, in order; the text at the same index is the failure text on the calling
    // thread at that moment.
    std::vector<vexa_status> calls;
    std::vector<std::string> texts;
    // The handle passed on the latest call, so a test can check that the listener was given the
    // right connection.
    vexaConnection connection = 0;

    // Static with a void* closure so it fits the library's C callback signature; the closure must
    // point at a live Listener for as long as the listener is set.
    static void call(vexaConnection c, vexa_status status, void* closure) {
        auto* self = static_cast<Listener*>(closure);
        std::lock_guard<std::mutex> g(self->m);
        self->connection = c;
        self->calls.push_back(status);
        self->texts.push_back(lastError());
        self->cv.notify_all();
    }
    // Returns true once at least one call has arrived, or false after kWait passes with none. A
    // call that came before wait() is still seen, because the predicate checks the vector itself.
    bool wait() {
        std::unique_lock<std::mutex> g(m);
        return cv.wait_for(g, kWait, [&] { return !calls.empty(); });
    }
    size_t count() {
        std::lock_guard<std::mutex> g(m);
        return calls.size();
    }
};

// Every test starts with an error context and a fresh server that knows the user alice with
// password secret. TearDown closes each connection made through connect(), then stops the server,
// then closes the context.
class ConnectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The context must exist before any library call, so that lastError() has failure texts to
        // read.
        ASSERT_EQ(vexaErrorContext_Create(&context_), VEXA_OK);
        start(ServerOptions{});
    }
    void TearDown() override {
        for (auto c : open_) vexaConnection_Close(c);
        if (server) server->stop();
        vexaErrorContext_Close(context_);
    }
    // Replaces the running server, so tests that need other server options call this again from
    // their own body. The previous server is stopped first.
    void start(ServerOptions options) {
        if (server) server->stop();
        server = std::make_unique<TestServer>(std::move(options));
        server->start();
        // Every new server gets the same user, so connect() works with its default credentials.
        server->addUser("alice", "secret");
    }
    // Uses EXPECT, not ASSERT, so a failed create is reported and returns 0 without ending the
    // test. Only handles that were really created go into open_, so TearDown never closes a handle
    // that does not exist.
    vexaConnection connect(const std::string& url, const char* clientId = nullptr, const char* user = "alice",
                           const char* password = "secret") {
        vexaConnection c = 0;
        vexa_status st = vexaQueueConnection_Create(&c, url.c_str(), clientId, user, password);
        EXPECT_EQ(st, VEXA_OK) << lastError();
        if (st == VEXA_OK) open_.push_back(c);
        return c;
    }
    std::unique_ptr<TestServer> server;
    // Connections that TearDown closes; a test that closes one itself can clear this list first.
    std::vector<vexaConnection> open_;
    vexaErrorContext context_ = 0;
};

// A thread of the test that reads the library's failure texts.
template <class F>
std::thread withContext(F body) {
    // The body is copied into the thread. The thread opens its own error context before the body
    // runs and closes it after, so lastError() inside the body reads that thread's failure text.
    return std::thread([body] {
        vexaErrorContext ctx = 0;
        vexaErrorContext_Create(&ctx);
        body();
        vexaErrorContext_Close(ctx);
    });
}

// Library-wide attempt settings for one test.
struct AttemptSettings {
    // These setters act on the whole library, not on one connection, so every connection made
    // while the object lives uses these values.
    AttemptSettings(int count, int delay, int timeout) {
        vexa_SetConnectAttemptCount(count);
        vexa_SetConnectAttemptDelay(delay);
        vexa_SetConnectAttemptTimeout(timeout);
    }
    // Puts back count 2, delay 250 and timeout 30000, so tests that run later use those values
    // again whatever this test set.
    ~AttemptSettings() {
        vexa_SetConnectAttemptCount(2);
        vexa_SetConnectAttemptDelay(250);
        vexa_SetConnectAttemptTimeout(30000);
    }
};

TEST_F(ConnectionTest, LoginSendsEveryFieldAndReadsTheReply) {
    // Reply field "pit" set to 1 shows up below as pingInterval 1 and as a local ping of 1000 ms
    // on the link.
    server->setLoginField("pit", Value::intv(1));
    auto c = connect(server->url());
    // Frame kind 12 is the one whose props carry the user and password, so the test reads the
    // login fields from it.
    auto login = server->waitKind(12, kWait);
    ASSERT_TRUE(login);
    const auto& p = login->props;
    // The client version 4, 4, 1 and build 2 sent here are the same numbers shown in the metadata
    // text "Client=[4.4.1 V2]" below.
    EXPECT_EQ(*p.find("major"), Value::shortv(4));
    EXPECT_EQ(*p.find("minor"), Value::shortv(4));
    EXPECT_EQ(*p.find("update"), Value::shortv(1));
    EXPECT_EQ(*p.find("vbuild"), Value::shortv(2));
    EXPECT_EQ(*p.find("cltype"), Value::string("C"));
    EXPECT_EQ(*p.find("user"), Value::string("alice"));
    EXPECT_EQ(*p.find("conft"), Value::boolean(false));
    EXPECT_EQ(*p.find("newtmp"), Value::boolean(true));
    EXPECT_EQ(*p.find("ctype"), Value::intv(1));
    EXPECT_EQ(p.typeOf("host"), vexts::Type::String);
    EXPECT_EQ(p.typeOf("cltutc"), vexts::Type::Long);
    // None of these fields may appear in a plain queue connection made without a client ID, admin
    // prefix, XA type or SSL.
    for (const char* absent : {"admin", "cxa", "cssl", "clid", "conid", "cstarted"}) EXPECT_FALSE(p.has(absent)) << absent;
    // The password travels mangled and comes back with the shared key.
    ASSERT_EQ(p.typeOf("pass"), vexts::Type::Bytes);
    // The mangled block must not hold the clear password anywhere; it is then unmangled into a
    // zeroed 64-byte buffer, which leaves room for the terminating zero.
    const std::string& block = p.find("pass")->s;
    EXPECT_EQ(block.find("secret"), std::string::npos);
    char clear[64] = {};
    ASSERT_EQ(vex::_vexa_UnmanglePassword(reinterpret_cast<const unsigned char*>(block.data()), block.size(), clear,
                                          sizeof clear),
              VEXA_OK);
    EXPECT_STREQ(clear, "secret");

    auto* ci = impl(c);
    // The write stream no longer holds the login frame with the mangled password.
    ASSERT_NE(ci, nullptr);
    // Copies the bytes still held in the link's write stream and searches them for the exact
    // mangled block. The search returning end() means no copy of it is left.
    std::vector<uint8_t> stream = ci->currentLink()->writeStreamBytes();
    EXPECT_EQ(std::search(stream.begin(), stream.end(), block.begin(), block.end()), stream.end());
    ASSERT_NE(ci, nullptr);
    // A connection ID of zero would mean the login reply was not taken in.
    EXPECT_NE(ci->connectionId.load(), 0);
    EXPECT_EQ(ci->version, "8.6.0");
    EXPECT_EQ(ci->major, 8);
    EXPECT_EQ(ci->build, 1);
    EXPECT_EQ(ci->pingInterval, 1);
    EXPECT_EQ(ci->currentLink()->localPingMillis(), 1000);
    EXPECT_EQ(ci->protocolLevel.load(), 3);

    char* active = nullptr;
    ASSERT_EQ(vexaConnection_GetActiveURL(c, &active), VEXA_OK);
    // The active URL is written as tcp with the server's real port, and the caller releases it
    // with free.
    EXPECT_EQ(std::string(active), "tcp://127.0.0.1:" + std::to_string(server->port()));
    std::free(active);

    vexaConnectionMetaData md = 0;
    ASSERT_EQ(vexaConnection_GetMetaData(c, &md), VEXA_OK);
    const char* text = nullptr;
    int32_t n = 0;
    ASSERT_EQ(vexaConnectionMetaData_GetProviderVersion(md, &text), VEXA_OK);
    // The provider version joins the server's reply version with the client's own version text in
    // one fixed pattern.
    EXPECT_STREQ(text, "Server=[8.6.0] Client=[4.4.1 V2]");
    ASSERT_EQ(vexaConnectionMetaData_GetProviderMajorVersion(md, &n), VEXA_OK);
    EXPECT_EQ(n, 8);
    ASSERT_EQ(vexaConnectionMetaData_GetVEXProviderName(md, &text), VEXA_OK);
    EXPECT_STREQ(text, "KAVRO Software Inc.");
    // A null output pointer is refused with VEXA_INVALID_ARG instead of being written through.
    EXPECT_EQ(vexaConnectionMetaData_GetVEXVersion(md, nullptr), VEXA_INVALID_ARG);
}

// Every optional field of the login reply lands in the connection.
TEST_F(ConnectionTest, LoginReplyFieldsAndTheirEffects) {
    // The first connection runs against a reply without "newtmp"; the overrides are cleared again
    // before the second connection.
    server->omitLoginField("newtmp");
    auto* plain = impl(connect(server->url()));
    ASSERT_NE(plain, nullptr);
    EXPECT_FALSE(plain->newTempDests) << "a server that does not confirm newtmp turns it off";
    // With no heartbeat fields in the reply, the heartbeat interval stays 0.
    EXPECT_EQ(plain->heartbeatInterval.load(), 0);
    server->clearLoginOverrides();

    server->setLoginField("secure", Value::boolean(true));
    server->setLoginField("pfc", Value::boolean(true));
    server->setLoginField("ctd", Value::boolean(true));
    server->setLoginField("compc", Value::boolean(true));
    server->setLoginField("sau", Value::boolean(true));
    server->setLoginField("newtmp", Value::boolean(true));
    server->setLoginField("npsmd", Value::intv(2));
    server->setLoginField("conns", Value::longv(17));
    server->setLoginField("bytes", Value::longv(1234567890123));
    // The reply sends "shbc" 30, but the interval and timeout below stay 0, because without "ctms"
    // the value is not used.
    server->setLoginField("shbc", Value::intv(30));  // without "ctms" it is not taken
    auto* ci = impl(connect(server->url()));
    ASSERT_NE(ci, nullptr);
    EXPECT_TRUE(ci->secure && ci->pfc && ci->ctd && ci->compc && ci->sau && ci->newTempDests);
    EXPECT_EQ(ci->npsmd, 2);
    EXPECT_EQ(ci->conns, 17);
    EXPECT_EQ(ci->bytes, 1234567890123);
    EXPECT_EQ(ci->heartbeatInterval.load(), 0);
    EXPECT_EQ(ci->heartbeatTimeout.load(), 0);
    // With no override in the reply, the request timeout keeps 60000 and the trace level keeps 0.
    EXPECT_EQ(ci->requestTimeout, 60000);
    EXPECT_EQ(ci->traceLevel.load(), 0);
}

namespace wiped {
std::mutex mutex;
// One entry for each buffer the library reports before freeing it: its size, and whether every
// byte was already zero.
std::vector<std::pair<size_t, bool>> buffers;  // size, all zero
// May be called from threads other than the test's, so the check runs outside the lock and only
// the append is locked.
void observe(const void* data, size_t size) {
    auto* bytes = static_cast<const unsigned char*>(data);
    bool zero = std::all_of(bytes, bytes + size, [](unsigned char b) { return b == 0; });
    std::lock_guard<std::mutex> g(mutex);
    buffers.emplace_back(size, zero);
}
}  // namespace wiped

// The password kept for reconnect logins is zeroed before its memory is freed.
TEST_F(ConnectionTest, PasswordCopyIsWipedWhenTheConnectionGoes) {
    const std::string password = "a password of 36 characters, exactly";
    // The 36 characters plus the terminating zero make 37 bytes; only a reported buffer of exactly
    // that size counts as the password copy.
    const size_t stored = password.size() + 1;  // with its terminating zero
    server->addUser("bob", password);
    // The observer is set before the create call, so the copy made at login is reported when it is
    // wiped.
    vex::_vexaSecure_setWipeObserver(wiped::observe);
    vexaConnection c = 0;
    ASSERT_EQ(vexaConnection_Create(&c, server->url().c_str(), nullptr, "bob", password.c_str()), VEXA_OK)
        << lastError();
    ASSERT_EQ(vexaConnection_Close(c), VEXA_OK);
    bool seen = false;
    // Wiping can finish after Close returns, so the test polls up to 2000 times at 10 ms, about 20
    // seconds. Every buffer of the matching size found in a pass must be all zero.
    for (int i = 0; i < 2000 && !seen; ++i) {
        {
            std::lock_guard<std::mutex> g(wiped::mutex);
            for (auto& [size, zero] : wiped::buffers) {
                if (size == stored) {
                    seen = true;
                    EXPECT_TRUE(zero);
                }
            }
        }
        if (!seen) std::this_thread::sleep_for(10ms);
    }
    // The observer is removed before the final check, so a failed check cannot leave it set for
    // later tests.
    vex::_vexaSecure_setWipeObserver(nullptr);
    EXPECT_TRUE(seen);
}

// A long server version text is formatted whole, never cut or overrun.
TEST_F(ConnectionTest, LongServerVersionInMetaData) {
    // 3000 characters, far longer than a typical version text, so any fixed-size formatting would
    // show up as a cut or overrun result.
    std::string version(3000, 'v');
    server->setLoginField("version", Value::string(version));
    auto c = connect(server->url());
    vexaConnectionMetaData md = 0;
    ASSERT_EQ(vexaConnection_GetMetaData(c, &md), VEXA_OK);
    const char* text = nullptr;
    ASSERT_EQ(vexaConnectionMetaData_GetProviderVersion(md, &text), VEXA_OK);
    EXPECT_EQ(std::string(text), "Server=[" + version + "] Client=[4.4.1 V2]");
}

struct SkewCase {
    int64_t skew;
    int64_t low, high;
};

TEST_F(ConnectionTest, ClockOffsetFromServerTime) {
    // With a server clock 50 ms ahead or 5000 ms behind, the offset must be exactly 0. With the
    // server 5000 ms ahead, it must fall between 4000 and 5000.
    for (auto sc : {SkewCase{50, 0, 0}, SkewCase{-5000, 0, 0}, SkewCase{5000, 4000, 5000}}) {
        // The skew must be set before connect, because the offset is worked out from the login
        // reply.
        server->setClockSkew(sc.skew);
        auto c = connect(server->url());
        auto* ci = impl(c);
        ASSERT_NE(ci, nullptr);
        EXPECT_GE(ci->clockOffset, sc.low) << sc.skew;
        EXPECT_LE(ci->clockOffset, sc.high) << sc.skew;
    }
}

TEST_F(ConnectionTest, LoginFailures) {
    struct Case {
        const char* name;
        // Changes the server before the attempt; the first case leaves it as it is and fails on
        // the wrong password alone.
        std::function<void(TestServer&)> arrange;
        const char* password;
        vexa_status status;
        const char* text;
    } cases[] = {
        {"wrong password", [](TestServer&) {}, "wrong", VEXA_SECURITY_EXCEPTION, "Not permitted."},
        {"no conid", [](TestServer& s) { s.omitLoginField("conid"); }, "secret", VEXA_INVALID_CONNECTION,
         "Invalid server response, no connection id."},
        {"no version", [](TestServer& s) { s.omitLoginField("version"); }, "secret", VEXA_EXCEPTION,
         "Invalid server response."},
        {"wrong reply kind",
         [](TestServer& s) {
             vexts::ReplyRule wrong;
             wrong.action = vexts::ReplyRule::Action::WrongKind;
             // The login is answered with a frame of kind 14 in place of the login reply, and only
             // once, so later cases get normal replies again.
             wrong.kind = 14;
             wrong.once = true;
             s.setReplyRule(12, wrong);
         },
         "secret", VEXA_EXCEPTION, "Invalid server response."},
        {"err 21 without desc", [](TestServer& s) { s.refuseNextLogin(21); }, "secret", VEXA_SERVER_LIMIT,
         "Server connection/hosts limit exceeded"},
        {"err with desc", [](TestServer& s) { s.refuseNextLogin(2, std::string("taken")); }, "secret",
         VEXA_INVALID_CLIENT_ID, "taken"},
        {"unknown err", [](TestServer& s) { s.refuseNextLogin(4242); }, "secret", VEXA_EXCEPTION,
         "Operation failed"},
    };
    // With one attempt pass, each case costs a single login, and its failure text is the one
    // lastError() reads.
    AttemptSettings one(1, 250, 0);
    for (auto& k : cases) {
        // Overrides left by the previous case are cleared, so each case has only its own
        // arrangement.
        server->clearLoginOverrides();
        k.arrange(*server);
        vexaConnection c = 0;
        EXPECT_EQ(vexaQueueConnection_Create(&c, server->url().c_str(), nullptr, "alice", k.password), k.status)
            << k.name;
        EXPECT_THAT(lastError(), HasSubstr(k.text)) << k.name;
        // On failure the output handle must be left at 0, not set to a half-made connection.
        EXPECT_EQ(c, 0u);
    }
}

// A rejection stops every further URL and pass.
TEST_F(ConnectionTest, NotPermittedStopsAtOnceWithMoreUrls) {
    AttemptSettings three(3, 250, 0);
    // The refusal applies only to the next login, so a second login would succeed. The count of
    // logins below proves none was tried.
    server->refuseNextLogin(27);
    std::string url = server->url() + "," + server->url();
    vexaConnection c = 0;
    EXPECT_EQ(vexaConnection_Create(&c, url.c_str(), nullptr, "alice", "secret"), VEXA_SECURITY_EXCEPTION);
    // The failure text names the whole URL list, then the refusal, then the URL that returned it,
    // written here in upper case as TCP.
    EXPECT_THAT(lastError(), HasSubstr("Failed to connect to any server at: " + url + " [Error: Not permitted.: url "
                                       "that returned this status = TCP://127.0.0.1:" +
                                       std::to_string(server->port()) + "]"));
    // Three passes over two URLs could give up to six logins; exactly one shows that the refusal
    // stopped everything.
    size_t logins = 0;
    for (auto& f : server->frames()) logins += f.kind == 12;
    EXPECT_EQ(logins, 1u);
}

TEST_F(ConnectionTest, SecondUrlWhenTheFirstRefuses) {
    // The first URL points at a port with no listener, so the connection must move on to the
    // server as the second entry.
    std::string url = "tcp://127.0.0.1:" + std::to_string(closedPort()) + "," + server->url();
    auto c = connect(url);
    char* active = nullptr;
    ASSERT_EQ(vexaConnection_GetActiveURL(c, &active), VEXA_OK);
    EXPECT_EQ(std::string(active), "tcp://127.0.0.1:" + std::to_string(server->port()));
    std::free(active);
    auto login = server->waitKind(12, kWait);
    ASSERT_TRUE(login);
    // "conft" is true here, unlike a single-URL login, where it is false.
    EXPECT_EQ(*login->props.find("conft"), Value::boolean(true));
}

TEST_F(ConnectionTest, UrlListsTheConnectionRefuses) {
    // One pass per case; in every case the create is refused before any connection reaches the
    // server.
    AttemptSettings one(1, 250, 0);
    struct Case {
        std::string url;
        vexa_status status;
        const char* text;
    } cases[] = {
        {server->url() + ",ssl://127.0.0.1:1", VEXA_INVALID_PROTOCOL,
         "Illegal to use different protocols when multiple URLs are specified."},
        {"http://127.0.0.1:" + std::to_string(server->port()), VEXA_INVALID_PROTOCOL, "Invalid protocol 3"},
        {"kavjmsnaming://127.0.0.1:1", VEXA_INVALID_PROTOCOL, "Invalid protocol 10"},
        {"tcp://127.0.0.1:0", VEXA_INVALID_PORT, ""},
        {"nope://127.0.0.1:1", VEXA_INVALID_PROTOCOL, ""},
    };
    for (const auto& k : cases) {
        vexaConnection c = 0;
        EXPECT_EQ(vexaConnection_Create(&c, k.url.c_str(), nullptr, "alice", "secret"), k.status) << k.url;
        EXPECT_THAT(lastError(), HasSubstr(k.text)) << k.url;
    }
    // No case may open a link to the server, because each URL list is refused while it is being
    // checked.
    EXPECT_TRUE(server->links().empty());
}

// A TCP2 server gets no client hello and still logs the client in.
TEST_F(ConnectionTest, Tcp2LinkLogsIn) {
    ServerOptions o;
    o.tcp2 = true;
    start(o);
    ASSERT_EQ(server->url().rfind("tcp2://", 0), 0u);
    auto c = connect(server->url());
    EXPECT_EQ(vexaConnection_Start(c), VEXA_OK) << lastError();
}

// Three passes with a delay of 500 ms: 500 to 599 ms plus the failed attempt
// between them (bounds kept generous).
TEST_F(ConnectionTest, AttemptPassesWaitBetweenThem) {
    // A bare listener, not the test server: it accepts each attempt and closes it at once, so
    // every pass fails quickly and only the gaps between passes remain to measure.
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Binding with port 0 lets the system pick a free port; getsockname then reads which one it
    // chose.
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ::listen(listener, 8);
    socklen_t len = sizeof a;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
    std::vector<std::chrono::steady_clock::time_point> accepts;
    // accepts is written only by this thread and read only after join(), which orders the writes
    // before the reads.
    std::thread acceptor([&] {
        for (;;) {
            int fd = ::accept(listener, nullptr, nullptr);
            if (fd < 0) return;
            accepts.push_back(std::chrono::steady_clock::now());
            ::close(fd);  // the handshake fails at once
        }
    });
    {
        AttemptSettings three(3, 500, 0);
        vexaConnection c = 0;
        std::string url = "tcp://127.0.0.1:" + std::to_string(ntohs(a.sin_port));
        // No user or password is given; the create fails on the closed handshake whatever
        // credentials are used.
        EXPECT_EQ(vexaConnection_Create(&c, url.c_str(), nullptr, nullptr, nullptr), VEXA_SERVER_NOT_CONNECTED);
    }
    ::shutdown(listener, SHUT_RDWR);
    ::close(listener);
    acceptor.join();
    // Three passes give three accepts and two gaps. With a 500 ms delay each gap must be at least
    // 495 ms, leaving 5 ms for clock rounding, and below 5000 ms.
    ASSERT_EQ(accepts.size(), 3u);
    for (size_t i = 1; i < accepts.size(); ++i) {
        auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(accepts[i] - accepts[i - 1]).count();
        EXPECT_GE(gap, 495);
        EXPECT_LT(gap, 5000);
    }
}

TEST_F(ConnectionTest, SilentServerEndsByTheAttemptTimeout) {
    // The silent server accepts links but never answers, so only the 500 ms attempt timeout can
    // end the create.
    server->setSilent(true);
    AttemptSettings one(1, 250, 500);
    vexaConnection c = 0;
    EXPECT_EQ(vexaConnection_Create(&c, server->url().c_str(), nullptr, "alice", "secret"), VEXA_EXCEPTION);
    EXPECT_THAT(lastError(), HasSubstr("Failed to initialize connection before timeout"));
}

TEST_F(ConnectionTest, SilentServerWithTwoUrlsNamesTheTimeout) {
    server->setSilent(true);
    // With two URLs the same timeout is reported inside the summary of the whole list, and the
    // status becomes VEXA_SERVER_NOT_CONNECTED instead of VEXA_EXCEPTION.
    AttemptSettings one(1, 250, 300);
    std::string url = server->url() + "," + server->url();
    vexaConnection c = 0;
    EXPECT_EQ(vexaConnection_Create(&c, url.c_str(), nullptr, "alice", "secret"), VEXA_SERVER_NOT_CONNECTED);
    EXPECT_THAT(lastError(), HasSubstr("Failed to connect to any server at: " + url +
                                       " [Error: Failed to initialize connection before timeout]"));
}

TEST_F(ConnectionTest, StartStopAndCloseTwice) {
    auto c = connect(server->url());
    ASSERT_EQ(vexaConnection_Start(c), VEXA_OK);
    ASSERT_EQ(vexaConnection_Start(c), VEXA_OK);  // already started: nothing sent
    ASSERT_EQ(vexaConnection_Stop(c), VEXA_OK);
    ASSERT_EQ(vexaConnection_Stop(c), VEXA_OK);
    // Waiting for the stop frame (kind 15) makes sure every frame has reached the server before
    // the count below.
    ASSERT_TRUE(server->waitKind(15, kWait));
    size_t starts = 0, stops = 0;
    // Exactly one start frame (kind 14) and one stop frame are allowed, because the second Start
    // and the second Stop must send nothing.
    for (auto& f : server->frames()) starts += f.kind == 14, stops += f.kind == 15;
    EXPECT_EQ(starts, 1u);
    EXPECT_EQ(stops, 1u);
    EXPECT_TRUE(impl(c)->started == false);

    EXPECT_EQ(vexaConnection_Close(c), VEXA_OK);
    // The close frame, kind 13, must reach the server; closing a second time still returns
    // VEXA_OK.
    EXPECT_TRUE(server->waitKind(13, kWait));
    EXPECT_EQ(vexaConnection_Close(c), VEXA_OK);
    EXPECT_NE(vexaConnection_Start(c), VEXA_OK);
    // c is already closed here, so it is taken out of open_ and TearDown does not close it a third
    // time.
    open_.clear();
}

TEST_F(ConnectionTest, StartFailureCarriesTheServerText) {
    vexts::ReplyRule fail;
    fail.action = vexts::ReplyRule::Action::Fail;
    fail.err = 1;
    // Every start request now gets a failure reply with error 1, which the client turns into
    // VEXA_ILLEGAL_STATE.
    server->setReplyRule(14, fail);
    auto c = connect(server->url());
    EXPECT_EQ(vexaConnection_Start(c), VEXA_ILLEGAL_STATE);
    EXPECT_THAT(lastError(), HasSubstr("Illegal state."));
}

TEST_F(ConnectionTest, ClientIdRules) {
    auto c = connect(server->url());
    const char* id = nullptr;
    ASSERT_EQ(vexaConnection_GetClientId(c, &id), VEXA_OK);
    // A connection made without a client ID reports a null pointer, not an empty string.
    EXPECT_EQ(id, nullptr);
    ASSERT_EQ(vexaConnection_SetClientId(c, "first"), VEXA_OK) << lastError();
    // The new ID goes to the server in a frame of kind 37 under "clid".
    auto set = server->waitKind(37, kWait);
    ASSERT_TRUE(set);
    EXPECT_EQ(*set->props.find("clid"), Value::string("first"));
    ASSERT_EQ(vexaConnection_GetClientId(c, &id), VEXA_OK);
    EXPECT_STREQ(id, "first");
    // Once an ID is set, a second one is refused.
    EXPECT_EQ(vexaConnection_SetClientId(c, "second"), VEXA_ILLEGAL_STATE);
    EXPECT_THAT(lastError(), HasSubstr("Can not change client ID"));

    // A connection that has been started refuses any ID.
    auto started = connect(server->url());
    ASSERT_EQ(vexaConnection_Start(started), VEXA_OK);
    EXPECT_EQ(vexaConnection_SetClientId(started, "late"), VEXA_ILLEGAL_STATE);
    EXPECT_THAT(lastError(), HasSubstr("Can not change client ID"));

    // An ID given when the connection was created also counts as set, so changing it is refused as
    // well.
    auto named = connect(server->url(), "given");
    EXPECT_EQ(vexaConnection_SetClientId(named, "other"), VEXA_ILLEGAL_STATE);
    ASSERT_EQ(vexaConnection_GetClientId(named, &id), VEXA_OK);
    EXPECT_STREQ(id, "given");

    auto closed = connect(server->url());
    ASSERT_EQ(vexaConnection_Close(closed), VEXA_OK);
    // A closed connection refuses any ID. The status is only required to differ from VEXA_OK.
    EXPECT_NE(vexaConnection_SetClientId(closed, "x"), VEXA_OK);
}

TEST_F(ConnectionTest, DroppedLinkCallsTheListenerOnce) {
    auto c = connect(server->url());
    Listener l;
    ASSERT_EQ(vexaConnection_SetExceptionListener(c, Listener::call, &l), VEXA_OK);
    vexaExceptionListener got = nullptr;
    void* closure = nullptr;
    // The getter must return the same function and closure that were set.
    ASSERT_EQ(vexaConnection_GetExceptionListener(c, &got, &closure), VEXA_OK);
    EXPECT_EQ(got, &Listener::call);
    EXPECT_EQ(closure, &l);
    server->drop();
    ASSERT_TRUE(l.wait());
    // The 100 ms pause gives time for a second call to arrive; the count below must still be one.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(l.count(), 1u);
    EXPECT_EQ(l.calls[0], VEXA_IO_FAILED);
    EXPECT_EQ(l.connection, c);
    // After the link fault the connection is shutting down, so Start is refused with that reason.
    EXPECT_EQ(vexaConnection_Start(c), VEXA_ILLEGAL_STATE);
    EXPECT_THAT(lastError(), HasSubstr("Connection is being closed"));
}

// The exception listener runs on the reader, a library thread whose stack
// follows VEXA_THREAD_STACK_SIZE.
TEST_F(ConnectionTest, ListenerRunsWithTheLibraryStackSize) {
    // Above the system's default: a stack the C library cached from an ended
    // thread of default size could otherwise serve a smaller request.
    constexpr size_t kStack = 16 * 1024 * 1024;
    ::setenv("VEXA_THREAD_STACK_SIZE", std::to_string(kStack).c_str(), 1);
    // The library reads the variable when the connection's threads are made, so it is set before
    // connect and removed right after.
    auto c = connect(server->url());
    ::unsetenv("VEXA_THREAD_STACK_SIZE");
    struct Probe {
        Listener listener;
        std::atomic<size_t> stack{0};
        static void call(vexaConnection c, vexa_status status, void* closure) {
            auto* self = static_cast<Probe*>(closure);
            pthread_attr_t attr;
            size_t size = 0;
            // pthread_getattr_np is a GNU extension that reads the attributes of the running
            // thread. When it fails, the size stays 0 and the lower bound check below fails.
            if (pthread_getattr_np(pthread_self(), &attr) == 0) {
                pthread_attr_getstacksize(&attr, &size);
                pthread_attr_destroy(&attr);
            }
            self->stack = size;
            // Passing on to the plain Listener lets the test wait for the call in the usual way.
            Listener::call(c, status, &self->listener);
        }
    } probe;
    ASSERT_EQ(vexaConnection_SetExceptionListener(c, Probe::call, &probe), VEXA_OK);
    server->drop();
    ASSERT_TRUE(probe.listener.wait());
    // The reported stack must be at least the 16 MiB asked for and under 32 MiB.
    EXPECT_GE(probe.stack.load(), kStack);
    EXPECT_LT(probe.stack.load(), 2 * kStack);
}

TEST_F(ConnectionTest, MissingHeartbeatsEndTheConnection) {
    ServerOptions o;
    o.heartbeatSeconds = 1;
    o.clientTimeoutSeconds = 2;
    // A server that sends heartbeats every second and gives the client 2 seconds to see one.
    start(o);
    auto c = connect(server->url());
    // The 2-second client timeout from the server's options shows up as the connection's heartbeat
    // timeout.
    EXPECT_EQ(impl(c)->heartbeatTimeout.load(), 2);
    EXPECT_TRUE(vex::_vexaConnection_heartbeatCheckerRunning());
    Listener l;
    ASSERT_EQ(vexaConnection_SetExceptionListener(c, Listener::call, &l), VEXA_OK);
    // Once heartbeats stop, the checker must end the connection within the listener's wait, and
    // report it once with the heartbeat text.
    server->setHeartbeats(false);
    ASSERT_TRUE(l.wait());
    EXPECT_EQ(l.count(), 1u);
    EXPECT_THAT(l.texts[0], HasSubstr("Connection has been terminated due to missing server heartbeats"));
}

TEST_F(ConnectionTest, BadMagicEndsTheLinkOnce) {
    auto c = connect(server->url());
    Listener l;
    ASSERT_EQ(vexaConnection_SetExceptionListener(c, Listener::call, &l), VEXA_OK);
    // stderr is captured before the bad frame is sent, so the link's error line is caught in the
    // capture.
    testing::internal::CaptureStderr();
    server->sendBadMagic();
    ASSERT_TRUE(l.wait());
    // The 100 ms pause lets a second listener call or a second error line arrive, so the test can
    // show there is only one.
    std::this_thread::sleep_for(100ms);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(l.count(), 1u);
    EXPECT_EQ(l.calls[0], VEXA_EXCEPTION);
    EXPECT_THAT(err, HasSubstr("TcpLink Error:  invalid magic in the message.\n"));
}

TEST_F(ConnectionTest, AbsurdLengthEndsTheLink) {
    auto c = connect(server->url());
    Listener l;
    ASSERT_EQ(vexaConnection_SetExceptionListener(c, Listener::call, &l), VEXA_OK);
    testing::internal::CaptureStderr();
    server->sendAbsurdLength();
    ASSERT_TRUE(l.wait());
    // The capture is ended so the error text does not reach the test log. Its content is not
    // checked here.
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(l.calls[0], VEXA_EXCEPTION);
}

// Pings, replies nobody waits for, kind 70 and unknown kinds leave the link
// working; a flow-control request is answered at once.
TEST_F(ConnectionTest, HarmlessFramesAreDropped) {
    auto c = connect(server->url());
    Listener l;
    ASSERT_EQ(vexaConnection_SetExceptionListener(c, Listener::call, &l), VEXA_OK);
    server->sendPing();
    // Replies of kind 10 with request ID 0 and 987654, and a kind 11 with "err" 1 under 987655; no
    // request waits for any of these IDs.
    server->sendFrame(10, 0, {});
    server->sendFrame(10, 987654, {});
    vexts::Props props;
    props.set("err", Value::intv(1));
    server->sendFrame(11, 987655, props);
    server->sendFrame(70, 0, {});
    server->sendFrame(99, 0, {});
    server->sendFlowControlRequest();
    // Polls up to 400 times at 10 ms, about 4 seconds, for the flow-control answer. Exactly one
    // answer is allowed.
    for (int i = 0; i < 400 && server->flowResponses() == 0; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(server->flowResponses(), 1u);
    // A start that succeeds, and a listener never called, show that the link kept working after
    // all those frames.
    EXPECT_EQ(vexaConnection_Start(c), VEXA_OK) << lastError();
    EXPECT_EQ(l.count(), 0u);
}

// A request waiting for its reply wakes when the link goes.
TEST_F(ConnectionTest, WaitingRequestsWakeWhenTheLinkCloses) {
    vexts::ReplyRule hold;
    hold.action = vexts::ReplyRule::Action::Withhold;
    // The server takes start requests (kind 14) and client ID requests (kind 37) but never
    // replies, so both calls below block.
    server->setReplyRule(14, hold);
    server->setReplyRule(37, hold);
    auto c = connect(server->url());
    // Two connections, so each blocked request waits on a link of its own, and one drop of the
    // server ends both.
    auto c2 = connect(server->url());
    vexa_status startStatus = VEXA_OK, setStatus = VEXA_OK;
    std::string startText, setText;
    std::thread starter = withContext([&] {
        startStatus = vexaConnection_Start(c);
        startText = lastError();
    });
    std::thread setter = withContext([&] {
        setStatus = vexaConnection_SetClientId(c2, "waiting");
        setText = lastError();
    });
    // Both frames must reach the server before it drops, so the two requests really are waiting
    // when the link goes.
    ASSERT_TRUE(server->waitKind(14, kWait));
    ASSERT_TRUE(server->waitKind(37, kWait));
    server->drop();
    starter.join();
    setter.join();
    // Both waiting calls must return with the termination text, not wait forever.
    EXPECT_EQ(startStatus, VEXA_EXCEPTION);
    EXPECT_THAT(startText, HasSubstr("Connection has been terminated by the server"));
    EXPECT_EQ(setStatus, VEXA_EXCEPTION);
    EXPECT_THAT(setText, HasSubstr("Connection has been terminated by the server"));
}

TEST_F(ConnectionTest, AsyncTraceCommandSetsTheTraceLevel) {
    auto c = connect(server->url());
    server->sendAsyncTrace(1);
    // The trace command arrives on the reader thread, so the level is polled for up to about 4
    // seconds.
    for (int i = 0; i < 400 && impl(c)->traceLevel == 0; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(impl(c)->traceLevel.load(), 1);
    testing::internal::CaptureStdout();
    ASSERT_EQ(vexaConnection_Start(c), VEXA_OK);
    std::string out = testing::internal::GetCapturedStdout();
    // At trace level 1, Start prints a line to stdout that carries the connection ID.
    EXPECT_THAT(out, HasSubstr("[KAVRO VEX]: [C] Connection Start conn=" + std::to_string(impl(c)->connectionId)));
}

TEST_F(ConnectionTest, MessageTracingFromTheEnvironment) {
    ::setenv("VEXA_CCLIENT_TRACE_INOUT", "3", 1);
    ::setenv("VEXA_CCLIENT_TRACE_INOUT_TARGET", "1", 1);
    // The next use opens the library again and reads them.
    vexaErrorContext_Close(context_);
    vexa_Close();
    ASSERT_EQ(vexaErrorContext_Create(&context_), VEXA_OK);
    testing::internal::CaptureStdout();
    vexaConnection c = 0;
    vexa_status st = vexaConnection_Create(&c, server->url().c_str(), nullptr, "alice", "secret");
    // The connection ID is read before Close, because it is needed to match the traced lines.
    int64_t conid = st == VEXA_OK ? impl(c)->connectionId.load() : 0;
    if (st == VEXA_OK) {
        server->sendPing();
        // Waits about one second in total, so the ping sent above can arrive and be traced before
        // the close.
        for (int i = 0; i < 100; ++i) std::this_thread::sleep_for(10ms);
        vexaConnection_Close(c);
    }
    std::string out = testing::internal::GetCapturedStdout();
    ::unsetenv("VEXA_CCLIENT_TRACE_INOUT");
    ::unsetenv("VEXA_CCLIENT_TRACE_INOUT_TARGET");
    // Tracing is turned back to 0 before any assertion, so it happens even when an assertion below
    // ends the test early.
    vex::_vexLink_TraceMsg(0);
    ASSERT_EQ(st, VEXA_OK);
    EXPECT_THAT(out, HasSubstr("-=* ENABLING MESSAGE TRACING: 3 *=-\n"));
    // "YYYY-MM-DD hh:mm:ss.mmm [MSG OUT]     " then the printed login.
    size_t at = out.find("[MSG OUT]     ");
    ASSERT_NE(at, std::string::npos) << out;
    // The stamp in front of the tag is 24 characters, for example "2024-01-31 12:34:56.789 ", with
    // dashes at 4 and 7, a space at 10, a colon at 13, a dot at 19 and a space at 23.
    ASSERT_GE(at, 24u);
    std::string stamp = out.substr(at - 24, 24);
    EXPECT_TRUE(stamp[4] == '-' && stamp[7] == '-' && stamp[10] == ' ' && stamp[13] == ':' && stamp[19] == '.' &&
                stamp[23] == ' ')
        << stamp;
    EXPECT_THAT(out, HasSubstr("[MSG IN]     "));  // the login reply, before the ID is known
    EXPECT_THAT(out, HasSubstr("[MSG IN] connid: " + std::to_string(conid) + "     _PING_\n"));
    EXPECT_THAT(out, HasSubstr("[MSG OUT] connid: " + std::to_string(conid) + "     "));
}

// ---- connections made by factories ----

class FactoryConnectionTest : public ConnectionTest {
protected:
    // Factories and SSL parameters are destroyed before the base TearDown closes the connections
    // and stops the server.
    void TearDown() override {
        for (auto f : factories_) vexaConnectionFactory_Destroy(f);
        if (params_ != 0) vexaSSLParams_Destroy(params_);
        ConnectionTest::TearDown();
    }
    // A type of 0 leaves the factory with its default type; any other value is set explicitly.
    vexaConnectionFactory factory(const std::string& url, int32_t type = 0) {
        vexaConnectionFactory f = vexaConnectionFactory_Create();
        EXPECT_NE(f, 0u);
        factories_.push_back(f);
        EXPECT_EQ(vexaConnectionFactory_SetServerURL(f, url.c_str()), VEXA_OK);
        if (type != 0) {
            EXPECT_EQ(vexaConnectionFactory_SetType(f, type), VEXA_OK);
        }
        return f;
    }
    // Connections made by the factory are closed with the fixture.
    vexa_status make(vexaConnectionFactory f, vexaConnection* c) {
        vexa_status st = vexaConnectionFactory_CreateConnection(f, c, "alice", "secret");
        if (st == VEXA_OK) open_.push_back(*c);
        return st;
    }
    // SSL parameters that name a trusted certificate file that does not exist.
    vexaSSLParams brokenParams() {
        params_ = vexaSSLParams_Create();
        EXPECT_NE(params_, 0u);
        EXPECT_EQ(vexaSSLParams_AddTrustedCertFile(params_, "/nonexistent/ca.pem", VEXA_SSL_ENCODING_PEM), VEXA_OK);
        return params_;
    }
    // Takes the digits after the last colon of the active URL as the port. If the URL cannot be
    // read, it returns 0, which matches no server.
    static uint16_t activePort(vexaConnection c) {
        char* active = nullptr;
        if (vexaConnection_GetActiveURL(c, &active) != VEXA_OK || active == nullptr) return 0;
        std::string text(active);
        std::free(active);
        return static_cast<uint16_t>(std::stoi(text.substr(text.rfind(':') + 1)));
    }
    std::vector<vexaConnectionFactory> factories_;
    vexaSSLParams params_ = 0;
};

// Both servers are logged in to; the better one by the metric is kept and the
// other receives a close.
TEST_F(FactoryConnectionTest, LoadBalancingKeepsTheLeastLoadedServer) {
    // A second server on its own port, so a factory URL list joined with "|" names two real
    // servers.
    TestServer other;
    other.start();
    other.addUser("alice", "secret");
    struct Case {
        int32_t metric;
        const char* field;
        int64_t first, second;
        bool firstWins;
    } cases[] = {
        {1, "conns", 10, 3, false},
        {1, "conns", 4, 4, true},  // a tie keeps the earlier server
        {2, "bytes", 500, 9000, true},
        {2, "bytes", 0, 100, true},  // the first is kept; a later one must beat it
        {0, "conns", 10, 3, true},
    };
    // Metric 1 compares "conns": 10 against 3 keeps the second server, and 4 against 4 keeps the
    // first. Metric 2 compares "bytes": 500 against 9000 keeps the first. Metric 0 keeps the first
    // whatever the values.
    for (const auto& k : cases) {
        SCOPED_TRACE(std::string(k.field) + " metric " + std::to_string(k.metric));
        server->clearLoginOverrides();
        other.clearLoginOverrides();
        // Frames and overrides from the previous case are cleared on both servers, so the waits
        // below see only this case's frames.
        server->clearFrames();
        other.clearFrames();
        server->setLoginField(k.field, Value::longv(k.first));
        other.setLoginField(k.field, Value::longv(k.second));
        auto f = factory(server->url() + "|" + other.url());
        ASSERT_EQ(vexaConnectionFactory_SetMetric(f, k.metric), VEXA_OK);
        vexaConnection c = 0;
        ASSERT_EQ(make(f, &c), VEXA_OK) << lastError();
        TestServer& winner = k.firstWins ? *server : other;
        TestServer& loser = k.firstWins ? other : *server;
        EXPECT_EQ(activePort(c), winner.port());
        // The server that is not kept must receive a close frame (kind 13), and the one that is
        // kept must have had a login.
        EXPECT_TRUE(loser.waitKind(13, kWait)) << "the other connection is closed";
        EXPECT_TRUE(winner.waitKind(12, kWait));
        EXPECT_EQ(vexaConnection_Start(c), VEXA_OK) << lastError();
        // Each case closes its connection before the next case changes the reply fields.
        ASSERT_EQ(vexaConnection_Close(c), VEXA_OK);
    }
}

TEST_F(FactoryConnectionTest, FailedEntriesAreHiddenWhileOneWorks) {
    AttemptSettings one(1, 250, 0);
    std::string closed = "tcp://127.0.0.1:" + std::to_string(closedPort());
    vexaConnection c = 0;
    // The first entry has no listener; the connection falls back to the second entry, and the
    // failed entry gives no error.
    ASSERT_EQ(make(factory(closed + "|" + server->url()), &c), VEXA_OK) << lastError();
    EXPECT_EQ(activePort(c), server->port());

    // The last entry failing does not undo the connection already kept, and
    // nothing else is left open.
    vexaConnection kept = 0;
    ASSERT_EQ(make(factory(server->url() + "|" + closed), &kept), VEXA_OK) << lastError();
    EXPECT_EQ(activePort(kept), server->port());
    // Exactly two logins reach the server, one for each kept connection, so nothing else was
    // logged in and left open.
    EXPECT_TRUE(server->waitLoggedIn(2, kWait));
    size_t logins = 0;
    for (auto& f : server->frames()) logins += f.kind == 12;
    EXPECT_EQ(logins, 2u);

    // Starting at 7 lets the test see that a failed create writes 0 back to the handle.
    vexaConnection none = 7;
    EXPECT_EQ(make(factory(closed + "|" + closed), &none), VEXA_SERVER_NOT_CONNECTED);
    EXPECT_EQ(none, 0u);
    EXPECT_THAT(lastError(), HasSubstr("Failed to connect to the server at " + closed));
}

// The kind of connection follows the factory's type whatever maker is used.
TEST_F(FactoryConnectionTest, TypeClientIdAndAdminGoToTheLogin) {
    struct Case {
        int32_t type;
        bool admin;
        int32_t ctype;
        bool xa;
    } cases[] = {{VEXA_FACTORY_XA_QUEUE, false, 1, true}, {VEXA_FACTORY_TOPIC, true, 2, false},
                 {VEXA_FACTORY_GENERIC, false, 0, false}, {VEXA_FACTORY_XA_GENERIC, false, 0, true}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.type);
        server->clearFrames();
        // The "<$admin>:" prefix on the URL is what puts "admin" into the login.
        auto f = factory(std::string(k.admin ? "<$admin>:" : "") + server->url(), k.type);
        ASSERT_EQ(vexaConnectionFactory_SetClientID(f, ("id" + std::to_string(k.type)).c_str()), VEXA_OK);
        vexaTopicConnection c = 0;
        // The topic maker is used for every type, so any ctype other than 2 shows the factory's
        // type taking effect instead of the maker's.
        ASSERT_EQ(vexaTopicConnectionFactory_CreateConnection(f, &c, "alice", "secret"), VEXA_OK) << lastError();
        open_.push_back(c);
        auto login = server->waitKind(12, kWait);
        ASSERT_TRUE(login);
        EXPECT_EQ(*login->props.find("ctype"), Value::intv(k.ctype));
        EXPECT_EQ(login->props.has("cxa"), k.xa);
        EXPECT_EQ(login->props.has("admin"), k.admin);
        EXPECT_EQ(*login->props.find("clid"), Value::string("id" + std::to_string(k.type)));
    }
    vexaConnection c = 0;
    // A factory handle of 0 is refused with its own text, before any connection is tried.
    EXPECT_EQ(vexaConnectionFactory_CreateConnection(0, &c, "alice", "secret"), VEXA_INVALID_ARG);
    EXPECT_THAT(lastError(), HasSubstr("Invalid factory."));
}

TEST_F(FactoryConnectionTest, TraceLinesAfterCreation) {
    // The login reply tells the client to print its trace, so the creation line appears on
    // captured stdout.
    server->setLoginField("ctrc", Value::shortv(1));  // client trace to standard output
    auto f = factory(server->url(), VEXA_FACTORY_QUEUE);
    vexaQueueConnection c = 0;
    testing::internal::CaptureStdout();
    vexa_status st = vexaQueueConnectionFactory_CreateConnection(f, &c, "alice", "secret");
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(st, VEXA_OK) << lastError();
    open_.push_back(c);
    std::string id = std::to_string(impl(c)->connectionId.load());
    // The creation line names the factory's URL, the unset client ID and properties, the
    // connection ID, the user and a UTC offset of 0.
    EXPECT_THAT(out, HasSubstr("[KAVRO VEX]: [C] QueueConnectionFactory[URL=" + server->url() +
                               ";clientID=NULL;Properties=NULL] CreateQueueConnection conn=" + id +
                               " user=alice UTC offset=0\n"));

    // A factory with a proxy: the TCP link goes to the proxy (here the server
    // itself) without any tunnel request, and a third line names the proxy.
    params_ = vexaSSLParams_Create();
    ASSERT_NE(params_, 0u);
    std::string unreachable = "tcp://127.0.0.1:" + std::to_string(closedPort());
    // The factory's own URL has no listener, so only the proxy setting can make this connection
    // work.
    auto proxied = factory(unreachable);
    ASSERT_EQ(vexaConnectionFactory_SetSSLParams(proxied, params_), VEXA_OK);
    ASSERT_EQ(vexaConnectionFactory_SetSSLProxy(proxied, "127.0.0.1", server->port()), VEXA_OK);
    testing::internal::CaptureStdout();
    vexaConnection p = 0;
    st = make(proxied, &p);
    out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(st, VEXA_OK) << lastError();
    id = std::to_string(impl(p)->connectionId.load());
    // The proxied factory's line has "ssl_" right after its description, and a later line names
    // the proxy host, port and unset user name.
    EXPECT_THAT(out, HasSubstr("ConnectionFactory[URL=" + unreachable + ";clientID=NULL;Properties=NULL]ssl_"));
    EXPECT_THAT(out, HasSubstr(" Connection conn=" + id + " is using SSL proxy host=127.0.0.1 port=" +
                               std::to_string(server->port()) + " username={not set}\n"));

    // An unreachable proxy is named in the failure.
    auto deadProxy = factory(server->url());
    // A port with no listener serves as a proxy that cannot be reached.
    uint16_t port = closedPort();
    ASSERT_EQ(vexaConnectionFactory_SetSSLProxy(deadProxy, "127.0.0.1", port), VEXA_OK);
    // A single pass is set here, so the failing proxy is tried once. The destructor restores the
    // defaults when the test ends.
    AttemptSettings one(1, 250, 0);
    vexaConnection d = 0;
    EXPECT_EQ(make(deadProxy, &d), VEXA_SERVER_NOT_CONNECTED);
    EXPECT_THAT(lastError(), HasSubstr("Failed to connect to the proxy server at 127.0.0.1:" + std::to_string(port)));
}

// SSL URLs: whatever form makes the connection, the parameters reach the
// loader (absent ones count as defaults); against a plain listener the TLS
// handshake fails and the link never gets to the protocol's own handshake.
TEST_F(FactoryConnectionTest, SSLFormsPassTheirParametersDown) {
    AttemptSettings one(1, 250, 0);
    std::string url = "ssl://127.0.0.1:" + std::to_string(server->port());
    vexaConnection c = 0;
    // The server speaks the plain protocol, so the TLS handshake fails and the create returns
    // VEXA_SSL_ERROR.
    EXPECT_EQ(vexaConnection_Create(&c, url.c_str(), nullptr, "alice", "secret"), VEXA_SSL_ERROR);
    EXPECT_THAT(lastError(), HasSubstr("Failed to connect to the server at " + url));
    std::string upper = "SSL://127.0.0.1:" + std::to_string(server->port());
    EXPECT_EQ(vexaQueueConnection_Create(&c, upper.c_str(), nullptr, "alice", "secret"), VEXA_SSL_ERROR);

    vexaSSLParams broken = brokenParams();
    // Parameters that name a missing trusted certificate file make the create fail with
    // VEXA_INVALID_FILE, before any connection is tried.
    EXPECT_EQ(vexaConnection_CreateSSL(&c, url.c_str(), nullptr, "alice", "secret", broken, "pk"), VEXA_INVALID_FILE);
    EXPECT_THAT(lastError(), HasSubstr("Unable to open file '/nonexistent/ca.pem'"));
    // 0xFFFF is not a parameters handle, so it is refused with VEXA_INVALID_ARG.
    EXPECT_EQ(vexaConnection_CreateSSL(&c, url.c_str(), nullptr, "alice", "secret", 0xFFFF, nullptr),
              VEXA_INVALID_ARG);
    EXPECT_THAT(lastError(), HasSubstr("Invalid params."));

    auto f = factory(url, VEXA_FACTORY_QUEUE);
    // Passing 0 for the parameters means defaults, so the create gets as far as the failing TLS
    // handshake.
    EXPECT_EQ(vexaQueueConnectionFactory_CreateConnectionSSL(f, &c, "alice", "secret", 0, nullptr), VEXA_SSL_ERROR);
    EXPECT_EQ(vexaQueueConnectionFactory_CreateConnectionSSL(f, &c, "alice", "secret", broken, nullptr),
              VEXA_INVALID_FILE);
    EXPECT_EQ(vexaQueueConnectionFactory_CreateConnectionSSL(f, &c, "alice", "secret", 0xFFFF, nullptr),
              VEXA_INVALID_ARG);
    EXPECT_THAT(lastError(), HasSubstr("Invalid SSLParams."));
    ASSERT_EQ(vexaConnectionFactory_SetSSLParams(f, broken), VEXA_OK);
    // Once set on the factory, the broken parameters are used by the plain maker too, which fails
    // on the missing file.
    EXPECT_EQ(vexaQueueConnectionFactory_CreateConnection(f, &c, "alice", "secret"), VEXA_INVALID_FILE)
        << "the plain maker uses the factory's parameters";
    // No link to the server got as far as the protocol's own handshake, whatever maker or
    // parameters were used above.
    for (const auto& link : server->links()) {
        EXPECT_FALSE(link.handshakeDone);
    }
}

}  // namespace
