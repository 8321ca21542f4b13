// The shell in this process, connected as admin to an embedded test server,
// as a script starts (no autocommit, no questions).
#pragma once

#include "commands.h"
#include "loop.h"
#include "session.h"
#include "shell.h"
#include "ssl_options.h"
#include "testserver.h"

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
