// A server conversation without a server: requests are kept, and replies come
// from a scripted answer or a queue the test fills.
#pragma once

#include "commands/commands.h"
#include "console/line_source.h"
#include "console/shell.h"
#include "server/session.h"
#include "text/fields.h"

#include "vexa/msg.h"
#include "vexa/status.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <deque>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace admintest {

// A reply map message with the given sequence number (none when negative) and
// status (none when negative).
inline MessagePtr makeReply(int arseq, int status) {
  vexaMsg message = nullptr;
  EXPECT_EQ(vexaMapMsg_Create(&message), VEXA_OK);
  if (arseq >= 0) vexaMsg_SetIntProperty(message, "arseq", arseq);
  if (status >= 0) vexaMsg_SetIntProperty(message, "status", status);
  return MessagePtr(message);
}

inline std::int32_t intProperty(vexaMsg message, const char* name, std::int32_t absent = -1) {
  std::int32_t value = absent;
  vexaMsg_GetIntProperty(message, name, &value);
  return value;
}

// The fields of a map (properties first for a message), one "name:type=value"
// each, nested maps in braces.
std::string describeMap(vexaMsg map);
std::string describeRequest(vexaMsg request);

// A reply (or nested) map message filled field by field.
class Map {
 public:
  Map() { vexaMapMsg_Create(&message_); }
  ~Map() {
    if (message_ != nullptr) vexaMsg_Destroy(message_);
  }
  Map(const Map&) = delete;
  Map& operator=(const Map&) = delete;
  Map& str(const char* name, const std::string& value) {
    vexaMapMsg_SetString(message_, name, value.c_str());
    return *this;
  }
  Map& i32(const char* name, std::int32_t value) {
    vexaMapMsg_SetInt(message_, name, value);
    return *this;
  }
  Map& i64(const char* name, std::int64_t value) {
    vexaMapMsg_SetLong(message_, name, value);
    return *this;
  }
  Map& i16(const char* name, std::int16_t value) {
    vexaMapMsg_SetShort(message_, name, value);
    return *this;
  }
  Map& byte(const char* name, std::int8_t value) {
    vexaMapMsg_SetByte(message_, name, value);
    return *this;
  }
  Map& flag(const char* name, bool value) {
    vexaMapMsg_SetBoolean(message_, name, value ? VEXA_TRUE : VEXA_FALSE);
    return *this;
  }
  Map& real(const char* name, double value) {
    vexaMapMsg_SetDouble(message_, name, value);
    return *this;
  }
  // Hands the nested map over to this one.
  Map& map(const char* name, Map& nested) {
    vexaMapMsg_SetMapMsg(message_, name, nested.message_, VEXA_TRUE);
    nested.message_ = nullptr;
    return *this;
  }
  Map& property(const char* name, bool value) {
    vexaMsg_SetBooleanProperty(message_, name, value ? VEXA_TRUE : VEXA_FALSE);
    return *this;
  }
  Map& property(const char* name, std::int32_t value) {
    vexaMsg_SetIntProperty(message_, name, value);
    return *this;
  }
  Map& property(const char* name, const char* value) {
    vexaMsg_SetStringProperty(message_, name, value);
    return *this;
  }
  vexaMsg get() const { return message_; }

 private:
  vexaMsg message_ = nullptr;
};

class FakeServer : public ServerLink {
 public:
  vexa_status createResult = VEXA_OK;
  vexa_status openResult = VEXA_OK;
  OpenStep failStep = OpenStep::Session;
  vexa_status activeUrlResult = VEXA_OK;
  std::string newUrl;            // what activeUrl() answers after a switch
  vexa_status receiveFailure = VEXA_OK;  // every receive fails with it when set
  int receiveDelayMs = 0;        // time each delivered reply takes
  std::string url, user, password, keyPassword;
  int closes = 0;
  int replyTos = 0;
  std::vector<MessagePtr> sent;
  std::deque<MessagePtr> pending;
  // Called for every request sent; the default answers status 0 with the
  // request's sequence number.
  std::function<void(vexaMsg request, FakeServer& server)> answer;

  FakeServer() {
    answer = [](vexaMsg request, FakeServer& server) {
      server.pending.push_back(makeReply(intProperty(request, "arseq"), 0));
    };
  }

  vexa_status create(const std::string& u, const std::string& name, const char* pw, vexaSSLParams,
                     const char* key) override {
    url = u;
    user = name;
    password = pw == nullptr ? "<none>" : pw;
    keyPassword = key == nullptr ? "<none>" : key;
    return createResult;
  }
  vexa_status open(OpenStep& failed) override {
    failed = failStep;
    return openResult;
  }
  vexa_status activeUrl(std::string& active) override {
    if (activeUrlResult != VEXA_OK) return activeUrlResult;
    active = newUrl.empty() ? url.substr(url.find(':') + 1) : newUrl;
    return VEXA_OK;
  }
  vexa_status setReplyTo(vexaMsg) override {
    ++replyTos;
    return VEXA_OK;
  }
  vexa_status send(vexaMsg request) override {
    vexaMsg copy = nullptr;
    EXPECT_EQ(vexaMsg_CreateCopy(request, &copy), VEXA_OK);
    sent.emplace_back(copy);
    answer(copy, *this);
    return VEXA_OK;
  }
  vexa_status receive(vexaMsg& reply, std::int64_t timeoutMs) override {
    EXPECT_GT(timeoutMs, 0);
    if (receiveFailure != VEXA_OK) return receiveFailure;
    if (pending.empty()) return VEXA_TIMEOUT;
    if (receiveDelayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(receiveDelayMs));
    reply = pending.front().release();
    pending.pop_front();
    return VEXA_OK;
  }
  void close() override { ++closes; }

  // The code of each request sent, in order.
  std::vector<int> codes() const {
    std::vector<int> result;
    for (const MessagePtr& m : sent) result.push_back(intProperty(m.get(), "code"));
    return result;
  }
};

// A fresh shell with a fake server installed.
class ShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    shell() = ShellState{};
    shell().inputLine.assign(kCommandBufferSize, '\0');
    shell().lastCommand.assign(kCommandBufferSize, '\0');
    admin_set_prompt("> ");
    admin_set_active_url("");
    auto owned = std::make_unique<FakeServer>();
    server = owned.get();
    admin_install_server_link(std::move(owned));
  }
  void TearDown() override { admin_install_server_link(nullptr); }

  // Each test runs in its own process, and CTest runs them side by side, so
  // every file a test writes carries the process id.
  static std::string scratch(const char* name) {
    return ::testing::TempDir() + name + "." + std::to_string(::getpid());
  }

  // What standard input will deliver next.
  void input(const std::string& text) {
    std::string path = scratch("admin_shell_input");
    std::ofstream(path, std::ios::binary) << text;
    ASSERT_NE(std::freopen(path.c_str(), "r", stdin), nullptr);
    ::unlink(path.c_str());
  }
  void capture() { ::testing::internal::CaptureStdout(); }
  std::string captured() {
    std::fflush(stdout);
    return ::testing::internal::GetCapturedStdout();
  }

  // Commands come from `text`, as from a script file or the keyboard.
  void commands(const std::string& text, bool script) {
    std::string path = scratch("admin_shell_commands");
    std::ofstream(path, std::ios::binary) << text;
    std::FILE* file = std::fopen(path.c_str(), "r");
    ASSERT_NE(file, nullptr);
    ::unlink(path.c_str());
    shell().input = make_stream_line_source(file, true);
    shell().scriptMode = script;
  }

  // The request a line builds, described; or "<failed> " and what it printed
  // (its status in lastBuildStatus). `kept`, when given, takes the request.
  std::string build(const std::string& line, int* id = nullptr, MessagePtr* kept = nullptr) {
    int commandId = -1;
    MessagePtr request;
    capture();
    lastBuildStatus = admin_build_request(line.c_str(), commandId, request);
    std::string output = captured();
    if (id != nullptr) *id = commandId;
    if (lastBuildStatus != 0) {
      EXPECT_FALSE(request) << line;
      return "<failed> " + output;
    }
    EXPECT_EQ(output, "") << line;
    std::string text = describeRequest(request.get());
    if (kept != nullptr) *kept = std::move(request);
    return text;
  }

  // Builds `line`, then prints `reply` for it.
  std::string print(const char* line, const Map& reply, int* result = nullptr) {
    int id = 0;
    MessagePtr request;
    EXPECT_EQ(admin_build_request(line, id, request), 0) << line;
    Printer printer = admin_printer(id);
    EXPECT_NE(printer, nullptr) << line;
    capture();
    int rc = printer(request.get(), reply.get(), id);
    if (result != nullptr) *result = rc;
    return captured();
  }

  // Connects quietly to tcp://server:7222 as bob.
  void connect() {
    capture();
    ASSERT_EQ(admin_connect("tcp://server:7222", "bob", "pw", true), 0);
    captured();
    server->sent.clear();
  }

  FakeServer* server = nullptr;
  int lastBuildStatus = 0;
};

}  // namespace admintest
