// Users, groups and permissions in the shell: the requests their command lines
// build, the one line a bad line prints instead, and the printers fed with
// replies a real server may send but the test server never does.
#include "commands/builders.h"
#include "commands/commands.h"
#include "console/shell.h"
#include "fake_server.h"

#include "vexa/internal/mangle.h"
#include "vexa/status.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

using admintest::describeRequest;
using admintest::makeReply;

// Every test of this fixture, and of UserPrinters below, runs with the shell's scriptMode on.
class UserCommands : public admintest::ShellTest {
 protected:
  void SetUp() override {
    // The base SetUp prepares the shell first; setting scriptMode before it could be undone by
    // that setup.
    ShellTest::SetUp();
    shell().scriptMode = true;
  }

  // The password a request carries, restored from its mangled bytes.
  static std::string password(vexaMsg request) {
    vexaMsgField field{};
    if (vexaMapMsg_GetField(request, "password", &field) != VEXA_OK) return "<none>";
    char text[300] = {};
    EXPECT_EQ(vex::_vexa_UnmanglePassword(static_cast<const unsigned char*>(field.data.bytesValue), field.size,
                                          text, sizeof text),
              VEXA_OK);
    return text;
  }
};

// Expected rendering of a password field: "bytes[N]", where N is the mangled block size for the
// password's length, so the expectations never depend on the mangled content.
std::string bytesOf(const char* password) {
  return "bytes[" + std::to_string(vex::_vexa_MangledBlockSize(std::strlen(password))) + "]";
}

TEST_F(UserCommands, Requests) {
  std::string name255(255, 'n');
  struct Case {
    std::string line;
    int id;
    std::string request;
  };
  // An empty password= drops the field, and a bare "password" word is taken as the description. As
  // the first word, Password=pw is a description, yet PASSWORD=pw after a description becomes the
  // password. A 255-character name is accepted. create group always sends desc, empty if none.
  // Member lists split on commas, drop empty items (a,,b gives n 2) and keep quoted commas. A bare
  // principal without user= or group= sends aclsrc 3. "*" revokes send code 72 with alltype 1, 2
  // or 3 for none, Admin or both. showacl user options set queryflags to 3 by default, 2 for
  // admin, 15 for all and 10 for admin-all.
  const Case cases[] = {
      {"create user bob", 20, "code:int=40 | name:str=bob"},
      {"create user bob \"Bob the builder\" password=s3cret", 20,
       "code:int=40 | desc:str=Bob the builder password:" + bytesOf("s3cret") + " name:str=bob"},
      {"create user bob password=", 20, "code:int=40 | name:str=bob"},
      {"create user bob password", 20, "code:int=40 | desc:str=password name:str=bob"},
      {"create user bob password=pw", 20, "code:int=40 | password:" + bytesOf("pw") + " name:str=bob"},
      // The password word respects case: this one is a description.
      {"create user bob Password=pw", 20, "code:int=40 | desc:str=Password=pw name:str=bob"},
      {"create user bob desc PASSWORD=pw", 20, "code:int=40 | desc:str=desc password:" + bytesOf("pw") +
                                                   " name:str=bob"},
      {"create user " + name255, 20, "code:int=40 | name:str=" + name255},
      {"create group devs", 21, "code:int=47 | name:str=devs desc:str="},
      {"create group devs \"the developers\"", 21, "code:int=47 | name:str=devs desc:str=the developers"},
      {"delete user bob", 22, "code:int=45 | name:str=bob"},
      {"delete group devs", 23, "code:int=52 | name:str=devs"},
      {"set password bob pw", 24, "code:int=42 | password:" + bytesOf("pw") + " name:str=bob"},
      {"show user bob", 25, "code:int=41 | name:str=bob"},
      {"show users", 26, "code:int=43 | "},
      {"show group devs", 27, "code:int=48 | name:str=devs"},
      {"show groups", 28, "code:int=50 | "},
      {"show members devs", 29, "code:int=48 | name:str=devs"},
      {"show parents bob", 30, "code:int=51 | name:str=bob"},
      {"add member devs a,,b", 31, "code:int=54 | name:str=devs u0:str=a u1:str=b n:int=2"},
      {"remove member devs \"x,y\", z", 32, "code:int=55 | name:str=devs u0:str=x,y u1:str=z n:int=2"},
      {"delete all users", 35, "code:int=46 | "},
      {"delete all groups", 36, "code:int=53 | "},
      {"grant topic t.a user=bob publish,subscribe", 91,
       "code:int=70 | acltar:int=1 dt:int=2 dn:str=t.a aclsrc:int=1 name:str=bob perms:long=48"},
      {"grant topic t bob ALL", 91, "code:int=70 | acltar:int=1 dt:int=2 dn:str=t aclsrc:int=3 name:str=bob "
                                    "perms:long=240"},
      {"grant queue q group=devs send, browse,view,purge", 90,
       "code:int=70 | acltar:int=2 dt:int=1 dn:str=q aclsrc:int=2 name:str=devs perms:long=" +
           std::to_string(0x1 | 0x4 | (1 << 16) | (1 << 20))},
      {"grant admin user=bob all,view-all,sh,VFA", 92,
       "code:int=70 | acltar:int=3 aclsrc:int=1 name:str=bob perms:long=" +
           std::to_string((1LL << 62) | (1LL << 61) | (1 << 25) | 1)},
      {"revoke queue q user=a receive", 93,
       "code:int=71 | acltar:int=2 dt:int=1 dn:str=q aclsrc:int=1 name:str=a perms:long=2"},
      {"revoke admin group=g protect4", 95,
       "code:int=71 | acltar:int=3 aclsrc:int=2 name:str=g perms:long=" + std::to_string(1LL << 58)},
      {"revoke queue q * both", 93, "code:int=72 alltype:int=3 | acltar:int=2 dt:int=1 dn:str=q aclsrc:int=4"},
      {"revoke topic t *", 94, "code:int=72 alltype:int=1 | acltar:int=1 dt:int=2 dn:str=t aclsrc:int=4"},
      {"revoke topic t * Admin", 94, "code:int=72 alltype:int=2 | acltar:int=1 dt:int=2 dn:str=t aclsrc:int=4"},
      {"showacl topic t", 96, "code:int=74 | aclsrc:int=4 dt:int=2 dn:str=t"},
      {"showacl queue q admin", 97, "code:int=74 | aclsrc:int=4 dt:int=1 dn:str=q admin:bool=true"},
      {"showacl user bob", 98, "code:int=74 | aclsrc:int=1 name:str=bob queryflags:int=3"},
      {"showacl user bob admin", 98, "code:int=74 | aclsrc:int=1 name:str=bob admin:bool=true queryflags:int=2"},
      {"showacl group g all", 99, "code:int=74 | aclsrc:int=2 name:str=g queryflags:int=15"},
      {"showacl group g admin-all", 99, "code:int=74 | aclsrc:int=2 name:str=g queryflags:int=10"},
      {"showacl admin", 100, "code:int=74 | aclsrc:int=5"},
  };
  // id starts at -1 so a build that never writes it fails.
  for (const Case& c : cases) {
    int id = -1;
    EXPECT_EQ(build(c.line, &id), c.request) << c.line;
    EXPECT_EQ(id, c.id) << c.line;
  }
  // Building into a request out-parameter lets the password be unmangled. A quoted description
  // keeps its words together, and a quoted password keeps its space.
  MessagePtr request;
  build("create user bob \"two words\" password=s3cret", nullptr, &request);
  EXPECT_EQ(password(request.get()), "s3cret");
  build("set password bob \"a b\"", nullptr, &request);
  EXPECT_EQ(password(request.get()), "a b");
}

// Each bad line prints one message and builds no request.
TEST_F(UserCommands, SyntaxErrorsSendNothing) {
  std::string long256(256, 'n');
  std::string long512(512, 'd');
  struct Case {
    std::string line;
    std::string output;
  };
  // A 256-character user or group name is too long, while 255 is accepted above. Unknown keys,
  // empty keys, unclosed quotes and a 512-character description give "Invalid parameters". A
  // 512-character password after a description says the password is too long, but a 256-character
  // password as the first word gives "Invalid parameters". Grant errors cover a missing target,
  // principal or permissions, an empty or unknown principal type, a permission foreign to the
  // target, and any "-" permission. -all and -view-all are reported as invalid names rather than
  // as negative permissions. showacl checks its option against the target.
  const Case cases[] = {
      {"create user", "Error: User name not specified or too long\n"},
      {"create user " + long256, "Error: User name not specified or too long\n"},
      {"create user bob d secret=x", "Error: Invalid parameters\n"},
      {"create user bob d =x", "Error: Invalid parameters\n"},
      {"create user bob \"unclosed", "Error: Invalid parameters\n"},
      {"create user bob " + long512, "Error: Invalid parameters\n"},
      {"create user bob desc password=" + long512, "Error: password is too long\n"},
      {"create user bob password=" + long256, "Error: Invalid parameters\n"},
      {"create group", "Error: Group name not specified or too long\n"},
      {"create group g " + long512, "Error: Invalid parameters\n"},
      {"delete user", "Error: User name not specified or too long\n"},
      {"delete group " + long256, "Error: Group name not specified or too long\n"},
      {"show group", "Error: Group name not specified or too long\n"},
      {"show members", "Error: Group name not specified or too long\n"},
      {"show parents", "Error: User name not specified or too long\n"},
      {"show user " + long256, "Error: Name is too long\n"},
      {"set password", "Error: User name not specified or too long\n"},
      {"set password bob", "Error: Password must be specified\n"},
      {"set password bob " + long256, "Error: Invalid password\n"},
      {"set password bob \"x", "Error: Invalid password\n"},
      {"add member", "Error: Group name not specified or too long\n"},
      {"remove member g", "Error: User name not specified or too long\n"},
      {"add member g a,\"b", "Error: One of user names is too long or invalid syntax\n"},
      {"add member g a," + long256, "Error: One of user names is too long or invalid syntax\n"},
      {"grant topic", "Error: topic name not specified or too long\n"},
      {"grant queue " + long256 + " bob send", "Error: queue name not specified or too long\n"},
      {"grant queue q", "Error: user or group name not specified or too long\n"},
      {"grant admin", "Error: user or group name not specified or too long\n"},
      {"grant queue q bob", "Error: no permissions specified\n"},
      {"grant queue q bob ,,", "Error: no permissions specified\n"},
      {"grant queue q bob publish", "Error: invalid permission 'publish'\n"},
      {"grant topic t bob send", "Error: invalid permission 'send'\n"},
      {"grant topic t bob vde", "Error: invalid permission 'vde'\n"},
      {"grant queue q bob send,\"x", "Error: invalid syntax\n"},
      {"grant queue q = send", "Error: invalid principal syntax\n"},
      {"grant queue q user= send", "Error: invalid principal syntax\n"},
      {"grant queue q =bob send", "Error: invalid principal syntax\n"},
      {"grant queue q role=bob send", "Error: invalid principal type 'role'\n"},
      {"grant admin bob view-all,-shutdown",
       "Error: illegal to specify negative permissions in grant or revoke command\n"},
      {"revoke admin bob -sh", "Error: illegal to specify negative permissions in grant or revoke command\n"},
      {"grant admin bob -all", "Error: invalid permission '-all'\n"},
      {"grant admin bob -view-all", "Error: invalid permission '-view-all'\n"},
      {"grant admin bob publish", "Error: invalid permission 'publish'\n"},
      {"revoke queue q * users", "Error: invalid option 'users'\n"},
      {"revoke admin *", "Error: no permissions specified\n"},
      {"showacl topic", "Error: Missing argument\n"},
      {"showacl user " + long256, "Error: Name is too long\n"},
      {"showacl topic t all", "Error: invalid option 'all'\n"},
      {"showacl user bob everything", "Error: invalid option 'everything'\n"},
      {"showacl user bob " + std::string(40, 'a'), "Error: invalid option '" + std::string(40, 'a') + "'\n"},
  };
  // The "<failed> " marker stands where the request text would be.
  for (const Case& c : cases) EXPECT_EQ(build(c.line), "<failed> " + c.output) << c.line;
}

// Without a name, show user prints the current user from the shell and returns 0. It sets id 999,
// for which admin_printer has no printer.
TEST_F(UserCommands, ShowUserWithoutANameAnswersLikeWhoami) {
  int id = 0;
  MessagePtr request;
  shell().currentUser = "bob";
  // Capture starts before the build, because here the build itself prints the answer.
  capture();
  EXPECT_EQ(admin_build_request("show user", id, request), 0);
  EXPECT_EQ(captured(), "You are 'bob'\n");
  EXPECT_EQ(id, 999);
  EXPECT_EQ(admin_printer(999), nullptr);
}

using admintest::Map;

// Hides the inherited print. It builds the request from the line, looks up the printer for the id,
// and returns "<no printer>" after a failed expectation when there is none. Capture starts after
// the build, so only the printer's output is returned, and its return code is stored through
// result when one is given.
class UserPrinters : public UserCommands {
 protected:
  std::string print(const std::string& line, const Map& reply, int* result = nullptr) {
    int id = 0;
    MessagePtr request;
    EXPECT_EQ(admin_build_request(line.c_str(), id, request), 0) << line;
    Printer printer = admin_printer(id);
    EXPECT_NE(printer, nullptr) << line;
    if (printer == nullptr) return "<no printer>";
    capture();
    int rc = printer(request.get(), reply.get(), id);
    if (result != nullptr) *result = rc;
    return captured();
  }
};

// found -1 means the reply has no found property. Every case runs with echo on and again with echo
// off. Cases marked echoed print nothing when echo is off, and the printer always returns the
// reply's status. Status 0 with found false prints a not-found line. VEXA_NOT_FOUND on add member
// means missing users unless found is false, which means the group is missing. err is printed for
// other failures, but ALREADY_EXISTS prints its own line and ignores err.
TEST_F(UserPrinters, Results) {
  struct Case {
    const char* line;
    int status;
    int found;  // -1: absent
    const char* err;
    const char* output;
    bool echoed;
  };
  const Case cases[] = {
      {"create user bob", 0, -1, nullptr, "User 'bob' has been created\n", true},
      {"create user bob", VEXA_ALREADY_EXISTS, -1, "x", "Error: User 'bob' already exists\n", false},
      {"create user bob", VEXA_INVALID_NAME, -1, "bad name", "Error: bad name\n", false},
      {"create group g", 0, -1, nullptr, "Group 'g' has been created\n", true},
      {"create group g", VEXA_ALREADY_EXISTS, -1, nullptr, "Error: Group 'g' already exists\n", false},
      {"delete user bob", 0, -1, nullptr, "User 'bob' has been deleted\n", true},
      {"delete user bob", 0, 0, nullptr, "User 'bob' not found\n", true},
      {"delete user bob", VEXA_NOT_FOUND, -1, nullptr, "Error: User 'bob' not found\n", true},
      {"delete group g", 0, 1, nullptr, "Group 'g' has been deleted\n", true},
      {"delete group g", 0, 0, nullptr, "Group 'g' not found\n", true},
      {"delete group g", VEXA_NOT_FOUND, 0, nullptr, "Error: Group 'g' not found\n", true},
      {"delete group g", VEXA_EXCEPTION, -1, nullptr, "Error: <reason not known>\n", false},
      {"set password bob pw", 0, -1, nullptr, "Password of user 'bob' has been modified\n", true},
      {"set password bob pw", 0, 0, nullptr, "User 'bob' not found\n", false},
      {"set password bob pw", VEXA_NOT_FOUND, -1, nullptr, "Error: User 'bob' not found\n", false},
      {"add member g a", 0, -1, nullptr, "Group 'g' has been modified\n", true},
      {"remove member g a", 0, 1, nullptr, "Group 'g' has been modified\n", true},
      {"add member g a", 0, 0, nullptr, "Error: Group 'g' not found\n", false},
      {"remove member g a", VEXA_NOT_FOUND, 0, nullptr, "Error: Group 'g' not found\n", false},
      {"add member g a", VEXA_NOT_FOUND, -1, nullptr, "Error: One or more users not found\n", false},
      {"add member g a", VEXA_NOT_FOUND, 1, nullptr, "Error: One or more users not found\n", false},
      {"add member g a", VEXA_INVALID_ARG, -1, "why", "Error: why\n", false},
      {"delete all users", 0, -1, nullptr, "All users have been deleted\n", true},
      {"delete all groups", 0, -1, nullptr, "All groups have been deleted\n", true},
      {"delete all groups", VEXA_IO_FAILED, -1, "disk", "Error: disk\n", false},
      {"grant topic t bob publish", 0, -1, nullptr, "Permissions have been changed\n", true},
      {"revoke queue q * both", 0, -1, nullptr, "Permissions have been changed\n", true},
      {"revoke admin bob sh", VEXA_NOT_FOUND, -1, "User 'bob' not found", "Error: User 'bob' not found\n", false},
  };
  for (bool echo : {true, false}) {
    // admin_set_echo is a global switch, so it is set back to true at the end to keep later tests
    // unaffected.
    admin_set_echo(echo);
    for (const Case& c : cases) {
      Map reply;
      reply.property("status", c.status);
      if (c.err != nullptr) reply.property("err", c.err);
      if (c.found >= 0) reply.property("found", c.found == 1);
      int rc = -1;
      std::string output = print(c.line, reply, &rc);
      // With echo off, cases marked echoed must print nothing.
      EXPECT_EQ(output, !echo && c.echoed ? "" : c.output) << c.line << " echo " << echo;
      EXPECT_EQ(rc, c.status) << c.line;
    }
  }
  admin_set_echo(true);
}

// ext true adds the External line. A status-0 reply without found is treated as not found. show
// group with VEXA_NOT_FOUND prints the not-found line without "Error: " and ignores err, while
// other failures print err. A group without ext omits its External line and prints an empty
// Description.
TEST_F(UserPrinters, UserAndGroupDetails) {
  Map user;
  user.property("status", 0).property("found", true);
  user.str("name", "bob").str("desc", "Bob B").flag("ext", true);
  EXPECT_EQ(print("show user bob", user),
            " User:          bob\n Description:   Bob B\n External User: yes\n");
  Map absent;  // status 0 without `found` is not found
  absent.property("status", 0);
  EXPECT_EQ(print("show user bob", absent), "User 'bob' not found\n");
  Map missing;
  missing.property("status", VEXA_NOT_FOUND).property("err", "nope");
  EXPECT_EQ(print("show group g", missing), "Group 'g' not found\n");
  Map failed;
  failed.property("status", VEXA_INVALID_ARG).property("err", "broken");
  EXPECT_EQ(print("show group g", failed), "Error: broken\n");
  Map group;
  group.property("status", 0).property("found", true);
  group.str("name", "g").str("desc", "").flag("ext", true).i32("n", 12);
  EXPECT_EQ(print("show group g", group), " Group:        g\n Description:  \n External:     yes\n Users:        12\n");
  Map plain;
  plain.property("status", 0).property("found", true);
  plain.str("name", "g").i32("n", 0);
  EXPECT_EQ(print("show group g", plain), " Group:        g\n Description:  \n Users:        0\n");
}

// Entries are sorted by name, and the entry with no name prints last with a blank name column. An
// external entry gets "*" in the first column and the rest a space.
TEST_F(UserPrinters, ListingsAreSortedWithExternalMarks) {
  Map reply;
  reply.property("status", 0).i32("n", 3);
  Map zed;
  zed.str("name", "zed").str("desc", "last");
  Map carol;
  carol.str("name", "Carol").flag("ext", true).str("desc", "from LDAP");
  Map nameless;
  nameless.str("desc", "no name");
  reply.map("u0", zed).map("u1", nameless).map("u2", carol);
  EXPECT_EQ(print("show users", reply),
            " User Name         Description\n"
            "*Carol             from LDAP\n"
            " zed               last\n"
            "                   no name\n");

  // A 20-character group name still fits the 22-wide name column, so pad is that width less the 10
  // characters of "Group Name". A group without n shows 0 users, and a group without desc shows
  // nothing after the separator.
  std::string longName(20, 'g');
  Map groups;
  groups.property("status", 0).i32("n", 2);
  Map g1;
  g1.str("name", longName).i32("n", 1234567).str("desc", "big");
  Map g2;
  g2.str("name", "a").flag("ext", true);
  groups.map("g0", g1).map("g1", g2);
  std::string pad(22 - 10, ' ');
  EXPECT_EQ(print("show parents bob", groups),
            "User 'bob' belongs to the following groups:\n"
            " Group Name" + pad + "  Users   Description\n"
            "*a" + std::string(21, ' ') + "      0   \n"
            " " + longName + "    1234567   big\n");
  // Member listings get a header naming the group, then the same layout as show users.
  Map members;
  members.property("status", 0).property("found", true).i32("n", 1);
  Map m;
  m.str("name", "x");
  members.map("u0", m);
  EXPECT_EQ(print("show members devs", members),
            "Members of group 'devs':\n User Name         Description\n x                 \n");
}

// n 0 prints a message for each command: a group with found true has no members, and a user with
// found true belongs to no groups. found false, or VEXA_NOT_FOUND on show parents, prints the
// not-found line. VEXA_NOT_FOUND on show users prints the placeholder reason. n 2 with no entry
// maps prints the out-of-memory line.
TEST_F(UserPrinters, ListingEdges) {
  struct Case {
    const char* line;
    int status;
    int found;
    int n;
    const char* output;
  };
  const Case cases[] = {
      {"show users", 0, -1, 0, "No users found\n"},
      {"show groups", 0, -1, 0, "No groups found\n"},
      {"show members g", 0, 1, 0, "Group 'g' has no members\n"},
      {"show parents u", 0, 1, 0, "User 'u' does not belong to any groups\n"},
      {"show members g", 0, 0, 0, "Group 'g' not found\n"},
      {"show parents u", VEXA_NOT_FOUND, -1, 0, "User 'u' not found\n"},
      {"show users", VEXA_NOT_FOUND, -1, 0, "Error: <reason not known>\n"},
      {"show groups", 0, -1, 2, "Error: Out of memory\n"},  // the entries are missing
  };
  for (const Case& c : cases) {
    Map reply;
    reply.property("status", c.status).i32("n", c.n);
    if (c.found >= 0) reply.property("found", c.found == 1);
    EXPECT_EQ(print(c.line, reply), c.output) << c.line;
  }
}

// acltar 1, 2 and 3 print "Topic=" with the dest name, "Queue=" with the dest name, and "ADMIN".
// The target column is 28 wide, exactly the length of the long topic target. A bit set in both
// perms and inheritedPerms gets "*" (0x20 here, and 1 << 9 for admin). nperms bits follow the
// granted names with "-".
TEST_F(UserPrinters, AclOfAUserWithInheritedAndNegativePermissions) {
  Map reply;
  reply.property("status", 0).property("found", true).i32("n", 3);
  Map topicDest;
  topicDest.str("dn", "a.very.long.topic.name").i32("dt", 2);
  Map topic;
  topic.i32("acltar", 1).map("dest", topicDest).i64("perms", 0x30 | (1 << 16)).i64("inheritedPerms", 0x20);
  Map queueDest;
  queueDest.str("dn", "q").i32("dt", 1);
  Map queue;
  queue.i32("acltar", 2).map("dest", queueDest).i64("perms", 0x7 | (1 << 20));
  Map admin;
  admin.i32("acltar", 3).i64("perms", (1LL << 61) | (1 << 9)).i64("nperms", (1 << 25) | (1 << 10));
  admin.i64("inheritedPerms", 1 << 9);
  reply.map("a0", topic).map("a1", queue).map("a2", admin);
  const std::string w(22, ' ');
  EXPECT_EQ(print("showacl user bob all", reply),
            "Target" + w + "  Permissions for user 'bob'\n"
            "Topic=a.very.long.topic.name  view,*subscribe,publish\n"
            "Queue=q" + std::string(21, ' ') + "  purge,receive,send,browse\n"
            "ADMIN " + w + "  view-all,*view-user,-change-user,-shutdown\n");
  // Only the header line is compared. It names the group and, for an admin query, says "Admin
  // Permissions".
  std::string text = print("showacl group g admin", reply);
  EXPECT_EQ(text.substr(0, text.find('\n') + 1), "Target" + w + "  Admin Permissions for group 'g'\n");
}

// Each entry's principal map holds name and pt. pt 3 prints " User=" with a leading space and pt 1
// prints "Group=", in an 18-wide principal column. Topic bits print under topic names.
TEST_F(UserPrinters, AclOfADestinationAndTheAdministrativeList) {
  Map reply;
  reply.property("status", 0).property("found", true).i32("n", 2);
  Map bob;
  bob.str("name", "bob").i32("pt", 3);
  Map e0;
  e0.map("principal", bob).i64("perms", 0xF0);
  Map devs;
  devs.str("name", "developers").i32("pt", 1);
  Map e1;
  e1.map("principal", devs).i64("perms", 0x10 | (1 << 17)).i64("nperms", 1 << 25);
  reply.map("a0", e0).map("a1", e1);
  EXPECT_EQ(print("showacl topic t", reply),
            "Principal         Permissions for topic 't'\n"
            " User=bob         subscribe,publish,durable,use_durable\n"
            "Group=developers  create,publish\n");
  // The same entries as administrative ones: any bit writes a name; negative bits follow.
  EXPECT_EQ(print("showacl admin", reply),
            "Principal         Administrative Permissions\n"
            " User=bob         view-connection,change-connection,view-durable,change-durable\n"
            "Group=developers  view-connection,create-destination,-shutdown\n");
}

// found false prints the target's not-found line and returns 0. showacl admin with found false or
// n 0 is an error, and for other targets n 0 reports no ACL entries. A failing status without err
// prints the placeholder reason and returns that status. n 1 with no a0 entry returns
// VEXA_NOT_NO_MEMORY's line, VEXA_NO_MEMORY.
TEST_F(UserPrinters, AclEdges) {
  struct Case {
    std::string line;
    int status;
    int found;
    int n;
    const char* output;
    int rc;
  };
  const Case cases[] = {
      {"showacl topic t", 0, 0, 0, "Topic 't' not found\n", 0},
      {"showacl queue q", 0, 0, 0, "Queue 'q' not found\n", 0},
      {"showacl user u", 0, 0, 0, "User 'u' not found\n", 0},
      {"showacl group g", 0, 0, 0, "Group 'g' not found\n", 0},
      {"showacl admin", 0, 0, 3, "Error: no administrative permissions found\n", 0},
      {"showacl admin", 0, 1, 0, "Error: no administrative permissions found\n", 0},
      {"showacl queue q admin", 0, 1, 0, "No acl entries found for queue 'q'\n", 0},
      {"showacl group g", 0, -1, 0, "No acl entries found for group 'g'\n", 0},
      {"showacl user u", VEXA_INVALID_ARG, -1, 0, "Error: <reason not known>\n", VEXA_INVALID_ARG},
      {"showacl topic t", 0, 1, 1, "Error: Out of memory or invalid server response\n", VEXA_NO_MEMORY},
  };
  for (const Case& c : cases) {
    Map reply;
    reply.property("status", c.status).i32("n", c.n);
    if (c.found >= 0) reply.property("found", c.found == 1);
    int rc = -1;
    EXPECT_EQ(print(c.line, reply, &rc), c.output) << c.line;
    EXPECT_EQ(rc, c.rc) << c.line;
  }
  // Entries without their principal, name or target.
  Map noName;
  // An entry whose principal has no name, one with no acltar, and a topic entry with no dest map
  // each print the same invalid-response error.
  noName.i32("pt", 3);
  Map e0;
  e0.map("principal", noName).i64("perms", 1);
  Map reply;
  reply.property("status", 0).i32("n", 1).map("a0", e0);
  EXPECT_EQ(print("showacl queue q", reply), "Error: Out of memory or invalid server response\n");
  Map e1;
  e1.i64("perms", 1);
  Map noTarget;
  noTarget.property("status", 0).i32("n", 1).map("a0", e1);
  EXPECT_EQ(print("showacl user u", noTarget), "Error: Out of memory or invalid server response\n");
  Map e2;
  e2.i32("acltar", 1).i64("perms", 1);
  Map noDest;
  noDest.property("status", 0).i32("n", 1).map("a0", e2);
  EXPECT_EQ(print("showacl user u", noDest), "Error: Out of memory or invalid server response\n");
}

}  // namespace
