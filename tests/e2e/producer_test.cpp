// Producers against the embedded server: the create request, stamping of
// message IDs, timestamps and expirations, which sends wait for the server,
// producer flow control, settings and their failures.
#include "client_support.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <thread>

using namespace clienttest;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using vexts::Props;
using vexts::Value;

namespace {

// Fixture over the embedded server whose helpers script the replies to create requests and read
// back what the client put on the wire; each producer it makes gets a fresh reply rule for kind
// 23.
class ProducerTest : public ServerTest {
protected:
    // The base SetUp runs first because it provides `server`, which the reply rules below are
    // installed on.
    void SetUp() override {
        ServerTest::SetUp();
        // Data frames of every body type are confirmed without a broker.
        for (int kind = 1; kind <= 6; ++kind) server->setReplyRule(kind, custom(Props{}));
    }
    // The kind-23 rule must be installed before the create call, since that call waits for its
    // reply. When `id` is nonzero the reply carries it as a long "prodid", which later shows up in
    // the message headers and in the close request. A failed create is only an EXPECT, so the
    // caller may get a 0 handle and go on.
    vexaMsgProducer producer(vexaSession s, vexaDestination d, int64_t id = 0) {
        Props reply;
        if (id != 0) reply.set("prodid", Value::longv(id));
        server->setReplyRule(23, custom(reply, true));
        vexaMsgProducer p = 0;
        EXPECT_EQ(vexaSession_CreateProducer(s, &p, d), VEXA_OK) << lastError();
        return p;
    }
    // The message the server read last (decoded from its frame).
    // The newest data frame, once one more than last time has arrived (a
    // send that does not wait returns before the server has read it).
    vexaMsg lastSent() {
        // The same kind range 1 to 6 that SetUp answers, so any body type counts as a data frame.
        auto isData = [](const vexts::ReceivedFrame& f) { return f.kind >= 1 && f.kind <= 6; };
        auto until = std::chrono::steady_clock::now() + kWait;
        std::vector<vexts::ReceivedFrame> frames;
        for (;;) {
            frames = server->frames();
            size_t n = static_cast<size_t>(std::count_if(frames.begin(), frames.end(), isData));
            // Polls every 2 ms. dataSeen is raised even on time-out, so a send that never arrived
            // makes this return the previous data frame (or nullptr) rather than fail here. For
            // example, after the first send n goes from 0 to 1 and dataSeen becomes 1.
            if (n > dataSeen || std::chrono::steady_clock::now() > until) {
                dataSeen = n;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        vexaMsg m = nullptr;
        // Each data frame is decoded in turn and the earlier result destroyed, so only the newest
        // one survives. The caller owns it and must destroy it; nullptr means no data frame
        // arrived at all.
        for (auto& f : frames)
            if (f.kind >= 1 && f.kind <= 6) {
                if (m) vexaMsg_Destroy(m);
                EXPECT_EQ(vexaMsg_CreateFromBytesEx(&m, reinterpret_cast<const char*>(f.raw.data()),
                                                    static_cast<uint32_t>(f.raw.size())),
                          VEXA_OK);
            }
        return m;
    }
    // Only ever raised, never reset. If the server's frame list shrank between calls, the count
    // would stay below it and lastSent would wait out the whole kWait.
    size_t dataSeen = 0;

    // Request ID of the newest data frame, or -1 when there is none. The tests read a nonzero ID
    // as a send that waited for a reply.
    int32_t lastRequestId() {
        int32_t id = -1;
        for (auto& f : server->frames())
            if (f.kind >= 1 && f.kind <= 6) id = f.requestId;
        return id;
    }
};

TEST_F(ProducerTest, CreateRequestAndTheStampedMessage) {
    vexaSession s = session(1);
    vexaDestination q = destination(1, "orders");
    // 0x1234 is the ID the server hands back, checked again in the headers below.
    vexaMsgProducer p = producer(s, q, 0x1234);
    auto f = server->waitKind(23, kWait);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->props.text("dest"), "orders");
    // dtype follows the destination type given to destination(1, ...). A producer without a
    // destination sends 0 and no "dest" property.
    EXPECT_EQ(f->props.typeOf("dtype"), vexts::Type::Byte);
    EXPECT_EQ(f->props.integer("dtype"), 1);
    EXPECT_EQ(f->props.typeOf("sessid"), vexts::Type::Long);
    EXPECT_EQ(f->props.integer("prodnew"), 1);

    vexaMsg m = nullptr;
    ASSERT_EQ(vexaSession_CreateTextMessageEx(s, &m, "hello"), VEXA_OK);
    ASSERT_EQ(vexaMsgProducer_SendEx(p, m, VEXA_NON_PERSISTENT, 7, 60000), VEXA_OK) << lastError();
    vexaMsg sent = lastSent();
    ASSERT_NE(sent, nullptr);
    const char* id = nullptr;
    ASSERT_EQ(vexaMsg_GetMessageID(sent, &id), VEXA_OK);
    EXPECT_THAT(id, MatchesRegex("ID:[^:]+:[0-9]+"));
    int64_t ts = 0, exp = 0;
    int32_t pri = 0, mode = 0;
    vexaMsg_GetTimestamp(sent, &ts);
    vexaMsg_GetExpiration(sent, &exp);
    vexaMsg_GetPriority(sent, &pri);
    vexaMsg_GetDeliveryMode(sent, &mode);
    EXPECT_GT(ts, 0);
    EXPECT_EQ(exp, ts + 60000);
    EXPECT_EQ(pri, 7);
    EXPECT_EQ(mode, VEXA_NON_PERSISTENT);
    // The producer ID travels in the headers as tag 62 and a typed long.
    vex::Stream tag;
    tag.writeByte(62);
    tag.writeTypedLong(0x1234);
    std::string expected(reinterpret_cast<const char*>(tag.data()), tag.size());
    // The headers are taken from the last kind-3 frame, the kind the sends in these tests arrive
    // as.
    auto frames = framesOf(*server, 3);
    ASSERT_FALSE(frames.empty());
    std::string headers(frames.back().headers.begin(), frames.back().headers.end());
    EXPECT_NE(headers.find(expected), std::string::npos);
    vexaMsg_Destroy(sent);

    // Message IDs count up; with IDs disabled none is sent.
    ASSERT_EQ(vexaMsgProducer_Send(p, m), VEXA_OK);
    sent = lastSent();
    const char* second = nullptr;
    vexaMsg_GetMessageID(sent, &second);
    // The ID string belongs to `sent`, so it is copied before `sent` is destroyed.
    std::string secondId = second ? second : "";
    vexaMsg_Destroy(sent);
    ASSERT_EQ(vexaMsgProducer_SetDisableMessageID(p, VEXA_TRUE), VEXA_OK);
    ASSERT_EQ(vexaMsgProducer_SetDisableMessageTimestamp(p, VEXA_TRUE), VEXA_OK);
    ASSERT_EQ(vexaMsgProducer_Send(p, m), VEXA_OK);
    sent = lastSent();
    // Preset to non-null so that a getter that left it untouched would fail the check.
    const char* none = "x";
    vexaMsg_GetMessageID(sent, &none);
    EXPECT_EQ(none, nullptr);
    vexaMsg_GetTimestamp(sent, &ts);
    EXPECT_EQ(ts, 0);
    vexaMsg_Destroy(sent);
    EXPECT_FALSE(secondId.empty());
    vexaMsg_Destroy(m);
}

TEST_F(ProducerTest, WhichSendsWaitForTheServer) {
    vexaSession s = session(1);
    vexaMsgProducer p = producer(s, destination(1, "q"));
    vexaMsg m = nullptr;
    ASSERT_EQ(vexaSession_CreateTextMessageEx(s, &m, "x"), VEXA_OK);
    // `waits` means the send must carry a nonzero request ID, i.e. the client waited for the
    // server's reply.
    struct Case {
        int32_t deliveryMode, checkMode;
        bool waits;
    };
    // Persistent always waits and reliable does not. Non-persistent waits only with check mode 1
    // among modes 0 to 4 on an ordinary queue.
    for (Case k : {Case{VEXA_PERSISTENT, 2, true}, Case{VEXA_RELIABLE, 1, false}, Case{VEXA_NON_PERSISTENT, 1, true},
                   Case{VEXA_NON_PERSISTENT, 2, false}, Case{VEXA_NON_PERSISTENT, 3, false},
                   Case{VEXA_NON_PERSISTENT, 4, false}, Case{VEXA_NON_PERSISTENT, 0, false}}) {
        SCOPED_TRACE(std::to_string(k.deliveryMode) + "/" + std::to_string(k.checkMode));
        ASSERT_EQ(vexaMsgProducer_SetNPSendCheckMode(p, k.checkMode), VEXA_OK);
        ASSERT_EQ(vexaMsgProducer_SendEx(p, m, k.deliveryMode, 4, 0), VEXA_OK) << lastError();
        // A non-waiting send is confirmed by the next waiting one arriving after it.
        if (!k.waits) {
            // The non-waiting frame is then second to last, and the persistent one behind it shows
            // it has been read.
            ASSERT_EQ(vexaMsgProducer_SendEx(p, m, VEXA_PERSISTENT, 4, 0), VEXA_OK);
        }
        auto sends = framesOf(*server, 3);
        ASSERT_GE(sends.size(), k.waits ? 1u : 2u);
        // Picks the frame under test: the last one when it waits, the one before the follow-up
        // send otherwise.
        EXPECT_EQ(sends[sends.size() - (k.waits ? 1 : 2)].requestId != 0, k.waits);
        // Cleared so each case counts its frames from empty.
        server->clearFrames();
    }
    // Temporary destinations wait in mode 3.
    vexaTemporaryQueue tq = 0;
    ASSERT_EQ(vexaSession_CreateTemporaryQueue(s, &tq), VEXA_OK);
    // Mode 3 did not wait for the ordinary queue above; here the temporary queue makes the same
    // mode wait.
    ASSERT_EQ(vexaMsgProducer_SetNPSendCheckMode(p, 3), VEXA_OK);
    ASSERT_EQ(vexaMsgProducer_SendToDestinationEx(p, tq, m, VEXA_NON_PERSISTENT, 4, 0), VEXA_OK);
    EXPECT_NE(lastRequestId(), 0);
    // The application's message keeps its own request ID and session afterwards.
    EXPECT_EQ(m->requestId, 0);
    // A failure reply comes back with its text.
    server->setReplyRule(3, failure(52, true));
    // failure(52, true) makes the server answer sends with code 52. A waiting send returns that
    // code and leaves the server's text in lastError.
    EXPECT_EQ(vexaMsgProducer_SendEx(p, m, VEXA_PERSISTENT, 4, 0), 52);
    EXPECT_THAT(lastError(), HasSubstr("Destination memory limit exceeded"));
    vexaMsg_Destroy(m);
}

TEST_F(ProducerTest, SecureServerMakesNonPersistentSendsWait) {
    // The field is set before this connection logs in, so this connection sees it; default check
    // mode 0 would otherwise not wait.
    server->setLoginField("secure", Value::boolean(true));
    vexaConnection c = 0;
    ASSERT_EQ(vexaConnection_Create(&c, server->url().c_str(), nullptr, nullptr, nullptr), VEXA_OK);
    vexaSession s = 0;
    ASSERT_EQ(vexaConnection_CreateSession(c, &s, VEXA_FALSE, 1), VEXA_OK);
    vexaMsgProducer p = producer(s, destination(1, "q"));
    vexaMsg m = nullptr;
    ASSERT_EQ(vexaSession_CreateTextMessageEx(s, &m, "x"), VEXA_OK);
    ASSERT_EQ(vexaMsgProducer_SendEx(p, m, VEXA_NON_PERSISTENT, 4, 0), VEXA_OK);
    EXPECT_NE(lastRequestId(), 0);
    vexaMsg_Destroy(m);
    vexaConnection_Close(c);
}

TEST_F(ProducerTest, FlowControlMakesEvery1024thSendWait) {
    server->setLoginField("pfc", Value::boolean(true));
    vexaConnection c = 0;
    ASSERT_EQ(vexaConnection_Create(&c, server->url().c_str(), nullptr, nullptr, nullptr), VEXA_OK);
    vexaSession s = 0;
    ASSERT_EQ(vexaConnection_CreateSession(c, &s, VEXA_FALSE, 1), VEXA_OK);
    vexaMsgProducer p = producer(s, destination(1, "q"));
    vexaMsg m = nullptr;
    ASSERT_EQ(vexaSession_CreateTextMessageEx(s, &m, "x"), VEXA_OK);
    // Small enough that 1024 of them stay under 64 KiB.
    ASSERT_EQ(vexaMsgProducer_SetDisableMessageID(p, VEXA_TRUE), VEXA_OK);
    ASSERT_EQ(vexaMsgProducer_SetDisableMessageTimestamp(p, VEXA_TRUE), VEXA_OK);
    server->clearFrames();
    // With flow control on, reliable sends go out without a request ID until the 1024th, which
    // waits.
    for (int i = 0; i < 1024; ++i) ASSERT_EQ(vexaMsgProducer_SendEx(p, m, VEXA_RELIABLE, 4, 0), VEXA_OK);
    // The sends return before the server reads them, so all 1024 frames are awaited before
    // counting.
    ASSERT_TRUE(waitFrames(3, 1024));
    auto sends = framesOf(*server, 3);
    ASSERT_EQ(sends.size(), 1024u);
    for (size_t i = 0; i < 1023; ++i) ASSERT_EQ(sends[i].requestId, 0) << i;
    EXPECT_NE(sends[1023].requestId, 0);
    // Bytes count too: large bodies wait well before 1024 sends.
    std::string big(40000, 'b');
    ASSERT_EQ(vexaTextMsg_SetText(m, big.c_str()), VEXA_OK);
    server->clearFrames();
    for (int i = 0; i < 2; ++i) ASSERT_EQ(vexaMsgProducer_SendEx(p, m, VEXA_RELIABLE, 4, 0), VEXA_OK);
    ASSERT_TRUE(waitFrames(3, 2));
    sends = framesOf(*server, 3);
    ASSERT_EQ(sends.size(), 2u);
    EXPECT_EQ(sends[0].requestId, 0);
    EXPECT_NE(sends[1].requestId, 0);
    vexaMsg_Destroy(m);
    vexaConnection_Close(c);
}

TEST_F(ProducerTest, BadValuesLeaveTheMessageUntouched) {
    vexaSession s = session(1);
    vexaMsgProducer p = producer(s, destination(1, "q"));
    vexaMsg m = nullptr;
    ASSERT_EQ(vexaSession_CreateTextMessageEx(s, &m, "x"), VEXA_OK);
    struct Case {
        int32_t mode, priority;
        int64_t ttl;
        const char* text;
    };
    // Priority must lie in 0 to 9, delivery mode 5 is unknown, and a negative TTL is refused. Each
    // case fails with VEXA_INVALID_ARG before anything is sent.
    for (Case k : {Case{VEXA_PERSISTENT, 10, 0, "Invalid priority value."},
                   Case{VEXA_PERSISTENT, -1, 0, "Invalid priority value."},
                   Case{5, 4, 0, "Invalid delivery mode."}, Case{VEXA_PERSISTENT, 4, -1, "Invalid time to live value."}}) {
        EXPECT_EQ(vexaMsgProducer_SendEx(p, m, k.mode, k.priority, k.ttl), VEXA_INVALID_ARG);
        EXPECT_THAT(lastError(), HasSubstr(k.text));
    }
    // The rejected sends stamped nothing: there is still no message ID and the priority is still
    // the default 4.
    const char* id = "x";
    vexaMsg_GetMessageID(m, &id);
    EXPECT_EQ(id, nullptr);
    int32_t pri = -1;
    vexaMsg_GetPriority(m, &pri);
    EXPECT_EQ(pri, 4);
    EXPECT_TRUE(framesOf(*server, 3).empty());

    // Destination 0 makes a producer without a destination. Send then needs one, and
    // SendToDestination supplies it per call.
    vexaMsgProducer anywhere = producer(s, 0);
    EXPECT_EQ(vexaMsgProducer_Send(anywhere, m), VEXA_INVALID_DESTINATION);
    EXPECT_THAT(lastError(), HasSubstr("Destination not specified"));
    EXPECT_EQ(vexaMsgProducer_SendToDestination(anywhere, destination(1, "elsewhere"), m), VEXA_OK) << lastError();
    auto f = framesOf(*server, 23);
    ASSERT_FALSE(f.empty());
    EXPECT_FALSE(f.back().props.has("dest"));
    EXPECT_EQ(f.back().props.integer("dtype"), 0);
    // 99999 is not a handle the client issued, so it fails as an invalid argument.
    EXPECT_EQ(vexaMsgProducer_Send(99999, m), VEXA_INVALID_ARG);
    EXPECT_THAT(lastError(), HasSubstr("Invalid Argument."));
    vexaMsg_Destroy(m);
}

TEST_F(ProducerTest, SettingsDefaultsChecksAndClose) {
    vexaSession s = session(1);
    vexaDestination q = destination(1, "q");
    vexaQueueSender p = 0;
    // A reply without "prodid" is enough for the create to succeed.
    server->setReplyRule(23, custom(Props{}));
    // The queue-sender call is made on an ordinary session and returns a handle the generic
    // producer getters accept.
    ASSERT_EQ(vexaQueueSession_CreateSender(s, &p, q), VEXA_OK);
    int32_t v = 0;
    int64_t ttl = -1;
    vexa_bool b = VEXA_TRUE;
    // Defaults: persistent, priority 4, TTL 0, message IDs on, check mode 0.
    ASSERT_EQ(vexaMsgProducer_GetDeliveryMode(p, &v), VEXA_OK);
    EXPECT_EQ(v, VEXA_PERSISTENT);
    ASSERT_EQ(vexaMsgProducer_GetPriority(p, &v), VEXA_OK);
    EXPECT_EQ(v, 4);
    ASSERT_EQ(vexaMsgProducer_GetTimeToLive(p, &ttl), VEXA_OK);
    EXPECT_EQ(ttl, 0);
    ASSERT_EQ(vexaMsgProducer_GetDisableMessageID(p, &b), VEXA_OK);
    EXPECT_EQ(b, VEXA_FALSE);
    ASSERT_EQ(vexaMsgProducer_GetNPSendCheckMode(p, &v), VEXA_OK);
    EXPECT_EQ(v, 0);
    vexaQueue back = 0;
    ASSERT_EQ(vexaQueueSender_GetQueue(p, &back), VEXA_OK);
    EXPECT_EQ(back, q);

    // The setters check their ranges too. Delivery mode 3, priority 10, TTL -5 and check mode 6
    // are all refused with their own texts.
    EXPECT_EQ(vexaMsgProducer_SetDeliveryMode(p, 3), VEXA_INVALID_ARG);
    EXPECT_THAT(lastError(), HasSubstr("Invalid delivery mode."));
    EXPECT_EQ(vexaMsgProducer_SetPriority(p, 10), VEXA_INVALID_ARG);
    EXPECT_THAT(lastError(), HasSubstr("Invalid priority."));
    EXPECT_EQ(vexaMsgProducer_SetTimeToLive(p, -5), VEXA_INVALID_ARG);
    EXPECT_THAT(lastError(), HasSubstr("Negative value"));
    EXPECT_EQ(vexaMsgProducer_SetNPSendCheckMode(p, 6), VEXA_INVALID_ARG);
    EXPECT_THAT(lastError(), HasSubstr("Invalid mode"));
    ASSERT_EQ(vexaMsgProducer_SetDeliveryMode(p, VEXA_RELIABLE), VEXA_OK);
    ASSERT_EQ(vexaMsgProducer_SetPriority(p, 9), VEXA_OK);
    ASSERT_EQ(vexaMsgProducer_GetDeliveryMode(p, &v), VEXA_OK);
    EXPECT_EQ(v, VEXA_RELIABLE);

    vexaMsgProducer async = 0;
    // Asynchronous producers and RecoverSend are reported as not implemented rather than failing
    // later.
    EXPECT_EQ(vexaSession_CreateAsyncProducer(s, &async, q), VEXA_NOT_IMPLEMENTED);
    EXPECT_EQ(vexaMsgProducer_RecoverSend(p), VEXA_NOT_IMPLEMENTED);

    vexaTopicPublisher onQueueSession = 0;
    vexaQueueSession qs = 0;
    ASSERT_EQ(vexaQueueConnection_CreateQueueSession(connection, &qs, VEXA_FALSE, 1), VEXA_OK);
    // A queue session refuses a producer on a type-2 destination with an illegal-state error.
    EXPECT_EQ(vexaSession_CreateProducer(qs, &onQueueSession, destination(2, "t")), VEXA_ILLEGAL_STATE);
    EXPECT_THAT(lastError(), HasSubstr("Session is a Queue Session."));
    EXPECT_EQ(vexaSession_CreateProducer(s, &onQueueSession, 99999), VEXA_INVALID_DESTINATION);
    EXPECT_THAT(lastError(), HasSubstr("Invalid Destination."));

    // Session close closes its producers.
    ASSERT_EQ(vexaSession_Close(s), VEXA_OK);
    // After the session closes, the producer handle is rejected as an invalid argument.
    EXPECT_EQ(vexaMsgProducer_GetPriority(p, &v), VEXA_INVALID_ARG);
    vexaSession s2 = session(1);
    vexaMsgProducer p2 = producer(s2, q, 77);
    ASSERT_EQ(vexaMsgProducer_Close(p2), VEXA_OK);
    // A second close of the same producer still returns VEXA_OK.
    ASSERT_EQ(vexaMsgProducer_Close(p2), VEXA_OK);
    auto close = server->waitKind(24, kWait);
    ASSERT_TRUE(close);
    // The close request (kind 24) carries the ID from the create reply. Its request ID of 0 means
    // the client does not wait for an answer to it.
    EXPECT_EQ(close->props.integer("prodid"), 77);
    EXPECT_EQ(close->requestId, 0);
}

}  // namespace
