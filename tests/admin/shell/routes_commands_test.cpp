// Routes in the shell: the requests their command lines build, the one line
// a bad line prints instead, and the printers fed with replies of connected,
// suspended and stalled routes the test server never has.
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

// Every test in this fixture runs with scriptMode set, both for the request builders and the
// printers.
class RouteCommands : public admintest::ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    shell().scriptMode = true;
  }
};

TEST_F(RouteCommands, Requests) {
  // ssl_password is sent mangled. The expected byte count comes from the library's block size for
  // the 2-byte "pw", so the test does not depend on its value.
  std::string password = "bytes[" + std::to_string(vex::_vexa_MangledBlockSize(std::strlen("pw"))) + "]";
  struct Case {
    std::string line;
    int id;
    std::string request;
  };
  // Each request is dumped as "code:int=N |" followed by its fields. "1hop" sends zoneType 1 and
  // "mhop" sends 0. Parameter names match in any case (ZONE_TYPE), and the route name is appended
  // last.
  const Case cases[] = {
      {"create route r url=tcp://h:7222 zone_type=1hop", 58,
       "code:int=92 | url:str=tcp://h:7222 zoneType:short=1 name:str=r"},
      {"create route r url=tcp://h:1 zone_name=z ZONE_TYPE=mhop", 58,
       "code:int=92 | url:str=tcp://h:1 zoneName:str=z zoneType:short=0 name:str=r"},
      {"addprop route r outgoing_topic=T1 selector=\"x > 1\"", 63, "code:int=95 | EXPT:T1:str=x > 1 name:str=r"},
      {"setprop route r incoming_topic=t.in selector=\"a = 'b'\" url=tcp://h:2", 62,
       "code:int=97 | IMPT:t.in:str=a = 'b' url:str=tcp://h:2 name:str=r"},
      // Removing needs no selector: the next pair is sent as its value and read on its own.
      {"removeprop route r outgoing_topic=T1 ssl_ciphers=ALL", 64,
       "code:int=96 | EXPT:T1:str=ALL sslcip:str=ALL name:str=r"},
      {"removeprop route r incoming_topic=T2", 64, "code:int=96 | IMPT:T2:str= name:str=r"},
      {"removeprop route r ssl_password=pw", 64, "code:int=96 | sslpsw:bytes[0] name:str=r"},
      {"addprop route r ssl_password=pw ssl_trusted=a.pem", 63,
       "code:int=95 | sslpsw:" + password + " nssltrst:int=1 ssltrst0:str=a.pem name:str=r"},
      {"addprop route r ssl_password=", 63, "code:int=95 | sslpsw:bytes[0] name:str=r"},
      {"delete route r", 59, "code:int=93 | name:str=r"},
      {"show route r", 61, "code:int=90 | name:str=r"},
      {"show routes", 60, "code:int=91 | "},
      {"suspend route r", 132, "code:int=212 | name:str=r"},
      {"resume route r", 133, "code:int=213 | name:str=r"},
  };
  // build() returns the dumped request, and id receives the command number it chose.
  for (const Case& c : cases) {
    int id = -1;
    EXPECT_EQ(build(c.line, &id), c.request) << c.line;
    EXPECT_EQ(id, c.id) << c.line;
  }
}

TEST_F(RouteCommands, SyntaxErrorsSendNothing) {
  struct Case {
    std::string line;
    std::string output;
  };
  // A 256-character route, topic or password is rejected as too long. "show route" words its
  // message slightly differently ("is not specified"). A topic pair without a following selector
  // is refused, as is removing or emptying the URL.
  const Case cases[] = {
      {"create route", "Error: Route name not specified or too long\n"},
      {"create route " + std::string(256, 'r') + " url=u", "Error: Route name not specified or too long\n"},
      {"show route", "Error: Route name is not specified or too long\n"},
      {"delete route", "Error: Route name not specified or too long\n"},
      {"suspend route", "Error: Route name not specified or too long\n"},
      {"create route r", "Error: Route URL must be specified\n"},
      {"create route r zone_name=z url=", "Error: Route URL must be specified\n"},
      {"setprop route r url=", "Error: Route URL can not be set to empty string\n"},
      {"addprop route r url=", "Error: Route URL can not be set to empty string\n"},
      {"removeprop route r url=tcp://h:1", "Error: Route URL can not be removed\n"},
      {"create route r url=u zone_type=2hop", "Error: Invalid zone type\n"},
      {"create route r url=u =x", "Error: Missing parameter name\n"},
      {"create route r url=\"open", "Error: Syntax error\n"},
      {"addprop route r outgoing_topic=T1", "Error: 'outgoing_topic' or 'incoming_topic' must be followed by 'selector' parameter\n"},
      {"setprop route r incoming_topic=T1 url=u", "Error: 'outgoing_topic' or 'incoming_topic' must be followed by 'selector' parameter\n"},
      {"addprop route r outgoing_topic=\"\" selector=x", "Error: Topic name not specified or too long\n"},
      {"addprop route r outgoing_topic=" + std::string(256, 't') + " selector=x",
       "Error: Topic name not specified or too long\n"},
      {"addprop route r outgoing_topic=T1 selector=", "Error: Missing selector specification\n"},
      {"addprop route r ssl_vendor=x", "Error: parameter 'ssl_vendor' is invalid or can not be specified\n"},
      {"addprop route r clientID=x", "Error: parameter 'clientID' is invalid or can not be specified\n"},
      {"addprop route r ssl_renegotiate_interval=3", "Error: Syntax error or value out of range\n"},
      {"addprop route r ssl_password=" + std::string(256, 'p'), "Error: password too long\n"},
  };
  for (const Case& c : cases) {
    // A refused line yields "<failed> " plus the one error line it printed, and no request.
    EXPECT_EQ(build(c.line), "<failed> " + c.output) << c.line;
  }
}

class RoutePrinters : public admintest::ShellTest {};

TEST_F(RoutePrinters, Results) {
  struct Case {
    const char* line;
    int status;
    int found;  // -1: absent
    bool promoted;
    const char* output;
    bool echoed;
    int result;
  };
  // Unlike the destination printers, the result follows the status: a failed delete or resume
  // returns VEXA_NOT_FOUND even while printing only "not found". A status of 0 returns 0 even when
  // the reply says not found.
  const Case cases[] = {
      {"create route r url=tcp://h:1", 0, -1, false, "Route 'r' to 'tcp://h:1' has been added\n", true, 0},
      {"create route r url=tcp://h:1", 0, -1, true,
       "Route 'r' to 'tcp://h:1' has been created (promoted from passive to active)\n", true, 0},
      {"create route r url=tcp://h:1", VEXA_ALREADY_EXISTS, -1, false, "Error: exists\n", false,
       VEXA_ALREADY_EXISTS},
      {"delete route r", 0, -1, false, "Route r has been deleted\n", true, 0},
      {"delete route r", 0, 0, false, "Route r not found\n", true, 0},
      {"delete route r", VEXA_NOT_FOUND, -1, false, "Route r not found\n", true, VEXA_NOT_FOUND},
      {"suspend route r", 0, -1, false, "Route 'r' has been suspended\n", true, 0},
      {"suspend route r", 0, 0, false, "Route 'r' not found\n", true, 0},
      {"resume route r", 0, 1, false, "Route 'r' has been resumed\n", true, 0},
      {"resume route r", VEXA_NOT_FOUND, -1, false, "Route 'r' not found\n", true, VEXA_NOT_FOUND},
      {"resume route r", VEXA_NOT_PERMITTED, -1, false, "Error: exists\n", false, VEXA_NOT_PERMITTED},
      {"setprop route r url=u", 0, 1, false, "Route 'r' has been modified\n", true, 0},
      {"addprop route r url=u", 0, -1, false, "Route 'r' not found\n", false, 0},
      // A refused change fails the command, so that a script stops there.
      {"removeprop route r zone_name=z", VEXA_INVALID_ARG, -1, false, "Error: exists\n", false, VEXA_INVALID_ARG},
      {"setprop route r url=u", VEXA_NOT_PERMITTED, -1, false, "Error: exists\n", false, VEXA_NOT_PERMITTED},
  };
  for (bool echo : {true, false}) {
    admin_set_echo(echo);
    for (const Case& c : cases) {
      Map reply;
      reply.property("status", c.status);
      // Every failed reply carries err "exists", which shows where a printer repeats the server
      // text and where it uses its own.
      if (c.status != 0) reply.property("err", "exists");
      if (c.found >= 0) reply.property("found", c.found == 1);
      // promoted is written only when true, so a missing flag must read as not promoted.
      if (c.promoted) reply.flag("promoted", true);
      int rc = -1;
      std::string output = print(c.line, reply, &rc);
      // With echo off, echoed lines vanish but the result is unchanged.
      EXPECT_EQ(output, !echo && c.echoed ? "" : c.output) << c.line << " echo " << echo;
      EXPECT_EQ(rc, c.result) << c.line;
    }
  }
  // Restores echo, so later tests see the default.
  admin_set_echo(true);
}

TEST_F(RoutePrinters, RouteListingShowsStateInTheZoneTypeColumn) {
  Map suspended;
  // This route is both suspended and stalled; the listing shows only <SUSPENDED>.
  suspended.str("name", "zeta")
      .str("url", "tcp://a-long-host-name:7222")
      .str("zoneName", "z")
      .i16("zoneType", 0)
      .flag("static", true)
      .flag("suspended", true)
      .flag("stalled", true)
      .i64("connid", 5);
  Map stalled;
  // Without connid, the ConnID column shows "-". A static route shows "A" and a non-static one
  // shows "P".
  stalled.str("name", "alpha").str("url", "tcp://b:1").i16("zoneType", 1).flag("static", false).flag("stalled", true);
  Map reply;
  reply.property("status", 0).i32("n", 2).map("r0", suspended).map("r1", stalled);
  // Rows are sorted by name, though r0 is zeta. The URL column grows to fit the longest URL plus
  // two spaces. zoneType 0 shows "m" and 1 shows "1", followed by the state.
  EXPECT_EQ(print("show routes", reply),
            "Route       T    ConnID  URL                          ZoneName    ZoneType\n"
            "alpha       P         -  tcp://b:1                                1 <STALLED>\n"
            "zeta        A         5  tcp://a-long-host-name:7222  z           m <SUSPENDED>\n");
  Map none;
  none.property("status", 0).i32("n", 0);
  EXPECT_EQ(print("show routes", none), "No routes found\n");
  Map missing;
  missing.property("status", 0).i32("n", 1);
  // n says one route, but r0 is missing, so the printer reports an error instead of a row.
  EXPECT_EQ(print("show routes", missing), "Error: Out of memory\n");
}

TEST_F(RoutePrinters, ConnectedRouteWithSslAndSelectors) {
  Map out;
  out.str("topic", "t.out").str("sel", "x > 1").flag("out", true);
  Map in;
  in.str("topic", "t.in").str("sel", "").flag("out", false);
  Map reply;
  // zoneType 1 prints "1hop". With no zoneName, "default_mhop_zone" is shown. A connid marks the
  // route Connected, with its id.
  reply.property("status", 0)
      .property("found", true)
      .str("url", "tcp://h:7222")
      .i16("zoneType", 1)
      .flag("static", false)
      .i64("connid", 12)
      .flag("stalled", true)
      .str("ssliden", "id.pem")
      .i32("nssltrst", 1)
      .str("ssltrst0", "ca.pem")
      .map("sel0", out)
      .map("sel1", in);
  // An outgoing selector prints as outgoing_topic, and an incoming one as incoming_topic. An empty
  // selector is shown as "".
  EXPECT_EQ(print("show route r", reply),
            " Route                       = r\n"
            " URL                         = tcp://h:7222\n"
            " Zone Type                   = 1hop\n"
            " Zone Name                   = default_mhop_zone\n"
            " Config                      = Created dynamically by remote host\n"
            " Status                      = Connected,  id=12 <STALLED>\n"
            " ssl_trusted                 = ca.pem\n"
            " ssl_identity                = id.pem\n"
            " outgoing_topic = 't.out'\n"
            "       selector = \"x > 1\"\n"
            " incoming_topic = 't.in'\n"
            "       selector = \"\"\n");
  Map absent;
  absent.property("status", 0);
  // A status of 0 without found prints "Route 'r' not found".
  EXPECT_EQ(print("show route r", absent), "Route 'r' not found\n");
}

}  // namespace
