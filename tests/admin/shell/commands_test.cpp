// The command table and the request builders: what each command line sends,
// byte for byte as fields, and the one line each bad line prints instead.
#include "commands/commands.h"
#include "console/shell.h"
#include "fake_server.h"

#include "vexa/status.h"

#include <gtest/gtest.h>

#include <set>

namespace {

using admintest::describeRequest;

// Wraps the base build: a line that fails must also leave lastBuildStatus at VEXA_EXCEPTION, while
// a built line (status 0) skips the check.
class Commands : public admintest::ShellTest {
 protected:
  // Every failed line fails with VEXA_EXCEPTION.
  std::string build(const std::string& line, int* id = nullptr) {
    // The base build sets lastBuildStatus, which is read right after.
    std::string text = ShellTest::build(line, id);
    if (lastBuildStatus != 0) {
      EXPECT_EQ(lastBuildStatus, VEXA_EXCEPTION) << line;
    }
    return text;
  }
};

// Walks the command table once. insert returns false in second for a repeated id, naming that
// spec. Exactly these 25 ids must carry confirm, each confirmed by admin_needs_confirmation, and
// ids 8 and 1 must not be.
TEST_F(Commands, TableIdsCodesAndConfirmations) {
  std::set<int> confirmed;
  std::set<int> ids;
  for (const CommandSpec* spec : admin_command_specs()) {
    if (spec->confirm) confirmed.insert(spec->id);
    EXPECT_TRUE(ids.insert(spec->id).second) << spec->name;
  }
  EXPECT_EQ(confirmed, (std::set<int>{9, 10, 11, 12, 13, 14, 15, 16, 22, 23, 33, 34, 35, 36, 37, 44, 56, 59,
                                      66, 74, 84, 102, 103, 105, 141}));
  for (int id : confirmed) EXPECT_TRUE(admin_needs_confirmation(id)) << id;
  EXPECT_FALSE(admin_needs_confirmation(8));
  EXPECT_FALSE(admin_needs_confirmation(1));
}

// Each spec name typed alone must reach its own builder: no dispatcher text ("sub-command" or
// "Invalid command") may appear. A spec with no builder must print only kUnsupportedCommand.
TEST_F(Commands, EveryCommandOfTheTableIsRecognised) {
  // Each name either builds or is refused by its own builder, never by the
  // dispatchers.
  for (const CommandSpec* spec : admin_command_specs()) {
    // show user alone is answered by its builder (who the shell is connected as).
    if (spec->id == 25) continue;
    std::string result = build(spec->name);
    EXPECT_EQ(result.find("sub-command"), std::string::npos) << spec->name << ": " << result;
    EXPECT_EQ(result.find("Invalid command"), std::string::npos) << spec->name << ": " << result;
    if (spec->build == nullptr) {
      EXPECT_EQ(result, std::string("<failed> ") + kUnsupportedCommand + "\n") << spec->name;
    }
  }
}

TEST_F(Commands, IdsAndCodesOfBuiltCommands) {
  struct Case {
    const char* line;
    int id;
    int code;
  };
  const Case cases[] = {
      {"info", 2, 120},          {"I", 2, 120},
      {"show server", 2, 120},   {"SHOW Config", 79, 120},
      {"show buffers", 78, 197}, {"commit", 1, 199},
      {"shutdown", 76, 198},     {"show topics", 3, 12},
      {"show queues", 4, 12},    {"show topic t", 5, 10},
      {"show queue q", 6, 10},   {"create topic t", 7, 18},
      {"create queue q", 8, 18}, {"delete topic t", 9, 16},
      {"delete queue q", 10, 16}, {"purge topic t", 11, 14},
      {"purge queue q", 12, 14}, {"purge all topics", 13, 15},
      {"purge all queues", 14, 15}, {"delete all topics", 33, 17},
      {"delete all queues", 34, 17}, {"setprop topic t", 38, 13},
      {"setprop queue q", 39, 13}, {"addprop topic t secure", 40, 13},
      {"addprop queue q secure", 41, 13}, {"removeprop topic t secure", 42, 13},
      {"removeprop queue q secure", 43, 13}, {"set server statistics=on", 57, 123},
      {"set server client_trace=enabled", 86, 123},
      {"add factory f", 70, 155}, {"addprop factory f", 70, 155},
      {"remove factory f", 71, 156}, {"removeprop factory f", 71, 156},
      {"set factory f", 69, 157}, {"setprop factory f", 69, 157},
      {"create factory f queue", 65, 150}, {"delete factory f", 66, 151},
      {"show factory f", 67, 152}, {"show factories", 68, 153},
      {"create jndiname j topic t", 55, 140}, {"delete jndiname j", 56, 141},
      {"show jndiname j", 53, 142}, {"show jndinames", 54, 143},
      {"show stat producers", 110, 160}, {"show stat consumers", 111, 161},
      {"show stat topic t", 112, 162}, {"show stat queue q", 113, 162},
      {"show stat route r", 114, 163},
      {"add route r url=u", 63, 95}, {"addprop route r", 63, 95}, {"remove route r", 64, 96},
      {"removeprop route r", 64, 96}, {"set route r", 62, 97}, {"setprop route r", 62, 97},
      {"create route r url=u", 58, 92}, {"delete route r", 59, 93}, {"show routes", 60, 91},
      {"show route r", 61, 90}, {"suspend route r", 132, 212}, {"RESUME ROUTE r", 133, 213},
      {"show message ID:1", 72, 110}, {"show messages c", 73, 112}, {"delete message ID:1", 74, 111},
      {"Show E4vex", 77, 22}, {"updatecrl", 82, 124}, {"rotatelog", 83, 170}, {"compact s 1", 84, 125},
      {"db", 85, 126}, {"show db", 85, 126}, {"show transactions", 101, 200},
      {"fail mark=m cancel", 990, 990},
  };
  for (const Case& c : cases) {
    int id = -1;
    std::string request = build(c.line, &id);
    EXPECT_EQ(id, c.id) << c.line;
    // rfind with position 0 only matches at the start, so the request text must begin with its
    // code.
    EXPECT_EQ(request.rfind("code:int=" + std::to_string(c.code), 0), 0u) << c.line << ": " << request;
  }
}

// In this build every spec has a builder. The listed lines must reach their ids with no
// unsupported text.
TEST_F(Commands, EveryNameOfACommandReachesItsId) {
  // Every group is part of this build: no name of the table is left unsupported.
  for (const CommandSpec* spec : admin_command_specs()) EXPECT_NE(spec->build, nullptr) << spec->name;
  struct Case {
    const char* line;
    int id;
  };
  const Case cases[] = {
      {"db", 85}, {"show db", 85}, {"Show E4vex", 77}, {"transaction commit x", 102}, {"fail", 990},
      {"updatecrl", 82}, {"rotatelog", 83}, {"compact", 84}, {"show transports", 120},
      {"show dxcmlisteners", 107}, {"delete message", 74},
  };
  for (const Case& c : cases) {
    int id = -1;
    EXPECT_EQ(build(c.line, &id).find(kUnsupportedCommand), std::string::npos) << c.line;
    EXPECT_EQ(id, c.id) << c.line;
  }
}

// A bad verb or sub-command fails in the dispatchers with one line naming the word, or quoting an
// empty word when none was given. Past a length, as with averyveryverylongverb, the word is not
// quoted. "show stat bridge b" fails while printing nothing.
TEST_F(Commands, DispatcherTexts) {
  const std::string unsupported = std::string(kUnsupportedCommand) + "\n";
  struct Case {
    const char* line;
    std::string output;
  };
  const Case cases[] = {
      {"delete", "Error: Invalid delete sub-command ''\n"},
      {"delete all topic", "Error: Invalid delete sub-command 'topic'\n"},
      {"delete all", "Error: Invalid delete sub-command ''\n"},
      {"purge all topic", "Error: Invalid purge sub-command 'topic'\n"},
      {"showacl nothing name", "Error: Invalid showacl sub-command 'nothing'\n"},
      {"showacl topic \"unclosed", "Error: Missing argument\n"},
      {"showacl", "Error: Missing argument\n"},
      {"shwo queues", "Error: Invalid command 'shwo'\n"},
      {"averyveryverylongverb", "Error: Invalid command\n"},
      {"set nothing", "Error: Invalid set sub-command: 'nothing'\n"},
      {"set", "Error: Invalid set sub-command: ''\n"},
      {"set averyveryverylongword", "Error: Invalid command\n"},
      {"show averyveryverylongwordoflength40chars", "Error: Invalid show command\n"},
      {"show stat", "Error: Invalid show sub-command ''\n"},
      {"show stat bridge b", ""},
      {"create \"x", "Error: Invalid create command\n"},
      {"add member", "Error: Group name not specified or too long\n"},
      {"transaction", "Error: Invalid transaction sub-command ''\n"},
      {"suspend node", "Error: Invalid suspend sub-command 'node'\n"},
      {"resume", "Error: Invalid resume sub-command ''\n"},
      {"grant x", "Error: Invalid grant sub-command 'x'\n"},
      {"revoke x", "Error: Invalid revoke sub-command 'x'\n"},
      {"remove x", "Error: Invalid remove sub-command 'x'\n"},
      {"removeprop x", "Error: Invalid removeprop sub-command 'x'\n"},
      {"addprop x", "Error: Invalid addprop sub-command 'x'\n"},
      {"setprop x", "Error: Invalid setprop sub-command 'x'\n"},
      {"add x", "Error: Invalid add sub-command 'x'\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(build(c.line), "<failed> " + c.output) << c.line;
  }
}

// Worked conversions: 10KB is 10240, 1MB is 1048576, 1GB is 1073741824, and expiration=10min is
// 600000. prefetch=none and, on create, expiration=0 both send -1, and a bare flowControl sends 1.
// Import items merge across the list, and "A,B,a" keeps only A and B. An empty export= sends
// nothing.
TEST_F(Commands, DestinationRequests) {
  struct Case {
    const char* line;
    const char* request;
  };
  const Case cases[] = {
      {"show topics", "code:int=12 | dt:int=2"},
      {"show queues q.> notemp", "code:int=12 | dt:int=1 pattern:str=q.> permType:int=6"},
      {"show queues q.* STATIC", "code:int=12 | dt:int=1 pattern:str=q.* permType:int=2"},
      {"show topics > dynamic", "code:int=12 | dt:int=2 pattern:str=> permType:int=4"},
      {"show queue \"a b\"", "code:int=10 | dt:int=1 dn:str=a b"},
      {"delete topic t", "code:int=16 | dn:str=t dt:int=2"},
      {"purge queue q", "code:int=14 | dn:str=q dt:int=1"},
      {"purge all queues", "code:int=15 | pattern:str=> dt:int=1"},
      {"delete all topics a.*", "code:int=17 | pattern:str=a.* dt:int=2"},
      {"create queue q", "code:int=18 | dn:str=q dt:int=1 secure:bool=false failsafe:bool=false "
                         "global:bool=false exclusive:bool=false sname:bool=false snameenf:bool=false "
                         "mtr:byte=0"},
      {"create topic t secure,failsafe,global,sender_name,trace=body,maxbytes=10KB,maxmsgs=5,"
       "overflowPolicy=rejectIncoming,flowControl,prefetch=0,expiration=0",
       "code:int=18 | dn:str=t dt:int=2 secure:bool=true failsafe:bool=true global:bool=true "
       "sname:bool=true snameenf:bool=false mtr:byte=3 mb:long=10240 mm:long=5 op:int=2 fcs:long=1 "
       "expy:long=-1"},
      {"create queue q prefetch=none,maxRedelivery=3,exclusive,routed,sender_name_enforced,"
       "flowControl=1MB,expiration=10min,overflowPolicy=discardOld",
       "code:int=18 | dn:str=q dt:int=1 secure:bool=false failsafe:bool=false global:bool=false "
       "exclusive:bool=true sname:bool=false snameenf:bool=true mtr:byte=0 op:int=1 fcs:long=1048576 "
       "pf:int=-1 mrd:int=3 expy:long=600000"},
      {"create topic t prefetch=5", "code:int=18 | dn:str=t dt:int=2 secure:bool=false failsafe:bool=false "
                                    "global:bool=false sname:bool=false snameenf:bool=false mtr:byte=0 "
                                    "pf:int=5"},
      {"create topic t import=\"A,B,a\",export=X, import=C",
       "code:int=18 | dn:str=t dt:int=2 secure:bool=false failsafe:bool=false global:bool=false "
       "sname:bool=false snameenf:bool=false mtr:byte=0 implist:{t0:str=A t1:str=B t2:str=C} "
       "explist:{t0:str=X}"},
      {"create queue q export=", "code:int=18 | dn:str=q dt:int=1 secure:bool=false failsafe:bool=false "
                                 "global:bool=false exclusive:bool=false sname:bool=false "
                                 "snameenf:bool=false mtr:byte=0"},
      {"setprop topic t secure",
       "code:int=13 | dn:str=t dt:int=2 pop:int=0 global:bool=false failsafe:bool=false secure:bool=true "
       "sname:bool=false snameenf:bool=false mb:long=0 mm:long=0 op:int=0 fcs:long=0 mtr:byte=0 pf:int=0 "
       "expy:long=0"},
      {"setprop queue q maxRedelivery=2,prefetch=none",
       "code:int=13 | dn:str=q dt:int=1 pop:int=0 global:bool=false failsafe:bool=false secure:bool=false "
       "exclusive:bool=false sname:bool=false snameenf:bool=false mb:long=0 mm:long=0 op:int=0 fcs:long=0 "
       "mrd:int=2 mtr:byte=0 pf:int=-1 expy:long=0"},
      {"addprop topic t secure", "code:int=13 | dn:str=t dt:int=2 pop:int=1 secure:bool=true"},
      {"addprop queue q trace,maxbytes=1GB,import=T1",
       "code:int=13 | dn:str=q dt:int=1 pop:int=1 mb:long=1073741824 mtr:byte=1 implist:{t0:str=T1}"},
      {"removeprop topic t secure,maxbytes",
       "code:int=13 | dn:str=t dt:int=2 pop:int=-1 secure:bool=false mb:long=0"},
      {"removeprop queue q trace,exclusive,expiration=5",
       "code:int=13 | dn:str=q dt:int=1 pop:int=-1 exclusive:bool=false mtr:byte=0 expy:long=0"},
  };
  for (const Case& c : cases) EXPECT_EQ(build(c.line), c.request) << c.line;
}

// A 255-character name is refused by create, purge and the all forms. Topics refuse maxRedelivery,
// prefetch=none, exclusive and routed, and queues refuse export. sender_name together with
// sender_name_enforced is refused.
TEST_F(Commands, DestinationSyntaxErrors) {
  std::string name255(255, 'n');
  struct Case {
    std::string line;
    const char* output;
  };
  const Case cases[] = {
      {"create topic", "Error: Invalid topic name or parameters\n"},
      {"create queue " + name255, "Error: Invalid queue name or parameters\n"},
      {"create topic t maxRedelivery=3", "Error: Topic does not support maxredelivery property\n"},
      {"create topic t prefetch=none", "Error: Topic does not support prefetch=none\n"},
      {"create topic t prefetch=yes", "Error: Invalid topic name or parameters\n"},
      {"create topic t sender_name,sender_name_enforced", "Error: Invalid topic name or parameters\n"},
      {"create topic t exclusive", "Error: Invalid topic name or parameters\n"},
      {"create topic t routed", "Error: Invalid topic name or parameters\n"},
      {"create queue q export=X", "Error: Invalid queue name or parameters\n"},
      {"create queue q maxbytes=-1", "Error: Invalid queue name or parameters\n"},
      {"create queue q maxmsgs=x", "Error: Invalid queue name or parameters\n"},
      {"create queue q overflowPolicy=never", "Error: Invalid queue name or parameters\n"},
      {"create queue q trace=all", "Error: Invalid queue name or parameters\n"},
      {"create queue q expiration=5x", "Error: Invalid queue name or parameters\n"},
      {"create queue q colour=red", "Error: Invalid queue name or parameters\n"},
      {"create queue q bad,secure", "Error: Invalid queue name or parameters\n"},
      {"setprop topic t maxRedelivery=1", "Error: Topic does not support maxredelivery property\n"},
      {"addprop queue q import=\"x", "Error: Invalid queue name or parameters\n"},
      {"delete queue", "Error: Queue name not specified or too long\n"},
      {"purge topic " + name255, "Error: Topic name not specified or too long\n"},
      {"delete all queues " + name255, "Error: Queue name too long\n"},
      {"purge all topics " + name255, "Error: Topic name too long\n"},
      {"delete all queues \"q.>", "Error: Invalid queue name or parameters\n"},
      {"purge all topics \"t.*", "Error: Invalid topic name or parameters\n"},
      {"show topic", "Error: Destination name not specified\n"},
      {"show queues > permanent", "Error: Invalid parameter: permanent\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(build(c.line), std::string("<failed> ") + c.output) << c.line;
}

TEST_F(Commands, ShowFilterThatIsTooLongCountsAsAbsent) {
  std::string filter(32, 'f');
  // A 32-character filter word is dropped without an error, and the pattern q is still sent.
  EXPECT_EQ(build("show queues q " + filter), "code:int=12 | dt:int=1 pattern:str=q");
}

// Worked values: 512MB is 536870912, 64k is 65536, 1mb is 1048576, and 2GB is 2147483648, past
// int32, so it is sent as a long. on, enabled and yes read true; off and no read false. A
// client_trace filter goes inside the clitrace map. Passwords show only a byte count. A key with
// an empty value, such as max_msg_memory=, is skipped.
TEST_F(Commands, SetServerRequests) {
  shell().scriptMode = true;
  struct Case {
    const char* line;
    const char* request;
  };
  const Case cases[] = {
      {"set server max_msg_memory=512MB statistics=on",
       "code:int=123 | mm:long=536870912 stat:bool=true"},
      {"set server msg_swapping=off authorization=enabled track_message_ids=yes track_correlation_ids=no",
       "code:int=123 | msgswap:bool=false authorization:bool=true trackmsgids:bool=true trackcorids:bool=false"},
      {"set server log_trace=DEFAULT,+SSL,-ACL",
       "code:int=123 | logtrace:{s:long=67204336 a:long=256 r:long=64}"},
      {"set server console_trace=INFO,warning",
       "code:int=123 | contrace:{s:long=48 a:long=0 r:long=0}"},
      {"set server socket_blind_read_size=64k socket_receive_buffer_size=1mb socket_send_buffer_size=2GB "
       "max_disk_batch_size=0 max_disk_batch_count=9 max_stat_memory=10",
       "code:int=123 | sbrs:long=65536 srbs:long=1048576 ssbs:long=2147483648 mdbs:long=0 mdbc:long=9 "
       "statmax:long=10"},
      {"set server socket_accounting=-3 server_rate_interval=1 rate_interval=0 statistics_cleanup_interval=7 "
       "detailed_statistics=producers,routes",
       "code:int=123 | sockacnt:int=-3 srvrate:int=1 rate:int=0 cleanup:int=7 detail:int=10"},
      {"set server client_trace=enabled target=stderr user=bob",
       "code:int=123 | clitrace:{e:bool=true t:str=stderr u:str=bob}"},
      {"set server client_trace=on connid=42", "code:int=123 | clitrace:{e:bool=true o:long=42}"},
      {"set server client_trace=off", "code:int=123 | clitrace:{e:bool=false}"},
      {"set server password=", "code:int=123 | pswd:bytes[0]"},
      {"set server ssl_password=secret", "code:int=123 | sslpswd:bytes[20]"},
      {"set server max_msg_memory= statistics=off", "code:int=123 | stat:bool=false"},
  };
  for (const Case& c : cases) EXPECT_EQ(build(c.line), c.request) << c.line;
}

TEST_F(Commands, SetServerErrors) {
  shell().scriptMode = true;
  struct Case {
    std::string line;
    const char* output;
  };
  // "No parameters specified" carries no "Error: " prefix. It also appears when the only key has
  // an empty value.
  const Case cases[] = {
      {"set server", "No parameters specified\n"},
      {"set server max_msg_memory=", "No parameters specified\n"},
      {"set server colour=red", "Error: invalid parameter 'colour'\n"},
      {"set server =5", "Error: Missing parameter name\n"},
      {"set server max_msg_memory=lots", "Error: invalid value of maximum memory\n"},
      {"set server authorization=maybe", "Error: invalid value of authorization\n"},
      {"set server track_message_ids=2", "Error: invalid value of track_message_ids\n"},
      {"set server track_correlation_ids=2", "Error: invalid value of track_correlation_ids\n"},
      {"set server max_disk_batch_count=x", "Error: invalid value of max disk batch count\n"},
      {"set server log_trace=NOTHING", "Error: Invalid trace parameters\n"},
      {"set server console_trace=+bad", "Error: Invalid trace parameters\n"},
      {"set server detailed_statistics=none,producers", "Error: Invalid value of detailed_statistics\n"},
      {"set server rate_interval=-1", "Error: invalid value of rate_interval\n"},
      {"set server server_rate_interval=0", "Error: invalid value of server_rate_interval\n"},
      {"set server statistics=maybe", "Error: invalid value of statistics\n"},
      {"set server msg_swapping=2", "Error: invalid value of msg_swapping\n"},
      {"set server socket_send_buffer_size=-1", "Error: invalid value of socket_send_buffer_size\n"},
      {"set server client_trace=maybe", "Error: invalid client_trace enable/disable value\n"},
      {"set server client_trace=disabled user=bob",
       "Error: no filters allowed when disabling client_trace\n"},
      {"set server client_trace=enabled target=file", "Error: invalid target value\n"},
      {"set server client_trace=enabled user=a clientid=b", "Error: only one filter is allowed\n"},
      {"set server client_trace=enabled colour=red", "Error: invalid argument\n"},
      {"set server client_trace=enabled connid=x", "Error: invalid connid value\n"},
      {"set server client_trace=enabled user=", "Error: missing value\n"},
      {"set server statistics=\"on", "Error: Syntax error\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(build(c.line), std::string("<failed> ") + c.output) << c.line;

  // A 256-character password is refused by admin_build_request with VEXA_EXCEPTION. Unlike every
  // case above, it prints nothing; capture() starts before the call so captured() can show that.
  int id = 0;
  MessagePtr request;
  std::string longPassword = "set server password=" + std::string(256, 'p');
  capture();
  EXPECT_EQ(admin_build_request(longPassword.c_str(), id, request), VEXA_EXCEPTION);
  EXPECT_EQ(captured(), "");
}

}  // namespace
