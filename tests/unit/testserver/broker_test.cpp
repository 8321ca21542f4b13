// The broker over real sockets: producers, queues, consumers, deliveries,
// acknowledgement, sessions, temporary destinations and the admin queue.
#include "broker_fixture.h"

#include "admin_hook.h"
#include "broker.h"
#include "selector/selector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <thread>

namespace vexts {
namespace {

using test::BrokerClient;
using test::Delivery;
using test::Outgoing;
using namespace std::chrono_literals;

using BrokerTest = test::BrokerServerTest;

TEST_F(BrokerTest, DeliveryFrameLayout) {
    auto c = client();
    int64_t s = c->session();
    int64_t id = c->consumer(s, "ab");
    ASSERT_GT(id, 0);
    Outgoing o = msg("hi");
    o.dest = "ab";
    c->sendMessage(o);
    auto d = c->next();
    ASSERT_TRUE(d);
    const auto& f = d->raw;
    // Kind 3, request ID 0, headers: priority 4, mode 2, count 0, the consumer's session.
    ASSERT_GE(f.size(), 24u);
    // Bytes 0–3 hold the total length (checked below), byte 8 the frame kind and bytes 9–12 the
    // request id.
    EXPECT_EQ(f[8], 3);
    EXPECT_EQ(wire::getU32(f.data() + 9), 0u);
    EXPECT_EQ(f[13], 22);
    EXPECT_EQ(f[16], 4);
    EXPECT_EQ(f[17], 2);
    EXPECT_EQ(f[18], 0);
    // Only the low byte of the session id is compared.
    EXPECT_EQ(f[19], static_cast<uint8_t>(s));
    // The frame ends with tag 25 (2-byte length 2: count 1, the consumer) and tag 26 (sequence id).
    size_t n = f.size();
    // A sequence id below 0x80 fits in one byte, so the tail is exactly seven bytes long.
    ASSERT_LT(d->seq, 0x80u);
    std::vector<uint8_t> tail(f.end() - 7, f.end());
    EXPECT_EQ(tail, (std::vector<uint8_t>{25, 0, 2, 1, static_cast<uint8_t>(id), 26, static_cast<uint8_t>(d->seq)}));
    // The leading length counts the whole frame, itself included.
    EXPECT_EQ(wire::getU32(f.data()), n);
    EXPECT_EQ(d->consumers, std::vector<int64_t>{id});
    EXPECT_EQ(d->text, "hi");
}

TEST_F(BrokerTest, WaitingSendIsAnsweredAfterStoring) {
    auto p = client();
    int64_t s = p->session();
    auto r = p->sendWaiting(msg("stored"));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->kind, wire::kSuccess);
    // A pending count of 1 right after the reply shows the message was stored before the answer.
    EXPECT_EQ(brokerDestination(*server->broker(), "q", 1).pendingCount, 1);
    auto c = client();
    c->consumer(c->session(), "q");
    auto d = c->next();
    ASSERT_TRUE(d);
    EXPECT_EQ(d->text, "stored");
    (void)s;
}

TEST_F(BrokerTest, NothingLostOrDoubledAcrossProducersInPriorityOrder) {
    constexpr int kEach = 150;
    // Each thread uses its own client. Priorities (i*7 + which) % 10 cycle through all ten values:
    // producer 1 sends 1, 8, 5, 2, … Every tenth send waits for its reply.
    auto run = [&](int which) {
        BrokerClient p(server->port());
        ASSERT_TRUE(p.open());
        p.session();
        for (int i = 0; i < kEach; ++i) {
            Outgoing o = msg(std::to_string(which) + ":" + std::to_string(i), (i * 7 + which) % 10);
            if (i % 10 == 9)
                ASSERT_EQ(p.sendWaiting(o)->kind, wire::kSuccess);
            else
                p.sendMessage(o);
        }
        // The final waiting send at priority 0 means that, once the thread ends, all of its
        // messages are stored.
        Outgoing last = msg("end" + std::to_string(which), 0);
        ASSERT_EQ(p.sendWaiting(last)->kind, wire::kSuccess);
    };
    std::thread a(run, 1), b(run, 2);
    a.join();
    b.join();
    auto c = client();
    int64_t s = c->session(22);
    c->consumer(s, "q");
    std::set<std::string> seen;
    // Everything is queued before the consumer exists, so delivered priorities may only fall.
    int lastPriority = 9;
    std::map<std::pair<int, int>, int> lastIndex;  // (producer, priority) -> index
    for (int n = 0; n < 2 * kEach + 2; ++n) {
        auto d = c->next();
        ASSERT_TRUE(d) << "after " << n;
        EXPECT_TRUE(seen.insert(d->text).second) << d->text;
        EXPECT_LE(d->priority, lastPriority);
        lastPriority = d->priority;
        // End markers are checked only for uniqueness and priority.
        if (d->text.rfind("end", 0) == 0) continue;
        int producer = d->text[0] - '0';
        int index = std::stoi(d->text.substr(2));
        auto key = std::make_pair(producer, d->priority);
        // Within one producer and one priority, indices must rise: arrival order is kept.
        if (lastIndex.count(key)) {
            EXPECT_GT(index, lastIndex[key]);
        }
        lastIndex[key] = index;
    }
    EXPECT_TRUE(c->quiet());
    EXPECT_EQ(seen.size(), size_t{2 * kEach + 2});
}

TEST_F(BrokerTest, QueueMessagesGoRoundToSeveralConsumers) {
    auto c = client();
    // Two sessions on one connection, each with a consumer on "q".
    int64_t s1 = c->session(22), s2 = c->session(22);
    int64_t a = c->consumer(s1, "q"), b = c->consumer(s2, "q");
    auto p = client();
    for (int i = 0; i < 10; ++i) p->sendMessage(msg(std::to_string(i)));
    std::map<int64_t, int> per;
    std::set<std::string> texts;
    for (int i = 0; i < 10; ++i) {
        auto d = c->next();
        ASSERT_TRUE(d);
        ASSERT_EQ(d->consumers.size(), 1u);
        per[d->consumers[0]]++;
        texts.insert(d->text);
    }
    // Ten messages split evenly, five to each consumer.
    EXPECT_EQ(per[a], 5);
    EXPECT_EQ(per[b], 5);
    EXPECT_EQ(texts.size(), 10u);
}

// Closing a session returns what it was sent and has not acknowledged; in
// client mode those messages come back with their delivery count raised.
TEST_F(BrokerTest, SessionCloseReturnsUnacknowledgedMessages) {
    struct Case {
        int ackMode;
        int acked;           // messages acknowledged before the close
        int returned;        // messages that come back
        int deliveryCount;   // their count
    };
    // Mode 2 acknowledges one message, and two come back with count 1. Mode 1 acknowledges two,
    // and one comes back with count 0. Mode 22 gets nothing back.
    for (Case k : {Case{2, 1, 2, 1}, Case{1, 2, 1, 0}, Case{22, 0, 0, 0}}) {
        SCOPED_TRACE("mode " + std::to_string(k.ackMode));
        std::string q = "close" + std::to_string(k.ackMode);
        auto c = client();
        int64_t s = c->session(k.ackMode);
        int64_t id = c->consumer(s, q);
        auto p = client();
        for (int i = 0; i < 3; ++i) p->sendMessage(msg(std::to_string(i), 4, q));
        std::vector<Delivery> got;
        for (int i = 0; i < 3; ++i) got.push_back(*c->next());
        std::vector<std::pair<int64_t, uint64_t>> acks;
        // The first k.acked messages are acknowledged, in delivery order.
        for (int i = 0; i < k.acked; ++i) acks.emplace_back(id, got[static_cast<size_t>(i)].seq);
        if (!acks.empty()) {
            ASSERT_TRUE(c->ack(s, acks));
        }
        ASSERT_TRUE(c->ok(wire::kCloseSession, BrokerClient::sess(s)));

        auto other = client();
        other->consumer(other->session(22), q);
        for (int i = 0; i < k.returned; ++i) {
            auto d = other->next();
            ASSERT_TRUE(d);
            // The returned messages are those after the acknowledged ones, and their text is their
            // index.
            EXPECT_EQ(d->text, std::to_string(k.acked + i));
            EXPECT_EQ(d->deliveryCount, k.deliveryCount);
            EXPECT_EQ(d->redelivered, k.deliveryCount > 0);
            EXPECT_EQ(d->seq, got[static_cast<size_t>(k.acked + i)].seq);  // the same sequence id
            if (k.deliveryCount > 0) {
                int32_t count = 0;
                EXPECT_EQ(vexaMsg_GetIntProperty(d->msg, "JMSXDeliveryCount", &count), VEXA_OK);
                // The property is one above the header count: 1 becomes 2.
                EXPECT_EQ(count, k.deliveryCount + 1);
            }
        }
        EXPECT_TRUE(other->quiet());
    }
}

TEST_F(BrokerTest, DroppedConnectionReturnsItsMessages) {
    auto p = client();
    {
        auto c = client();
        c->consumer(c->session(2), "q");
        p->sendMessage(msg("one"));
        // Delivered on a mode 2 session and left unacknowledged when the socket closes.
        ASSERT_TRUE(c->next());
    }  // the socket closes without a goodbye
    auto c2 = client();
    c2->consumer(c2->session(22), "q");
    auto d = c2->next();
    ASSERT_TRUE(d);
    EXPECT_EQ(d->text, "one");
    EXPECT_TRUE(d->redelivered);
}

// The dropped connection's messages reach a consumer that was already
// waiting at once, not with the next frame written to it.
TEST_F(BrokerTest, DroppedConnectionReturnsItsMessagesToAWaitingConsumer) {
    auto p = client();
    auto c2 = client();
    {
        auto c = client();
        c->consumer(c->session(2), "q");
        p->sendMessage(msg("one"));
        ASSERT_TRUE(c->next());
        c2->consumer(c2->session(22), "q");
        // The kReceiveSync reply makes c2's consumer active before the drop.
        ASSERT_TRUE(c2->ok(wire::kReceiveSync, {}));  // its consumer takes messages now
    }  // the socket closes without a goodbye
    // "one" arrives without c2 sending anything more.
    auto d = c2->next();
    ASSERT_TRUE(d);
    EXPECT_EQ(d->text, "one");
    EXPECT_TRUE(d->redelivered);
}

TEST_F(BrokerTest, TemporaryQueueRoutesAndDiesWithItsConnection) {
    const std::string name = "$TMP$.TESTSRV.1.1.1";
    auto p = client();
    {
        auto c = client();
        int64_t s = c->session();
        test::createTemp(*c, s, name);
        int64_t id = c->consumer(s, name);
        ASSERT_GT(id, 0);
        // Another connection may send to it but not consume from it.
        auto refused = p->createConsumer(p->session(), name, {});
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->kind, wire::kFailure);
        EXPECT_EQ(refused->props.integer("err"), 3);
        p->sendMessage(msg("to temp", 4, name));
        auto d = c->next();
        ASSERT_TRUE(d);
        EXPECT_EQ(d->text, "to temp");
        auto dests = brokerDestinations(*server->broker());
        // The destination list marks the queue as temporary.
        EXPECT_TRUE(std::any_of(dests.begin(), dests.end(),
                                [&](const DestTraffic& t) { return t.name == name && t.temporary; }));
        ASSERT_TRUE(c->ok(wire::kCloseSession, BrokerClient::sess(s)));
    }
    // Closing the socket ends the connection and its temporary queue.
    for (int i = 0; i < 100; ++i) {
        auto dests = brokerDestinations(*server->broker());
        if (std::none_of(dests.begin(), dests.end(), [&](const DestTraffic& t) { return t.name == name; })) return;
        std::this_thread::sleep_for(20ms);
    }
    FAIL() << "the temporary queue outlived its connection";
}

// ---- the admin queue ----

TEST_F(BrokerTest, AdminRequestsReachTheEngineAndRepliesTheRequester) {
    std::atomic<int> calls{0};
    {
        std::lock_guard lock(server->broker()->mu);
        // The handler is set under the broker mutex. It counts its calls and returns two replies:
        // the first carries status code × 2 and the requesting user, and the second has status -1
        // and 150 where the first has 0.
        server->broker()->adminHandler = [&](const AdminCall& call) {
            calls++;
            int32_t code = 0;
            vexaMsg_GetIntProperty(call.request, "code", &code);
            AdminResult r;
            vexaMapMsg reply = nullptr;
            vexaMapMsg_Create(&reply);
            vexaMsg_SetIntProperty(reply, "status", code * 2);
            vexaMapMsg_SetString(reply, "user", call.user.c_str());
            r.replies.push_back({reply, 0});
            vexaMapMsg late = nullptr;
            vexaMapMsg_Create(&late);
            vexaMsg_SetIntProperty(late, "status", -1);
            r.replies.push_back({late, 150});
            return r;
        };
    }
    auto c = client();
    int64_t s = c->session();
    const std::string tmp = "$TMP$.ADMIN.1";
    test::createTemp(*c, s, tmp);
    c->consumer(s, tmp);
    // An admin request with code 21 replying to the connection's temporary queue.
    Outgoing req = msg("", 4, kAdminQueue);
    req.replyTo = tmp;
    req.intProps.push_back({"code", 21});
    auto sent = c->sendWaiting(req);
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->kind, wire::kSuccess);
    auto d = c->next();
    ASSERT_TRUE(d);
    EXPECT_EQ(d->kind, 5);  // a map message
    int32_t status = 0;
    EXPECT_EQ(vexaMsg_GetIntProperty(d->msg, "status", &status), VEXA_OK);
    // Code 21 doubled gives 42.
    EXPECT_EQ(status, 42);
    const char* user = nullptr;
    EXPECT_EQ(vexaMapMsg_GetString(d->msg, "user", &user), VEXA_OK);
    // The handler saw the requester's login.
    EXPECT_STREQ(user, "admin");
    vexaDestination dest = 0;
    // The second reply comes later, so the wait is longer.
    auto late = c->next(5000);
    ASSERT_TRUE(late);
    EXPECT_EQ(vexaMsg_GetIntProperty(late->msg, "status", &status), VEXA_OK);
    EXPECT_EQ(status, -1);
    // One handler call produced both replies.
    EXPECT_EQ(calls.load(), 1);
    (void)dest;
}

TEST_F(BrokerTest, AdminQueueWithoutEngineRefusesWaitingSends) {
    {
        std::lock_guard lock(server->broker()->mu);
        // With no handler, the admin queue has no engine behind it.
        server->broker()->adminHandler = nullptr;
    }
    auto c = client();
    c->session();
    auto r = c->sendWaiting(msg("", 4, kAdminQueue));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->kind, wire::kFailure);
    // The failure description names the admin queue.
    EXPECT_TRUE(r->props.text("desc").value_or("").find("$sys.admin") != std::string::npos);
    c->sendMessage(msg("", 4, kAdminQueue));  // dropped; the link stays usable
    EXPECT_TRUE(c->ok(wire::kStop, {}));
}

TEST_F(BrokerTest, AdminEngineMayCloseTheRequestersLink) {
    {
        std::lock_guard lock(server->broker()->mu);
        // A handler asking to close the link, with no replies.
        server->broker()->adminHandler = [](const AdminCall&) {
            AdminResult r;
            r.closeLink = true;
            return r;
        };
    }
    auto c = client();
    c->session();
    c->sendMessage(msg("", 4, kAdminQueue));
    EXPECT_TRUE(c->closedByPeer());
}

}  // namespace
}  // namespace vexts

namespace vexts {
namespace {

using test::BrokerClient;
using test::ConsumerOptions;
using test::Delivery;
using test::Outgoing;
using namespace std::chrono_literals;

using test::consumerProps;
using test::selectorWire;

TEST_F(BrokerTest, TopicsFanOutOneFramePerConnection) {
    auto c = client();
    ConsumerOptions topic;
    topic.type = 2;
    // Two subscribers on one connection and a third on another.
    int64_t a = c->consumer(c->session(22), "t", topic);
    int64_t b = c->consumer(c->session(22), "t", topic);
    auto d = client();
    int64_t e = d->consumer(d->session(22), "t", topic);
    auto p = client();
    for (int i = 0; i < 5; ++i) {
        Outgoing o = msg(std::to_string(i), 4, "t");
        o.destType = 2;
        p->sendMessage(o);
    }
    for (int i = 0; i < 5; ++i) {
        auto both = c->next();
        ASSERT_TRUE(both);
        EXPECT_EQ(both->text, std::to_string(i));
        std::vector<int64_t> ids = both->consumers;
        std::sort(ids.begin(), ids.end());
        // One frame reaches c, listing both of its consumer ids.
        EXPECT_EQ(ids, (std::vector<int64_t>{a, b}));
        auto one = d->next();
        ASSERT_TRUE(one);
        EXPECT_EQ(one->text, std::to_string(i));
        EXPECT_EQ(one->consumers, std::vector<int64_t>{e});
    }
    // No second copy went to c.
    EXPECT_TRUE(c->quiet(100));
}

TEST_F(BrokerTest, DurableSubscriptionKeepsMessagesWhileAway) {
    auto c = client("cid");
    // Session mode 1.
    int64_t s = c->session(1);
    ConsumerOptions durable;
    durable.type = 2;
    durable.durable = "d1";
    int64_t id = c->consumer(s, "t", durable);
    ASSERT_GT(id, 0);
    // A second subscriber on the same name is refused while the first is there.
    auto twice = c->createConsumer(s, "t", durable);
    EXPECT_EQ(twice->kind, wire::kFailure);
    auto unsubscribeBusy = c->call(wire::kUnsubscribe, [&] {
        Props p = BrokerClient::sess(s);
        p.set("dname", Value::string("d1"));
        return p;
    }());
    EXPECT_EQ(unsubscribeBusy->kind, wire::kFailure);
    ASSERT_TRUE(c->ok(wire::kCloseConsumer, consumerProps(s, id)));

    auto p = client();
    for (int i = 0; i < 3; ++i) {
        Outgoing o = msg("away" + std::to_string(i), 4, "t");
        o.destType = 2;
        p->sendMessage(o);
    }
    ASSERT_TRUE(p->ok(wire::kStop, {}));  // the sends are in
    // All three were kept while the durable was away.
    EXPECT_EQ(server->durableDepth("cid", "d1"), 3);
    int64_t back = c->consumer(s, "t", durable);
    for (int i = 0; i < 3; ++i) {
        auto d = c->next();
        ASSERT_TRUE(d);
        EXPECT_EQ(d->text, "away" + std::to_string(i));
        // The backlog goes to the new consumer id.
        EXPECT_EQ(d->consumers, std::vector<int64_t>{back});
    }
    ASSERT_TRUE(c->ok(wire::kCloseConsumer, consumerProps(s, back)));
    Props un = BrokerClient::sess(s);
    un.set("dname", Value::string("d1"));
    ASSERT_TRUE(c->ok(wire::kUnsubscribe, un));
    EXPECT_EQ(server->durableDepth("cid", "d1"), -1);
    // Unsubscribing a name already gone gets err 3.
    auto again = c->call(wire::kUnsubscribe, un);
    EXPECT_EQ(again->kind, wire::kFailure);
    EXPECT_EQ(again->props.integer("err"), 3);
}

TEST_F(BrokerTest, NoLocalSubscribersSkipTheirOwnConnection) {
    auto a = client();
    ConsumerOptions o;
    o.type = 2;
    o.noLocal = true;
    // noLocal: messages from this subscriber's own connection are skipped.
    a->consumer(a->session(22), "t", o);
    auto b = client();
    Outgoing own = msg("own", 4, "t");
    own.destType = 2;
    a->sendMessage(own);
    Outgoing other = msg("other", 4, "t");
    other.destType = 2;
    b->sendMessage(other);
    auto d = a->next();
    ASSERT_TRUE(d);
    EXPECT_EQ(d->text, "other");
    EXPECT_TRUE(a->quiet(100));
}

TEST_F(BrokerTest, RecoverAndRollbackRedeliverWithRaisedCount) {
    for (int kind : {int{wire::kRecover}, int{wire::kRollback}}) {
        SCOPED_TRACE(kind);
        std::string q = "r" + std::to_string(kind);
        auto c = client();
        // Recover runs on a mode 2 session, rollback on a transacted one.
        int64_t s = kind == wire::kRecover ? c->session(2) : c->session(0, true);
        int64_t id = c->consumer(s, q);
        auto p = client();
        p->sendMessage(msg("a", 4, q));
        p->sendMessage(msg("b", 4, q));
        auto first = c->next();
        auto second = c->next();
        ASSERT_TRUE(first && second);
        // The reply comes before the redeliveries.
        auto r = c->call(kind, BrokerClient::sess(s));
        ASSERT_TRUE(r);
        EXPECT_EQ(r->kind, wire::kSuccess);
        for (const char* text : {"a", "b"}) {
            auto d = c->next();
            ASSERT_TRUE(d);
            EXPECT_EQ(d->text, text);
            // Each redelivery has its count raised to 1, and both go to the same consumer.
            EXPECT_EQ(d->deliveryCount, 1);
            EXPECT_EQ(d->consumers, std::vector<int64_t>{id});
        }
    }
}

TEST_F(BrokerTest, CommitConsumesAndPublishes) {
    auto c = client();
    int64_t s = c->session(0, true);
    int64_t id = c->consumer(s, "in");
    auto p = client();
    p->sendMessage(msg("work", 4, "in"));
    auto d = c->next();
    ASSERT_TRUE(d);
    // A send inside the transaction waits for the commit.
    Outgoing out = msg("result", 4, "out");
    // The session id makes the send part of the transaction.
    out.sessid = s;
    c->sendMessage(out);
    auto watcher = client();
    watcher->consumer(watcher->session(22), "out");
    // Nothing is published to "out" before the commit.
    EXPECT_TRUE(watcher->quiet(150));
    Props commit = BrokerClient::sess(s);
    // The commit acknowledges the delivery as a (consumer, sequence) pair.
    commit.set("seqs", Value::bytes(BrokerClient::pairs({{id, d->seq}})));
    ASSERT_TRUE(c->ok(wire::kCommit, commit));
    auto published = watcher->next();
    ASSERT_TRUE(published);
    EXPECT_EQ(published->text, "result");
    EXPECT_EQ(server->queueDepth("in"), 0);
    // The commit both consumed "work" and cleared it from the unacknowledged set.
    EXPECT_EQ(server->unacknowledged("in"), 0);
    // Commit with nothing delivered carries no seqs and still succeeds.
    EXPECT_TRUE(c->ok(wire::kCommit, BrokerClient::sess(s)));
    // Commit on a session that is not transacted is refused.
    EXPECT_FALSE(c->ok(wire::kCommit, BrokerClient::sess(c->session(1))));
}

TEST_F(BrokerTest, FailedCommitRollsBack) {
    auto c = client();
    int64_t s = c->session(0, true);
    int64_t id = c->consumer(s, "q");
    auto p = client();
    p->sendMessage(msg("m"));
    auto d = c->next();
    ASSERT_TRUE(d);
    // The next commit is made to fail.
    server->failNextCommits(1);
    Props commit = BrokerClient::sess(s);
    commit.set("seqs", Value::bytes(BrokerClient::pairs({{id, d->seq}})));
    auto r = c->call(wire::kCommit, commit);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->kind, wire::kFailure);
    // The failure carries err 107.
    EXPECT_EQ(r->props.integer("err"), 107);
    auto again = c->next();
    ASSERT_TRUE(again);
    // The failed commit rolled back, so the message returns with count 1.
    EXPECT_EQ(again->deliveryCount, 1);
    // The same commit request, sent again, succeeds.
    EXPECT_TRUE(c->ok(wire::kCommit, commit));
}

TEST_F(BrokerTest, SelectorsPickMatchingMessagesAndLeaveTheRest) {
    auto c = client();
    ConsumerOptions red;
    red.selbytes = selectorWire("color = 'red' AND size > 2");
    int64_t id = c->consumer(c->session(22), "q", red);
    ASSERT_GT(id, 0);
    auto infos = server->consumers();
    ASSERT_EQ(infos.size(), 1u);
    // The broker keeps the selector bytes exactly as sent.
    EXPECT_EQ(infos[0].selbytes, red.selbytes);
    auto p = client();
    // Three messages, of which only "red3" satisfies both conditions.
    for (auto [color, size] : {std::pair{"blue", 5}, std::pair{"red", 1}, std::pair{"red", 3}}) {
        Outgoing o = msg(std::string(color) + std::to_string(size));
        o.stringProps.push_back({"color", color});
        o.intProps.push_back({"size", size});
        p->sendMessage(o);
    }
    auto d = c->next();
    ASSERT_TRUE(d);
    EXPECT_EQ(d->text, "red3");
    EXPECT_TRUE(c->quiet(100));
    // The two non-matching messages stay queued.
    EXPECT_EQ(server->queueDepth("q"), 2);
    auto all = client();
    all->consumer(all->session(22), "q");
    EXPECT_EQ(all->next()->text, "blue5");
    EXPECT_EQ(all->next()->text, "red1");

    ConsumerOptions bad;
    // These bytes are not a compiled selector, so the consumer is refused with err 4.
    bad.selbytes = "\x7f\x7f";
    auto refused = c->createConsumer(c->session(), "q", bad);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->kind, wire::kFailure);
    EXPECT_EQ(refused->props.integer("err"), 4);
}

TEST_F(BrokerTest, FlowControlAsksForCreditAndWaitsForIt) {
    // A window of four deliveries.
    server->setConsumerWindow(4);
    auto c = client();
    int64_t s = c->session(22);
    int64_t id = c->consumer(s, "q");
    auto p = client();
    for (int i = 0; i < 10; ++i) p->sendMessage(msg(std::to_string(i)));
    std::vector<int32_t> ids;
    for (int i = 0; i < 4; ++i) {
        auto d = c->next();
        ASSERT_TRUE(d);
        ids.push_back(d->requestId);
    }
    // The second delivery carries request id 2, the credit request, once two of the four are out.
    EXPECT_EQ(ids, (std::vector<int32_t>{0, 2, 0, 0}));  // credit asked once half the window is out
    // The window is used up, so the rest wait.
    EXPECT_TRUE(c->quiet(150));
    Props credit = consumerProps(s, id);
    // Credit for two more, posted as a success frame with the consumer's ids.
    credit.set("fcc", Value::intv(2));
    c->post(wire::kSuccess, credit);
    auto more = c->next();
    ASSERT_TRUE(more);
    EXPECT_EQ(more->text, "4");
    // "4" and "5" arrive, and then the window is exhausted again.
    ASSERT_TRUE(c->next());
    EXPECT_TRUE(c->quiet(150));
    // 10 sent, 6 delivered, 4 remain.
    EXPECT_EQ(server->queueDepth("q"), 4);
}

TEST_F(BrokerTest, ExpiredMessagesAreNotDelivered) {
    auto p = client();
    Outgoing gone = msg("gone");
    // Expiration 1000 lies in the past, so "gone" and "kept" are expired on arrival.
    gone.expiration = 1000;  // long past
    p->sendMessage(gone);
    Outgoing kept = msg("kept");
    kept.expiration = 1000;
    kept.preserveUndelivered = true;
    p->sendMessage(kept);
    p->sendMessage(msg("live"));
    auto c = client();
    c->consumer(c->session(22), "q");
    auto d = c->next();
    ASSERT_TRUE(d);
    EXPECT_EQ(d->text, "live");
    EXPECT_TRUE(c->quiet(100));
    // A second consumer on the same client reads the undelivered queue.
    c->consumer(c->session(22), "$sys.undelivered");
    auto u = c->next();
    ASSERT_TRUE(u);
    EXPECT_EQ(u->text, "kept");
}

TEST_F(BrokerTest, BrowsersPageThroughWithoutConsuming) {
    // Pages of two: one message plus at most one id.
    server->setBrowserPage(2);
    auto p = client();
    // Waiting sends: the browser, on another link, must find all five stored.
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(p->sendWaiting(msg(std::to_string(i))));
    auto b = client();
    int64_t s = b->session();
    Props create = BrokerClient::sess(s);
    create.set("dest", Value::string("q"));
    ASSERT_TRUE(b->ok(wire::kCreateBrowser, create));
    // Zero fields are left out. fetch(0, 0) asks for the first page, fetch(id, 0) for one message,
    // and fetch(0, last) for the page after `last`.
    auto fetch = [&](int64_t msgseq, int64_t last) {
        Props f = create;
        if (msgseq) f.set("msgseq", Value::longv(msgseq));
        if (last) f.set("last", Value::longv(last));
        return b->call(wire::kBrowse, f);
    };
    auto textOf = [](const ReceivedFrame& r) {
        const Value* m = r.props.find("msg");
        if (!m) return std::string("<none>");
        Delivery d;
        std::vector<uint8_t> bytes(m->s.begin(), m->s.end());
        if (!test::parseDelivery(bytes, d)) return std::string("<bad>");
        std::string text = d.text;
        vexaMsg_Destroy(d.msg);
        return text;
    };
    auto seqsOf = [](const ReceivedFrame& r) {
        std::vector<int64_t> out;
        const Value* v = r.props.find("seqs");
        if (!v) return out;
        vex::Stream s = vex::Stream::parser(v->s.data(), v->s.size());
        while (s.remaining()) out.push_back(test::varlong(s));
        return out;
    };
    std::vector<std::string> seen;
    int64_t last = 0;
    // The walk runs as "0" with ["1"], then "2" with ["3"], then "4" with an empty list.
    for (int page = 0; page < 10; ++page) {
        auto r = fetch(0, last);
        ASSERT_TRUE(r);
        ASSERT_EQ(r->kind, wire::kSuccess);
        if (!r->props.has("msg")) break;
        seen.push_back(textOf(*r));
        auto list = seqsOf(*r);
        EXPECT_LE(list.size(), 1u);
        for (int64_t id : list) {
            auto one = fetch(id, 0);
            seen.push_back(textOf(*one));
            EXPECT_FALSE(one->props.has("seqs"));
            // The last fetched id is remembered as the place for the next page.
            last = id;
        }
        if (list.empty()) {
            // A `last` far beyond any id shows there is nothing further.
            auto end = fetch(0, 1 << 20);
            EXPECT_FALSE(end->props.has("msg"));
            break;
        }
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"0", "1", "2", "3", "4"}));
    EXPECT_EQ(server->queueDepth("q"), 5);
}

TEST_F(BrokerTest, ReceiveSyncIsAnsweredAfterDueDeliveries) {
    auto c = client();
    int64_t s = c->session(22);
    c->consumer(s, "q");
    auto p = client();
    for (int i = 0; i < 20; ++i) p->sendMessage(msg(std::to_string(i)));
    // The kStop reply follows the sends, so all twenty are stored.
    ASSERT_TRUE(p->ok(wire::kStop, {}));
    // Every delivery already due precedes the reply on the socket.
    ASSERT_TRUE(c->ok(wire::kReceiveSync, {}));
    // A zero timeout works only because each delivery arrived ahead of the kReceiveSync reply.
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(c->next(0)) << i;
}

TEST_F(BrokerTest, NoPrefetchConsumersTakeOneMessagePerActivation) {
    // Queues are served without prefetch.
    server->setNoPrefetchQueues(true);
    auto p = client();
    for (int i = 0; i < 3; ++i) p->sendMessage(msg(std::to_string(i)));
    auto c = client();
    int64_t s = c->session(1);
    ConsumerOptions delayed;
    delayed.delay = true;
    auto created = c->createConsumer(s, "q", delayed);
    ASSERT_TRUE(created);
    // Creation reports no-prefetch ("nopre" 1) and carries "newnopre".
    EXPECT_EQ(created->props.integer("nopre"), 1);
    EXPECT_TRUE(created->props.has("newnopre"));
    int64_t id = created->props.integer("consid").value_or(0);
    // The delayed consumer receives nothing until it is started.
    EXPECT_TRUE(c->quiet(100));  // delayed until started
    Props start = consumerProps(s, id);
    // The activation id -1 comes back as the delivery's request id.
    start.set("cactid", Value::intv(-1));
    c->post(wire::kStartDelivery, start);
    auto d = c->next();
    ASSERT_TRUE(d);
    EXPECT_EQ(d->text, "0");
    EXPECT_EQ(d->requestId, -1);
    // One message per activation.
    EXPECT_TRUE(c->quiet(100));
    // After acknowledging, a second activation brings the next message.
    ASSERT_TRUE(c->ack(s, {{id, d->seq}}));
    c->post(wire::kStartDelivery, start);
    EXPECT_EQ(c->next()->text, "1");
}

TEST_F(BrokerTest, InjectedDeliveries) {
    auto c = client();
    int64_t s = c->session(2);
    int64_t id = c->consumer(s, "q");
    InjectedMessage m;
    m.text = "forced";
    m.priority = 7;
    m.messageId = "ID:x:1";
    m.deliveryCount = 2;
    m.requestId = 5;
    // deliverTo pushes a message to a consumer without the queue, and the given header fields
    // arrive as set.
    ASSERT_TRUE(server->deliverTo(id, {m}));
    auto d = c->next();
    ASSERT_TRUE(d);
    EXPECT_EQ(d->text, "forced");
    EXPECT_EQ(d->priority, 7);
    EXPECT_EQ(d->messageId, "ID:x:1");
    EXPECT_EQ(d->deliveryCount, 2);
    EXPECT_EQ(d->requestId, 5);
    // The injected message counts as unacknowledged on "q".
    EXPECT_EQ(server->unacknowledged("q"), 1);
    // An unknown consumer id is refused with false.
    EXPECT_FALSE(server->deliverTo(9999, {m}));
    // The frame goes out with the consumer list as given, the unknown id 77 included.
    server->sendDelivery(kAllLinks, {77, id}, m);
    auto odd = c->next();
    ASSERT_TRUE(odd);
    EXPECT_EQ(odd->consumers, (std::vector<int64_t>{77, id}));
}

}  // namespace
}  // namespace vexts

namespace vexts {
namespace {

using test::BrokerClient;
using test::Outgoing;

// Rewrites a library-encoded frame with its body section compressed (tag 61 = 1).
std::vector<uint8_t> compressBody(const std::vector<uint8_t>& frame, size_t* plainSize) {
    // The header length is big-endian in bytes 14–15.
    size_t h = (size_t{frame[14]} << 8) | frame[15];
    // Copies the 16-byte prefix and the headers. With h = 20, 36 bytes are copied and the header
    // length becomes 22.
    std::vector<uint8_t> out(frame.begin(), frame.begin() + 16 + static_cast<long>(h));
    // Tag 61 with value 1 is appended to the headers, and the header length grows by 2 to cover
    // it.
    out.push_back(61);
    out.push_back(1);
    size_t newH = h + 2;
    out[14] = static_cast<uint8_t>(newH >> 8);
    out[15] = static_cast<uint8_t>(newH);
    // Each following section is a tag byte, a 4-byte length and its content.
    for (size_t pos = 16 + h; pos < frame.size();) {
        uint8_t tag = frame[pos];
        size_t n = wire::getU32(frame.data() + pos + 1);
        const uint8_t* content = frame.data() + pos + 5;
        out.push_back(tag);
        // The body (tag 24) is compressed and its length rewritten; `plainSize` keeps its
        // uncompressed length.
        if (tag == 24) {
            *plainSize = n;
            vex::Stream z(64);
            bool compressed = false;
            EXPECT_EQ(z.writeCompressed(content, static_cast<int64_t>(n), &compressed), VEXA_OK);
            // The test needs real compression, not a stored copy.
            EXPECT_TRUE(compressed);
            wire::appendU32(out, static_cast<uint32_t>(z.size()));
            out.insert(out.end(), z.data(), z.data() + z.size());
        } else {
            // Other sections are copied with their tag and length unchanged.
            out.insert(out.end(), frame.begin() + static_cast<long>(pos + 1), frame.begin() + static_cast<long>(pos + 5 + n));
        }
        pos += 5 + n;
    }
    // The total length at offset 0 is rewritten for the new size.
    wire::putU32(out.data(), static_cast<uint32_t>(out.size()));
    return out;
}

TEST_F(BrokerTest, CompressedBodiesPassThroughIntact) {
    // About 4000 repeated characters compress far below their size.
    Outgoing o = msg(std::string(4000, 'z') + "end");
    o.stringProps.push_back({"kind", "packed"});
    size_t plain = 0;
    auto frame = compressBody(test::encodeMessage(o), &plain);
    // A frame under 1000 bytes confirms the body was compressed.
    ASSERT_LT(frame.size(), 1000u);
    auto p = client();
    ASSERT_TRUE(p->send(frame));
    auto c = client();
    ConsumerOptions sel;
    // A property selector still works on a message with a compressed body.
    sel.selbytes = selectorWire("kind = 'packed'");
    c->consumer(c->session(22), "q", sel);
    auto d = c->next();
    ASSERT_TRUE(d);
    EXPECT_EQ(d->text, o.text);
    // Traffic counts the uncompressed body size.
    EXPECT_EQ(brokerDestination(*server->broker(), "q", 1).inSize, static_cast<int64_t>(plain));
}

TEST_F(BrokerTest, MalformedDataMessagesAreRefused) {
    auto p = client();
    p->session();
    // Request id 77, which the reply answers.
    auto frame = test::encodeMessage(msg("x"), 77);
    // This overwrites the low byte of the header length.
    frame[15] = 0xFF;  // the headers claim more bytes than the frame has
    ASSERT_TRUE(p->send(frame));
    auto r = p->replyTo(77);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->kind, wire::kFailure);
    // Refused with err 5, and nothing is stored.
    EXPECT_EQ(r->props.integer("err"), 5);
    EXPECT_EQ(server->queueDepth("q"), 0);
}

}  // namespace
}  // namespace vexts
