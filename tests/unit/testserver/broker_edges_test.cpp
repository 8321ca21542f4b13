// The broker's less travelled paths: header flags, selectors over header
// fields and provider properties, browser order, durable subscriptions on
// temporary topics, traffic counters and what a broken client may send.
#include "broker_fixture.h"

#include "admin_hook.h"
#include "broker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

namespace vexts {
namespace {

using test::BrokerClient;
using test::ConsumerOptions;
using test::Delivery;
using test::Outgoing;
using namespace std::chrono_literals;

using test::consumerProps;
using test::selectorWire;

// Adds two helpers to the shared server fixture: a snapshot of the broker's trace lines, and a
// browser that pages through a queue the way the client library does. Tests can then compare whole
// browse results as lists of message texts.
class BrokerEdgeTest : public test::BrokerServerTest {
protected:
    // The broker's mutex is held only while copying. Callers get a vector they can scan freely
    // while broker threads keep appending trace lines.
    std::vector<std::string> traces() {
        auto b = server->broker();
        std::lock_guard lock(b->mu);
        return {b->traceLines.begin(), b->traceLines.end()};
    }
    // Every text a browser on `queue` pages through, fetching as the library does.
    std::vector<std::string> browseAll(BrokerClient& c, const std::string& queue, const char* selector = nullptr,
                                       const std::function<void()>& betweenPages = {}) {
        // Each call opens its own session, so repeated browseAll calls on one client each work
        // with a browser of their own.
        int64_t s = c.session();
        Props create = BrokerClient::sess(s);
        create.set("dest", Value::string(queue));
        EXPECT_TRUE(c.ok(wire::kCreateBrowser, create));
        // The selector is set after the browser is created, so it is not part of the creation
        // request. It rides on every kBrowse request copied from `create` below.
        if (selector) create.set("selbytes", Value::bytes(selectorWire(selector)));
        // Each id of a list is fetched by itself; the last one with "last" too,
        // which brings the next list along.
        std::vector<std::string> seen;
        // A browse without "msgseq" asks for a page. The reply may carry one message in "msg" and
        // the sequence ids of the rest of that page in "seqs".
        auto r = c.call(wire::kBrowse, create);
        // The cap of 100 pages ends the walk even if the broker keeps answering. A missing reply
        // or a failure reply also ends it, and what was seen so far is returned.
        for (int page = 0; page < 100 && r && r->kind == wire::kSuccess; ++page) {
            if (r->props.has("msg")) seen.push_back(textOf(*r));
            const Value* ids = r->props.find("seqs");
            // A reply without "seqs" means there is nothing past this page.
            if (!ids) break;
            std::vector<int64_t> list;
            // "seqs" is a run of varlongs back to back. It is read until the stream is exhausted,
            // so its length alone decides the count.
            vex::Stream in = vex::Stream::parser(ids->s.data(), ids->s.size());
            while (in.remaining()) list.push_back(test::varlong(in));
            // The hook runs after the ids are known and before any of them is fetched. This lets a
            // test take messages off the queue between the broker listing them and the browser
            // asking for them.
            if (betweenPages) betweenPages();
            // Every id but the last is fetched alone. An id whose message is gone by then yields
            // no "msg" and is simply passed over.
            for (size_t i = 0; i + 1 < list.size(); ++i) {
                Props one = create;
                one.set("msgseq", Value::longv(list[i]));
                auto m = c.call(wire::kBrowse, one);
                if (m && m->props.has("msg")) seen.push_back(textOf(*m));
            }
            // The last id is fetched with "last" set to itself. The reply brings that message, if
            // it is still there, together with the next list, and it drives the next turn of the
            // loop. With pages of two, the first reply carries one message and at most one id.
            Props lastOne = create;
            lastOne.set("msgseq", Value::longv(list.back()));
            lastOne.set("last", Value::longv(list.back()));
            r = c.call(wire::kBrowse, lastOne);
        }
        return seen;
    }
    // Precondition: `r` must carry "msg", which callers check first. The embedded bytes are parsed
    // as a delivery, the text is copied out, and the parsed message is destroyed before returning.
    // An unparsable one shows as "<bad>", so a comparison fails visibly.
    static std::string textOf(const ReceivedFrame& r) {
        const Value* m = r.props.find("msg");
        Delivery d;
        std::vector<uint8_t> bytes(m->s.begin(), m->s.end());
        if (!test::parseDelivery(bytes, d)) return "<bad>";
        std::string text = d.text;
        vexaMsg_Destroy(d.msg);
        return text;
    }
};

// True when one and the same line holds both substrings. With `b` left empty the second search
// always succeeds, so only `a` counts.
bool anyContains(const std::vector<std::string>& lines, const std::string& a, const std::string& b = "") {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
        return l.find(a) != std::string::npos && l.find(b) != std::string::npos;
    });
}

// ---- header flags ----

TEST_F(BrokerEdgeTest, DisabledSenderHidesTheUserFromSelectorsAndTraces) {
    auto c = client();
    ConsumerOptions byUser;
    // Only messages whose user is "admin" match. That is the one user the fixture creates, so a
    // message this selector misses had its sender hidden.
    byUser.selbytes = selectorWire("JMSXUserID = 'admin'");
    ASSERT_GT(c->consumer(c->session(22), "q", byUser), 0);
    auto p = client();
    Outgoing open = msg("open");
    // Traced normally, with the sender visible.
    open.stringProps.push_back({"JMS_KAVRO_MSG_TRACE", "on"});
    p->sendMessage(open);
    Outgoing hidden = msg("hidden");
    // "hidden" carries both the disable-sender flag and a trace request that asks for its body.
    hidden.boolProps = {"JMS_KAVRO_DISABLE_SENDER"};
    hidden.stringProps.push_back({"JMS_KAVRO_MSG_TRACE", "Body"});
    // Waiting for the reply makes sure the broker has stored and traced "hidden" before the checks
    // below.
    ASSERT_EQ(p->sendWaiting(hidden)->kind, wire::kSuccess);
    auto d = c->next();
    ASSERT_TRUE(d);
    EXPECT_EQ(d->text, "open");
    // "hidden" never matches the selector and stays queued, so the depth is 1.
    EXPECT_TRUE(c->quiet(100));
    EXPECT_EQ(server->queueDepth("q"), 1);

    auto lines = traces();
    // Trace lines name the producer by its connection id.
    const std::string from = "received from connection " + std::to_string(p->conid);
    EXPECT_TRUE(anyContains(lines, "on queue 'q' " + from + " (user admin)"));
    // The delivery of "open" is traced too, with its delivery count.
    EXPECT_TRUE(anyContains(lines, "delivered to consumer", "(delivery count 0)"));
    // Traced with its body, and without the sender's name.
    EXPECT_TRUE(anyContains(lines, from, "Body={string:'hidden'"));
    EXPECT_FALSE(anyContains(lines, "hidden", "(user admin)"));
    // Untraced messages leave no lines.
    size_t before = lines.size();
    p->sendWaiting(msg("quiet"));
    EXPECT_EQ(traces().size(), before);
}

TEST_F(BrokerEdgeTest, XaSendFlagTravelsUnchanged) {
    auto c = client();
    c->consumer(c->session(22), "q");
    auto p = client();
    // Encodes with the library encoder, then patches one header byte in place instead of building
    // the frame by hand.
    std::vector<uint8_t> frame = test::encodeMessage(msg("xa"));
    // The flags field (tag 63, a one-byte typed long) in the headers: set 16.
    const std::vector<uint8_t> plain{63, 2, 0};
    // The search starts at offset 16, past the frame prefix, so only header bytes can match. The
    // first hit is the one patched.
    auto at = std::search(frame.begin() + 16, frame.end(), plain.begin(), plain.end());
    ASSERT_NE(at, frame.end());
    // The third byte of the triple is the value, raised from 0 to 16.
    at[2] = 16;
    p->send(frame);
    auto d = c->next();
    ASSERT_TRUE(d);
    const std::vector<uint8_t> flagged{63, 2, 16};
    // Finding the same triple in the delivered frame shows the broker passed the flags on as they
    // came.
    EXPECT_NE(std::search(d->raw.begin(), d->raw.end(), flagged.begin(), flagged.end()), d->raw.end());
    EXPECT_EQ(d->text, "xa");
}

TEST_F(BrokerEdgeTest, UndeliverableMessagesAreKeptOnlyWhenAsked) {
    // Expired ones for a topic subscriber.
    auto sub = client();
    ConsumerOptions topic;
    // Type 2 makes this a topic subscription, as in the other topic tests.
    topic.type = 2;
    sub->consumer(sub->session(22), "t", topic);
    auto p = client();
    // Two messages that differ only in the preserve flag.
    for (bool keep : {true, false}) {
        Outgoing o = msg(keep ? "kept" : "lost", 4, "t");
        o.destType = 2;
        // 1000 lies long past, so both are expired on arrival.
        o.expiration = 1000;
        o.preserveUndelivered = keep;
        p->sendMessage(o);
    }
    Outgoing live = msg("live", 4, "t");
    live.destType = 2;
    p->sendMessage(live);
    auto d = sub->next();
    ASSERT_TRUE(d);
    // Only the live message reaches the subscriber, and only "kept" lands on "$sys.undelivered".
    EXPECT_EQ(d->text, "live");
    EXPECT_TRUE(sub->quiet(100));
    EXPECT_EQ(server->queueDepth("$sys.undelivered"), 1);

    // Messages left on a temporary queue whose connection ends.
    const std::string name = "$TMP$.TESTSRV.9.9.1";
    {
        auto owner = client();
        int64_t s = owner->session();
        // The temporary queue belongs to `owner`'s connection. Leaving the block closes that
        // connection with both messages still on the queue.
        test::createTemp(*owner, s, name);
        Outgoing keep = msg("kept on temp", 4, name);
        keep.preserveUndelivered = true;
        ASSERT_EQ(owner->sendWaiting(keep)->kind, wire::kSuccess);
        ASSERT_EQ(owner->sendWaiting(msg("lost on temp", 4, name))->kind, wire::kSuccess);
    }
    // Nothing replies when a socket closes, so the test polls up to 250 × 20 ms = 5 s for the
    // undelivered queue to reach 2.
    for (int i = 0; i < 250 && server->queueDepth("$sys.undelivered") < 2; ++i) std::this_thread::sleep_for(20ms);
    auto u = client();
    u->consumer(u->session(22), "$sys.undelivered");
    std::vector<std::string> texts;
    for (int i = 0; i < 2; ++i) {
        auto one = u->next();
        ASSERT_TRUE(one);
        texts.push_back(one->text);
    }
    // The two messages come from different sources, so they are sorted before comparing.
    std::sort(texts.begin(), texts.end());
    // Neither unpreserved message, from the topic or from the temporary queue, was kept.
    EXPECT_EQ(texts, (std::vector<std::string>{"kept", "kept on temp"}));
    EXPECT_TRUE(u->quiet(100));
}

// ---- selectors and browsers ----

TEST_F(BrokerEdgeTest, SelectorsSeeHeaderFieldsAndProviderProperties) {
    auto p = client();
    // Three messages with distinct header fields. "a" has priority 7, a type, a correlation id, a
    // message id, timestamp 1000 and group g1. "b" has priority 2, is non-persistent, and has
    // timestamp 5000 and group g2. "c" has priority 4 and defaults.
    Outgoing a = msg("a", 7);
    a.type = "t1";
    a.correlationId = "c1";
    a.messageId = "ID:a";
    a.timestamp = 1000;
    a.stringProps.push_back({"JMSXGroupID", "g1"});
    p->sendMessage(a);
    Outgoing b = msg("b", 2);
    // Delivery mode 1 is what the NON_PERSISTENT case below matches.
    b.deliveryMode = 1;
    b.timestamp = 5000;
    b.stringProps.push_back({"JMSXGroupID", "g2"});
    p->sendMessage(b);
    // The waiting send makes sure all three are stored before any consumer or browser looks.
    ASSERT_EQ(p->sendWaiting(msg("c", 4))->kind, wire::kSuccess);
    // "c" goes out once and comes back unacknowledged: its second attempt waits.
    {
        auto c = client();
        // In session mode 2, a consumer closed without acknowledging gives its message back with a
        // raised delivery count.
        int64_t s = c->session(2);
        ConsumerOptions four;
        // The selector picks only "c", so "a" and "b" are never delivered.
        four.selbytes = selectorWire("JMSPriority = 4");
        int64_t id = c->consumer(s, "q", four);
        auto d = c->next();
        ASSERT_TRUE(d);
        ASSERT_EQ(d->text, "c");
        ASSERT_TRUE(c->ok(wire::kCloseConsumer, consumerProps(s, id)));
    }
    struct Case {
        const char* selector;
        std::vector<std::string> texts;
    };
    // Browsers list in delivery order, highest priority first, so each expected list runs a (7), c
    // (4), b (2). JMSXDeliveryCount is 1 for the untouched messages and 2 for "c", the header
    // count plus one. JMSType IS NULL matches the two messages without a type.
    const Case cases[] = {
        {"JMSPriority > 5", {"a"}},
        {"JMSType = 't1'", {"a"}},
        {"JMSCorrelationID = 'c1'", {"a"}},
        {"JMSMessageID = 'ID:a'", {"a"}},
        {"JMSTimestamp >= 5000", {"b"}},
        {"JMSDeliveryMode = 'NON_PERSISTENT'", {"b"}},
        {"JMSDeliveryMode = 'PERSISTENT'", {"a", "c"}},
        {"JMSXGroupID IN ('g1', 'g2')", {"a", "b"}},
        {"JMSXDeliveryCount > 1", {"c"}},
        {"JMSXDeliveryCount = 1", {"a", "b"}},
        {"JMSXUserID = 'admin'", {"a", "c", "b"}},
        {"JMSType IS NULL", {"c", "b"}},
    };
    auto viewer = client();
    // Each case is streamed with its selector, so a failure names it.
    for (const Case& k : cases) EXPECT_EQ(browseAll(*viewer, "q", k.selector), k.texts) << k.selector;
    // Browsing consumed nothing.
    EXPECT_EQ(server->queueDepth("q"), 3);
}

TEST_F(BrokerEdgeTest, BrowsersPageInDeliveryOrder) {
    // Pages of two, so the walk crosses several pages.
    server->setBrowserPage(2);
    auto p = client();
    // Delivery order puts the 9s first in arrival order ("1", "3"), then the 4s ("2", "5"), then
    // priority 1 ("0") and priority 0 ("4").
    const int priorities[] = {1, 9, 4, 9, 0, 4};
    for (int i = 0; i < 6; ++i) p->sendMessage(msg(std::to_string(i), priorities[i]));
    // The kStop reply follows the six sends on the same link, so all six are stored before
    // browsing.
    ASSERT_TRUE(p->ok(wire::kStop, {}));
    const std::vector<std::string> order{"1", "3", "2", "5", "0", "4"};
    auto viewer = client();
    EXPECT_EQ(browseAll(*viewer, "q"), order);
    // Messages taken away before the browser fetches them, the last of its
    // list among them, are skipped without losing the browser's place.
    server->setConsumerWindow(2);  // the taker gets two messages and no more
    std::unique_ptr<BrokerClient> taker;
    // The hook acts only once, after the first reply has brought "1" and listed "3". Fetching "3"
    // as the last of its list then finds nothing, but still brings the next list.
    auto seen = browseAll(*viewer, "q", nullptr, [&] {
        if (taker) return;
        taker = client();
        taker->consumer(taker->session(22), "q");
        for (int i = 0; i < 2; ++i) ASSERT_TRUE(taker->next());
    });
    EXPECT_EQ(seen, (std::vector<std::string>{"1", "2", "5", "0", "4"}));
    // Two of the six were taken.
    EXPECT_EQ(server->queueDepth("q"), 4);
    // The selector drops the priority 9 messages, which the taker already holds.
    EXPECT_EQ(browseAll(*viewer, "q", "JMSPriority < 9"), (std::vector<std::string>{"2", "5", "0", "4"}));
}

// ---- durable subscriptions ----

TEST_F(BrokerEdgeTest, DurablesAreRefusedOnTemporaryTopics) {
    auto c = client("cid");
    int64_t s = c->session();
    // A temporary topic (type 2) registered by this connection. The second name below was never
    // registered.
    const std::string registered = "$TMP$.TESTSRV.1.1.7";
    test::createTemp(*c, s, registered, 2);
    ConsumerOptions durable;
    durable.type = 2;
    durable.durable = "d";
    // Both names are refused with err 3, whether registered or not.
    for (const std::string& name : {registered, std::string("$TMP$.TESTSRV.1.1.8")}) {
        auto r = c->createConsumer(s, name, durable);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->kind, wire::kFailure) << name;
        EXPECT_EQ(r->props.integer("err"), 3) << name;
    }
    // -1 means no durable "d" exists for client "cid", so the refusals left nothing behind.
    EXPECT_EQ(server->durableDepth("cid", "d"), -1);
    ConsumerOptions plain;
    plain.type = 2;
    // A plain subscriber on the same temporary topic is accepted; only the durable kind is
    // refused.
    EXPECT_GT(c->consumer(s, registered, plain), 0);
}

TEST_F(BrokerEdgeTest, NoLocalDurableSkipsItsOwnClientWhileAway) {
    auto c = client("cid");
    int64_t s = c->session();
    ConsumerOptions durable;
    durable.type = 2;
    durable.durable = "d";
    // noLocal on a durable means messages from its own client are not kept for it.
    durable.noLocal = true;
    int64_t id = c->consumer(s, "t", durable);
    // Closed so that the durable is away while both messages are published.
    ASSERT_TRUE(c->ok(wire::kCloseConsumer, consumerProps(s, id)));
    Outgoing own = msg("own", 4, "t");
    own.destType = 2;
    ASSERT_EQ(c->sendWaiting(own)->kind, wire::kSuccess);
    auto other = client();
    Outgoing theirs = msg("theirs", 4, "t");
    theirs.destType = 2;
    ASSERT_EQ(other->sendWaiting(theirs)->kind, wire::kSuccess);
    // Only "theirs" was held for the durable, and reattaching below delivers just that.
    EXPECT_EQ(server->durableDepth("cid", "d"), 1);
    c->consumer(s, "t", durable);
    auto d = c->next();
    ASSERT_TRUE(d);
    EXPECT_EQ(d->text, "theirs");
}

// ---- traffic ----

TEST_F(BrokerEdgeTest, TrafficCountsClientMessagesAndRatesCoverWholeIntervals) {
    auto broker = server->broker();
    // A long interval: nothing is complete yet, so the rates stay 0 however busy.
    brokerTotals(*broker, 60000);
    auto c = client();
    c->consumer(c->session(22), "q");
    auto p = client();
    for (int i = 0; i < 5; ++i) p->sendMessage(msg("12345"));
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(c->next());
    // Counts and sizes are cumulative and update at once, unlike the rates.
    BrokerTotals t = brokerTotals(*broker);
    EXPECT_EQ(t.inCount, 5);
    EXPECT_EQ(t.outCount, 5);
    // The same messages went in and came out, so the byte totals match.
    EXPECT_EQ(t.inSize, t.outSize);
    // Five bodies of five bytes make 25 bytes at least.
    EXPECT_GT(t.inSize, 5 * 5 - 1);
    EXPECT_EQ(t.inRate, 0);
    EXPECT_EQ(t.outRate, 0);

    // One-second intervals: the 4 messages of the first are its rate once it ends.
    brokerTotals(*broker, 1000);
    for (int i = 0; i < 4; ++i) p->sendMessage(msg("abc"));
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(c->next());
    BrokerTotals r;
    // Polls up to 500 × 10 ms = 5 s for the first interval to close and its rate to show.
    for (int i = 0; i < 500 && r.inRate == 0; ++i) {
        std::this_thread::sleep_for(10ms);
        r = brokerTotals(*broker);
    }
    EXPECT_EQ(r.inRate, 4);
    EXPECT_EQ(r.outRate, 4);
    EXPECT_EQ(r.inByteRate, r.outByteRate);
    // Counts run on across the interval change: 5 + 4 = 9.
    EXPECT_EQ(r.inCount, 9);
}

TEST_F(BrokerEdgeTest, InfoRatesLeaveAdminTrafficOut) {
    auto c = client();
    int64_t s = c->session(22);
    const std::string tmp = "$TMP$.TESTSRV.5.5.1";
    test::createTemp(*c, s, tmp);
    // A consumer on the temporary queue receives the admin replies addressed to it.
    ASSERT_GT(c->consumer(s, tmp), 0);
    // Requests and replies in quick succession: were they counted, a few
    // milliseconds between two requests would show as hundreds per second.
    for (int arseq = 1; arseq <= 3; ++arseq) {
        // Admin request code 120, numbered 1 to 3 by arseq, replying to the temporary queue.
        c->send(test::adminFrame(120, arseq, tmp));
        auto info = c->next();
        ASSERT_TRUE(info);
        admin::Fields body = admin::Fields::body(info->msg);
        // The rates reported inside the reply stay 0 on every round.
        EXPECT_EQ(body.integer("inrm"), 0) << arseq;
        EXPECT_EQ(body.integer("outrm"), 0) << arseq;
        EXPECT_EQ(body.integer("inrb"), 0) << arseq;
    }
    BrokerTotals t = brokerTotals(*server->broker());
    // Admin requests and replies stay out of the broker totals as well.
    EXPECT_EQ(t.inCount, 0);
    EXPECT_EQ(t.outCount, 0);
}

// ---- broken and hostile clients ----

TEST_F(BrokerEdgeTest, RequestsWithMissingOrForeignFieldsFailCleanly) {
    auto c = client();
    int64_t s = c->session(2);
    int64_t id = c->consumer(s, "q");
    ASSERT_GT(id, 0);
    // Maps a reply to one number: its "err" if present, otherwise 0 on success and -1 on failure,
    // and -2 when no reply came. Each expectation below is then a single comparison.
    auto bad = [&](int kind, Props p) {
        auto r = c->call(kind, p);
        return r ? r->props.integer("err").value_or(r->kind == wire::kSuccess ? 0 : -1) : -2;
    };
    Props noDest = BrokerClient::sess(s);
    noDest.set("dtype", Value::byte(1));
    // A missing "dest" gets err 3.
    EXPECT_EQ(bad(wire::kCreateConsumer, noDest), 3);
    Props wrongType = BrokerClient::sess(s);
    // A dest given as a long and a dtype given as a string: values of the wrong type also get err
    // 3.
    wrongType.set("dest", Value::longv(5));
    wrongType.set("dtype", Value::string("queue"));
    EXPECT_EQ(bad(wire::kCreateConsumer, wrongType), 3);
    Props noSession;
    noSession.set("dest", Value::string("q"));
    noSession.set("dtype", Value::byte(1));
    // A missing "sessid" gets err 1, the same code as the unknown consumer ids below.
    EXPECT_EQ(bad(wire::kCreateConsumer, noSession), 1);
    EXPECT_EQ(bad(wire::kCloseConsumer, consumerProps(s, 999)), 1);
    EXPECT_EQ(bad(wire::kStartDelivery, consumerProps(s, 999)), 1);
    // Unsubscribe without "dname" gets err 3.
    EXPECT_EQ(bad(wire::kUnsubscribe, BrokerClient::sess(s)), 3);
    // The session was opened in mode 2, not transacted, so commit gets err 1.
    EXPECT_EQ(bad(wire::kCommit, BrokerClient::sess(s)), 1);
    Props junk = BrokerClient::sess(s);
    // A one-byte "seqs" of 0xff is refused with err 5, the code a malformed data frame also gets.
    junk.set("seqs", Value::bytes(std::string("\xff", 1)));
    EXPECT_EQ(bad(wire::kAcknowledge, junk), 5);
    Props browseNothing = BrokerClient::sess(s);
    // Browse with nothing set beyond the session still succeeds.
    EXPECT_EQ(bad(wire::kBrowse, browseNothing), 0);

    // Another connection cannot acknowledge this consumer's messages.
    auto p = client();
    p->sendMessage(msg("mine"));
    auto d = c->next();
    ASSERT_TRUE(d);
    auto intruder = client();
    int64_t is = intruder->session(2);
    // The intruder's ack is answered with success, yet it changes nothing: recover on the owner's
    // session still redelivers "mine".
    EXPECT_TRUE(intruder->ack(is, {{id, d->seq}}));
    EXPECT_TRUE(c->ok(wire::kRecover, BrokerClient::sess(s)));
    auto again = c->next();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->text, "mine");
    EXPECT_TRUE(again->redelivered);

    // Nor browse its temporary queue.
    const std::string temp = "$TMP$.TESTSRV.3.3.1";
    test::createTemp(*c, s, temp);
    ASSERT_EQ(c->sendWaiting(msg("private", 4, temp))->kind, wire::kSuccess);
    // The request goes out on the intruder's own session.
    Props peek = BrokerClient::sess(is);
    peek.set("dest", Value::string(temp));
    auto refused = intruder->call(wire::kBrowse, peek);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->props.integer("err"), 3);
    EXPECT_FALSE(refused->props.has("msg"));
}

TEST_F(BrokerEdgeTest, ConnectionDroppedMidTransactionGivesItsMessagesBack) {
    auto p = client();
    p->sendMessage(msg("in flight"));
    {
        auto c = client();
        // A transacted session.
        int64_t s = c->session(1, true);
        c->consumer(s, "q");
        // "in flight" is delivered inside the transaction and never committed.
        ASSERT_TRUE(c->next());
        Outgoing sent = msg("never committed", 4, "out");
        // The session id puts this send inside the transaction.
        sent.sessid = s;
        c->sendMessage(sent);
        // The kStop reply follows the send on the same link, so the broker holds both when the
        // socket closes.
        ASSERT_TRUE(c->ok(wire::kStop, {}));
    }  // the socket closes without commit
    auto c2 = client();
    c2->consumer(c2->session(22), "q");
    auto d = c2->next();
    ASSERT_TRUE(d);
    EXPECT_EQ(d->text, "in flight");
    EXPECT_TRUE(d->redelivered);
    // The uncommitted send never reached "out".
    EXPECT_EQ(server->queueDepth("out"), 0);
    // A consumer closed while its connection is stopped leaves its topic messages behind without harm.
    auto stopped = client("", false);
    ConsumerOptions topic;
    topic.type = 2;
    int64_t ts = stopped->session(22);
    int64_t tid = stopped->consumer(ts, "t", topic);
    Outgoing o = msg("held", 4, "t");
    o.destType = 2;
    ASSERT_EQ(p->sendWaiting(o)->kind, wire::kSuccess);
    // Closing the consumer while stopped and then starting produces no frame; "held" left with the
    // consumer.
    EXPECT_TRUE(stopped->ok(wire::kCloseConsumer, consumerProps(ts, tid)));
    EXPECT_TRUE(stopped->ok(wire::kStart, {}));
    EXPECT_TRUE(stopped->quiet(100));
}

}  // namespace
}  // namespace vexts
