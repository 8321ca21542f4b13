// Connections, consumers and durables as the shell shows them, with real
// clients of the library attached to an embedded test server.
#include "against_server.h"
#include "console/shell.h"
#include "server/exchange.h"
#include "server/session.h"
#include "server/ssl_options.h"
#include "shell/loop.h"
#include "testserver.h"

#include "vexa/vexa.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Splits on '\n' with getline, so a trailing newline adds no empty last line but a blank line in
// the middle stays: "a\n\nb\n" gives {"a", "", "b"}.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Whether `text` matches `pattern`, where "*" stands for any run of
// characters (times, host names and widths that follow them vary).
bool like(const std::string& text, const std::string& pattern) {
  // Greedy matching that backtracks only to the most recent '*': star holds that star's position
  // in the pattern and resume holds the text index where the star began to match.
  std::size_t t = 0, p = 0, star = std::string::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string::npos) {
      // On a mismatch after a star, the star takes one more character and matching restarts just
      // after it: for "ab1c" against "a*c", the star tries "b", then "b1", and the 'c' then
      // matches.
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// Told when the library reports the connection lost.
struct LostFlag {
  // The listener sets lost under the mutex, so wait sees the report even when it came before wait
  // was called.
  std::mutex mu;
  std::condition_variable cv;
  bool lost = false;
  static void listener(vexaConnection, vexa_status, void* closure) {
    auto* self = static_cast<LostFlag*>(closure);
    std::lock_guard lock(self->mu);
    self->lost = true;
    self->cv.notify_all();
  }
  bool wait() {
    std::unique_lock lock(mu);
    // The predicate guards against spurious wake-ups; the result is false when 20 seconds pass
    // without the report.
    return cv.wait_for(lock, 20s, [&] { return lost; });
  }
};

class ClientsAgainstServer : public BobAgainstServerTest {
 protected:
  // Bob's connection with client ID "app7", started.
  void connectBob() { openBob("app7"); }

  // EXPECT rather than ASSERT, so on failure the test goes on and gets 0 back as the session.
  vexaSession session(int32_t ackMode) {
    vexaSession s = 0;
    EXPECT_EQ(vexaConnection_CreateSession(client, &s, VEXA_FALSE, ackMode), VEXA_OK);
    return s;
  }

  // An ASSERT failure inside this void helper returns from the helper only; the test body carries
  // on after it.
  void send(vexaSession s, vexaDestination d, const char* text, int count) {
    vexaMsgProducer producer = 0;
    ASSERT_EQ(vexaSession_CreateProducer(s, &producer, d), VEXA_OK);
    for (int i = 0; i < count; ++i) {
      vexaMsg m = nullptr;
      ASSERT_EQ(vexaTextMsg_Create(&m), VEXA_OK);
      vexaTextMsg_SetText(m, text);
      ASSERT_EQ(vexaMsgProducer_Send(producer, m), VEXA_OK);
      vexaMsg_Destroy(m);
    }
  }

  // Waits until the server has `count` consumers (the library closes a
  // consumer without waiting for the server).
  bool waitConsumers(std::size_t count) {
    // Polls every 5 ms and gives up after 20 seconds.
    auto until = std::chrono::steady_clock::now() + 20s;
    while (server.consumers().size() != count) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }

};

TEST_F(ClientsAgainstServer, ConnectionsShowEachLoggedInClient) {
  connectBob();
  vexaSession s = session(VEXA_CLIENT_ACKNOWLEDGE);
  vexaMsgConsumer receiver = 0;
  ASSERT_EQ(vexaSession_CreateConsumer(s, &receiver, destination(VEXA_DESTINATION_QUEUE, "q.work"), nullptr,
                                       VEXA_FALSE),
            VEXA_OK);
  send(s, destination(VEXA_DESTINATION_TOPIC, "t.news"), "x", 1);

  std::vector<std::string> lines = linesOf(run("show connections"));
  // One header line, then one row each for the shell and bob.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(like(lines[0], "L  ID  FSXT  S  Host *User   ClientID Sess     Uptime")) << lines[0];
  // The shell first (connection 1, an administrative one), then bob.
  EXPECT_TRUE(like(lines[1], "C  1   ---A  +  * admin              1      *.*")) << lines[1];
  // Bob's ID is read from the server rather than written into the pattern, since the server
  // numbers the connections.
  std::string bob = "C  " + std::to_string(bobId()) + "   ---G  +  * bob    app7        1      *.*";
  EXPECT_TRUE(like(lines[2], bob)) << lines[2];

  lines = linesOf(run("show connections user=bob full"));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(like(lines[0], "L  Version   ID  FSXT  S  Host *IP address User   ClientID Sess Prod Cons TmpT TmpQ     Uptime"))
      << lines[0];
  // Prod 1 and Cons 1 come from the topic producer and queue receiver made above, and Sess 1 from
  // their one session.
  EXPECT_TRUE(like(lines[1], "C  4.4.1 V2  " + std::to_string(bobId()) +
                                 "   ---G  +  * 127.0.0.1  bob    app7        1    1    1    0    0      *.*"))
      << lines[1];

  EXPECT_EQ(run("show connections user=nobody"), "No connections found\n");
  // Two lines: the header plus the shell's own administrative connection.
  EXPECT_EQ(linesOf(run("show connections type=system")).size(), 2u);
  EXPECT_EQ(linesOf(run("show connections host=127.0.0.1")).size(), 3u);
}

TEST_F(ClientsAgainstServer, DeletingAConnectionClosesItAndReturnsWhatItHeld) {
  connectBob();
  LostFlag lost;
  ASSERT_EQ(vexaConnection_SetExceptionListener(client, LostFlag::listener, &lost), VEXA_OK);
  vexaSession s = session(VEXA_CLIENT_ACKNOWLEDGE);
  vexaDestination work = destination(VEXA_DESTINATION_QUEUE, "q.work");
  send(s, work, "job", 2);
  vexaMsgConsumer receiver = 0;
  ASSERT_EQ(vexaSession_CreateConsumer(s, &receiver, work, nullptr, VEXA_FALSE), VEXA_OK);
  vexaMsg m = nullptr;
  ASSERT_EQ(vexaMsgConsumer_ReceiveTimeout(receiver, &m, 20000), VEXA_OK);
  vexaMsg_Destroy(m);
  // Two jobs were sent and one received but not acknowledged in client-acknowledge mode, so the
  // queued and unacknowledged counts add up to 2.
  EXPECT_EQ(server.queueDepth("q.work") + server.unacknowledged("q.work"), 2);

  long long id = bobId();
  ASSERT_NE(id, 0);
  // Connection 1 is the shell's own, the one this request arrived on.
  EXPECT_EQ(run("delete connection 1"), "Error: Cannot delete the connection this request came on\n");
  EXPECT_EQ(run("delete connection " + std::to_string(id)), "Connection has been deleted\n");
  // Waits for the library to report bob's connection lost, so that the queue depth below is
  // checked only after the server dropped it.
  EXPECT_TRUE(lost.wait());
  // Nothing was acknowledged: both messages wait on the queue again.
  EXPECT_EQ(server.queueDepth("q.work"), 2);
  EXPECT_EQ(linesOf(run("show connections")).size(), 2u);
  // The ID is gone once deleted, so a second delete gets the same reply as an ID that never
  // existed.
  EXPECT_EQ(run("delete connection " + std::to_string(id)), "Connection not found\n");
  EXPECT_EQ(run("delete connection 4242"), "Connection not found\n");
}

TEST_F(ClientsAgainstServer, ConsumersShowTheirTraffic) {
  connectBob();
  vexaSession s = session(VEXA_CLIENT_ACKNOWLEDGE);
  vexaDestination work = destination(VEXA_DESTINATION_QUEUE, "q.work");
  vexaDestination news = destination(VEXA_DESTINATION_TOPIC, "t.news");
  vexaMsgConsumer receiver = 0;
  ASSERT_EQ(vexaSession_CreateConsumer(s, &receiver, work, nullptr, VEXA_FALSE), VEXA_OK);
  vexaTopicSubscriber subscriber = 0;
  ASSERT_EQ(vexaSession_CreateDurableSubscriber(s, &subscriber, news, "d1", "prio > 3", VEXA_TRUE), VEXA_OK);
  send(s, work, "job", 3);
  vexaMsg first = nullptr;
  vexaMsg second = nullptr;
  ASSERT_EQ(vexaMsgConsumer_ReceiveTimeout(receiver, &first, 20000), VEXA_OK);
  ASSERT_EQ(vexaMsgConsumer_ReceiveTimeout(receiver, &second, 20000), VEXA_OK);
  vexaMsg_Destroy(first);
  vexaMsg_Destroy(second);

  std::string out = run("show consumers user=bob full");
  std::vector<std::string> lines = linesOf(out);
  ASSERT_EQ(lines.size(), 7u) << out;
  EXPECT_TRUE(like(lines[2], "* bob  D t.news   d1    +C++  64   0    0    0    0    0 *    -    -     0     0")) << out;
  // A blank line separates the durable subscriber's row from the queue receiver's.
  EXPECT_EQ(lines[3], "");
  EXPECT_TRUE(like(lines[6], "* bob  Q q.work   +C-   5   3    3   15 * *    -     3     0")) << out;

  // The row starts with the consumer's ID: std::stoll reads the leading number and std::to_string
  // writes it back in plain form.
  std::string queueId = std::to_string(std::stoll(lines[6]));
  out = run("show consumer " + queueId);
  EXPECT_NE(out.find(" Consumer:                  id=" + queueId + ", user queue receiver\n"), std::string::npos) << out;
  EXPECT_NE(out.find(" Session:                   id="), std::string::npos) << out;
  EXPECT_NE(out.find(", acknowledgement: client acknowledge\n"), std::string::npos) << out;
  EXPECT_NE(out.find(" User name:                 \"bob\"\n"), std::string::npos) << out;
  EXPECT_NE(out.find(" Queue:                     q.work\n"), std::string::npos) << out;
  EXPECT_NE(out.find(" Sent messages:             3\n"), std::string::npos) << out;
  EXPECT_NE(out.find(" Total sent msgs:           3\n"), std::string::npos) << out;
  EXPECT_NE(out.find(" Total acknowledged msgs:   0\n"), std::string::npos) << out;
  EXPECT_EQ(run("show consumer 987654"), "Consumer 987654 not found\n");

  // The durable while its subscriber is away: no connection, no acknowledgement letter.
  ASSERT_EQ(vexaMsgConsumer_Close(subscriber), VEXA_OK);
  ASSERT_TRUE(waitConsumers(2));  // the shell's reply receiver and bob's queue receiver
  out = run("show consumers durable");
  lines = linesOf(out);
  ASSERT_EQ(lines.size(), 3u) << out;
  EXPECT_TRUE(like(lines[2], "  0    -      D t.news   d1    --++    0    0    0.000 ")) << out;
}

TEST_F(ClientsAgainstServer, DurablesInUseAreKept) {
  connectBob();
  vexaSession s = session(VEXA_AUTO_ACKNOWLEDGE);
  vexaDestination news = destination(VEXA_DESTINATION_TOPIC, "t.news");
  vexaTopicSubscriber subscriber = 0;
  ASSERT_EQ(vexaSession_CreateDurableSubscriber(s, &subscriber, news, "d1", nullptr, VEXA_FALSE), VEXA_OK);

  EXPECT_EQ(run("show durables"),
            "  Topic Name                            Durable    User    Msgs    Size   \n"
            "* t.news                                app7:d1    bob       0     0.0 Kb\n");
  EXPECT_EQ(run("delete durable d1 app7"), "Error: Durable 'd1' is in use\n");
  EXPECT_EQ(run("delete all durables"), "Error: 1 durable is in use and kept\n");
  // The durable bob created by subscribing is made static here; "show durable" reports its type as
  // static further down.
  EXPECT_EQ(run("create durable t.news d1 clientid=app7"), "Durable 'd1' had been created (promoted from dynamic)\n");

  ASSERT_EQ(vexaMsgConsumer_Close(subscriber), VEXA_OK);
  ASSERT_TRUE(waitConsumers(1));
  // Both messages go to the topic while the subscriber is closed, so the durable has to hold them;
  // the loop waits up to 20 seconds for its depth to reach 2.
  send(s, news, "hello", 2);
  auto until = std::chrono::steady_clock::now() + 20s;
  while (server.durableDepth("app7", "d1") != 2 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(5ms);
  }
  std::string out = run("show durable d1");
  EXPECT_NE(out.find(" Durable Subscriber:  d1\n"), std::string::npos) << out;
  EXPECT_NE(out.find(" Client ID:           app7\n"), std::string::npos) << out;
  EXPECT_NE(out.find(" Type:                static\n"), std::string::npos) << out;
  EXPECT_NE(out.find(" Status:              offline\n"), std::string::npos) << out;
  EXPECT_NE(out.find(" Username:            <offline>\n"), std::string::npos) << out;
  EXPECT_NE(out.find(" Pending Msgs:        2\n"), std::string::npos) << out;
  EXPECT_EQ(run("purge durable d1 app7"), "Durable 'd1' has been purged\n");
  // After the purge the durable still exists with depth 0; after the delete below its depth reads
  // -1, which marks it as gone.
  EXPECT_EQ(server.durableDepth("app7", "d1"), 0);
  EXPECT_EQ(run("delete durable d1 app7"), "Durable 'd1' has been deleted\n");
  EXPECT_EQ(server.durableDepth("app7", "d1"), -1);
}

}  // namespace
