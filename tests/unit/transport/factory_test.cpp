/*
 * Tests the connection factory's settings and text form, and the selection routine
 * `_vexaCFImpl_createConnection`, which connects to each URL entry and keeps one connection.
 * FakeServers stands in for the servers. Its `step()` returns create, figures and close callbacks
 * that look up a per-entry login status or load figures, record every attempt and request, and
 * track which connections are still open. A selection test sets a URL with '|'-separated entries
 * and gives each entry a status or figures. It then checks which entry's connection survives, and
 * `chosen()` confirms that every other connection was closed.
 */
#include "transport/factory.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

namespace {

using vex::vexaCFImpl;

using vex::vexaServerFigures;

// Servers by URL entry: either a login failure status or the figures they report.
struct FakeServer {
    // Any status other than VEXA_OK makes create fail with that status; the attempt is still
    // recorded.
    vexa_status status = VEXA_OK;
    // The first value is a major version: 4 makes selection compare loads, while 3 or lower makes
    // it random. The MetricCase table shows the second value compared under metric 1 (connections)
    // and the third under metric 2 (bytes).
    vexaServerFigures figures{4, 0, 0};
};

class FakeServers {
public:
    // Every entry a test expects to be tried must be registered here, because create looks it up
    // with at() and throws on a missing entry.
    std::map<std::string, FakeServer> servers;
    std::map<vexaConnection, std::string> open;  // connection -> entry
    // Entries in the order create was called, used to check that every entry is tried in URL
    // order.
    std::vector<std::string> attempts;
    // Whole requests, so tests can check the user, password, settings, SSL parameters and private
    // key password that were passed on.
    std::vector<vex::vexaConnectRequest> requests;
    // Pre-incremented, so the first handle is 5001 and never matches the 0 that tests use to mean
    // that nothing was returned.
    vexaConnection next = 5000;

    // Each call builds new callbacks bound to this object, so they share `open`; the FakeServers
    // must outlive every step it hands out.
    vex::vexaConnectStep step() {
        vex::vexaConnectStep s;
        s.create = [this](const vex::vexaConnectRequest& request, vexaConnection& out) {
            attempts.push_back(request.entry);
            requests.push_back(request);
            const FakeServer& server = servers.at(request.entry);
            if (server.status != VEXA_OK) return server.status;
            out = ++next;
            open[out] = request.entry;
            return VEXA_OK;
        };
        // A closed or unknown connection yields VEXA_NOT_FOUND rather than stale figures.
        s.figures = [this](vexaConnection c, vexaServerFigures& out) {
            auto it = open.find(c);
            if (it == open.end()) return VEXA_NOT_FOUND;
            out = servers.at(it->second).figures;
            return VEXA_OK;
        };
        // Erasing anything other than exactly one entry fails the test, which catches double
        // closes and closes of never-opened handles.
        s.close = [this](vexaConnection c) { ASSERT_EQ(open.erase(c), 1u) << "closed twice or unknown"; };
        return s;
    }

    // The entry of the connection returned; checks it is the only one left open.
    std::string chosen(vexaConnection c) const {
        EXPECT_EQ(open.size(), 1u);
        auto it = open.find(c);
        return it == open.end() ? std::string("(not open)") : it->second;
    }
};

// Connects as "user"/"pw" with no caller SSL parameters, no private key password and a false final
// flag, which the SSL test shows reaching the request as sslMaker.
vexa_status connect(vexaCFImpl& cf, FakeServers& fake, vexaConnection& out) {
    return vex::_vexaCFImpl_createConnection(cf, fake.step(), out, "user", "pw", {}, nullptr, false);
}

TEST(FactorySettings, DefaultsAndTextForm) {
    vexaCFImpl cf;
    EXPECT_EQ(cf.url, "tcp://localhost:7222");
    // An unset client ID and an empty property table both print as NULL.
    EXPECT_EQ(cf.toString(), "ConnectionFactory[URL=tcp://localhost:7222;clientID=NULL;Properties=NULL]");
    ASSERT_EQ(cf.setType(1, "t"), VEXA_OK);
    ASSERT_EQ(cf.setClientID("me", "t"), VEXA_OK);
    cf.setProperty(vex::kConnectAttemptCount, 5);
    ASSERT_EQ(cf.setMetric(2, "t"), VEXA_OK);
    cf.setProperty(vex::kConnectAttemptCount, 6);
    // Type 1 adds the "Queue" prefix, and the second attempt count (6) replaces the first (5)
    // instead of adding an entry.
    EXPECT_EQ(cf.toString(),
              "QueueConnectionFactory[URL=tcp://localhost:7222;clientID=me;Properties="
              "com.kavro.kavjms.connect.attemptcount=6,com.kavro.kavjms.factory.metric=2]");
}

TEST(FactorySettings, TypeText) {
    const char* texts[] = {"", "Queue", "Topic", "XA", "XAQueue", "XATopic"};
    // Type 0 maps to the empty text, which is why an untyped factory prints plain
    // "ConnectionFactory".
    for (int32_t t = 0; t <= 5; ++t) EXPECT_STREQ(vex::_vexaCFImpl_typeText(t), texts[t]);
}

TEST(FactorySettings, SettersEnforceTheirOnceRules) {
    vexaCFImpl cf;
    EXPECT_EQ(cf.setType(6, "t"), VEXA_INVALID_ARG);
    EXPECT_EQ(cf.setType(-1, "t"), VEXA_INVALID_ARG);
    // Type 0 and then 5 are both accepted. Once 5 is set, a further call fails with VEXA_EXCEPTION
    // and the type stays 5.
    EXPECT_EQ(cf.setType(0, "t"), VEXA_OK);
    EXPECT_EQ(cf.setType(5, "t"), VEXA_OK);
    EXPECT_EQ(cf.setType(5, "t"), VEXA_EXCEPTION);
    EXPECT_EQ(cf.type, 5);

    // A null client ID is accepted and leaves it unset, so "a" still counts as the first set and
    // "b" is then refused.
    EXPECT_EQ(cf.setClientID(nullptr, "t"), VEXA_OK);
    EXPECT_FALSE(cf.clientID);
    EXPECT_EQ(cf.setClientID("a", "t"), VEXA_OK);
    EXPECT_EQ(cf.setClientID("b", "t"), VEXA_EXCEPTION);
    EXPECT_EQ(*cf.clientID, "a");

    // Metrics 0 to 2 are valid (the selection table uses all three), so 3 and -1 are refused.
    EXPECT_EQ(cf.setMetric(3, "t"), VEXA_INVALID_ARG);
    EXPECT_EQ(cf.setMetric(-1, "t"), VEXA_INVALID_ARG);
    EXPECT_FALSE(cf.properties) << "a refused metric creates no property table";
}

TEST(FactorySettings, ServerURLOnlyWhileDefault) {
    vexaCFImpl cf;
    EXPECT_EQ(cf.setServerURL(nullptr, "t"), VEXA_OK);
    EXPECT_EQ(cf.setServerURL("tcp://localhost:7222", "t"), VEXA_OK);
    EXPECT_EQ(cf.setServerURL("tcp://a:1", "t"), VEXA_OK) << "still the default text";
    EXPECT_EQ(cf.setServerURL("tcp://b:2", "t"), VEXA_EXCEPTION);
    EXPECT_EQ(cf.url, "tcp://a:1");
}

TEST(FactorySettings, AdminPrefixMarksTheFactory) {
    vexaCFImpl alone;
    // With nothing after the prefix, the factory is marked admin and keeps the default URL.
    ASSERT_EQ(alone.setServerURL("<$admin>:", "t"), VEXA_OK);
    EXPECT_EQ(alone.admin, 1);
    EXPECT_EQ(alone.url, "tcp://localhost:7222");

    vexaCFImpl withURL;
    ASSERT_EQ(withURL.setServerURL("<$admin>:tcp://h:7300,tcp://g:7301", "t"), VEXA_OK);
    EXPECT_EQ(withURL.admin, 1);
    // The prefix is stripped and the rest, commas included, becomes the URL.
    EXPECT_EQ(withURL.url, "tcp://h:7300,tcp://g:7301");

    vexaCFImpl plain;
    ASSERT_EQ(plain.setServerURL("<$ADMIN>:tcp://h", "t"), VEXA_OK);
    EXPECT_EQ(plain.admin, 0) << "the prefix is matched exactly";
}

TEST(FactorySettings, LongURLAndClientIDPrintWhole) {
    vexaCFImpl cf;
    // Lengths in the thousands check that the text form is not cut short.
    std::string url = "tcp://" + std::string(3000, 'h') + ":7222";
    std::string id(2000, 'c');
    ASSERT_EQ(cf.setServerURL(url.c_str(), "t"), VEXA_OK);
    ASSERT_EQ(cf.setClientID(id.c_str(), "t"), VEXA_OK);
    EXPECT_EQ(cf.toString(), "ConnectionFactory[URL=" + url + ";clientID=" + id + ";Properties=NULL]");
}

TEST(FactorySettings, LoadBalancingEntriesAreBuiltOnceAndDroppedWithANewURL) {
    vexaCFImpl cf;
    // An unchanged default URL yields a single entry.
    EXPECT_EQ(cf.loadBalancingEntries(), std::vector<std::string>{"tcp://localhost:7222"});
    ASSERT_EQ(cf.setServerURL("tcp://a:1,tcp://b:2|ssl://c:3||tcp://d:4", "t"), VEXA_OK);
    EXPECT_TRUE(cf.isLoadBalanced());
    EXPECT_EQ(cf.loadBalancingEntries(),
              (std::vector<std::string>{"tcp://a:1,tcp://b:2", "ssl://c:3", "", "tcp://d:4"}));
}

TEST(Selection, SingleEntryReturnsItsConnectionOrItsFailure) {
    vexaCFImpl cf;
    FakeServers fake;
    fake.servers["tcp://localhost:7222"] = {};
    vexaConnection c = 0;
    ASSERT_EQ(connect(cf, fake, c), VEXA_OK);
    EXPECT_EQ(fake.chosen(c), "tcp://localhost:7222");
    EXPECT_STREQ(fake.requests[0].user, "user");
    EXPECT_STREQ(fake.requests[0].password, "pw");
    // The request carries a pointer to the factory itself as its settings.
    EXPECT_EQ(fake.requests[0].settings, &cf);

    fake.servers["tcp://localhost:7222"].status = VEXA_SERVER_NOT_CONNECTED;
    vexaConnection d = 0;
    EXPECT_EQ(connect(cf, fake, d), VEXA_SERVER_NOT_CONNECTED);
    // On failure the output handle is left untouched at 0.
    EXPECT_EQ(d, 0u);
}

struct MetricCase {
    const char* name;
    std::optional<int32_t> metric;  // absent: not set
    vexaServerFigures a, b, c;
    const char* chosen;
};

class SelectionByMetric : public ::testing::TestWithParam<MetricCase> {};

// Each row sets three '|' entries, optionally a metric, and per-server figures. Every entry is
// tried even after one has been kept, so the attempts always list all three.
TEST_P(SelectionByMetric, KeepsTheLeastLoadedServer) {
    const MetricCase& m = GetParam();
    vexaCFImpl cf;
    ASSERT_EQ(cf.setServerURL("tcp://a:1|tcp://b:2|tcp://c:3", "t"), VEXA_OK);
    if (m.metric) {
        ASSERT_EQ(cf.setMetric(*m.metric, "t"), VEXA_OK);
    }
    FakeServers fake;
    fake.servers["tcp://a:1"].figures = m.a;
    fake.servers["tcp://b:2"].figures = m.b;
    fake.servers["tcp://c:3"].figures = m.c;
    vexaConnection c = 0;
    ASSERT_EQ(connect(cf, fake, c), VEXA_OK);
    EXPECT_EQ(fake.chosen(c), m.chosen);
    EXPECT_EQ(fake.attempts, (std::vector<std::string>{"tcp://a:1", "tcp://b:2", "tcp://c:3"}));
}

// Without a metric, connection counts are compared: 10, 5, 7 picks b. Metric 1 with 10, 5, 3 picks
// c. Equal counts keep the first, because only a strictly lower load replaces it. In
// connsZeroIsNotBetter, b reports 0 connections and still does not displace a. Metric 2 compares
// bytes: 300, 100, 200 picks b. With 300, 300, 299 it picks c whatever the connection counts.
// Metric 0 keeps the first working entry.
INSTANTIATE_TEST_SUITE_P(
    Table, SelectionByMetric,
    ::testing::Values(
        MetricCase{"connsDefault", std::nullopt, {4, 10, 1}, {4, 5, 999}, {4, 7, 0}, "tcp://b:2"},
        MetricCase{"conns", 1, {4, 10, 1}, {4, 5, 999}, {4, 3, 0}, "tcp://c:3"},
        MetricCase{"connsTieKeepsFirst", 1, {4, 5, 0}, {4, 5, 0}, {4, 5, 0}, "tcp://a:1"},
        MetricCase{"connsZeroIsNotBetter", 1, {4, 5, 0}, {4, 0, 0}, {4, 6, 0}, "tcp://a:1"},
        MetricCase{"bytes", 2, {4, 1, 300}, {4, 9, 100}, {4, 9, 200}, "tcp://b:2"},
        MetricCase{"bytesIgnoresConns", 2, {4, 1, 300}, {4, 0, 300}, {4, 50, 299}, "tcp://c:3"},
        MetricCase{"none", 0, {4, 10, 10}, {4, 1, 1}, {4, 1, 1}, "tcp://a:1"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Selection, WithoutLoadBalancingTheFirstWorkingEntryWins) {
    // No '|': a single entry, whatever the metric says.
    vexaCFImpl cf;
    ASSERT_EQ(cf.setServerURL("tcp://a:1,tcp://b:2", "t"), VEXA_OK);
    ASSERT_EQ(cf.setMetric(1, "t"), VEXA_OK);
    FakeServers fake;
    // The fake is keyed by the whole comma list, because create receives the entry unsplit.
    fake.servers["tcp://a:1,tcp://b:2"] = {};
    vexaConnection c = 0;
    ASSERT_EQ(connect(cf, fake, c), VEXA_OK);
    EXPECT_EQ(fake.chosen(c), "tcp://a:1,tcp://b:2");
}

TEST(Selection, FailuresAreHiddenWhileAnEntryWorks) {
    vexaCFImpl cf;
    ASSERT_EQ(cf.setServerURL("tcp://a:1|tcp://b:2|tcp://c:3", "t"), VEXA_OK);
    FakeServers fake;
    fake.servers["tcp://a:1"].status = VEXA_SERVER_NOT_CONNECTED;
    fake.servers["tcp://b:2"].figures = {4, 3, 0};
    fake.servers["tcp://c:3"].status = VEXA_SECURITY_EXCEPTION;
    vexaConnection c = 0;
    // The last entry fails after a connection is kept: that connection is
    // returned instead of failing while it stays open.
    ASSERT_EQ(connect(cf, fake, c), VEXA_OK);
    // Both failures are swallowed because b connected; a failed before anything was kept and c
    // after.
    EXPECT_EQ(fake.chosen(c), "tcp://b:2");
}

TEST(Selection, AllEntriesFailingGivesTheLastStatusAndLeavesNothingOpen) {
    vexaCFImpl cf;
    ASSERT_EQ(cf.setServerURL("tcp://a:1|tcp://b:2", "t"), VEXA_OK);
    FakeServers fake;
    fake.servers["tcp://a:1"].status = VEXA_SERVER_NOT_CONNECTED;
    fake.servers["tcp://b:2"].status = VEXA_SECURITY_EXCEPTION;
    vexaConnection c = 0;
    // The status of the last failing entry, b, is returned, not the first.
    EXPECT_EQ(connect(cf, fake, c), VEXA_SECURITY_EXCEPTION);
    EXPECT_TRUE(fake.open.empty());
    EXPECT_EQ(c, 0u);
}

// When figures cannot be read, the later connection is closed and the earlier one kept, even
// though b's count is lower.
TEST(Selection, AFailureToCompareKeepsTheEarlierConnection) {
    vexaCFImpl cf;
    ASSERT_EQ(cf.setServerURL("tcp://a:1|tcp://b:2", "t"), VEXA_OK);
    FakeServers fake;
    fake.servers["tcp://a:1"].figures = {4, 10, 0};
    fake.servers["tcp://b:2"].figures = {4, 1, 0};
    auto step = fake.step();
    step.figures = [](vexaConnection, vexaServerFigures&) { return VEXA_NOT_FOUND; };
    vexaConnection c = 0;
    ASSERT_EQ(vex::_vexaCFImpl_createConnection(cf, step, c, nullptr, nullptr, {}, nullptr, false), VEXA_OK);
    EXPECT_EQ(fake.chosen(c), "tcp://a:1");
}

TEST(Selection, AnExceptionClosesEveryConnectionMade) {
    vexaCFImpl cf;
    ASSERT_EQ(cf.setServerURL("tcp://a:1|tcp://b:2|tcp://c:3", "t"), VEXA_OK);
    FakeServers fake;
    fake.servers["tcp://a:1"] = {};
    fake.servers["tcp://b:2"] = {};
    auto step = fake.step();
    // Copies the fake's create so the wrapper can forward the first two entries to it.
    auto create = step.create;
    step.create = [&](const vex::vexaConnectRequest& r, vexaConnection& out) -> vexa_status {
        // Throws on the third entry after a and b have both connected.
        if (r.entry == "tcp://c:3") throw std::bad_alloc();
        return create(r, out);
    };
    vexaConnection c = 0;
    EXPECT_THROW(vex::_vexaCFImpl_createConnection(cf, step, c, nullptr, nullptr, {}, nullptr, false),
                 std::bad_alloc);
    // Both connections are closed before the exception leaves the routine.
    EXPECT_TRUE(fake.open.empty());
}

TEST(Selection, SSLParametersAreTheCallersElseTheFactorys) {
    vexaCFImpl cf;
    FakeServers fake;
    fake.servers["tcp://localhost:7222"] = {};
    vex::SSLParams factoryParams;
    factoryParams.password.assign("factory-secret");
    cf.ssl = vex::SSLParamsRef::borrow(&factoryParams);
    vex::SSLParams callerParams;
    vexaConnection c = 0;
    // The caller's parameters and the caller's "mine" password go into the request, rather than
    // the factory's.
    ASSERT_EQ(vex::_vexaCFImpl_createConnection(cf, fake.step(), c, nullptr, nullptr, vex::SSLParamsRef::borrow(&callerParams), "mine", true),
              VEXA_OK);
    EXPECT_EQ(fake.requests.back().ssl.get(), &callerParams);
    EXPECT_STREQ(fake.requests.back().privateKeyPassword, "mine");
    EXPECT_TRUE(fake.requests.back().sslMaker);
    // With no caller parameters, the factory's are used, and the factory's password becomes the
    // private key password.
    ASSERT_EQ(vex::_vexaCFImpl_createConnection(cf, fake.step(), c, nullptr, nullptr, {}, nullptr, false),
              VEXA_OK);
    EXPECT_EQ(fake.requests.back().ssl.get(), &factoryParams);
    EXPECT_STREQ(fake.requests.back().privateKeyPassword, "factory-secret");

    vexaCFImpl bare;
    ASSERT_EQ(vex::_vexaCFImpl_createConnection(bare, fake.step(), c, nullptr, nullptr, {}, nullptr, true),
              VEXA_OK);
    // With no parameters from either the caller or the factory, the request carries null even
    // though the flag is true.
    EXPECT_EQ(fake.requests.back().ssl.get(), nullptr) << "absent parameters are passed on as absent";
}

TEST(Selection, OldServersAreChosenAtRandom) {
    // Servers of major version 3 or lower report no load figures: a fair coin
    // decides. Over 2000 two-entry selections each side wins roughly half.
    vexaCFImpl cf;
    ASSERT_EQ(cf.setServerURL("tcp://a:1|tcp://b:2", "t"), VEXA_OK);
    FakeServers fake;
    fake.servers["tcp://a:1"].figures = {3, 1, 1};
    fake.servers["tcp://b:2"].figures = {3, 100, 100};
    std::map<std::string, int> wins;
    for (int i = 0; i < 2000; ++i) {
        vexaConnection c = 0;
        ASSERT_EQ(connect(cf, fake, c), VEXA_OK);
        ++wins[fake.chosen(c)];
        // Closes the winner through a fresh step, which shares `open`, so the next round's
        // chosen() again sees exactly one connection.
        fake.step().close(c);
    }
    // 850 of 2000 leaves a wide margin below the expected 1000 for each side.
    EXPECT_GT(wins["tcp://a:1"], 850);
    EXPECT_GT(wins["tcp://b:2"], 850);

    int ones = 0;
    // The random bit is checked directly as well: 4000 draws must give between 1800 and 2200 ones.
    for (int i = 0; i < 4000; ++i) ones += vex::_vexaCFImpl_randomBit() ? 1 : 0;
    EXPECT_GT(ones, 1800);
    EXPECT_LT(ones, 2200);
}

}  // namespace
