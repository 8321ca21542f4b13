// Consumers against deliveries the server sends on cue: priority order,
// receive with timeout and without wait, break, close during a blocked
// receive, listeners on the dispatcher thread, flow credit, and the
// acknowledge, commit and recover frames of each session mode.
#include "client_support.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <future>

using namespace clienttest;
using ::testing::HasSubstr;
using vexts::Props;
using vexts::Value;

namespace {

class ReceiveTest : public ServerTest {
protected:
    vexaMsg take(vexaMsgConsumer c) {
        vexaMsg m = nullptr;
        EXPECT_EQ(vexaMsgConsumer_ReceiveTimeout(c, &m, 20000), VEXA_OK) << lastError();
        return m;
    }
    std::string takeText(vexaMsgConsumer c) {
        vexaMsg m = take(c);
        std::string t = m ? textOf(m) : "";
        if (m) vexaMsg_Destroy(m);
        return t;
    }
};

std::string seqsOf(const vexts::ReceivedFrame& f) {
    const Value* v = f.props.find("seqs");
    return v != nullptr ? v->s : std::string("<none>");
}

TEST_F(ReceiveTest, CreateConsumerRequestAndItsFailures) {
    vexaSession s = session(1);
    vexaDestination t = destination(2, "news.sport");
    vexaMsgConsumer c = fakeConsumer(s, t, 7, "price > 10");
    auto f = server->waitKind(21, kWait);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->props.text("dest"), "news.sport");
    EXPECT_EQ(f->props.typeOf("dtype"), vexts::Type::Byte);
    EXPECT_EQ(f->props.integer("dtype"), 2);
    EXPECT_NE(f->props.integer("sessid").value_or(0), 0);
    EXPECT_EQ(f->props.typeOf("sessid"), vexts::Type::Long);
    EXPECT_EQ(f->props.integer("delay"), 1);
    EXPECT_EQ(f->props.text("selector"), "price > 10");
    EXPECT_TRUE(f->props.has("selbytes"));
    EXPECT_FALSE(f->props.has("nolocal"));
    EXPECT_FALSE(f->props.has("dname"));
    const char* sel = nullptr;
    ASSERT_EQ(vexaMsgConsumer_GetMsgSelector(c, &sel), VEXA_OK);
    EXPECT_STREQ(sel, "price > 10");

    vexaMsgConsumer bad = 0;
    EXPECT_EQ(vexaSession_CreateConsumer(s, &bad, t, "price >", VEXA_FALSE), VEXA_INVALID_SELECTOR);
    EXPECT_EQ(vexaSession_CreateConsumer(s, &bad, 99999, nullptr, VEXA_FALSE), VEXA_INVALID_DESTINATION);
    EXPECT_THAT(lastError(), HasSubstr("Invalid destination."));
    EXPECT_EQ(vexaSession_CreateConsumer(99999, &bad, t, nullptr, VEXA_FALSE), VEXA_INVALID_ARG);
    EXPECT_THAT(lastError(), HasSubstr("Invalid session."));
    server->setReplyRule(21, failure(3, true));
    EXPECT_EQ(vexaSession_CreateConsumer(s, &bad, t, nullptr, VEXA_FALSE), VEXA_INVALID_DESTINATION);
    EXPECT_THAT(lastError(), HasSubstr("Invalid destination."));
    server->setReplyRule(21, custom(Props{}, true));
    EXPECT_EQ(vexaSession_CreateConsumer(s, &bad, t, nullptr, VEXA_FALSE), VEXA_EXCEPTION);
    EXPECT_THAT(lastError(), HasSubstr("Failed to create consumer."));

    // A queue session refuses topics, and the other way round.
    vexaQueueSession qs = 0;
    ASSERT_EQ(vexaQueueConnection_CreateQueueSession(connection, &qs, VEXA_FALSE, 1), VEXA_OK);
    EXPECT_EQ(vexaSession_CreateConsumer(qs, &bad, t, nullptr, VEXA_FALSE), VEXA_ILLEGAL_STATE);
    EXPECT_THAT(lastError(), HasSubstr("Session is a Queue Session."));
}

TEST_F(ReceiveTest, QueuedMessagesLeaveByPriorityThenArrival) {
    ASSERT_EQ(vexaConnection_Stop(connection), VEXA_OK);
    vexaSession s = session(22);
    vexaMsgConsumer c = fakeConsumer(s, destination(2, "t"), 7);
    server->sendRaw(textDelivery("a4", 4, {7}, 1));
    server->sendRaw(textDelivery("b4", 4, {7}, 2));
    server->sendRaw(textDelivery("c7", 7, {7}, 3));
    server->sendRaw(textDelivery("d12", 12, {7}, 4));  // out of range: kept, as the highest
    server->sendRaw(textDelivery("e0", 0, {7}, 5));
    ASSERT_TRUE(waitQueued(c, 5));
    ASSERT_EQ(vexaConnection_Start(connection), VEXA_OK);
    std::vector<std::string> got;
    for (int i = 0; i < 5; ++i) got.push_back(takeText(c));
    EXPECT_EQ(got, (std::vector<std::string>{"d12", "c7", "a4", "b4", "e0"}));
}

TEST_F(ReceiveTest, TimeoutNoWaitAndTheirStatuses) {
    vexaSession s = session(22);
    vexaMsgConsumer c = fakeConsumer(s, destination(2, "t"), 7);
    server->setReplyRule(29, custom(Props{}));
    vexaMsg m = nullptr;
    EXPECT_EQ(vexaMsgConsumer_ReceiveTimeout(c, &m, 100), VEXA_TIMEOUT);
    EXPECT_EQ(m, nullptr);
    EXPECT_EQ(lastError(), "");
    EXPECT_EQ(vexaMsgConsumer_ReceiveTimeout(c, &m, -1), VEXA_INVALID_ARG);
    EXPECT_THAT(lastError(), HasSubstr("Negative timeout."));
    EXPECT_EQ(vexaMsgConsumer_ReceiveNoWait(c, nullptr), VEXA_INVALID_ARG);

    // One synchronisation request after a message was taken, not another until the next.
    server->sendRaw(textDelivery("x", 4, {7}, 1));
    EXPECT_EQ(takeText(c), "x");
    server->clearFrames();
    EXPECT_EQ(vexaMsgConsumer_ReceiveNoWait(c, &m), VEXA_NOT_FOUND);
    EXPECT_EQ(lastError(), "");
    EXPECT_EQ(vexaMsgConsumer_ReceiveNoWait(c, &m), VEXA_NOT_FOUND);
    EXPECT_EQ(framesOf(*server, 29).size(), 1u);
    // A delivery sent before the synchronisation reply is found by the same call.
    server->setReplyRule(29, [] {
        vexts::ReplyRule r;
        r.action = vexts::ReplyRule::Action::Delay;
        r.delayMs = 50;
        return r;
    }());
    server->sendRaw(textDelivery("y", 4, {7}, 2));
    EXPECT_EQ(takeText(c), "y");
    server->sendRaw(textDelivery("z", 4, {7}, 3));
    ASSERT_TRUE(waitQueued(c, 1));
    ASSERT_EQ(vexaMsgConsumer_ReceiveNoWait(c, &m), VEXA_OK);
    EXPECT_EQ(textOf(m), "z");
    vexaMsg_Destroy(m);
}

TEST_F(ReceiveTest, BreakCloseAndLostLinkEndABlockedReceiveEachWithItsStatus) {
    struct Case {
        const char* what;
        vexa_status status;
        const char* text;
    };
    for (Case k : {Case{"break", VEXA_USER_INTR, "Receive was terminated by the user."},
                   Case{"consumer", VEXA_INTR, "Another thread closed this consumer or session."},
                   Case{"session", VEXA_INTR, "Another thread closed this consumer or session."}}) {
        SCOPED_TRACE(k.what);
        vexaSession s = session(22);
        vexaMsgConsumer c = fakeConsumer(s, destination(2, "t"), 7);
        auto result = std::async(std::launch::async, [c] {
            ErrorScope errors;
            vexaMsg m = nullptr;
            vexa_status st = vexaMsgConsumer_Receive(c, &m);
            return std::make_pair(st, lastError());
        });
        ASSERT_TRUE(waitReceiving(c));
        std::string w = k.what;
        vexa_status done = w == "break"      ? vexaMsgConsumer_BreakFromReceive(c)
                         : w == "consumer" ? vexaMsgConsumer_Close(c)
                                           : vexaSession_Close(s);
        EXPECT_EQ(done, VEXA_OK);
        ASSERT_EQ(result.wait_for(kWait), std::future_status::ready);
        auto [st, text] = result.get();
        EXPECT_EQ(st, k.status);
        EXPECT_THAT(text, HasSubstr(k.text));
    }
    vexaSession s = session(22);
    vexaMsgConsumer c = fakeConsumer(s, destination(2, "t"), 7);
    auto result = std::async(std::launch::async, [c] {
        ErrorScope errors;
        vexaMsg m = nullptr;
        vexa_status st = vexaMsgConsumer_Receive(c, &m);
        return std::make_pair(st, lastError());
    });
    ASSERT_TRUE(waitReceiving(c));
    server->drop();
    ASSERT_EQ(result.wait_for(kWait), std::future_status::ready);
    auto [st, text] = result.get();
    EXPECT_EQ(st, VEXA_EXCEPTION);
    EXPECT_THAT(text, HasSubstr("Connection has been terminated"));
    vexaMsg m = nullptr;
    EXPECT_EQ(vexaMsgConsumer_Receive(c, &m), VEXA_ILLEGAL_STATE);
}

TEST_F(ReceiveTest, ListenersRunInOrderOnTheDispatcherThread) {
    vexaSession s = session(22);
    vexaMsgConsumer c = fakeConsumer(s, destination(2, "t"), 7);
    vexaMsgConsumer other = fakeConsumer(s, destination(2, "u"), 8);
    Collected got;
    ASSERT_EQ(vexaMsgConsumer_SetMsgListener(c, Collected::listener, &got), VEXA_OK);
    vexaMsgListener l = nullptr;
    void* closure = nullptr;
    ASSERT_EQ(vexaMsgConsumer_GetMsgListener(c, &l, &closure), VEXA_OK);
    EXPECT_EQ(l, &Collected::listener);
    EXPECT_EQ(closure, &got);
    for (int i = 0; i < 20; ++i)
        server->sendRaw(textDelivery(std::to_string(i).c_str(), 4, {7}, static_cast<uint64_t>(i + 1)));
    ASSERT_TRUE(got.waitFor(20));
    {
        std::lock_guard<std::mutex> g(got.m);
        for (int i = 0; i < 20; ++i) EXPECT_EQ(got.texts[static_cast<size_t>(i)], std::to_string(i));
        EXPECT_NE(got.threads.front(), std::this_thread::get_id());
        EXPECT_TRUE(std::all_of(got.threads.begin(), got.threads.end(),
                                [&](std::thread::id t) { return t == got.threads.front(); }));
        EXPECT_EQ(got.consumers.front(), c);
    }
    vexaMsg m = nullptr;
    EXPECT_EQ(vexaMsgConsumer_ReceiveNoWait(other, &m), VEXA_ILLEGAL_STATE);
    EXPECT_THAT(lastError(), HasSubstr("Illegal use of receive API from multiple threads"));
    // Without listeners the session receives again.
    ASSERT_EQ(vexaMsgConsumer_SetMsgListener(c, nullptr, nullptr), VEXA_OK);
    server->sendRaw(textDelivery("sync", 4, {8}, 50));
    EXPECT_EQ(takeText(other), "sync");
}

// Closes its own session from inside the listener.
struct SelfCloser {
    vexaSession session = 0;
    std::promise<vexa_status> closed;
    static void listener(vexaMsgConsumer, vexaMsg message, void* closure) {
        auto* self = static_cast<SelfCloser*>(closure);
        vexaMsg_Destroy(message);
        self->closed.set_value(vexaSession_Close(self->session));
    }
};

TEST_F(ReceiveTest, ClosingTheSessionFromItsListenerReturns) {
    SelfCloser closer;
    closer.session = session(1);
    vexaMsgConsumer c = fakeConsumer(closer.session, destination(2, "t"), 7);
    ASSERT_EQ(vexaMsgConsumer_SetMsgListener(c, SelfCloser::listener, &closer), VEXA_OK);
    server->sendRaw(textDelivery("bye", 4, {7}, 1));
    auto f = closer.closed.get_future();
    ASSERT_EQ(f.wait_for(kWait), std::future_status::ready);
    EXPECT_EQ(f.get(), VEXA_OK);
    ASSERT_TRUE(server->waitKind(17, kWait));
    EXPECT_EQ(vexaSession_Close(closer.session), VEXA_OK);  // a second close succeeds
    int32_t mode = 0;
    EXPECT_EQ(vexaSession_GetAcknowledgeMode(closer.session, &mode), VEXA_INVALID_ARG);
}

TEST_F(ReceiveTest, CreditIsReturnedWhenTheRequestedCountIsConsumed) {
    vexaSession s = session(22);
    vexaMsgConsumer c = fakeConsumer(s, destination(2, "t"), 7);
    ASSERT_EQ(vexaConnection_Stop(connection), VEXA_OK);
    server->sendRaw(textDelivery("a", 4, {7}, 1));
    server->sendRaw(textDelivery("b", 4, {7}, 2, 5));  // a credit request: due after what is queued now
    ASSERT_TRUE(waitQueued(c, 2));
    ASSERT_EQ(vexaConnection_Start(connection), VEXA_OK);
    EXPECT_EQ(takeText(c), "a");
    EXPECT_EQ(takeText(c), "b");
    ASSERT_TRUE(waitFrames(10, 1));
    auto f = framesOf(*server, 10).front();
    EXPECT_EQ(f.requestId, 0);
    EXPECT_EQ(f.props.integer("consid"), 7);
    EXPECT_EQ(f.props.integer("fcc"), 2);
    EXPECT_EQ(f.props.typeOf("fcc"), vexts::Type::Int);
    EXPECT_TRUE(f.props.has("sessid"));
}

// Receives three messages with sequence ids 0x101..0x103 from consumer 7.
class AckTest : public ReceiveTest {
protected:
    std::vector<vexaMsg> receiveThree(vexaSession s, int destType = 2) {
        vexaMsgConsumer c = fakeConsumer(s, destination(destType, "acks"), 7);
        server->clearFrames();
        std::vector<vexaMsg> out;
        for (uint64_t seq = 0x101; seq <= 0x103; ++seq) {
            server->sendRaw(textDelivery("m", 4, {7}, seq));
            out.push_back(take(c));
        }
        return out;
    }
    static void destroy(std::vector<vexaMsg>& ms) {
        for (vexaMsg m : ms) vexaMsg_Destroy(m);
    }
};

const std::string kPair1("\x07\x81\x01", 3), kPair2("\x07\x81\x02", 3), kPair3("\x07\x81\x03", 3);

TEST_F(AckTest, ClientModeAcknowledgesEverythingDeliveredSoFar) {
    vexaSession s = session(2);
    auto ms = receiveThree(s);
    EXPECT_TRUE(framesOf(*server, 9).empty());
    ASSERT_EQ(vexaMsg_Acknowledge(ms[1]), VEXA_OK) << lastError();
    ASSERT_TRUE(waitFrames(9, 1));
    auto f = framesOf(*server, 9).front();
    EXPECT_EQ(f.requestId, 0);  // a topic entry on a single-server connection: no reply wanted
    EXPECT_EQ(seqsOf(f), kPair1 + kPair2 + kPair3);
    EXPECT_EQ(f.props.typeOf("sessid"), vexts::Type::Long);
    // Nothing is left to acknowledge.
    ASSERT_EQ(vexaMsg_Acknowledge(ms[2]), VEXA_OK);
    destroy(ms);
    ASSERT_EQ(vexaSession_Close(s), VEXA_OK);
    EXPECT_EQ(framesOf(*server, 9).size(), 1u);
}

TEST_F(AckTest, ExplicitModeAcknowledgesOnlyTheMessage) {
    vexaSession s = session(23);
    auto ms = receiveThree(s);
    ASSERT_EQ(vexaMsg_Acknowledge(ms[1]), VEXA_OK) << lastError();
    ASSERT_TRUE(waitFrames(9, 1));
    EXPECT_EQ(seqsOf(framesOf(*server, 9).front()), kPair2);
    ASSERT_EQ(vexaMsg_Acknowledge(ms[0]), VEXA_OK);
    ASSERT_TRUE(waitFrames(9, 2));
    EXPECT_EQ(seqsOf(framesOf(*server, 9)[1]), kPair1);
    destroy(ms);
}

TEST_F(AckTest, AutoModeAcknowledgesEachAndWaitsForQueueEntries) {
    vexaSession s = session(1);
    auto ms = receiveThree(s);
    ASSERT_TRUE(waitFrames(9, 3));
    auto acks = framesOf(*server, 9);
    EXPECT_EQ(seqsOf(acks[0]), kPair1);
    EXPECT_EQ(seqsOf(acks[2]), kPair3);
    EXPECT_EQ(acks[0].requestId, 0);
    destroy(ms);

    server->setReplyRule(9, custom(Props{}));
    vexaSession q = session(1);
    ms = receiveThree(q, 1);
    ASSERT_TRUE(waitFrames(9, 3));
    EXPECT_NE(framesOf(*server, 9)[0].requestId, 0);
    destroy(ms);
}

TEST_F(AckTest, DupsOkSendsOneBatchWithoutReply) {
    vexaSession s = session(3);
    auto ms = receiveThree(s);
    ASSERT_TRUE(waitFrames(9, 1));
    std::this_thread::sleep_for(300ms);  // one more tick of the batch thread
    std::string all;
    for (auto& f : framesOf(*server, 9)) {
        EXPECT_EQ(f.requestId, 0);
        all += seqsOf(f);
    }
    EXPECT_EQ(all, kPair1 + kPair2 + kPair3);
    EXPECT_LE(framesOf(*server, 9).size(), 2u);
    destroy(ms);
}

TEST_F(AckTest, NoAcknowledgeModeSendsNothingAndRecoversLocally) {
    vexaSession s = session(22);
    auto ms = receiveThree(s);
    ASSERT_EQ(vexaMsg_Acknowledge(ms[2]), VEXA_OK);
    ASSERT_EQ(vexaSession_Recover(s), VEXA_OK);
    ASSERT_EQ(vexaSession_Close(s), VEXA_OK);
    EXPECT_TRUE(framesOf(*server, 9).empty());
    EXPECT_TRUE(framesOf(*server, 18).empty());
    destroy(ms);
}

TEST_F(AckTest, RecoverAsksTheServerAndDropsWhatIsQueued) {
    server->setReplyRule(18, custom(Props{}));
    vexaSession s = session(2);
    vexaMsgConsumer c = fakeConsumer(s, destination(2, "t"), 7);
    ASSERT_EQ(vexaConnection_Stop(connection), VEXA_OK);
    server->sendRaw(textDelivery("a", 4, {7}, 1));
    ASSERT_TRUE(waitQueued(c, 1));
    ASSERT_EQ(vexaSession_Recover(s), VEXA_OK) << lastError();
    EXPECT_TRUE(server->waitKind(18, kWait));
    EXPECT_TRUE(waitQueued(c, 0));
    EXPECT_EQ(consumerOf(c)->session->queuedCount(*consumerOf(c)), 0u);
    server->setReplyRule(18, failure(1, true));
    EXPECT_EQ(vexaSession_Recover(s), VEXA_ILLEGAL_STATE);
    EXPECT_THAT(lastError(), HasSubstr("Illegal state."));
}

TEST_F(AckTest, TransactionsCommitRollBackAndReportAFailedCommit) {
    server->setReplyRule(19, custom(Props{}));
    server->setReplyRule(20, custom(Props{}));
    vexaSession s = session(1, true);
    int32_t mode = -1;
    ASSERT_EQ(vexaSession_GetAcknowledgeMode(s, &mode), VEXA_OK);
    EXPECT_EQ(mode, 0);
    EXPECT_EQ(vexaSession_Recover(s), VEXA_ILLEGAL_STATE);
    EXPECT_THAT(lastError(), HasSubstr("Illegal to call recover on transacted session"));
    ASSERT_EQ(vexaSession_Commit(s), VEXA_OK) << lastError();
    auto empty = server->waitKind(19, kWait);
    ASSERT_TRUE(empty);
    EXPECT_FALSE(empty->props.has("seqs"));
    EXPECT_NE(empty->requestId, 0);

    auto ms = receiveThree(s);
    ASSERT_EQ(vexaSession_Commit(s), VEXA_OK);
    auto commits = framesOf(*server, 19);
    ASSERT_EQ(commits.size(), 1u);
    EXPECT_EQ(seqsOf(commits[0]), kPair1 + kPair2 + kPair3);
    EXPECT_TRUE(framesOf(*server, 9).empty());
    destroy(ms);

    // A commit the server refuses with 107 rolls back: queued messages go too.
    vexaMsgConsumer c = fakeConsumer(s, destination(2, "t2"), 9);
    ASSERT_EQ(vexaConnection_Stop(connection), VEXA_OK);
    server->sendRaw(textDelivery("q", 4, {9}, 5));
    ASSERT_TRUE(waitQueued(c, 1));
    server->setReplyRule(19, failure(107, true));
    EXPECT_EQ(vexaSession_Commit(s), VEXA_TRANSACTION_ROLLBACK);
    EXPECT_THAT(lastError(),
                HasSubstr("Transaction rolled back due to commit failure or after the fault-tolerant switch"));
    EXPECT_EQ(consumerOf(c)->session->queuedCount(*consumerOf(c)), 0u);

    server->sendRaw(textDelivery("r", 4, {9}, 6));
    ASSERT_TRUE(waitQueued(c, 1));
    ASSERT_EQ(vexaSession_Rollback(s), VEXA_OK);
    EXPECT_TRUE(server->waitKind(20, kWait));
    EXPECT_EQ(consumerOf(c)->session->queuedCount(*consumerOf(c)), 0u);

    vexaSession plain = session(1);
    EXPECT_EQ(vexaSession_Commit(plain), VEXA_ILLEGAL_STATE);
    EXPECT_THAT(lastError(), HasSubstr("Session not transacted"));
    EXPECT_EQ(vexaSession_Rollback(plain), VEXA_ILLEGAL_STATE);
}

}  // namespace
