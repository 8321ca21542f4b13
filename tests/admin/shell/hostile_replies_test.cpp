// Replies no sound server sends (found by fuzzing the printers): each must
// print a sane form and finish.
#include "commands/commands.h"
#include "console/shell.h"
#include "fake_server.h"
#include "server/exchange.h"

#include "vexa/status.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

using admintest::makeReply;

class HostileReplies : public admintest::ShellTest {
 protected:
  // Hands `reply` to the shell's reply handling for the request of `line`,
  // as the exchange does when a server answers.
  std::string print(const char* line, vexaMsg reply) {
    int id = 0;
    MessagePtr request;
    EXPECT_EQ(admin_build_request(line, id, request), 0) << line;
    capture();
    EXPECT_EQ(admin_handle_reply(request.get(), id, reply), 0) << line;
    return captured();
  }
};

std::string uptimeLine(const std::string& output) {
  std::size_t at = output.find(" Uptime:");
  if (at == std::string::npos) return "";
  return output.substr(at, output.find('\n', at) + 1 - at);
}

TEST_F(HostileReplies, UptimeOfTimesTooFarApartOrBackwards) {
  struct Case {
    std::int64_t start;
    std::int64_t now;
    const char* line;
  };
  const Case cases[] = {
      {INT64_MIN, INT64_MAX, " Uptime:                   106751991167 days 7 hours 12 minutes\n"},
      {INT64_MAX, INT64_MIN, " Uptime:                   0 seconds\n"},
      {90000, 0, " Uptime:                   0 seconds\n"},
  };
  for (const Case& c : cases) {
    MessagePtr reply = makeReply(-1, 0);
    vexaMapMsg_SetLong(reply.get(), "stime", c.start);
    vexaMapMsg_SetLong(reply.get(), "ctime", c.now);
    EXPECT_EQ(uptimeLine(print("info", reply.get())), c.line) << c.start << " " << c.now;
  }
}

TEST_F(HostileReplies, CertificateCountBeyondTheEntriesEnds) {
  MessagePtr reply = makeReply(-1, 0);
  vexaMsg ssl = nullptr;
  ASSERT_EQ(vexaMapMsg_Create(&ssl), VEXA_OK);
  vexaMapMsg_SetLong(ssl, "nssltrst", INT64_MAX);
  vexaMapMsg_SetString(ssl, "ssltrst0", "ca.pem");
  vexaMapMsg_SetInt(ssl, "nssliss", INT32_MAX);
  ASSERT_EQ(vexaMapMsg_SetMapMsg(reply.get(), "SSL", ssl, VEXA_TRUE), VEXA_OK);
  std::string output = print("show config", reply.get());
  // At most one line for each field the map holds.
  auto count = [&](const std::string& text) {
    std::size_t n = 0;
    for (std::size_t at = output.find(text); at != std::string::npos; at = output.find(text, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("  ssl_trusted                      = ca.pem\n"), 1u) << output;
  EXPECT_LE(count("  ssl_trusted "), 3u) << output;
  EXPECT_LE(count("  ssl_server_issuer "), 3u) << output;
}

}  // namespace
