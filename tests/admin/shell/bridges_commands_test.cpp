// Bridges in the shell: the requests their command lines build, the one line
// a bad line prints instead, and the tables of their replies.
#include "commands/builders.h"
#include "commands/commands.h"
#include "console/shell.h"
#include "fake_server.h"

#include "vexa/status.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using admintest::Map;

// build returns a line's request as text, or "<failed> " followed by what the shell printed; print
// feeds a reply map to the command's printer and returns what it printed.
class BridgeCommands : public admintest::ShellTest {};

TEST_F(BridgeCommands, Requests) {
  struct Case {
    std::string line;
    int id;
    std::string request;
  };
  // Request text puts the header fields before " | " and the body after, each as name:type=value;
  // keywords ignore case, s/t are short for source/target, and body fields follow the order of the
  // line's parameters.
  const Case cases[] = {
      {"create bridge s=topic:A t=queue:B", 140, "code:int=220 | st:int=2 sn:str=A tt:int=1 tn:str=B"},
      {"create bridge target=Q=b.c selector=\"x = 1\" SOURCE=t:a.b", 140,
       "code:int=220 | tt:int=1 tn:str=b.c sel:str=x = 1 st:int=2 sn:str=a.b"},
      {"delete bridge source=queue:a target=topic:b", 141, "code:int=221 | st:int=1 sn:str=a tt:int=2 tn:str=b"},
      {"show bridges", 122, "type:int=0 code:int=209 | "},
      {"show bridges t.>", 122, "type:int=0 pattern:str=t.> code:int=209 | "},
      {"show bridges TYPE=queue q.*", 122, "type:int=1 pattern:str=q.* code:int=209 | "},
      {"show bridges type=t", 122, "type:int=2 code:int=209 | "},
      {"show bridge topic t.a", 123, "type:int=2 pattern:str=t.a code:int=210 | "},
  };
  // topic:A traces to st:int=2 and queue:B to tt:int=1; type=queue sends 1, type=t sends 2, and no
  // type sends 0.
  for (const Case& c : cases) {
    int id = -1;
    EXPECT_EQ(build(c.line, &id), c.request) << c.line;
    EXPECT_EQ(id, c.id) << c.line;
  }
}

TEST_F(BridgeCommands, SyntaxErrorsSendNothing) {
  struct Case {
    std::string line;
    std::string output;
  };
  // Each of these lines fails while parsing, before a request exists, and prints one error line
  // naming the part at fault.
  const Case cases[] = {
      {"create bridge s=topic:A s=topic:B t=queue:C", "Error: duplicate source parameter\n"},
      {"create bridge s=topic:A t=queue:C target=queue:D", "Error: duplicate target parameter\n"},
      {"create bridge s=topic:A selector=a selector=b", "Error: duplicate selector parameter\n"},
      {"delete bridge s=topic:A t=queue:C selector=a", "Error: syntax error\n"},
      {"create bridge s=topic:A from=x", "Error: syntax error\n"},
      {"create bridge s=topic:A =x", "Error: syntax error\n"},
      {"create bridge s=topic:A plain", "Error: syntax error\n"},
      {"create bridge " + std::string(16, 'k') + "=x", "Error: syntax error\n"},
      {"create bridge s=topic", "Error: syntax error in source destination parameter\n"},
      {"create bridge s=stream:A", "Error: syntax error in source destination parameter\n"},
      {"create bridge s=topic:", "Error: syntax error in source destination parameter\n"},
      {"create bridge s=topic:A t=:B", "Error: syntax error in target destination parameter\n"},
      {"create bridge s=topic:" + std::string(255, 'n') + " t=queue:B",
       "Error: syntax error in source destination parameter\n"},
      {"create bridge s=topic:A \"t=queue:B", "Error: syntax error or parameter too long\n"},
      {"create bridge t=queue:B", "Error: source destination not specified\n"},
      {"delete bridge s=queue:B", "Error: target destination not specified\n"},
      {"show bridges type=stream", "Error: Invalid 'type' parameter\n"},
      {"show bridges type=", "Error: Invalid 'type' parameter\n"},
      {"show bridge", "Error: Missing 'type' parameter\n"},
      {"show bridge stream x", "Error: Invalid 'type' parameter\n"},
      {"show bridge queue", "Error: Missing 'destination-name' parameter\n"},
  };
  for (const Case& c : cases) {
    // The "<failed> " prefix shows no request was built.
    EXPECT_EQ(build(c.line), "<failed> " + c.output) << c.line;
  }
}

TEST_F(BridgeCommands, Printers) {
  struct Case {
    const char* line;
    int status;
    int found;
    const char* output;
    int result;
  };
  // Status 0 prints success, but found false on delete prints "not found" with result 0; a nonzero
  // status prints err and returns it, while VEXA_NOT_FOUND on delete prints "not found" yet still
  // returns the status.
  const Case cases[] = {
      {"create bridge s=t:a t=q:b", 0, -1, "Bridge has been created\n", 0},
      {"create bridge s=t:a t=q:b", VEXA_ALREADY_EXISTS, -1, "Error: why\n", VEXA_ALREADY_EXISTS},
      {"delete bridge s=t:a t=q:b", 0, -1, "Bridge has been deleted\n", 0},
      {"delete bridge s=t:a t=q:b", 0, 0, "Bridge not found\n", 0},
      {"delete bridge s=t:a t=q:b", VEXA_NOT_FOUND, -1, "Bridge not found\n", VEXA_NOT_FOUND},
      {"delete bridge s=t:a t=q:b", VEXA_INVALID_NAME, -1, "Error: why\n", VEXA_INVALID_NAME},
  };
  for (const Case& c : cases) {
    Map reply;
    reply.property("status", c.status).property("err", "why");
    // found = -1 leaves the field out of the reply altogether.
    if (c.found >= 0) reply.property("found", c.found == 1);
    int rc = -1;
    EXPECT_EQ(print(c.line, reply, &rc), c.output) << c.line;
    EXPECT_EQ(rc, c.result) << c.line;
  }

  // Listings: entries up to the first missing one, by name then kind.
  Map a, b, c, late;
  // dt gives the type letter (1 shows Q, 2 shows T); qc and tc are the target counts.
  a.str("dn", "orders.very.long.name").i32("dt", 2).i32("qc", 1).i32("tc", 2).str("sel", "x > 1");
  b.str("dn", "Orders").i32("dt", 1).i32("qc", 0).i32("tc", 1);
  c.str("dn", "orders.very.long.name").i32("dt", 1).i32("qc", 3).i32("tc", 0);
  late.str("dn", "late").i32("dt", 1);
  Map reply;
  // bridge3 is missing, so the listing stops there and late is never shown.
  reply.property("status", 0).map("bridge0", a).map("bridge1", b).map("bridge2", c).map("bridge4", late);
  // Sorted by name in byte order ("Orders" before "orders..."), then Q before T for the same name.
  EXPECT_EQ(print("show bridges", reply),
            "  Source Name            Queue Targets  Topic Targets\n"
            "Q Orders                             0              1\n"
            "Q orders.very.long.name              3              0\n"
            "T orders.very.long.name              1              2\n");
  // The same entries read as targets; only a has a selector.
  EXPECT_EQ(print("show bridge topic t", reply),
            " Target Name           Type  Selector\n"
            " Orders                   Q  \n"
            " orders.very.long.name    Q  \n"
            " orders.very.long.name    T  x > 1\n");
  Map empty;
  empty.property("status", 0);
  // Status 0 with no entries prints the not-found message.
  EXPECT_EQ(print("show bridges", empty), "No bridges found\n");
  EXPECT_EQ(print("show bridge queue q", empty), "Bridge not found\n");

  // A refused listing is an error, not an empty list.
  Map refused;
  refused.property("status", VEXA_NOT_PERMITTED).property("err", "Not authorized to execute command.");
  Map silent;
  for (const char* line : {"show bridges", "show bridge queue q"}) {
    int rc = 0;
    EXPECT_EQ(print(line, refused, &rc), "Error: Not authorized to execute command.\n") << line;
    EXPECT_EQ(rc, VEXA_NOT_PERMITTED) << line;
    // A reply without any status prints an unknown reason and returns VEXA_EXCEPTION.
    EXPECT_EQ(print(line, silent, &rc), "Error: <reason not known>\n") << line;
    EXPECT_EQ(rc, VEXA_EXCEPTION) << line;
  }
}

}  // namespace
