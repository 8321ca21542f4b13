// Tab completion against an embedded test server: the words offered for a
// line, names fetched from the server once and again after a change.
#include "against_server.h"
#include "admin/admin_control.h"
#include "console/shell.h"
#include "shell/completion.h"
#include "testserver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using Words = std::vector<std::string>;

class Completion : public AgainstServerTest {
 protected:
  void SetUp() override {
    AgainstServerTest::SetUp();
    admin_forget_completion_names();
  }
  // Completion is for the keyboard only; the fixture's commands run as a
  // script would (no questions).
  static Words complete(const std::string& line) {
    shell().scriptMode = false;
    Words words = admin_complete(line);
    shell().scriptMode = true;
    return words;
  }
  static bool has(const Words& words, const std::string& word) {
    return std::find(words.begin(), words.end(), word) != words.end();
  }
  int requests() { return vexts::adminRequests(server).total; }
};

TEST_F(Completion, WordsOfTheGrammar) {
  struct Case {
    const char* line;
    Words expected;  // exactly these words
  };
  const Case cases[] = {
      {"sh", {"show", "showacl", "shutdown"}},
      {"SHOW CONN", {"connections"}},
      {"show stat q", {"queue"}},
      {"create queue q1 maxb", {"maxbytes="}},
      {"create queue q1 secure,sender", {"sender_name", "sender_name_enforced"}},
      {"create topic t1 excl", {}},  // a queue's flag only
      {"create queue q1 excl", {"exclusive"}},
      {"set server max_msg", {"max_msg_memory="}},
      {"set server max_msg_memory=10MB,stat", {"statistics=", "statistics_cleanup_interval="}},
      {"frobnicate x", {}},
  };
  for (const Case& c : cases) {
    Words words = complete(c.line);
    std::sort(words.begin(), words.end());
    Words expected = c.expected;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(words, expected) << c.line;
  }
  // Every verb of the shell and of the command table starts somewhere.
  Words verbs = complete("");
  for (const char* verb : {"help", "exit", "connect", "timeout", "disconnect", "whoami", "create", "delete", "show",
                           "setprop", "grant", "transaction", "updatecrl"})
    EXPECT_TRUE(has(verbs, verb)) << verb;
  EXPECT_EQ(requests(), 1);  // none of that asked the server anything (1: the connect)
}

TEST_F(Completion, NamesComeFromTheServerOnceAndAgainAfterAChange) {
  run("create queue q1");
  run("create queue \"q x\"");
  admin_forget_completion_names();
  int before = requests();
  EXPECT_EQ(complete("show queue q"), (Words{"q1"}));
  EXPECT_EQ(complete("delete queue \"q"), (Words{"\"q x\""}));
  EXPECT_EQ(requests(), before + 1);  // one show request, then the cache

  run("create queue q2");
  admin_forget_completion_names();  // as the loop does after a command that is no query
  Words words = complete("purge queue q");
  EXPECT_EQ(words, (Words{"q1", "q2"}));

  run("create user alice");
  admin_forget_completion_names();
  EXPECT_EQ(complete("show user al"), (Words{"alice"}));
  EXPECT_TRUE(complete("show topic zz").empty());
}

TEST_F(Completion, NothingInScriptModeOrWithoutAConnection) {
  EXPECT_TRUE(admin_complete("sh").empty());  // the fixture is in script mode
  admin_teardown();
  int before = requests();
  EXPECT_TRUE(complete("show queue q").empty());
  EXPECT_EQ(requests(), before);
  EXPECT_EQ(complete("show conn"), (Words{"connections"}));
}

TEST_F(Completion, AWithheldReplyEndsWithinTheTimeOut) {
  shell().timeoutMs = 300;
  vexts::AdminFault fault;
  std::string why;
  ASSERT_TRUE(vexts::parseAdminFault("withhold", &fault, &why)) << why;
  vexts::adminAddFault(server, std::move(fault));
  EXPECT_TRUE(complete("show queue q").empty());
}

}  // namespace
