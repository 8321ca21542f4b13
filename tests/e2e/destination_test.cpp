// Destinations and temporary destinations: handles, names, the create and
// delete frames, receiver counting, and the sessions' own checks.
#include "client_support.h"

#include <gmock/gmock.h>

using namespace clienttest;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using vexts::Props;
using vexts::Value;

namespace {

class DestinationTest : public ServerTest {
protected:
    // Reads a destination's name into a 512-byte buffer and returns it as a string. A failed read
    // is recorded as a test failure, but the buffer is still returned.
    std::string nameOf(vexaDestination d) {
        char buffer[512];
        EXPECT_EQ(vexaDestination_GetName(d, buffer, sizeof buffer), VEXA_OK);
        return buffer;
    }
    // Parses the digits after the last dot of a temporary name, so "$TMP$.x.7" gives 7. std::stoll
    // throws if nothing numeric follows that dot.
    int64_t numberOf(const std::string& tempName) { return std::stoll(tempName.substr(tempName.rfind('.') + 1)); }
};

// Needs no server: handles, types and names are all local to the client.
TEST(Destination, HandlesNamesTypesAndTheirFailures) {
    ErrorScope errors;
    vexaDestination q = 0, t = 0, copy = 0;
    ASSERT_EQ(vexaQueue_Create(&q, "orders.eu"), VEXA_OK);
    ASSERT_EQ(vexaTopic_Create(&t, "orders.eu"), VEXA_OK);
    EXPECT_NE(q, t);
    int32_t type = 0;
    ASSERT_EQ(vexaDestination_GetType(q, &type), VEXA_OK);
    // A queue reports type 1 and a topic type 2, and these are the same codes
    // vexaDestination_Create accepts; type 3 is refused further down.
    EXPECT_EQ(type, 1);
    ASSERT_EQ(vexaDestination_GetType(t, &type), VEXA_OK);
    EXPECT_EQ(type, 2);
    // A 4-byte buffer takes the first three characters plus the terminator, and the call still
    // returns VEXA_OK, so names are cut silently rather than refused.
    char small[4];
    ASSERT_EQ(vexaQueue_GetQueueName(q, small, sizeof small), VEXA_OK);
    EXPECT_STREQ(small, "ord");
    EXPECT_EQ(vexaDestination_GetName(q, nullptr, 10), VEXA_INVALID_ARG);
    EXPECT_EQ(vexaDestination_GetName(q, small, 0), VEXA_INVALID_ARG);
    ASSERT_EQ(vexaDestination_Copy(t, &copy), VEXA_OK);
    // A copy is a new handle with the same name, so it must be destroyed on its own.
    EXPECT_NE(copy, t);
    char name[32];
    ASSERT_EQ(vexaTopic_GetTopicName(copy, name, sizeof name), VEXA_OK);
    EXPECT_STREQ(name, "orders.eu");

    vexaDestination bad = 0;
    // A null output pointer is reported as VEXA_INVALID_DESTINATION, not VEXA_INVALID_ARG; a bad
    // type or a null or empty name gives VEXA_INVALID_ARG.
    EXPECT_EQ(vexaDestination_Create(nullptr, 1, "x"), VEXA_INVALID_DESTINATION);
    EXPECT_EQ(vexaDestination_Create(&bad, 3, "x"), VEXA_INVALID_ARG);
    EXPECT_EQ(vexaDestination_Create(&bad, 1, nullptr), VEXA_INVALID_ARG);
    EXPECT_EQ(vexaDestination_Create(&bad, 1, ""), VEXA_INVALID_ARG);
    EXPECT_EQ(vexaDestination_Copy(99999, &bad), VEXA_INVALID_DESTINATION);
    EXPECT_EQ(vexaDestination_GetName(99999, name, sizeof name), VEXA_INVALID_DESTINATION);

    ASSERT_EQ(vexaQueue_Destroy(q), VEXA_OK);
    // Destroying a handle retires it, so a second destroy or any later query reports
    // VEXA_INVALID_DESTINATION.
    EXPECT_EQ(vexaQueue_Destroy(q), VEXA_INVALID_DESTINATION);
    EXPECT_EQ(vexaDestination_GetType(q, &type), VEXA_INVALID_DESTINATION);
    ASSERT_EQ(vexaTopic_Destroy(t), VEXA_OK);
    ASSERT_EQ(vexaDestination_Destroy(copy), VEXA_OK);
}

TEST(Destination, AMessageHandsOutTheDestinationItCarries) {
    ErrorScope errors;
    vexaDestination q = 0;
    ASSERT_EQ(vexaQueue_Create(&q, "replies"), VEXA_OK);
    vexaMsg m = nullptr;
    ASSERT_EQ(vexaMsg_Create(&m), VEXA_OK);
    ASSERT_EQ(vexaMsg_SetReplyTo(m, q), VEXA_OK);
    vexaDestination back = 0;
    ASSERT_EQ(vexaMsg_GetReplyTo(m, &back), VEXA_OK);
    // While the application's handle lives, the message hands back that same handle.
    EXPECT_EQ(back, q);
    // The application's handle may go; the message still names its destination.
    ASSERT_EQ(vexaQueue_Destroy(q), VEXA_OK);
    ASSERT_EQ(vexaMsg_GetReplyTo(m, &back), VEXA_OK);
    // After the original handle is destroyed, the message hands out a different handle that still
    // carries the name "replies".
    EXPECT_NE(back, q);
    char name[16];
    ASSERT_EQ(vexaDestination_GetName(back, name, sizeof name), VEXA_OK);
    EXPECT_STREQ(name, "replies");
    EXPECT_EQ(vexaMsg_SetReplyTo(m, 99999), VEXA_INVALID_DESTINATION);
    vexaMsg_Destroy(m);
}

TEST_F(DestinationTest, TemporaryNamesCountUpAndTheServerIsTold) {
    vexaSession s = session(1);
    vexaTemporaryQueue a = 0, b = 0;
    ASSERT_EQ(vexaSession_CreateTemporaryQueue(s, &a), VEXA_OK) << lastError();
    ASSERT_EQ(vexaSession_CreateTemporaryQueue(s, &b), VEXA_OK);
    std::string na = nameOf(a), nb = nameOf(b);
    // Temporary names have the form "$TMP$.<middle>.<number>".
    EXPECT_THAT(na, MatchesRegex("\\$TMP\\$\\..+\\.[0-9]+"));
    // Both queues from one session share everything before the final dot; only the counter
    // differs.
    EXPECT_EQ(na.substr(0, na.rfind('.')), nb.substr(0, nb.rfind('.')));
    EXPECT_GT(numberOf(nb), numberOf(na));
    vexaSession other = session(1);
    vexaTemporaryTopic t = 0;
    ASSERT_EQ(vexaSession_CreateTemporaryTopic(other, &t), VEXA_OK);
    // A temporary topic made on another session still gets a larger number, so the counter is not
    // kept per session.
    EXPECT_GT(numberOf(nameOf(t)), numberOf(nb));

    // Each of the three creations sends one kind-45 frame, in creation order, holding the name,
    // the type as an Int, and the session and connection ids as Longs.
    ASSERT_TRUE(waitFrames(45, 3));
    auto creates = framesOf(*server, 45);
    ASSERT_EQ(creates.size(), 3u);
    EXPECT_EQ(creates[0].props.text("dest"), na);
    EXPECT_EQ(creates[0].props.typeOf("dtype"), vexts::Type::Int);
    EXPECT_EQ(creates[0].props.integer("dtype"), 1);
    EXPECT_EQ(creates[2].props.integer("dtype"), 2);
    EXPECT_EQ(creates[0].props.typeOf("sessid"), vexts::Type::Long);
    EXPECT_EQ(creates[0].props.typeOf("conid"), vexts::Type::Long);
    // The create frame carries request id 0, unlike the session close at the end of this file,
    // which needs a non-zero id.
    EXPECT_EQ(creates[0].requestId, 0);

    int32_t type = 0, count = -1;
    int64_t sessionId = 0;
    vexaConnection owner = 0;
    ASSERT_EQ(vexaTempDestination_GetType(t, &type), VEXA_OK);
    EXPECT_EQ(type, 2);
    ASSERT_EQ(vexaTempDestination_getConnection(a, &owner), VEXA_OK);
    EXPECT_EQ(owner, connection);
    ASSERT_EQ(vexaTempDestination_getSessionID(a, &sessionId), VEXA_OK);
    EXPECT_EQ(sessionId, creates[0].props.integer("sessid"));
    ASSERT_EQ(vexaTempDestination_getRefCount(a, &count), VEXA_OK);
    // A fresh temporary queue has no receivers, so its count starts at 0.
    EXPECT_EQ(count, 0);
    vexaDestination plain = destination(1, "plain");
    // Plain destinations have no receiver count; asking for one is refused.
    EXPECT_EQ(vexaTempDestination_getRefCount(plain, &count), VEXA_INVALID_DESTINATION);

    vexaDestination none = 0;
    EXPECT_EQ(vexaSession_CreateTemporaryQueue(s, nullptr), VEXA_INVALID_DESTINATION);
    EXPECT_THAT(lastError(), HasSubstr("Invalid destination."));
    vexaQueueSession qs = 0;
    ASSERT_EQ(vexaQueueConnection_CreateQueueSession(connection, &qs, VEXA_FALSE, 1), VEXA_OK);
    // A queue session may not create a temporary topic; the error text names the session kind.
    EXPECT_EQ(vexaSession_CreateTemporaryTopic(qs, &none), VEXA_ILLEGAL_STATE);
    EXPECT_THAT(lastError(), HasSubstr("Session is a Queue Session."));
}

TEST_F(DestinationTest, DeletionWaitsForReceiversAndHappensOnce) {
    vexaSession s = session(1);
    vexaTemporaryQueue q = 0;
    ASSERT_EQ(vexaSession_CreateTemporaryQueue(s, &q), VEXA_OK);
    std::string name = nameOf(q);
    // The consumer raises the receiver count to 1, and while it is open the session refuses the
    // delete.
    vexaMsgConsumer c = fakeConsumer(s, q, 7);
    int32_t count = 0;
    ASSERT_EQ(vexaTempDestination_getRefCount(q, &count), VEXA_OK);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(vexaSession_DeleteTemporaryQueue(s, q), VEXA_ILLEGAL_STATE);
    EXPECT_THAT(lastError(), HasSubstr("Attempt to delete temporary destination which has receivers"));
    ASSERT_EQ(vexaMsgConsumer_Close(c), VEXA_OK);
    ASSERT_EQ(vexaTempDestination_getRefCount(q, &count), VEXA_OK);
    EXPECT_EQ(count, 0);
    ASSERT_EQ(vexaSession_DeleteTemporaryQueue(s, q), VEXA_OK) << lastError();
    // After the session has deleted the queue, deleting the handle itself still succeeds, and only
    // one kind-35 delete frame reaches the server.
    ASSERT_EQ(vexaTempDestination_delete(q), VEXA_OK);
    ASSERT_TRUE(waitFrames(35, 1));
    auto deletes = framesOf(*server, 35);
    ASSERT_EQ(deletes.size(), 1u);
    EXPECT_EQ(deletes[0].props.text("dest"), name);
    EXPECT_EQ(deletes[0].props.integer("dtype"), 1);
    EXPECT_EQ(vexaSession_DeleteTemporaryQueue(s, 0), VEXA_INVALID_DESTINATION);
    EXPECT_THAT(lastError(), HasSubstr("Invalid destination."));
    // An unknown session gives VEXA_INVALID_ARG, while an unknown destination gives
    // VEXA_INVALID_DESTINATION.
    EXPECT_EQ(vexaSession_DeleteTemporaryQueue(99999, q), VEXA_INVALID_ARG);
    EXPECT_EQ(vexaTempDestination_delete(99999), VEXA_INVALID_DESTINATION);
    EXPECT_THAT(lastError(), HasSubstr("Invalid Destination"));
}

TEST_F(DestinationTest, ConsumersOnlyOnLiveTemporaryDestinationsOfTheConnection) {
    vexaSession s = session(1);
    // A temporary destination record of another connection is not in this one's table.
    vexaTemporaryQueue foreign = 0;
    // Builds a temporary-queue record directly with a name this connection never issued, so it is
    // absent from the connection's table.
    ASSERT_EQ(vexaTemporaryQueue_Create(&foreign, connection, 5, "$TMP$.other.1"), VEXA_OK);
    vexaMsgConsumer c = 0;
    EXPECT_EQ(vexaSession_CreateConsumer(s, &c, foreign, nullptr, VEXA_FALSE), VEXA_INVALID_DESTINATION);
    EXPECT_THAT(lastError(), HasSubstr("Not a valid temporary destination"));
    // The refusal happens in the client: no kind-21 frame reaches the server.
    EXPECT_TRUE(framesOf(*server, 21).empty());

    vexaTemporaryQueue q = 0;
    ASSERT_EQ(vexaSession_CreateTemporaryQueue(s, &q), VEXA_OK);
    // Once deleted, the handle no longer names a destination, so a consumer on it is refused.
    ASSERT_EQ(vexaTempDestination_delete(q), VEXA_OK);
    // The deleted handle no longer names a destination.
    EXPECT_EQ(vexaSession_CreateConsumer(s, &c, q, nullptr, VEXA_FALSE), VEXA_INVALID_DESTINATION);
}

// The session-create reply's "msgid" becomes the middle of the temporary name. With 240 characters
// the name is too long and is refused; with 100 it fits.
TEST_F(DestinationTest, ANameTooLongForTheWireIsRefused) {
    Props reply;
    reply.set("sessid", Value::longv(4242));
    reply.set("msgid", Value::string(std::string(240, 'p')));
    // Each attempt uses a fresh session, so a new kind-16 reply rule, with a new "sessid", applies
    // before that session is created.
    server->setReplyRule(16, custom(reply, true));
    vexaSession s = session(1);
    vexaTemporaryQueue q = 0;
    EXPECT_EQ(vexaSession_CreateTemporaryQueue(s, &q), VEXA_INVALID_DESTINATION);
    // On refusal the output handle stays 0, and no create frame is sent.
    EXPECT_EQ(q, 0u);
    EXPECT_TRUE(framesOf(*server, 45).empty());

    reply.set("sessid", Value::longv(4243));
    reply.set("msgid", Value::string(std::string(100, 'p')));
    server->setReplyRule(16, custom(reply, true));
    vexaSession fits = session(1);
    ASSERT_EQ(vexaSession_CreateTemporaryQueue(fits, &q), VEXA_OK) << lastError();
    EXPECT_THAT(nameOf(q), MatchesRegex("\\$TMP\\$\\.p{100}\\.[0-9]+"));
}

TEST_F(DestinationTest, AServerWithoutNewTemporaryDestinationsKeepsNoTable) {
    // The login tells the client that the server lacks "newtmp" support, so the client keeps no
    // table of temporary destinations.
    server->setLoginField("newtmp", Value::boolean(false));
    vexaConnection c = 0;
    ASSERT_EQ(vexaConnection_Create(&c, server->url().c_str(), nullptr, nullptr, nullptr), VEXA_OK);
    vexaSession s = 0;
    ASSERT_EQ(vexaConnection_CreateSession(c, &s, VEXA_FALSE, 1), VEXA_OK);
    // Clearing here leaves only frames sent after session setup for the checks below.
    server->clearFrames();
    vexaTemporaryQueue q = 0;
    ASSERT_EQ(vexaSession_CreateTemporaryQueue(s, &q), VEXA_OK);
    EXPECT_TRUE(framesOf(*server, 45).empty());  // neither "ctd" nor "newtmp"
    vexaTemporaryQueue foreign = 0;
    ASSERT_EQ(vexaTemporaryQueue_Create(&foreign, c, 5, "$TMP$.other.1"), VEXA_OK);
    Props p;
    p.set("consid", Value::longv(3));
    server->setReplyRule(21, custom(p, true));
    vexaMsgConsumer consumer = 0;
    // With no table to check against, the foreign queue is accepted; the kind-21 rule supplies the
    // consumer id the client waits for.
    EXPECT_EQ(vexaSession_CreateConsumer(s, &consumer, foreign, nullptr, VEXA_FALSE), VEXA_OK) << lastError();
    ASSERT_EQ(vexaMsgConsumer_Close(consumer), VEXA_OK);
    ASSERT_EQ(vexaTempDestination_delete(q), VEXA_OK) << lastError();
    // Even without the table, deleting a temporary queue still sends one kind-35 frame.
    EXPECT_TRUE(waitFrames(35, 1));
    vexaConnection_Close(c);
}

TEST_F(DestinationTest, SessionChecksAndItsRequests) {
    vexaSession s = 0;
    // Acknowledge mode 5 is refused with its value in the message. A null output pointer and an
    // unknown connection both give VEXA_INVALID_ARG.
    EXPECT_EQ(vexaConnection_CreateSession(connection, &s, VEXA_FALSE, 5), VEXA_INVALID_ARG);
    EXPECT_THAT(lastError(), HasSubstr("Invalid acknowledge mode value 5"));
    EXPECT_EQ(vexaConnection_CreateSession(connection, nullptr, VEXA_FALSE, 1), VEXA_INVALID_ARG);
    EXPECT_EQ(vexaConnection_CreateSession(99999, &s, VEXA_FALSE, 1), VEXA_INVALID_ARG);
    s = session(24);
    auto create = framesOf(*server, 16);
    ASSERT_FALSE(create.empty());
    // Mode 24 goes on the wire as "ac" 3, yet the session still reports 24 back, so the client
    // keeps both values.
    EXPECT_EQ(create.back().props.integer("ac"), 3);
    int32_t mode = 0;
    vexa_bool tx = VEXA_TRUE;
    ASSERT_EQ(vexaSession_GetAcknowledgeMode(s, &mode), VEXA_OK);
    EXPECT_EQ(mode, 24);
    ASSERT_EQ(vexaSession_GetTransacted(s, &tx), VEXA_OK);
    EXPECT_EQ(tx, VEXA_FALSE);

    vexaMsg m = nullptr;
    vexaMsgType type;
    ASSERT_EQ(vexaSession_CreateMapMessage(s, &m), VEXA_OK);
    ASSERT_EQ(vexaMsg_GetBodyType(m, &type), VEXA_OK);
    vexaMsg_Destroy(m);
    ASSERT_EQ(vexaSession_CreateTextMessageEx(s, &m, "hi"), VEXA_OK);
    EXPECT_EQ(textOf(m), "hi");
    vexaMsg_Destroy(m);

    EXPECT_EQ(vexaSession_Unsubscribe(s, nullptr), VEXA_INVALID_DESTINATION);
    EXPECT_THAT(lastError(), HasSubstr("Null topic."));
    // An empty successful kind-25 reply lets unsubscribe complete. Its frame carries the durable
    // name as "dname" and the session id.
    server->setReplyRule(25, custom(Props{}, true));
    ASSERT_EQ(vexaSession_Unsubscribe(s, "durable-1"), VEXA_OK) << lastError();
    auto unsub = server->waitKind(25, kWait);
    ASSERT_TRUE(unsub);
    EXPECT_EQ(unsub->props.text("dname"), "durable-1");
    EXPECT_TRUE(unsub->props.has("sessid"));
    vexaQueueSession qs = 0;
    ASSERT_EQ(vexaQueueConnection_CreateQueueSession(connection, &qs, VEXA_FALSE, 1), VEXA_OK);
    // Unsubscribing is refused on a queue session.
    EXPECT_EQ(vexaSession_Unsubscribe(qs, "durable-1"), VEXA_ILLEGAL_STATE);
    EXPECT_THAT(lastError(), HasSubstr("Session is a queue session"));

    ASSERT_EQ(vexaSession_Close(s), VEXA_OK);
    auto close = server->waitKind(17, kWait);
    ASSERT_TRUE(close);
    // The close frame waits for a reply, so it carries a non-zero request id.
    EXPECT_NE(close->requestId, 0);
    // A second close still returns VEXA_OK, but afterwards the handle is no longer a valid
    // session.
    ASSERT_EQ(vexaSession_Close(s), VEXA_OK);
    EXPECT_EQ(vexaSession_GetAcknowledgeMode(s, &mode), VEXA_INVALID_ARG);
    EXPECT_THAT(lastError(), HasSubstr("Invalid session."));
}

}  // namespace
