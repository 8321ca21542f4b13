// Response printers fed with canned replies: exact texts, tables and orders.
#include "commands/builders.h"
#include "commands/commands.h"
#include "console/shell.h"
#include "fake_server.h"

#include "vexa/status.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>

namespace {

using admintest::makeReply;

using admintest::Map;

// print(line, reply, rc) runs a command line against a canned reply and returns what its printer
// wrote; when rc is given, it also receives the command's result.
class Printers : public admintest::ShellTest {};

// Builds the single-bit masks that the props and propsex values are made of; the tests use bits up
// to 28.
constexpr std::int32_t bit(int n) { return std::int32_t{1} << n; }

TEST_F(Printers, DestinationResults) {
  struct Case {
    const char* line;
    int status;
    int found;  // -1: absent
    bool promoted;
    const char* err;
    std::string output;
    bool echoed;
  };
  // found is -1 when the reply has no found property at all. echoed marks lines that disappear
  // when echo is off. Error texts can come from the printer, not the server: ALREADY_EXISTS
  // ignores err "x", and a failure with no err prints "<reason not known>".
  const Case cases[] = {
      {"create topic t", 0, -1, false, nullptr, "Topic 't' has been created\n", true},
      {"create queue q", 0, -1, true, nullptr, "Queue 'q' has been created (promoted from dynamic)\n", true},
      {"create queue q", VEXA_ALREADY_EXISTS, -1, false, "x", "Error: Queue 'q' already exists\n", false},
      {"create topic t", VEXA_INVALID_NAME, -1, false, "bad name", "Error: bad name\n", false},
      {"delete topic t", 0, -1, false, nullptr, "Topic 't' has been deleted\n", true},
      {"delete queue q", 0, 0, false, nullptr, "Queue 'q' not found\n", true},
      {"delete queue q", VEXA_NOT_FOUND, -1, false, nullptr, "Error: Queue 'q' not found\n", true},
      {"purge topic t", 0, 1, false, nullptr, "Topic 't' has been purged\n", true},
      {"purge topic t", VEXA_NOT_FOUND, -1, false, nullptr, "Error: Topic 't' not found\n", true},
      {"purge queue q", 0, 1, false, nullptr, "Queue 'q' has been purged\n", false},
      {"purge queue q", 0, 0, false, nullptr, "Queue 'q' not found\n", false},
      {"purge queue q", VEXA_NOT_FOUND, -1, false, nullptr, "Error: Queue 'q' not found\n", false},
      {"purge all topics", 0, -1, false, nullptr, "All topics '>' have been purged\n", true},
      {"purge all queues a.*", 0, -1, false, nullptr, "All queues 'a.*' have been purged\n", true},
      {"delete all queues", 0, -1, false, nullptr, "All queues '>' have been deleted\n", true},
      {"delete all topics b", 0, 0, false, nullptr, "No topics 'b' found\n", false},
      {"delete all queues", VEXA_NOT_PERMITTED, -1, false, nullptr, "Error: <reason not known>\n", false},
      {"setprop topic t secure", 0, -1, false, nullptr, "Topic 't' has been modified\n", true},
      {"addprop queue q secure", 0, 0, false, nullptr, "Queue 'q' not found\n", false},
      {"removeprop queue q secure", VEXA_EXCEPTION, -1, false, "broken", "Error: broken\n", false},
  };
  // Each case runs under both echo settings. With echo off, only the echoed cases go silent; some
  // results, such as purging a queue or finding no topics, print either way.
  for (bool echo : {true, false}) {
    admin_set_echo(echo);
    for (const Case& c : cases) {
      Map reply;
      reply.property("status", c.status);
      // err and found are added only when a case sets them, so the printers' absent-property
      // branches run too.
      if (c.err != nullptr) reply.property("err", c.err);
      if (c.found >= 0) reply.property("found", c.found == 1);
      // promoted is always written, false included, so a false flag must not produce the
      // "promoted" wording.
      reply.flag("promoted", c.promoted);
      int rc = -1;
      std::string output = print(c.line, reply, &rc);
      EXPECT_EQ(output, !echo && c.echoed ? "" : c.output) << c.line << " echo " << echo;
      // Whatever is printed, the command's result equals the server status in every case.
      EXPECT_EQ(rc, c.status) << c.line;
    }
  }
  // Restores echo, so later tests in the process see the default.
  admin_set_echo(true);
}

// The table is sorted by name, not by the order the entries were added. The name column grows to
// 41, one more than the 40-character name; the "@srv2" route suffix is appended past it, so that
// row's columns sit further right.
TEST_F(Printers, QueueTableIsSortedAndWidensForLongNames) {
  Map reply;
  reply.property("status", 0);
  Map plain;
  // nm of 3000000000 is wider than the Msgs column and is printed in full, pushing the size over;
  // ps 1048576 shows as "1.0 MB".
  plain.i32("props", bit(2)).i32("pf", 5).i32("cc", 2).i64("nm", 3000000000LL).i64("ps", 1048576);
  Map parent;
  // pf -1 is shown as "none*" in the Pre column.
  parent.i32("props", bit(13) | bit(14) | bit(9) | bit(18) | bit(7) | bit(28))
      .i32("pf", -1)
      .i32("propsex", 1)
      .i64("fcs", 1);
  Map temporary;
  // With no ps, the size column still shows "0.0 Kb".
  temporary.i32("props", bit(1) | bit(2)).i32("pf", 0).byte("mtr", 1);
  Map imports;
  imports.flag("inh", true).str("t0", "T");
  Map routed;
  // A routed entry shows its name followed by "@" and the route.
  routed.i32("props", bit(15) | bit(24)).str("route", "srv2").map("implist", imports);
  std::string longName(40, 'z');
  reply.map("b.q", plain).map("a.>", parent).map("$TMP$.x", temporary).map(longName.c_str(), routed);
  // An entry that is not a map is not a destination and is skipped.
  reply.i32("not-a-destination", 1);
  // Header width: the 41-column name field minus the 10 characters of "Queue Name".
  std::string w(41 - 10, ' ');
  std::string expected =
      "  Queue Name" + w + " SNFGXIBCT  Pre  Rcvrs     Msgs    Size   \n"
      "* $TMP$.x" + std::string(34, ' ') + " --------+    0      0        0     0.0 Kb\n"
      "* a.>" + std::string(38, ' ') + " *-+-+-+*- none*     0        0     0.0 Kb\n"
      "  b.q" + std::string(38, ' ') + " ---------    5      2 3000000000     1.0 MB\n"
      "* " + longName + "@srv2 -+---*---    0      0        0     0.0 Kb\n";
  EXPECT_EQ(print("show queues", reply), expected);
}

TEST_F(Printers, TopicTableAndEmptyListing) {
  Map reply;
  reply.property("status", 0);
  Map routed;
  routed.i32("props", bit(15)).str("route", "node1").i32("cc", 1).i32("cd", 2).i64("nm", 7);
  Map exports;
  exports.flag("inh", false).str("t0", "X");
  Map plain;
  plain.i32("props", bit(2) | bit(11) | bit(12)).map("explist", exports).i64("ps", 512);
  reply.map("t.r", routed).map("t.a", plain);
  // No name is long, so the topic name column stays 33 wide; "t.a" is padded by 30.
  std::string pad(33 - 3, ' ');
  // Rows are sorted ("t.a" before "t.r"), a routed topic is marked "R", and ps 512 prints as "0.5
  // Kb".
  EXPECT_EQ(print("show topics", reply),
            "  Topic Name" + std::string(33 - 10, ' ') + " SNFGEIBCT  Subs  Durs     Msgs    Size   \n"
            "  t.a" + pad + " ---*+----     0     0        0     0.5 Kb\n"
            "R t.r@node1" + std::string(33 - 9, ' ') + " ---------     1     2        7     0.0 Kb\n");

  Map empty;
  empty.property("status", 0);
  // With no pattern on the line, the message names the pattern '>'.
  EXPECT_EQ(print("show topics", empty), "No topics found matching pattern '>'\n");
  // The pattern is reported without the trailing "static" word.
  EXPECT_EQ(print("show queues a.* static", empty), "No queues found matching pattern 'a.*'\n");
  Map failed;
  failed.property("status", VEXA_NOT_PERMITTED);
  int rc = 0;
  // A failed listing with no err prints "<reason not known>". The result is VEXA_EXCEPTION, not
  // the server's VEXA_NOT_PERMITTED.
  EXPECT_EQ(print("show queues", failed, &rc), "Error: <reason not known>\n");
  EXPECT_EQ(rc, VEXA_EXCEPTION);
}

TEST_F(Printers, TopicDetail) {
  Map aset;
  // n gives the count of JNDI names a0..a(n-1); they print quoted and comma-separated.
  aset.i32("n", 2).str("a0", "jndi/one").str("a1", "two");
  Map imports;
  // The empty t1 entry is left out, so the import list prints as "A,B".
  imports.flag("inh", true).str("t0", "A").str("t1", "").str("t2", "B");
  Map bridge0;
  // A bridge with no dt is printed as a queue, while dt 2 prints as a topic; the selector is
  // quoted.
  bridge0.str("dn", "q.out").str("sel", "x > 1");
  Map bridge1;
  bridge1.str("dn", "t.out").i32("dt", 2);
  Map reply;
  reply.property("status", 0).property("found", true);
  reply.str("dn", "t.a")
      .i32("props", bit(2) | bit(13) | bit(14) | bit(9) | bit(18) | bit(17))
      .i32("propsex", bit(4) | bit(2))
      .i32("pf", 4)
      .i64("mb", 10240)
      .i64("mm", 3000000000LL)
      .i32("op", 1)
      .i64("fcs", 2048)
      .byte("mtr", 3)
      .i64("expy", 90000)
      .map("implist", imports)
      .map("aset", aset)
      .map("bridge0", bridge0)
      .map("bridge1", bridge1)
      .i32("cc", 1)
      .i32("cd", 2)
      .i64("nm", 4294967296LL)
      .i64("ps", 2048)
      .i64("inct", 5)
      .i64("insz", 1073741824)
      .i64("outct", 6)
      .i64("outsz", 0);
  // The values are pinned exactly. mb 10240 prints as "10KB" and fcs 2048 as "2KB", in the compact
  // unit style rather than "Kb". expy 90000 becomes "90sec". nm of 2^32 prints in full, so the
  // count is not cut to 32 bits. insz 1073741824 shows as "1.0 GB".
  EXPECT_EQ(print("show topic t.a", reply),
            " Topic:                 t.a\n"
            " Type:                  static\n"
            " Properties:            *secure,failsafe,*prefetch=4,*maxBytes=10KB,*maxMsgs=3000000000,"
            "overflowPolicy=discardOld,flowControl=2KB,*trace=body,expiration=90sec,*import=\"A,B\"\n"
            " JNDI Names:            \"jndi/one\",\"two\"\n"
            " Bridges:               queue=q.out selector=\"x > 1\", topic=t.out\n"
            " Consumers:             1\n"
            " Durable Consumers:     2\n"
            " Pending Msgs:          4294967296\n"
            " Pending Msgs Size:     2.0 Kb\n"
            " Total Inbound Msgs:    5\n"
            " Total Inbound Bytes:   1.0 GB\n"
            " Total Outbound Msgs:   6\n"
            " Total Outbound Bytes:  0.0 Kb\n");
}

TEST_F(Printers, QueueDetailAndTypes) {
  Map reply;
  reply.property("status", 0).property("found", true);
  // pf -1 prints "prefetch=none", expy -1 prints "expiration=0", and fcs 1 prints "flowControl"
  // with no value. The queue form spells "maxbytes" in lower case, unlike the topic form.
  reply.str("dn", "q.r").i32("props", bit(15) | bit(7)).str("route", "srv").i32("pf", -1).i32("mrd", 3)
      .i32("propsex", 2).i64("mb", 100).i64("expy", -1).i64("fcs", 1).i32("cc", 4).i64("nm", 5)
      .i64("npm", 6).i64("nim", 7).i64("ps", 0);
  EXPECT_EQ(print("show queue q.r", reply),
            " Queue:                 q.r\n"
            " Type:                  routed from server 'srv'\n"
            " Properties:            routed,exclusive,prefetch=none,*maxRedelivery=3,maxbytes=100,"
            "flowControl,expiration=0\n"
            " JNDI Names:            <none>\n"
            " Bridges:               <none>\n"
            " Receivers:             4\n"
            " Pending Msgs:          5\n"
            " Delivered Msgs:        6\n"
            " In Transit Msgs:       7 to 'srv'\n"
            " Pending Msgs Size:     0.0 Kb\n");

  Map temporary;
  temporary.property("status", 0).property("found", true);
  // crid 5000000000 needs 64 bits and prints in full. With pf -5 and no other property set, the
  // list reads "none".
  temporary.str("dn", "$TMP$.1").i32("props", bit(1)).i64("crid", 5000000000LL).i32("pf", -5);
  std::string output = print("show queue $TMP$.1", temporary);
  EXPECT_NE(output.find(" Type:                  temporary, connectionID: 5000000000\n"), std::string::npos)
      << output;
  EXPECT_NE(output.find(" Properties:            none\n"), std::string::npos) << output;

  Map routedTopic;
  routedTopic.property("status", 0).property("found", true);
  routedTopic.str("dn", "t.r").i32("props", bit(15) | bit(1)).str("route", "node2");
  output = print("show topic t.r", routedTopic);
  // A routed topic names a node instead of a server.
  EXPECT_NE(output.find(" Type:                  routed from node node2\n"), std::string::npos) << output;

  Map missing;
  missing.property("status", 0);
  // A status of 0 without found is reported as not found.
  EXPECT_EQ(print("show queue nope", missing), "Queue 'nope' not found\n");
  Map broken;
  broken.property("status", 0).property("found", true);
  Map aset;
  // An aset with no n makes the JNDI line report a malformed response. The rest of the detail is
  // still printed, and with no props the type is "dynamic".
  aset.str("a0", "x");
  broken.map("aset", aset);
  output = print("show topic t", broken);
  EXPECT_NE(output.find(" Type:                  dynamic\n"), std::string::npos) << output;
  EXPECT_NE(output.find(" JNDI Names:            Error: out of memory or malformed server response\n"),
            std::string::npos)
      << output;
}

TEST_F(Printers, ServerErrorTextIsPrintedAsData) {
  Map reply;
  // The err text holds printf conversions. It must come out unchanged, so it has to reach the
  // output as data, not as a format.
  reply.property("status", VEXA_EXCEPTION).property("err", "100%s %d %n");
  EXPECT_EQ(print("info", reply), "Error: 100%s %d %n\n");
}

TEST_F(Printers, Info) {
  Map reply;
  reply.property("status", 0);
  // 64bit and vbuild feed the version text "(64-bit) V7". maxconns adds "of 100 maximum", and
  // ftbackup gives the Backup Server line.
  reply.str("server", "EMS-1").str("version", "8.6.0").flag("64bit", true).i32("vbuild", 7).i32("pid", 42)
      .i32("state", 4).str("ftbackup", "tcp://b:7222").i32("topicnum", 3).i32("dyntnum", 1)
      .i32("tmptnum", 0).i32("queuenum", 5).i32("dynqnum", 2).i32("tmpqnum", 1).i32("connnum", 2)
      .i32("maxconns", 100).i32("sessnum", 4).i32("prodnum", 1).i32("consnum", 2).i32("durablenum", 0)
      .i64("logsize", 2048).i64("logmaxsize", 10485760).i64("pendcount", 3000000000LL).i64("pendsize", 0)
      .i64("msgmem", 1048576).i64("maxmsgmem", 0).i64("msgmempooled", 0).i64("syncsize", 0)
      .i64("asyncsize", 0).flag("enabfsync", true).i64("inrm", 12345).i64("inrb", 2048).i64("outrm", 7)
      .i64("outrb", 2097152).i64("dbrb", 0).i64("dbwb", 1024).i64("stime", 0).i64("ctime", 90061000)
      .i16("clitrc", 2).str("clitrcclientid", "c1");
  // Uptime is ctime minus stime in milliseconds: 90061000 is 1 day, 1 hour, 1 minute and 1 second,
  // and the seconds are dropped. logmaxsize 10485760 prints "10MB" while logsize prints "2.0 Kb".
  // The message-count column of the rates is padded to 5 ("7    ").
  EXPECT_EQ(print("show server", reply),
            " Server:                   EMS-1 (version: 8.6.0 (64-bit) V7)\n"
            " Process Id:               42\n"
            " State:                    active\n"
            " Backup Server:            tcp://b:7222\n"
            " Topics:                   3 (1 dynamic, 0 temporary)\n"
            " Queues:                   5 (2 dynamic, 1 temporary)\n"
            " Connections:              2 of 100 maximum\n"
            " Sessions:                 4\n"
            " Producers:                1\n"
            " Consumers:                2\n"
            " Durables:                 0\n"
            " Log File Size:            2.0 Kb out of 10MB\n"
            " Pending Messages:         3000000000\n"
            " Pending Message Size:     0.0 Kb\n"
            " Message Memory Usage:     1.0 MB\n"
            " Message Memory Pooled:    0.0 Kb\n"
            " Synchronous Storage:      0.0 Kb\n"
            " Asynchronous Storage:     0.0 Kb\n"
            " Fsync for Sync Storage:   enabled\n"
            " Inbound Message Rate:     12345 msgs/sec,  2.0 Kb per second\n"
            " Outbound Message Rate:    7     msgs/sec,  2.0 MB per second\n"
            " Disk Read Rate:           0.0 Kb per second\n"
            " Disk Write Rate:          1.0 Kb per second\n"
            " Uptime:                   1 day 1 hour 1 minute\n"
            " Client Trace:             enabled target=stderr clientid=c1\n");

  Map bare;
  bare.property("status", 0);
  // State 9 prints "unknown". With no server, version, pid, backup, connection or log fields,
  // those lines are missing or empty, and counts default to 0.
  bare.i32("state", 9).i64("stime", 1000).i64("ctime", 60000);
  // "i" reaches the same printer as "show server". 59000 ms is under a minute, so seconds are
  // shown.
  EXPECT_EQ(print("i", bare),
            " Server:                    (version: )\n"
            " State:                    unknown\n"
            " Topics:                   0 (0 dynamic, 0 temporary)\n"
            " Queues:                   0 (0 dynamic, 0 temporary)\n"
            " Sessions:                 0\n"
            " Producers:                0\n"
            " Consumers:                0\n"
            " Durables:                 0\n"
            " Pending Messages:         0\n"
            " Pending Message Size:     0.0 Kb\n"
            " Message Memory Usage:     0.0 Kb\n"
            " Message Memory Pooled:    0.0 Kb\n"
            " Synchronous Storage:      0.0 Kb\n"
            " Asynchronous Storage:     0.0 Kb\n"
            " Fsync for Sync Storage:   disabled\n"
            " Inbound Message Rate:     0 msgs/sec,  0.0 Kb per second\n"
            " Outbound Message Rate:    0 msgs/sec,  0.0 Kb per second\n"
            " Disk Read Rate:           0.0 Kb per second\n"
            " Disk Write Rate:          0.0 Kb per second\n"
            " Uptime:                   59 seconds\n");
}

TEST_F(Printers, Uptimes) {
  struct Case {
    std::int64_t ms;
    const char* text;
  };
  // 90000 ms drops its 30 seconds. Once a day is shown, zero hours and minutes are still written
  // out.
  const Case cases[] = {{90000, "1 minute"},
                        {59000, "59 seconds"},
                        {86400000, "1 day 0 hours 0 minutes"},
                        {7200000 + 120000, "2 hours 2 minutes"}};
  for (const Case& c : cases) {
    Map reply;
    reply.property("status", 0);
    // stime is not zero, which checks that the uptime is the difference of the two times.
    reply.i64("stime", 5).i64("ctime", 5 + c.ms);
    std::string output = print("info", reply);
    EXPECT_NE(output.find(std::string(" Uptime:                   ") + c.text + "\n"), std::string::npos)
        << output;
  }
}

TEST_F(Printers, ShowConfig) {
  Map reply;
  reply.property("status", 0);
  Map logTrace;
  // The three log-trace masks are rendered together as one log_trace value; the test pins its
  // text.
  logTrace.i64("s", 0x40174F0).i64("a", 0x100).i64("r", 0x40);
  Map ssl;
  ssl.i32("ssldhsize", 1024).i32("nssltrst", 2).str("ssltrst0", "ca1.pem").str("ssltrst1", "ca2.pem")
      .str("ssliden", "id.p12").str("sslpk", "key.pem").str("sslcip", "ALL").i64("sslrenint", 2048);
  Map ftSsl;
  ftSsl.flag("sslver", true).str("ssliden", "ft.p12");
  Map ldap;
  ldap.str("ldapurl", "ldap://x");
  // listen3 is never printed because listen2 is missing. storemin 1048576 prints "1MB", maxmsgmem
  // 536870912 prints "512MB", and rrrate 1.5 prints "1.50".
  reply.str("config", "/etc/server.conf").str("server", "EMS-1").str("users", "users.conf")
      .str("store", "/data").i64("storemin", 1048576).i64("storemina", 0).flag("storecrc", false)
      .str("listen0", "tcp://7222").str("listen1", "ssl://7243").str("listen3", "ignored")
      .i32("maxconns", 0).i64("maxmsgmem", 536870912).i32("msgpoolsize", 100).i32("userauth0", 3)
      .i32("userauth1", 1).i32("npsend_mode", 3).real("rrrate", 1.5).map("logtrace", logTrace)
      .i16("clitrc", 1).str("clitrcuser", "bob").i64("clitrcconnid", 12).i32("detstat", 6)
      .map("ftSSL", ftSsl).map("SSL", ssl).map("LDAP", ldap);
  std::string output = print("show config", reply);
  // Formats one config line the way the printer does: name left-aligned in 32 columns, then " = "
  // and the value; 200 bytes holds every name and value used here.
  auto line = [](const char* name, const char* value) {
    char text[200];
    std::snprintf(text, sizeof text, "  %-32s = %s\n", name, value);
    return std::string(text);
  };
  // Each setting line is printed even when the reply lacks it, with an empty value. Section
  // headers and their order are fixed.
  std::string expected =
      "# Main configuration file: '/etc/server.conf'\n"
      "# server name ---------------------------------------------------\n" +
      line("server", "EMS-1") +
      "# configuration files -------------------------------------------\n" + line("users", "users.conf") +
      line("groups", "") + line("topics", "") + line("queues", "") + line("acl_list", "") +
      line("factories", "") + line("routes", "") + line("bridges", "") + line("transports", "") +
      line("kavdxcm", "") + line("durables", "") +
      "# server database -----------------------------------------------\n" + line("store", "/data") +
      line("store_minimum", "1MB") + line("store_minimum_async", "0") + line("store_truncate", "") +
      line("store_crc", "disabled") +
      "# listen ports --------------------------------------------------\n" + line("listen", "tcp://7222") +
      line("listen", "ssl://7243") +
      "# settings ------------------------------------------------------\n" + line("max_connections", "0") +
      line("max_msg_memory", "512MB") + line("reserve_memory", "") + line("msg_pool_size", "100") +
      line("msg_swapping", "") + line("use_fsync", "") + line("authorization", "") +
      line("user_auth", "local,ldap") + line("routing", "") + line("route_recover_interval", "1.50") +
      line("route_recover_count", "") + line("flow_control", "") + line("npsend_check_mode", "temp_dest") +
      line("server_heartbeat_server", "") + line("server_timeout_server_connection", "") +
      line("client_heartbeat_server", "") + line("server_timeout_client_connection", "") +
      line("server_heartbeat_client", "") + line("client_timeout_server_connection", "") +
      "# message tracking ----------------------------------------------\n" +
      line("track_message_ids", "") + line("track_correlation_ids", "") +
      "# server tracing parameters -------------------------------------\n" + line("logfile", "") +
      line("logfile_max_size", "") + line("log_trace", "DEFAULT,+SSL,-ACL") +
      line("client_trace", "enabled, target=stdout,user=bob,connid=12") +
      "# statistics settings -------------------------------------------\n" +
      line("server_rate_interval", "") + line("statistics", "") +
      line("detailed_statistics", "PRODUCERS,CONSUMERS") + line("rate_interval", "") +
      line("statistics_cleanup_interval", "") + line("max_stat_memory", "") +
      "# fault-tolerant setup ------------------------------------------\n" + line("ft_active", "") +
      line("ft_heartbeat", "") + line("ft_activation", "") + line("ft_reconnect_timeout", "") +
      line("ft_failover_reread", "") + line("ft_ssl_trusted", "") + line("ft_ssl_verify_host", "enabled") +
      line("ft_ssl_verify_hostname", "") + line("ft_ssl_expected_hostname", "") +
      line("ft_ssl_auth_only", "") + line("ft_ssl_identity", "ft.p12") + line("ft_ssl_issuer", "") +
      line("ft_ssl_private_key", "") + line("ft_ssl_ciphers", "") +
      "# external transport setup --------------------------------------\n" +
      line("kavdx_transports", "") + line("kavqk_transports", "") +
      "# server SSL setup ----------------------------------------------\n" + line("ssl_dh_size", "1024") +
      line("ssl_require_client_cert", "") + line("ssl_use_cert_username", "") +
      line("ssl_cert_user_specname", "") + line("ssl_trusted", "ca1.pem") + line("ssl_trusted", "ca2.pem") +
      line("ssl_server_identity", "id.p12") + line("ssl_server_issuer", "") +
      line("ssl_server_key", "key.pem") + line("ssl_server_ciphers", "ALL") +
      line("ssl_renegotiate_interval", "2KB") + line("ssl_crl_path", "") +
      "# server LDAP setup ---------------------------------------------\n" + line("ldap_url", "ldap://x");
  // The remaining LDAP lines are empty.
  ASSERT_EQ(output.substr(0, expected.size()), expected);
  // Everything after the checked prefix belongs to the LDAP section.
  std::string rest = output.substr(expected.size());
  // Exactly 27 more lines follow, all with empty values, from ldap_principal first to
  // ldap_tls_rand_file last.
  EXPECT_EQ(std::count(rest.begin(), rest.end(), '\n'), 27) << rest;
  EXPECT_EQ(rest.substr(0, line("ldap_principal", "").size()), line("ldap_principal", ""));
  std::string last = line("ldap_tls_rand_file", "");
  EXPECT_EQ(rest.substr(rest.size() - last.size()), last);
}

TEST_F(Printers, ShowBuffersAndSetServer) {
  Map reply;
  reply.property("status", 0);
  // sbrs 65536 prints "64KB" and mdbs 2097152 prints "2MB". srbs 1000 is shown as a plain number.
  reply.i32("mpls", 128).i64("sbrs", 65536).i64("srbs", 1000).i64("ssbs", 0).i64("mdbs", 2097152)
      .i32("mdbc", 64);
  // The padding is pinned: plain counts keep two trailing spaces where sized values have a unit.
  EXPECT_EQ(print("show buffers", reply),
            " Message Pool Size:              128  \n"
            " Socket Blind Read Size:          64KB\n"
            " Socket Receive Buffer Size:      1000\n"
            " Socket Send Buffer Size:            0\n"
            " Maximum Disk Batch Size:          2MB\n"
            " Maximum Disk Batch Count:        64  \n");

  // The set-server messages below are checked with scriptMode on.
  shell().scriptMode = true;
  Map done;
  done.property("status", 0);
  EXPECT_EQ(print("set server statistics=on", done), "Server parameters have been changed\n");
  // Changing client_trace gets its own message, which warns that configuration files are
  // unchanged.
  EXPECT_EQ(print("set server client_trace=enabled", done),
            "Server state changed but this command does not change configuration files\n");
  Map failed;
  failed.property("status", VEXA_INVALID_ARG).property("err", "no such setting");
  EXPECT_EQ(print("set server statistics=on", failed), "Error: no such setting\n");
}

}  // namespace
