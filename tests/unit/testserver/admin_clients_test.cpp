// Connections, consumers and durables in the admin engine: answers read from
// the broker's state, filters, deletion that really takes a connection or a
// durable away, and the refusals.
#include "admin_exchange.h"
#include "broker_client.h"
#include "testserver.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace vexts::test {
namespace {

std::shared_ptr<StoredMessage> message(uint64_t seq, int64_t bytes, int type, const std::string& dest) {
    auto m = std::make_shared<StoredMessage>();
    m->seq = seq;
    m->order = seq;
    m->bodySize = bytes;
    m->destType = type;
    m->destName = dest;
    return m;
}

class ClientsEngine : public ::testing::Test {
protected:
    // Connection 3: bob, client ID app, a queue connection with one client
    // acknowledge session holding a queue receiver (two unacknowledged
    // messages) and a producer. Connection 4: an administrator. Connection
    // 5: a fault-tolerant client that is away. A durable "d" of app on
    // t.news with one message kept.
    void SetUp() override {
        // Every broker field below is filled while holding b.mu, the same lock the tests take
        // before reading broker maps directly.
        Broker& b = *ex.broker;
        std::lock_guard lock(b.mu);
        auto& bob = b.connections[3];
        bob.conid = 3;
        bob.user = "bob";
        bob.clientId = "app";
        bob.host = "Builder";
        bob.address = "10.0.0.7";
        bob.clientType = "C";
        // connType 1 is expected to come back as "Queue" in the connection listing, and it is what
        // the dt filter value 1 matches.
        bob.connType = 1;
        bob.liveLinks = 1;
        bob.started = true;
        bob.vmajor = 4;
        bob.vminor = 4;
        bob.vupdate = 1;
        bob.vbuild = 2;
        bob.startMs = 1000;
        // Session 11 ties this connection to the session, its producer, its consumer and the
        // temporary destination below, so deleting connection 3 is expected to remove all of them.
        bob.sessions.insert(11);
        auto& admin = b.connections[4];
        admin.conid = 4;
        admin.user = "admin";
        admin.host = "desk";
        admin.admin = true;
        admin.liveLinks = 1;
        // Unlike connections 3 and 4, this one gets no liveLinks, so only two connections are
        // listed even though three exist.
        auto& away = b.connections[5];
        away.conid = 5;
        away.user = "carol";
        away.faultTolerant = true;
        auto& s = b.sessions[11];
        s.conid = 3;
        // Reported back on the consumer as "akm" 2.
        s.ackMode = 2;
        s.producers.insert(1);
        s.consumers.insert(21);
        // Together with the producer id in session 11, this is what the listing reports as "cp" 1
        // for connection 3.
        b.producers = 1;
        // q is a reference into the broker's destination storage, and the consumer keeps a pointer
        // to it in c.d.
        auto& q = b.dest(1, "q.work");
        q.consumers.push_back(21);
        auto& c = b.consumers[21];
        c.id = 21;
        c.sessid = 11;
        c.conid = 3;
        c.dest = "q.work";
        c.destType = 1;
        c.d = &q;
        c.inFlight = 2;
        c.totalSent = 2;
        // The two unacknowledged bodies of 100 and 50 bytes give the consumer's expected "sns" of
        // 150 and "wpn" of 2; deleting the connection is expected to put both back on q.work's
        // pending list.
        c.unacked.emplace(1, Entry{message(1, 100, 1, "q.work"), 0});
        c.unacked.emplace(2, Entry{message(2, 50, 1, "q.work"), 0});
        // Temporary queue owned by connection 3 and session 11; it is counted in the owner's "tqc"
        // and removed along with the connection.
        b.tempDests["$TMP$.x"] = Broker::TempDest{1, 3, 11};
        // Durables are keyed by the pair of client ID and name, so a durable "d" without a client
        // ID is a separate entry.
        auto& d = b.durables[{"app", "d"}];
        d.clientId = "app";
        d.name = "d";
        d.topic = "t.news";
        d.selectorText = "a > 1";
        auto kept = message(3, 10, 2, "t.news");
        // One kept message of 10 bytes gives the durable's "pcn" 1 and "psz" 10; its key comes
        // from keyOf on the message.
        d.pending.emplace(keyOf(*kept), Entry{kept, 0});
    }

    // Each test sends admin requests through ex.send(code, filler) and inspects or edits the
    // broker state behind ex.broker.
    AdminExchange ex;
};

TEST_F(ClientsEngine, ConnectionsComeFromTheLiveBroker) {
    // Empty host and username with dt 0 apply no filter, so this is the full listing.
    AdminOutcome all = ex.send(100, [](MapWriter& w) { w.text("host", "").text("username", "").int32("dt", 0); });
    const AdminReplyCopy& r = all.reply();
    ASSERT_EQ(r.status(), 0) << r.err();
    EXPECT_EQ(r.body().integer("n"), 2);  // the client that is away is not listed
    Fields bob = *r.body().map("c0");
    EXPECT_EQ(bob.integer("connID"), 3);
    EXPECT_EQ(bob.text("userName"), "bob");
    EXPECT_EQ(bob.text("clientID"), "app");
    EXPECT_EQ(bob.text("host"), "Builder");
    EXPECT_EQ(bob.text("ipaddr"), "10.0.0.7");
    EXPECT_EQ(bob.text("cltype"), "C");
    EXPECT_EQ(bob.text("connType"), "Queue");
    EXPECT_EQ(bob.integer("cs"), 1);
    EXPECT_EQ(bob.integer("cp"), 1);
    EXPECT_EQ(bob.integer("cc"), 1);
    // The temporary destination from SetUp has type 1, so the counts expect it under "tqc" and
    // none under "ttc".
    EXPECT_EQ(bob.integer("ttc"), 0);
    EXPECT_EQ(bob.integer("tqc"), 1);
    EXPECT_EQ(bob.integer("vbuild"), 2);
    EXPECT_EQ(bob.integer("stime"), 1000);
    // The current time cannot be pinned down, so the test only requires it to be later than the
    // start time of 1000.
    EXPECT_GT(bob.integer("ctime").value_or(0), 1000);
    EXPECT_EQ(bob.boolean("started"), true);
    EXPECT_EQ(bob.boolean("admin"), false);
    // Entries are numbered c0, c1 and so on; connection 4, the administrator, comes second.
    EXPECT_EQ(r.body().map("c1")->boolean("admin"), true);

    struct Filter {
        std::string host, user;
        int32_t type;
        int64_t count;
    };
    for (const Filter& f : {Filter{"builder", "", 0, 1}, Filter{"10.0.0.7", "", 0, 1}, Filter{"", "admin", 0, 1},
                            Filter{"", "", 1, 1}, Filter{"", "", 2, 0}, Filter{"", "", 999, 1},
                            Filter{"", "nobody", 0, 0}}) {
        AdminOutcome o = ex.send(100, [&](MapWriter& w) { w.text("host", f.host).text("username", f.user).int32("dt", f.type); });
        EXPECT_EQ(o.reply().body().integer("n"), f.count) << f.host << "/" << f.user << "/" << f.type;
    }
    // dt 7 is expected to be refused outright rather than to give an empty listing.
    EXPECT_EQ(ex.send(100, [](MapWriter& w) { w.int32("dt", 7); }).reply().status(), VEXA_INVALID_ARG);
}

TEST_F(ClientsEngine, DeletingAConnectionForgetsItAndGivesItsMessagesBack) {
    AdminOutcome own = ex.send(101, [](MapWriter& w) { w.int64("connID", 7); });  // the requester's own
    // Deleting the requester's own connection is refused with VEXA_ILLEGAL_STATE.
    EXPECT_EQ(own.reply().status(), VEXA_ILLEGAL_STATE);
    AdminOutcome done = ex.send(101, [](MapWriter& w) { w.int64("connID", 3); });
    ASSERT_EQ(done.reply().status(), 0) << done.reply().err();
    EXPECT_EQ(done.reply().props().boolean("found"), true);
    {
        Broker& b = *ex.broker;
        std::lock_guard lock(b.mu);
        EXPECT_EQ(b.connections.count(3), 0u);
        EXPECT_EQ(b.consumers.count(21), 0u);
        EXPECT_EQ(b.sessions.count(11), 0u);
        EXPECT_EQ(b.tempDests.count("$TMP$.x"), 0u);
        // The two unacknowledged messages of consumer 21 are now back on the queue as pending.
        EXPECT_EQ(b.findDest(1, "q.work")->pending.size(), 2u);
        // The id is remembered in deletedConnections; the server test below relies on this to
        // refuse a reconnect with that id.
        EXPECT_EQ(b.deletedConnections.count(3), 1u);
    }
    // All three ids give status 0 with found false: 3 was just deleted, 99 never existed, and 5
    // still exists in the map but is away.
    for (int64_t id : {int64_t{3}, int64_t{5}, int64_t{99}}) {
        AdminOutcome gone = ex.send(101, [&](MapWriter& w) { w.int64("connID", id); });
        EXPECT_EQ(gone.reply().status(), 0);
        EXPECT_EQ(gone.reply().props().boolean("found"), false) << id;
    }
}

TEST_F(ClientsEngine, ConsumersCarryTheirCountsAndAwayDurables) {
    AdminOutcome all = ex.send(226);
    const AdminReplyCopy& r = all.reply();
    ASSERT_EQ(r.status(), 0) << r.err();
    // "qn" and "tn" count queue consumers and topic entries; the unconsumed durable counts as a
    // topic entry.
    EXPECT_EQ(r.body().integer("qn"), 1);
    EXPECT_EQ(r.body().integer("tn"), 1);
    Fields q = *r.body().map("qc0");
    EXPECT_EQ(q.integer("cid"), 21);
    EXPECT_EQ(q.integer("connID"), 3);
    EXPECT_EQ(q.integer("sid"), 11);
    EXPECT_EQ(q.text("un"), "bob");
    EXPECT_EQ(q.text("dn"), "q.work");
    EXPECT_EQ(q.integer("snt"), 2);
    EXPECT_EQ(q.integer("sns"), 150);
    EXPECT_EQ(q.integer("wpn"), 2);
    EXPECT_EQ(q.integer("nst"), 2);
    EXPECT_EQ(q.integer("pre"), 5);
    EXPECT_EQ(q.integer("akm"), 2);
    EXPECT_EQ(q.boolean("str"), true);
    Fields t = *r.body().map("tc0");
    // The durable has no consumer, so it is listed with connID 0; "hsel" is true because it has
    // selector text.
    EXPECT_EQ(t.integer("connID"), 0);
    EXPECT_EQ(t.text("durn"), "d");
    EXPECT_EQ(t.integer("pcn"), 1);
    EXPECT_EQ(t.integer("psz"), 10);
    EXPECT_EQ(t.boolean("td"), true);
    EXPECT_EQ(t.boolean("hsel"), true);

    struct Filter {
        std::function<void(MapWriter&)> fill;
        int64_t topics, queues;
    };
    // Each row pairs a filter with the expected topic and queue counts. "t.>" matches t.news, and
    // "durb" keeps only durables.
    std::vector<Filter> filters = {
        {[](MapWriter& w) { w.int32("dt", 1).text("dn", "q.work"); }, 0, 1},
        {[](MapWriter& w) { w.int32("dt", 2).text("dn", "t.>"); }, 1, 0},
        {[](MapWriter& w) { w.text("user", "bob"); }, 0, 1},
        {[](MapWriter& w) { w.int64("connid", 3); }, 0, 1},
        {[](MapWriter& w) { w.boolean("durb", true); }, 1, 0},
    };
    for (const Filter& f : filters) {
        AdminOutcome o = ex.send(226, f.fill);
        EXPECT_EQ(o.reply().body().integer("tn"), f.topics);
        EXPECT_EQ(o.reply().body().integer("qn"), f.queues);
    }

    // Code 225 shows a single consumer by consID; 21 is the queue consumer, so its dt is 1.
    AdminOutcome one = ex.send(225, [](MapWriter& w) { w.int64("consID", 21); });
    EXPECT_EQ(one.reply().props().boolean("found"), true);
    EXPECT_EQ(one.reply().body().map("cons")->integer("dt"), 1);
    AdminOutcome none = ex.send(225, [](MapWriter& w) { w.int64("consID", 0); });
    EXPECT_EQ(none.reply().props().boolean("found"), false);
}

TEST_F(ClientsEngine, DurablesAreCreatedPromotedPurgedAndDeleted) {
    // Builds a filler with the durable name and, when a client ID is given, that ID under idField,
    // which defaults to "clientID".
    auto named = [](const std::string& name, const std::string& clientId = "", const char* idField = "clientID") {
        return [=](MapWriter& w) {
            w.text("name", name);
            if (!clientId.empty()) w.text(idField, clientId);
        };
    };
    AdminOutcome shown = ex.send(31, named("d"));
    ASSERT_EQ(shown.reply().props().boolean("found"), true);
    EXPECT_EQ(shown.reply().body().text("tn"), "t.news");
    EXPECT_EQ(shown.reply().body().integer("nm"), 1);
    // The fixture's durable was put straight into broker state rather than created by request, so
    // it shows as dynamic.
    EXPECT_EQ(shown.reply().body().boolean("dyn"), true);
    EXPECT_EQ(ex.send(31, named("d", "other")).reply().props().boolean("found"), false);

    auto create = [&](const std::string& topic, const std::string& name, const std::string& clientId) {
        return ex.send(211, [=](MapWriter& w) {
            w.text("topic", topic).text("name", name);
            if (!clientId.empty()) w.text("clientID", clientId);
        });
    };
    // Creating over the existing dynamic durable app/d reports it as existing and promotes it; a
    // second create finds it already promoted.
    AdminOutcome promoted = create("t.news", "d", "app");
    EXPECT_EQ(promoted.reply().props().boolean("exists"), true);
    EXPECT_EQ(promoted.reply().props().boolean("promoted"), true);
    AdminOutcome again = create("t.news", "d", "app");
    EXPECT_EQ(again.reply().props().boolean("promoted"), false);
    // With no client ID this names a different durable from app/d, so a new one is created; the
    // listing under "t.>" then finds two.
    AdminOutcome fresh = create("t.news", "d", "");
    EXPECT_EQ(fresh.reply().props().boolean("exists"), false);
    EXPECT_EQ(fresh.reply().props().text("name"), "d");
    // Wildcard topics are refused with VEXA_INVALID_DESTINATION, and an unparsable selector with
    // VEXA_INVALID_SELECTOR.
    EXPECT_EQ(create("t.*", "w", "").reply().status(), VEXA_INVALID_DESTINATION);
    EXPECT_EQ(ex.send(211, [](MapWriter& w) { w.text("topic", "t.a").text("name", "s").text("selector", "a >"); })
                  .reply()
                  .status(),
              VEXA_INVALID_SELECTOR);

    AdminOutcome list = ex.send(30, [](MapWriter& w) { w.text("tn", "t.>"); });
    EXPECT_EQ(list.reply().body().integer("n"), 2);
    EXPECT_EQ(ex.send(30, [](MapWriter& w) { w.text("tn", "x.>"); }).reply().body().integer("n"), 0);

    // Purge names the client ID in the field the shell sends.
    EXPECT_EQ(ex.send(32, named("d", "app", "cientID")).reply().status(), 0);
    // A purge whose client ID matches no durable reports VEXA_NOT_FOUND.
    EXPECT_EQ(ex.send(32, named("d", "nobody", "cientID")).reply().status(), VEXA_NOT_FOUND);
    {
        std::lock_guard lock(ex.broker->mu);
        EXPECT_TRUE((ex.broker->durables[{"app", "d"}].pending.empty()));
        // A nonzero consumer marks app/d as in use, so deleting it is refused below.
        ex.broker->durables[{"app", "d"}].consumer = 77;
    }
    AdminOutcome busy = ex.send(33, named("d", "app"));
    EXPECT_EQ(busy.reply().status(), VEXA_ILLEGAL_STATE);
    EXPECT_EQ(ex.send(34).reply().status(), VEXA_ILLEGAL_STATE);  // the free one goes, the busy one stays
    {
        std::lock_guard lock(ex.broker->mu);
        // Code 34 removed the clientless "d" and kept the busy app/d, leaving one entry.
        EXPECT_EQ(ex.broker->durables.size(), 1u);
        ex.broker->durables[{"app", "d"}].consumer = 0;
    }
    EXPECT_EQ(ex.send(33, named("d")).reply().status(), 0);  // the only one of that name
    // The durable was removed by the previous request, so the same request now reports
    // VEXA_NOT_FOUND.
    EXPECT_EQ(ex.send(33, named("d")).reply().status(), VEXA_NOT_FOUND);
    EXPECT_EQ(ex.send(34).reply().status(), 0);
}

TEST(AdminConnections, ADeletedClientLosesItsLinkAndCannotComeBack) {
    AdminExchange ex;
    ServerOptions options;
    options.broker = ex.broker;
    TestServer server(options);
    // The admin user with an empty password lets both the client and the raw login below
    // authenticate.
    brokerSetUser(*ex.broker, "admin", "");
    server.start();
    BrokerClient client(server.port());
    ASSERT_TRUE(client.open("ft", true, true));  // fault tolerant: it would come back
    AdminOutcome done = ex.send(101, [&](MapWriter& w) { w.int64("connID", client.conid); });
    ASSERT_EQ(done.reply().props().boolean("found"), true);
    // True while the server still has an open link carrying the deleted client's connection id.
    auto open = [&] {
        for (const LinkInfo& link : server.links())
            if (link.open && link.conid == client.conid) return true;
        return false;
    };
    // The link is not checked just once; the test polls every 5 ms for up to 20 seconds for it to
    // close.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (open() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(open());

    RawClient again(server.port());
    ASSERT_TRUE(again.handshake());
    Props p = RawClient::loginProps("admin", "", "ft");
    // Logging in again with the deleted connection id, as a fault-tolerant client would, is
    // expected to fail with VEXA_NOT_PERMITTED.
    p.set("conid", Value::longv(client.conid));
    auto r = again.request(wire::kLogin, 1, p);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->kind, wire::kFailure);
    EXPECT_EQ(r->props.integer("err"), VEXA_NOT_PERMITTED);
    // Neither the deleted connection nor the refused login appears in the listing.
    EXPECT_EQ(ex.send(100).reply().body().integer("n"), 0);
    // A fresh login of the same client is welcome.
    BrokerClient fresh(server.port());
    EXPECT_TRUE(fresh.open("ft"));
}

TEST(AdminDurables, StaticOnesAreCommittedAndReadBackDynamicOnesAreNot) {
    std::string dir = freshFolder("durables");
    std::string path = dir + "/server.conf";
    AdminExchange ex;
    std::string why;
    // The broker is tied to a config path in an empty folder, so the commit below writes its
    // durables there.
    ASSERT_TRUE(adminLoadConfig(*ex.broker, path, nullptr, &why)) << why;
    AdminOutcome created = ex.send(211, [](MapWriter& w) {
        // The selector holds spaces and quotes, which the saved line must keep intact.
        w.text("topic", "t.a").text("name", "d1").text("clientID", "app").text("selector", "x = 'a b'");
        w.boolean("nolocal", true);
    });
    ASSERT_EQ(created.reply().status(), 0) << created.reply().err();
    // A durable created by request is static and counts as a change to commit.
    EXPECT_TRUE(created.reply().changed());
    ex.send(211, [](MapWriter& w) { w.text("topic", "t.b").text("name", "d2"); });
    {
        std::lock_guard lock(ex.broker->mu);
        // Inserted directly like a subscription, d3 is dynamic and must not be written to the
        // file.
        auto& subscribed = ex.broker->durables[{"app", "d3"}];
        subscribed.name = "d3";
        subscribed.clientId = "app";
        subscribed.topic = "t.c";
    }
    // Code 199 commits the configuration to the file.
    ASSERT_EQ(ex.send(199).reply().status(), 0);
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    std::string saved = text.str();
    // Both lines are expected in this order; the selector option is wrapped in double quotes
    // because its value contains spaces, and flags such as nolocal are written bare.
    EXPECT_NE(saved.find("\ndurable t.b d2\ndurable t.a d1 clientid=app \"selector=x = 'a b'\" nolocal\n"),
              std::string::npos)
        << saved;
    EXPECT_EQ(saved.find("d3"), std::string::npos) << saved;

    AdminExchange again;
    // A fresh exchange reloads the file and is expected to restore d1's selector and nolocal flag,
    // now marked static.
    ASSERT_TRUE(adminLoadConfig(*again.broker, path, nullptr, &why)) << why;
    AdminOutcome shown = again.send(31, [](MapWriter& w) { w.text("name", "d1").text("clientID", "app"); });
    ASSERT_EQ(shown.reply().props().boolean("found"), true);
    EXPECT_EQ(shown.reply().body().text("selector"), "x = 'a b'");
    EXPECT_EQ(shown.reply().body().boolean("nolocal"), true);
    EXPECT_EQ(shown.reply().body().boolean("dyn"), false);
    EXPECT_EQ(again.send(30).reply().body().integer("n"), 2);
    // Deleting a static durable is a change to commit.
    EXPECT_TRUE(again.send(33, [](MapWriter& w) { w.text("name", "d2"); }).reply().changed());

    // Overwriting the file with a wildcard topic makes loading fail, with the reason given in why.
    std::ofstream(path) << "durable t.* d9\n";
    EXPECT_FALSE(adminLoadConfig(*again.broker, path, nullptr, &why));
    EXPECT_NE(why.find("Invalid topic name 't.*'"), std::string::npos) << why;
    ASSERT_EQ(std::system(("rm -rf '" + dir + "'").c_str()), 0);
}

}  // namespace
}  // namespace vexts::test
