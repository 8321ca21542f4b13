// Transports and DXCM listeners in the shell: the requests their command
// lines build, the one line a bad line prints instead, and the printers fed
// with replies the test server never sends.
#include "commands/builders.h"
#include "commands/commands.h"
#include "console/shell.h"
#include "fake_server.h"

#include "vexa/status.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using admintest::Map;

// Fixture with nothing of its own, using ShellTest's build and print helpers.
class TransportCommands : public admintest::ShellTest {};

// Each line must build one request with the given printer id and request text. "show transports"
// always carries details false. A listener command with three words sends tport, name and dest,
// and with two words it sends no tport. A ledger request without a pattern sends ">", and there
// tport and pattern sit before the bar with code.
TEST_F(TransportCommands, Requests) {
  struct Case {
    std::string line;
    int id;
    std::string request;
  };
  const Case cases[] = {
      {"show transports", 120, "details:bool=false code:int=207 | "},
      {"show transport cm1", 121, "code:int=208 | tport:str=cm1"},
      {"create dxcmlistener cm1 l1 a.>", 104, "code:int=203 | tport:str=cm1 name:str=l1 dest:str=a.>"},
      {"create dxcmlistener l1 a.>", 104, "code:int=203 | name:str=l1 dest:str=a.>"},
      {"delete dxcmlistener cm1 l1 a.>", 105, "code:int=204 | tport:str=cm1 name:str=l1 dest:str=a.>"},
      {"show dxcmlisteners", 107, "code:int=206 | "},
      {"show dxcmtransportledger cm1", 106, "tport:str=cm1 pattern:str=> code:int=205 | "},
      {"show dxcmtransportledger cm1 a.*", 106, "tport:str=cm1 pattern:str=a.* code:int=205 | "},
  };
  // id starts at -1 so a build that never writes it fails.
  for (const Case& c : cases) {
    int id = -1;
    EXPECT_EQ(build(c.line, &id), c.request) << c.line;
    EXPECT_EQ(id, c.id) << c.line;
  }
}

// Each bad line prints one message and builds no request. The listener and subject-pattern
// messages have no "Error: " prefix.
TEST_F(TransportCommands, SyntaxErrorsSendNothing) {
  struct Case {
    std::string line;
    std::string output;
    int status;
  };
  const Case cases[] = {
      {"create dxcmlistener", "Invalid first argument (transport or name)\n", VEXA_INVALID_ARG},
      {"create dxcmlistener l1", "Invalid second argument (name or subject)\n", VEXA_INVALID_ARG},
      {"delete dxcmlistener t l1 \"open", "Invalid third argument (subject)\n", VEXA_INVALID_ARG},
      {"show transport", "Error: Transport name not specified or too long\n", VEXA_EXCEPTION},
      {"show dxcmtransportledger", "Error: Transport name not specified or too long\n", VEXA_EXCEPTION},
      {"show dxcmtransportledger cm1 \"open", "Invalid dxcm subject pattern\n", VEXA_EXCEPTION},
  };
  // Only the printed text is compared; the status column of each case is not checked by this loop.
  for (const Case& c : cases) {
    EXPECT_EQ(build(c.line), "<failed> " + c.output) << c.line;
  }
}

// Create and delete echo the quoted words from the command line. With a transport word, the
// already-exists message also names the transport.
TEST_F(TransportCommands, Printers) {
  Map created;
  created.property("status", 0);
  EXPECT_EQ(print("create dxcmlistener l1 a", created), "dxcmlistener 'l1' 'a' has been created\n");
  Map exists;
  exists.property("status", VEXA_ALREADY_EXISTS);
  EXPECT_EQ(print("create dxcmlistener t l1 a", exists), "Error: dxcmlistener 't' 'l1' 'a' already exists\n");
  Map gone;
  gone.property("status", 0).property("found", false);
  EXPECT_EQ(print("delete dxcmlistener l1 a", gone), "dxcmlistener 'l1' 'a' not found\n");

  // Listings: entries up to the first missing one, sorted.
  Map transports;
  // Listing stops at the first missing index: tport_2 is absent, so "late" under tport_3 never
  // prints. Rows are sorted by name, with type 3 shown as QK and type 9 as UNKNOWN.
  transports.property("status", 0).str("tport_0", "zeta").i32("type_0", 3).str("tport_1", "alpha").i32("type_1", 9).str("tport_3", "late");
  EXPECT_EQ(print("show transports", transports),
            "  Transport name  Type\n"
            "  alpha           UNKNOWN\n"
            "  zeta            QK\n");
  // A status with no entries prints the empty-listing line for each command.
  Map none;
  none.property("status", 0);
  EXPECT_EQ(print("show transports", none), "No transports found\n");
  EXPECT_EQ(print("show dxcmlisteners", none), "No dxcm listeners found\n");
  // A refused listing is an error, not an empty list.
  Map refused;
  refused.property("status", VEXA_NOT_PERMITTED).property("err", "Not authorized to execute command.");
  // silent has no status property at all. Both listings then print the placeholder reason and
  // return VEXA_EXCEPTION, while refused returns its own VEXA_NOT_PERMITTED.
  Map silent;
  for (const char* line : {"show transports", "show dxcmlisteners"}) {
    int rc = 0;
    EXPECT_EQ(print(line, refused, &rc), "Error: Not authorized to execute command.\n") << line;
    EXPECT_EQ(rc, VEXA_NOT_PERMITTED) << line;
    EXPECT_EQ(print(line, silent, &rc), "Error: <reason not known>\n") << line;
    EXPECT_EQ(rc, VEXA_EXCEPTION) << line;
  }

  // One subject map keyed by its name carries s, ls, tm and ts, plus listeners n_i, lc_i and d_i.
  // Listeners print sorted by name, and d true puts "*" before a row.
  Map ledger;
  Map subject;
  subject.str("s", "a.b").i64("ls", 42).i32("tm", 3).i32("ts", 300);
  subject.str("n_0", "zed").i64("lc_0", 40).flag("d_0", true).str("n_1", "amy").i64("lc_1", 42).flag("d_1", false);
  ledger.property("status", 0).property("pattern", "a.>").map("a.b", subject);
  EXPECT_EQ(print("show dxcmtransportledger t a.>", ledger),
            " Subject: a.b\n"
            "   seq num of last sent msg:   42\n"
            "   total msgs stored:          3 msgs\n"
            "   total size:                 300 bytes\n"
            "   listeners:\n"
            "     name                      last conf seq num\n"
            "     amy                                      42\n"
            "   * zed                                      40\n");
  // A reply without a status prints the malformed-response line instead of an error.
  Map malformed;
  EXPECT_EQ(print("show dxcmtransportledger t", malformed), "Malformed response from server\n");
  // A ledger failure prints err as it stands, without an "Error: " prefix.
  Map failed;
  failed.property("status", VEXA_NOT_FOUND).property("err", "Transport 't' not found");
  EXPECT_EQ(print("show dxcmtransportledger t", failed), "Transport 't' not found\n");
}

}  // namespace
