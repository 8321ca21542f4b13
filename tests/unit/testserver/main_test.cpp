// The vexa-testserver program: command line, default user, configuration
// file and shutdown on a signal.
#include "raw_client.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace vexts {
namespace {

const std::string kProgram = std::string(VEXA_BINARY_DIR) + "/testserver/vexa-testserver";

// The program as a child with its standard output (and error) on a pipe.
class Program {
public:
    explicit Program(std::vector<std::string> args) {
        int fds[2];
        EXPECT_EQ(::pipe(fds), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        args.insert(args.begin(), kProgram);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        EXPECT_EQ(posix_spawn(&pid_, kProgram.c_str(), &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        out_ = fds[0];
    }
    ~Program() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(out_);
    }

    // The next output line (without its newline), or "" at end of output or after the wait bound.
    std::string line() {
        std::string text;
        char c;
        for (;;) {
            pollfd p{out_, POLLIN, 0};
            if (::poll(&p, 1, test::kWaitMs) <= 0 || ::read(out_, &c, 1) != 1 || c == '\n') return text;
            text += c;
        }
    }
    void signal(int sig) { ::kill(pid_, sig); }
    int exitStatus() {
        int status = 0;
        ::waitpid(pid_, &status, 0);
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

TEST(TestServerProgram, DefaultUserAndCleanStopOnSignal) {
    for (int sig : {SIGTERM, SIGINT}) {
        Program p({"--port", "0"});
        std::string first = p.line();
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
        EXPECT_TRUE(admin.closedByPeer());
    }
}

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
    for (auto [user, password] : {std::pair{"bob", "pw"}, std::pair{"carol", "x:y"}}) {
        test::RawClient c(port);
        auto r = c.login(user, password);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->kind, wire::kSuccess) << user;
        EXPECT_EQ(r->props.integer("shbc"), 7);
    }
    test::RawClient admin(port);  // the default user exists only without any user given
    EXPECT_EQ(admin.login("admin", "")->kind, wire::kFailure);
}

TEST(TestServerProgram, BadArgumentsExitWithStatusTwo) {
    std::string bad = ::testing::TempDir() + "/vexa-testserver-bad.conf";
    {
        std::ofstream f(bad);
        f << "port 1\nspeed fast\n";
    }
    std::vector<std::vector<std::string>> cases = {
        {"--port", "70000"}, {"--port"}, {"--user", "nocolon"}, {"--heartbeat", "-1"},
        {"--frobnicate"},    {"--config", bad}, {"--config", "/nonexistent/file"},
    };
    for (const auto& args : cases) {
        Program p(args);
        std::string text = p.line();
        EXPECT_EQ(text.rfind("vexa-testserver: ", 0), 0u) << text;
        EXPECT_EQ(p.exitStatus(), 2) << args[0];
    }
    Program p({"--config", bad});
    EXPECT_EQ(p.line(), "vexa-testserver: " + bad + ":2: bad setting: speed fast");
}

}  // namespace
}  // namespace vexts
