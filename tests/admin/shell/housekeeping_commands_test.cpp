// Stored messages, prepared transactions and the server's housekeeping in the
// shell: the requests each line builds, the one line a bad line prints
// instead, and what the printers make of the replies.
#include "commands/builders.h"
#include "commands/commands.h"
#include "console/shell.h"
#include "fake_server.h"

#include "vexa/internal/mangle.h"
#include "vexa/internal/xid.h"
#include "vexa/status.h"
#include "vexa/vexa.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using admintest::Map;

// These tests drive the shell's line parser and reply printers through the ShellTest helpers
// build, print, capture and captured. They compare the request's printed description, or the
// captured console text.
class HousekeepingCommands : public admintest::ShellTest {
 protected:
  // Builds a line that warns but still sends: the request and the warning.
  std::string buildWarned(const std::string& line, std::string* warning) {
    int id = 0;
    MessagePtr request;
    // Capturing starts before the build, because the warning is printed while the request is being
    // built.
    capture();
    int rc = admin_build_request(line.c_str(), id, request);
    *warning = captured();
    EXPECT_EQ(rc, 0) << line;
    // If no request was made, "<failed>" is returned so that the comparison shows the failure
    // instead of dereferencing null.
    return request ? admintest::describeRequest(request.get()) : "<failed>";
  }

  // The wire form of a text message with this message ID.
  static std::string wireOf(const char* id, const char* text) {
    vexaMsg m = nullptr;
    EXPECT_EQ(vexaTextMsg_Create(&m), VEXA_OK);
    vexaTextMsg_SetText(m, text);
    if (id != nullptr) vexaMsg_SetMessageID(m, id);
    const void* bytes = nullptr;
    std::uint32_t size = 0;
    EXPECT_EQ(vexaMsg_GetAsBytes(m, &bytes, &size), VEXA_OK);
    // The bytes are copied into the string before the message is destroyed, so the returned wire
    // form never depends on the message's storage.
    std::string wire(static_cast<const char*>(bytes), size);
    vexaMsg_Destroy(m);
    return wire;
  }

  static void bytes(Map& map, const char* name, const std::string& value) {
    // The length is passed explicitly, so empty values and values with embedded zero bytes are
    // stored as given.
    vexaMapMsg_SetBytes(map.get(), name, value.data(), static_cast<std::uint32_t>(value.size()));
  }

  static void xid(Map& map, std::int32_t format, const std::string& gtrid, const std::string& bqual, char state,
                  std::int32_t index) {
    vexaXid x{};
    // The identifier data is the gtrid bytes followed directly by the bqual bytes, and each length
    // tells where one ends. For example, "abc" + "AB" with lengths 3 and 2.
    std::string data = gtrid + bqual;
    ASSERT_EQ(vex::_vexaXid_Init(&x, format, static_cast<std::int32_t>(gtrid.size()),
                                 static_cast<std::int32_t>(bqual.size()), data.data()),
              VEXA_OK);
    // The XID is stored in the map together with its state letter, under the given index, so a
    // reply can hold several XIDs.
    ASSERT_EQ(vex::_vexaXid_SetProperty(vex::_vexaXid_MessageSetter, map.get(), &x, state, index), VEXA_OK);
  }
};

// Each line maps to one request description. Message IDs of up to 255 characters are taken, quotes
// keep inner blanks, and words after the ID or store are ignored. Store words may be abbreviated
// and match in any case ("a" is 2, "Synchronous" is 1), and "show db" with no usable store sends
// 3.
TEST_F(HousekeepingCommands, Requests) {
  struct Case {
    std::string line;
    std::string request;
  };
  const Case cases[] = {
      {"show message ID:1", "code:int=110 | mid:str=ID:1"},
      {"show message " + std::string(255, 'i'), "code:int=110 | mid:str=" + std::string(255, 'i')},
      {"delete message \"ID:a b\" more", "code:int=111 | mid:str=ID:a b"},
      {"show messages corr", "code:int=112 | cor:str=corr"},
      {"show transactions", "code:int=200 | "},
      {"compact a 60", "code:int=125 | store:int=2 time:long=60"},
      {"compact Synchronous  7", "code:int=125 | store:int=1 time:long=7"},
      {"show db", "code:int=126 | store:int=3"},
      {"db SYNC", "code:int=126 | store:int=1"},
      {"show db a extra", "code:int=126 | store:int=2"},
      {"show db \"open", "code:int=126 | store:int=3"},
      {"rotatelog now", "code:int=170 | "},
      {"updatecrl", "code:int=124 | "},
      {"show E4VEX", "code:int=22 | "},
      {"fail mark=m1 mode=count step=2",
       "code:int=990 | mnm:str=M1 can:bool=false im:int=1 is:int=2 ms:int=0 ic:int=1 fc:int=1 ft:int=0"},
      {"fail mark=m1 cancel", "code:int=990 | mnm:str=M1 can:bool=true"},
      {"fail MARK=Disk.Write  Mode=TIME step=5 maxstep=5 iter=3 fail=2 type=abort",
       "code:int=990 | mnm:str=DISK.WRITE can:bool=false im:int=2 is:int=5 ms:int=5 ic:int=3 fc:int=2 ft:int=-1"},
      {"fail mark=x mode=count step=1 type=7 maxstep= iter= fail= type=",
       "code:int=990 | mnm:str=X can:bool=false im:int=1 is:int=1 ms:int=0 ic:int=1 fc:int=1 ft:int=7"},
      {"fail mark=x cancel iter=1 fail=1 type=default", "code:int=990 | mnm:str=X can:bool=true"},
  };
  for (const Case& c : cases) EXPECT_EQ(build(c.line), c.request) << c.line;
}

TEST_F(HousekeepingCommands, TransactionRequestsCarryTheIdentifier) {
  struct Case {
    const char* line;
    int id;
    std::int32_t format;
    std::int32_t gtrid;
    std::int32_t bqual;
    std::string data;
  };
  const Case cases[] = {
      {"transaction commit 0 3 2 abc%41%42", 102, 0, 3, 2, "abcAB"},
      {"transaction rollback -7 1 0 %20", 103, -7, 1, 0, " "},
      // Fewer lengths than the text gives: the rest is not part of the identifier.
      {"transaction commit 5 1 1 xyz", 102, 5, 1, 1, "xy"},
  };
  for (const Case& c : cases) {
    MessagePtr request;
    int id = 0;
    std::string text = build(c.line, &id, &request);
    ASSERT_TRUE(request) << c.line << ": " << text;
    EXPECT_EQ(id, c.id) << c.line;
    // 102 is the id a commit line returns and 103 the id a rollback line returns. The request's
    // code is then 201 or 202.
    EXPECT_EQ(admintest::intProperty(request.get(), "code"), c.id == 102 ? 201 : 202) << c.line;
    std::int32_t count = 0;
    // The request must carry exactly one XID, stored under index 0.
    ASSERT_EQ(vex::_vexaXid_CountProperties(vex::_vexaXid_MessageGetter, request.get(), &count), VEXA_OK);
    EXPECT_EQ(count, 1) << c.line;
    vexaXid x{};
    std::int32_t trailer = -1;
    ASSERT_EQ(vex::_vexaXid_GetProperty(vex::_vexaXid_MessageGetter, request.get(), &x, &trailer, 0), VEXA_OK);
    EXPECT_EQ(trailer, 0) << c.line;
    EXPECT_EQ(x.formatID, c.format) << c.line;
    EXPECT_EQ(x.gtrid_length, c.gtrid) << c.line;
    EXPECT_EQ(x.bqual_length, c.bqual) << c.line;
    // Only the first gtrid + bqual bytes are compared, because bytes after them in x.data are not
    // part of the identifier.
    EXPECT_EQ(std::string(x.data, c.data.size()), c.data) << c.line;
  }
}

TEST_F(HousekeepingCommands, CompactWithoutUsableTimeWarnsAndSendsNoLimit) {
  // The number is read from the blank after the store word: a lone 0 does not read.
  for (const char* line : {"compact s", "compact sync 0", "compact a 5 x", "compact a 5 ", "compact a five",
                           "compact a 99999999999"}) {
    std::string warning;
    std::string request = buildWarned(line, &warning);
    EXPECT_EQ(warning, "Warning: no time limit on compaction specified\n") << line;
    EXPECT_NE(request.find("time:long=0"), std::string::npos) << line << ": " << request;
  }
}

TEST_F(HousekeepingCommands, BadLinesSendNothing) {
  // Transaction lines fail with this text when a field is missing or is not a number, a length is
  // negative, the lengths exceed the data (3 + 3 > 5), the data or lengths are over size, or a "%"
  // escape is cut short.
  const std::string badXid = "Invalid formatID, gtrid_length, bqual_length or data\n";
  struct Case {
    std::string line;
    std::string output;
  };
  // The first bad parameter decides the message. maxstep=3 below step=5 is refused, while the
  // equal values in Requests pass. A 128-character mark is too long, but 300 characters already
  // fail as a syntax error.
  const Case cases[] = {
      {"show message", "Error: Message ID not specified or too long\n"},
      {"show message " + std::string(256, 'i'), "Error: Message ID not specified or too long\n"},
      {"delete message \"\"", "Error: Message ID not specified or too long\n"},
      {"delete message \"open", "Error: Message ID not specified or too long\n"},
      {"show messages", "Error: Correlation ID not specified or too long\n"},
      {"transaction commit 0 3 2", badXid},
      {"transaction commit", badXid},
      {"transaction rollback x 1 0 a", badXid},
      {"transaction commit 0 -1 2 abc", badXid},
      {"transaction commit 0 3 3 abcAB", badXid},
      {"transaction commit 0 100 29 " + std::string(129, 'd'), badXid},
      {"transaction commit 0 1 0 %4", badXid},
      {"transaction commit 0 1 0 " + std::string(140, 'd'), badXid},
      {"transaction commit 1x 1 0 a", badXid},
      {"compact", "Error: Store type not specified\n"},
      {"compact x", "Error: Invalid store 'x'\n"},
      {"show db asyncx", "Error: Invalid store 'asyncx'\n"},
      {"fail", "Error: mark name not specified\n"},
      {"fail mode=count step=1", "Error: mark name not specified\n"},
      {"fail mark=m1", "Error: not all required parameters are specified or some are invalid\n"},
      {"fail mark=m1 mode=count", "Error: not all required parameters are specified or some are invalid\n"},
      {"fail mark=m1 mode=count step=0", "Error: not all required parameters are specified or some are invalid\n"},
      {"fail mark=m1 mode=count step=1 iter=0",
       "Error: not all required parameters are specified or some are invalid\n"},
      {"fail mark=m1 mode=count step=1 maxstep=-1",
       "Error: not all required parameters are specified or some are invalid\n"},
      {"fail mark=m1 mode=time step=5 maxstep=3", "Error: max step must be greater than step\n"},
      {"fail mark=m1 cancel step=2", "Error: must not specify values if cancel is requested\n"},
      {"fail mark=m1 cancel iter=2", "Error: must not specify values if cancel is requested\n"},
      {"fail mark=m1 cancel type=abort", "Error: must not specify values if cancel is requested\n"},
      {"fail mark=m1 cancel mode=time", "Error: must not specify values if cancel is requested\n"},
      {"fail mark=m1 cancel=yes", "Error: syntax error\n"},
      {"fail mark=", "Error: mark name is missing or too long\n"},
      {"fail mark=" + std::string(128, 'm'), "Error: mark name is missing or too long\n"},
      {"fail mark=m1 mode=xx", "Error: invalid iteration mode allowed 'time' or 'count'\n"},
      {"fail mark=m1 step=", "Error: iteration step not specified\n"},
      {"fail mark=m1 step=2x", "Error: invalid value of iteration step\n"},
      {"fail mark=m1 maxstep=x", "Error: invalid value of max iter step\n"},
      {"fail mark=m1 iter=x", "Error: invalid value of iterations count\n"},
      {"fail mark=m1 fail=x", "Error: invalid value of fail count\n"},
      {"fail mark=m1 type=0", "Error: invalid value of type\n"},
      {"fail mark=m1 type=-2", "Error: invalid value of type\n"},
      {"fail mark=m1 Other=1", "Error: invalid parameter 'Other'\n"},
      {"fail =3", "Error: Missing parameter name\n"},
      {"fail mark=m1 \"open", "Error: Syntax error\n"},
      {"fail mark=" + std::string(300, 'm'), "Error: Syntax error\n"},
  };
  // A line that sends nothing makes build print "<failed>" followed by the one error line.
  for (const Case& c : cases) EXPECT_EQ(build(c.line), "<failed> " + c.output) << c.line;
}

TEST_F(HousekeepingCommands, ShowMessagePrintsTheStoredMessage) {
  Map reply;
  reply.property("status", 0).property("found", true);
  // When the stored bytes are a whole message and found is true, the message is printed in its
  // header, properties and body form.
  bytes(reply, "mbytes", wireOf("ID:x.1", "hi"));
  EXPECT_EQ(print("show message ID:x.1", reply),
            "TextMessage={Header={ JMSDeliveryMode={PERSISTENT} JMSPriority={4} JMSMessageID={ID:x.1}} "
            "Properties={} Body={string:'hi'}\n");

  // Without `found` the message is not taken as found.
  Map absent;
  absent.property("status", 0);
  // Here found is missing, so the printer takes the message as not found even though mbytes holds
  // one.
  bytes(absent, "mbytes", wireOf("ID:x.1", "hi"));
  EXPECT_EQ(print("show message ID:x.1", absent), "Message 'ID:x.1' not found\n");

  Map empty;
  empty.property("status", 0).property("found", true);
  // found is set but mbytes is missing, which also prints "not found".
  EXPECT_EQ(print("show message ID:x.2", empty), "Message 'ID:x.2' not found\n");

  Map broken;
  broken.property("status", 0).property("found", true);
  // These eight bytes do not form a message, so the library's status text is printed and the
  // result is nonzero.
  bytes(broken, "mbytes", std::string("\0\0\0\4junk", 8));
  int rc = 0;
  std::string output = print("show message ID:x.3", broken, &rc);
  EXPECT_EQ(output, std::string("Error: failed to build message, error=") + vexaStatus_GetText(static_cast<vexa_status>(rc)) + "\n");
  EXPECT_NE(rc, 0);

  Map refused;
  refused.property("status", 27).property("err", "Not authorized");
  EXPECT_EQ(print("show message ID:x.1", refused, &rc), "Error: Not authorized\n");
  // A refusal prints the server's err text but returns VEXA_EXCEPTION, not the status 27 the
  // server sent.
  EXPECT_EQ(rc, VEXA_EXCEPTION);
}

TEST_F(HousekeepingCommands, ShowMessagesListsIdsInOrder) {
  Map reply;
  // n says 4 entries, but m1 is absent and m3 is empty; both are skipped. The two real IDs print
  // sorted by ID, not by entry number.
  reply.property("status", 0).i32("n", 4);
  bytes(reply, "m0", wireOf("ID:b", "1"));
  bytes(reply, "m2", wireOf("ID:a", "2"));
  bytes(reply, "m3", "");
  EXPECT_EQ(print("show messages c", reply), "MessageID = ID:a\nMessageID = ID:b\n");

  Map none;
  none.property("status", 0).i32("n", 0);
  EXPECT_EQ(print("show messages c1", none), "No messages for correlation id 'c1' found\n");

  Map broken;
  broken.property("status", 0).i32("n", 2);
  bytes(broken, "m0", wireOf("ID:b", "1"));
  // Unlike an empty entry, bytes that do not parse stop the listing with the build error.
  bytes(broken, "m1", "xx");
  int rc = 0;
  std::string output = print("show messages c", broken, &rc);
  EXPECT_EQ(output.rfind("Error: failed to build message, error=", 0), 0u) << output;
  EXPECT_NE(rc, 0);
}

TEST_F(HousekeepingCommands, ShowTransactionsPrintsTheTable) {
  Map reply;
  reply.property("status", 0);
  xid(reply, 0, "abc", "AB", 'P', 0);
  xid(reply, 17, "a b%", "", 'C', 1);
  // Each XID row shows its state, lengths and data. Data bytes are percent-escaped, so the blank
  // becomes %20 and "%" becomes %25.
  EXPECT_EQ(print("show transactions", reply),
            "State  Format ID  GTrid Len  Bqual Len  Data\n"
            "  P      0          3          2        abcAB\n"
            "  C     17          4          0        a%20b%25\n");

  Map none;
  none.property("status", 0);
  EXPECT_EQ(print("show transactions", none), "No transactions found\n");

  // A refused request says so instead of an empty list.
  Map refused;
  refused.property("status", 27).property("err", "Not authorized");
  int rc = 0;
  EXPECT_EQ(print("show transactions", refused, &rc), "Error: Not authorized\n");
  // This printer returns the server's own status, 27, whereas show message returns VEXA_EXCEPTION
  // for the same refusal.
  EXPECT_EQ(rc, 27);
}

struct ReplyCase {
  const char* line;
  // A negative status or found, or a null err, leaves that property out of the reply.
  int status;        // -1: no status property
  int found;         // -1: no found property
  const char* err;   // null: none
  std::string output;
  int result;
};

class HousekeepingReplies : public HousekeepingCommands {
 protected:
  void check(const ReplyCase& c) {
    Map reply;
    if (c.status >= 0) reply.property("status", c.status);
    if (c.found >= 0) reply.property("found", c.found != 0);
    if (c.err != nullptr) reply.property("err", c.err);
    // rc starts at -1 so that a printer that never sets it cannot match an expected 0.
    int rc = -1;
    EXPECT_EQ(print(c.line, reply, &rc), c.output) << c.line << " status " << c.status;
    EXPECT_EQ(rc, c.result) << c.line << " status " << c.status;
  }
};

TEST_F(HousekeepingReplies, ResultsOfDeleteTransactionsLogAndCrl) {
  const ReplyCase cases[] = {
      {"delete message ID:1", 0, -1, nullptr, "Message 'ID:1' has been deleted\n", 0},
      {"delete message ID:1", 0, 0, nullptr, "Message 'ID:1' not found\n", 0},
      {"delete message ID:1", VEXA_NOT_FOUND, -1, nullptr, "Error: Message 'ID:1' not found\n", VEXA_NOT_FOUND},
      {"delete message ID:1", 27, -1, "denied", "Error: denied\n", 27},
      {"delete message ID:1", -1, -1, nullptr, "Error: <reason not known>\n", VEXA_EXCEPTION},
      {"transaction commit 0 1 0 a", 0, -1, nullptr, "Transaction has been committed\n", 0},
      {"transaction rollback 0 1 0 a", 0, 1, nullptr, "Transaction has been rolled back\n", 0},
      {"transaction rollback 0 1 0 a", 0, 0, nullptr, "Transaction not found\n", 0},
      {"transaction commit 0 1 0 a", VEXA_NOT_FOUND, -1, "x", "Error: Transaction not found\n", VEXA_NOT_FOUND},
      {"transaction commit 0 1 0 a", 27, -1, "denied", "Error: denied\n", 27},
      {"rotatelog", 0, -1, nullptr, "Log file has been rotated\n", 0},
      {"rotatelog", 0, 0, nullptr, "Log file is not enabled\n", 0},
      {"rotatelog", VEXA_NOT_FOUND, -1, nullptr, "Log file is not enabled\n", VEXA_NOT_FOUND},
      {"rotatelog", 27, -1, "denied", "Error: denied\n", 27},
      {"updatecrl", 0, -1, nullptr, "Certificate Revocation Lists have been updated\n", 0},
      {"updatecrl", VEXA_NOT_FOUND, -1, nullptr, "Error: server does not have any CRL files specified\n",
       VEXA_NOT_FOUND},
      {"updatecrl", 27, -1, "denied", "Error: denied\n", VEXA_EXCEPTION},
      {"compact a 1", 27, -1, "denied", "Error: denied\n", 27},
      {"show db", 27, -1, "denied", "Error: denied\n", VEXA_EXCEPTION},
      {"show messages c", 27, -1, "denied", "Error: denied\n", VEXA_EXCEPTION},
      {"fail mark=m1 cancel", 0, 0, nullptr, "Failmark 'M1' not found\n", VEXA_NOT_FOUND},
      {"fail mark=m1 cancel", VEXA_NOT_FOUND, -1, nullptr, "Failmark 'M1' not found\n", VEXA_NOT_FOUND},
      {"fail mark=m1 mode=count step=1", 0, 1, nullptr, "Failmark 'M1' has been set\n", 0},
      {"fail mark=m1 mode=count step=1", 27, -1, "denied", "Error: denied\n", 27},
  };
  for (const ReplyCase& c : cases) check(c);

  Map cancelled;
  // The cancel flag in the reply selects "cancelled" over "set".
  cancelled.property("status", 0).property("found", true).property("cancel", true);
  EXPECT_EQ(print("fail mark=m1 cancel", cancelled), "Failmark 'M1' has been cancelled\n");
}

TEST_F(HousekeepingCommands, CompactResult) {
  Map done;
  done.property("status", 0).str("oldSize", "2.0 MB").str("newSize", "1.0 MB").i32("compacted", 50);
  EXPECT_EQ(print("compact a 10", done),
            "Compaction complete. Old file size = 2.0 MB, new file size = 1.0 MB, 50% size reduction\n");
  Map timedOut;
  // Sizes the reply lacks print as "<unknown>". timedOut changes only the opening sentence, and
  // the percentage comes from compacted.
  timedOut.property("status", 0).i32("timedOut", 1).i32("compacted", 3);
  EXPECT_EQ(print("compact a 10", timedOut),
            "Compaction ended due to time limit. Old file size = <unknown>, new file size = <unknown>, "
            "3% size reduction\n");
}

TEST_F(HousekeepingCommands, ShowDbBlocks) {
  Map reply;
  // The S suffix fills the synchronous block and the A suffix the asynchronous one. Only the
  // asynchronous block has swapped lines.
  reply.property("status", 0)
      .i64("filesizeS", 1048576).i64("freespaceS", 50).i64("usedspaceS", 1048526)
      .i64("msgcountS", 3).i64("msgbytesS", 3000)
      .i64("filesizeA", 4096).i64("freespaceA", 1024).i64("usedspaceA", 3072)
      .i64("msgcountA", 1).i64("msgbytesA", 2048).i64("swappedcountA", 2).i64("swappedbytesA", 512);
  // 3000 bytes is 2.93 Kb, printed "2.9 Kb". 1048526 used of 1048576 is 99.995%, which prints
  // "100.0%".
  const std::string sync =
      "Synchronous DB:\n"
      " File Size:                1.0 MB\n"
      // 50 bytes free count as none: 0% free, all of it used.
      " Free Space:               0.0 Kb (0.0%)\n"
      " Used Space:               1024.0 Kb (100.0%)\n"
      " Message Count:            3\n"
      " Message Size:             2.9 Kb\n";
  const std::string async =
      "\nAsynchronous DB:\n"
      " File Size:                4.0 Kb\n"
      " Free Space:               1.0 Kb (25.0%)\n"
      " Used Space:               3.0 Kb (75.0%)\n"
      " Message Count:            1\n"
      " Message Size:             2.0 Kb\n"
      " Swapped Count:            2\n"
      " Swapped Size:             0.5 Kb\n";
  // With no store word both blocks print, separated by a blank line. "sync" and "async" each
  // select one block.
  EXPECT_EQ(print("show db", reply), sync + async);
  EXPECT_EQ(print("show db sync", reply), sync);
  EXPECT_EQ(print("db async", reply), async);

  // A file of no size has no room: none of it free, all of it used (and no division by zero).
  Map empty;
  empty.property("status", 0);
  EXPECT_EQ(print("show db s", empty),
            "Synchronous DB:\n"
            " File Size:                0.0 Kb\n"
            " Free Space:               0.0 Kb (0.0%)\n"
            " Used Space:               0.0 Kb (100.0%)\n"
            " Message Count:            0\n"
            " Message Size:             0.0 Kb\n");

  // The printer reads the store kind from the request.
  Map request;
  Printer printer = admin_printer(85);
  ASSERT_NE(printer, nullptr);
  capture();
  // This calls the printer that admin_printer returns for 85 directly. The request map has no
  // store property, so the printer stops with an error before reading the reply.
  int rc = printer(request.get(), reply.get(), 85);
  EXPECT_EQ(captured(), "Error getting store type\n");
  EXPECT_NE(rc, 0);
}

TEST_F(HousekeepingCommands, ShowE4vexRestoresTheMangledText) {
  char mangled[512];
  ASSERT_EQ(vex::_vexa_WriteMangledPassword("server secret", mangled, sizeof mangled), VEXA_OK);
  // Mangled text starts with the "$man$" marker, and the reply's who field carries only the part
  // after it.
  ASSERT_EQ(std::strncmp(mangled, "$man$", 5), 0);
  Map reply;
  reply.str("who", mangled + 5);
  EXPECT_EQ(print("show E4VEX", reply), "server secret\n");
  Map nothing;
  // Without a who field nothing is printed.
  EXPECT_EQ(print("show E4VEX", nothing), "");
}

}  // namespace
