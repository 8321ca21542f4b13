// Fault tolerance across real processes: vexa-testserver programs that share
// their broker state through a file, killed with SIGKILL under a working
// client; and two independent servers, of which the second never had the
// client's connection.
#include "client_support.h"

#include "vexa/globals.h"

#include <gmock/gmock.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <set>

extern char** environ;

using namespace clienttest;
using ::testing::HasSubstr;

namespace {

// The program as a child; its standard output is read line by line.
class ServerProcess {
public:
    explicit ServerProcess(std::vector<std::string> args) {
        int fds[2];
        EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        args.insert(args.begin(), VEXA_TESTSERVER_PATH);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        EXPECT_EQ(posix_spawn(&pid_, VEXA_TESTSERVER_PATH, &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        out_ = fds[0];
    }
    ~ServerProcess() {
        kill();
        ::close(out_);
    }
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    // The next line of output ("" at its end or after the wait bound).
    std::string line() {
        std::string text;
        char c;
        for (;;) {
            pollfd p{out_, POLLIN, 0};
            if (::poll(&p, 1, 30000) <= 0 || ::read(out_, &c, 1) != 1 || c == '\n') return text;
            text += c;
        }
    }
    int fd() const { return out_; }
    void kill() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
};

std::string urlOf(const std::string& line) { return line.substr(line.rfind(' ') + 1); }

// The one of `standbys` that prints next (the one that took over), with its line.
std::pair<ServerProcess*, std::string> nextToSpeak(const std::vector<ServerProcess*>& standbys) {
    std::vector<pollfd> fds;
    for (auto* p : standbys) fds.push_back({p->fd(), POLLIN, 0});
    if (::poll(fds.data(), fds.size(), 30000) <= 0) return {nullptr, ""};
    for (size_t i = 0; i < fds.size(); ++i)
        if (fds[i].revents != 0) return {standbys[i], standbys[i]->line()};
    return {nullptr, ""};
}

struct Attempts {
    Attempts() {
        vexa_SetReconnectAttemptCount(20);
        vexa_SetReconnectAttemptDelay(250);
    }
    ~Attempts() {
        vexa_SetReconnectAttemptCount(2);
        vexa_SetReconnectAttemptDelay(250);
    }
};


class ProcessFailoverTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(vexaErrorContext_Create(&context), VEXA_OK);
        dir = ::testing::TempDir() + "/vexa-shared-state-" + std::to_string(::getpid());
        ASSERT_EQ(std::system(("rm -rf '" + dir + "' && mkdir -p '" + dir + "'").c_str()), 0);
    }
    void TearDown() override {
        if (connection != 0) vexaConnection_Close(connection);
        if (queue != 0) vexaDestination_Destroy(queue);
        servers.clear();
        std::system(("rm -rf '" + dir + "'").c_str());
        vexaErrorContext_Close(context);
    }
    ServerProcess& start(std::vector<std::string> args) {
        servers.push_back(std::make_unique<ServerProcess>(std::move(args)));
        return *servers.back();
    }
    // Connects to `urls` as alice, starts, and opens an auto-acknowledge
    // session with a consumer on the queue `queueName`.
    void openConsumer(const std::string& urls, const char* queueName) {
        ASSERT_EQ(vexaConnection_Create(&connection, urls.c_str(), nullptr, "alice", "secret"), VEXA_OK)
            << lastError();
        ASSERT_EQ(vexaConnection_SetExceptionListener(connection, ExceptionCalls::call, &listener), VEXA_OK);
        ASSERT_EQ(vexaConnection_Start(connection), VEXA_OK) << lastError();
        ASSERT_EQ(vexaConnection_CreateSession(connection, &session, VEXA_FALSE, VEXA_AUTO_ACKNOWLEDGE), VEXA_OK);
        ASSERT_EQ(vexaDestination_Create(&queue, VEXA_DESTINATION_QUEUE, queueName), VEXA_OK);
        ASSERT_EQ(vexaSession_CreateConsumer(session, &consumer, queue, nullptr, VEXA_FALSE), VEXA_OK)
            << lastError();
    }
    std::string receive(vexaMsgConsumer c) {
        vexaMsg m = nullptr;
        if (vexaMsgConsumer_ReceiveTimeout(c, &m, 20000) != VEXA_OK || m == nullptr) return "";
        std::string text = textOf(m);
        vexaMsg_Destroy(m);
        return text;
    }

    vexaErrorContext context = 0;
    std::string dir;
    std::vector<std::unique_ptr<ServerProcess>> servers;
    vexaConnection connection = 0;
    vexaSession session = 0;
    vexaDestination queue = 0;
    vexaMsgConsumer consumer = 0;
    ExceptionCalls listener;
};

// Three processes share one state file; the active one is killed twice under
// a producer and a consumer of persistent messages: every message sent arrives,
// and the client carries on with the process that took over.
TEST_F(ProcessFailoverTest, SharedStateSurvivesKillingTheActiveProcess) {
    std::string state = dir + "/broker.state";
    std::vector<std::string> args = {"--port", "0", "--shared-state", state, "--user", "alice:secret"};
    ServerProcess& first = start(args);
    std::string line = first.line();
    ASSERT_EQ(line.rfind("vexa-testserver listening on tcp://127.0.0.1:", 0), 0u) << line;
    std::string urls = urlOf(line);
    std::vector<ServerProcess*> standbys;
    for (int i = 0; i < 2; ++i) {
        ServerProcess& s = start(args);
        line = s.line();
        ASSERT_EQ(line.rfind("vexa-testserver standing by on tcp://127.0.0.1:", 0), 0u) << line;
        urls += "," + urlOf(line);
        standbys.push_back(&s);
    }

    Attempts attempts;
    ASSERT_NO_FATAL_FAILURE(openConsumer(urls, "shared.q"));
    vexaMsgProducer producer = 0;
    ASSERT_EQ(vexaSession_CreateProducer(session, &producer, queue), VEXA_OK) << lastError();

    std::multiset<std::string> received;
    int sent = 0;
    // Sends three, takes one: messages wait on the queue at every kill.
    auto traffic = [&] {
        for (int i = 0; i < 3; ++i) {
            std::string text = "m" + std::to_string(sent++);
            ASSERT_EQ(sendText(session, producer, text), VEXA_OK) << text << ": " << lastError();
        }
        std::string got = receive(consumer);
        ASSERT_FALSE(got.empty()) << lastError();
        received.insert(got);
    };
    traffic();
    ServerProcess* active = &first;
    for (int kill = 0; kill < 2; ++kill) {
        SCOPED_TRACE("kill " + std::to_string(kill));
        active->kill();
        auto [next, said] = nextToSpeak(standbys);
        ASSERT_NE(next, nullptr) << "no standby took over";
        EXPECT_EQ(said.rfind("vexa-testserver listening on tcp://127.0.0.1:", 0), 0u) << said;
        standbys.erase(std::find(standbys.begin(), standbys.end(), next));
        active = next;
        traffic();
    }
    while (received.size() < static_cast<size_t>(sent)) {
        std::string got = receive(consumer);
        ASSERT_FALSE(got.empty()) << "after " << received.size() << " of " << sent << ": " << lastError();
        received.insert(got);
    }
    for (int i = 0; i < sent; ++i) EXPECT_EQ(received.count("m" + std::to_string(i)), 1u) << "m" << i;
    EXPECT_TRUE(listener.seen().empty()) << "the switches are silent";
}

// Two servers that share nothing: the second refuses to resume a connection it
// never had, so the client reports the loss instead of starving quietly, and a
// receive that waits without limit ends.
TEST_F(ProcessFailoverTest, AServerThatNeverHadTheConnectionRefusesToResumeIt) {
    ServerProcess& first = start({"--port", "0", "--user", "alice:secret"});
    ServerProcess& second = start({"--port", "0", "--user", "alice:secret"});
    std::string a = first.line(), b = second.line();
    ASSERT_EQ(a.rfind("vexa-testserver listening on", 0), 0u) << a;
    ASSERT_EQ(b.rfind("vexa-testserver listening on", 0), 0u) << b;
    std::string urls = urlOf(a) + "," + urlOf(b);
    ASSERT_NO_FATAL_FAILURE(openConsumer(urls, "alone.q"));

    std::atomic<bool> ended{false};
    vexa_status blocked = VEXA_OK;
    std::thread receiver([&] {
        vexaMsg m = nullptr;
        blocked = vexaMsgConsumer_Receive(consumer, &m);
        if (m != nullptr) vexaMsg_Destroy(m);
        ended = true;
    });
    first.kill();
    EXPECT_TRUE(listener.wait()) << "the loss is reported";
    {
        std::lock_guard<std::mutex> g(listener.m);
        ASSERT_FALSE(listener.calls.empty());
        EXPECT_NE(listener.calls[0], VEXA_OK);
        EXPECT_NE(listener.calls[0], VEXA_SERVER_RECONNECTED);
    }
    auto until = std::chrono::steady_clock::now() + kWait;
    while (!ended && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(ended) << "a receive without a time-out still waits on a lost connection";
    if (!ended) vexaConnection_Close(connection), connection = 0;
    receiver.join();
    EXPECT_NE(blocked, VEXA_OK);
}

}  // namespace
