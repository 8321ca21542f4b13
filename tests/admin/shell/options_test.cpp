// The command line's SSL options reach the library's SSL parameters.
#include "console/shell.h"
#include "server/ssl_options.h"
#include "shell/startup.h"

#include "vexa/ssl.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The words are taken by value, so argv can point into the copies' own buffers, which stay valid
// for the whole call. The program name is put first, as a real argv would have it.
void parse(std::vector<std::string> words) {
  std::vector<char*> argv;
  words.insert(words.begin(), "vexaadmin");
  for (std::string& word : words) argv.push_back(word.data());
  admin_parse_command_line(static_cast<int>(argv.size()), argv.data());
}

std::string fileOf(vexa_status (*get)(vexaSSLParams, const void**, int32_t*, int32_t*)) {
  const void* data = nullptr;
  int32_t size = -1;
  int32_t encoding = -1;
  if (get(admin_ssl_params(), &data, &size, &encoding) != VEXA_OK) return "<none>";
  // A size of 0 means data holds a file name to be read, not the contents themselves.
  EXPECT_EQ(size, 0);  // a file name, not data
  EXPECT_EQ(encoding, VEXA_SSL_ENCODING_AUTO);
  return static_cast<const char*>(data);
}

TEST(Options, SslFilesAndSwitchesGoToTheParameters) {
  // Resetting the shell state and creating fresh SSL parameters keeps options from earlier tests
  // out.
  shell() = ShellState{};
  ASSERT_EQ(admin_ssl_create(), 0);
  EXPECT_EQ(fileOf(vexaSSLParams_GetIdentity), "<none>");
  // The trace switches are global library state. They are cleared before parsing so that true can
  // only come from the options, and cleared again at the end for later tests.
  vexaSSL_SetTrace(VEXA_FALSE);
  vexaSSL_SetDebugTrace(VEXA_FALSE);

  // "-SSL_IDENTITY" in capitals is accepted, and "-ssl_trusted" can be given more than once.
  parse({"-SSL_IDENTITY", "client.p12", "-ssl_key", "client-key.pem", "-ssl_trusted", "ca.pem",
         "-ssl_trusted", "ca2.der", "-ssl_issuer", "issuer.pem", "-ssl_hostname", "server.example",
         "-ssl_noverifyhostname", "-ssl_trace", "-ssl_debug_trace", "-ssl_password", "key-pw"});

  EXPECT_EQ(fileOf(vexaSSLParams_GetIdentity), "client.p12");
  EXPECT_EQ(fileOf(vexaSSLParams_GetPrivateKey), "client-key.pem");
  EXPECT_TRUE(vexaSSL_GetTrace());
  EXPECT_TRUE(vexaSSL_GetDebugTrace());
  EXPECT_STREQ(shell().sslPassword.data(), "key-pw");
  vexaSSL_SetTrace(VEXA_FALSE);
  vexaSSL_SetDebugTrace(VEXA_FALSE);
}

TEST(Options, SecretsAreCopiedAndHiddenFromTheCommandLine) {
  shell() = ShellState{};
  ASSERT_EQ(admin_ssl_create(), 0);
  std::string password = "pw-123";
  std::string keyPassword = "key-456";
  std::string user = "bob";
  std::vector<char*> argv = {const_cast<char*>("vexaadmin"), const_cast<char*>("-password"),
                             password.data(), const_cast<char*>("-ssl_password"),
                             keyPassword.data(), const_cast<char*>("-user"), user.data()};
  admin_parse_command_line(static_cast<int>(argv.size()), argv.data());
  EXPECT_EQ(shell().commandPassword, "pw-123");
  EXPECT_STREQ(shell().sslPassword.data(), "key-456");
  // The passwords are overwritten in place with zero bytes and their length is kept, so the
  // arguments no longer show the secret. The user name is left as it was.
  EXPECT_EQ(password, std::string(6, '\0'));
  EXPECT_EQ(keyPassword, std::string(7, '\0'));
  EXPECT_EQ(user, "bob");
  EXPECT_EQ(shell().defaultUser, "bob");
}

}  // namespace
