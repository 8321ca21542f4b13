// Stored messages, prepared transactions and housekeeping through the shell
// against an embedded test server: messages sent by a real client of the
// library are shown, listed and deleted; the store usage follows what the
// broker holds; the other requests reach the server with their fields.
#include "against_server.h"

#include "admin/engine.h"
#include "broker.h"

#include "vexa/vexa.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Fixture on bob's connection with one non-transacted, auto-acknowledge session; producers are
// made on that session, and send returns each message's ID for the shell commands that name it.
class StoredAgainstServer : public BobAgainstServerTest {
 protected:
  // openBob runs first so that client is open when the session is created on it.
  void connectBob() {
    openBob(nullptr);
    ASSERT_EQ(vexaConnection_CreateSession(client, &session, VEXA_FALSE, VEXA_AUTO_ACKNOWLEDGE), VEXA_OK);
  }

  // EXPECT rather than ASSERT because ASSERT cannot return from a function returning a value;
  // timestamps are turned off so the header that show message prints has no time-dependent field
  // to match.
  vexaMsgProducer producerFor(int type, const char* name) {
    vexaMsgProducer producer = 0;
    EXPECT_EQ(vexaSession_CreateProducer(session, &producer, destination(type, name)), VEXA_OK);
    vexaMsgProducer_SetDisableMessageTimestamp(producer, VEXA_TRUE);
    return producer;
  }

  // Sends a persistent text message; returns once the server holds it, with its message ID.
  std::string send(vexaMsgProducer producer, const std::string& text, const char* correlation = nullptr) {
    vexaMsg m = nullptr;
    EXPECT_EQ(vexaTextMsg_Create(&m), VEXA_OK);
    vexaTextMsg_SetText(m, text.c_str());
    if (correlation != nullptr) vexaMsg_SetCorrelationID(m, correlation);
    // Persistent delivery makes the server store the message, which is what the shell's message
    // and store commands look at.
    EXPECT_EQ(vexaMsgProducer_SendEx(producer, m, VEXA_PERSISTENT, 4, 0), VEXA_OK);
    const char* id = nullptr;
    // The ID is read after the send; a null ID becomes an empty string, which the tests check with
    // ASSERT_FALSE.
    EXPECT_EQ(vexaMsg_GetMessageID(m, &id), VEXA_OK);
    std::string out = id != nullptr ? id : "";
    vexaMsg_Destroy(m);
    return out;
  }

  vexaSession session = 0;
};

// Three messages go to q.work, two with correlation ID order-7, so the listing by correlation
// shows exactly two and a deletion leaves one.
TEST_F(StoredAgainstServer, MessagesAreShownListedAndDeleted) {
  connectBob();
  vexaMsgProducer work = producerFor(VEXA_DESTINATION_QUEUE, "q.work");
  std::string first = send(work, "first", "order-7");
  std::string second = send(work, "second", "order-7");
  std::string third = send(work, "third", "other");
  ASSERT_FALSE(first.empty());
  // The broker holds all three before the shell looks at any of them.
  ASSERT_EQ(server.queueDepth("q.work"), 3);

  // Only the start of the header and the body are compared; the properties between them are left
  // unchecked.
  std::string shown = run("show message " + second);
  EXPECT_EQ(shown.rfind("TextMessage={Header={ JMSDestination={QUEUE:'q.work'} JMSDeliveryMode={PERSISTENT} "
                        "JMSPriority={4} JMSMessageID={" + second + "} JMSCorrelationID={order-7}} Properties={",
                        0),
            0u)
      << shown;
  EXPECT_NE(shown.find("Body={string:'second'}\n"), std::string::npos) << shown;

  // Listed in message ID order, the first sent first.
  EXPECT_EQ(run("show messages order-7"), "MessageID = " + first + "\nMessageID = " + second + "\n");
  // An unknown correlation ID prints a not-found line, not an empty listing.
  EXPECT_EQ(run("show messages none"), "No messages for correlation id 'none' found\n");

  EXPECT_EQ(run("delete message " + first), "Message '" + first + "' has been deleted\n");
  // The delete removes the message from the queue itself: depth drops from 3 to 2.
  EXPECT_EQ(server.queueDepth("q.work"), 2);
  // A second delete and a show of the same ID both report it missing.
  EXPECT_EQ(run("delete message " + first), "Message '" + first + "' not found\n");
  EXPECT_EQ(run("show message " + first), "Message '" + first + "' not found\n");
  EXPECT_EQ(run("show messages order-7"), "MessageID = " + second + "\n");

  // What is left is delivered as before.
  vexaMsgConsumer receiver = 0;
  // The consumer is opened only now, so nothing could have been delivered before the deletion.
  ASSERT_EQ(vexaSession_CreateConsumer(session, &receiver, destination(VEXA_DESTINATION_QUEUE, "q.work"), nullptr,
                                       VEXA_FALSE),
            VEXA_OK);
  std::vector<std::string> texts;
  for (int i = 0; i < 2; ++i) {
    vexaMsg m = nullptr;
    ASSERT_EQ(vexaMsgConsumer_ReceiveTimeout(receiver, &m, 20000), VEXA_OK);
    const char* text = nullptr;
    vexaTextMsg_GetText(m, &text);
    texts.emplace_back(text != nullptr ? text : "");
    vexaMsg_Destroy(m);
  }
  // Delivery keeps the sending order, without the deleted first message.
  EXPECT_EQ(texts, (std::vector<std::string>{"second", "third"}));
}

// Two durables on t.news each get a copy of one published message; the store counts it once and
// one delete by ID removes both copies.
TEST_F(StoredAgainstServer, DurableCopiesAreOneMessage) {
  connectBob();
  EXPECT_EQ(run("create durable t.news sub1"), "Durable 'sub1' has been created\n");
  EXPECT_EQ(run("create durable t.news sub2"), "Durable 'sub2' has been created\n");
  vexaMsgProducer news = producerFor(VEXA_DESTINATION_TOPIC, "t.news");
  std::string id = send(news, "headline", "c1");
  ASSERT_EQ(server.durableDepth("", "sub1"), 1);
  ASSERT_EQ(server.durableDepth("", "sub2"), 1);
  EXPECT_EQ(run("show messages c1"), "MessageID = " + id + "\n");
  // Message Count 1 despite two subscriptions holding it.
  EXPECT_NE(run("show db async").find(" Message Count:            1\n"), std::string::npos);
  EXPECT_EQ(run("delete message " + id), "Message '" + id + "' has been deleted\n");
  // Deleting by ID empties both durables.
  EXPECT_EQ(server.durableDepth("", "sub1"), 0);
  EXPECT_EQ(server.durableDepth("", "sub2"), 0);
}

// The message to the failsafe queue is counted in the synchronous store and the three to q.big in
// the asynchronous one.
TEST_F(StoredAgainstServer, StoreUsageFollowsThePersistentMessagesHeld) {
  connectBob();
  EXPECT_EQ(run("create queue q.safe failsafe"), "Queue 'q.safe' has been created\n");
  vexaMsgProducer safe = producerFor(VEXA_DESTINATION_QUEUE, "q.safe");
  vexaMsgProducer big = producerFor(VEXA_DESTINATION_QUEUE, "q.big");
  send(safe, "kept");
  // Three messages of 600 KB make the asynchronous file grow to 2 MB.
  for (int i = 0; i < 3; ++i) send(big, std::string(600 * 1024, 'b'));
  std::string db = run("show db");
  // Sync: 1.0 MB holding 1 message; async: 3 × 600 KB = 1800 KB needs more than 1 MB, so the file
  // reaches 2.0 MB.
  EXPECT_NE(db.find("Synchronous DB:\n File Size:                1.0 MB\n"), std::string::npos) << db;
  EXPECT_NE(db.find(" Message Count:            1\n"), std::string::npos) << db;
  EXPECT_NE(db.find("Asynchronous DB:\n File Size:                2.0 MB\n"), std::string::npos) << db;
  EXPECT_NE(db.find(" Message Count:            3\n"), std::string::npos) << db;

  // Taken away, the messages leave space that only compaction gives back.
  EXPECT_EQ(run("purge queue q.big"), "Queue 'q.big' has been purged\n");
  // After the purge the async file keeps its 2.0 MB, all of it free (100.0%).
  EXPECT_NE(run("show db async").find(" File Size:                2.0 MB\n Free Space:               2.0 MB (100.0%)\n"),
            std::string::npos);
  // 2.0 MB shrinks to 1.0 MB: (2.0 − 1.0) / 2.0 = 50% reduction.
  EXPECT_EQ(run("compact async 60"),
            "Compaction complete. Old file size = 2.0 MB, new file size = 1.0 MB, 50% size reduction\n");
  EXPECT_NE(run("show db async").find(" File Size:                1.0 MB\n"), std::string::npos);
  vexts::RequestLog log = vexts::adminRequests(*server.broker());
  ASSERT_TRUE(log.last);
  // The last request logged is the show db async run just above, so this checks the store field
  // that request carried.
  EXPECT_EQ(log.last->body().integer("store"), 2);
}

TEST_F(StoredAgainstServer, PreparedTransactionsAreCommittedAndRolledBack) {
  // A third transaction with a 100-byte gtrid and 29-byte bqual is refused and never listed.
  ASSERT_TRUE(server.addPreparedTransaction(0, "abc", "AB"));
  ASSERT_TRUE(server.addPreparedTransaction(17, "a b%", "", 'C'));
  EXPECT_FALSE(server.addPreparedTransaction(1, std::string(100, 'g'), std::string(29, 'b')));
  // Lengths are raw byte counts ("a b%" is 4), while the data column is gtrid then bqual with
  // space and % escaped as %20 and %25; the first entry takes state P by default.
  EXPECT_EQ(run("show transactions"),
            "State  Format ID  GTrid Len  Bqual Len  Data\n"
            "  P      0          3          2        abcAB\n"
            "  C     17          4          0        a%20b%25\n");
  // Commit names the transaction by format ID, gtrid length, bqual length and escaped data: %41%42
  // is AB, so lengths 3 and 2 split it into abc and AB.
  EXPECT_EQ(run("transaction commit 0 3 2 abc%41%42"), "Transaction has been committed\n");
  EXPECT_EQ(server.preparedTransactions(), 1u);
  // Once committed the transaction is gone, so a second commit finds nothing.
  EXPECT_EQ(run("transaction commit 0 3 2 abc%41%42"), "Error: Transaction not found\n");
  // The same data split otherwise is another identifier.
  EXPECT_EQ(run("transaction rollback 17 3 1 a%20b%25"), "Error: Transaction not found\n");
  // Split 4/0, the data matches "a b%" with an empty bqual, and the rollback removes the last one.
  EXPECT_EQ(run("transaction rollback 17 4 0 a%20b%25"), "Transaction has been rolled back\n");
  EXPECT_EQ(server.preparedTransactions(), 0u);
  EXPECT_EQ(run("show transactions"), "No transactions found\n");
}

// Checks that the fail request's fields arrive as parsed, and that the engine's housekeeping state
// recorded each request once.
TEST_F(StoredAgainstServer, MaintenanceRequestsReachTheServer) {
  EXPECT_EQ(run("rotatelog"), "Log file has been rotated\n");
  EXPECT_EQ(run("updatecrl"), "Certificate Revocation Lists have been updated\n");
  EXPECT_EQ(run("fail mark=disk mode=time step=5 maxstep=9 iter=2 fail=3 type=abort"),
            "Failmark 'DISK' has been set\n");
  vexts::RequestLog log = vexts::adminRequests(*server.broker());
  ASSERT_TRUE(log.last);
  // mnm arrives upper-cased from disk; step, maxstep, iter and fail arrive as is, ms, ic and fc.
  vexts::admin::Fields body = log.last->body();
  EXPECT_EQ(body.text("mnm"), "DISK");
  EXPECT_EQ(body.boolean("can"), false);
  EXPECT_EQ(body.integer("im"), 2);
  EXPECT_EQ(body.integer("is"), 5);
  EXPECT_EQ(body.integer("ms"), 9);
  EXPECT_EQ(body.integer("ic"), 2);
  EXPECT_EQ(body.integer("fc"), 3);
  EXPECT_EQ(body.integer("ft"), -1);
  vexts::admin::Engine* engine = vexts::admin::engineOf(*server.broker());
  ASSERT_NE(engine, nullptr);
  // inspect passes the engine's State to the callback, where the counters show one log rotation,
  // one CRL reload and the stored failmark.
  engine->inspect([](const vexts::admin::State& state) {
    EXPECT_EQ(state.housekeeping.logRotations, 1);
    EXPECT_EQ(state.housekeeping.crlReloads, 1);
    ASSERT_EQ(state.housekeeping.failMarks.count("DISK"), 1u);
    EXPECT_EQ(state.housekeeping.failMarks.at("DISK").maxStep, 9);
  });
  EXPECT_EQ(run("fail mark=disk cancel"), "Failmark 'DISK' has been cancelled\n");
  // Cancelling removed the failmark, so a second cancel finds none.
  EXPECT_EQ(run("fail mark=disk cancel"), "Failmark 'DISK' not found\n");
  EXPECT_EQ(run("show E4VEX"), "vexa-testserver\n");
}

}  // namespace
