// Connection factories and JNDI names in the shell: the requests their command
// lines build, the one line a bad line prints instead, and the printers fed
// with replies a real server may send but the test server never does.
#include "commands/builders.h"
#include "commands/commands.h"
#include "console/shell.h"
#include "fake_server.h"

#include "vexa/internal/mangle.h"
#include "vexa/status.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using admintest::Map;

// Every test of this fixture runs with the shell in script mode, on top of the fresh shell and
// fake server the base fixture installs.
class FactoryCommands : public admintest::ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    // Set after the base SetUp, because that SetUp replaces the whole shell state with a default
    // ShellState and would wipe the flag.
    shell().scriptMode = true;
  }
};

// Each line is built alone, with no server reply involved. The expected text is properties, " | ",
// then map fields, as describeRequest writes them, so it also fixes the order in which describeMap
// enumerates the fields.
TEST_F(FactoryCommands, Requests) {
  // A 255-character alias still builds, while SyntaxErrorsSendNothing refuses one of 256, so 255
  // is the longest JNDI name accepted.
  std::string name255(255, 'n');
  struct Case {
    std::string line;
    int id;
    std::string request;
  };
  // The table shows several rules. An empty int value is left out ("connect_attempt_delay=") while
  // an empty url is sent. removeprop sends 0 for int values, even "abc". An empty ssl_trace is
  // omitted. "64KB" becomes 65536. Quotes around a word or a value are stripped. "tcf" and "tf"
  // are both at=6 for jndinames.
  const Case cases[] = {
      {"create jndiname j topic t.a", 55, "code:int=140 | alias:str=j at:int=3 dt:int=2 dn:str=t.a"},
      {"create jndiname j QUEUE q", 55, "code:int=140 | alias:str=j at:int=3 dt:int=1 dn:str=q"},
      {"create jndiname j jndiname other", 55, "code:int=140 | alias:str=j at:int=5 name:str=other"},
      {"create jndiname " + name255 + " topic t", 55,
       "code:int=140 | alias:str=" + name255 + " at:int=3 dt:int=2 dn:str=t"},
      {"delete jndiname j", 56, "code:int=141 | alias:str=j"},
      {"show jndiname j", 53, "code:int=142 | alias:str=j"},
      {"show jndinames", 54, "code:int=143 | at:int=0"},
      {"show jndinames d", 54, "code:int=143 | at:int=3"},
      {"show jndinames Topic", 54, "code:int=143 | at:int=1"},
      {"show jndinames q", 54, "code:int=143 | at:int=2"},
      {"show jndinames factory", 54, "code:int=143 | at:int=4"},
      {"show jndinames tcf", 54, "code:int=143 | at:int=6"},
      {"show jndinames tf", 54, "code:int=143 | at:int=6"},
      {"show jndinames QueueConnectionFactory", 54, "code:int=143 | at:int=7"},
      {"show factories", 68, "code:int=153 | at:int=4"},
      {"show factories t", 68, "code:int=153 | at:int=6"},
      {"show factories queue", 68, "code:int=153 | at:int=7"},
      {"show factories G", 68, "code:int=153 | at:int=8"},
      {"create factory f generic", 65, "code:int=150 | name:str=f xa:bool=false ft:int=0"},
      {"create factory f xaqueue url=tcp://h:1", 65,
       "code:int=150 | url:str=tcp://h:1 name:str=f xa:bool=true ft:int=1"},
      {"create factory f XATopic clientID=c metric=byte_rate", 65,
       "code:int=150 | cid:str=c metric:int=2 name:str=f xa:bool=true ft:int=2"},
      {"delete factory f", 66, "code:int=151 | name:str=f"},
      {"show factory f", 67, "code:int=152 | name:str=f"},
      {"setprop factory f connect_attempt_delay= url=", 69, "code:int=157 | url:str= name:str=f"},
      {"setprop factory f metric=connections connect_attempt_count=-2", 69,
       "code:int=157 | metric:int=1 conatt:int=-2 name:str=f"},
      {"addprop factory f reconnect_attempt_timeout=3000 reconnect_attempt_delay=5 reconnect_attempt_count=7 "
       "connect_attempt_timeout=9",
       70, "code:int=155 | recontmout:int=3000 recondly:int=5 reconatt:int=7 contmout:int=9 name:str=f"},
      {"removeprop factory f connect_attempt_count=5 url=x", 71,
       "code:int=156 | conatt:int=0 url:str=x name:str=f"},
      {"removeprop factory f connect_attempt_delay=abc", 71, "code:int=156 | condly:int=0 name:str=f"},
      {"addprop factory f ssl_trusted=a.pem ssl_trusted=b.pem ssl_issuer=c.pem", 70,
       "code:int=155 | nssltrst:int=2 ssltrst0:str=a.pem ssltrst1:str=b.pem nssliss:int=1 ssliss0:str=c.pem "
       "name:str=f"},
      {"addprop factory f ssl_vendor=openssl ssl_identity=id.p12 ssl_private_key=k.pem "
       "ssl_expected_hostname=h ssl_ciphers=ALL ssl_rand_egd=/e ssl_crl_path=/c",
       70,
       "code:int=155 | sslvdr:str=openssl ssliden:str=id.p12 sslpk:str=k.pem sslexphn:str=h sslcip:str=ALL "
       "sslegd:str=/e sslcrlpath:str=/c name:str=f"},
      {"addprop factory f ssl_auth_only= ssl_verify_host=on ssl_verify_hostname=Disabled ssl_trace=", 70,
       "code:int=155 | sslau:bool=false sslver:bool=true sslverhn:bool=false name:str=f"},
      {"addprop factory f ssl_trace=yes", 70, "code:int=155 | ssltr:bool=true name:str=f"},
      {"addprop factory f ssl_renegotiate_size=64KB ssl_renegotiate_interval=15 ssl_crl_update_interval=", 70,
       "code:int=155 | sslrensize:long=65536 sslrenint:long=15 sslcrlivl:long=0 name:str=f"},
      {"addprop factory f ssl_renegotiate_size=0 ssl_renegotiate_interval=", 70,
       "code:int=155 | sslrensize:long=0 sslrenint:long=0 name:str=f"},
      {"add factory f \"url=tcp://a:1|tcp://b:2\"", 70, "code:int=155 | url:str=tcp://a:1|tcp://b:2 name:str=f"},
      {"add factory f url=\"tcp://a:1|tcp://b:2\" clientID=\"two words\"", 70,
       "code:int=155 | url:str=tcp://a:1|tcp://b:2 cid:str=two words name:str=f"},
  };
  for (const Case& c : cases) {
    int id = -1;
    // The request text and the command id are checked separately; the id is what print() later
    // hands to admin_printer to pick the reply printer.
    EXPECT_EQ(build(c.line, &id), c.request) << c.line;
    EXPECT_EQ(id, c.id) << c.line;
  }
}

// build() returns "<failed> " plus what was printed only when admin_build_request returned
// nonzero, and build() itself checks that no request message came back.
TEST_F(FactoryCommands, SyntaxErrorsSendNothing) {
  // 256 characters is one more than the longest accepted JNDI name.
  std::string long256(256, 'n');
  // 64 characters is too long for a parameter name, so the line ends in a plain syntax error
  // rather than an unknown-parameter message.
  std::string long64(64, 'p');
  // A 256-character value is likewise refused as a syntax error.
  std::string long256Value(256, 'v');
  struct Case {
    std::string line;
    std::string output;
  };
  // Some words are accepted in one command and not in another. "tcf" is a valid jndinames type but
  // not a factories type. ssl_renegotiate_size=1000 and interval 14 are out of range, while 64KB
  // and 15 build in Requests.
  const Case cases[] = {
      {"create jndiname", "Error: JNDI name not specified or too long\n"},
      {"create jndiname " + long256 + " topic t", "Error: JNDI name not specified or too long\n"},
      {"create jndiname j", "Error: Invalid create JNDI name command\n"},
      {"create jndiname j factory f", "Error: Invalid create JNDI name command\n"},
      {"create jndiname j topic", "Error: Invalid create JNDI name command\n"},
      {"create jndiname j " + std::string(32, 't') + " t", "Error: Invalid create JNDI name command\n"},
      {"delete jndiname", "Error: JNDI name not specified or too long\n"},
      {"show jndiname", "Error: JNDI name not specified or too long\n"},
      {"show jndinames topics", "Error: Invalid type 'topics'\n"},
      {"show factories f", "Error: Invalid type 'f'\n"},
      {"show factories tcf", "Error: Invalid type 'tcf'\n"},
      {"create factory", "Error: Factory name not specified or too long\n"},
      {"create factory f", "Error: Invalid create factory command\n"},
      {"create factory f xa", "Error: Invalid factory type in create factory command\n"},
      {"create factory f x", "Error: Invalid factory type in create factory command\n"},
      {"create factory f topics", "Error: Invalid factory type in create factory command\n"},
      {"create factory f queue metric=fastest", "Error: Invalid metric\n"},
      {"create factory f queue metric=", "Error: Invalid metric\n"},
      {"create factory f queue connect_attempt_count=5x",
       "Error: invalid value of connect_attempt_count\n"},
      {"setprop factory f reconnect_attempt_delay=1.5", "Error: invalid value of reconnect_attempt_delay\n"},
      {"setprop factory", "Error: Factory name not specified or too long\n"},
      {"setprop factory f =x", "Error: Missing parameter name\n"},
      {"setprop factory f " + long64 + "=x", "Error: Syntax error\n"},
      {"setprop factory f url=" + long256Value, "Error: Syntax error\n"},
      {"setprop factory f url=\"open", "Error: Syntax error\n"},
      {"setprop factory f colour=red", "Error: parameter 'colour' is invalid or can not be specified\n"},
      {"setprop factory f ssl_password=x", "Error: parameter 'ssl_password' is invalid or can not be specified\n"},
      {"setprop factory f ssl_renegotiate_size=1000", "Error: Syntax error or value out of range\n"},
      {"setprop factory f ssl_renegotiate_interval=14", "Error: Syntax error or value out of range\n"},
      {"setprop factory f ssl_verify_host=maybe", "Error: Syntax error or value out of range\n"},
      {"setprop factory f ssl_trace=maybe", "Error: Syntax error or value out of range\n"},
      {"setprop factory f ssl_crl_update_interval=soon", "Error: Syntax error or value out of range\n"},
      // A failure after good words still sends nothing.
      {"addprop factory f url=x metric=none", "Error: Invalid metric\n"},
      {"delete factory", "Error: Factory name not specified or too long\n"},
      {"show factory", "Error: Factory name not specified or too long\n"},
  };
  for (const Case& c : cases) {
    // Only the printed line is compared; build() has already verified that no request exists.
    EXPECT_EQ(build(c.line), "<failed> " + c.output) << c.line;
  }
}

// Uses the base fixture unchanged, so script mode stays at its default here.
class FactoryPrinters : public admintest::ShellTest {};

// Each line is built, then the printer chosen by its command id gets a reply holding status, and
// optionally err and found. Both the printed text and the printer's return code are checked.
TEST_F(FactoryPrinters, Results) {
  struct Case {
    const char* line;
    int status;
    // Otherwise the reply gets a boolean found property, true only for 1.
    int found;  // -1: absent
    const char* err;
    const char* output;
    // True when the output is printed only while echo is on; this includes some error lines, such
    // as the not-found error of delete jndiname.
    bool echoed;
    // The printer's return code, expected to be the same with echo on and off.
    int result;
  };
  // Notable cases: an existing factory name is reported as a JNDI name. An error status without
  // err prints "<reason not known>". The create printers name the factory type by the type word
  // alone, with no XA prefix.
  const Case cases[] = {
      {"create jndiname j topic t", 0, -1, nullptr, "JNDI name 'j' has been created\n", true, 0},
      {"create jndiname j topic t", VEXA_ALREADY_EXISTS, -1, "x", "Error: JNDI name 'j' already exists\n", false,
       VEXA_ALREADY_EXISTS},
      {"create jndiname j jndiname k", VEXA_NOT_FOUND, -1, "JNDI name 'k' not found",
       "Error: JNDI name 'k' not found\n", false, VEXA_NOT_FOUND},
      {"create factory f xaqueue", 0, -1, nullptr, "QueueConnectionFactory 'f' has been created\n", true, 0},
      {"create factory f topic", 0, -1, nullptr, "TopicConnectionFactory 'f' has been created\n", true, 0},
      {"create factory f xageneric", 0, -1, nullptr, "ConnectionFactory 'f' has been created\n", true, 0},
      {"create factory f queue", VEXA_ALREADY_EXISTS, -1, nullptr, "Error: JNDI name 'f' already exists\n", false,
       VEXA_ALREADY_EXISTS},
      {"delete jndiname j", 0, -1, nullptr, "JNDI name 'j' has been deleted\n", true, 0},
      {"delete jndiname j", 0, 0, nullptr, "JNDI name 'j' not found\n", true, 0},
      {"delete jndiname j", VEXA_NOT_FOUND, -1, nullptr, "Error: JNDI name 'j' not found\n", true, VEXA_NOT_FOUND},
      {"delete factory f", 0, 1, nullptr, "ConnectionFactory 'f' has been deleted\n", true, 0},
      {"delete factory f", 0, 0, nullptr, "ConnectionFactory 'f' not found\n", true, 0},
      {"delete factory f", VEXA_NOT_FOUND, -1, nullptr, "Error: ConnectionFactory 'f' not found\n", true,
       VEXA_NOT_FOUND},
      {"delete factory f", VEXA_ILLEGAL_STATE, -1, nullptr, "Error: 'f' is not a ConnectionFactory name\n", true,
       VEXA_ILLEGAL_STATE},
      {"delete factory f", VEXA_EXCEPTION, -1, nullptr, "Error: <reason not known>\n", false, VEXA_EXCEPTION},
      // The property printer answers 0 for a factory it did not find, and a refused change fails the command.
      {"setprop factory f url=x", 0, 1, nullptr, "Factory 'f' has been modified\n", true, 0},
      {"addprop factory f url=x", 0, -1, nullptr, "Factory 'f' not found\n", false, 0},
      {"removeprop factory f url=x", 0, 0, nullptr, "Factory 'f' not found\n", false, 0},
      {"removeprop factory f url=x", VEXA_INVALID_ARG, -1, "bad", "Error: bad\n", false, VEXA_INVALID_ARG},
      {"setprop factory f url=x", VEXA_NOT_PERMITTED, -1, "no", "Error: no\n", false, VEXA_NOT_PERMITTED},
      {"addprop factory f url=x", VEXA_EXCEPTION, -1, nullptr, "Error: <reason not known>\n", false, VEXA_EXCEPTION},
  };
  // The whole table runs twice. With echo off, every echoed case must print nothing, yet return
  // the same code.
  for (bool echo : {true, false}) {
    admin_set_echo(echo);
    for (const Case& c : cases) {
      Map reply;
      reply.property("status", c.status);
      if (c.err != nullptr) reply.property("err", c.err);
      // c.found == 1 turns the table's 0/1 into the boolean property the printers read.
      if (c.found >= 0) reply.property("found", c.found == 1);
      int rc = -1;
      std::string output = print(c.line, reply, &rc);
      // The echo state goes into the failure message, because each case runs in both passes.
      EXPECT_EQ(output, !echo && c.echoed ? "" : c.output) << c.line << " echo " << echo;
      EXPECT_EQ(rc, c.result) << c.line;
    }
  }
  // The last pass ran with echo off, so echo is switched back on.
  admin_set_echo(true);
}

// The quoted list map of JNDI names.
void names(Map& aset, std::initializer_list<const char*> list) {
  // Entries are named a0, a1, … and the count n is added last; for example {"f","g"} gives a0=f
  // a1=g n=2, which the printers show as "f","g".
  int n = 0;
  for (const char* name : list) aset.str(("a" + std::to_string(n++)).c_str(), name);
  aset.i32("n", n);
}

// Several fields are set but absent from the expected text: condly=0, the empty sslexphn, the
// sslpk map, sslcrlpath and ssltr. Type 2 with xa prints XATopicConnectionFactory, metric 2 prints
// byte_rate, and 1048576 prints as 1MB.
TEST_F(FactoryPrinters, FactoryWithLoadBalancingAttemptsAndSsl) {
  Map aset;
  names(aset, {"f", "g"});
  Map factory;
  factory.i32("ft", 2)
      .flag("xa", true)
      .str("url", "tcp://a:1|tcp://b:2")
      .str("cid", "client")
      .i32("metric", 2)
      .i32("conatt", 3)
      .i32("condly", 0)
      .i32("recontmout", 100)
      .map("aset", aset)
      .str("sslvdr", "openssl")
      .i32("nssltrst", 2)
      .str("ssltrst0", "t0.pem")
      .str("ssltrst1", "t1.pem")
      .flag("sslver", false)
      .flag("sslverhn", true)
      .str("sslexphn", "")
      .flag("sslau", true)
      .str("ssliden", "id.p12")
      .i32("nssliss", 1)
      .str("ssliss0", "i.pem")
      .str("sslcip", "ALL")
      .i64("sslrensize", 1048576)
      .i64("sslrenint", 60)
      .str("sslegd", "/egd")
      .str("sslcrlpath", "/crl")
      .flag("ssltr", true);
  // The private key comes as a nested map with a data field, and nothing of it shows up in the
  // printed factory.
  Map fileData;
  fileData.str("data", "...");
  factory.map("sslpk", fileData);
  Map reply;
  // status and found are message properties, while the factory itself is a map field of the reply.
  reply.property("status", 0).property("found", true).map("factory", factory);
  EXPECT_EQ(print("show factory f", reply),
            " Factory                     = XATopicConnectionFactory\n"
            " JNDI Names                  = \"f\",\"g\"\n"
            " URL                         = tcp://a:1|tcp://b:2\n"
            " ClientID                    = client\n"
            " Load Balanced               = yes\n"
            " Metric                      = byte_rate\n"
            " connect_attempt_count       = 3\n"
            " reconnect_attempt_timeout   = 100\n"
            " ssl_vendor                  = openssl\n"
            " ssl_trusted                 = t0.pem\n"
            " ssl_trusted                 = t1.pem\n"
            " ssl_verify_host             = disabled\n"
            " ssl_verify_hostname         = enabled\n"
            " ssl_auth_only               = enabled\n"
            " ssl_identity                = id.p12\n"
            " ssl_issuer                  = i.pem\n"
            " ssl_ciphers                 = ALL\n"
            " ssl_renegotiate_size        = 1MB\n"
            " ssl_renegotiate_interval    = 60\n"
            " ssl_rand_egd                = /egd\n");
}

TEST_F(FactoryPrinters, FactoryEdges) {
  {
    // One URL is no load balancing, whatever the metric.
    Map factory;
    factory.i32("ft", 1).str("url", "tcp://a:1").i32("metric", 1);
    Map reply;
    reply.property("status", 0).property("found", true).map("factory", factory);
    EXPECT_EQ(print("show factory f", reply),
              " Factory                     = QueueConnectionFactory\n"
              " JNDI Names                  = <none>\n"
              " URL                         = tcp://a:1\n"
              " ClientID                    = \n"
              " Load Balanced               = no\n");
  }
  {
    Map factory;
    // Two URLs with no metric field still print "Load Balanced = no".
    factory.i32("ft", 0).str("url", "tcp://a:1|tcp://b:1");
    Map reply;
    reply.property("status", 0).property("found", true).map("factory", factory);
    EXPECT_NE(print("show factory f", reply).find(" Load Balanced               = no\n"), std::string::npos);
  }
  // A reply whose found is false and one whose found is true but has no factory map print the same
  // not-found line.
  Map notFound;
  notFound.property("status", 0).property("found", false);
  EXPECT_EQ(print("show factory f", notFound), "Factory 'f' not found\n");
  Map withoutMap;
  withoutMap.property("status", 0).property("found", true);
  EXPECT_EQ(print("show factory f", withoutMap), "Factory 'f' not found\n");
  // A failing status prints the err text after "Error: ".
  Map failed;
  failed.property("status", VEXA_NOT_PERMITTED).property("err", "no");
  EXPECT_EQ(print("show factory f", failed), "Error: no\n");
}

TEST_F(FactoryPrinters, FactoryListing) {
  Map empty;
  // A count of zero prints a single line and no header.
  empty.property("status", 0).i32("n", 0);
  EXPECT_EQ(print("show factories", empty), "No factories found\n");
  Map a;
  names(a, {"QueueConnectionFactory"});
  Map first;
  first.i32("ft", 1).flag("xa", false).map("aset", a);
  Map second;
  second.i32("ft", 0).flag("xa", true);
  Map reply;
  reply.property("status", 0).i32("n", 3).map("f0", first).map("f1", second);
  EXPECT_EQ(print("show factories", reply),
            "Factory Type             JNDI Names\n"
            "QueueConnectionFactory   \"QueueConnectionFactory\"\n"
            "XAConnectionFactory      <none>\n"
            "Error: out of memory or invalid server response\n");
}

TEST_F(FactoryPrinters, JndiName) {
  Map others;
  names(others, {"b", "c"});
  Map factory;
  // at=4 marks a factory, matching "show jndinames factory". The obj map is shown by its type (ft
  // 2 is TopicConnectionFactory), then URL and ClientID quoted, each on its own line.
  factory.i32("ft", 2).str("url", "tcp://7222").str("cid", "id");
  Map reply;
  reply.property("status", 0).property("found", true).i32("at", 4).map("obj", factory).map("aset", others);
  EXPECT_EQ(print("show jndiname a", reply),
            " JNDI Name:     a\n"
            " Other names:   \"b\",\"c\"\n"
            " Object Type:   TopicConnectionFactory\n"
            " Object Info:   URL='tcp://7222'\n"
            "                ClientID='id'\n");
  Map dest;
  dest.i32("dt", 7).str("dn", "x");
  Map destReply;
  destReply.property("status", 0).property("found", true).i32("at", 3).map("obj", dest);
  EXPECT_EQ(print("show jndiname a", destReply),
            " JNDI Name:     a\n"
            " Other names:   <none>\n"
            " Object Type:   ???\n"
            " Object Info:   Name='x'\n");
  // found is true but there is no obj map, so the not-found line is printed.
  Map noObject;
  noObject.property("status", 0).property("found", true);
  EXPECT_EQ(print("show jndiname a", noObject), "JNDI name 'a' not found\n");
  Map failed;
  // Without an err text, the printer prints "<reason not known>" and returns VEXA_EXCEPTION
  // instead of the reply's VEXA_INVALID_ARG.
  failed.property("status", VEXA_INVALID_ARG);
  int rc = 0;
  EXPECT_EQ(print("show jndiname a", failed, &rc), "Error: <reason not known>\n");
  EXPECT_EQ(rc, VEXA_EXCEPTION);
}

TEST_F(FactoryPrinters, JndiNameListingIsSortedAndWidensForLongNames) {
  Map empty;
  empty.property("status", 0).i32("n", 0);
  EXPECT_EQ(print("show jndinames", empty), "No JNDI names found\n");
  Map f;
  f.i32("ft", 1).flag("xa", true).str("url", "tcp://h:1");
  Map t;
  t.i32("dt", 2).str("dn", "news");
  Map q;
  q.i32("dt", 1).str("dn", "orders");
  // The expected order puts "a-rather…" before "Mid", which a plain byte comparison would reverse,
  // so the listing sorts ignoring case. A factory with ft 1 and xa shows as XAQCF with its URL; a
  // destination shows its dn.
  Map e0, e1, e2;
  e0.str("alias", "zeta").i32("at", 4).map("obj", f);
  e1.str("alias", "a-rather-long-jndi-name").i32("at", 3).map("obj", t);
  e2.str("alias", "Mid").i32("at", 3).map("obj", q);
  Map reply;
  reply.property("status", 0).i32("n", 3).map("a0", e0).map("a1", e1).map("a2", e2);
  // The name column is the 23-character longest name plus two spaces, 25 wide, while with only "b"
  // below it is 16.
  EXPECT_EQ(print("show jndinames", reply),
            "JNDI Name                Type   Object Info\n"
            "a-rather-long-jndi-name  Topic  news\n"
            "Mid                      Queue  orders\n"
            "zeta                     XAQCF  tcp://h:1\n");
  // An entry with an alias but no at or obj gets past the header, then fails.
  Map bad;
  bad.str("alias", "b");
  Map malformed;
  malformed.property("status", 0).i32("n", 1).map("a0", bad);
  EXPECT_EQ(print("show jndinames", malformed),
            "JNDI Name       Type   Object Info\n"
            "Error: Out of memory or malformed server response\n");
  // With a0 missing altogether, not even the header is printed, unlike the entry above that exists
  // but lacks its type and object.
  Map missing;
  missing.property("status", 0).i32("n", 2);
  EXPECT_EQ(print("show jndinames", missing), "Error: Out of memory or malformed server response\n");
}

}  // namespace
