// The request exchange, the connect's first request, the exception listener
// and the loop's handling of replies, against a fake server.
#include "console/shell.h"
#include "fake_server.h"
#include "server/exchange.h"
#include "server/session.h"
#include "shell/loop.h"

#include "vexa/status.h"

#include <gtest/gtest.h>

namespace {

using admintest::FakeServer;
using admintest::intProperty;
using admintest::makeReply;

class Exchange : public admintest::ShellTest {};

// This checks only whether the property is present, whatever its value. The lookup's own status is
// ignored, so a failed lookup reads as absent.
bool hasProperty(vexaMsg message, const char* name) {
  vexa_bool exists = VEXA_FALSE;
  vexaMsg_PropertyExists(message, name, &exists);
  return exists == VEXA_TRUE;
}

// The connect's first request is code 120 with save=true, numbered 1 on its arseq, and it asks for
// one reply destination. Each later request takes the next number.
TEST_F(Exchange, ConnectSendsInfoFirstAndNumbersFromOne) {
  capture();
  ASSERT_EQ(admin_connect("tcp://server:7222", "bob", "pw", true), 0);
  EXPECT_EQ(captured(), "Connected to: tcp://server:7222\n");
  ASSERT_EQ(server->sent.size(), 1u);
  EXPECT_EQ(admintest::describeRequest(server->sent[0].get()), "code:int=120 arseq:int=1 save:bool=true | ");
  EXPECT_EQ(server->replyTos, 1);

  MessagePtr reply;
  ASSERT_EQ(admin_request("show queues", nullptr, nullptr, &reply), 0);
  EXPECT_EQ(intProperty(server->sent[1].get(), "arseq"), 2);

  // A new connection starts counting again.
  capture();
  admin_disconnect();
  ASSERT_EQ(admin_connect("tcp://server:7222", "bob", "pw", true), 0);
  // This drains the connect output so the next check sees only the request numbering.
  captured();
  EXPECT_EQ(intProperty(server->sent[2].get(), "arseq"), 1);
}

// The arseq values here are 1 for the connect, 2 and 3 for the two creates, and 4 for the commit.
// The commit never carries "save", even with autocommit on.
TEST_F(Exchange, SaveTravelsOnlyWithAutocommitAndNeverOnCommit) {
  connect();
  shell().autocommit = false;
  MessagePtr reply;
  ASSERT_EQ(admin_request("create queue q", nullptr, nullptr, &reply), 0);
  EXPECT_FALSE(hasProperty(server->sent.back().get(), "save"));
  shell().autocommit = true;
  ASSERT_EQ(admin_request("create queue q", nullptr, nullptr, &reply), 0);
  EXPECT_TRUE(hasProperty(server->sent.back().get(), "save"));
  capture();
  EXPECT_EQ(admin_commit(), 0);
  EXPECT_EQ(captured(), "Configuration has been saved\n");
  EXPECT_EQ(admintest::describeRequest(server->sent.back().get()), "code:int=199 arseq:int=4 | ");
}

// The replies numbered one below and one above the request's arseq are both read and thrown away,
// so the pending queue ends empty. Only the reply with the matching number is returned.
TEST_F(Exchange, StaleRepliesAreDroppedAndARepliesWithoutSequenceIsTaken) {
  connect();
  server->answer = [](vexaMsg request, FakeServer& fake) {
    int arseq = intProperty(request, "arseq");
    fake.pending.push_back(makeReply(arseq - 1, 27));  // an earlier request's answer
    fake.pending.push_back(makeReply(arseq + 1, 27));  // not ours either
    MessagePtr reply = makeReply(arseq, 0);
    vexaMsg_SetStringProperty(reply.get(), "err", "the right one");
    fake.pending.push_back(std::move(reply));
  };
  MessagePtr reply;
  ASSERT_EQ(admin_request("info", nullptr, nullptr, &reply), 0);
  EXPECT_STREQ(admin_string_property(reply.get(), "err"), "the right one");
  EXPECT_TRUE(server->pending.empty());

  // A reply with no arseq at all, which makeReply(-1) produces as the next check shows, is
  // accepted as the answer.
  server->answer = [](vexaMsg, FakeServer& fake) { fake.pending.push_back(makeReply(-1, 0)); };
  ASSERT_EQ(admin_request("info", nullptr, nullptr, &reply), 0);
  EXPECT_FALSE(hasProperty(reply.get(), "arseq"));
}

// With no answer at all the request times out, and the reply it was waiting for is never read.
TEST_F(Exchange, TimeOutThenTheLateReplyIsDroppedByTheNextCommand) {
  connect();
  server->answer = [](vexaMsg, FakeServer&) {};
  capture();
  MessagePtr reply;
  EXPECT_EQ(admin_request("show queue q", nullptr, nullptr, &reply), VEXA_TIMEOUT);
  EXPECT_EQ(captured(), "Error: time out waiting for server response\n");

  // The next command's exchange meets the late reply first and skips it by its number, so the
  // command still sees its own reply.
  server->answer = [](vexaMsg request, FakeServer& fake) {
    int arseq = intProperty(request, "arseq");
    fake.pending.push_back(makeReply(arseq - 1, 0));  // the late one
    fake.pending.push_back(makeReply(arseq, 0));
  };
  commands("show queue q\n", true);
  capture();
  EXPECT_EQ(admin_loop(), 0);
  EXPECT_EQ(captured(), "Command: show queue q\nQueue 'q' not found\n");
  EXPECT_TRUE(server->pending.empty());
}

// The wait is bounded by total time, not by the number of replies. With a 100 ms timeout and 20 ms
// per receive, only about five stale replies are read, so well over 900 stay pending.
TEST_F(Exchange, AStreamOfStaleRepliesStillEndsTheWait) {
  connect();
  shell().timeoutMs = 100;
  server->receiveDelayMs = 20;
  server->answer = [](vexaMsg, FakeServer& fake) {
    for (int i = 0; i < 1000; ++i) fake.pending.push_back(makeReply(0, 0));
  };
  MessagePtr reply;
  capture();
  EXPECT_EQ(admin_request("info", nullptr, nullptr, &reply), VEXA_TIMEOUT);
  EXPECT_EQ(captured(), "Error: time out waiting for server response\n");
  EXPECT_GT(server->pending.size(), 900u);
}

// A VEXA_NOT_PERMITTED reply prints the server's "err" text. A security refusal without text
// prints a fixed message. Either way the script stops with VEXA_EXCEPTION.
TEST_F(Exchange, SecurityRefusals) {
  connect();
  struct Case {
    int status;
    const char* err;
    std::string output;
  };
  const Case cases[] = {
      {VEXA_NOT_PERMITTED, "denied here", "Error: denied here\n"},
      {VEXA_SECURITY_EXCEPTION, nullptr, "Error: Not authorized to execute command.\n"},
  };
  for (const Case& c : cases) {
    server->answer = [&c](vexaMsg request, FakeServer& fake) {
      MessagePtr reply = makeReply(intProperty(request, "arseq"), c.status);
      if (c.err != nullptr) vexaMsg_SetStringProperty(reply.get(), "err", c.err);
      fake.pending.push_back(std::move(reply));
    };
    commands("show queues\n", true);
    capture();
    EXPECT_EQ(admin_loop(), VEXA_EXCEPTION);
    EXPECT_EQ(captured(), "Command: show queues\n" + c.output);
  }
}

// A reply without a status prints nothing, yet it still fails the command and stops the script
// before "create queue r". With ignoreErrors set, the script goes on and returns 0.
TEST_F(Exchange, ReplyWithoutStatusFailsSilentlyAndIgnoreGoesOn) {
  connect();
  server->answer = [](vexaMsg request, FakeServer& fake) {
    fake.pending.push_back(makeReply(intProperty(request, "arseq"), -1));
  };
  commands("create queue q\ncreate queue r\n", true);
  capture();
  EXPECT_EQ(admin_loop(), VEXA_EXCEPTION);
  EXPECT_EQ(captured(), "Command: create queue q\n");

  shell().ignoreErrors = true;
  commands("create queue q\ncreate queue r\n", true);
  capture();
  EXPECT_EQ(admin_loop(), 0);
  EXPECT_EQ(captured(), "Command: create queue q\nCommand: create queue r\n");
}

// The uncommitted state is taken from the "changed" flag of every reply, so it can turn on and off
// again. The last value is true, which sets up the end-of-script commit below.
TEST_F(Exchange, ChangedFollowsEveryReply) {
  connect();
  bool changed = true;
  server->answer = [&changed](vexaMsg request, FakeServer& fake) {
    MessagePtr reply = makeReply(intProperty(request, "arseq"), 0);
    vexaMsg_SetBooleanProperty(reply.get(), "changed", changed ? VEXA_TRUE : VEXA_FALSE);
    fake.pending.push_back(std::move(reply));
  };
  for (bool value : {true, false, true}) {
    changed = value;
    MessagePtr request;
    MessagePtr reply;
    int id = 0;
    ASSERT_EQ(admin_request("create queue q", &id, &request, &reply), 0);
    capture();
    EXPECT_EQ(admin_handle_reply(request.get(), id, reply.get()), 0);
    EXPECT_EQ(captured(), "Queue 'q' has been created\n");
    EXPECT_EQ(static_cast<bool>(shell().uncommitted), value);
  }
  // The end of a script offers the commit.
  commands("", true);
  capture();
  EXPECT_EQ(admin_loop(), 0);
  EXPECT_EQ(captured(),
            "Warning: command script did not commit changes before exiting\nTrying to commit now...\n"
            "Configuration has been saved\n");
  EXPECT_EQ(server->codes().back(), 199);
}

// At the keyboard without expert mode, "delete" and "purge" ask first, while "create" does not.
// When the input runs out at the next prompt, the loop returns VEXA_IO_FAILED.
TEST_F(Exchange, ConfirmationsAskOnlyAtTheKeyboardWithoutExpertMode) {
  connect();
  commands("delete queue q\npurge all topics\ncreate queue q\n", false);
  input("no\nn\n");
  capture();
  EXPECT_EQ(admin_loop(), VEXA_IO_FAILED);
  EXPECT_EQ(captured(),
            "tcp://server:7222> Are you sure (yes,no)? Command aborted\n"
            "tcp://server:7222> Are you sure (yes,no)? Command aborted\n"
            "tcp://server:7222> Queue 'q' has been created\ntcp://server:7222> ");
  // Only the create (18) was sent, because both refused commands stopped before sending.
  EXPECT_EQ(server->codes(), (std::vector<int>{18}));

  commands("delete queue q\n", false);
  input("yes\n");
  capture();
  admin_loop();
  EXPECT_EQ(captured(),
            "tcp://server:7222> Are you sure (yes,no)? Queue 'q' has been deleted\ntcp://server:7222> ");

  shell().expertMode = true;
  commands("delete queue q\n", false);
  capture();
  admin_loop();
  EXPECT_EQ(captured(), "tcp://server:7222> Queue 'q' has been deleted\ntcp://server:7222> ");

  shell().expertMode = false;
  commands("delete queue q\n", true);
  capture();
  admin_loop();
  EXPECT_EQ(captured(), "Command: delete queue q\nQueue 'q' has been deleted\n");
  // The delete (16) is sent after a yes, in expert mode without asking, and in a script without
  // asking.
  EXPECT_EQ(server->codes(), (std::vector<int>{18, 16, 16, 16}));
}

// A failed receive fails the command silently and stops the script.
TEST_F(Exchange, ALostConnectionFailsTheCommandButShutdownExpectsIt) {
  connect();
  server->receiveFailure = VEXA_ILLEGAL_STATE;
  commands("show queues\necho\n", true);
  capture();
  EXPECT_EQ(admin_loop(), VEXA_EXCEPTION);
  EXPECT_EQ(captured(), "Command: show queues\n");

  // After a shutdown, the same failure is expected. It is reported as a disconnect, and later
  // commands find no connection.
  commands("shutdown\nwhoami\n", true);
  capture();
  EXPECT_EQ(admin_loop(), VEXA_EXCEPTION);
  EXPECT_EQ(captured(),
            "Command: shutdown\nDisconnected due to server shutdown\nCommand: whoami\n"
            "Script error: not connected\n");
}

TEST_F(Exchange, SendFailureIsReported) {
  connect();
  // The replacement link fails every send, which tests the error paths of both the request and the
  // commit.
  class FailingSend : public FakeServer {
   public:
    vexa_status send(vexaMsg) override { return VEXA_SERVER_NOT_CONNECTED; }
  };
  auto owned = std::make_unique<FailingSend>();
  admin_install_server_link(std::move(owned));
  MessagePtr reply;
  capture();
  EXPECT_EQ(admin_request("info", nullptr, nullptr, &reply), VEXA_SERVER_NOT_CONNECTED);
  // A plain request reports the failure as the numeric code, while the commit below reports the
  // library's status text for the same status.
  EXPECT_EQ(captured(), "Error: failed to send admin request, error=11\n");
  capture();
  EXPECT_EQ(admin_commit(), VEXA_SERVER_NOT_CONNECTED);
  EXPECT_EQ(captured(), std::string("Error: failed to send admin request, error=") +
                            vexaStatus_GetText(VEXA_SERVER_NOT_CONNECTED) + "\n");
}

// A failure status with "err" text names the reason. A reply without a status and no reply at all
// both become VEXA_EXCEPTION, each with its own text.
TEST_F(Exchange, CommitTexts) {
  connect();
  struct Case {
    std::function<void(vexaMsg, FakeServer&)> answer;
    int result;
    std::string output;
  };
  auto withStatus = [](int status, const char* err) {
    return [status, err](vexaMsg request, FakeServer& fake) {
      MessagePtr reply = makeReply(intProperty(request, "arseq"), status);
      if (err != nullptr) vexaMsg_SetStringProperty(reply.get(), "err", err);
      fake.pending.push_back(std::move(reply));
    };
  };
  const Case cases[] = {
      {withStatus(VEXA_IO_FAILED, "disk full"), VEXA_IO_FAILED, "Error: commit has failed: disk full\n"},
      {withStatus(-1, nullptr), VEXA_EXCEPTION, "Error: no error code returned from the server\n"},
      {[](vexaMsg, FakeServer&) {}, VEXA_EXCEPTION, "Error: did not receive valid server response\n"},
  };
  for (const Case& c : cases) {
    server->answer = c.answer;
    capture();
    EXPECT_EQ(admin_commit(), c.result);
    EXPECT_EQ(captured(), c.output);
  }
}

// Each step of opening the link has its own message. Both refusals at the sender step mean bad
// credentials or denied access. No request is sent in any case.
TEST_F(Exchange, ConnectFailsAtEachStepWithItsText) {
  struct Case {
    OpenStep step;
    vexa_status status;
    const char* output;
  };
  const Case cases[] = {
      {OpenStep::Session, VEXA_EXCEPTION, "Connect failed: can not create queue session, error=5\n"},
      {OpenStep::Start, VEXA_ILLEGAL_STATE, "Error: failed to start connection, error=1\n"},
      {OpenStep::TemporaryQueue, VEXA_EXCEPTION, "Error: failed to create temporary queue, error=5\n"},
      {OpenStep::Receiver, VEXA_EXCEPTION, "Error: could not create reply receiver, error=5\n"},
      {OpenStep::Sender, VEXA_NOT_PERMITTED, "Error: invalid user name, invalid password or access denied\n"},
      {OpenStep::Sender, VEXA_SECURITY_EXCEPTION,
       "Error: invalid user name, invalid password or access denied\n"},
      {OpenStep::Sender, VEXA_EXCEPTION, "Error: could not create sender, error=5\n"},
  };
  for (const Case& c : cases) {
    server->openResult = c.status;
    server->failStep = c.step;
    capture();
    EXPECT_EQ(admin_connect("tcp://server:7222", "bob", "pw", true), c.status);
    EXPECT_EQ(captured(), c.output);
    EXPECT_FALSE(shell().connected);
  }
  EXPECT_TRUE(server->sent.empty());
}

// Without a first reply, connect fails with VEXA_TIMEOUT, printing both the timeout and the
// connect error, and the prompt loses the URL.
TEST_F(Exchange, ConnectWithoutUsefulFirstReplyFails) {
  server->answer = [](vexaMsg, FakeServer&) {};
  capture();
  EXPECT_EQ(admin_connect("tcp://server:7222", "bob", "pw", true), VEXA_TIMEOUT);
  EXPECT_EQ(captured(), "Error: time out waiting for server response\nError: could not connect to the server\n");
  EXPECT_FALSE(shell().connected);
  EXPECT_EQ(admin_prompt(), "> ");

  server->answer = [](vexaMsg request, FakeServer& fake) {
    fake.pending.push_back(makeReply(intProperty(request, "arseq"), 0));
  };
  // Even after a good first reply, failing to read the active URL fails the whole connect with
  // that status.
  server->activeUrlResult = VEXA_NO_MEMORY;
  capture();
  EXPECT_EQ(admin_connect("tcp://server:7222", "bob", "pw", true), VEXA_NO_MEMORY);
  EXPECT_EQ(captured(), "Error: out of memory\n");
  EXPECT_FALSE(shell().connected);
}

// The "changed" flag on the connect's first reply already marks the configuration as uncommitted.
TEST_F(Exchange, FirstReplyCarriesTheUncommittedState) {
  server->answer = [](vexaMsg request, FakeServer& fake) {
    MessagePtr reply = makeReply(intProperty(request, "arseq"), 0);
    vexaMsg_SetBooleanProperty(reply.get(), "changed", VEXA_TRUE);
    fake.pending.push_back(std::move(reply));
  };
  connect();
  EXPECT_TRUE(shell().uncommitted);
}

// The listener closes the link once, prints the disconnect and a bare prompt, and leaves the shell
// disconnected. A second report finds nothing to close and prints nothing.
TEST_F(Exchange, ExceptionListenerTexts) {
  connect();
  capture();
  admin_on_exception(VEXA_EXCEPTION);
  EXPECT_EQ(captured(), "\nDisconnected from tcp://server:7222\n\n> ");
  EXPECT_FALSE(shell().connected);
  EXPECT_EQ(admin_prompt(), "> ");
  EXPECT_EQ(server->closes, 1);
  capture();
  admin_on_exception(VEXA_EXCEPTION);  // nothing left to lose
  EXPECT_EQ(captured(), "");

  connect();
  server->newUrl = "tcp://backup:7222";
  capture();
  // A reconnect report with a new URL keeps the shell connected and switches the active URL and
  // the prompt to it.
  admin_on_exception(VEXA_SERVER_RECONNECTED);
  EXPECT_EQ(captured(), "\nReconnected to backup, tcp://backup:7222\ntcp://backup:7222> ");
  EXPECT_TRUE(shell().connected);
  EXPECT_EQ(admin_active_url(), "tcp://backup:7222");

  // A switch report without a new URL still names the old one.
  server->activeUrlResult = VEXA_NO_MEMORY;
  capture();
  admin_on_exception(VEXA_SERVER_RECONNECTED);
  EXPECT_EQ(captured(), "\nDisconnected from tcp://backup:7222\n\n> ");
  EXPECT_FALSE(shell().connected);

  server->activeUrlResult = VEXA_OK;
  server->newUrl.clear();
  connect();
  // When a shutdown is expected, the listener ignores the loss and prints nothing.
  shell().shutdownExpected = true;
  capture();
  admin_on_exception(VEXA_EXCEPTION);
  EXPECT_EQ(captured(), "");
  EXPECT_TRUE(shell().connected);
}

// Once the listener has dropped the link, an interactive command is refused with a hint to
// connect, and the prompt is the bare one.
TEST_F(Exchange, NotConnectedAfterTheListenerTookTheConnection) {
  connect();
  capture();
  admin_on_exception(VEXA_EXCEPTION);
  captured();
  commands("show queues\n", false);
  capture();
  admin_loop();
  EXPECT_EQ(captured(), "> Error: not connected, use 'connect' first.\n> ");
}

}  // namespace
