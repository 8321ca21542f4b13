// Statistics as the shell shows them after real clients of the library sent
// and received messages through an embedded test server.
#include "against_server.h"

#include "vexa/vexa.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class StatisticsAgainstServer : public BobAgainstServerTest {
 protected:
  void connectBob() {
    openBob(nullptr);
    ASSERT_EQ(vexaConnection_CreateSession(client, &session, VEXA_FALSE, VEXA_AUTO_ACKNOWLEDGE), VEXA_OK);
  }

  // Sends `count` persistent messages of about 500 bytes: each send returns once the server has
  // taken the message, so the statistics count it afterwards.
  void send(vexaMsgProducer producer, vexaDestination to, int count) {
    for (int i = 0; i < count; ++i) {
      vexaMsg m = nullptr;
      ASSERT_EQ(vexaTextMsg_Create(&m), VEXA_OK);
      vexaTextMsg_SetText(m, std::string(500, 's').c_str());
      vexa_status rc = to == 0 ? vexaMsgProducer_SendEx(producer, m, VEXA_PERSISTENT, 4, 0)
                               : vexaMsgProducer_SendToDestinationEx(producer, to, m,
                                                                     VEXA_PERSISTENT, 4, 0);
      ASSERT_EQ(rc, VEXA_OK);
      vexaMsg_Destroy(m);
    }
  }

  vexaSession session = 0;
};

TEST_F(StatisticsAgainstServer, ProducersConsumersAndDestinationsCountWhatWentThrough) {
  connectBob();
  vexaDestination work = destination(VEXA_DESTINATION_QUEUE, "q.work");
  vexaMsgProducer sender = 0;
  ASSERT_EQ(vexaSession_CreateProducer(session, &sender, work), VEXA_OK);
  // Messages do not name their producer: the server knows them apart by
  // session and destination, so the producer without a destination gets its own.
  vexaSession other = 0;
  ASSERT_EQ(vexaConnection_CreateSession(client, &other, VEXA_FALSE, VEXA_AUTO_ACKNOWLEDGE), VEXA_OK);
  vexaMsgProducer anywhere = 0;
  ASSERT_EQ(vexaSession_CreateProducer(other, &anywhere, 0), VEXA_OK);
  vexaMsgConsumer receiver = 0;
  ASSERT_EQ(vexaSession_CreateConsumer(session, &receiver, work, nullptr, VEXA_FALSE), VEXA_OK);

  send(sender, 0, 3);
  send(anywhere, destination(VEXA_DESTINATION_TOPIC, "t.a"), 2);
  send(anywhere, destination(VEXA_DESTINATION_TOPIC, "t.b"), 1);
  send(anywhere, work, 1);
  for (int i = 0; i < 4; ++i) {
    vexaMsg m = nullptr;
    ASSERT_EQ(vexaMsgConsumer_ReceiveTimeout(receiver, &m, 20000), VEXA_OK);
    vexaMsg_Destroy(m);
  }
  std::string bob = std::to_string(bobId());
  std::string pad(4 - bob.size(), ' ');  // the connection column is 4 wide
  std::string under(10, ' ');           // a breakdown row has no user and connection

  // Totals only: neither rates nor the breakdown are asked for.
  EXPECT_EQ(run("show stat producers user=bob"),
            std::string(31, ' ') + "Total Count  \n"
            "User Conn  T  Destination       Msgs   Size   \n"
            "bob " + pad + bob + "  Q  q.work               3    1.5 Kb\n" +
            "bob " + pad + bob + "  -                       4    2.0 Kb\n");
  EXPECT_EQ(run("show stat producers queue=q.work"),
            std::string(31, ' ') + "Total Count  \n"
            "User Conn  T  Destination       Msgs   Size   \n"
            "bob " + pad + bob + "  Q  q.work               3    1.5 Kb\n");
  EXPECT_EQ(run("show stat producers user=nobody"), "No producers found\n");

  EXPECT_EQ(run("set server detailed_statistics=PRODUCERS,CONSUMERS"), "Server parameters have been changed\n");
  EXPECT_EQ(run("show stat producers connection=" + bob),
            std::string(31, ' ') + "Total Count  \n"
            "User Conn  T  Destination       Msgs   Size   \n"
            "bob " + pad + bob + "  Q  q.work               3    1.5 Kb\n" +
            under + "Q  q.work               3    1.5 Kb\n" +
            "bob " + pad + bob + "  -                       4    2.0 Kb\n" +
            under + "T  t.a                  2    1.0 Kb\n" +
            under + "T  t.b                  1    0.5 Kb\n" +
            under + "Q  q.work               1    0.5 Kb\n");
  // total leaves the breakdown out.
  EXPECT_EQ(linesOf(run("show stat producers connection=" + bob + " total")).size(), 4u);
  EXPECT_EQ(run("show stat consumers user=bob"),
            std::string(31, ' ') + "Total Count  \n"
            "User Conn  T  Destination       Msgs   Size   \n"
            "bob " + pad + bob + "  Q  q.work               4    2.0 Kb\n" +
            "bob " + pad + bob + "  Q  q.work               4    2.0 Kb\n");

  EXPECT_EQ(run("show stat queue q.work"),
            "Inbound statistics for queue 'q.work':\n"
            "                      Total Count   \n"
            "Queue Name            Msgs   Size   \n"
            "q.work                   4    2.0 Kb\n"
            "Outbound statistics for queue 'q.work':\n"
            "                      Total Count   \n"
            "Queue Name            Msgs   Size   \n"
            "q.work                   4    2.0 Kb\n");
  // Nobody listened on the topics: in, but never out.
  EXPECT_EQ(run("show stat topic t.* wide"),
            "                       In-Total            Out-Total    \n"
            "Topic Name            Msgs   Size         Msgs   Size   \n"
            "<total>                  3    1.5 Kb         0    0.0 Kb\n"
            "t.a                      2    1.0 Kb         0    0.0 Kb\n"
            "t.b                      1    0.5 Kb         0    0.0 Kb\n");
  EXPECT_EQ(run("show stat topic news.>"), "No topics found matching pattern 'news.>'\n");
  EXPECT_EQ(run("show stat route r1"), "Route 'r1' not found\n");

  // With rates the tables grow rate columns; what the rates are depends on timing.
  EXPECT_EQ(run("set server statistics=enabled rate_interval=1"), "Server parameters have been changed\n");
  std::vector<std::string> lines = linesOf(run("show stat queue q.work"));
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines[1], "                      Total Count      Rate/Second   ");
  EXPECT_EQ(lines[2], "Queue Name            Msgs   Size      Msgs   Size   ");
  EXPECT_EQ(lines[3].substr(0, 36), "q.work                   4    2.0 Kb");
  lines = linesOf(run("show stat consumers user=bob"));
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], std::string(31, ' ') + "Total Count      Rate/Second  ");
  EXPECT_EQ(lines[3].substr(0, 11), under + "Q");
}

TEST_F(StatisticsAgainstServer, ClosedProducersLeaveTheTable) {
  connectBob();
  vexaMsgProducer sender = 0;
  ASSERT_EQ(vexaSession_CreateProducer(session, &sender, destination(VEXA_DESTINATION_QUEUE, "q.one")), VEXA_OK);
  send(sender, 0, 1);
  EXPECT_EQ(linesOf(run("show stat producers user=bob")).size(), 3u);
  ASSERT_EQ(vexaMsgProducer_Close(sender), VEXA_OK);
  // The close goes out without an answer: the session's close waits for the server.
  ASSERT_EQ(vexaSession_Close(session), VEXA_OK);
  session = 0;
  EXPECT_EQ(run("show stat producers user=bob"), "No producers found\n");
}

}  // namespace
