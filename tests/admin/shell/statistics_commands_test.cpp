// Statistics in the shell: the requests of the show stat commands, the one
// line a bad line prints instead, and the tables printed from replies with
// and without rates, wide or not.
#include "commands/builders.h"
#include "commands/commands.h"
#include "console/shell.h"
#include "fake_server.h"

#include "vexa/status.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

using admintest::Map;

// Fixture with nothing of its own: every test uses the build and print helpers inherited from
// admintest::ShellTest.
class StatCommands : public admintest::ShellTest {};

// Each command line must build one request: the printer id that build writes through its pointer,
// and the request rendered as text. In the expected text, code, total and wide sit before the bar
// and the filter fields after it.
TEST_F(StatCommands, Requests) {
  struct Case {
    std::string line;
    int id;
    std::string request;
  };
  // Observed rules: a connection word that is zero or not a number adds nothing, and so does an
  // empty topic. Of topic=a and queue=b the later one wins, giving dt 1 and dn b. Keys and the
  // trailing Total, wide and TOTAL words match in any case. connection=12 becomes the long connid.
  // Topic and queue share code 162 but keep ids 112 and 113 and set dt 2 and 1. After a route
  // name, only the word before the unclosed quote is kept.
  const Case cases[] = {
      {"show stat producers", 110, "code:int=160 | "},
      {"show stat consumers", 111, "code:int=161 | "},
      {"show stat producers connection=0", 110, "code:int=160 | "},
      {"show stat producers connection=abc", 110, "code:int=160 | "},
      {"show stat producers topic=", 110, "code:int=160 | "},
      {"show stat producers topic=a queue=b", 110, "code:int=160 | dt:int=1 dn:str=b"},
      {"show stat consumers Queue=q TOPIC=t.> user=bob connection=12 Total", 111,
       "total:bool=true code:int=161 | dt:int=2 dn:str=t.> user:str=bob connid:long=12"},
      // An unreadable word ends the list: what came before it counts.
      {"show stat producers user=a \"open", 110, "code:int=160 | user:str=a"},
      {"show stat topic t.*", 112, "code:int=162 | dt:int=2 pattern:str=t.*"},
      {"show stat queue q wide TOTAL", 113, "total:bool=true wide:bool=true code:int=162 | dt:int=1 pattern:str=q"},
      {"show stat route r", 114, "code:int=163 | name:str=r"},
      {"show stat route r wide \"open", 114, "wide:bool=true code:int=163 | name:str=r"},
  };
  // id starts at -1, so a build that never writes the id fails the id check.
  for (const Case& c : cases) {
    int id = -1;
    // Streaming the line names the failing case in the test output.
    EXPECT_EQ(build(c.line, &id), c.request) << c.line;
    EXPECT_EQ(id, c.id) << c.line;
  }
}

// A rejected line sends no request: build yields the failure marker followed by the single message
// the shell printed.
TEST_F(StatCommands, SyntaxErrorsSendNothing) {
  // 300 characters is past the longest destination name the queue command accepts.
  std::string long300(300, 'n');
  struct Case {
    std::string line;
    std::string output;
  };
  // sort and route are rejected as parameter names on producer lines, and topic is rejected on
  // route lines. An empty key, or one of 32 characters, gives the generic message. A destination
  // command with any extra word other than wide or total, even a 50-character one, is invalid
  // syntax, and a missing name fails before anything else is checked.
  const Case cases[] = {
      {"show stat producers sort=x", "Error: Ivalild parameter sort\n"},
      {"show stat consumers =x", "Error: Invalid parameters\n"},
      {"show stat consumers " + std::string(32, 'p') + "=x", "Error: Invalid parameters\n"},
      {"show stat producers route", "Error: Ivalild parameter route\n"},
      {"show stat topic", "Error: Destination name not specified or too long\n"},
      {"show stat queue " + long300, "Error: Destination name not specified or too long\n"},
      {"show stat topic a full", "Error: Invalid syntax\n"},
      {"show stat topic a " + std::string(50, 'w'), "Error: Invalid syntax\n"},
      {"show stat route", "Error: Route name not specified or too long\n"},
      {"show stat route r topic=t", "Error: Ivalild parameter topic\n"},
      {"show stat route r =t", "Error: Invalid parameters\n"},
  };
  for (const Case& c : cases) {
    // The "<failed> " marker stands where the request text would be, so a line that somehow built
    // a request could not match.
    EXPECT_EQ(build(c.line), "<failed> " + c.output) << c.line;
  }
}

// A counter map with the four figures under `prefix`.
void counters(Map& m, const std::string& prefix, std::int64_t count, std::int64_t bytes, std::int64_t rate = 0,
              std::int64_t rateBytes = 0) {
  // The four figures are stored in the order count, bytes, message rate, byte rate under the keys
  // mct, msz, rm and rb, each after the prefix. Producer and consumer entries use an empty prefix,
  // while destination and route entries use "in" and "out". Rates default to zero for tables
  // printed without rate columns.
  m.i64((prefix + "mct").c_str(), count)
      .i64((prefix + "msz").c_str(), bytes)
      .i64((prefix + "rm").c_str(), rate)
      .i64((prefix + "rb").c_str(), rateBytes);
}

// A nonzero rate property on the reply makes the printers add the rate columns, as the rated
// tables below show.
void setRate(Map& reply, std::int64_t rate) { vexaMsg_SetLongProperty(reply.get(), "rate", rate); }

// The first entry has tn 2 and qn 1, so its t0, t1 and q0 breakdown rows follow it. Topics print
// before queues, and t.a prints before t.b although t0 holds t.b. Sizes are printed in Kb with one
// decimal: 3584 / 1024 = 3.5 and 300 / 1024 ≈ 0.29, shown as 0.3.
TEST_F(StatCommands, ProducersWithBreakdown) {
  Map t0, t1, q0;
  t0.str("dn", "t.b");
  counters(t0, "", 2, 2048);
  t1.str("dn", "t.a");
  counters(t1, "", 1, 1024);
  q0.str("dn", "orders");
  counters(q0, "", 5, 512);
  Map first;
  // An empty user name prints as "<nobody>", and dt 0 prints "-" in the T column.
  first.i64("connID", 5).str("un", "").i32("dt", 0).i32("tn", 2).i32("qn", 1);
  counters(first, "", 8, 3584);
  first.map("t0", t0).map("t1", t1).map("q0", q0);
  Map second;
  // dt 1 prints Q. This entry has no tn or qn, so it has no breakdown rows, and it is printed
  // before c0.
  second.i64("connID", 2).str("un", "bob").i32("dt", 1).str("dn", "orders");
  counters(second, "", 3, 300);
  Map reply;
  // status travels as a message property while n counts the c0, c1 entry maps.
  reply.property("status", 0).i32("n", 2).map("c0", first).map("c1", second);
  EXPECT_EQ(print("show stat producers", reply),
            // The user column is as wide as the longest user name: "<nobody>" does not count.
            "                               Total Count  \n"
            "User Conn  T  Destination       Msgs   Size   \n"
            "bob    2  Q  orders               3    0.3 Kb\n"
            "<nobody>    5  -                       8    3.5 Kb\n"
            "          T  t.a                  1    1.0 Kb\n"
            "          T  t.b                  2    2.0 Kb\n"
            "          Q  orders               5    0.5 Kb\n");
}

// The lambda builds a reply with one consumer that has a single queue breakdown, q0. Every count
// and rate is 1 message or 10 bytes, and 10 / 1024 prints as 0.0 Kb.
TEST_F(StatCommands, ConsumersWithAndWithoutRates) {
  auto reply = [](Map& m, std::int64_t conid) {
    Map q0;
    q0.str("dn", "q.a");
    counters(q0, "", 1, 10, 1, 10);
    Map entry;
    entry.i64("connID", conid).str("un", "alice").i32("dt", 1).str("dn", "q.>").i32("qn", 1).map("q0", q0);
    counters(entry, "", 1, 10, 1, 10);
    m.property("status", 0).i32("n", 1).map("c0", entry);
  };
  Map plain;
  // A five-digit connection id widens the Conn column. In this plain table the breakdown row
  // repeats the user and connection.
  reply(plain, 12345);
  EXPECT_EQ(print("show stat consumers", plain),
            "                                   Total Count  \n"
            "User    Conn  T  Destination       Msgs   Size   \n"
            "alice  12345  Q  q.>                  1    0.0 Kb\n"
            "alice  12345  Q  q.a                  1    0.0 Kb\n");
  Map rated;
  reply(rated, 7);
  // With rates on, Rate/Second columns are added, and the breakdown row leaves the user and
  // connection blank.
  setRate(rated, 1);
  EXPECT_EQ(print("show stat consumers", rated),
            "                                 Total Count      Rate/Second  \n"
            "User  Conn  T  Destination       Msgs   Size      Msgs   Size   \n"
            "alice    7  Q  q.>                  1    0.0 Kb      1    0.0 Kb\n"
            "            Q  q.a                  1    0.0 Kb      1    0.0 Kb\n");
}

// n 0 prints a "No ... found" line for each kind. A failing status prints err and returns
// VEXA_EXCEPTION rather than the reply's own status. n 1 with no c0 map prints the out-of-memory
// line.
TEST_F(StatCommands, ClientEdges) {
  Map none;
  none.property("status", 0).i32("n", 0);
  EXPECT_EQ(print("show stat producers", none), "No producers found\n");
  EXPECT_EQ(print("show stat consumers", none), "No consumers found\n");
  Map failed;
  failed.property("status", VEXA_NOT_PERMITTED).property("err", "no");
  // rc is reused for both failing replies; each print overwrites it.
  int rc = 0;
  EXPECT_EQ(print("show stat consumers", failed, &rc), "Error: no\n");
  EXPECT_EQ(rc, VEXA_EXCEPTION);
  Map missing;
  missing.property("status", 0).i32("n", 1);
  EXPECT_EQ(print("show stat producers", missing, &rc), "Error: Out of memory\n");
  EXPECT_EQ(rc, VEXA_EXCEPTION);
}

// 64-bit counts take up to 20 characters and sizes more than 15: every value prints whole.
TEST_F(StatCommands, LargeValuesPrintWhole) {
  Map entry;
  entry.i64("connID", 2).str("un", "bob").i32("dt", 1).str("dn", "q");
  counters(entry, "", 1234567890123456789, INT64_MIN, -1234567890123456789, INT64_MAX);
  Map producers;
  producers.property("status", 0).i32("n", 1).map("c0", entry);
  setRate(producers, 1);
  std::string out = print("show stat producers", producers);
  // Only the data row is searched for, so the header layout does not affect this check.
  EXPECT_NE(out.find("\nbob    2  Q  q            1234567890123456789 -9007199254740992.0 Kb -1234567890123456789 "
                     "8589934592.0 GB\n"),
            std::string::npos)
      << out;

  // A destination reply is a map keyed by destination name that holds in and out counters.
  // 1099511627776000000 bytes is 2^40 × 10^6, which is 1024000000 GB.
  Map topic;
  counters(topic, "in", -9223372036854775807 - 1, 1099511627776000000);
  counters(topic, "out", 0, 0);
  Map destinations;
  destinations.property("status", 0).map("t", topic);
  out = print("show stat topic t", destinations);
  // The inbound count INT64_MIN prints whole as -9223372036854775808.
  EXPECT_NE(out.find("\nt                -9223372036854775808 1024000000.0 GB\n"), std::string::npos) << out;
}

// With a wildcard, each direction gets its own table: a <total> row first, then destinations
// sorted by name. Inbound totals are 3 + 1 = 4 messages and 3072 + 100 = 3172 bytes, and 3172 /
// 1024 ≈ 3.1 Kb.
TEST_F(StatCommands, DestinationsWithAWildcardStartWithTheirTotal) {
  Map a, b;
  counters(a, "in", 3, 3072);
  counters(a, "out", 6, 6144);
  counters(b, "in", 1, 100);
  counters(b, "out", 0, 0);
  Map reply;
  reply.property("status", 0).map("t.b", b).map("t.a", a);
  EXPECT_EQ(print("show stat topic t.*", reply),
            "Inbound statistics for topic 't.b':\n"
            "                      Total Count   \n"
            "Topic Name            Msgs   Size   \n"
            "<total>                  4    3.1 Kb\n"
            "t.a                      3    3.0 Kb\n"
            "t.b                      1    0.1 Kb\n"
            "Outbound statistics for topic 't.b':\n"
            "                      Total Count   \n"
            "Topic Name            Msgs   Size   \n"
            "<total>                  6    6.0 Kb\n"
            "t.a                      6    6.0 Kb\n"
            "t.b                      0    0.0 Kb\n");
  // A single queue with wide and a rate set prints one table with four column groups, In-Total,
  // In-Rate, Out-Total and Out-Rate. It has no heading and no <total> row.
  Map one;
  Map only;
  counters(only, "in", 2, 20, 1, 10);
  counters(only, "out", 4, 40, 2, 20);
  one.property("status", 0).map("orders", only);
  setRate(one, 1);
  EXPECT_EQ(print("show stat queue orders wide", one),
            "                       In-Total         In-Rate             Out-Total        Out-Rate     \n"
            "Queue Name            Msgs   Size      Msgs   Size         Msgs   Size      Msgs   Size   \n"
            "orders                   2    0.0 Kb      1    0.0 Kb         4    0.0 Kb      2    0.0 Kb\n");
  // A reply holding only a status means no destination matched the pattern.
  Map empty;
  empty.property("status", 0);
  EXPECT_EQ(print("show stat topic news.>", empty), "No topics found matching pattern 'news.>'\n");
  Map failed;
  // A failing status without err prints the placeholder reason and returns VEXA_EXCEPTION.
  failed.property("status", VEXA_INVALID_ARG);
  int rc = 0;
  EXPECT_EQ(print("show stat queue q", failed, &rc), "Error: <reason not known>\n");
  EXPECT_EQ(rc, VEXA_EXCEPTION);
}

TEST_F(StatCommands, RouteTablesSkipIdleDestinationsUnlessWide) {
  Map t0, q0;
  t0.str("dn", "t.quiet");
  counters(t0, "in", 0, 0);
  counters(t0, "out", 2, 200);
  q0.str("dn", "q");
  counters(q0, "in", 1, 100);
  counters(q0, "out", 0, 0);
  Map stats;
  stats.i32("tn", 1).i32("qn", 1).map("t0", t0).map("q0", q0);
  // The lambda builds a route reply without a stats map. It is used only for the wide case below.
  auto route = [&](Map& reply) {
    Map r0;
    counters(r0, "in", 1, 100);
    counters(r0, "out", 2, 200);
    reply.property("status", 0).map("r0", r0);
  };
  Map reply;
  route(reply);
  {
    Map r0;
    counters(r0, "in", 1, 100);
    counters(r0, "out", 2, 200);
    r0.map("stats", stats);
    Map withStats;
    withStats.property("status", 0).map("r0", r0);
    // Per-destination rows are labelled "Queue: " or "Topic: ", under each direction's <total>
    // row.
    EXPECT_EQ(print("show stat route r2", withStats),
              "Inbound statistics for route 'r2':\n"
              "                         Total Count   \n"
              "Destination              Msgs   Size   \n"
              "<total>                     1    0.1 Kb\n"
              "Queue: q                    1    0.1 Kb\n"
              "Outbound statistics for route 'r2':\n"
              "                         Total Count   \n"
              "Destination              Msgs   Size   \n"
              "<total>                     2    0.2 Kb\n"
              "Topic: t.quiet              2    0.2 Kb\n");
  }
  // Wide prints one table with In-Total and Out-Total columns. With no stats in the reply, only
  // the <total> row appears.
  EXPECT_EQ(print("show stat route r2 wide", reply),
            "                          In-Total            Out-Total    \n"
            "Destination              Msgs   Size         Msgs   Size   \n"
            "<total>                     1    0.1 Kb         2    0.2 Kb\n");
  // found false prints the not-found line both with status 0 and with VEXA_NOT_FOUND.
  for (int status : {0, static_cast<int>(VEXA_NOT_FOUND)}) {
    Map notFound;
    notFound.property("status", status).property("found", false);
    EXPECT_EQ(print("show stat route r2", notFound), "Route 'r2' not found\n");
  }
  // Any other failing status prints err after "Error: ".
  Map failed;
  failed.property("status", VEXA_EXCEPTION).property("err", "broken");
  EXPECT_EQ(print("show stat route r2", failed), "Error: broken\n");
}

}  // namespace
