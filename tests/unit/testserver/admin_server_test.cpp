// Server information, set server, show buffers, and the configuration file
// that commit writes and a new server reads back.
#include "admin_exchange.h"

#include "vexa/internal/mangle.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace vexts::test {
namespace {

// Writes through a temporary stream, which closes at the end of the statement, so the text is on
// disk before the next line loads or lists it; the file is truncated first, and an open error goes
// unreported.
void writeFile(const std::string& path, const std::string& text) { std::ofstream(path) << text; }


// A known population comes first so the counts in the reply can be checked: two dt 1 names, one dt
// 2 name, and one temporary entry planted straight into the broker.
TEST(AdminServerInfo, InfoCarriesEveryFieldWithItsType) {
    AdminExchange ex;
    ex.send(18, [](MapWriter& w) { w.text("dn", "q1").int32("dt", 1); });
    ex.send(18, [](MapWriter& w) { w.text("dn", "q2").int32("dt", 1); });
    ex.send(18, [](MapWriter& w) { w.text("dn", "t1").int32("dt", 2); });
    {
        // tempDests is written directly rather than through a request, so the broker's own mutex
        // is held while writing; the lock is released before any request is sent.
        std::lock_guard lock(ex.broker->mu);
        ex.broker->tempDests["$TMP$.1"] = Broker::TempDest{1, 3, 1};
    }
    // Request 120 takes no body; its reply body holds the info fields checked below.
    auto out = ex.send(120);
    Fields b = out.reply().body();
    // Each name is paired with the field type the reply must carry, and each is checked on its own
    // so a failure names the field.
    const std::pair<const char*, int> types[] = {
        {"server", VEXA_FIELD_TYPE_UTF8},      {"version", VEXA_FIELD_TYPE_UTF8},     {"64bit", VEXA_FIELD_TYPE_BOOL},
        {"vbuild", VEXA_FIELD_TYPE_INT},       {"pid", VEXA_FIELD_TYPE_INT},          {"state", VEXA_FIELD_TYPE_INT},
        {"topicnum", VEXA_FIELD_TYPE_INT},     {"dyntnum", VEXA_FIELD_TYPE_INT},      {"tmptnum", VEXA_FIELD_TYPE_INT},
        {"queuenum", VEXA_FIELD_TYPE_INT},     {"dynqnum", VEXA_FIELD_TYPE_INT},      {"tmpqnum", VEXA_FIELD_TYPE_INT},
        {"connnum", VEXA_FIELD_TYPE_INT},      {"maxconns", VEXA_FIELD_TYPE_INT},     {"sessnum", VEXA_FIELD_TYPE_INT},
        {"prodnum", VEXA_FIELD_TYPE_INT},      {"consnum", VEXA_FIELD_TYPE_INT},      {"durablenum", VEXA_FIELD_TYPE_INT},
        {"logmaxsize", VEXA_FIELD_TYPE_LONG},  {"pendcount", VEXA_FIELD_TYPE_LONG},   {"pendsize", VEXA_FIELD_TYPE_LONG},
        {"msgmem", VEXA_FIELD_TYPE_LONG},      {"maxmsgmem", VEXA_FIELD_TYPE_LONG},   {"msgmempooled", VEXA_FIELD_TYPE_LONG},
        {"syncsize", VEXA_FIELD_TYPE_LONG},    {"asyncsize", VEXA_FIELD_TYPE_LONG},   {"enabfsync", VEXA_FIELD_TYPE_BOOL},
        {"inrm", VEXA_FIELD_TYPE_LONG},        {"inrb", VEXA_FIELD_TYPE_LONG},        {"outrm", VEXA_FIELD_TYPE_LONG},
        {"outrb", VEXA_FIELD_TYPE_LONG},       {"dbrb", VEXA_FIELD_TYPE_LONG},        {"dbwb", VEXA_FIELD_TYPE_LONG},
        {"stime", VEXA_FIELD_TYPE_LONG},       {"ctime", VEXA_FIELD_TYPE_LONG},       {"clitrc", VEXA_FIELD_TYPE_SHORT},
        {"storemin", VEXA_FIELD_TYPE_LONG},    {"userauth0", VEXA_FIELD_TYPE_INT},    {"npsend_mode", VEXA_FIELD_TYPE_INT},
        {"logtrace", VEXA_FIELD_TYPE_MSG},     {"contrace", VEXA_FIELD_TYPE_MSG},     {"detstat", VEXA_FIELD_TYPE_INT},
        {"trackmsgids", VEXA_FIELD_TYPE_BOOL}, {"ft_heartbeat", VEXA_FIELD_TYPE_INT}, {"dxtport", VEXA_FIELD_TYPE_UTF8},
    };
    for (auto [name, type] : types) EXPECT_EQ(b.typeOf(name), type) << name;
    EXPECT_EQ(b.text("server"), "vexa-testserver");
    EXPECT_EQ(b.integer("state"), 4);
    EXPECT_EQ(b.integer("pid"), ::getpid());
    // queuenum counts q1, q2 and the planted temporary entry, 3 in all; tmpqnum sees only the
    // planted one and dynqnum none, while t1 alone makes topicnum 1.
    EXPECT_EQ(b.integer("queuenum"), 3);
    EXPECT_EQ(b.integer("tmpqnum"), 1);
    EXPECT_EQ(b.integer("dynqnum"), 0);
    EXPECT_EQ(b.integer("topicnum"), 1);
    EXPECT_EQ(b.integer("clitrc"), 0);
    EXPECT_LE(*b.integer("stime"), *b.integer("ctime"));
    // With nothing set, the log trace mask holds this default and no additions;
    // TraceMasksSetAddAndRemove expects the same default.
    EXPECT_EQ(b.map("logtrace")->integer("s"), 0x40174F0);
    EXPECT_EQ(b.map("logtrace")->integer("a"), 0);
    // Fields shown only when set, and the log size only with a log file.
    for (const char* absent : {"logsize", "ftbackup", "msgpoolsize", "config", "listen0", "clitrcuser"})
        EXPECT_FALSE(b.has(absent)) << absent;
}

TEST(AdminServerInfo, ShowBuffersReportsTheBufferSettings) {
    AdminExchange ex;
    // Request 123 sets server parameters; the three set here must come back unchanged from request
    // 197.
    auto set = ex.send(123, [](MapWriter& w) { w.int64("sbrs", 8192).int64("srbs", 65536).int64("mdbc", 9); });
    EXPECT_EQ(set.reply().status(), 0);
    auto out = ex.send(197);
    Fields b = out.reply().body();
    EXPECT_EQ(b.typeOf("mpls"), VEXA_FIELD_TYPE_INT);
    EXPECT_EQ(b.typeOf("mdbc"), VEXA_FIELD_TYPE_INT);
    EXPECT_EQ(b.typeOf("ssbs"), VEXA_FIELD_TYPE_LONG);
    EXPECT_EQ(b.integer("sbrs"), 8192);
    EXPECT_EQ(b.integer("srbs"), 65536);
    // ssbs and mdbs were not set by this test: ssbs reads 0 and mdbs reads 65536.
    EXPECT_EQ(b.integer("ssbs"), 0);
    EXPECT_EQ(b.integer("mdbs"), 65536);
    EXPECT_EQ(b.integer("mdbc"), 9);
}

TEST(AdminSetServer, EveryParameterChangesWhatShowConfigReports) {
    // One parameter per case: fill writes it into request 123, and value is what the info reply
    // must then report under field, whose name can differ from the parameter's, as stat becomes
    // statistics and mm becomes maxmsgmem.
    struct Case {
        std::function<void(MapWriter&)> fill;
        const char* field;  // in the info reply
        int64_t value;
    };
    // Booleans are read back through integer as 0 or 1, so false shows as 0 and true as 1.
    const Case cases[] = {
        {[](MapWriter& w) { w.int64("mm", 536870912); }, "maxmsgmem", 536870912},
        {[](MapWriter& w) { w.boolean("msgswap", false); }, "msgswap", 0},
        {[](MapWriter& w) { w.boolean("authorization", true); }, "authorization", 1},
        {[](MapWriter& w) { w.boolean("trackmsgids", true); }, "trackmsgids", 1},
        {[](MapWriter& w) { w.boolean("trackcorids", true); }, "trackcorids", 1},
        {[](MapWriter& w) { w.boolean("stat", true); }, "statistics", 1},
        {[](MapWriter& w) { w.int32("srvrate", 5); }, "srvrate", 5},
        {[](MapWriter& w) { w.int32("rate", 0); }, "statrate", 0},
        {[](MapWriter& w) { w.int32("cleanup", 30); }, "statclean", 30},
        {[](MapWriter& w) { w.int32("detail", 0xA); }, "detstat", 0xA},
        {[](MapWriter& w) { w.int64("statmax", 1024); }, "maxstat", 1024},
    };
    for (const auto& c : cases) {
        // A fresh exchange per case keeps one case's setting from showing up in the next.
        AdminExchange ex;
        auto set = ex.send(123, c.fill);
        EXPECT_EQ(set.reply().status(), 0) << c.field << " " << set.reply().err();
        // Each accepted parameter here reports changed, unlike the client trace in
        // ClientTraceChangesTheRunningServerOnly.
        EXPECT_TRUE(set.reply().changed()) << c.field;
        auto info = ex.send(120);
        EXPECT_EQ(info.reply().body().integer(c.field), c.value) << c.field;
    }
}

TEST(AdminSetServer, TraceMasksSetAddAndRemove) {
    AdminExchange ex;
    // Builds the nested map that each trace field takes: s, a and r as 64-bit integers, returned
    // as an owned message for map() to take.
    auto masks = [](int64_t s, int64_t a, int64_t r) {
        OwnedMsg m = admin::newMapMessage();
        MapWriter(m.get()).int64("s", s).int64("a", a).int64("r", r);
        return m;
    };
    // The log trace sends s 0, adds 0x100 and removes 0x40; the console trace sends nonzero values
    // for all three.
    ex.send(123, [&](MapWriter& w) { w.map("logtrace", masks(0, 0x100, 0x40)); });
    ex.send(123, [&](MapWriter& w) { w.map("contrace", masks(0x3, 0x8, 0x1)); });
    auto info = ex.send(120);
    // Kept as the change that was set: a relative change adds to the default.
    auto log = info.reply().body().map("logtrace");
    // s was sent as 0, yet the reply holds the same default that InfoCarriesEveryFieldWithItsType
    // expects, while a and r come back as sent; the console trace, sent with s 0x3, keeps all
    // three values as sent.
    EXPECT_EQ(log->integer("s"), 0x40174F0);
    EXPECT_EQ(log->integer("a"), 0x100);
    EXPECT_EQ(log->integer("r"), 0x40);
    auto console = info.reply().body().map("contrace");
    EXPECT_EQ(console->integer("s"), 0x3);
    EXPECT_EQ(console->integer("a"), 0x8);
    EXPECT_EQ(console->integer("r"), 0x1);
}

TEST(AdminSetServer, ClientTraceChangesTheRunningServerOnly) {
    AdminExchange ex;
    OwnedMsg ct = admin::newMapMessage();
    // e turns client trace on, t names where it goes and u names the user; the message is moved
    // into the request, so ct is not used afterwards.
    MapWriter(ct.get()).boolean("e", true).text("t", "stdout").text("u", "bob");
    auto set = ex.send(123, [&](MapWriter& w) { w.map("clitrace", std::move(ct)); });
    EXPECT_EQ(set.reply().status(), 0);
    // Status 0 with changed false: the trace acts on the running server but leaves nothing for a
    // commit.
    EXPECT_FALSE(set.reply().changed());
    auto info = ex.send(120);
    EXPECT_EQ(info.reply().body().integer("clitrc"), 1);
    EXPECT_EQ(info.reply().body().text("clitrcuser"), "bob");
    OwnedMsg off = admin::newMapMessage();
    // Only e, set to false, is sent to turn the trace off; afterwards clitrc drops to 0 and
    // clitrcuser is gone from the reply.
    MapWriter(off.get()).boolean("e", false);
    ex.send(123, [&](MapWriter& w) { w.map("clitrace", std::move(off)); });
    auto after = ex.send(120);
    EXPECT_EQ(after.reply().body().integer("clitrc"), 0);
    EXPECT_FALSE(after.reply().body().has("clitrcuser"));
}

TEST(AdminSetServer, BadParametersAreRefusedAndChangeNothing) {
    // For a refused request, err is the exact message the reply must carry, which names the
    // parameter by its long form, as srvrate becomes server_rate_interval and mm becomes
    // max_msg_memory.
    struct Case {
        std::function<void(MapWriter&)> fill;
        const char* err;
    };
    // The mm=5 case pairs a valid value with an invalid srvrate of 0, so the final check that
    // maxmsgmem is still 0 shows that a refused request applies none of its parameters, not even
    // the valid one.
    const Case cases[] = {
        {[](MapWriter&) {}, "no parameters specified"},
        {[](MapWriter& w) { w.int32("frob", 1); }, "invalid parameter 'frob'"},
        {[](MapWriter& w) { w.int64("mm", 5).int32("srvrate", 0); }, "invalid value of server_rate_interval"},
        {[](MapWriter& w) { w.int32("rate", -1); }, "invalid value of rate_interval"},
        {[](MapWriter& w) { w.int64("mm", -1); }, "invalid value of max_msg_memory"},
        {[](MapWriter& w) { w.int32("detail", 0x11); }, "invalid value of detailed_statistics"},
        {[](MapWriter& w) { w.text("stat", "yes"); }, "invalid type of field 'stat'"},
        {[](MapWriter& w) { w.bytes("pswd", "garbage"); }, "invalid value of password"},
    };
    for (const auto& c : cases) {
        AdminExchange ex;
        auto out = ex.send(123, c.fill);
        // Every refusal here is VEXA_INVALID_ARG with changed false: an empty request, an unknown
        // name, an out-of-range value, a wrong field type, or bad password bytes.
        EXPECT_EQ(out.reply().status(), VEXA_INVALID_ARG) << c.err;
        EXPECT_EQ(out.reply().err(), c.err);
        EXPECT_FALSE(out.reply().changed()) << c.err;
        auto info = ex.send(120);
        // maxmsgmem reads 0 in a fresh server, so any other value would mean part of the refused
        // request was applied.
        EXPECT_EQ(info.reply().body().integer("maxmsgmem"), 0) << c.err;
    }
}

TEST(AdminConfigFile, CommitWritesAFileThatANewServerReadsBack) {
    std::string dir = freshFolder("commit");
    std::string path = dir + "/server.conf";
    // The file mixes a comment line, lines this engine does not own, a trailing comment and a
    // blank line, and all of them must reappear byte for byte after the commit.
    writeFile(path, "# my server\nport 0\nuser bob:pw   # bob\n\nlog\n");
    AdminExchange ex;
    std::vector<ConfigLine> foreign;
    std::string why;
    // Lines the loader does not interpret are returned in foreign: port, user and log, three in
    // all.
    ASSERT_TRUE(adminLoadConfig(*ex.broker, path, &foreign, &why)) << why;
    ASSERT_EQ(foreign.size(), 3u);
    EXPECT_EQ(foreign[1].number, 3);
    EXPECT_EQ(foreign[1].words, (std::vector<std::string>{"user", "bob:pw"}));
    EXPECT_EQ(foreign[1].text, "user bob:pw");

    // A dt 1 destination with every property a queue line can show; in the expected text, op 1
    // becomes overflowPolicy=discardOld, pf -1 becomes prefetch=none, mtr 3 becomes trace=body,
    // and expy -1 becomes expiration=0.
    ex.send(18, [](MapWriter& w) {
        w.text("dn", "orders").int32("dt", 1).boolean("secure", true).boolean("exclusive", true).byte("mtr", 3);
        w.int64("mb", 10240).int32("op", 1).int32("pf", -1).int32("mrd", 2).int64("expy", -1);
        // The name "a b" holds a space, so the whole word import=a b is written inside quotes.
        w.map("implist", nameList({"a b", "c"}));
    });
    ex.send(18, [](MapWriter& w) {
        // A topic name containing quotes and a space is written quoted, with its inner quotes
        // escaped.
        w.text("dn", "my \"news\".>").int32("dt", 2).boolean("global", true).int64("fcs", 1).int64("expy", 60000);
        w.int32("pf", 9).map("explist", nameList({"x"}));
    });
    unsigned char block[64];
    size_t size = 0;
    // The password is sent in its mangled byte form; the file must then hold the string form of
    // the same bytes, which _vexa_MangledToString produces below.
    ASSERT_EQ(vex::_vexa_ManglePassword("secret", block, sizeof block, &size), VEXA_OK);
    ex.send(123, [&](MapWriter& w) {
        w.int64("mm", 1024).boolean("authorization", true).bytes("pswd", std::string(reinterpret_cast<char*>(block), size));
    });
    // Makes ops an admin user; the commit writes this as the admin line, and the reloaded server
    // honours it at the end of the test.
    adminSetAdminUser(*ex.broker, "ops", true);
    // Request 199 commits; once it succeeds, changed is false because nothing is left pending.
    auto commit = ex.send(199);
    EXPECT_EQ(commit.reply().status(), 0);
    EXPECT_FALSE(commit.reply().changed());

    char text[200];
    size_t length = 0;
    ASSERT_EQ(vex::_vexa_MangledToString(block, size, text, sizeof text, &length), VEXA_OK);
    // The file keeps its original text unchanged, then a blank line and the generated block in
    // this order: the admin user, the set lines, the topics and then the queues.
    std::string expected = "# my server\nport 0\nuser bob:pw   # bob\n\nlog\n\n"
                           "# Admin configuration, rewritten by every commit\n"
                           "admin ops\n"
                           "set max_msg_memory 1024\n"
                           "set authorization enabled\n"
                           "set password " + std::string(text, length) + "\n"
                           "topic \"my \\\"news\\\".>\" global flowControl=1 prefetch=9 expiration=60000 export=x\n"
                           "queue orders secure exclusive trace=body maxbytes=10240 overflowPolicy=discardOld "
                           "prefetch=none maxRedelivery=2 expiration=0 \"import=a b\" import=c\n";
    EXPECT_EQ(readFile(path), expected);

    // A second commit keeps the file's own lines once.
    ex.send(199);
    // A second commit rewrites the generated block instead of appending another, and the foreign
    // lines appear only once.
    EXPECT_EQ(readFile(path), expected);

    AdminExchange again;
    foreign.clear();
    // The reloaded file still yields exactly three foreign lines, so every generated line was
    // understood by the loader.
    ASSERT_TRUE(adminLoadConfig(*again.broker, path, &foreign, &why)) << why;
    EXPECT_EQ(foreign.size(), 3u);
    // For queues and topics in turn, request 12 lists the destinations on both servers; the names
    // and each compared property must match between the server that wrote the file and the one
    // that read it.
    for (int dt : {1, 2}) {
        auto a = ex.send(12, [&](MapWriter& w) { w.int32("dt", dt); });
        auto b = again.send(12, [&](MapWriter& w) { w.int32("dt", dt); });
        EXPECT_EQ(a.reply().body().names(), b.reply().body().names());
        for (const auto& name : a.reply().body().names()) {
            Fields x = *a.reply().body().map(name.c_str()), y = *b.reply().body().map(name.c_str());
            for (const char* f : {"props", "propsex", "mb", "op", "pf", "mrd", "mtr", "expy", "fcs"})
                EXPECT_EQ(x.integer(f), y.integer(f)) << name << " " << f;
        }
    }
    auto info = again.send(120);
    EXPECT_EQ(info.reply().body().integer("maxmsgmem"), 1024);
    EXPECT_EQ(info.reply().body().boolean("authorization"), true);
    // Both config and queues report the loaded path, and changed is false because loading alone
    // leaves nothing pending.
    EXPECT_EQ(info.reply().body().text("config"), path);
    EXPECT_EQ(info.reply().body().text("queues"), path);
    EXPECT_FALSE(info.reply().changed());
    // Once the admin line is read back, ops can send request 120 and get status 0.
    again.user = "ops";
    EXPECT_EQ(again.send(120).reply().status(), 0);
}

TEST(AdminConfigFile, AWriteFailureIsReportedAndKeepsTheChangesPending) {
    // The folder is removed after loading, so the commit has nowhere to write its file.
    std::string dir = freshFolder("fail");
    std::string path = dir + "/server.conf";
    AdminExchange ex;
    std::string why;
    ASSERT_TRUE(adminLoadConfig(*ex.broker, path, nullptr, &why)) << why;  // missing file: empty configuration
    ex.send(18, [](MapWriter& w) { w.text("dn", "q").int32("dt", 1); });
    // rmdir succeeds only on an empty folder, and the folder is still empty because loading a
    // missing file created nothing.
    ASSERT_EQ(::rmdir(dir.c_str()), 0);
    auto commit = ex.send(199);
    // The failure comes back as VEXA_IO_FAILED with the path and the system error text, and
    // changed stays true, so the change is still pending for a later commit.
    EXPECT_EQ(commit.reply().status(), VEXA_IO_FAILED);
    EXPECT_EQ(commit.reply().err(), "cannot write configuration file '" + path + "': No such file or directory");
    EXPECT_TRUE(commit.reply().changed());
    // With save, the change is made but reported as not saved.
    ex.save = true;
    // With save set, request 18 still adds r, but its reply carries the failed write as its status
    // and reports changed true.
    auto saved = ex.send(18, [](MapWriter& w) { w.text("dn", "r").int32("dt", 1); });
    EXPECT_EQ(saved.reply().status(), VEXA_IO_FAILED);
    EXPECT_TRUE(saved.reply().changed());
}

// The file holds user passwords: a commit keeps the file's protection, and its
// temporary file is never one planted beforehand.
TEST(AdminConfigFile, CommitKeepsTheModeAndIgnoresPlantedFiles) {
    // One mode case: existing is the mode given to a file written before the commit, or -1 for no
    // file; umask is in force only during the commit; expected is the mode the committed file must
    // end up with.
    struct Case {
        const char* name;
        int existing;  // -1: no file before the commit
        mode_t umask;
        int expected;
    };
    // A new file gets 0600 even under umask 0, and an existing file keeps its own mode whatever
    // the umask.
    const Case cases[] = {
        {"a new file is private whatever the umask", -1, 0, 0600},
        {"a private file stays private", 0600, 022, 0600},
        {"a file shared with the group stays so", 0640, 077, 0640},
        {"an open file stays open", 0644, 077, 0644},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        std::string dir = freshFolder("mode");
        std::string path = dir + "/server.conf";
        if (k.existing >= 0) {
            writeFile(path, "queue old\n");
            ASSERT_EQ(::chmod(path.c_str(), static_cast<mode_t>(k.existing)), 0);
        }
        // What a predictable temporary name would have followed.
        std::string victim = dir + "/victim";
        writeFile(victim, "untouched\n");
        // A symlink named path plus .tmp points at victim; the commit must neither write through
        // it nor remove it, which the checks on victim and the listing confirm.
        ASSERT_EQ(::symlink(victim.c_str(), (path + ".tmp").c_str()), 0);
        AdminExchange ex;
        std::string why;
        ASSERT_TRUE(adminLoadConfig(*ex.broker, path, nullptr, &why)) << why;
        ex.send(18, [](MapWriter& w) { w.text("dn", "fresh").int32("dt", 1); });
        // umask returns the previous mask, which is restored right after the commit so later cases
        // run with the old mask.
        mode_t before = ::umask(k.umask);
        auto commit = ex.send(199);
        ::umask(before);
        EXPECT_EQ(commit.reply().status(), 0) << commit.reply().err();
        struct stat st{};
        // lstat rather than stat, so a symlink left at path would show as one and fail the S_ISREG
        // check.
        ASSERT_EQ(::lstat(path.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        // Only the permission, setuid, setgid and sticky bits are compared.
        EXPECT_EQ(st.st_mode & 07777, static_cast<mode_t>(k.expected));
        EXPECT_NE(readFile(path).find("queue fresh"), std::string::npos);
        EXPECT_EQ(readFile(victim), "untouched\n");
        // Nothing is left beside the file but what was there.
        std::string listing;
        // ls -A also lists hidden names, so the listing must be exactly the file, the planted link
        // and victim; no temporary file from the commit may remain.
        FILE* ls = ::popen(("ls -A '" + dir + "'").c_str(), "r");
        ASSERT_NE(ls, nullptr);
        char line[256];
        while (std::fgets(line, sizeof line, ls) != nullptr) listing += line;
        ::pclose(ls);
        EXPECT_EQ(listing, "server.conf\nserver.conf.tmp\nvictim\n");
    }
}

TEST(AdminConfigFile, BadLinesAreRefusedWithTheirPlace) {
    std::string dir = freshFolder("bad");
    std::string path = dir + "/server.conf";
    // Each file text comes with the error expected after the path: the line number between colons,
    // the reason, then the offending line as written, without any trailing comment.
    const std::pair<const char*, const char*> cases[] = {
        {"queue a..b", ":1: invalid destination name: queue a..b"},
        {"queue q\nqueue q secure", ":2: queue defined twice: queue q secure"},
        {"topic t exclusive", ":1: exclusive is a queue property: topic t exclusive"},
        {"queue q maxbytes=-1", ":1: invalid property 'maxbytes=-1': queue q maxbytes=-1"},
        {"set nothing 1", ":1: bad setting: set nothing 1"},
        {"set authorization maybe # why", ":1: invalid value of authorization: maybe: set authorization maybe"},
        {"set password plain", ":1: invalid value of password: plain: set password plain"},
        {"queue \"q", ":1: unclosed quote: queue \"q"},
        {"admin", ":1: bad setting: admin"},
    };
    for (auto [text, reason] : cases) {
        writeFile(path, text);
        AdminExchange ex;
        std::string why;
        EXPECT_FALSE(adminLoadConfig(*ex.broker, path, nullptr, &why)) << text;
        EXPECT_EQ(why, path + reason);
    }
    AdminExchange ex;
    std::string why;
    // A path under a missing folder reports "cannot read" with the path; a path that names a
    // folder is refused too.
    EXPECT_FALSE(adminLoadConfig(*ex.broker, dir + "/none/server.conf", nullptr, &why));
    EXPECT_EQ(why, "cannot read " + dir + "/none/server.conf");
    EXPECT_FALSE(adminLoadConfig(*ex.broker, dir, nullptr, &why));  // a folder
}

}  // namespace
}  // namespace vexts::test
