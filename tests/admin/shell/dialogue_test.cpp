// The shell's terminal dialogues and its side of connecting, driven directly
// with prepared input and a fake library side.
#include "console/dialogue.h"
#include "console/line_source.h"
#include "console/shell.h"
#include "fake_server.h"
#include "server/exchange.h"
#include "server/session.h"
#include "shell/loop.h"

#include "vexa/status.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cctype>
#include <fstream>
#include <string>
#include <vector>

namespace {

using admintest::FakeServer;

// The dialogues with a fake server whose commits answer as the test says.
class Dialogue : public admintest::ShellTest {
 protected:
  // Every request sent during a test reaches this answer function. Commits (code 199) are counted
  // and answered with the test's chosen status and "changed" flag. Any other request code is
  // recorded and answered with status 0.
  void SetUp() override {
    ShellTest::SetUp();
    link = server;
    link->answer = [this](vexaMsg request, FakeServer& fake) {
      int code = admintest::intProperty(request, "code");
      // The reply repeats the request's arseq so the exchange accepts it as the answer to that
      // request rather than dropping it as stale.
      MessagePtr reply =
          admintest::makeReply(admintest::intProperty(request, "arseq"), code == 199 ? commitStatus : 0);
      if (code == 199) {
        ++commits;
        // A true "changed" flag after a successful commit makes the shell report that the
        // configuration was not really saved.
        vexaMsg_SetBooleanProperty(reply.get(), "changed", commitLeavesChanges ? VEXA_TRUE : VEXA_FALSE);
      } else {
        requests.push_back(code);
      }
      // The queued reply is what the fake hands back on the next receive.
      fake.pending.push_back(std::move(reply));
    };
  }

  // This is the same object as server, kept under a name that reads as the shell's link.
  FakeServer* link = nullptr;
  int commits = 0;
  // This status is put only on commit replies. Zero means the commit succeeded.
  int commitStatus = 0;
  bool commitLeavesChanges = false;
  std::vector<int> requests;  // codes of requests other than commit
};

// Null buffers and a one-byte buffer are refused with VEXA_INVALID_ARG. Script mode gives
// VEXA_INVALID_FIELD even though an input line is waiting, so the shell never reads an answer from
// its script.
TEST_F(Dialogue, ReadLineRefusesBadArgumentsAndScriptMode) {
  char buffer[8];
  EXPECT_EQ(admin_read_line("p", nullptr, 8), VEXA_INVALID_ARG);
  EXPECT_EQ(admin_read_line("p", buffer, 1), VEXA_INVALID_ARG);
  shell().scriptMode = true;
  input("answer\n");
  EXPECT_EQ(admin_read_line("p", buffer, sizeof buffer), VEXA_INVALID_FIELD);
}

// A five-byte buffer holds four characters plus the terminator. "abcdefg" has seven, so the prompt
// is printed again after the complaint, and "abcd" then fits exactly.
TEST_F(Dialogue, ReadLineAsksAgainAfterAnOverlongAnswer) {
  char buffer[5];
  input("abcdefg\nabcd\n");
  capture();
  EXPECT_EQ(admin_read_line("Name: ", buffer, sizeof buffer), 0);
  EXPECT_EQ(captured(), "Name: Input is too long, please try again\nName: ");
  EXPECT_STREQ(buffer, "abcd");
}

// The input is ten bytes long and includes an embedded NUL. The NUL ends the first line just as a
// newline does. "last" has no newline but is still returned as a line, and only the read after it
// reports VEXA_IO_FAILED.
TEST_F(Dialogue, ReadLineEndsAtNulAndAtEndOfInput) {
  char buffer[16];
  input(std::string("ab\0cd\nlast", 10));
  EXPECT_EQ(admin_read_line(nullptr, buffer, sizeof buffer), 0);
  EXPECT_STREQ(buffer, "ab");
  EXPECT_EQ(admin_read_line(nullptr, buffer, sizeof buffer), 0);
  EXPECT_STREQ(buffer, "cd");
  EXPECT_EQ(admin_read_line(nullptr, buffer, sizeof buffer), 0);
  EXPECT_STREQ(buffer, "last");
  EXPECT_EQ(admin_read_line(nullptr, buffer, sizeof buffer), VEXA_IO_FAILED);
}

// Answers are matched without regard to case ("Y", "NO"). A trailing space makes the answer
// invalid, and an invalid answer counts as no. Empty input also gives no and prints only the
// prompt. An overlong answer is asked again like any other read.
TEST_F(Dialogue, ConfirmAnswers) {
  struct Case {
    const char* answer;
    bool yes;
    const char* output;
  };
  const Case cases[] = {
      {"yes\n", true, "Sure? "},   {"Y\n", true, "Sure? "},
      {"NO\n", false, "Sure? "},   {"n\n", false, "Sure? "},
      {"yes \n", false, "Sure? Invalid entry\n"},
      {"maybe\n", false, "Sure? Invalid entry\n"},
      {"", false, "Sure? "},
      {"yesyesyesyesyesyesyesyes\ny\n", true, "Sure? Input is too long, please try again\nSure? "},
  };
  // Each case gets fresh input and a fresh capture, so output is compared per case.
  for (const Case& c : cases) {
    input(c.answer);
    capture();
    EXPECT_EQ(admin_confirm("Sure? "), c.yes) << c.answer;
    EXPECT_EQ(captured(), c.output) << c.answer;
  }
}

// Expert mode answers yes without printing the prompt, even though "no" is waiting. Script mode
// answers no, also silently.
TEST_F(Dialogue, ConfirmNeverAsksInExpertModeAndSaysNoInScripts) {
  shell().expertMode = true;
  input("no\n");
  capture();
  EXPECT_TRUE(admin_confirm("Sure? "));
  EXPECT_EQ(captured(), "");

  shell().expertMode = false;
  shell().scriptMode = true;
  capture();
  EXPECT_FALSE(admin_confirm("Sure? "));
  EXPECT_EQ(captured(), "");
}

// When the shell is not connected, nothing counts as uncommitted, so the call returns 0 without
// asking.
TEST_F(Dialogue, OfferCommit) {
  EXPECT_EQ(admin_offer_commit(true), 0);  // nothing to commit

  shell().connected = true;
  shell().uncommitted = true;
  shell().scriptMode = true;
  // Script mode cannot ask, so a pending commit is refused rather than silently made or dropped.
  EXPECT_EQ(admin_offer_commit(true), VEXA_NOT_PERMITTED);
  shell().scriptMode = false;

  const std::string question =
      "Warning: configuration changes have not been committed.\n"
      "Do you want to commit them now? (yes,no): ";
  // Declining leaves the changes uncommitted, sends no commit and still returns 0.
  input("n\n");
  capture();
  EXPECT_EQ(admin_offer_commit(true), 0);
  EXPECT_EQ(captured(), question);
  EXPECT_EQ(commits, 0);
  EXPECT_TRUE(shell().uncommitted);

  // With this flag set, the commit reply itself succeeds ("has been saved"), but its true
  // "changed" flag turns the result into VEXA_NOT_PERMITTED.
  commitLeavesChanges = true;
  input("y\n");
  capture();
  EXPECT_EQ(admin_offer_commit(true), VEXA_NOT_PERMITTED);
  EXPECT_EQ(captured(), question + "Configuration has been saved\n"
                            "Error: server error: configuration not saved after successfull commit\n");

  commitStatus = VEXA_EXCEPTION;
  capture();
  // False skips the question entirely, as the output shows. Here the commit fails and no "err"
  // text is set, so the reason is printed as unknown.
  EXPECT_EQ(admin_offer_commit(false), VEXA_NOT_PERMITTED);
  EXPECT_EQ(captured(), "Error: commit has failed: <reason unknown>\n");

  commitStatus = 0;
  commitLeavesChanges = false;
  capture();
  EXPECT_EQ(admin_offer_commit(false), 0);
  EXPECT_EQ(captured(), "Configuration has been saved\n");
  EXPECT_FALSE(shell().uncommitted);
  // Three commits were sent: the accepted "y", the failing one and this last successful one.
  EXPECT_EQ(commits, 3);
}

TEST_F(Dialogue, PrintTimeOnlyInTimeMode) {
  capture();
  admin_print_time();
  EXPECT_EQ(captured(), "");
  shell().timeMode = true;
  capture();
  admin_print_time();
  std::string line = captured();
  // Each '#' stands for a single digit, and every other character must match exactly. The digits
  // are checked only for shape, not for a particular time.
  const std::string shape = "Time:[####-##-## ##:##:##]\n";
  ASSERT_EQ(line.size(), shape.size()) << line;
  for (std::size_t i = 0; i < shape.size(); ++i) {
    if (shape[i] == '#') {
      EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(line[i]))) << line;
    } else {
      EXPECT_EQ(line[i], shape[i]) << line;
    }
  }
}

TEST_F(Dialogue, ConnectHandsTheLibraryTheAdministrativeUrlAndWipesTheKeyPassword) {
  // The key password is written into the shell's fixed buffer so the test can check that connect
  // hands it on and then clears it.
  std::snprintf(shell().sslPassword.data(), shell().sslPassword.size(), "key-pw");
  capture();
  EXPECT_EQ(admin_connect("tcp://server:7222", "bob", "pw", false), 0);
  EXPECT_EQ(captured(), "Connected to: tcp://server:7222\n");
  // The library is given the URL with an "<$admin>:" prefix, while the shell's messages and prompt
  // use the bare URL.
  EXPECT_EQ(link->url, "<$admin>:tcp://server:7222");
  EXPECT_EQ(link->user, "bob");
  EXPECT_EQ(link->password, "pw");
  EXPECT_EQ(link->keyPassword, "key-pw");
  // A zero first byte shows the key password buffer was wiped once it had been passed to the
  // library.
  EXPECT_EQ(shell().sslPassword[0], '\0');
  EXPECT_EQ(admin_prompt(), "tcp://server:7222> ");
  EXPECT_EQ(shell().currentUser, "bob");
  EXPECT_EQ(shell().defaultUser, "bob");
  EXPECT_TRUE(shell().connected);

  capture();
  // Connecting again to the same URL with no user or password does nothing but report it, and
  // returns 0.
  EXPECT_EQ(admin_connect("tcp://server:7222", nullptr, nullptr, false), 0);
  EXPECT_EQ(captured(), "Already connected to 'tcp://server:7222'\n");

  shell().scriptMode = true;
  shell().lineCounter = 7;
  capture();
  ::testing::internal::CaptureStderr();
  // In script mode, a different URL is refused without asking. The script error with the line
  // counter (7) goes to stderr, the shell's own error goes to its output, and the old connection
  // stays.
  EXPECT_EQ(admin_connect("tcp://other:7222", nullptr, nullptr, false), VEXA_NOT_PERMITTED);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Error: Error in script, line 7. Illegal to connect while already connected.\n");
  EXPECT_EQ(captured(), "Error: already connected to tcp://server:7222.\n");
  EXPECT_TRUE(shell().connected);
}

// Interactively, switching servers needs a yes. "no" aborts with VEXA_NOT_PERMITTED, while "yes"
// closes the old link once and connects as the new user.
TEST_F(Dialogue, ConnectingElsewhereAsksFirst) {
  ASSERT_EQ(admin_connect("tcp://server:7222", "bob", "pw", false), 0);
  input("no\n");
  capture();
  EXPECT_EQ(admin_connect("tcp://other:7222", "bob", "pw", false), VEXA_NOT_PERMITTED);
  EXPECT_EQ(captured(),
            "Are you sure you want to disconnect from 'tcp://server:7222' and connect to "
            "'tcp://other:7222' (yes,no)? Command aborted\n");

  input("yes\n");
  capture();
  EXPECT_EQ(admin_connect("tcp://other:7222", "ann", "pw", false), 0);
  EXPECT_EQ(captured(),
            "Are you sure you want to disconnect from 'tcp://server:7222' and connect to "
            "'tcp://other:7222' (yes,no)? Disconnected from tcp://server:7222\n"
            "Connected to: tcp://other:7222\n");
  EXPECT_EQ(link->closes, 1);
  EXPECT_EQ(shell().currentUser, "ann");
}

// Each listed status maps to its own reason. A status without one, such as the timeout, falls back
// to its numeric code plus the library's status text.
TEST_F(Dialogue, ConnectFailuresNameTheReason) {
  struct Case {
    vexa_status status;
    std::string reason;
  };
  const Case cases[] = {
      {VEXA_ILLEGAL_STATE, "server is in standby mode"},
      {VEXA_EXCEPTION, "server not available"},
      {VEXA_SECURITY_EXCEPTION, "invalid user or password"},
      {VEXA_SERVER_LIMIT, "server resources not available"},
      {VEXA_TIMEOUT, std::string("error=50, message=") + vexaStatus_GetText(VEXA_TIMEOUT)},
  };
  for (const Case& c : cases) {
    link->createResult = c.status;
    capture();
    EXPECT_EQ(admin_connect("ssl://h:7243", "bob", "pw", true), c.status);
    EXPECT_EQ(captured(), "Failed connect to 'ssl://h:7243': " + c.reason + "\n");
    // After any failure the shell is left disconnected, and its prompt loses the URL.
    EXPECT_FALSE(shell().connected);
    EXPECT_EQ(admin_prompt(), "> ");
  }
}

TEST_F(Dialogue, ConnectWithoutWordsUsesTheDefaults) {
  shell().defaultUser = "carol";
  link->createResult = VEXA_EXCEPTION;
  capture();
  EXPECT_EQ(admin_connect(nullptr, nullptr, nullptr, true), VEXA_EXCEPTION);
  EXPECT_EQ(captured(), "Failed connect to 'tcp://localhost:7222': server not available\n");
  EXPECT_EQ(link->url, "<$admin>:tcp://localhost:7222");
  EXPECT_EQ(link->user, "carol");
  EXPECT_EQ(link->password, "<none>");
  EXPECT_EQ(link->keyPassword, "<none>");
}

// Disconnecting while not connected only prints a notice and still returns 0.
TEST_F(Dialogue, DisconnectWithoutConnection) {
  capture();
  EXPECT_EQ(admin_disconnect(), 0);
  EXPECT_EQ(captured(), "Not connected\n");
}

// In script mode (true), each command is echoed after "Command:". The whoami command sends
// nothing, and "Shutdown" is accepted despite its capital. After the disconnect, whoami is a
// script error, so the loop returns VEXA_EXCEPTION.
TEST_F(Dialogue, ConnectedCommandsOfTheShell) {
  ASSERT_EQ(admin_connect("tcp://server:7222", "bob", "pw", true), 0);
  commands("whoami\nshow queues\nShutdown now\ndisconnect\nwhoami\n", true);
  capture();
  EXPECT_EQ(admin_loop(), VEXA_EXCEPTION);
  EXPECT_EQ(captured(),
            "Command: whoami\nYou are 'bob'\nCommand: show queues\n"
            "No queues found matching pattern '>'\nCommand: Shutdown now\n"
            "Command: disconnect\nDisconnected from tcp://server:7222\nCommand: whoami\n"
            "Script error: not connected\n");
  // 120 is the first request sent by admin_connect. The others come from "show queues" and
  // "Shutdown".
  EXPECT_EQ(requests, (std::vector<int>{120, 12, 198}));
  EXPECT_FALSE(shell().shutdownExpected);
}

// Before a disconnect, and again before a shutdown, a script commits pending changes itself, since
// it has no one to ask.
TEST_F(Dialogue, ScriptCommitsBeforeDisconnectAndShutdown) {
  ASSERT_EQ(admin_connect("tcp://server:7222", "bob", "pw", true), 0);
  shell().uncommitted = true;
  commands("disconnect\n", true);
  capture();
  EXPECT_EQ(admin_loop(), 0);
  EXPECT_EQ(captured(),
            "Command: disconnect\n"
            "Warning: disconnect command while not commited, committing now...\n"
            "Configuration has been saved\n"
            "Disconnected from tcp://server:7222\n");
  EXPECT_EQ(commits, 1);

  ASSERT_EQ(admin_connect("tcp://server:7222", "bob", "pw", true), 0);
  shell().uncommitted = true;
  commands("shutdown\n", true);
  capture();
  EXPECT_EQ(admin_loop(), 0);
  EXPECT_EQ(captured(),
            "Command: shutdown\n"
            "Warning: shutdown command while not commited, committing now...\n"
            "Configuration has been saved\n");
  EXPECT_EQ(commits, 2);
  // The two 120s are the first requests of the two connects. 198 is the shutdown, which is sent
  // only after the commit.
  EXPECT_EQ(requests, (std::vector<int>{120, 120, 198}));
  EXPECT_TRUE(shell().shutdownExpected);
}

// At the keyboard, "n" aborts the shutdown before any request is sent. Exit then offers the
// commit, and "maybe" is an invalid answer that counts as no, so nothing is committed and the
// shell says bye.
TEST_F(Dialogue, InteractiveShutdownAsksAndExitOffersTheCommit) {
  ASSERT_EQ(admin_connect("tcp://server:7222", "bob", "pw", true), 0);
  shell().uncommitted = true;
  commands("shutdown\nexit\n", false);
  input("n\nmaybe\n");
  capture();
  EXPECT_EQ(admin_loop(), 0);
  EXPECT_EQ(captured(),
            "tcp://server:7222> Are you sure you want to shutdown the server (yes,no): "
            "Command aborted\n"
            "tcp://server:7222> Warning: configuration changes have not been committed.\n"
            "Do you want to commit them now? (yes,no): Invalid entry\nbye\n");
  EXPECT_EQ(requests, (std::vector<int>{120}));
  EXPECT_EQ(commits, 0);
}

// Running out of keyboard input is treated like Ctrl-C. The loop returns VEXA_IO_FAILED and warns,
// but does not commit.
TEST_F(Dialogue, EndOfKeyboardInputWarnsAboutUncommittedChanges) {
  ASSERT_EQ(admin_connect("tcp://server:7222", "bob", "pw", true), 0);
  shell().uncommitted = true;
  commands("", false);
  capture();
  EXPECT_EQ(admin_loop(), VEXA_IO_FAILED);
  EXPECT_EQ(captured(),
            "tcp://server:7222> \nAdmin shutting down due to Ctrl-C signal.\n"
            "Warning: configuration changes have not been committed.\n"
            "You can restart admin and commit changes later.\n");
}

}  // namespace
