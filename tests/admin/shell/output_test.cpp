// The two forms of the query commands' output: text printed as it is given,
// and one JSON document per command built from the same calls.
#include "text/format.h"
#include "text/output.h"

#include "vexa/status.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

namespace {

// Every test goes through run(), which captures standard output around one JsonCommand scope, so
// each returned string is all that a single command produced.
class Output : public ::testing::Test {
 protected:
  // Tests switch the JSON form on through a setting that outlives the test, so it is switched off
  // here to leave the next test in the text form.
  void TearDown() override { admin_set_json_format(false); }

  // What `body` prints on standard output while `verb` runs.
  static std::string run(const char* verb, const std::function<void()>& body) {
    ::testing::internal::CaptureStdout();
    {
      // The command object is destroyed at the end of this block, before the output is collected.
      // The JSON expectations hold the whole finished document, so it must be written by then.
      JsonCommand command(verb);
      body();
    }
    // Flushes buffered stdio so lines from puts and the printers reach the capture before it is
    // read back.
    std::fflush(stdout);
    return ::testing::internal::GetCapturedStdout();
  }
};

// In JSON, labels lose their padding and their trailing ':' or '='. Numbers keep their raw value,
// not the display text (2048, not "2.0 Kb"). An empty string becomes null, the heading text is
// dropped and the JSON-only field appears. In text, only the display strings are printed.
void view() {
  admin_out_text("Heading\n");
  admin_out_field(" Queue:        ", admin_shown("q1"));
  admin_out_field(" Pending Msgs: ", admin_shown_number(5));
  admin_out_field(" Size:         ", admin_shown_number(2048, "2.0 Kb"));
  admin_out_field(" Description:  ", admin_shown(""));
  admin_out_field(" Secure:       ", admin_shown_bool(true, "yes"));
  admin_out_field("  max_bytes                        = ", admin_shown_number(10240, "10KB"));
  admin_out_json_field("Only In JSON", admin_shown_number(7));
}

// The list ends with a zero-id, null-label entry. A negative width left-aligns ("q1" padded to 6);
// a positive one right-aligns (3 shown as "   3"). The label's trailing spaces are dropped from
// the JSON key.
constexpr ColumnDescriptor kColumns[] = {
    {1, "Name", -6, 1}, {2, "Msgs", 4, 1}, {3, "Hidden", 6, 1}, {4, "Size   ", 7, 0}, {0, nullptr, 0, 0},
};

void table() {
  ColumnTable columns(kColumns);
  // Column 3 is left out of both forms.
  columns.setVisible(3, false);
  // The new label shows only as the JSON key; the text header still reads "Msgs".
  columns.setLabel(2, "Pending Msgs");
  admin_out_begin_list(nullptr);
  columns.printHeader();
  columns.setText(1, "q1");
  columns.setNumber(2, 3);
  columns.setValue(4, admin_shown_number(1536, "1.5 Kb"));
  columns.printRow();
  // After clear() every cell is unset: text prints blanks plus the null's "-", and JSON prints
  // null for each visible column.
  columns.clear();
  columns.setValue(2, admin_shown_null("-"));
  columns.printRow();
  admin_out_end_list();
}

TEST_F(Output, TextFormPrintsWhatItIsGiven) {
  EXPECT_EQ(run("show", view),
            "Heading\n Queue:        q1\n Pending Msgs: 5\n Size:         2.0 Kb\n Description:  \n"
            " Secure:       yes\n  max_bytes                        = 10KB\n");
  EXPECT_EQ(run("show", table),
            "Name   Msgs Size   \n"
            "q1        3  1.5 Kb\n"
            "          -        \n");
}

TEST_F(Output, JsonFormBuildsOneDocumentPerCommand) {
  admin_set_json_format(true);
  EXPECT_EQ(run("show", view),
            R"({"Queue": "q1", "Pending Msgs": 5, "Size": 2048, "Description": null, "Secure": true, )"
            R"("max_bytes": 10240, "Only In JSON": 7})"
            "\n");
  // The verb is matched regardless of case, and a list opened with no name becomes the top-level
  // array.
  EXPECT_EQ(run("SHOW", table),
            R"([{"Name": "q1", "Pending Msgs": 3, "Size": 1536}, {"Name": null, "Pending Msgs": null, "Size": null}])"
            "\n");
  EXPECT_EQ(run("showacl", [] {
              admin_out_begin_list(nullptr);
              // Text written inside a list is left out of JSON, so an empty listing is just [].
              admin_out_text("No acl entries found\n");
              admin_out_end_list();
            }),
            "[]\n");
  // A view holding a list.
  EXPECT_EQ(run("info", [] {
              admin_out_field(" Route: ", admin_shown("B"));
              // A named list inside a view becomes a key of the surrounding object.
              admin_out_begin_list("Selectors");
              admin_out_begin_object();
              admin_out_json_field("selector", admin_shown("x > 1"));
              admin_out_end_object();
              admin_out_end_list();
              admin_out_field(" Status: ", admin_shown("Not connected"));
            }),
            R"({"Route": "B", "Selectors": [{"selector": "x > 1"}], "Status": "Not connected"})"
            "\n");
}

TEST_F(Output, RefusalsBecomeErrorDocuments) {
  admin_set_json_format(true);
  // The server's refusal, with its status.
  EXPECT_EQ(run("show", [] {
              admin_out_field(" Queue: ", admin_shown("q1"));
              // The error replaces the fields already written: the document keeps only the message
              // and the status.
              admin_out_error(VEXA_NOT_PERMITTED, "not allowed: \"here\"");
            }),
            R"({"error": "not allowed: \"here\"", "status": )" + std::to_string(VEXA_NOT_PERMITTED) + "}\n");
  EXPECT_EQ(run("show", [] { admin_out_failure(VEXA_NOT_FOUND, "Queue 'nosuch' not found"); }),
            R"({"error": "Queue 'nosuch' not found", "status": 35})"
            "\n");
  // A line the shell printed itself, with the status the command ended with.
  EXPECT_EQ(run("info", [] {
              // The "Error: " prefix is stripped from this printed line, and the status comes from
              // admin_out_status.
              std::puts("Error: time out waiting for server response");
              admin_out_status(VEXA_TIMEOUT);
            }),
            R"({"error": "time out waiting for server response", "status": )" + std::to_string(VEXA_TIMEOUT) +
                "}\n");
  EXPECT_EQ(run("show", [] { std::puts("Script error: not connected"); }),
            R"({"error": "not connected", "status": 5})"
            "\n");
}

TEST_F(Output, OtherCommandsAndTextWithoutAFormPassThrough) {
  admin_set_json_format(true);
  // Output of verbs outside the query set passes through unchanged, fields included, even with
  // JSON switched on.
  EXPECT_EQ(run("create", [] {
              std::puts("Queue 'q1' has been created");
              admin_out_field(" Queue: ", admin_shown("q1"));
            }),
            "Queue 'q1' has been created\n Queue: q1\n");
  // A plain line with no error prefix under a query verb is also passed through as text.
  EXPECT_EQ(run("show", [] { std::puts("Message printed by the library"); }), "Message printed by the library\n");
}

}  // namespace
