// Connections, consumers and durables in the shell: the requests their lines
// build, and the tables and texts printed from canned replies whose values
// (hosts, times, routed queues) a live server cannot pin down.
#include "commands/builders.h"
#include "commands/commands.h"
#include "console/shell.h"
#include "fake_server.h"

#include "vexa/status.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>

namespace {

using admintest::describeRequest;
using admintest::Map;

// Fixture for the connection, consumer and durable cases. build returns the request text, or
// "<failed> " followed by what was printed. print renders a canned reply for a command line.
class ClientCommands : public admintest::ShellTest {
 protected:
  // The base setup runs first, so the shell it returns exists before scriptMode is switched on for
  // every case here.
  void SetUp() override {
    ShellTest::SetUp();
    shell().scriptMode = true;
  }
};

// Each line must give both its request text and its command id. Fields before and after " | " are
// compared as one string, so their order is part of every expectation.
TEST_F(ClientCommands, Requests) {
  struct Case {
    std::string line;
    int id;
    std::string request;
  };
  // Worked boundaries: dt is 0 with no type, 1 for type=q, 2 for Topic and 999 for system, and a
  // later empty type= leaves 999. Connection ID 9223372036854775807 is INT64_MAX and is still
  // accepted. sort=USER gives _sort 2 and sort=msgs gives 4, so keywords match in any case.
  const Case cases[] = {
      {"show connections", 19, "code:int=100 | host:str= username:str= dt:int=0"},
      {"show connections type=q host=alpha user=bob", 19, "code:int=100 | host:str=alpha username:str=bob dt:int=1"},
      {"show connections TYPE=Topic Full counts version address", 19,
       "_sfl:bool=true _snum:bool=true _scv:bool=true _ipa:bool=true code:int=100 | host:str= username:str= dt:int=2"},
      {"show connections type=system type=", 19, "code:int=100 | host:str= username:str= dt:int=999"},
      {"delete connection 9223372036854775807", 44, "code:int=101 | connID:long=9223372036854775807"},
      {"show consumers", 143, "getcons:bool=true _wide:bool=false _sort:int=1 code:int=226 | "},
      {"show consumers topic=t.> user=bob connection=12 durable full", 143,
       "getcons:bool=true _wide:bool=true _sort:int=3 code:int=226 | dt:int=2 dn:str=t.> user:str=bob "
       "connid:long=12 durb:bool=true"},
      {"show consumers queue=q sort=msgs", 143,
       "getcons:bool=true _wide:bool=false _sort:int=4 code:int=226 | dt:int=1 dn:str=q"},
      // A connection that does not read as a number sends nothing and keeps the default order.
      {"show consumers connection=abc queue=", 143, "getcons:bool=true _wide:bool=false _sort:int=1 code:int=226 | "},
      {"show consumers user= sort=USER", 143, "getcons:bool=true _wide:bool=false _sort:int=2 code:int=226 | user:str="},
      {"show consumer 42", 144, "code:int=225 | consID:long=42"},
      {"create durable t.a d1", 124, "code:int=211 | topic:str=t.a name:str=d1"},
      {"create durable t.a d1 nolocal, route,clientid=app, selector=\"x = 'a,b'\"", 124,
       "code:int=211 | topic:str=t.a name:str=d1 nolocal:bool=true route:bool=true clientID:str=app "
       "selector:str=x = 'a,b'"},
      // An empty item ends the list.
      {"create durable t.a d1 nolocal,,colour=red", 124, "code:int=211 | topic:str=t.a name:str=d1 nolocal:bool=true"},
      {"delete durable d1", 16, "code:int=33 | name:str=d1"},
      {"delete durable d1 app", 16, "code:int=33 | name:str=d1 clientID:str=app"},
      {"purge durable d1 app", 15, "code:int=32 | name:str=d1 cientID:str=app"},
      {"show durable d1 app", 17, "code:int=31 | name:str=d1 clientID:str=app"},
      {"show durable d1 " + std::string(255, 'c'), 17, "code:int=31 | name:str=d1 clientID:str=" + std::string(255, 'c')},
      {"delete durable " + std::string(511, 'n'), 16, "code:int=33 | name:str=" + std::string(511, 'n')},
      {"show durables", 18, "code:int=30 | "},
      {"show durables t.>", 18, "code:int=30 | tn:str=t.>"},
      {"delete all durables", 37, "code:int=34 | "},
  };
  // id starts at -1, so a builder that never writes it fails the id check instead of matching by
  // chance.
  for (const Case& c : cases) {
    int id = -1;
    EXPECT_EQ(build(c.line, &id), c.request) << c.line;
    EXPECT_EQ(id, c.id) << c.line;
  }
  // The ids that purge, delete a durable, delete all durables or delete a connection need a
  // prompt; the show and create ids do not.
  for (int id : {15, 16, 37, 44}) EXPECT_TRUE(admin_needs_confirmation(id)) << id;
  for (int id : {17, 18, 19, 124, 143, 144}) EXPECT_FALSE(admin_needs_confirmation(id)) << id;
}

// Every bad line fails and prints one line. Several cases sit one step past a good case above: a
// 256-character topic or client ID is refused where 255 passes. A 512-character name for delete is
// refused where 511 passes. 9223372036854775808 is one past INT64_MAX.
TEST_F(ClientCommands, BadLinesPrintOneLine) {
  struct Case {
    std::string line;
    std::string printed;
  };
  const Case cases[] = {
      {"show connections type=x", "Error: Invalid 'type' parameter\n"},
      {"show connections colour", "Error: Invalid parameter colour\n"},
      {"show connections =x", "Error: Invalid parameters\n"},
      {"show connections " + std::string(300, 'w'), "Error: Invalid parameters\n"},
      {"delete connection", "Error: Connection ID not specified\n"},
      {"delete connection 12x", "Error: Invalid connection ID\n"},
      {"delete connection 9223372036854775808", "Error: Invalid connection ID\n"},
      {"show consumer", "Error: Consumer ID not specified\n"},
      {"show consumer -", "Error: Invalid consumer ID\n"},
      {"show consumers sort=size", "Error: Ivalild value of sort: size\n"},
      {"show consumers colour=red", "Error: Ivalild parameter colour\n"},
      {"show consumers \"x", "Error: Invalid parameters\n"},
      {"create durable", "Error: Durable topic not specified or too long\n"},
      {"create durable " + std::string(256, 't') + " d", "Error: Durable topic not specified or too long\n"},
      {"create durable t.a", "Error: Durable name not specified or too long\n"},
      {"create durable t.a d colour=red", "Error: invalid properties\n"},
      {"create durable t.a d clientid=\"x", "Error: Invalid field\n"},
      {"delete durable", "Error: Durable name not specified or too long\n"},
      {"delete durable " + std::string(512, 'n'), "Error: Durable name not specified or too long\n"},
      {"purge durable " + std::string(256, 'n'), "Error: Durable name not specified or too long\n"},
      {"show durable", "Error: Durable name is not specified or too long\n"},
      // A client ID word that cannot be read would otherwise name the durable without one.
      {"delete durable d1 " + std::string(300, 'c'), "Error: Client ID too long\n"},
      {"purge durable d1 " + std::string(256, 'c'), "Error: Client ID too long\n"},
      {"show durable d1 " + std::string(256, 'c'), "Error: Client ID too long\n"},
      {"show durable d1 \"app", "Error: Client ID too long\n"},
      {"show durables \"t", "Error: Invalid topic name\n"},
  };
  // A failed build returns "<failed> " plus everything printed, so any second printed line would
  // break the match.
  for (const Case& c : cases) EXPECT_EQ(build(c.line), "<failed> " + c.printed) << c.line;
}

// The same two-entry reply is printed plain and with full. Rows come out by ascending connection
// ID, 3 before 12, although 12 is sent first.
TEST_F(ClientCommands, ConnectionTable) {
  Map reply;
  reply.property("status", 0);
  Map recovered;
  recovered.i64("connID", 12).str("cltype", "C").str("connType", "Topic").str("host", "0.0.0.0").str("ipaddr", "");
  recovered.str("userName", "").str("clientID", "").i32("cs", 2).i32("cp", 1).i32("cc", 3).i32("ttc", -1);
  recovered.i32("tqc", 0).i16("vmajor", 4).i16("vminor", 4).i16("vupdate", 1).i16("vbuild", 0);
  // Uptime is ctime minus stime in milliseconds: 61000 - 1000 = 60000 prints 0:01:00.
  recovered.i64("stime", 1000).i64("ctime", 61000).flag("ft", true).byte("ssl", 1).flag("xa", false);
  recovered.flag("admin", false).flag("started", false);
  Map bob;
  bob.i64("connID", 3).str("cltype", "J").str("connType", "Queue").str("host", "alpha").str("ipaddr", "10.1.2.3");
  bob.str("userName", "bob").str("clientID", "app").i32("cs", 1).i32("cp", 0).i32("cc", 0).i32("ttc", 0);
  // stime 0 prints "-" for uptime. vbuild 3 adds " V3" after 5.0.0, while build 0 adds nothing to
  // 4.4.1.
  bob.i32("tqc", 2).i16("vmajor", 5).i16("vminor", 0).i16("vupdate", 0).i16("vbuild", 3).i64("stime", 0);
  bob.flag("started", true).flag("admin", true).flag("xa", true);
  reply.i32("n", 2).map("c0", recovered).map("c1", bob);

  EXPECT_EQ(print("show connections", reply),
            "L  ID  FSXT  S  Host        User     ClientID Sess     Uptime\n"
            "J  3   --+A  +  alpha       bob      app         1          -\n"
            "C  12  ++-T  -  <recovered> <nobody>             2    0:01:00\n");
  EXPECT_EQ(print("show connections full", reply),
            "L  Version   ID  FSXT  S  Host        IP address  User     ClientID Sess Prod Cons TmpT TmpQ     Uptime\n"
            "J  5.0.0 V3  3   --+A  +  alpha       10.1.2.3    bob      app         1    0    0    0    2          -\n"
            "C  4.4.1     12  ++-T  -  <recovered> <recovered> <nobody>             2    1    3    ?    0    0:01:00\n");

  // An entry without a connection ID sorts after the others, whatever the order they came in.
  {
    // -1 stands for an entry sent with no connID at all; it is named nobodyknows so its row can be
    // found.
    const std::int64_t ids[] = {12, -1, 3};
    int permutation[] = {0, 1, 2};
    std::string first;
    // next_permutation starts from the sorted {0,1,2} and visits all six orders before returning
    // false. Every order must print the same text as the first.
    do {
      Map some;
      some.property("status", 0).i32("n", 3);
      for (int i = 0; i < 3; ++i) {
        Map entry;
        std::int64_t id = ids[permutation[i]];
        if (id >= 0) entry.i64("connID", id);
        entry.str("userName", id < 0 ? "nobodyknows" : "u" + std::to_string(id));
        some.map(("c" + std::to_string(i)).c_str(), entry);
      }
      std::string out = print("show connections", some);
      if (first.empty()) first = out;
      EXPECT_EQ(out, first);
    } while (std::next_permutation(std::begin(permutation), std::end(permutation)));
    // u3 before u12 shows the IDs compare as numbers, not text, since "12" sorts before "3" as
    // text. nobodyknows last puts the absent ID after both.
    EXPECT_LT(first.find("u3"), first.find("u12")) << first;
    EXPECT_LT(first.find("u12"), first.find("nobodyknows")) << first;
  }

  Map none;
  none.property("status", 0).i32("n", 0);
  // An n of 0 prints a message instead of an empty table.
  EXPECT_EQ(print("show connections", none), "No connections found\n");
  Map missing;
  missing.property("status", 0).i32("n", 1);
  // n claims one entry, but no c0 map is present; the printer reports this as "Out of memory".
  EXPECT_EQ(print("show connections", missing), "Error: Out of memory\n");
  Map failed;
  // A nonzero status prints the err text after "Error: " as it stands. "%s%n" coming out literally
  // shows it is not taken as a format string.
  failed.property("status", 27).property("err", "%s%n no");
  EXPECT_EQ(print("show connections", failed), "Error: %s%n no\n");
}

// Builds two topic consumers (tc0, tc1) and two queue consumers (qc0, qc1), counted by tn and qn.
// away has connID 0, an empty user and durable dur1. temp's destination starts with $TMP$.
void consumerReply(Map& reply) {
  reply.property("status", 0);
  Map news;
  news.i64("cid", 7).i64("connID", 2).i64("sid", 4).str("un", "bob").str("dn", "t.news").flag("str", true);
  news.i16("akm", 2).flag("nl", true).i64("pcn", 5).i64("psz", 2048).i64("snt", 1).i64("sns", 100);
  news.i64("upt", 61000).i64("lst", 500).i64("nst", 10).i64("nac", 9).i64("pre", 64).i64("wpn", 1);
  Map away;
  away.i64("cid", 9).i64("connID", 0).i64("sid", 0).str("un", "").str("dn", "t.alpha").str("durn", "dur1");
  away.i16("akm", 1).flag("hsel", true).flag("td", true).i64("pcn", 1).i64("psz", 10).i64("upt", 0);
  Map work;
  work.i64("cid", 3).i64("connID", 2).i64("sid", 4).str("un", "bob").str("dn", "q.work").str("rsv", "srv2");
  work.flag("act", true).flag("str", true).i16("akm", 22).flag("hsel", true).i64("snt", 1500);
  work.i64("sns", 3000000).i64("upt", 1500);
  Map temp;
  temp.i64("cid", 5).i64("connID", 1).i64("sid", 1).str("un", "admin").str("dn", "$TMP$.x").flag("cnc", true);
  temp.i64("upt", 0);
  reply.i32("tn", 2).i32("qn", 2).map("tc0", news).map("tc1", away).map("qc0", work).map("qc1", temp);
}

// Topics and queues print as separate tables, each with its own header, joined by an empty line.
// Rows go by connection, so connID 0 (id 9) precedes 2 (id 7), and 1 (id 5) precedes 2 (id 3).
TEST_F(ClientCommands, ConsumerTables) {
  Map reply;
  consumerReply(reply);
  // Worked values: uptime under a minute prints seconds.milliseconds (1500 as 1.500, 0 as 0.000),
  // while 61000 prints 0:01:01. Sizes shorten, 2048 to 2K and 3000000 to 3M. A routed queue prints
  // as q.work@srv2, and connID 0 prints "-".
  EXPECT_EQ(print("show consumers", reply),
            "                                    Pend Pend          \n"
            " Id Conn User T Topic    Name  SASN Msgs Size   Uptime \n"
            "  9    -      D t.alpha  dur1  --+-    1   10    0.000 \n"
            "  7    2 bob  T t.news         +C-+    5   2K  0:01:01 \n"
            "\n"
            "                                  Msgs Sent          \n"
            " Id Conn User  T Queue        SAS Sent Size   Uptime \n"
            "  5    1 admin q $TMP$.x      -Z-    0    0    0.000 \n"
            "  3    2 bob   Q q.work@srv2  +N+ 1500   3M    1.500 \n");

  // Most pending plus sent first.
  std::string byMessages = print("show consumers sort=msgs", reply);
  // news has 5 pending plus 1 sent, beating away's 1 pending. work's 1500 sent beats temp's none.
  EXPECT_LT(byMessages.find("t.news"), byMessages.find("t.alpha")) << byMessages;
  EXPECT_LT(byMessages.find("q.work"), byMessages.find("$TMP$.x")) << byMessages;
  // By user: the empty user first, then admin, then bob.
  std::string byUser = print("show consumers sort=user", reply);
  // away's empty user sorts before bob, and in the queue table admin sorts before bob.
  EXPECT_LT(byUser.find("t.alpha"), byUser.find("t.news")) << byUser;
  EXPECT_LT(byUser.find("$TMP$.x"), byUser.find("q.work")) << byUser;

  // Rows that repeat a consumer id still sort by the other keys, whatever the order they came in.
  for (const char* sortWord : {"", " sort=conn", " sort=user", " sort=dest", " sort=msgs"}) {
    // Each row gives a user, a destination and a number used as both connID and pending count. All
    // rows share cid 7, so the id ties and the chosen key decides.
    const char* rows[][3] = {{"zed", "t.b", "1"}, {"amy", "t.a", "2"}, {"max", "t.c", "3"}};
    std::string first;
    int permutation[] = {0, 1, 2};
    do {
      Map same;
      same.property("status", 0).i32("tn", 3).i32("qn", 0);
      for (int i = 0; i < 3; ++i) {
        const char* const* row = rows[permutation[i]];
        Map entry;
        // stoll turns the row's number text into connID and pcn, so max has both the most pending
        // and the highest connection.
        entry.i64("cid", 7).i64("connID", std::stoll(row[2])).str("un", row[0]).str("dn", row[1]);
        entry.i64("pcn", std::stoll(row[2]));
        same.map(("tc" + std::to_string(i)).c_str(), entry);
      }
      std::string out = print((std::string("show consumers") + sortWord).c_str(), same);
      if (first.empty()) first = out;
      EXPECT_EQ(out, first) << sortWord;
    } while (std::next_permutation(std::begin(permutation), std::end(permutation)));
    // Positions in the printed text give the order: sort=msgs puts the most pending first (max 3,
    // amy 2, zed 1). sort=user is alphabetical, and sort=dest follows t.a, t.b, t.c. The default
    // and sort=conn go by connID ascending.
    std::size_t zed = first.find("zed"), amy = first.find("amy"), max = first.find("max");
    if (std::string(sortWord).find("msgs") != std::string::npos) {
      EXPECT_LT(max, amy) << first;
      EXPECT_LT(amy, zed) << first;
    } else if (std::string(sortWord).find("user") != std::string::npos) {
      EXPECT_LT(amy, max) << first;
      EXPECT_LT(max, zed) << first;
    } else if (std::string(sortWord).find("dest") != std::string::npos) {
      EXPECT_LT(amy, zed) << first;
      EXPECT_LT(zed, max) << first;
    } else {
      EXPECT_LT(zed, amy) << first;
      EXPECT_LT(amy, max) << first;
    }
  }

  // With qn 0, no empty line appears after the topic table. With no durable among the rows, the
  // Name column is left out.
  Map topicsOnly;
  topicsOnly.property("status", 0).i32("tn", 1).i32("qn", 0);
  Map one;
  one.i64("cid", 1).i64("connID", 1).str("un", "u").str("dn", "t");
  topicsOnly.map("tc0", one);
  std::string out = print("show consumers", topicsOnly);
  EXPECT_EQ(out.find("\n\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("Name"), std::string::npos) << out;  // no durable name in the table

  Map none;
  none.property("status", 0).i32("tn", 0).i32("qn", 0);
  // Both counts at 0 print a single message.
  EXPECT_EQ(print("show consumers", none), "No consumers found\n");
  Map missing;
  missing.property("status", 0).i32("tn", 0).i32("qn", 1);
  // qn says 1 but there is no qc0 map, which prints the memory error as in the connections case.
  EXPECT_EQ(print("show consumers", missing), "Error: Out of memory\n");
}

// The queue receiver's detail, line by line. akm 22 reads "no acknowledge" and pre -1 prints
// "none". sns 3000000 prints 2.9 MB (3000000 / 1048576 ≈ 2.86). lst 61000 prints 0:01:01, and a
// last-acked time sent without a value prints 0.000.
TEST_F(ClientCommands, ConsumerDetail) {
  Map reply;
  reply.property("status", 0).property("found", true);
  // The rate property is set as a long on the message itself. With it present, the detail ends
  // with the two receive-rate lines (rb 2048 prints 2.0 Kb). The second reply, sent without rate,
  // must not have them.
  vexaMsg_SetLongProperty(reply.get(), "rate", 1);
  Map cons;
  cons.i64("cid", 3).i64("connID", 2).i64("sid", 4).str("un", "bob").i32("dt", 1).str("dn", "q.work");
  cons.str("rsv", "srv2").flag("act", true).i16("akm", 22).flag("str", true).str("sel", "a > 1").i64("pre", -1);
  cons.i64("wpn", 2).i64("snt", 1500).i64("sns", 3000000).i64("upt", 1500).i64("lst", 61000).i64("nst", 10);
  cons.i64("nac", 9).i64("rm", 12).i64("rb", 2048);
  reply.map("cons", cons);
  EXPECT_EQ(print("show consumer 3", reply),
            " Consumer:                  id=3, user queue receiver\n"
            " Connection:                id=2, started\n"
            " Session:                   id=4, acknowledgement: no acknowledge\n"
            " User name:                 \"bob\"\n"
            " Routed Queue:              q.work@srv2\n"
            " Selector:                  \"a > 1\"\n"
            " Destination prefetch:      none\n"
            " Prefetch delivered:        2\n"
            " Sent messages:             1500\n"
            " Sent messages size:        2.9 MB\n"
            " Consumer uptime:           1.500\n"
            " Elapsed since last sent:   0:01:01\n"
            " Elapsed since last acked:  0.000\n"
            " Total sent msgs:           10\n"
            " Total acknowledged msgs:   9\n"
            " Receive rate msgs/sec:     12\n"
            " Receive rate bytes/sec:    2.0 Kb\n");

  Map away;
  away.property("status", 0);
  Map durable;
  durable.i64("cid", 9).i32("dt", 2).str("dn", "t.a").str("durn", "d").flag("td", true).i64("pcn", 4);
  durable.i64("psz", 1024).i64("pre", 64);
  away.map("cons", durable);
  std::string out = print("show consumer 9", away);
  // Only the text up to " Destination" is compared whole; the pending lines after it are searched
  // for, and psz 1024 prints 1.0 Kb.
  EXPECT_EQ(out.substr(0, out.find(" Destination")),
            " Consumer:                  id=9, user durable topic subscriber\n"
            " Connection:                <not connected>\n"
            " Session:                   <not connected>\n"
            " User name:                 <not connected>\n"
            " Topic:                     t.a\n"
            " Durable name:              \"d\"\n"
            " Selector:                  <none>\n");
  EXPECT_NE(out.find(" Pending messages:          4\n Pending messages size:     1.0 Kb\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("Receive rate"), std::string::npos) << out;

  Map notFound;
  notFound.property("status", 0).property("found", false);
  // found=false prints the id taken from the command line.
  EXPECT_EQ(print("show consumer 77", notFound), "Consumer 77 not found\n");
  Map malformed;
  malformed.property("status", 0);
  // With neither found nor a cons map, the reply counts as malformed.
  EXPECT_EQ(print("show consumer 77", malformed), "Malformed server response\n");
}

// found -1 means the found property is not sent at all.
TEST_F(ClientCommands, DurableTexts) {
  struct Case {
    const char* line;
    int status;
    int found;  // -1: absent
    const char* printed;
  };
  // For durables, status 0 without found means done, found false prints not found, and
  // VEXA_NOT_FOUND prints with "Error: ". For delete connection and show durable, VEXA_NOT_FOUND
  // prints plain. A client ID prints before the name as app:d1.
  const Case cases[] = {
      {"delete durable d1", 0, -1, "Durable 'd1' has been deleted\n"},
      {"delete durable d1", 0, 0, "Durable 'd1' not found\n"},
      {"delete durable d1", VEXA_NOT_FOUND, -1, "Error: Durable 'd1' not found\n"},
      {"purge durable d1 app", 0, 1, "Durable 'd1' has been purged\n"},
      {"purge durable d1", 0, 0, "Durable 'd1' not found\n"},
      {"purge durable d1", VEXA_NOT_FOUND, -1, "Error: Durable 'd1' not found\n"},
      {"delete durable d1", 1, -1, "Error: in use\n"},
      {"delete all durables", 0, -1, "All durable subscribers have been deleted\n"},
      {"delete all durables", 1, -1, "Error: in use\n"},
      {"delete connection 4", 0, -1, "Connection has been deleted\n"},
      {"delete connection 4", 0, 0, "Connection not found\n"},
      {"delete connection 4", VEXA_NOT_FOUND, -1, "Connection not found\n"},
      {"delete connection 4", 1, -1, "Error: in use\n"},
      {"show durable d1 app", 0, 0, "Durable subscriber 'app:d1' not found\n"},
      {"show durable d1", 0, -1, "Durable subscriber 'd1' not found\n"},
      {"show durable d1", VEXA_NOT_FOUND, -1, "Durable subscriber 'd1' not found\n"},
      {"show durable d1", 1, -1, "Error: in use\n"},
  };
  for (const Case& c : cases) {
    Map reply;
    reply.property("status", c.status);
    // Any nonzero status carries err "in use", which is what follows "Error: ".
    if (c.status != 0) reply.property("err", "in use");
    if (c.found >= 0) reply.property("found", c.found == 1);
    EXPECT_EQ(print(c.line, reply), c.printed) << c.line << " " << c.status;
  }

  // name nullptr means no name property is sent.
  struct Created {
    bool exists, promoted;
    const char* name;
    const char* printed;
  };
  // With only exists set, 'd1' comes from the command line even though an empty name is sent. When
  // promoted, the server's name D1 is printed.
  const Created created[] = {
      {false, false, nullptr, "Durable 'd1' has been created\n"},
      {true, false, "", "Durable 'd1' already exists\n"},
      {true, true, "D1", "Durable 'D1' had been created (promoted from dynamic)\n"},
  };
  for (const Created& c : created) {
    Map reply;
    reply.property("status", 0).property("exists", c.exists).property("promoted", c.promoted);
    if (c.name != nullptr) reply.property("name", c.name);
    EXPECT_EQ(print("create durable t.a d1", reply), c.printed);
  }
}

// ci 5000000000 and nm 3000000000 lie past the 32-bit range and must print whole. ps 2048 prints
// 2.0 Kb. nolocal true reads enabled, and dyn false reads static.
TEST_F(ClientCommands, DurableDetailAndTable) {
  Map one;
  one.property("status", 0).property("found", true);
  one.str("tn", "t.a").str("name", "d1").str("clientID", "app").str("username", "bob").str("selector", "x > 1");
  one.i64("ci", 5000000000LL).i64("nm", 3000000000LL).i64("nd", 2).i64("ps", 2048);
  one.flag("online", true).flag("nolocal", true).flag("dyn", false);
  EXPECT_EQ(print("show durable d1 app", one),
            " Durable Subscriber:  app:d1\n"
            " Subscription name:   d1\n"
            " Client ID:           app\n"
            " Topic:               t.a\n"
            " Type:                static\n"
            " Status:              online\n"
            " Username:            bob\n"
            " Consumer ID:         5000000000\n"
            " No Local:            enabled\n"
            " Selector:            \"x > 1\"\n"
            " Pending Msgs:        3000000000\n"
            " Delivered Msgs:      2\n"
            " Pending Msgs Size:   2.0 Kb\n");

  Map list;
  list.property("status", 0).i32("n", 2);
  Map mine;
  mine.str("tn", "t.b").str("name", "x").str("clientID", "").str("username", "carol").flag("online", true);
  mine.flag("dyn", true).i64("nm", 3).i64("ps", 1536);
  Map theirs;
  theirs.str("tn", "a.very.long.topic.name.here").str("name", "durable-with-long-name").str("clientID", "client9");
  theirs.str("username", "zed").flag("online", false).i64("nm", 0).i64("ps", 0);
  list.map("d0", mine).map("d1", theirs);
  // The second entry sent prints first. Offline prints <offline> in the user column. A client ID
  // joins the name as client9:durable-with-long-name. A dynamic durable is marked "*", and ps 1536
  // prints 1.5 Kb.
  EXPECT_EQ(print("show durables", list),
            "  Topic Name                   Durable                         User     Msgs    Size   \n"
            "  a.very.long.topic.name.here  client9:durable-with-long-name  <offline>       0     0.0 Kb\n"
            "* t.b                          x                               carol       3     1.5 Kb\n");

  Map none;
  none.property("status", 0).i32("n", 0);
  EXPECT_EQ(print("show durables", none), "No durables found\n");
  // With a topic filter, the empty message names the topic.
  EXPECT_EQ(print("show durables t.>", none), "No durables found for topic 't.>'\n");
  Map missing;
  missing.property("status", 0).i32("n", 1);
  // n says 1 with no d0 map, which prints the memory error.
  EXPECT_EQ(print("show durables", missing), "Error: Out of memory\n");
}

}  // namespace

namespace {

// Extreme numbers a broken server may send: texts stay whole, nothing overflows.
TEST_F(ClientCommands, ExtremeNumbers) {
  // fewest is sent before most. Neither INT64_MAX plus 1 nor INT64_MIN plus -1 fits in int64, yet
  // sort=msgs must still put cid 1 first.
  Map reply;
  reply.property("status", 0).i32("tn", 2).i32("qn", 0);
  Map most;
  most.i64("cid", 1).i64("connID", 1).str("dn", "t.a").i64("pcn", INT64_MAX).i64("snt", 1).i64("upt", INT64_MAX);
  Map fewest;
  fewest.i64("cid", 2).i64("connID", 1).str("dn", "t.a").i64("pcn", INT64_MIN).i64("snt", -1);
  reply.map("tc0", fewest).map("tc1", most);
  std::string out = print("show consumers sort=msgs", reply);
  // upt INT64_MAX milliseconds is 2562047788015 hours, 12 minutes and 55.807 seconds, printed with
  // the seconds rounded up to 56.
  EXPECT_NE(out.find("2562047788015:12:56"), std::string::npos) << out;
  // "  1    1" is the row with cid 1 and connID 1.
  EXPECT_LT(out.find("  1    1"), out.find("  2    1")) << out;

  Map connections;
  connections.property("status", 0).i32("n", 1);
  Map far;
  // The difference between ctime INT64_MAX and stime INT64_MIN does not fit in int64. The row must
  // still print connID INT64_MAX in full, cs as -5 and "-" for uptime.
  far.i64("connID", INT64_MAX).i64("stime", INT64_MIN).i64("ctime", INT64_MAX).i32("cs", -5);
  connections.map("c0", far);
  out = print("show connections", connections);
  EXPECT_NE(out.find("9223372036854775807"), std::string::npos) << out;
  EXPECT_NE(out.find("   -5          -\n"), std::string::npos) << out;
  Map late;
  late.property("status", 0).i32("n", 1);
  Map started;
  // stime 1 gives INT64_MAX - 1 milliseconds, which prints the same hours text as the consumer
  // uptime above.
  started.i64("connID", 1).i64("stime", 1).i64("ctime", INT64_MAX);
  late.map("c0", started);
  EXPECT_NE(print("show connections", late).find("2562047788015:12:56\n"), std::string::npos);
}

}  // namespace
