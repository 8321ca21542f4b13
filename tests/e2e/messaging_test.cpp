// Messaging end to end through the test server's broker: request and reply
// over a temporary queue, nothing lost or doubled across producers, each
// acknowledge mode's redelivery, transactions, selectors, browsers and
// durable subscriptions.
#include "client_support.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <set>
#include <tuple>

using namespace clienttest;
using ::testing::HasSubstr;

namespace {
// Fixture for these tests. Its helpers check each client call with EXPECT and add lastError() to
// the failure message, so a failed setup is reported and the test goes on. Connections made
// through connect() are recorded in extra and closed in TearDown.
class MessagingTest : public ServerTest {
protected:
    // Creates a connection to the test server's URL and starts it at once, so consumers made on it
    // can receive without a further call. The handle goes into extra even if a check failed.
    vexaConnection connect() {
        vexaConnection c = 0;
        EXPECT_EQ(vexaConnection_Create(&c, server->url().c_str(), nullptr, nullptr, nullptr), VEXA_OK) << lastError();
        EXPECT_EQ(vexaConnection_Start(c), VEXA_OK);
        extra.push_back(c);
        return c;
    }
    // The extra connections are closed before ServerTest::TearDown runs, so they go while the base
    // fixture is still in place.
    void TearDown() override {
        for (vexaConnection c : extra) vexaConnection_Close(c);
        ServerTest::TearDown();
    }
    // The transacted flag is turned into VEXA_TRUE or VEXA_FALSE, and mode is the acknowledge
    // mode, passed through unchanged.
    vexaSession sessionOn(vexaConnection c, int32_t mode, bool transacted = false) {
        vexaSession s = 0;
        EXPECT_EQ(vexaConnection_CreateSession(c, &s, transacted ? VEXA_TRUE : VEXA_FALSE, mode), VEXA_OK)
            << lastError();
        return s;
    }
    // A null selector means no selector. The last flag is always VEXA_FALSE in these tests.
    vexaMsgConsumer consumer(vexaSession s, vexaDestination d, const char* selector = nullptr) {
        vexaMsgConsumer c = 0;
        EXPECT_EQ(vexaSession_CreateConsumer(s, &c, d, selector, VEXA_FALSE), VEXA_OK) << lastError();
        return c;
    }
    // d may be 0. The request-reply and temporary-destination tests do this, and each of their
    // sends then names its destination through SendToDestination.
    vexaMsgProducer producer(vexaSession s, vexaDestination d) {
        vexaMsgProducer p = 0;
        EXPECT_EQ(vexaSession_CreateProducer(s, &p, d), VEXA_OK) << lastError();
        return p;
    }
    // Uses ASSERT, so a failed create or send returns from this helper only, not from the calling
    // test. The message is destroyed after the send, and the last argument given to SendEx is 0.
    void sendText(vexaSession s, vexaMsgProducer p, const std::string& text, int priority = 4,
                  int32_t mode = VEXA_PERSISTENT) {
        vexaMsg m = nullptr;
        ASSERT_EQ(vexaSession_CreateTextMessageEx(s, &m, text.c_str()), VEXA_OK);
        ASSERT_EQ(vexaMsgProducer_SendEx(p, m, mode, priority, 0), VEXA_OK) << lastError();
        vexaMsg_Destroy(m);
    }
    // The text of the next message, "" when none comes within the wait.
    std::string next(vexaMsgConsumer c, vexaMsg* keep = nullptr) {
        vexaMsg m = nullptr;
        // Any status other than VEXA_OK, whether a timeout or an error, gives "". The tests never
        // send an empty text, so "" cannot be mistaken for a message.
        if (vexaMsgConsumer_ReceiveTimeout(c, &m, 20000) != VEXA_OK) return "";
        std::string t = textOf(m);
        // With keep set, the caller now owns the message and must destroy it. Otherwise it is
        // destroyed here, after its text has been copied.
        if (keep != nullptr)
            *keep = m;
        else
            vexaMsg_Destroy(m);
        return t;
    }
    // Nothing more: the synchronisation request makes a no-wait receive final.
    bool drained(vexaMsgConsumer c) {
        vexaMsg m = nullptr;
        // Only VEXA_NOT_FOUND counts as drained. A message that does arrive is destroyed here and
        // so is taken from the destination, and any other status also gives false.
        vexa_status st = vexaMsgConsumer_ReceiveNoWait(c, &m);
        if (m) vexaMsg_Destroy(m);
        return st == VEXA_NOT_FOUND;
    }
    // A consumer's close is not answered: a round trip on its connection
    // makes sure the server has taken it before another link sends.
    void settle(vexaConnection c) { EXPECT_EQ(vexaSession_Close(sessionOn(c, VEXA_AUTO_ACKNOWLEDGE)), VEXA_OK); }
    // Connections to close in TearDown. The durable test pushes its hand-made connection here. The
    // temporary-destination test removes the one it closes itself, so that connection is not
    // closed twice.
    std::vector<vexaConnection> extra;
};

// The requester works on the fixture's connection through the queue-domain calls. The service runs
// on a second connection and answers through the ReplyTo header carried by the request.
TEST_F(MessagingTest, RequestAndReplyOverATemporaryQueue) {
    // The requester, as the admin shell drives it.
    vexaQueueSession s = 0;
    // Non-transacted session in VEXA_NO_ACKNOWLEDGE mode.
    ASSERT_EQ(vexaQueueConnection_CreateQueueSession(connection, &s, VEXA_FALSE, VEXA_NO_ACKNOWLEDGE), VEXA_OK);
    vexaTemporaryQueue replies = 0;
    ASSERT_EQ(vexaQueueSession_CreateTemporaryQueue(s, &replies), VEXA_OK) << lastError();
    vexaQueueReceiver receiver = 0;
    // The receiver on the temporary queue exists before the request is sent, so the reply has a
    // consumer waiting for it.
    ASSERT_EQ(vexaQueueSession_CreateReceiver(s, &receiver, replies, nullptr), VEXA_OK) << lastError();
    vexaQueue requests = destination(1, "svc.requests");
    vexaQueueSender sender = 0;
    ASSERT_EQ(vexaQueueSession_CreateSender(s, &sender, requests), VEXA_OK) << lastError();
    // The service on a connection of its own.
    vexaConnection other = connect();
    vexaSession service = sessionOn(other, VEXA_AUTO_ACKNOWLEDGE);
    vexaMsgConsumer incoming = consumer(service, requests);
    // This producer has no destination (0), so the answer is sent with SendToDestination to
    // whatever ReplyTo the request carried.
    vexaMsgProducer answers = producer(service, 0);

    vexaMsg request = nullptr;
    ASSERT_EQ(vexaSession_CreateMapMessage(s, &request), VEXA_OK);
    ASSERT_EQ(vexaMapMsg_SetString(request, "verb", "ping"), VEXA_OK);
    ASSERT_EQ(vexaMsg_SetIntProperty(request, "code", 42), VEXA_OK);
    ASSERT_EQ(vexaMsg_SetReplyTo(request, replies), VEXA_OK);
    // Priority 9 and VEXA_RELIABLE are set here so the service side can check that both survive
    // the trip.
    ASSERT_EQ(vexaQueueSender_SendEx(sender, request, VEXA_RELIABLE, 9, 0), VEXA_OK) << lastError();

    vexaMsg got = nullptr;
    ASSERT_EQ(vexaMsgConsumer_ReceiveTimeout(incoming, &got, 20000), VEXA_OK) << lastError();
    const char* verb = nullptr;
    ASSERT_EQ(vexaMapMsg_GetString(got, "verb", &verb), VEXA_OK);
    EXPECT_STREQ(verb, "ping");
    int32_t code = 0, priority = 0, mode = 0;
    // The return codes of these getters are not checked. If a getter left its output alone, the
    // value would stay at 0 and the EXPECTs below would fail.
    vexaMsg_GetIntProperty(got, "code", &code);
    vexaMsg_GetPriority(got, &priority);
    vexaMsg_GetDeliveryMode(got, &mode);
    EXPECT_EQ(code, 42);
    EXPECT_EQ(priority, 9);
    EXPECT_EQ(mode, VEXA_RELIABLE);
    vexaDestination replyTo = 0;
    // The reply destination is read from the received message, not taken from the local replies
    // handle, so the ReplyTo header is what carries the answer across connections.
    ASSERT_EQ(vexaMsg_GetReplyTo(got, &replyTo), VEXA_OK);
    vexaMsg answer = nullptr;
    ASSERT_EQ(vexaSession_CreateTextMessageEx(service, &answer, "pong"), VEXA_OK);
    ASSERT_EQ(vexaMsgProducer_SendToDestination(answers, replyTo, answer), VEXA_OK) << lastError();
    vexaMsg_Destroy(answer);
    vexaMsg_Destroy(got);

    vexaMsg reply = nullptr;
    ASSERT_EQ(vexaMsgConsumer_ReceiveTimeout(receiver, &reply, 20000), VEXA_OK) << lastError();
    EXPECT_EQ(textOf(reply), "pong");
    vexaMsg_Destroy(reply);
    // The request was kept alive through the whole exchange and is destroyed only here.
    vexaMsg_Destroy(request);
}


// ---- each body type, stamped with its producer and number ----

struct Stamp {
    // These fields keep -1 when a property is missing. producer and n identify the message,
    // priority records its delivery priority, and intact says whether the body and tag matched.
    int producer = -1, n = -1, priority = -1;
    bool intact = false;
    // Orders by (producer, n) alone. In a std::set, two deliveries of the same message therefore
    // collide even if their priority or intact flag differ.
    bool operator<(const Stamp& o) const { return std::tie(producer, n) < std::tie(o.producer, o.n); }
};

// For example, producer 1 and n 7 give "p1-7". The result is never empty because it always starts
// with "p".
std::string payload(int producer, int n) { return "p" + std::to_string(producer) + "-" + std::to_string(n); }

// Body type by n: plain, text, bytes, map, stream.
vexaMsg stamped(vexaSession s, int producer, int n) {
    vexaMsg m = nullptr;
    std::string body = payload(producer, n);
    switch (n % 5) {
    case 0: EXPECT_EQ(vexaSession_CreateMessage(s, &m), VEXA_OK); break;
    case 1: EXPECT_EQ(vexaSession_CreateTextMessageEx(s, &m, body.c_str()), VEXA_OK); break;
    case 2:
        EXPECT_EQ(vexaSession_CreateBytesMessage(s, &m), VEXA_OK);
        EXPECT_EQ(vexaBytesMsg_WriteBytes(m, body.data(), static_cast<uint32_t>(body.size())), VEXA_OK);
        break;
    case 3:
        EXPECT_EQ(vexaSession_CreateMapMessage(s, &m), VEXA_OK);
        EXPECT_EQ(vexaMapMsg_SetString(m, "body", body.c_str()), VEXA_OK);
        EXPECT_EQ(vexaMapMsg_SetInt(m, "n", n), VEXA_OK);
        break;
    default:
        EXPECT_EQ(vexaSession_CreateStreamMessage(s, &m), VEXA_OK);
        EXPECT_EQ(vexaStreamMsg_WriteString(m, body.c_str()), VEXA_OK);
        EXPECT_EQ(vexaStreamMsg_WriteInt(m, n), VEXA_OK);
        break;
    }
    // These properties are set on every body type. Because tag repeats the payload, even the plain
    // message of case 0 carries it.
    EXPECT_EQ(vexaMsg_SetIntProperty(m, "producer", producer), VEXA_OK);
    EXPECT_EQ(vexaMsg_SetIntProperty(m, "n", n), VEXA_OK);
    EXPECT_EQ(vexaMsg_SetStringProperty(m, "tag", body.c_str()), VEXA_OK);
    return m;
}

// Reads the stamp back and checks that the body matches it.
Stamp readStamp(vexaMsg m) {
    // The properties are read first, and want is rebuilt from them. A message with wrong
    // properties is therefore compared against the wrong payload and comes out not intact.
    Stamp st;
    vexaMsg_GetIntProperty(m, "producer", &st.producer);
    vexaMsg_GetIntProperty(m, "n", &st.n);
    vexaMsg_GetPriority(m, &st.priority);
    const char* tag = nullptr;
    vexaMsg_GetStringProperty(m, "tag", &tag);
    std::string want = payload(st.producer, st.n);
    vexaMsgType type{};
    vexaMsg_GetBodyType(m, &type);
    std::string got;
    // Mirrors the switch in stamped. If the n property is missing, st.n stays -1, and -1 % 5 is -1
    // in C++, so the default (stream) branch is taken.
    switch (st.n % 5) {
    case 0: st.intact = type == VEXA_MESSAGE_TYPE_MESSAGE; break;
    case 1: st.intact = type == VEXA_MESSAGE_TYPE_TEXT && textOf(m) == want; break;
    case 2: {
        int32_t length = 0;
        const void* bytes = nullptr;
        // The length is read first, then ReadBytes replaces it with the count it actually read.
        // For any other type got stays empty, and since want is never empty the message is not
        // intact.
        vexaBytesMsg_GetBodyLength(m, &length);
        if (type == VEXA_MESSAGE_TYPE_BYTES && vexaBytesMsg_ReadBytes(m, &bytes, length, &length) == VEXA_OK)
            got.assign(static_cast<const char*>(bytes), static_cast<size_t>(length));
        st.intact = got == want;
        break;
    }
    case 3: {
        const char* text = nullptr;
        int32_t n = -1;
        // The short-circuit reaches the null check on text before the string comparison, so a null
        // pointer is never compared against want.
        st.intact = type == VEXA_MESSAGE_TYPE_MAP && vexaMapMsg_GetString(m, "body", &text) == VEXA_OK &&
                    text != nullptr && want == text && vexaMapMsg_GetInt(m, "n", &n) == VEXA_OK && n == st.n;
        break;
    }
    default: {
        const char* text = nullptr;
        int32_t n = -1;
        st.intact = type == VEXA_MESSAGE_TYPE_STREAM && vexaStreamMsg_ReadString(m, &text) == VEXA_OK &&
                    text != nullptr && want == text && vexaStreamMsg_ReadInt(m, &n) == VEXA_OK && n == st.n;
        break;
    }
    }
    // The tag is checked for every body type. For case 0 it is the only check on content.
    st.intact = st.intact && tag != nullptr && want == tag;
    return st;
}

// The "JMSXDeliveryCount" property; -1 when absent (a first delivery).
int deliveryCount(vexaMsg m) {
    int32_t count = -1;
    vexaMsg_GetIntProperty(m, "JMSXDeliveryCount", &count);
    return count;
}

// r starts at VEXA_FALSE, so a failed getter reads as not redelivered.
bool redelivered(vexaMsg m) {
    vexa_bool r = VEXA_FALSE;
    vexaMsg_GetRedelivered(m, &r);
    return r == VEXA_TRUE;
}

// Two producers, each on a connection of its own, send 60 stamped messages each, plus one final
// message, for 122 in total. The queue is read only once all of them are queued.
TEST_F(MessagingTest, NothingIsLostOrDoubledAcrossProducersAndBodyTypes) {
    constexpr int kPerProducer = 60;
    vexaQueue q = destination(1, "orders");
    vexaSession senders[2];
    vexaMsgProducer producers[2];
    for (int p = 0; p < 2; ++p) {
        senders[p] = sessionOn(connect(), VEXA_AUTO_ACKNOWLEDGE);
        producers[p] = producer(senders[p], q);
    }
    // Interleaved, so both producers' messages share every priority.
    for (int n = 0; n < kPerProducer; ++n)
        for (int p = 0; p < 2; ++p) {
            vexaMsg m = stamped(senders[p], p, n);
            // Every third message, n = 0, 3, 6 and so on, is sent VEXA_RELIABLE, and the rest are
            // persistent.
            int32_t mode = n % 3 == 0 ? VEXA_RELIABLE : VEXA_PERSISTENT;
            // The priority is (n * 7 + p) % 10. For n = 3 this gives 1 for producer 0 and 2 for
            // producer 1. Since 7 and 10 share no factor, each producer hits each priority six
            // times over n = 0..59.
            ASSERT_EQ(vexaMsgProducer_SendEx(producers[p], m, mode, (n * 7 + p) % 10, 0), VEXA_OK) << lastError();
            vexaMsg_Destroy(m);
        }
    // A waiting send on each link: everything before it has been taken.
    for (int p = 0; p < 2; ++p) {
        // n is 60, so 60 % 5 = 0 gives a plain message. Sent at priority 0, it ends its producer's
        // priority-0 run: for producer 0 that run holds n = 0, 10, 20, 30, 40, 50, 60.
        vexaMsg last = stamped(senders[p], p, kPerProducer);
        ASSERT_EQ(vexaMsgProducer_SendEx(producers[p], last, VEXA_PERSISTENT, 0, 0), VEXA_OK);
        vexaMsg_Destroy(last);
    }
    // 2 * (60 + 1) = 122 are queued before any consumer exists.
    ASSERT_EQ(server->queueDepth("orders"), 2 * (kPerProducer + 1));

    // The consumer is made only now, so the whole queue is ordered by priority when it is handed
    // out.
    vexaMsgConsumer c = consumer(session(VEXA_AUTO_ACKNOWLEDGE), q);
    std::vector<Stamp> got;
    // Exactly 122 receives. The first missing message fails the test and reports how many came
    // before it.
    for (int i = 0; i < 2 * (kPerProducer + 1); ++i) {
        vexaMsg m = nullptr;
        ASSERT_EQ(vexaMsgConsumer_ReceiveTimeout(c, &m, 20000), VEXA_OK) << "after " << i << ": " << lastError();
        got.push_back(readStamp(m));
        vexaMsg_Destroy(m);
    }
    EXPECT_TRUE(drained(c));

    std::set<Stamp> seen;
    std::map<std::pair<int, int>, int> lastOf;  // (priority, producer) -> n
    for (size_t i = 0; i < got.size(); ++i) {
        const Stamp& st = got[i];
        EXPECT_TRUE(st.intact) << "producer " << st.producer << " n " << st.n;
        EXPECT_TRUE(seen.insert(st).second) << "twice: producer " << st.producer << " n " << st.n;
        if (i > 0) {
            // Priority must never rise from one delivery to the next, across both producers.
            EXPECT_LE(st.priority, got[i - 1].priority) << "at " << i;
        }
        auto key = std::make_pair(st.priority, st.producer);
        // Within one (priority, producer) pair, n must strictly increase. For producer 0 at
        // priority 0 the order must be 0, 10, 20, 30, 40, 50, 60.
        if (lastOf.count(key)) {
            EXPECT_GT(st.n, lastOf[key]) << "out of order within a priority";
        }
        lastOf[key] = st.n;
    }
    // Any duplicate has already failed the insert check above. This compares the totals as well.
    EXPECT_EQ(seen.size(), got.size());
    // Auto-acknowledge must leave nothing unacknowledged on the server.
    EXPECT_EQ(server->unacknowledged("orders"), 0);
}

// Three producers and two consumers, each on its own connection, run on threads at once. 450
// messages must arrive, each exactly once, and the queue must end empty.
TEST_F(MessagingTest, ProducersAndConsumersOnSeveralConnectionsAtOnce) {
    constexpr int kProducers = 3, kConsumers = 2, kEach = 150;
    vexaQueue q = destination(1, "busy");
    std::vector<vexaMsgProducer> producers;
    std::vector<vexaSession> producerSessions;
    std::vector<vexaMsgConsumer> consumers;
    for (int p = 0; p < kProducers; ++p) {
        producerSessions.push_back(sessionOn(connect(), VEXA_AUTO_ACKNOWLEDGE));
        producers.push_back(producer(producerSessions.back(), q));
    }
    for (int c = 0; c < kConsumers; ++c) consumers.push_back(consumer(sessionOn(connect(), VEXA_AUTO_ACKNOWLEDGE), q));

    std::mutex mu;
    std::multiset<std::string> received;
    // Counts down once for each message received. The consumer threads stop when it reaches zero.
    std::atomic<int> left{kProducers * kEach};
    std::vector<std::thread> threads;
    for (int c = 0; c < kConsumers; ++c)
        threads.emplace_back([&, c] {
            while (left.load() > 0) {
                vexaMsg m = nullptr;
                // A short wait, so each consumer rechecks left often and can exit soon after it
                // reaches zero.
                if (vexaMsgConsumer_ReceiveTimeout(consumers[c], &m, 200) != VEXA_OK) continue;
                // mu guards received. left is decremented under the same lock, although it is
                // atomic.
                std::lock_guard g(mu);
                received.insert(textOf(m));
                left--;
                vexaMsg_Destroy(m);
            }
        });
    for (int p = 0; p < kProducers; ++p)
        threads.emplace_back([&, p] {
            for (int n = 0; n < kEach; ++n) {
                vexaMsg m = nullptr;
                vexaSession_CreateTextMessageEx(producerSessions[p], &m, payload(p, n).c_str());
                // Odd n is sent persistent and even n reliable, at priority n % 10.
                vexa_status st = vexaMsgProducer_SendEx(producers[p], m, n % 2 ? VEXA_PERSISTENT : VEXA_RELIABLE,
                                                       n % 10, 0);
                EXPECT_EQ(st, VEXA_OK);
                vexaMsg_Destroy(m);
            }
        });
    auto until = std::chrono::steady_clock::now() + kWait;
    while (left.load() > 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
    // exchange records how many never arrived and sets left to zero, so every consumer loop ends
    // and the joins below do not wait forever.
    int missing = left.exchange(0);
    for (auto& t : threads) t.join();
    EXPECT_EQ(missing, 0);
    std::set<std::string> distinct(received.begin(), received.end());
    EXPECT_EQ(received.size(), static_cast<size_t>(kProducers * kEach));
    // A multiset larger than its distinct set would mean some message came twice.
    EXPECT_EQ(distinct.size(), received.size());
    EXPECT_EQ(server->queueDepth("busy"), 0);
}

// Queue receivers without prefetch hold one message at a time, so two of
// them share a queue message by message; one whose receive gave up holds
// nothing.
TEST_F(MessagingTest, ReceiversWithoutPrefetchShareAQueueOneMessageAtATime) {
    // The server flag is set before any consumer exists, so both consumers are made under it.
    server->setNoPrefetchQueues(true);
    vexaQueue q = destination(1, "np");
    vexaConnection ca = connect(), cb = connect();
    vexaMsgConsumer a = consumer(sessionOn(ca, VEXA_AUTO_ACKNOWLEDGE), q);
    vexaMsgConsumer b = consumer(sessionOn(cb, VEXA_AUTO_ACKNOWLEDGE), q);
    vexaSession ps = session(VEXA_AUTO_ACKNOWLEDGE);
    vexaMsgProducer p = producer(ps, q);
    // m0 to m3 go to a shared queue. The expected strict a, b, a, b order relies on each consumer
    // holding one message at a time.
    for (int i = 0; i < 4; ++i) sendText(ps, p, "m" + std::to_string(i));
    EXPECT_EQ(next(a), "m0");
    EXPECT_EQ(next(b), "m1");
    EXPECT_EQ(next(a), "m2");
    EXPECT_EQ(next(b), "m3");
    vexaMsg m = nullptr;
    // This short receive on a gives up with VEXA_TIMEOUT. The test then expects a to hold nothing.
    EXPECT_EQ(vexaMsgConsumer_ReceiveTimeout(a, &m, 50), VEXA_TIMEOUT);
    // A round trip on a's connection makes the server handle whatever a's abandoned receive left
    // before m4 is sent, so m4 must go to b.
    settle(ca);
    sendText(ps, p, "m4");
    EXPECT_EQ(next(b), "m4");
    EXPECT_TRUE(drained(a));
    EXPECT_TRUE(drained(b));
    EXPECT_EQ(server->queueDepth("np"), 0);
    EXPECT_EQ(server->unacknowledged("np"), 0);
}

// An application server drives a session through one listener for all its
// consumers, dispatching on its own thread.
struct SessionListenerLog {
    // mu guards texts and threads, which onMessage fills in from the dispatching thread.
    std::mutex mu;
    std::vector<std::string> texts;
    std::set<std::thread::id> threads;
    // closure is the log given to setSessionListener. The listener owns each message and destroys
    // it after recording its text and the calling thread's id.
    static void onMessage(vexaMsgConsumer, vexaMsg m, void* closure) {
        auto* log = static_cast<SessionListenerLog*>(closure);
        std::lock_guard g(log->mu);
        log->texts.push_back(textOf(m));
        log->threads.insert(std::this_thread::get_id());
        vexaMsg_Destroy(m);
    }
};

TEST_F(MessagingTest, AServerSessionDispatchesEveryConsumerThroughOneListener) {
    vexaSession s = session(VEXA_AUTO_ACKNOWLEDGE);
    vex::vexaHandleRef<vex::vexaSessionHandle> ref;
    // Looks up the implementation behind the public session handle, so the test can call members
    // that have no public wrapper.
    ASSERT_EQ(ref.lookup(s, vex::VEXA_KIND_SESSION, false), VEXA_OK);
    vex::vexaSessionPtr impl = ref->session;
    // Running the session before a listener is set is refused with VEXA_ILLEGAL_STATE and an error
    // text.
    EXPECT_EQ(impl->runInternal(), VEXA_ILLEGAL_STATE);
    EXPECT_THAT(lastError(), HasSubstr("Session listener is not set"));

    // Consumers made after the listener is installed are delivered to at once.
    SessionListenerLog log;
    // The listener is installed before any consumer is made, so both consumers below are made
    // under it.
    ASSERT_EQ(impl->setSessionListener(&SessionListenerLog::onMessage, &log), VEXA_OK);
    vexaQueue a = destination(1, "server.a"), b = destination(1, "server.b");
    vexaMsgConsumer ca = consumer(s, a);
    vex::vexaConsumerPtr only;
    // With exactly one consumer, getTempConsumer returns it. Once a second exists, the call fails
    // with VEXA_EXCEPTION.
    ASSERT_EQ(impl->getTempConsumer(&only), VEXA_OK);
    EXPECT_EQ(only, consumerOf(ca));
    vexaMsgConsumer cb = consumer(s, b);
    EXPECT_EQ(impl->getTempConsumer(&only), VEXA_EXCEPTION);
    EXPECT_THAT(lastError(), HasSubstr("More than one consumer for ServerSession client"));
    vexaMsg m = nullptr;
    // Under a session listener, a direct receive on one of its consumers is VEXA_ILLEGAL_STATE.
    EXPECT_EQ(vexaMsgConsumer_ReceiveNoWait(ca, &m), VEXA_ILLEGAL_STATE);

    vexaSession ps = session(VEXA_AUTO_ACKNOWLEDGE);
    vexaMsgProducer pa = producer(ps, a), pb = producer(ps, b);
    sendText(ps, pa, "a1");
    sendText(ps, pb, "b1");
    sendText(ps, pa, "a2");
    // Waits until ca holds 2 messages and cb holds 1, so the single runInternal call below has all
    // three to dispatch.
    ASSERT_TRUE(waitQueued(ca, 2));
    ASSERT_TRUE(waitQueued(cb, 1));
    // runInternal runs on the test thread. The thread check below expects every listener call to
    // have come from here.
    ASSERT_EQ(impl->runInternal(), VEXA_OK);
    std::lock_guard g(log.mu);
    std::vector<std::string> fromA, fromB;
    // Splits by first letter. Order is checked within each consumer only, not across the two.
    for (auto& t : log.texts) (t[0] == 'a' ? fromA : fromB).push_back(t);
    EXPECT_EQ(fromA, (std::vector<std::string>{"a1", "a2"}));
    EXPECT_EQ(fromB, (std::vector<std::string>{"b1"}));
    EXPECT_EQ(log.threads, (std::set<std::thread::id>{std::this_thread::get_id()}));
}

// What comes back, after the consuming session closes, of three received
// messages of which one (index `acknowledged`, -1: none) was acknowledged.
TEST_F(MessagingTest, WhatComesBackAfterCloseInEachAcknowledgeMode) {
    // One row per check. back lists the texts expected again, in order, each redelivered with
    // delivery count 2. With client acknowledge, acknowledging m1 clears all three, while both
    // explicit modes clear only m1.
    struct Case {
        int32_t mode;
        int acknowledged;
        std::vector<std::string> back;
    } cases[] = {
        {VEXA_AUTO_ACKNOWLEDGE, -1, {}},
        {VEXA_CLIENT_ACKNOWLEDGE, -1, {"m0", "m1", "m2"}},
        {VEXA_CLIENT_ACKNOWLEDGE, 1, {}},  // everything delivered so far
        {VEXA_EXPLICIT_CLIENT_ACKNOWLEDGE, 1, {"m0", "m2"}},
        {VEXA_EXPLICIT_CLIENT_DUPS_OK_ACKNOWLEDGE, 1, {"m0", "m2"}},
        {VEXA_DUPS_OK_ACKNOWLEDGE, -1, {}},
        {VEXA_NO_ACKNOWLEDGE, -1, {}},
    };
    int round = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE("mode " + std::to_string(k.mode) + " acknowledged " + std::to_string(k.acknowledged));
        // Each case gets its own queue, "ack.0", "ack.1" and so on, so leftovers from one case
        // cannot reach the next.
        std::string name = "ack." + std::to_string(round++);
        vexaQueue q = destination(1, name.c_str());
        vexaSession ps = session(VEXA_AUTO_ACKNOWLEDGE);
        vexaMsgProducer p = producer(ps, q);
        for (int i = 0; i < 3; ++i) sendText(ps, p, "m" + std::to_string(i));

        vexaSession s = session(k.mode);
        vexaMsgConsumer c = consumer(s, q);
        // All three messages are kept so any one of them can be acknowledged after the last has
        // arrived.
        std::vector<vexaMsg> ms(3);
        for (int i = 0; i < 3; ++i) {
            ASSERT_EQ(next(c, &ms[i]), "m" + std::to_string(i));
            // A first delivery has no delivery-count property and is not marked redelivered.
            EXPECT_EQ(deliveryCount(ms[i]), -1);
            EXPECT_FALSE(redelivered(ms[i]));
        }
        if (k.acknowledged >= 0) {
            ASSERT_EQ(vexaMsg_Acknowledge(ms[k.acknowledged]), VEXA_OK) << lastError();
        }
        // The messages are destroyed before the close. The unacknowledged client-acknowledge case
        // still gets all three back, so destroying does not acknowledge.
        for (vexaMsg m : ms) vexaMsg_Destroy(m);
        // The expectations that follow rely on this close returning every unacknowledged message
        // to the queue.
        ASSERT_EQ(vexaSession_Close(s), VEXA_OK) << lastError();

        // A fresh auto-acknowledge consumer must see exactly the back list and then nothing more.
        vexaMsgConsumer again = consumer(session(VEXA_AUTO_ACKNOWLEDGE), q);
        for (const std::string& text : k.back) {
            vexaMsg m = nullptr;
            ASSERT_EQ(next(again, &m), text);
            EXPECT_TRUE(redelivered(m));
            EXPECT_EQ(deliveryCount(m), 2);
            vexaMsg_Destroy(m);
        }
        EXPECT_TRUE(drained(again));
        vexaSession_Close(ps);
    }
}

TEST_F(MessagingTest, RecoverRedeliversWithTheCountRaisedAndDupsOkAcknowledgesInTheBackground) {
    vexaQueue q = destination(1, "recover");
    vexaSession ps = session(VEXA_AUTO_ACKNOWLEDGE);
    vexaMsgProducer p = producer(ps, q);
    for (int i = 0; i < 3; ++i) sendText(ps, p, "m" + std::to_string(i));

    vexaSession s = session(VEXA_CLIENT_ACKNOWLEDGE);
    vexaMsgConsumer c = consumer(s, q);
    // The first delivery of m0 to m2 goes unacknowledged in client-acknowledge mode, then Recover
    // hands them back.
    for (int i = 0; i < 3; ++i) ASSERT_EQ(next(c), "m" + std::to_string(i));
    ASSERT_EQ(vexaSession_Recover(s), VEXA_OK) << lastError();
    // The round number is the expected delivery count: 2 after the first Recover, 3 after the
    // second.
    for (int round = 2; round <= 3; ++round) {
        std::vector<vexaMsg> ms(3);
        for (int i = 0; i < 3; ++i) {
            ASSERT_EQ(next(c, &ms[i]), "m" + std::to_string(i));
            EXPECT_TRUE(redelivered(ms[i]));
            EXPECT_EQ(deliveryCount(ms[i]), round);
        }
        if (round == 3) {
            // In client-acknowledge mode, acknowledging the last of the three clears all of them,
            // as the following drained and unacknowledged checks show.
            ASSERT_EQ(vexaMsg_Acknowledge(ms[2]), VEXA_OK);
        }
        for (vexaMsg m : ms) vexaMsg_Destroy(m);
        if (round == 2) {
            ASSERT_EQ(vexaSession_Recover(s), VEXA_OK);
        }
    }
    EXPECT_TRUE(drained(c));
    EXPECT_EQ(server->unacknowledged("recover"), 0);

    // Dups-ok: nothing is acknowledged by the application, yet the server
    // hears of every message soon after it is consumed.
    ASSERT_EQ(vexaSession_Close(s), VEXA_OK);
    for (int i = 0; i < 5; ++i) sendText(ps, p, "d" + std::to_string(i));
    vexaMsgConsumer lazy = consumer(session(VEXA_DUPS_OK_ACKNOWLEDGE), q);
    for (int i = 0; i < 5; ++i) ASSERT_EQ(next(lazy), "d" + std::to_string(i));
    auto until = std::chrono::steady_clock::now() + kWait;
    // Polls up to kWait, because these acknowledgements reach the server in the background with no
    // call from the test.
    while (server->unacknowledged("recover") != 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(server->unacknowledged("recover"), 0);
    EXPECT_EQ(server->queueDepth("recover"), 0);
}

TEST_F(MessagingTest, TransactionsDeliverOnCommitAndRollBackWithTheCountRaised) {
    vexaQueue q = destination(1, "tx");
    // Transacted sending session. Its sends are held back until Commit.
    vexaSession txSend = session(VEXA_AUTO_ACKNOWLEDGE, true);
    vexaMsgProducer p = producer(txSend, q);
    vexaConnection watching = connect();
    // The watcher is on a separate connection and uses client acknowledge, so it never
    // acknowledges what it takes.
    vexaMsgConsumer watcher = consumer(sessionOn(watching, VEXA_CLIENT_ACKNOWLEDGE), q);
    sendText(txSend, p, "a");
    sendText(txSend, p, "b");
    EXPECT_TRUE(drained(watcher));  // nothing until the commit
    EXPECT_EQ(server->queueDepth("tx"), 0);
    // The watcher is closed and its connection settled before the commit. Otherwise the committed
    // a and b could go to the watcher instead of c.
    ASSERT_EQ(vexaMsgConsumer_Close(watcher), VEXA_OK);
    settle(watching);
    ASSERT_EQ(vexaSession_Commit(txSend), VEXA_OK) << lastError();
    // Checked straight after Commit returns: both messages are now on the queue.
    EXPECT_EQ(server->queueDepth("tx"), 2);
    // Sent inside the transaction and then rolled back, so it never reaches the queue.
    sendText(txSend, p, "dropped");
    ASSERT_EQ(vexaSession_Rollback(txSend), VEXA_OK) << lastError();

    // Transacted receiving session. Its receipts are settled by Commit or Rollback, whatever mode
    // is passed.
    vexaSession tx = session(VEXA_AUTO_ACKNOWLEDGE, true);
    vexaMsgConsumer c = consumer(tx, q);
    ASSERT_EQ(next(c), "a");
    ASSERT_EQ(next(c), "b");
    // Rolling back returns a and b, which arrive again marked redelivered with count 2.
    ASSERT_EQ(vexaSession_Rollback(tx), VEXA_OK) << lastError();
    for (const char* text : {"a", "b"}) {
        vexaMsg m = nullptr;
        ASSERT_EQ(next(c, &m), text);
        EXPECT_TRUE(redelivered(m));
        EXPECT_EQ(deliveryCount(m), 2);
        vexaMsg_Destroy(m);
    }
    EXPECT_TRUE(drained(c));  // the rolled-back send never arrived
    // Committing settles the redelivered pair, so nothing stays unacknowledged and the queue is
    // empty.
    ASSERT_EQ(vexaSession_Commit(tx), VEXA_OK) << lastError();
    EXPECT_EQ(server->unacknowledged("tx"), 0);
    EXPECT_EQ(server->queueDepth("tx"), 0);

    // A commit with nothing received names no messages.
    server->clearFrames();
    ASSERT_EQ(vexaSession_Commit(tx), VEXA_OK);
    // Waits for the next frame of kind 19, which this test treats as the commit's.
    auto commit = server->waitKind(19, kWait);
    ASSERT_TRUE(commit);
    EXPECT_FALSE(commit->props.has("seqs"));
}

TEST_F(MessagingTest, SelectorsTakeOnlyWhatMatchesAndLeaveTheRest) {
    vexaQueue q = destination(1, "paint");
    vexaSession ps = session(VEXA_AUTO_ACKNOWLEDGE);
    vexaMsgProducer p = producer(ps, q);
    // i = 0..5 gives m0 red size 0, m1 blue 10, m2 red 20, m3 blue 30, m4 red 40 and m5 blue 50.
    for (int i = 0; i < 6; ++i) {
        vexaMsg m = nullptr;
        ASSERT_EQ(vexaSession_CreateTextMessageEx(ps, &m, ("m" + std::to_string(i)).c_str()), VEXA_OK);
        vexaMsg_SetStringProperty(m, "colour", i % 2 == 0 ? "red" : "blue");
        vexaMsg_SetIntProperty(m, "size", i * 10);
        ASSERT_EQ(vexaMsgProducer_Send(p, m), VEXA_OK) << lastError();
        vexaMsg_Destroy(m);
    }
    // Only m2 and m4 are red with size of at least 20.
    vexaMsgConsumer reds = consumer(session(VEXA_AUTO_ACKNOWLEDGE), q, "colour = 'red' AND size >= 20");
    EXPECT_EQ(next(reds), "m2");
    EXPECT_EQ(next(reds), "m4");
    EXPECT_TRUE(drained(reds));
    // m0, m1, m3 and m5 stay on the queue, untouched by the selecting consumer.
    EXPECT_EQ(server->queueDepth("paint"), 4);
    vexaMsgConsumer none = consumer(session(VEXA_AUTO_ACKNOWLEDGE), q, "colour IN ('green')");
    EXPECT_TRUE(drained(none));
    vexaMsgConsumer rest = consumer(session(VEXA_AUTO_ACKNOWLEDGE), q);
    // The unselected consumer gets the remainder in send order. The earlier selecting consumers
    // are still open, but none of these messages matches them.
    for (const char* text : {"m0", "m1", "m3", "m5"}) EXPECT_EQ(next(rest), text);
    EXPECT_TRUE(drained(rest));

    // On a topic every subscriber gets its own matching share.
    vexaTopic t = destination(2, "prices");
    // Both subscribers exist before the sends. "size < 30" admits t0, t1 and t2 but not t3, whose
    // size is 30.
    vexaMsgConsumer cheap = consumer(session(VEXA_AUTO_ACKNOWLEDGE), t, "size < 30");
    vexaMsgConsumer all = consumer(session(VEXA_AUTO_ACKNOWLEDGE), t);
    vexaMsgProducer tp = producer(ps, t);
    for (int i = 0; i < 4; ++i) {
        vexaMsg m = nullptr;
        ASSERT_EQ(vexaSession_CreateTextMessageEx(ps, &m, ("t" + std::to_string(i)).c_str()), VEXA_OK);
        vexaMsg_SetIntProperty(m, "size", i * 10);
        ASSERT_EQ(vexaMsgProducer_Send(tp, m), VEXA_OK);
        vexaMsg_Destroy(m);
    }
    for (const char* text : {"t0", "t1", "t2"}) EXPECT_EQ(next(cheap), text);
    for (const char* text : {"t0", "t1", "t2", "t3"}) EXPECT_EQ(next(all), text);
    // t3 was not given to the selecting subscriber.
    EXPECT_TRUE(drained(cheap));
}

TEST_F(MessagingTest, ExpiredMessagesAreNeverHandedOut) {
    vexaQueue q = destination(1, "fresh");
    vexaSession ps = session(VEXA_AUTO_ACKNOWLEDGE);
    vexaMsgProducer p = producer(ps, q);
    for (const char* text : {"stale", "kept"}) {
        vexaMsg m = nullptr;
        ASSERT_EQ(vexaSession_CreateTextMessageEx(ps, &m, text), VEXA_OK);
        // text[0] == 's' picks "stale", which gets 30 as its last argument. "kept" gets 0.
        ASSERT_EQ(vexaMsgProducer_SendEx(p, m, VEXA_PERSISTENT, 4, text[0] == 's' ? 30 : 0), VEXA_OK);
        vexaMsg_Destroy(m);
    }
    std::this_thread::sleep_for(60ms);
    vexaMsgConsumer c = consumer(session(VEXA_AUTO_ACKNOWLEDGE), q);
    // After the sleep, only "kept" arrives. A depth of 0 shows stale was removed, not left on the
    // queue.
    EXPECT_EQ(next(c), "kept");
    EXPECT_TRUE(drained(c));
    EXPECT_EQ(server->queueDepth("fresh"), 0);
}

TEST_F(MessagingTest, ReceiveNoWaitSeesWhatTheServerHasAlreadySent) {
    vexaQueue q = destination(1, "nowait");
    vexaSession ps = session(VEXA_AUTO_ACKNOWLEDGE);
    vexaMsgProducer p = producer(ps, q);
    vexaMsgConsumer c = consumer(session(VEXA_AUTO_ACKNOWLEDGE), q);
    // A no-wait receive on an empty queue gives VEXA_NOT_FOUND, which is what drained tests for.
    EXPECT_TRUE(drained(c));
    sendText(ps, p, "one");
    sendText(ps, p, "two");
    for (const char* text : {"one", "two"}) {
        vexaMsg m = nullptr;
        // Both sends completed before these calls, so each no-wait receive must return a message,
        // in send order.
        ASSERT_EQ(vexaMsgConsumer_ReceiveNoWait(c, &m), VEXA_OK) << lastError();
        EXPECT_EQ(textOf(m), text);
        vexaMsg_Destroy(m);
    }
    EXPECT_TRUE(drained(c));
    vexaMsg m = nullptr;
    // A timed receive on the now-empty queue gives VEXA_TIMEOUT, a different status from the
    // no-wait VEXA_NOT_FOUND.
    EXPECT_EQ(vexaMsgConsumer_ReceiveTimeout(c, &m, 50), VEXA_TIMEOUT);
}

TEST_F(MessagingTest, BrowsersSeeEverythingAndConsumeNothing) {
    vexaQueue q = destination(1, "shelf");
    vexaSession ps = session(VEXA_AUTO_ACKNOWLEDGE);
    vexaMsgProducer p = producer(ps, q);
    server->setBrowserPage(2);  // several pages
    // Five messages with a page size of 2 need three pages: 2, 2 and 1.
    for (int i = 0; i < 5; ++i) {
        vexaMsg m = nullptr;
        ASSERT_EQ(vexaSession_CreateTextMessageEx(ps, &m, ("b" + std::to_string(i)).c_str()), VEXA_OK);
        vexaMsg_SetIntProperty(m, "n", i);
        ASSERT_EQ(vexaMsgProducer_Send(p, m), VEXA_OK);
        vexaMsg_Destroy(m);
    }
    // Reads until HasMoreElements fails or reports no more, or until GetNext fails. It then closes
    // the browser and returns the texts in the order seen.
    auto browse = [&](const char* selector) {
        vexaQueueBrowser b = 0;
        EXPECT_EQ(vexaSession_CreateBrowser(ps, &b, q, selector), VEXA_OK) << lastError();
        std::vector<std::string> seen;
        vexa_bool more = VEXA_FALSE;
        while (vexaQueueBrowser_HasMoreElements(b, &more) == VEXA_OK && more == VEXA_TRUE) {
            vexaMsg m = nullptr;
            if (vexaQueueBrowser_GetNext(b, &m) != VEXA_OK) break;
            seen.push_back(textOf(m));
            vexaMsg_Destroy(m);
        }
        EXPECT_EQ(vexaQueueBrowser_Close(b), VEXA_OK);
        return seen;
    };
    EXPECT_EQ(browse(nullptr), (std::vector<std::string>{"b0", "b1", "b2", "b3", "b4"}));
    // Only b3 and b4 have n above 2.
    EXPECT_EQ(browse("n > 2"), (std::vector<std::string>{"b3", "b4"}));
    // Both browses left all five messages on the queue.
    EXPECT_EQ(server->queueDepth("shelf"), 5);
    vexaMsgConsumer c = consumer(session(VEXA_AUTO_ACKNOWLEDGE), q);
    // Taking all five empties the queue, so only "kept" is there for the part that follows.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(next(c), "b" + std::to_string(i));

    // A fetch that fails ends the browser like an empty queue, and says why.
    sendText(ps, p, "kept");
    vexaQueueBrowser b = 0;
    ASSERT_EQ(vexaSession_CreateBrowser(ps, &b, q, nullptr), VEXA_OK);
    // Makes the server refuse frames of kind 34 with error 27 and the given description.
    vexts::ReplyRule refuse;
    refuse.action = vexts::ReplyRule::Action::Fail;
    refuse.err = 27;
    refuse.desc = "browsing is not allowed";
    server->setReplyRule(34, refuse);
    vexa_bool more = VEXA_TRUE;
    // The refusal does not fail HasMoreElements. It returns VEXA_OK and reports no more elements.
    ASSERT_EQ(vexaQueueBrowser_HasMoreElements(b, &more), VEXA_OK);
    EXPECT_EQ(more, VEXA_FALSE);
    // Clearing the rule does not revive the browser. It stays at its end although "kept" is still
    // queued.
    server->clearReplyRules();
    ASSERT_EQ(vexaQueueBrowser_HasMoreElements(b, &more), VEXA_OK);
    EXPECT_EQ(more, VEXA_FALSE);  // exhausted for good
    vexaMsg m = nullptr;
    // GetNext past the end gives VEXA_NOT_FOUND, and lastError carries the server's description of
    // the refusal.
    EXPECT_EQ(vexaQueueBrowser_GetNext(b, &m), VEXA_NOT_FOUND);
    EXPECT_THAT(lastError(), HasSubstr("browsing is not allowed"));
    vexaQueueBrowser_Close(b);
}

// The one timed behaviour here: after the server reports an empty queue the
// browser does not ask again for five seconds.
TEST_F(MessagingTest, ABrowserOnAnEmptyQueuePausesBeforeAskingAgain) {
    vexaQueue q = destination(1, "empty");
    vexaSession ps = session(VEXA_AUTO_ACKNOWLEDGE);
    vexaQueueBrowser b = 0;
    ASSERT_EQ(vexaSession_CreateBrowser(ps, &b, q, nullptr), VEXA_OK) << lastError();
    vexa_bool more = VEXA_TRUE;
    // Taken just before the first ask, so the elapsed time covers the whole pause.
    auto asked = std::chrono::steady_clock::now();
    ASSERT_EQ(vexaQueueBrowser_HasMoreElements(b, &more), VEXA_OK);
    EXPECT_EQ(more, VEXA_FALSE);
    // The count of frames of kind 34 after the first ask is expected to be exactly 1.
    size_t fetches = framesOf(*server, 34).size();
    EXPECT_EQ(fetches, 1u);

    sendText(ps, producer(ps, q), "late");
    ASSERT_EQ(vexaQueueBrowser_HasMoreElements(b, &more), VEXA_OK);
    // The pause is checked only if less than 4500ms have passed. A slow run skips this check
    // instead of failing it.
    if (std::chrono::steady_clock::now() - asked < 4500ms) {
        EXPECT_EQ(more, VEXA_FALSE);
        // No new frame of kind 34 was sent during the pause, even though "late" is now queued.
        EXPECT_EQ(framesOf(*server, 34).size(), fetches);
    }
    // Waits until 5100ms after the first ask, past the five-second pause, so the next ask reaches
    // the server.
    std::this_thread::sleep_until(asked + 5100ms);
    ASSERT_EQ(vexaQueueBrowser_HasMoreElements(b, &more), VEXA_OK);
    EXPECT_EQ(more, VEXA_TRUE);
    vexaMsg m = nullptr;
    ASSERT_EQ(vexaQueueBrowser_GetNext(b, &m), VEXA_OK);
    EXPECT_EQ(textOf(m), "late");
    vexaMsg_Destroy(m);
    vexaQueueBrowser_Close(b);
}

TEST_F(MessagingTest, DurableSubscriptionsKeepMessagesWhileAwayUntilUnsubscribed) {
    vexaConnection c = 0;
    // Built by hand because the client id is set between Create and Start, and connect() starts
    // the connection at once.
    ASSERT_EQ(vexaConnection_Create(&c, server->url().c_str(), nullptr, nullptr, nullptr), VEXA_OK);
    extra.push_back(c);
    ASSERT_EQ(vexaConnection_SetClientId(c, "keeper"), VEXA_OK) << lastError();
    ASSERT_EQ(vexaConnection_Start(c), VEXA_OK);
    vexaSession s = sessionOn(c, VEXA_AUTO_ACKNOWLEDGE);
    vexaTopic t = destination(2, "news");
    vexaTopicSubscriber sub = 0;
    ASSERT_EQ(vexaSession_CreateDurableSubscriber(s, &sub, t, "daily", nullptr, VEXA_FALSE), VEXA_OK) << lastError();
    // Closing the subscriber and settling the connection lets the server take the close before
    // anything is sent. The three messages are then kept for the absent subscriber.
    ASSERT_EQ(vexaMsgConsumer_Close(sub), VEXA_OK);
    settle(c);

    vexaSession ps = session(VEXA_AUTO_ACKNOWLEDGE);
    vexaMsgProducer p = producer(ps, t);
    for (const char* text : {"n1", "n2", "n3"}) sendText(ps, p, text);
    // durableDepth is keyed by client id and subscription name.
    EXPECT_EQ(server->durableDepth("keeper", "daily"), 3);

    // Subscribing again under the same name delivers the backlog in send order.
    ASSERT_EQ(vexaSession_CreateDurableSubscriber(s, &sub, t, "daily", nullptr, VEXA_FALSE), VEXA_OK) << lastError();
    for (const char* text : {"n1", "n2", "n3"}) EXPECT_EQ(next(sub), text);
    // A subscription with an open subscriber cannot be removed.
    EXPECT_EQ(vexaSession_Unsubscribe(s, "daily"), VEXA_ILLEGAL_STATE);  // still in use
    ASSERT_EQ(vexaMsgConsumer_Close(sub), VEXA_OK);
    settle(c);
    sendText(ps, p, "n4");
    // n4 was kept for the absent subscriber.
    EXPECT_EQ(server->durableDepth("keeper", "daily"), 1);
    ASSERT_EQ(vexaSession_Unsubscribe(s, "daily"), VEXA_OK) << lastError();
    // -1 means the server no longer knows the subscription.
    EXPECT_EQ(server->durableDepth("keeper", "daily"), -1);
    // A second unsubscribe of the same name fails.
    EXPECT_NE(vexaSession_Unsubscribe(s, "daily"), VEXA_OK);

    ASSERT_EQ(vexaSession_CreateDurableSubscriber(s, &sub, t, "daily", nullptr, VEXA_FALSE), VEXA_OK);
    // A new subscription with the old name starts empty.
    EXPECT_TRUE(drained(sub));  // n4 went with the old subscription
}

TEST_F(MessagingTest, TemporaryDestinationsCarryMessagesAndDieWithTheirConnection) {
    vexaConnection owner = connect();
    vexaSession s = sessionOn(owner, VEXA_AUTO_ACKNOWLEDGE);
    vexaTemporaryQueue tq = 0;
    vexaTemporaryTopic tt = 0;
    ASSERT_EQ(vexaSession_CreateTemporaryQueue(s, &tq), VEXA_OK) << lastError();
    ASSERT_EQ(vexaSession_CreateTemporaryTopic(s, &tt), VEXA_OK) << lastError();
    // Zeroed 256-byte buffers for the generated names.
    char qname[256] = {}, tname[256] = {};
    ASSERT_EQ(vexaTempDestination_GetName(tq, qname, sizeof qname), VEXA_OK);
    ASSERT_EQ(vexaTempDestination_GetName(tt, tname, sizeof tname), VEXA_OK);
    std::string queueName = qname, topicName = tname;
    // rfind from position 0 returns 0 only when the name starts with "$TMP$.".
    EXPECT_EQ(queueName.rfind("$TMP$.", 0), 0u) << queueName;
    EXPECT_NE(queueName, topicName);

    // Another connection may send to them, not receive from them.
    vexaSession other = session(VEXA_AUTO_ACKNOWLEDGE);
    // A producer with no destination on the fixture's connection. Each send below names its
    // target.
    vexaMsgProducer p = producer(other, 0);
    vexaMsgConsumer inbox = consumer(s, tq);
    vexaMsgConsumer feed = consumer(s, tt);
    vexaMsg m = nullptr;
    ASSERT_EQ(vexaSession_CreateTextMessageEx(other, &m, "to the temporaries"), VEXA_OK);
    // The same message goes to both temporaries. It is kept until the end and reused for the send
    // that must fail after the owner closes.
    ASSERT_EQ(vexaMsgProducer_SendToDestination(p, tq, m), VEXA_OK) << lastError();
    ASSERT_EQ(vexaMsgProducer_SendToDestination(p, tt, m), VEXA_OK) << lastError();
    EXPECT_EQ(next(inbox), "to the temporaries");
    EXPECT_EQ(next(feed), "to the temporaries");
    vexaMsgConsumer stranger = 0;
    // A consumer on another connection's temporary queue is refused.
    EXPECT_NE(vexaSession_CreateConsumer(other, &stranger, tq, nullptr, VEXA_FALSE), VEXA_OK);

    // Deleting needs the receivers gone.
    EXPECT_EQ(vexaSession_DeleteTemporaryTopic(s, tt), VEXA_ILLEGAL_STATE);
    ASSERT_EQ(vexaMsgConsumer_Close(feed), VEXA_OK);
    ASSERT_EQ(vexaSession_DeleteTemporaryTopic(s, tt), VEXA_OK) << lastError();
    // Waits for one frame of kind 35 after the delete.
    ASSERT_TRUE(waitFrames(35, 1));

    // The queue goes with its connection: sends to it fail from then on.
    std::string gone = queueName;
    // True while the server still lists a consumer on the temporary queue's name, which here is
    // inbox.
    auto known = [&] {
        for (const auto& c : server->consumers())
            if (c.dest == gone) return true;
        return false;
    };
    EXPECT_TRUE(known());
    vexaConnection_Close(owner);
    // Removed from extra so TearDown does not close it again.
    extra.erase(std::find(extra.begin(), extra.end(), owner));
    auto until = std::chrono::steady_clock::now() + kWait;
    while (known() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
    EXPECT_FALSE(known());
    // Once the owner is gone, a send to its temporary queue fails.
    EXPECT_NE(vexaMsgProducer_SendToDestinationEx(p, tq, m, VEXA_PERSISTENT, 4, 0), VEXA_OK);
    vexaMsg_Destroy(m);
}

}  // namespace
