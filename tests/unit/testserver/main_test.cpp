// The vexa-testserver program: command line, default user, configuration
// file and shutdown on a signal.
// GCC 12 reports std::regex's own std::function members as maybe used
// uninitialized when it inlines them at -O1: a known false positive in libstdc++.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include "raw_client.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

// The spawned child gets this process's own environment through this pointer.
extern char** environ;

namespace vexts {
namespace {

// Every test spawns this one binary, whose directory comes from the VEXA_BINARY_DIR macro.
const std::string kProgram = std::string(VEXA_BINARY_DIR) + "/testserver/vexa-testserver";

// The program as a child with its standard output (and error) on a pipe.
class Program {
public:
    // The child's standard output and error both go to the pipe's write end, and the read end is
    // closed in the child. A failed pipe or spawn is only an EXPECT, so the test goes on and later
    // reads see no output.
    explicit Program(std::vector<std::string> args) {
        int fds[2];
        EXPECT_EQ(::pipe(fds), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        // The program path becomes argv[0]. Because args is taken by value, the caller's vector is
        // unchanged.
        args.insert(args.begin(), kProgram);
        std::vector<char*> argv;
        // The char pointers point into args, which lives until posix_spawn has returned.
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        EXPECT_EQ(posix_spawn(&pid_, kProgram.c_str(), &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        // The parent has already closed its write end. Otherwise read would never see end of file
        // after the child exits, and each line() at the end would wait the full bound.
        out_ = fds[0];
    }
    // The child is killed and reaped only if exitStatus has not already reaped it. After
    // exitStatus, pid_ is -1.
    ~Program() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(out_);
    }

    // The next output line (without its newline), or "" at end of output or after the wait bound.
    std::string line() {
        // Reading one byte at a time takes nothing past the newline, so the next call starts
        // exactly at the next line. An empty line and end of output both return "".
        std::string text;
        char c;
        for (;;) {
            pollfd p{out_, POLLIN, 0};
            // A poll timeout after test::kWaitMs returns whatever text has come so far. So does a
            // read of 0 bytes (end of file).
            if (::poll(&p, 1, test::kWaitMs) <= 0 || ::read(out_, &c, 1) != 1 || c == '\n') return text;
            text += c;
        }
    }
    void signal(int sig) { ::kill(pid_, sig); }
    // Blocks until the child ends. It returns -1 when the child was ended by a signal rather than
    // by exiting.
    int exitStatus() {
        int status = 0;
        ::waitpid(pid_, &status, 0);
        // Marks the child as reaped so the destructor neither kills nor waits for it again.
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
};

uint16_t portOf(const std::string& line) {
    auto colon = line.rfind(':');
    return colon == std::string::npos ? 0 : static_cast<uint16_t>(std::stoi(line.substr(colon + 1)));
}

// Runs once for SIGTERM and once for SIGINT. With no --user, "admin" with an empty password is the
// only account. On the signal, the program prints its stop line, exits with 0 and closes open
// connections.
TEST(TestServerProgram, DefaultUserAndCleanStopOnSignal) {
    for (int sig : {SIGTERM, SIGINT}) {
        Program p({"--port", "0"});
        std::string first = p.line();
        // rfind with position 0 is a prefix test: it returns 0 only when the line starts with the
        // text.
        ASSERT_EQ(first.rfind("vexa-testserver listening on tcp://127.0.0.1:", 0), 0u) << first;
        test::RawClient admin(portOf(first));
        auto ok = admin.login("admin", "");
        ASSERT_TRUE(ok);
        EXPECT_EQ(ok->kind, wire::kSuccess);
        test::RawClient other(portOf(first));
        EXPECT_EQ(other.login("admin", "secret")->kind, wire::kFailure);
        p.signal(sig);
        EXPECT_EQ(p.line(), sig == SIGTERM ? "vexa-testserver stopped (SIGTERM)" : "vexa-testserver stopped (SIGINT)");
        EXPECT_EQ(p.exitStatus(), 0);
        // The still-connected admin client sees the server close its side.
        EXPECT_TRUE(admin.closedByPeer());
    }
}

// A state file that is not one, or was cut short, stops the program with the reason.
TEST(TestServerProgram, ADamagedSharedStateFileIsRefused) {
    // The process id in the name keeps runs on the same machine apart.
    std::string state = ::testing::TempDir() + "/vexa-state-" + std::to_string(::getpid());
    const std::pair<std::string, std::string> cases[] = {
        {"garbage\n", "not a state file"},
        {std::string("vexa-testserver state 1\n") + "\x01\x02\x03", "the file ends too soon"},
    };
    for (const auto& [content, reason] : cases) {
        SCOPED_TRACE(reason);
        {
            // The inner scope flushes and closes the file before the program opens it.
            std::ofstream f(state, std::ios::binary);
            f << content;
        }
        Program p({"--port", "0", "--shared-state", state});
        EXPECT_EQ(p.line(), "vexa-testserver: state file '" + state + "' is damaged: " + reason);
        // A damaged state file ends with status 1, not the 2 used for bad arguments.
        EXPECT_EQ(p.exitStatus(), 1);
    }
    ::unlink(state.c_str());
    ::unlink((state + ".lock").c_str());
}

// The file mixes a whole-line comment, a trailing comment, extra spaces, a heartbeat and a port
// that the command line overrides.
TEST(TestServerProgram, UsersHeartbeatAndConfigurationFile) {
    std::string config = ::testing::TempDir() + "/vexa-testserver.conf";
    {
        std::ofstream f(config);
        f << "# test setup\nuser bob:pw   # a comment\nheartbeat 7\nport 1\n";
    }
    // The command line's port wins over the file's; users add up.
    Program p({"--config", config, "--port", "0", "--user", "carol:x:y"});
    std::string first = p.line();
    uint16_t port = portOf(first);
    ASSERT_NE(port, 0) << first;
    // carol's password "x:y" shows that only the first colon separates the name from the password.
    for (auto [user, password] : {std::pair{"bob", "pw"}, std::pair{"carol", "x:y"}}) {
        test::RawClient c(port);
        auto r = c.login(user, password);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->kind, wire::kSuccess) << user;
        // Both logins report the heartbeat of 7 from the file as the "shbc" property.
        EXPECT_EQ(r->props.integer("shbc"), 7);
    }
    test::RawClient admin(port);  // the default user exists only without any user given
    EXPECT_EQ(admin.login("admin", "")->kind, wire::kFailure);
}

// Every argument error prints a "vexa-testserver: " message and exits with 2. The config case also
// names the file and line.
TEST(TestServerProgram, BadArgumentsExitWithStatusTwo) {
    std::string bad = ::testing::TempDir() + "/vexa-testserver-bad.conf";
    {
        std::ofstream f(bad);
        f << "port 1\nspeed fast\n";
    }
    // The cases are: out-of-range port, missing value, user without a colon, negative heartbeat,
    // unknown option, unknown setting in a file, and a missing file.
    std::vector<std::vector<std::string>> cases = {
        {"--port", "70000"}, {"--port"}, {"--user", "nocolon"}, {"--heartbeat", "-1"},
        {"--frobnicate"},    {"--config", bad}, {"--config", "/nonexistent/file"},
    };
    for (const auto& args : cases) {
        Program p(args);
        std::string text = p.line();
        EXPECT_EQ(text.rfind("vexa-testserver: ", 0), 0u) << text;
        // args[0] alone names the failing case in the message; it is enough only because the cases
        // differ in their first word.
        EXPECT_EQ(p.exitStatus(), 2) << args[0];
    }
    Program p({"--config", bad});
    EXPECT_EQ(p.line(), "vexa-testserver: " + bad + ":2: bad setting: speed fast");
}

// Reads lines until one contains `text` (true) or the output ends or stalls.
bool lineWith(Program& p, const std::string& text, std::string* found = nullptr) {
    // The 1000-line cap bounds the search. An empty line ends it just as end of output does.
    for (int i = 0; i < 1000; ++i) {
        std::string l = p.line();
        if (l.empty()) return false;
        if (l.find(text) != std::string::npos) {
            if (found) *found = l;
            return true;
        }
    }
    return false;
}

// The first line is the usage line. Everything after it up to the exit-status section is collected
// as the body.
TEST(TestServerProgram, HelpDescribesEveryOptionAndTheConfigurationFile) {
    Program p({"--help"});
    std::string usage = p.line();
    ASSERT_EQ(usage.rfind("usage: vexa-testserver ", 0), 0u) << usage;
    std::string text;
    // Empty lines inside the help are kept until "Exit status" has been seen. After that, an empty
    // line ends the loop, and 100000 characters cap it either way.
    for (std::string l = p.line(); !l.empty() || text.find("Exit status") == std::string::npos; l = p.line()) {
        text += l + "\n";
        if (text.size() > 100000) break;
    }
    EXPECT_EQ(p.exitStatus(), 0);
    // Every option of the usage line has its own entry at the start of a line.
    std::regex option("--[a-z0-9-]+");
    int options = 0;
    for (std::sregex_iterator it(usage.begin(), usage.end(), option), end; it != end; ++it, ++options)
        EXPECT_NE(text.find("\n  " + it->str() + " "), std::string::npos) << it->str() << "\n" << text;
    // At least 19 options must be found, so a usage line that lost its options does not pass with
    // nothing checked.
    EXPECT_GE(options, 19);
    // These are the configuration-file keywords, each with its argument form.
    for (const char* entry : {"\n  port N ", "\n  heartbeat SECONDS ", "\n  user NAME:PASSWORD ", "\n  log ",
                              "\n  admin NAME ", "\n  set SETTING VALUE ", "\n  queue NAME [PROPERTY]... ",
                              "\n  topic NAME [PROPERTY]... ", "\n  transaction FORMATID GTRID BQUAL [STATE] "})
        EXPECT_NE(text.find(entry), std::string::npos) << entry;
}

TEST(TestServerProgram, LogNamesEveryFrameBothWaysAndRefusedLogins) {
    Program p({"--port", "0", "--log"});
    std::string first = p.line();
    uint16_t port = portOf(first);
    ASSERT_NE(port, 0) << first;
    {
        test::RawClient ok(port);
        ASSERT_EQ(ok.login("admin", "")->kind, wire::kSuccess);
        test::RawClient refused(port);
        ASSERT_EQ(refused.login("mallory", "guess")->kind, wire::kFailure);
    }
    // The stamp is date, time with milliseconds, and "[testserver:PORT]". It is used both inside
    // each pattern and as a start-of-line anchor.
    const std::string stamp = R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \[testserver:)" + std::to_string(port) + R"(\] )";
    struct Case {
        const char* what;
        std::string pattern;
    };
    const Case cases[] = {
        {"login read", stamp + R"(link 1 <- login \(kind 12\) req 1 )"},
        {"success written", stamp + R"(link 1 -> success \(kind 10\) req 1, \d+ bytes)"},
        {"second login read", stamp + R"(link 2 <- login \(kind 12\) req 1 )"},
        {"refusal recorded", stamp + R"(link 2 login refused: user "mallory", error 27 ?)"},
        {"failure written", stamp + R"(link 2 -> failure \(kind 11\) req 1, \d+ bytes)"},
    };
    std::vector<std::string> lines;
    // Up to 200 lines are collected, stopping at the refused client's failure frame, which is the
    // last expected entry.
    for (std::string l = p.line(); !l.empty() && lines.size() < 200; l = p.line()) {
        lines.push_back(l);
        if (l.find("-> failure") != std::string::npos) break;
    }
    // at only moves forward, so the cases must appear in the order listed. One line may satisfy
    // two cases in a row.
    size_t at = 0;
    for (const Case& c : cases) {
        std::regex re(c.pattern);
        while (at < lines.size() && !std::regex_search(lines[at], re)) ++at;
        ASSERT_LT(at, lines.size()) << c.what << " missing; the log:\n" << ::testing::PrintToString(lines);
        EXPECT_TRUE(std::regex_search(lines[at], std::regex("^" + stamp))) << lines[at];
    }
}

// The first program holds a free port, and a second one asked for that same port must fail with
// the hint.
TEST(TestServerProgram, PortInUseSuggestsPortZero) {
    Program first({"--port", "0"});
    uint16_t port = portOf(first.line());
    ASSERT_NE(port, 0);
    Program second({"--port", std::to_string(port)});
    std::string hint;
    EXPECT_TRUE(lineWith(second, "--port 0", &hint));
    EXPECT_EQ(hint, "vexa-testserver: port " + std::to_string(port) + " is taken; --port 0 picks a free one");
    EXPECT_EQ(second.exitStatus(), 1);
}

}  // namespace
}  // namespace vexts
