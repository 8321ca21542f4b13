// vexaQueueSender run as a child process: its texts, exit statuses and the
// messages that reach the server.
#include "test_certs.h"
#include "testserver.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Status stays -1 when the child did not exit normally, for example when a signal killed it.
struct ProgramRun {
    int status = -1;
    std::string out, err;
};

// A path that cannot be opened reads as an empty string.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs the sender with standard output and error sent to fresh temporary files, waits for it to
// end, then reads both files back and deletes them; a failed execv shows as status 127.
ProgramRun run(const std::vector<std::string>& args) {
    char outPath[] = "/tmp/vqs-out-XXXXXX";
    char errPath[] = "/tmp/vqs-err-XXXXXX";
    int out = mkstemp(outPath), err = mkstemp(errPath);
    ProgramRun r;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out, 1);
        dup2(err, 2);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(QUEUE_SENDER_PATH));
        for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(QUEUE_SENDER_PATH, argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    close(out);
    close(err);
    r.out = slurp(outPath);
    r.err = slurp(errPath);
    unlink(outPath);
    unlink(errPath);
    return r;
}

const std::string kDashes(72, '-');

// The banner the sender prints before sending; without -user it shows "(null)" and without -server
// "localhost", as the cases below expect.
std::string header(const std::string& server, const std::string& user, const std::string& queue) {
    return "\n" + kDashes + "\nvexaQueueSender\n" + kDashes + "\nServer....................... " + server +
           "\nUser......................... " + user + "\nQueue........................ " + queue + "\n" + kDashes +
           "\n\n";
}

const std::string kUsage =
    "\nUsage: vexaQueueSender [options] [ssl options]\n"
    "                           <message-text-1>\n"
    "                           [<message-text-2>] ...\n"
    "\n"
    "   where options are:\n"
    "\n"
    "   -server   <server URL>  - VEX server URL, default is local server\n"
    "   -user     <user name>   - user name, default is null\n"
    "   -password <password>    - password, default is null\n"
    "   -queue    <queue-name>  - queue name, default is \"queue.sample\"\n"
    "   -quite    <optional>    - turn off stdout\n"
    "   -help-ssl               - help on ssl parameters\n";

const std::string kSslUsage =
    "\n   where ssl options are:\n\n"
    "   -ssl_trusted\n   -ssl_issuer\n   -ssl_identity\n   -ssl_key\n   -ssl_password\n   -ssl_hostname\n"
    "   -ssl_custom\n   -ssl_noverifyhost\n   -ssl_noverifyhostname\n   -ssl_trace\n   -ssl_debug_trace\n";

class QueueSenderTest : public ::testing::Test {
protected:
    void SetUp() override {
        server.start();
        // Sends are confirmed without a broker, so the texts can be read from the frames.
        vexts::ReplyRule ok;
        ok.action = vexts::ReplyRule::Action::Custom;
        server.setReplyRule(3, ok);
        server.setReplyRule(23, ok);  // the sender
        // The account that the tests passing -user bob -password pw log in with.
        server.addUser("bob", "pw");
    }
    // The body section of every text message the server read.
    std::vector<std::string> sentTexts() {
        std::vector<std::string> texts;
        for (auto& f : server.frames()) {
            if (f.kind != 3) continue;
            texts.emplace_back(f.body.begin(), f.body.end());  // the text is inside its body section
        }
        return texts;
    }
    vexts::TestServer server;
};

TEST_F(QueueSenderTest, SendsEachTextAndEndsWithStatusOne) {
    ProgramRun r = run({"-server", server.url(), "hello", "world"});
    // The sender exits with status 1 even after sending every text, so 1 is the expected status of
    // a successful run.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, header(server.url(), "(null)", "queue.sample") + "Publishing into queue 'queue.sample'\n\n" +
                         "Sent message: hello\nSent message: world\n");
    EXPECT_EQ(r.err, "");
    auto sends = server.frames();
    int texts = 0;
    // Exactly two text frames, one for each text argument, each holding both parts of the queue
    // name somewhere in its raw bytes.
    for (auto& f : sends)
        if (f.kind == 3) {
            ++texts;
            std::string raw(f.raw.begin(), f.raw.end());
            EXPECT_NE(raw.find("queue"), std::string::npos);
            EXPECT_NE(raw.find("sample"), std::string::npos);
        }
    EXPECT_EQ(texts, 2);
    auto t = sentTexts();
    ASSERT_EQ(t.size(), 2u);
    EXPECT_NE(t[0].find("hello"), std::string::npos);
    EXPECT_NE(t[1].find("world"), std::string::npos);
}

TEST_F(QueueSenderTest, OptionsAfterTheFirstTextAreTexts) {
    // Once the first text is seen, option parsing stops: "-queue" and "q" become the second and
    // third texts. The options before "hello" still apply, with -quite leaving standard output
    // empty and the login carrying user bob.
    ProgramRun r = run({"-quite", "-server", server.url(), "-user", "bob", "-password", "pw", "hello", "-queue", "q"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    auto t = sentTexts();
    ASSERT_EQ(t.size(), 3u);
    EXPECT_NE(t[1].find("-queue"), std::string::npos);
    auto login = server.waitKind(12, std::chrono::seconds(5));
    ASSERT_TRUE(login);
    EXPECT_EQ(login->props.text("user"), "bob");
}

TEST_F(QueueSenderTest, ANamedQueueAndUserShowInTheHeader) {
    ProgramRun r = run({"-server", server.url(), "-queue", "orders", "-user", "bob", "-password", "pw", "x"});
    EXPECT_EQ(r.status, 1);
    // Only the start of the output is compared, so the check depends on the header and not on the
    // lines after it.
    EXPECT_EQ(r.out.substr(0, header(server.url(), "bob", "orders").size()), header(server.url(), "bob", "orders"));
    EXPECT_NE(r.out.find("Publishing into queue 'orders'\n\n"), std::string::npos);
}

TEST(QueueSender, UsageTextsAndTheirStatuses) {
    struct Case {
        std::vector<std::string> args;
        std::string out, err;
        int status;
    };
    // None of these cases reach a server, and each one exits with status 0; an option missing its
    // value prints the usage, and an empty SSL file parameter prints the SSL help with the error
    // on standard error.
    std::vector<Case> cases = {
        {{}, header("localhost", "(null)", "queue.sample") + "***Error: must specify at least one message text\n" + kUsage,
         "", 0},
        {{"-help"}, kUsage, "", 0},
        {{"-help-ssl"}, kSslUsage, "", 0},
        {{"-quite"}, kUsage, "", 0},
        {{"-server"}, kUsage, "", 0},
        {{"-queue"}, kUsage, "", 0},
        {{"-ssl_trusted"}, kSslUsage, "", 0},
        {{"-ssl_trusted", "", "x"}, kSslUsage, "Error: invalid trusted parameter ''\n", 0},
        {{"-ssl_key", "", "x"}, kSslUsage, "Error: invalid private key parameter ''\n", 0},
        {{"-ssl_identity", "", "x"}, kSslUsage, "Error: invalid identity parameter ''\n", 0},
        {{"-ssl_issuer", "", "x"}, kSslUsage, "Error: invalid issuer parameter ''\n", 0},
    };
    for (auto& c : cases) {
        std::string joined;
        for (auto& a : c.args) joined += a + " ";
        // Labels any failure with the case's arguments joined by spaces.
        SCOPED_TRACE(joined);
        ProgramRun r = run(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }
}

// The passwords are copied and wiped from the arguments before any connection
// is made, so that they cannot be read in /proc/PID/cmdline.
TEST_F(QueueSenderTest, PasswordsLeaveTheCommandLine) {
    vexts::ReplyRule hold;
    hold.action = vexts::ReplyRule::Action::Withhold;
    server.setReplyRule(12, hold);  // the sender waits in its login while we look
    // Unlike run, this list includes the program path as argv[0] itself, and the child's output is
    // thrown away into /dev/null.
    std::vector<std::string> args = {QUEUE_SENDER_PATH, "-quite",        "-server",       server.url(),
                                     "-user",           "bob",           "-password",     "pw-Secret-1",
                                     "-ssl_password",   "key-Secret-2", "hello"};
    pid_t pid = fork();
    if (pid == 0) {
        int null = ::open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(QUEUE_SENDER_PATH, argv.data());
        _exit(127);
    }
    ASSERT_GT(pid, 0);
    // The login frame arrives only after the sender has handled its arguments, and the withheld
    // reply keeps the sender alive there, so its command line can be read now.
    auto login = server.waitKind(12, std::chrono::seconds(30));
    std::string cmdline = slurp("/proc/" + std::to_string(pid) + "/cmdline");
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    // The assertions come after the kill, so a failed check cannot leave the child running.
    ASSERT_TRUE(login);
    EXPECT_EQ(login->props.text("user"), "bob");
    // The command line keeps the option names and the message text; only the two values containing
    // "Secret", the login password and the SSL key password, must be gone.
    EXPECT_NE(cmdline.find("-password"), std::string::npos) << cmdline;
    EXPECT_NE(cmdline.find("hello"), std::string::npos) << cmdline;
    EXPECT_EQ(cmdline.find("Secret"), std::string::npos) << cmdline;
}

// Without -ssl_trusted the sender accepts any server certificate, as it always
// did, but says so in one line on standard error.
TEST(QueueSender, AnUnverifiedSslServerIsWarnedOf) {
    // A test PKI supplies the server certificate and key, and the CA file for the one case that
    // passes -ssl_trusted.
    testcerts::Pki pki = testcerts::makePki();
    vexts::ServerOptions o;
    vexts::SslOptions ssl;
    ssl.certFile = pki.path("server.pem");
    ssl.keyFile = pki.path("key.pem");
    o.ssl = ssl;
    vexts::TestServer server(o);
    server.start();
    vexts::ReplyRule ok;
    ok.action = vexts::ReplyRule::Action::Custom;
    server.setReplyRule(3, ok);
    server.setReplyRule(23, ok);
    const std::string warning = "Warning: server certificate not verified: no -ssl_trusted given\n";
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    // The warning appears for an SSL URL without -ssl_trusted, even with -ssl_noverifyhost, and
    // does not appear once a CA file is given or the URL is plain.
    const Case cases[] = {
        {{"-quite", "-server", server.sslUrl(), "x"}, warning},
        {{"-quite", "-server", server.sslUrl(), "-ssl_noverifyhost", "x"}, warning},
        {{"-quite", "-server", server.sslUrl(), "-ssl_trusted", pki.path("ca.pem"), "x"}, ""},
        {{"-quite", "-server", server.url(), "x"}, ""},
    };
    for (const auto& c : cases) {
        std::string joined;
        for (auto& a : c.args) joined += a + " ";
        SCOPED_TRACE(joined);
        ProgramRun r = run(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
    }
    server.stop();
    testcerts::freePki(pki);
}

TEST(QueueSender, AFailedCallEndsWithItsStatusText) {
    // A port with nothing behind it.
    vexts::TestServer gone;
    gone.start();
    std::string url = gone.url();
    gone.stop();
    ProgramRun r = run({"-quite", "-server", url, "x"});
    EXPECT_EQ(r.status, 1);
    // rfind from position 0 can only match at the start, so this checks that the output begins
    // with the error line; the failure is printed on standard output even with -quite.
    EXPECT_EQ(r.out.rfind("ERROR: Error creating vexaQueueConnection\n\tSTATUS: ", 0), 0u) << r.out;
    EXPECT_EQ(r.out.back(), '\n');
}

}  // namespace
