// The shell in this process, connected as admin to an embedded test server,
// as a script starts (no autocommit, no questions).
#pragma once

#include "commands/commands.h"
#include "console/shell.h"
#include "server/session.h"
#include "server/ssl_options.h"
#include "shell/loop.h"
#include "testserver.h"

#include "vexa/vexa.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

class AgainstServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    shell() = ShellState{};
    shell().inputLine.assign(kCommandBufferSize, '\0');
    shell().lastCommand.assign(kCommandBufferSize, '\0');
    shell().scriptMode = true;
    shell().autocommit = false;
    admin_set_prompt("> ");
    admin_set_active_url("");
    if (admin_ssl_params() == 0) {
      ASSERT_EQ(admin_ssl_create(), 0);
    }
    admin_install_server_link(admin_make_library_link());
    server.addUser("admin", "");
    addUsers();
    server.start();
    ::testing::internal::CaptureStdout();
    int rc = admin_connect(server.url().c_str(), "admin", nullptr, true);
    output = ::testing::internal::GetCapturedStdout();
    ASSERT_EQ(rc, 0) << output;
  }
  void TearDown() override {
    admin_teardown();
    admin_install_server_link(nullptr);
    server.stop();
  }

  // Users besides admin, added before the server starts.
  virtual void addUsers() {}

  // Runs one line as the loop would; what it printed.
  std::string run(const std::string& line) {
    ::testing::internal::CaptureStdout();
    admin_run_request(line.c_str());
    std::fflush(stdout);
    return ::testing::internal::GetCapturedStdout();
  }

  vexts::TestServer server;
  std::string output;  // what connecting printed
};

// The same, with a second user, bob, whose library connection the test opens
// to make traffic for the shell to see.
class BobAgainstServerTest : public AgainstServerTest {
 protected:
  void addUsers() override { server.addUser("bob", "secret"); }
  void TearDown() override {
    if (client != 0) vexaConnection_Close(client);
    AgainstServerTest::TearDown();
  }

  // Bob's connection, started.
  void openBob(const char* clientId) {
    ASSERT_EQ(vexaConnection_Create(&client, server.url().c_str(), clientId, "bob", "secret"), VEXA_OK);
    ASSERT_EQ(vexaConnection_Start(client), VEXA_OK);
  }

  vexaDestination destination(int type, const char* name) {
    vexaDestination d = 0;
    EXPECT_EQ(vexaDestination_Create(&d, type, name), VEXA_OK);
    return d;
  }

  // Bob's connection ID as the server numbered it; 0 before he logged in.
  long long bobId() {
    for (const vexts::LinkInfo& link : server.links()) {
      if (link.user == "bob") return static_cast<long long>(link.conid);
    }
    return 0;
  }

  vexaConnection client = 0;
};
