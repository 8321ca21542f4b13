// Users, groups and permissions in the admin engine: the login table they
// share with the broker, their failures, access control lists with their
// inheritance, administration granted by permission, and the configuration file.
#include "admin_exchange.h"

#include "vexa/internal/mangle.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace vexts::test {
namespace {

using LoginUsers = std::map<std::string, std::string>;


// Yields a request filler that writes only the "name" field; it serves every request in these
// tests that names a single user or group.
auto named(const std::string& name) {
    return [name](MapWriter& w) { w.text("name", name); };
}

// Empty password and description are left out of the map, so user("bob") sends neither; the test
// that recreates bob this way shows the earlier description is then gone.
auto user(const std::string& name, const std::string& password = "", const std::string& desc = "") {
    return [=](MapWriter& w) {
        if (!desc.empty()) w.text("desc", desc);
        // The password travels mangled, yet brokerUsers later reports "s3cret", so the broker's
        // login table holds the readable password.
        if (!password.empty()) w.bytes("password", mangled(password));
        w.text("name", name);
    };
}

// Members go under keys u0, u1, ... in the order given, followed by their count "n";
// members("devs", {"b", "a"}) writes u0=b, u1=a, n=2.
auto members(const std::string& group, const std::vector<std::string>& users) {
    return [=](MapWriter& w) {
        w.text("name", group);
        for (size_t i = 0; i < users.size(); ++i) w.text(("u" + std::to_string(i)).c_str(), users[i]);
        w.int32("n", static_cast<int32_t>(users.size()));
    };
}

// grant (70) or revoke (71) on a topic (1), queue (2) or the administration (3).
auto perms(int target, const std::string& dest, int source, const std::string& name, int64_t bits) {
    return [=](MapWriter& w) {
        w.int32("acltar", target);
        // Only topic (1) and queue (2) targets name a destination; the destination type is
        // swapped, so target 1 sends dt 2 and target 2 sends dt 1, matching the dt used when the
        // tests create topics and queues. Target 3, the administration, sends no destination at
        // all.
        if (target != 3) w.int32("dt", target == 1 ? 2 : 1).text("dn", dest);
        w.int32("aclsrc", source).text("name", name).int64("perms", bits);
    };
}

auto aclOf(int source, const std::string& name, int flags) {
    return [=](MapWriter& w) { w.int32("aclsrc", source).text("name", name).int32("queryflags", flags); };
}

// "dn=perms/inherited" of each entry of a showacl reply ("ADMIN" for the administration).
std::string entries(const AdminReplyCopy& reply) {
    std::string out;
    Fields body = reply.body();
    // Entries are the maps a0 .. a(n-1); a reply without "n" gives an empty string.
    for (int i = 0; i < body.integer("n").value_or(0); ++i) {
        Fields e = *body.map(("a" + std::to_string(i)).c_str());
        std::string label;
        if (auto p = e.map("principal")) {
            // A principal whose pt is 3 is labelled "user:"; any other pt is labelled "group:".
            label = (p->integer("pt") == 3 ? "user:" : "group:") + *p->text("name");
        } else if (auto d = e.map("dest")) {
            label = *d->text("dn");
        } else {
            label = "ADMIN";
        }
        // The first entry gets no leading space, so two entries read like "t.a=16 q=3".
        out += (out.empty() ? "" : " ") + label + "=" + std::to_string(*e.integer("perms"));
        // "/inherited" is added only when the entry has inheritedPerms, and "-nperms" only when
        // nperms is present and non-zero.
        if (auto inh = e.integer("inheritedPerms")) out += "/" + std::to_string(*inh);
        if (auto neg = e.integer("nperms"); neg && *neg) out += "-" + std::to_string(*neg);
    }
    return out;
}

// "name:desc:n" of each entry of a show users or show groups reply.
std::string listing(const AdminReplyCopy& reply) {
    std::string out;
    Fields body = reply.body();
    // Every body field except the count "n" is taken to be an entry map; each entry ends with a
    // space, so the string is only for comparing two replies with each other.
    for (const auto& key : body.names()) {
        if (key == "n") continue;
        Fields e = *body.map(key.c_str());
        // An entry without its own "n" shows -1, which keeps a missing count distinct from a count
        // of 0.
        out += key + "=" + *e.text("name") + ":" + *e.text("desc") + ":" + std::to_string(e.integer("n").value_or(-1)) + " ";
    }
    return out;
}

TEST(AdminPrincipals, UsersAreTheBrokersLoginUsers) {
    AdminExchange ex;
    // The broker starts with an admin login that has an empty password, and the create below must
    // add to that table without touching it.
    brokerSetUser(*ex.broker, "admin", "");
    auto created = ex.send(40, user("bob", "s3cret", "Bob B"));
    EXPECT_EQ(created.reply().status(), 0);
    EXPECT_TRUE(created.reply().changed());
    EXPECT_EQ(brokerUsers(*ex.broker), (LoginUsers{{"admin", ""}, {"bob", "s3cret"}}));
    auto shown = ex.send(41, named("bob"));
    EXPECT_EQ(shown.reply().props().boolean("found"), true);
    EXPECT_EQ(shown.reply().body().text("desc"), "Bob B");
    EXPECT_EQ(shown.reply().body().boolean("ext"), false);

    EXPECT_EQ(ex.send(42, user("bob", "other")).reply().status(), 0);
    EXPECT_EQ(brokerUsers(*ex.broker).at("bob"), "other");
    // A user the broker was given directly is listed too; descriptions stay the engine's.
    brokerSetUser(*ex.broker, "carol", "pw");
    auto listed = ex.send(43);
    auto list = listed.reply().body();
    // Three entries: admin, bob, and carol, who was added straight to the broker; bob is u1 and
    // carol u2.
    EXPECT_EQ(list.integer("n"), 3);
    EXPECT_EQ(list.map("u1")->text("name"), "bob");
    EXPECT_EQ(list.map("u2")->text("name"), "carol");
    // Carol never went through the engine, so she lists with an empty description instead of a
    // missing one.
    EXPECT_EQ(list.map("u2")->text("desc"), "");

    EXPECT_EQ(ex.send(45, named("bob")).reply().props().boolean("found"), true);
    // Deleting bob through the engine also removes him from the broker's logins.
    EXPECT_FALSE(brokerUsers(*ex.broker).count("bob"));
    // Recreated without a description, the old one is gone.
    ex.send(40, user("bob"));
    EXPECT_EQ(ex.send(41, named("bob")).reply().body().text("desc"), "");
    ex.send(46);
    // This request leaves only admin, who cannot be deleted, as one of the failure cases shows.
    EXPECT_EQ(brokerUsers(*ex.broker), (LoginUsers{{"admin", ""}}));
}

TEST(AdminPrincipals, FailuresCarryStatusTextAndFound) {
    struct Case {
        int code;
        std::function<void(MapWriter&)> fill;
        int status;
        std::string err;
        std::optional<bool> found;
    };
    // Each case gives the request code, its filler, and the expected status, error text and
    // "found" property; "found" is set only for the member commands, false when the group is
    // missing and true when the group exists but a listed user does not.
    const Case cases[] = {
        {40, user("bob"), VEXA_ALREADY_EXISTS, "User 'bob' already exists", std::nullopt},
        {40, user(""), VEXA_INVALID_ARG, "user name not specified", std::nullopt},
        {40, user("a:b"), VEXA_INVALID_NAME, "invalid user name 'a:b'", std::nullopt},
        {40, user(std::string(256, 'x')), VEXA_INVALID_NAME, "invalid user name '" + std::string(256, 'x') + "'",
         std::nullopt},
        {40, [](MapWriter& w) { w.bytes("password", "junk").text("name", "x"); }, VEXA_INVALID_ARG,
         "invalid password block", std::nullopt},
        {42, user("nobody", "pw"), VEXA_NOT_FOUND, "User 'nobody' not found", std::nullopt},
        {45, named("nobody"), VEXA_NOT_FOUND, "User 'nobody' not found", std::nullopt},
        {45, named("admin"), VEXA_NOT_PERMITTED, "User 'admin' cannot be deleted", std::nullopt},
        {47, named("devs"), VEXA_ALREADY_EXISTS, "Group 'devs' already exists", std::nullopt},
        {52, named("nogroup"), VEXA_NOT_FOUND, "Group 'nogroup' not found", std::nullopt},
        {54, members("nogroup", {"bob"}), VEXA_NOT_FOUND, "Group 'nogroup' not found", false},
        {54, members("devs", {"bob", "nobody"}), VEXA_NOT_FOUND, "One or more users not found", true},
        {55, members("devs", {"nobody"}), VEXA_NOT_FOUND, "One or more users not found", true},
        {70, perms(1, "t", 1, "nobody", 0x10), VEXA_NOT_FOUND, "User 'nobody' not found", std::nullopt},
        {70, perms(1, "t", 2, "bob", 0x10), VEXA_NOT_FOUND, "Group 'bob' not found", std::nullopt},
        {70, perms(1, "t", 3, "nobody", 0x10), VEXA_NOT_FOUND, "User or group 'nobody' not found", std::nullopt},
        {70, perms(1, "none", 1, "bob", 0x10), VEXA_NOT_FOUND, "Topic 'none' not found", std::nullopt},
        {70, perms(2, "t", 1, "bob", 0x1), VEXA_NOT_FOUND, "Queue 't' not found", std::nullopt},
        {70, perms(1, "t", 1, "bob", 0x1), VEXA_INVALID_ARG, "invalid permissions for a topic", std::nullopt},
        {71, perms(2, "q", 1, "bob", 0x10), VEXA_INVALID_ARG, "invalid permissions for a queue", std::nullopt},
        {70, perms(3, "", 1, "bob", 1LL << 60), VEXA_INVALID_ARG, "invalid administrative permissions", std::nullopt},
        {70, perms(1, "t", 1, "bob", 0), VEXA_INVALID_ARG, "invalid permissions for a topic", std::nullopt},
        {70, perms(4, "t", 1, "bob", 0x10), VEXA_INVALID_ARG, "invalid field 'acltar'", std::nullopt},
        {74, aclOf(3, "bob", 3), VEXA_INVALID_ARG, "invalid field 'aclsrc'", std::nullopt},
    };
    // Each case gets a fresh exchange holding user bob, group devs, topic t (dt 2) and queue q (dt
    // 1), so cases cannot affect one another.
    for (const Case& c : cases) {
        AdminExchange ex;
        ex.send(40, user("bob"));
        ex.send(47, named("devs"));
        ex.send(18, [](MapWriter& w) { w.text("dn", "t").int32("dt", 2); });
        ex.send(18, [](MapWriter& w) { w.text("dn", "q").int32("dt", 1); });
        // Code 199 is the commit, the request that writes the file in the commit tests; sending it
        // here means changed() below reports only what the failing request did, and every failure
        // must report false.
        ex.send(199);
        auto out = ex.send(c.code, c.fill);
        EXPECT_EQ(out.reply().status(), c.status) << c.err;
        EXPECT_EQ(out.reply().err(), c.err);
        EXPECT_EQ(out.reply().props().boolean("found"), c.found) << c.err;
        EXPECT_FALSE(out.reply().changed()) << c.err;
    }
}

TEST(AdminPrincipals, MembersChangeAllOrNothingAndFollowDeletions) {
    AdminExchange ex;
    for (const char* name : {"a", "b", "c"}) ex.send(40, user(name));
    ex.send(47, [](MapWriter& w) { w.text("name", "devs").text("desc", "Developers"); });
    ex.send(47, named("ops"));
    // The members are given as b, a; the show below lists them as a, b.
    ex.send(54, members("devs", {"b", "a"}));
    ex.send(54, members("ops", {"a"}));
    // x is not a user, so c is not added either: devs keeps its two members.
    ex.send(54, members("devs", {"c", "x"}));  // refused as a whole
    auto shown = ex.send(48, named("devs"));
    auto devs = shown.reply().body();
    EXPECT_EQ(devs.text("desc"), "Developers");
    EXPECT_EQ(devs.integer("n"), 2);
    EXPECT_EQ(devs.map("u0")->text("name"), "a");
    EXPECT_EQ(devs.map("u1")->text("name"), "b");
    auto parentsReply = ex.send(51, named("a"));
    auto parents = parentsReply.reply().body();
    EXPECT_EQ(parents.integer("n"), 2);
    EXPECT_EQ(parents.map("g0")->text("name"), "devs");
    // The group maps in this reply carry their own member count, so devs shows n=2 here.
    EXPECT_EQ(parents.map("g0")->integer("n"), 2);
    EXPECT_EQ(ex.send(51, named("x")).reply().props().boolean("found"), false);

    ex.send(18, [](MapWriter& w) { w.text("dn", "t").int32("dt", 2); });
    ex.send(70, perms(1, "t", 1, "a", 0x10));
    ex.send(70, perms(1, "t", 2, "ops", 0x20));
    // Deleting a removes it from both groups and drops its grant on t, leaving only the entry of
    // ops (0x20 = 32).
    ex.send(45, named("a"));
    EXPECT_EQ(ex.send(48, named("devs")).reply().body().integer("n"), 1);
    EXPECT_EQ(ex.send(48, named("ops")).reply().body().integer("n"), 0);
    auto topic = [](MapWriter& w) { w.int32("aclsrc", 4).int32("dt", 2).text("dn", "t"); };
    EXPECT_EQ(entries(ex.send(74, topic).reply()), "group:ops=32");
    // Deleting the group ops removes its ACL entry as well, so the topic's list becomes empty.
    ex.send(52, named("ops"));
    EXPECT_EQ(entries(ex.send(74, topic).reply()), "");
    // Removing someone who is no member changes nothing.
    ex.send(199);
    EXPECT_FALSE(ex.send(55, members("devs", {"c"})).reply().changed());
    // After this request the group listing (code 50) counts no groups at all.
    ex.send(53);
    EXPECT_EQ(ex.send(50).reply().body().integer("n"), 0);
}

TEST(AdminPrincipals, AclEntriesAndTheirInheritance) {
    AdminExchange ex;
    ex.send(40, user("bob"));
    ex.send(47, named("devs"));
    ex.send(54, members("devs", {"bob"}));
    // t.> is a wildcard topic; the t.a rows below show t.a inheriting from it as well as from the
    // group devs.
    for (const char* t : {"t.>", "t.a"}) ex.send(18, [t](MapWriter& w) { w.text("dn", t).int32("dt", 2); });
    ex.send(18, [](MapWriter& w) { w.text("dn", "q").int32("dt", 1); });
    ex.send(70, perms(1, "t.a", 1, "bob", 0x10));                 // publish
    // Source 3 accepts a user or a group name; the name bob resolves here to the user.
    ex.send(70, perms(1, "t.>", 3, "bob", 0x20 | (1 << 16)));     // subscribe, view
    ex.send(70, perms(1, "t.a", 2, "devs", 0x40 | 0x10));         // durable, publish
    ex.send(70, perms(2, "q", 1, "bob", 0x3 | (1 << 20)));        // send, receive, purge
    ex.send(70, perms(3, "", 1, "bob", 1LL << 61));
    ex.send(70, perms(3, "", 2, "devs", 1 << 9));
    struct Case {
        int flags;
        std::string expected;
    };
    // queryflags select what is shown: 1 keeps the low bits (t.>=32, q=3), 2 keeps the bits from 1
    // << 16 up plus the administration (t.>=65536, q=1048576), and 3 shows both. With 15, t.a
    // reads 65648/65632: bob's own 16 plus 65632, which is 64 from devs plus 32 | 65536 from t.>.
    // The publish bit that devs also grants is bob's own and does not count as inherited.
    const Case cases[] = {
        {3, "t.>=65568 t.a=16 q=1048579 ADMIN=" + std::to_string(1LL << 61)},
        {1, "t.>=32 t.a=16 q=3"},
        {2, "t.>=65536 q=1048576 ADMIN=" + std::to_string(1LL << 61)},
        {15, "t.>=65568 t.a=65648/65632 q=1048579 ADMIN=" + std::to_string((1LL << 61) | 512) + "/512"},
        {10, "t.>=65536 t.a=65536/65536 q=1048576 ADMIN=" + std::to_string((1LL << 61) | 512) + "/512"},
    };
    for (const Case& c : cases) EXPECT_EQ(entries(ex.send(74, aclOf(1, "bob", c.flags)).reply()), c.expected) << c.flags;
    // Asked for a group, the entries carry no inherited part.
    EXPECT_EQ(entries(ex.send(74, aclOf(2, "devs", 15)).reply()), "t.a=80 ADMIN=512");

    auto dest = [](const char* dn, int dt, bool admin) {
        return [=](MapWriter& w) { w.int32("aclsrc", 4).int32("dt", dt).text("dn", dn).boolean("admin", admin); };
    };
    // With admin false a destination lists its principals' low bits; with admin true only the high
    // ones, so queue q shows bob as 1 << 20 = 1048576.
    EXPECT_EQ(entries(ex.send(74, dest("t.a", 2, false)).reply()), "user:bob=16 group:devs=80");
    EXPECT_EQ(entries(ex.send(74, dest("q", 1, true)).reply()), "user:bob=1048576");
    EXPECT_EQ(ex.send(74, dest("nothing", 1, false)).reply().props().boolean("found"), false);
    // Source 5 lists the administration's grants for each principal: the view-all bit for bob and
    // 1 << 9 = 512 for devs.
    EXPECT_EQ(entries(ex.send(74, [](MapWriter& w) { w.int32("aclsrc", 5); }).reply()),
              "user:bob=" + std::to_string(1LL << 61) + " group:devs=512");

    // Revoking the last bit drops the entry; revoke * clears the chosen kind on every principal.
    ex.send(199);
    EXPECT_TRUE(ex.send(71, perms(1, "t.a", 1, "bob", 0x10)).reply().changed());
    EXPECT_EQ(entries(ex.send(74, dest("t.a", 2, false)).reply()), "group:devs=80");
    // bob gets back publish plus 1 << 19 = 524288, a high bit, so the revocations below can be
    // told apart by the admin view.
    ex.send(70, perms(1, "t.a", 1, "bob", 0x10 | (1 << 19)));
    auto revokeAll = [](int kind) {
        return [kind](MapWriter& w) {
            w.int32("acltar", 1).int32("dt", 2).text("dn", "t.a").int32("aclsrc", 4);
            vexaMsg_SetIntProperty(w.message(), "alltype", kind);
        };
    };
    // Kind 1 clears the low bits of every principal on t.a: the devs entry and bob's publish go,
    // and only bob's 524288 remains in the admin view.
    EXPECT_EQ(ex.send(72, revokeAll(1)).reply().status(), 0);
    EXPECT_EQ(entries(ex.send(74, dest("t.a", 2, true)).reply()), "user:bob=524288");
    EXPECT_EQ(entries(ex.send(74, dest("t.a", 2, false)).reply()), "");
    // Kind 3 clears everything left on t.a, and kind 4 is refused.
    ex.send(72, revokeAll(3));
    EXPECT_EQ(entries(ex.send(74, dest("t.a", 2, true)).reply()), "");
    EXPECT_EQ(ex.send(72, revokeAll(4)).reply().status(), VEXA_INVALID_ARG);
}

TEST(AdminPrincipals, AdministrationGrantedByPermission) {
    AdminExchange ex;
    ex.send(40, user("bob"));
    ex.send(47, named("ops"));
    ex.send(54, members("ops", {"bob"}));
    AdminExchange asBob;
    // asBob talks to the same broker as ex but sends its requests as bob, so every grant made
    // through ex applies to it at once.
    asBob.broker = ex.broker;
    asBob.user = "bob";
    EXPECT_EQ(asBob.send(43).reply().status(), VEXA_NOT_PERMITTED);
    ex.send(70, perms(3, "", 2, "ops", 1LL << 61));  // view-all, through the group
    EXPECT_EQ(asBob.send(43).reply().status(), 0);
    // View-all also lets bob read ACLs, but creating a user still needs the 1 << 62 grant.
    EXPECT_EQ(asBob.send(74, aclOf(1, "bob", 15)).reply().status(), 0);
    EXPECT_EQ(asBob.send(40, user("eve")).reply().status(), VEXA_NOT_PERMITTED);
    ex.send(70, perms(3, "", 1, "bob", 1LL << 62));  // all
    EXPECT_EQ(asBob.send(40, user("eve")).reply().status(), 0);
    ex.send(71, perms(3, "", 1, "bob", 1LL << 62));
    // With the direct grant revoked and bob taken out of ops, nothing grants him administration
    // any more.
    ex.send(55, members("ops", {"bob"}));
    EXPECT_EQ(asBob.send(43).reply().status(), VEXA_NOT_PERMITTED);
}


TEST(AdminPrincipals, CommitWritesThemAndANewServerReadsThemBack) {
    std::string dir = freshFolder("principals");
    std::string path = dir + "/server.conf";
    AdminExchange ex;
    std::string why;
    // Loading the config ties the file at path to the broker, so the commit (199) below writes
    // there.
    ASSERT_TRUE(adminLoadConfig(*ex.broker, path, nullptr, &why)) << why;
    brokerSetUser(*ex.broker, "admin", "");
    ex.send(40, user("bob", "s3cret", "Bob \"the\" builder"));
    ex.send(40, user("carol"));
    ex.send(47, [](MapWriter& w) { w.text("name", "devs").text("desc", "two words"); });
    ex.send(47, named("ops"));
    ex.send(54, members("devs", {"carol", "bob"}));
    ex.send(18, [](MapWriter& w) { w.text("dn", "q.a").int32("dt", 1); });
    ex.send(70, perms(2, "q.a", 2, "devs", 0x5));
    ex.send(70, perms(3, "", 1, "bob", 1 << 25));
    ASSERT_EQ(ex.send(199).reply().status(), 0);

    char text[200];
    ASSERT_EQ(vex::_vexa_WriteMangledPassword("s3cret", text, sizeof text), VEXA_OK);
    std::string saved = readFile(path);
    // principals starts at the first account line, which is admin's, so bobLine below covers both
    // the admin and the bob line.
    std::string principals = saved.substr(saved.find("account"));
    // The mangled text changes from one run to the next: only its readback counts.
    std::string bobLine = principals.substr(0, principals.find('\n', principals.find("account bob")) + 1);
    principals.erase(0, bobLine.size());
    // The file is ordered as accounts, then groups, members, and acl lines; members are sorted, so
    // bob comes before carol although carol was added first.
    EXPECT_EQ(principals,
              "account carol\n"
              "group devs \"description=two words\"\n"
              "group ops\n"
              "member devs bob\n"
              "member devs carol\n"
              "acl queue q.a group devs perms=5\n"
              "acl admin user bob perms=33554432\n");
    EXPECT_EQ(bobLine.rfind("account admin\naccount bob password=$man$", 0), 0u) << bobLine;
    // A description containing spaces is quoted whole, with its inner quotes escaped by
    // backslashes.
    EXPECT_NE(bobLine.find(" \"description=Bob \\\"the\\\" builder\"\n"), std::string::npos) << bobLine;

    AdminExchange again;
    // foreign receives the lines the server takes in as its own settings; account lines turn into
    // "user name:password" words with the readable password, while text keeps the line as written.
    std::vector<ConfigLine> foreign;
    ASSERT_TRUE(adminLoadConfig(*again.broker, path, &foreign, &why)) << why;
    EXPECT_EQ(brokerUsers(*again.broker), (LoginUsers{{"admin", ""}, {"bob", "s3cret"}, {"carol", ""}}));
    // The program learns of them as its own users.
    ASSERT_EQ(foreign.size(), 3u);
    // The three entries are admin, bob and carol in file order, so index 1 is bob.
    EXPECT_EQ(foreign[1].words, (std::vector<std::string>{"user", "bob:s3cret"}));
    EXPECT_EQ(foreign[1].text, "account bob");
    for (int code : {43, 50}) {
        EXPECT_EQ(listing(ex.send(code).reply()), listing(again.send(code).reply())) << code;
    }
    // bob has no grant of his own on q.a; 5/5 is inherited entirely from devs, and 33554432 is his
    // 1 << 25 administration grant.
    EXPECT_EQ(entries(again.send(74, aclOf(1, "bob", 15)).reply()), "q.a=5/5 ADMIN=33554432");
    // Loading the file does not count as a change.
    EXPECT_FALSE(again.send(120).reply().changed());
    // A second commit writes the same lines.
    ASSERT_EQ(again.send(199).reply().status(), 0);
    std::string rewritten = readFile(path);
    // Comparison starts at carol's line because the line with bob's mangled password differs from
    // run to run.
    EXPECT_EQ(rewritten.substr(rewritten.find("account carol")), saved.substr(saved.find("account carol")));
}

TEST(AdminPrincipals, BadLinesOfTheConfigurationFile) {
    std::string dir = freshFolder("principals-bad");
    const char* lines[] = {
        "account",
        "account bob colour=red",
        "account bob password=$man$!!",
        "group",
        "group g\ngroup g",
        "member nogroup bob",
        "member g",
        "acl topic",
        "acl everything t user bob perms=1",
        "acl topic t role bob perms=1",
        "acl topic t user bob",
        "acl topic t user bob perms=x",
        "acl admin user bob perms=1 nperms=1 extra=2",
        "acl admin user bob perms=1\nacl admin user bob perms=2",
    };
    for (const char* line : lines) {
        std::string path = dir + "/bad.conf";
        // Each file starts with a valid group g, so lines that need an existing group fail for
        // their own reason; the two-line entries test duplicates.
        std::ofstream(path) << "group g\n" << line << "\n";
        AdminExchange ex;
        std::string why;
        EXPECT_FALSE(adminLoadConfig(*ex.broker, path, nullptr, &why)) << line;
        // The reason must name the file, as "bad.conf:".
        EXPECT_NE(why.find("bad.conf:"), std::string::npos) << why;
        // A refused file leaves the broker with no logins at all.
        EXPECT_TRUE(brokerUsers(*ex.broker).empty()) << line;
    }
}

}  // namespace
}  // namespace vexts::test
