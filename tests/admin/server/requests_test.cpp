// The shell in this process against an embedded test server: what reaches the
// server, and what does not.
#include "admin/admin_control.h"
#include "against_server.h"
#include "commands/commands.h"
#include "console/shell.h"
#include "server/exchange.h"
#include "server/session.h"
#include "server/ssl_options.h"
#include "shell/loop.h"
#include "testserver.h"

#include "vexa/status.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;

using AgainstServer = AgainstServerTest;

// The fixture connects before each test, so the log holds exactly one request, the connect's own;
// its sequence starts the count at 1 and it carries no save flag.
TEST_F(AgainstServer, ConnectSendsInfoWithSequenceOne) {
  vexts::RequestLog log = vexts::adminRequests(server);
  ASSERT_EQ(log.total, 1);
  ASSERT_TRUE(log.last.has_value());
  EXPECT_EQ(log.last->code, 120);
  EXPECT_EQ(log.last->arseq, 1);
  EXPECT_FALSE(log.last->save);
}

// Each of these lines is rejected by the shell itself, so nothing is sent; the request total
// checked at the end of this test covers only the connect and the two show db runs.
TEST_F(AgainstServer, BadLinesSendNothing) {
  const char* lines[] = {
      "create queue",
      "create topic t maxRedelivery=3",
      "create topic t prefetch=none",
      "create queue q colour=red",
      "create queue q export=X",
      "delete queue",
      "delete topic",
      "purge queue",
      "purge all queues " "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"
      "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"
      "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx",
      "show queue",
      "show topics > sometimes",
      "setprop queue",
      "addprop topic t exclusive",
      "removeprop queue q trace=all",
      "set server",
      "set server colour=red",
      "set server rate_interval=-1",
      "set server client_trace=disabled user=bob",
      "show",
      "delete all topic",
      "shwo queues",
      "create user",
      "create user bob password=\"x",
      "delete group",
      "add member g ,,",
      "grant topic t bob",
      "grant admin user= all",
      "revoke queue q * all",
      "showacl user bob everything",
  };
  // The first newline must be the last character, so an empty message or one running over two
  // lines both fail.
  for (const char* line : lines) {
    std::string printed = run(line);
    EXPECT_NE(printed, "") << line;
    EXPECT_EQ(printed.find('\n'), printed.size() - 1) << line << ": " << printed;
  }
  // Every command whose group this build leaves out, under each of its names.
  const std::string unsupported = std::string(kUnsupportedCommand) + "\n";
  // A spec with no build function is a command this build leaves out; its name alone prints the
  // unsupported message and sends nothing.
  for (const CommandSpec* spec : admin_command_specs()) {
    if (spec->build == nullptr) {
      EXPECT_EQ(run(spec->name), unsupported) << spec->name;
    }
  }
  // The short name of show db reaches it too.
  for (const char* alias : {"db", "SHOW DB"}) {
    // rfind(..., 0) == 0 checks that the output starts with the heading: both the short and the
    // long spelling reach show db.
    EXPECT_EQ(run(alias).rfind("Synchronous DB:\n", 0), 0u) << alias;
  }
  // Accepted, but the server's request for it is unknown: fails silently.
  EXPECT_EQ(run("show stat bridge b"), "");
  // 3 = the connect + the two show db runs; the rejected lines, the unsupported commands and show
  // stat bridge added no request.
  EXPECT_EQ(vexts::adminRequests(server).total, 3);
}

// Sequence numbers keep counting from the connect's 1: the create is 2 and the delete is 3; the
// save flag follows shell().autocommit as it stands when each request goes out.
TEST_F(AgainstServer, RequestsCarryTheirSequenceAndSaveOnlyWithAutocommit) {
  EXPECT_EQ(run("create queue q1"), "Queue 'q1' has been created\n");
  vexts::RequestLog log = vexts::adminRequests(server);
  EXPECT_EQ(log.last->arseq, 2);
  EXPECT_FALSE(log.last->save);
  shell().autocommit = true;
  EXPECT_EQ(run("delete queue q1"), "Queue 'q1' has been deleted\n");
  log = vexts::adminRequests(server);
  EXPECT_EQ(log.last->arseq, 3);
  EXPECT_TRUE(log.last->save);
  ::testing::internal::CaptureStdout();
  // admin_commit returns 0 and prints its confirmation to stdout, captured here; its own request
  // carries no save flag even with autocommit on.
  EXPECT_EQ(admin_commit(), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Configuration has been saved\n");
  log = vexts::adminRequests(server);
  EXPECT_EQ(log.last->code, 199);
  EXPECT_FALSE(log.last->save);
}

// Each helper makes the test broker answer the next request badly: a stale reply first, the same
// reply twice, or a reply without its sequence; the shell must still print the right answer.
TEST_F(AgainstServer, StaleAndDuplicateRepliesAreDropped) {
  vexts::adminReplyStaleFirst(*server.broker(), false, 18);
  EXPECT_EQ(run("create queue a"), "Queue 'a' has been created\n");
  vexts::adminReplyStaleFirst(*server.broker(), true, 18);
  EXPECT_EQ(run("create queue b"), "Queue 'b' has been created\n");
  vexts::adminReplyTwice(*server.broker(), 18);
  EXPECT_EQ(run("create queue c"), "Queue 'c' has been created\n");
  // The second copy of the last reply waits in the temporary queue and is
  // dropped by the next exchange.
  EXPECT_EQ(run("create queue c"), "Error: Queue 'c' already exists\n");
  // A reply lacking its arseq field is still taken as the answer to the delete.
  vexts::adminReplyWithoutArseq(*server.broker(), 16);
  EXPECT_EQ(run("delete queue c"), "Queue 'c' has been deleted\n");
}

// The broken link is noticed on the listener thread, not by the call that sent the request.
TEST_F(AgainstServer, LostConnectionEndsTheConversation) {
  vexts::adminDropLink(*server.broker(), 12);
  ::testing::internal::CaptureStdout();
  admin_run_request("show queues");
  // The listener runs on the library's thread; wait for it.
  for (int i = 0; i < 600 && shell().connected; ++i) std::this_thread::sleep_for(50ms);
  // Flushes what the listener printed from its thread before the capture is read.
  std::fflush(stdout);
  std::string printed = ::testing::internal::GetCapturedStdout();
  EXPECT_FALSE(shell().connected);
  // The disconnect notice is followed by a blank line and a fresh prompt.
  EXPECT_NE(printed.find("\nDisconnected from " + server.url() + "\n\n> "), std::string::npos) << printed;
}

}  // namespace
