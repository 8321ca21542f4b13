// SSL links against the embedded test server's SSL listener: messages over
// TLS, the certificate and host name checks, client certificates, cipher
// lists, renegotiation and servers that break the handshake.
#include "client_support.h"
#include "test_certs.h"
#include "testserver.h"

#include "vexa/internal/trace.h"
#include "vexa/vexa.h"

#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;
using vexts::ServerOptions;
using vexts::SslOptions;
using vexts::TestServer;

extern char** environ;

namespace {

constexpr auto kWait = 20s;

std::string lastError() {
    const char* text = nullptr;
    vexaErrorContext_GetLastErrorString(0, &text);
    return text != nullptr ? text : "";
}

// One connect attempt, no pause: failures come back at once.
struct OneAttempt {
    OneAttempt() {
        vexa_SetConnectAttemptCount(1);
        vexa_SetConnectAttemptDelay(0);
    }
    ~OneAttempt() {
        vexa_SetConnectAttemptCount(2);
        vexa_SetConnectAttemptDelay(250);
    }
};

class SslTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { pki = new testcerts::Pki(testcerts::makePki()); }
    static void TearDownTestSuite() {
        testcerts::freePki(*pki);
        delete pki;
        pki = nullptr;
    }

    static SslOptions serverSsl(const std::string& cert = "server.pem") {
        SslOptions o;
        o.certFile = pki->path(cert);
        o.keyFile = pki->path("key.pem");
        return o;
    }

    std::unique_ptr<TestServer> startServer(SslOptions ssl) {
        ServerOptions o;
        o.ssl = std::move(ssl);
        auto s = std::make_unique<TestServer>(o);
        s->addUser("alice", "secret");
        s->start();
        return s;
    }

    void SetUp() override {
        ASSERT_EQ(vexaErrorContext_Create(&context), VEXA_OK);
        server = startServer(serverSsl());
    }
    void TearDown() override {
        for (vexaConnection c : open) vexaConnection_Close(c);
        for (vexaSSLParams p : params) vexaSSLParams_Destroy(p);
        vexaErrorContext_Close(context);
    }

    // Empty parameters, destroyed with the test.
    vexaSSLParams newParams() {
        vexaSSLParams p = vexaSSLParams_Create();
        EXPECT_NE(p, 0u);
        params.push_back(p);
        return p;
    }

    // Parameters that trust the test CA, changed by `adjust`.
    vexaSSLParams trusting(const std::function<void(vexaSSLParams)>& adjust = nullptr) {
        vexaSSLParams p = newParams();
        EXPECT_EQ(vexaSSLParams_AddTrustedCertFile(p, pki->path("ca.pem").c_str(), 0), VEXA_OK);
        if (adjust) adjust(p);
        return p;
    }

    vexa_status connectSsl(const std::string& url, vexaSSLParams p, vexaConnection* out = nullptr) {
        vexaConnection c = 0;
        vexa_status st = vexaConnection_CreateSSL(&c, url.c_str(), nullptr, "alice", "secret", p, nullptr);
        if (st == VEXA_OK) {
            open.push_back(c);
            if (out != nullptr) *out = c;
        }
        return st;
    }

    std::string url(const std::string& host = "localhost") const { return server->sslUrl(host); }

    static testcerts::Pki* pki;
    std::unique_ptr<TestServer> server;
    std::vector<vexaConnection> open;
    std::vector<vexaSSLParams> params;
    vexaErrorContext context = 0;
};

testcerts::Pki* SslTest::pki = nullptr;

// Sends `count` text messages of `size` bytes to a queue and receives them back.
void roundTrip(vexaConnection c, int count, size_t size, const std::string& queueName = "ssl.q") {
    ASSERT_EQ(vexaConnection_Start(c), VEXA_OK) << lastError();
    vexaQueueSession s = 0;
    ASSERT_EQ(vexaQueueConnection_CreateQueueSession(c, &s, VEXA_FALSE, VEXA_AUTO_ACKNOWLEDGE), VEXA_OK)
        << lastError();
    vexaQueue q = 0;
    ASSERT_EQ(vexaQueue_Create(&q, queueName.c_str()), VEXA_OK);
    vexaQueueSender sender = 0;
    ASSERT_EQ(vexaQueueSession_CreateSender(s, &sender, q), VEXA_OK) << lastError();
    vexaQueueReceiver receiver = 0;
    ASSERT_EQ(vexaQueueSession_CreateReceiver(s, &receiver, q, nullptr), VEXA_OK) << lastError();
    std::string body(size, 'x');
    for (int i = 0; i < count; ++i) {
        body[0] = static_cast<char>('a' + i % 26);
        vexaMsg m = nullptr;
        ASSERT_EQ(vexaTextMsg_Create(&m), VEXA_OK);
        ASSERT_EQ(vexaTextMsg_SetText(m, body.c_str()), VEXA_OK);
        ASSERT_EQ(vexaQueueSender_Send(sender, m), VEXA_OK) << "message " << i << ": " << lastError();
        vexaMsg_Destroy(m);
    }
    for (int i = 0; i < count; ++i) {
        vexaMsg m = nullptr;
        ASSERT_EQ(vexaMsgConsumer_ReceiveTimeout(receiver, &m, 20000), VEXA_OK) << "message " << i << ": " << lastError();
        const char* text = nullptr;
        ASSERT_EQ(vexaTextMsg_GetText(m, &text), VEXA_OK);
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(std::string(text).size(), size);
        EXPECT_EQ(text[0], static_cast<char>('a' + i % 26));
        vexaMsg_Destroy(m);
    }
    vexaQueue_Destroy(q);
    EXPECT_EQ(vexaSession_Close(s), VEXA_OK);
}

TEST_F(SslTest, MessagesTravelOverTheSslLink) {
    vexaConnection c = 0;
    ASSERT_EQ(connectSsl(url(), trusting(), &c), VEXA_OK) << lastError();
    auto login = server->waitKind(12, kWait);
    ASSERT_TRUE(login);
    EXPECT_EQ(login->props.integer("cssl"), 1) << "an SSL link says so in its login";
    char* active = nullptr;
    ASSERT_EQ(vexaConnection_GetActiveURL(c, &active), VEXA_OK);
    EXPECT_EQ(std::string(active), url());
    free(active);
    // Small frames, and frames larger than the read-ahead and TLS records.
    roundTrip(c, 50, 100);
    roundTrip(c, 5, 300000, "ssl.big");
}

TEST_F(SslTest, CertificateAndHostNameChecks) {
    struct Case {
        const char* name;
        std::string host;
        std::function<vexaSSLParams()> params;
        vexa_status expected;
    };
    // Accepts only the connected host, no expected name and the certificate's CN.
    static vexaSSLHostNameVerifier checking = [](const char* host, const char* expected, const char* cn,
                                                 void*) -> vexa_status {
        return std::string(host) == "127.0.0.1" && expected == nullptr && std::string(cn) == "localhost"
                   ? VEXA_OK
                   : VEXA_SECURITY_EXCEPTION;
    };
    static vexaSSLHostNameVerifier refusing = [](const char*, const char*, const char*, void*) -> vexa_status {
        return VEXA_SECURITY_EXCEPTION;
    };
    auto verifier = [this](vexaSSLHostNameVerifier v) {
        return [this, v] { return trusting([v](vexaSSLParams p) { vexaSSLParams_SetHostNameVerifier(p, v, nullptr); }); };
    };
    const std::vector<Case> cases = {
        {"trusted, name matches", "localhost", [this] { return trusting(); }, VEXA_OK},
        {"name matches without regard to case", "LOCALHOST", [this] { return trusting(); }, VEXA_OK},
        {"nothing trusted", "localhost", [this] { return newParams(); }, VEXA_INVALID_CERT},
        {"only another CA trusted", "localhost",
         [this] {
             vexaSSLParams p = newParams();
             vexaSSLParams_AddTrustedCertFile(p, pki->path("rogue-ca.pem").c_str(), 0);
             return p;
         },
         VEXA_INVALID_CERT},
        {"host verification off trusts anything", "127.0.0.1",
         [this] {
             vexaSSLParams p = newParams();
             vexaSSLParams_SetVerifyHost(p, VEXA_FALSE);
             return p;
         },
         VEXA_OK},
        {"host name differs from the CN", "127.0.0.1", [this] { return trusting(); }, VEXA_INVALID_CERT},
        {"host name check off", "127.0.0.1",
         [this] { return trusting([](vexaSSLParams p) { vexaSSLParams_SetVerifyHostName(p, VEXA_FALSE); }); },
         VEXA_OK},
        {"expected name matches the CN", "127.0.0.1",
         [this] { return trusting([](vexaSSLParams p) { vexaSSLParams_SetExpectedHostName(p, "LocalHost"); }); },
         VEXA_OK},
        {"expected name differs", "localhost",
         [this] { return trusting([](vexaSSLParams p) { vexaSSLParams_SetExpectedHostName(p, "other.example"); }); },
         VEXA_INVALID_CERT},
        {"verifier accepts", "127.0.0.1", verifier(checking), VEXA_OK},
        {"verifier refuses", "localhost", verifier(refusing), VEXA_INVALID_CERT},
    };
    OneAttempt one;
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        std::string u = url(k.host);
        vexa_status st = connectSsl(u, k.params());
        EXPECT_EQ(st, k.expected) << lastError();
        if (st != VEXA_OK) {
            EXPECT_THAT(lastError(), HasSubstr("Failed to connect to the server at " + u));
        }
    }
}

// A refused certificate gets the status for its fault and says why in the
// error text, after the usual "Failed to connect" text.
TEST_F(SslTest, RefusedCertificatesSayWhy) {
    struct Case {
        const char* name;
        const char* serverCert;
        std::string host;
        vexa_status expected;
        std::string reason;
    };
    const Case cases[] = {
        {"expired", "server-expired.pem", "localhost", VEXA_INVALID_CERT_EXPIRED,
         "server certificate refused: certificate has expired"},
        {"not yet valid", "server-notyet.pem", "localhost", VEXA_INVALID_CERT_NOT_YET,
         "server certificate refused: certificate is not yet valid"},
        {"issued by a CA nobody trusts", "server-rogue.pem", "localhost", VEXA_INVALID_CERT,
         "server certificate refused: unable to get local issuer certificate"},
        {"for another host", "server.pem", "127.0.0.1", VEXA_INVALID_CERT,
         "SSL handshake failed: host name verification failed: host=[127.0.0.1], expected name=[(null)], "
         "certificate name=[localhost]"},
        {"whose alternative names leave the common name out", "server-san-cn.pem", "localhost", VEXA_INVALID_CERT,
         "SSL handshake failed: host name verification failed: host=[localhost], expected name=[(null)], "
         "certificate name=[localhost], alternative names=[other.example]"},
    };
    OneAttempt one;
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        server = startServer(serverSsl(k.serverCert));
        std::string u = url(k.host);
        EXPECT_EQ(connectSsl(u, trusting()), k.expected);
        EXPECT_THAT(lastError(), HasSubstr("Failed to connect to the server at " + u + ": " + k.reason));
    }
}

// Without verification (the trust-any-server mode of the shell and the
// sender) no certificate is refused, and a handshake that fails for another
// reason is not blamed on the certificate that was never checked.
TEST_F(SslTest, WithoutVerificationNoCertificateIsRefused) {
    auto unverified = [this] {
        vexaSSLParams p = newParams();
        vexaSSLParams_SetVerifyHost(p, VEXA_FALSE);
        return p;
    };
    OneAttempt one;
    for (const char* cert : {"server-expired.pem", "server-notyet.pem", "server-rogue.pem", "server-san-cn.pem"}) {
        SCOPED_TRACE(cert);
        server = startServer(serverSsl(cert));
        EXPECT_EQ(connectSsl(url("127.0.0.1"), unverified()), VEXA_OK) << lastError();
    }
    // Below TLS 1.3 the server refuses a client without a certificate inside
    // the handshake, after the client has seen (and not checked) the server's.
    SslOptions o = serverSsl("server-expired.pem");
    o.caFile = pki->path("ca.pem");
    o.requireClientCert = true;
    o.tls12Only = true;
    server = startServer(o);
    EXPECT_EQ(connectSsl(url(), unverified()), VEXA_SSL_ERROR);
    EXPECT_THAT(lastError(), Not(HasSubstr("certificate refused")));
}

// Host names are matched against the certificate's subjectAltName entries;
// the common name counts only when there is no DNS entry.
TEST_F(SslTest, HostNamesMatchTheAlternativeNames) {
    struct Case {
        const char* serverCert;
        std::string host;
        const char* expectedName;  // nullptr: the URL's host is checked
        bool matches;
    };
    const Case cases[] = {
        {"server-san.pem", "localhost", nullptr, true},
        {"server-san.pem", "LocalHost", nullptr, true},
        {"server-san.pem", "127.0.0.1", nullptr, true},
        {"server-san.pem", "localhost", "a.wild.test", true},
        {"server-san.pem", "localhost", "A.Wild.Test", true},
        {"server-san.pem", "localhost", "a.b.wild.test", false},  // a wildcard is one label
        {"server-san.pem", "localhost", "wild.test", false},
        {"server-san.pem", "localhost", "san.example", false},    // the CN is not looked at
        {"server-san-cn.pem", "localhost", nullptr, false},
        {"server-san-cn.pem", "localhost", "other.example", true},
        {"server-san-ip.pem", "127.0.0.1", nullptr, true},         // an IP entry
        {"server-san-ip.pem", "localhost", nullptr, true},         // no DNS entry: the CN
        {"server.pem", "localhost", "LOCALHOST", true},            // no entries at all: the CN, as before
    };
    OneAttempt one;
    for (const auto& k : cases) {
        SCOPED_TRACE(std::string(k.serverCert) + " " + k.host + " " + (k.expectedName ? k.expectedName : "-"));
        server = startServer(serverSsl(k.serverCert));
        vexaSSLParams p = trusting([&](vexaSSLParams q) {
            if (k.expectedName != nullptr) vexaSSLParams_SetExpectedHostName(q, k.expectedName);
        });
        EXPECT_EQ(connectSsl(url(k.host), p), k.matches ? VEXA_OK : VEXA_INVALID_CERT) << lastError();
    }
}

TEST_F(SslTest, HostNameFailuresAreTracedWithTheNames) {
    char path[] = "/tmp/vexa-ssl-trace-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    FILE* file = fdopen(fd, "w+");
    ASSERT_EQ(vex::_vexTrace_AddLogTarget(path, file, vex::VEXA_TRACE_SSL | vex::VEXA_TRACE_SSL_DEBUG), VEXA_OK);
    vexaSSL_SetTrace(VEXA_TRUE);
    {
        OneAttempt one;
        EXPECT_EQ(connectSsl(url("127.0.0.1"), trusting()), VEXA_INVALID_CERT);
        EXPECT_EQ(connectSsl(url("127.0.0.1"), trusting([](vexaSSLParams p) {
                                 vexaSSLParams_SetExpectedHostName(p, "other.example");
                             })),
                  VEXA_INVALID_CERT);
    }
    vexaSSL_SetTrace(VEXA_FALSE);
    vex::_vexTrace_RemoveLogTarget(path);
    fclose(file);
    std::string trace = testcerts::readFile(path);
    unlink(path);
    EXPECT_THAT(trace, HasSubstr("SSL handshake failed: host name verification failed: host=[127.0.0.1], "
                                 "expected name=[(null)], certificate name=[localhost]"));
    EXPECT_THAT(trace, HasSubstr("SSL handshake failed: host name verification failed: host=[127.0.0.1], "
                                 "certificate name=[localhost], expected name=[other.example]"));
    EXPECT_THAT(trace, HasSubstr("Added Trusted Certificate:\nCertCN=[Test CA] IssuerCN=[Test CA]"));
}

TEST_F(SslTest, ClientCertificateRequiredByTheServer) {
    SslOptions o = serverSsl();
    o.caFile = pki->path("ca.pem");
    o.requireClientCert = true;
    server = startServer(o);
    OneAttempt one;
    EXPECT_NE(connectSsl(url(), trusting()), VEXA_OK) << "no client certificate";
    EXPECT_THAT(lastError(), HasSubstr("Failed to connect to the server at " + url()));

    vexaConnection c = 0;
    ASSERT_EQ(vexaConnection_CreateSSL(&c, url().c_str(), nullptr, "alice", "secret", trusting([&](vexaSSLParams p) {
                                           vexaSSLParams_SetIdentityFile(p, pki->path("client.pem").c_str(), 0);
                                           vexaSSLParams_SetPrivateKeyFile(p, pki->path("key-enc.pem").c_str(), 0);
                                       }),
                                       "secret"),
              VEXA_OK)
        << lastError();
    open.push_back(c);
    roundTrip(c, 3, 10);
    // A PKCS#12 identity brings its own key.
    vexaConnection d = 0;
    ASSERT_EQ(vexaConnection_CreateSSL(&d, url().c_str(), nullptr, "alice", "secret", trusting([&](vexaSSLParams p) {
                                           vexaSSLParams_SetIdentityFile(p, pki->path("identity.p12").c_str(), 0);
                                       }),
                                       "secret"),
              VEXA_OK)
        << lastError();
    open.push_back(d);
}

TEST_F(SslTest, CipherLists) {
    SslOptions o = serverSsl();
    o.ciphers = "ECDHE-ECDSA-AES256-GCM-SHA384";
    server = startServer(o);
    OneAttempt one;
    auto withCiphers = [this](const char* list) {
        return trusting([list](vexaSSLParams p) { vexaSSLParams_SetCiphers(p, list); });
    };
    EXPECT_EQ(connectSsl(url(), withCiphers("/ECDHE-ECDSA-AES128-GCM-SHA256")), VEXA_SSL_ERROR)
        << "no cipher in common";
    EXPECT_THAT(lastError(), HasSubstr("Failed to connect to the server at " + url()));
    EXPECT_EQ(connectSsl(url(), withCiphers("/ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES256-GCM-SHA384")), VEXA_OK)
        << lastError();
    EXPECT_EQ(connectSsl(url(), withCiphers("-ALL:ECDHE-ECDSA-AES256-GCM-SHA384")), VEXA_OK) << lastError();
    EXPECT_EQ(connectSsl(url(), withCiphers("-ALL:+ECDHE-ECDSA-AES256-GCM-SHA384")), VEXA_SSL_ERROR)
        << "\"+\" only moves ciphers that are in the list";
    EXPECT_EQ(connectSsl(url(), withCiphers("/NO-SUCH-CIPHER")), VEXA_SSL_ERROR) << "nothing OpenSSL knows";
    EXPECT_EQ(connectSsl(url(), withCiphers("a:b")), VEXA_INVALID_FIELD) << "a list that does not parse";
}

// The client renegotiates after the bytes it moved pass the size limit, and
// when the server asks; either way the link goes on working. Both with TLS
// 1.3 (key update) and TLS 1.2 (renegotiation proper).
TEST_F(SslTest, RenegotiationBySizeAndOnRequest) {
    for (bool tls12 : {false, true}) {
        SCOPED_TRACE(tls12 ? "TLS 1.2" : "TLS 1.3");
        SslOptions o = serverSsl();
        o.tls12Only = tls12;
        server = startServer(o);
        vexaConnection c = 0;
        ASSERT_EQ(connectSsl(url(), trusting([](vexaSSLParams p) {
                                 ASSERT_EQ(vexaSSLParams_SetRenegotiateSize(p, 65536), VEXA_OK);
                             }),
                             &c),
                  VEXA_OK)
            << lastError();
        EXPECT_FALSE(server->waitKind(56, 200ms)) << "not before the limit";
        roundTrip(c, 40, 4000);
        ASSERT_TRUE(server->waitKind(56, kWait));
        ASSERT_TRUE(server->waitKind(57, kWait));
        EXPECT_GE(server->sslRenegotiations(), 1);
        roundTrip(c, 40, 4000, "after");

        server->clearFrames();
        vexts::Props none;
        server->sendFrame(55, 0, none);
        ASSERT_TRUE(server->waitKind(56, kWait)) << "the server's request starts one";
        ASSERT_TRUE(server->waitKind(57, kWait));
        roundTrip(c, 3, 10, "last");
        vexaConnection_Close(c);
        open.clear();
    }
}

// Authentication only: with the server's consent ("sau") the link leaves SSL
// right after its login (request 58, whose reply already comes in plain)
// and goes on working in plain TCP; without it the link stays in SSL.
TEST_F(SslTest, AuthenticationOnlyGoesOnInPlainTcp) {
    auto authOnly = [this] { return trusting([](vexaSSLParams p) { vexaSSLParams_SetAuthOnly(p, VEXA_TRUE); }); };
    for (bool allowed : {true, false}) {
        SCOPED_TRACE(allowed ? "server allows it" : "server does not");
        SslOptions o = serverSsl();
        o.allowDropAfterAuth = allowed;
        server = startServer(o);
        vexaConnection c = 0;
        ASSERT_EQ(connectSsl(url(), authOnly(), &c), VEXA_OK) << lastError();
        auto login = server->waitKind(12, kWait);
        ASSERT_TRUE(login);
        EXPECT_EQ(login->props.integer("cssl"), 1);
        EXPECT_EQ(server->waitKind(58, allowed ? kWait : 200ms).has_value(), allowed);
        EXPECT_EQ(server->sslDrops(), allowed ? 1 : 0);
        roundTrip(c, 20, 5000);
        vexaConnection_Close(c);
        open.clear();
    }
    // Allowed but not asked for: no drop.
    SslOptions o = serverSsl();
    o.allowDropAfterAuth = true;
    server = startServer(o);
    vexaConnection c = 0;
    ASSERT_EQ(connectSsl(url(), trusting(), &c), VEXA_OK) << lastError();
    roundTrip(c, 3, 10);
    EXPECT_FALSE(server->waitKind(58, 200ms));
    EXPECT_EQ(server->sslDrops(), 0);
}

// A connection to two SSL servers sharing one broker moves to the second when
// the first stops: a new TLS session on the same link, then the login again.
TEST_F(SslTest, FaultTolerantSwitchMakesANewSslSession) {
    ServerOptions o;
    o.ssl = serverSsl();
    o.broker = vexts::makeBroker();
    auto first = std::make_unique<TestServer>(o);
    auto second = std::make_unique<TestServer>(o);
    for (auto* s : {first.get(), second.get()}) {
        s->addUser("alice", "secret");
        s->start();
    }
    std::string urls = first->sslUrl() + "," + second->sslUrl();
    vexaConnection c = 0;
    ASSERT_EQ(connectSsl(urls, trusting(), &c), VEXA_OK) << lastError();
    roundTrip(c, 3, 100, "before");
    int64_t conid = first->links().at(0).conid;
    first->stop();
    auto login = second->waitKind(12, kWait);
    ASSERT_TRUE(login);
    EXPECT_EQ(login->props.integer("conid"), conid);
    EXPECT_EQ(login->props.integer("cssl"), 1);
    roundTrip(c, 3, 100, "after");
    char* active = nullptr;
    ASSERT_EQ(vexaConnection_GetActiveURL(c, &active), VEXA_OK);
    EXPECT_EQ(std::string(active), second->sslUrl());
    free(active);
    vexaConnection_Close(c);
    open.clear();
}

// After a switch, a started connection whose link leaves SSL logs in with
// "cstarted" false and starts again once the link is plain.
TEST_F(SslTest, AuthenticationOnlyAfterASwitchStartsAgain) {
    ServerOptions o;
    o.ssl = serverSsl();
    o.ssl->allowDropAfterAuth = true;
    o.broker = vexts::makeBroker();
    auto first = std::make_unique<TestServer>(o);
    auto second = std::make_unique<TestServer>(o);
    for (auto* s : {first.get(), second.get()}) {
        s->addUser("alice", "secret");
        s->start();
    }
    vexaConnection c = 0;
    ASSERT_EQ(connectSsl(first->sslUrl() + "," + second->sslUrl(),
                         trusting([](vexaSSLParams p) { vexaSSLParams_SetAuthOnly(p, VEXA_TRUE); }), &c),
              VEXA_OK)
        << lastError();
    roundTrip(c, 3, 100, "before");
    first->stop();
    auto login = second->waitKind(12, kWait);
    ASSERT_TRUE(login);
    EXPECT_EQ(login->props.integer("cstarted"), 0);
    ASSERT_TRUE(second->waitKind(58, kWait));
    ASSERT_TRUE(second->waitKind(14, kWait)) << "started again in plain TCP";
    EXPECT_EQ(second->sslDrops(), 1);
    roundTrip(c, 3, 100, "after");
    vexaConnection_Close(c);
    open.clear();
}

// A raw listener that does one thing to each client.
class RawServer {
public:
    explicit RawServer(std::function<void(int)> serve) : serve_(std::move(serve)) {
        fd_ = clienttest::listenOnLoopback(&port_);
        thread_ = std::thread([this] {
            int c = ::accept(fd_, nullptr, nullptr);
            if (c >= 0) {
                serve_(c);
                ::close(c);
            }
        });
    }
    ~RawServer() {
        ::shutdown(fd_, SHUT_RDWR);
        thread_.join();
        ::close(fd_);
    }
    std::string url() const { return "ssl://localhost:" + std::to_string(port_); }

private:
    std::function<void(int)> serve_;
    int fd_ = -1;
    uint16_t port_ = 0;
    std::thread thread_;
};

// An HTTP proxy stand-in for one client: reads the CONNECT request, answers
// with `answer`, and after a 200 relays both ways to the target port.
class FakeProxy {
public:
    FakeProxy(std::string answer, uint16_t target)
        : raw_([this, answer = std::move(answer), target](int fd) { serve(fd, answer, target); }) {}
    std::string url() const { return raw_.url(); }
    uint16_t port() const { return static_cast<uint16_t>(std::stoi(url().substr(url().rfind(':') + 1))); }
    std::string request() const {
        std::lock_guard<std::mutex> g(mutex_);
        return request_;
    }

private:
    void serve(int fd, const std::string& answer, uint16_t target) {
        std::string got;
        char b[4096];
        while (got.find("\r\n\r\n") == std::string::npos) {
            ssize_t n = ::recv(fd, b, sizeof b, 0);
            if (n <= 0) return;
            got.append(b, static_cast<size_t>(n));
        }
        {
            std::lock_guard<std::mutex> g(mutex_);
            request_ = got;
        }
        (void)::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
        if (answer.find(" 200 ") == std::string::npos) return;
        int server = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(target);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
            for (;;) {
                pollfd fds[2] = {{fd, POLLIN, 0}, {server, POLLIN, 0}};
                if (::poll(fds, 2, -1) <= 0) break;
                int from = fds[0].revents ? fd : server;
                ssize_t n = ::recv(from, b, sizeof b, 0);
                if (n <= 0 || ::send(from == fd ? server : fd, b, static_cast<size_t>(n), MSG_NOSIGNAL) != n) break;
            }
        }
        ::close(server);
    }

    mutable std::mutex mutex_;
    std::string request_;
    RawServer raw_;
};

// SSL through an HTTP proxy: a CONNECT request for the server's host and
// port (with basic authentication when a user is set), the TLS handshake only
// after the proxy's 200; 407 and other answers fail the connect.
TEST_F(SslTest, ThroughAnHttpProxy) {
    OneAttempt one;
    struct Case {
        const char* name;
        std::string answer;
        bool withUser;
        vexa_status expected;
        const char* text;
    };
    const std::vector<Case> cases = {
        {"tunnel", "HTTP/1.1 200 Connection established\r\nVia: test\r\n\r\n", true, VEXA_OK, nullptr},
        {"tunnel without authentication", "HTTP/1.0 200 OK\r\n\r\n", false, VEXA_OK, nullptr},
        {"authentication refused", "HTTP/1.1 407 Proxy Authentication Required\r\n\r\n", true,
         VEXA_INVALID_PROXY_USER, "Proxy response code 407"},
        {"refused", "HTTP/1.1 503 Service Unavailable\r\n\r\n", false, VEXA_SERVER_NOT_CONNECTED,
         "Proxy response code 503"},
        {"closes before answering in full", "HTTP/1.1 200", false, VEXA_SERVER_NOT_CONNECTED,
         "Failed to connect to the proxy server at 127.0.0.1:"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        FakeProxy proxy(k.answer, server->sslPort());
        vexaConnectionFactory f = vexaConnectionFactory_Create();
        ASSERT_NE(f, 0u);
        ASSERT_EQ(vexaConnectionFactory_SetServerURL(f, url().c_str()), VEXA_OK);
        ASSERT_EQ(vexaConnectionFactory_SetSSLProxy(f, "127.0.0.1", proxy.port()), VEXA_OK);
        if (k.withUser) {
            ASSERT_EQ(vexaConnectionFactory_SetSSLProxyAuth(f, "pxuser", "px:pass"), VEXA_OK);
        }
        vexaConnection c = 0;
        vexa_status st = vexaConnectionFactory_CreateConnectionSSL(f, &c, "alice", "secret", trusting(), nullptr);
        EXPECT_EQ(st, k.expected) << lastError();
        if (k.text != nullptr) {
            EXPECT_THAT(lastError(), HasSubstr(k.text));
        }
        if (st == VEXA_OK) {
            roundTrip(c, 3, 1000, "proxied");
            vexaConnection_Close(c);
        }
        vexaConnectionFactory_Destroy(f);
        std::string request = proxy.request();
        std::string target = "localhost:" + std::to_string(server->sslPort());
        EXPECT_EQ(request.rfind("CONNECT " + target + " HTTP/1.1\r\nHost: " + target +
                                    "\r\nUser-Agent: KAVROVEX/4.4.1\r\n",
                                0),
                  0u)
            << request;
        EXPECT_EQ(request.find("Proxy-Authorization: Basic cHh1c2VyOnB4OnBhc3M=\r\n") != std::string::npos, k.withUser)
            << request;
    }
}

// A real HTTP proxy: tinyproxy on a free port with a generated configuration
// that allows CONNECT to the SSL listener and asks for basic authentication.
TEST_F(SslTest, ThroughTinyproxy) {
    const char* binary = "/usr/bin/tinyproxy";
    if (::access(binary, X_OK) != 0) GTEST_SKIP() << "tinyproxy is not installed";
    // The free port is found by a probe that lets go of it again, so another
    // process may take it first: tinyproxy then ends at once, and the next
    // attempt takes another port.
    uint16_t port = 0;
    pid_t pid = 0;
    bool up = false;
    for (int attempt = 0; attempt < 5 && !up; ++attempt) {
        {
            RawServer probe([](int) {});
            port = static_cast<uint16_t>(std::stoi(probe.url().substr(probe.url().rfind(':') + 1)));
            int c = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(port);
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            (void)::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
            ::close(c);
        }
        std::string config = pki->path("tinyproxy.conf");
        {
            FILE* f = std::fopen(config.c_str(), "w");
            ASSERT_NE(f, nullptr);
            std::fprintf(f, "Port %d\nListen 127.0.0.1\nTimeout 60\nMaxClients 10\nAllow 127.0.0.1\n"
                            "ConnectPort %d\nBasicAuth pxuser pxpass\nLogLevel Critical\n",
                         port, server->sslPort());
            std::fclose(f);
        }
        std::vector<std::string> args = {binary, "-d", "-c", config};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        ASSERT_EQ(posix_spawn(&pid, binary, nullptr, nullptr, argv.data(), environ), 0);
        // Ready once it accepts connections; given up on when it has ended.
        bool ended = false;
        for (auto until = std::chrono::steady_clock::now() + kWait;
             !up && !ended && std::chrono::steady_clock::now() < until;) {
            int c = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(port);
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            up = ::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
            ::close(c);
            if (!up) {
                ended = ::waitpid(pid, nullptr, WNOHANG) == pid;
                std::this_thread::sleep_for(50ms);
            }
        }
        if (!up && !ended) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    }
    OneAttempt one;
    for (const char* password : {"pxpass", "wrong"}) {
        SCOPED_TRACE(password);
        if (!up) break;
        vexaConnectionFactory f = vexaConnectionFactory_Create();
        ASSERT_EQ(vexaConnectionFactory_SetServerURL(f, url().c_str()), VEXA_OK);
        ASSERT_EQ(vexaConnectionFactory_SetSSLProxy(f, "127.0.0.1", port), VEXA_OK);
        ASSERT_EQ(vexaConnectionFactory_SetSSLProxyAuth(f, "pxuser", password), VEXA_OK);
        vexaConnection c = 0;
        vexa_status st = vexaConnectionFactory_CreateConnectionSSL(f, &c, "alice", "secret", trusting(), nullptr);
        if (std::string(password) == "pxpass") {
            EXPECT_EQ(st, VEXA_OK) << lastError();
            if (st == VEXA_OK) {
                roundTrip(c, 3, 1000, "tinyproxy");
                vexaConnection_Close(c);
            }
        } else {
            // tinyproxy refuses a bad proxy password with 401, not 407: a
            // refusal like any other (407 itself is checked with the stand-in above).
            EXPECT_EQ(st, VEXA_SERVER_NOT_CONNECTED);
            EXPECT_THAT(lastError(), HasSubstr("Proxy response code 401"));
        }
        vexaConnectionFactory_Destroy(f);
    }
    if (up) {
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
    }
    EXPECT_TRUE(up) << "tinyproxy did not start";
}

// Clients that hang up right after the handshake (as one does that refuses the
// server's certificate) leave the server writing to a closed socket: that
// ends their link, never the process (this test runs the server in-process,
// where SIGPIPE is not ignored).
TEST_F(SslTest, ClientsThatHangUpAfterTheHandshakeNeverKillTheServer) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    ASSERT_NE(ctx, nullptr);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
    uint16_t port = static_cast<uint16_t>(std::stoi(url().substr(url().rfind(':') + 1)));
    for (int round = 0; round < 60; ++round) {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_GE(fd, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        SSL* ssl = SSL_new(ctx);
        SSL_set_fd(ssl, fd);
        EXPECT_EQ(SSL_connect(ssl), 1) << "round " << round;
        if (round % 3 == 1) {
            // Says something first, so that the server has an answer to write.
            static const uint8_t hello[] = {0, 0, 0, 1, 0x99, 0x55, 0xEE, 0xAA};
            (void)SSL_write(ssl, hello, sizeof hello);
        }
        if (round % 3 == 2) {
            linger hard{1, 0};  // a reset instead of an orderly close
            ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        }
        SSL_free(ssl);
        ::close(fd);
    }
    SSL_CTX_free(ctx);
    // Still serving.
    OneAttempt one;
    vexaConnection c = 0;
    ASSERT_EQ(connectSsl(url(), trusting(), &c), VEXA_OK) << lastError();
    roundTrip(c, 2, 10, "after.hangups");
}

TEST_F(SslTest, ServersThatBreakTheHandshake) {
    OneAttempt one;
    struct Case {
        const char* name;
        std::function<void(int)> serve;
        vexa_status expected;
    };
    const std::vector<Case> cases = {
        {"closes at once", [](int) {}, VEXA_SSL_ERROR},
        {"closes after reading the client's hello",
         [](int fd) {
             char b[64];
             (void)::recv(fd, b, sizeof b, 0);
         },
         VEXA_SSL_ERROR},
        {"answers with text",
         [](int fd) {
             char b[64];
             (void)::recv(fd, b, sizeof b, 0);
             const char reply[] = "HTTP/1.0 400 Bad Request\r\n\r\nthis is not TLS at all, sorry\r\n";
             (void)::send(fd, reply, sizeof reply - 1, MSG_NOSIGNAL);
             (void)::recv(fd, b, sizeof b, 0);
         },
         VEXA_SSL_ERROR},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        RawServer raw(k.serve);
        auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(connectSsl(raw.url(), trusting()), k.expected);
        EXPECT_THAT(lastError(), HasSubstr("Failed to connect to the server at " + raw.url()));
        EXPECT_LT(std::chrono::steady_clock::now() - started, kWait);
    }
}

}  // namespace
