// logtee as a process: real files in a temporary folder, real pipes, real SIGHUP.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The text logtee writes to standard error after the specific message for every rejected command
// line; BadCommandLines expects the message followed by exactly this.
const std::string kUsage =
    "\nusage:\tprogram | logtee [-t] filename\n"
    "\n\tlogtee will write the output from \"program\" to a file\n"
    "\tnamed \"filename-dateTtime\". When logtee receive the HUP\n"
    "\tsignal, it will close the file, and re-open a new one with\n"
    "\tthe new time\n\n"
    "\tIf the option -t is used, then a number will be appended\n"
    "\tto the provided filename instead of the date.\n\n";

// A missing or unreadable file gives an empty string rather than an error, so polling checks can
// call it before logtee has created the file.
std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeFile(const fs::path& p, const std::string& text) {
    std::ofstream out(p, std::ios::binary);
    out << text;
}

// Waits for a condition with a generous bound.
bool waitFor(const std::function<bool()>& ready, std::chrono::seconds bound = 30s) {
    // Polls every 2 ms against a steady clock and returns false once the bound has passed without
    // the condition holding.
    auto until = std::chrono::steady_clock::now() + bound;
    while (!ready()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// One logtee process: standard input is a pipe we write to; standard output
// and standard error go to files next to (not inside) the log folder.
class Logtee {
public:
    // In the child, the pipe's read end becomes standard input, and standard output and error go
    // to truncated files under scratch, outside the logs folder that logNames lists. If execv
    // returns, the child exits with 127.
    Logtee(const std::vector<std::string>& args, const fs::path& scratch)
        : out_(scratch / "stdout"), err_(scratch / "stderr") {
        int in[2];
        if (pipe(in) != 0) throw std::runtime_error("pipe");
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], 0);
            close(in[0]);
            close(in[1]);
            int o = open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            int e = open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(o, 1);
            dup2(e, 2);
            std::vector<char*> argv;
            argv.push_back(const_cast<char*>(LOGTEE_PATH));
            for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(LOGTEE_PATH, argv.data());
            _exit(127);
        }
        // The parent keeps only the write end, and the child closed its copy, so closing input_ is
        // what gives logtee end of file.
        close(in[0]);
        input_ = in[1];
    }
    Logtee(const Logtee&) = delete;
    Logtee& operator=(const Logtee&) = delete;
    // Closing input first lets a well-behaved logtee end; one not yet reaped is killed and waited
    // for, so no child outlives the test.
    ~Logtee() {
        closeInput();
        if (!reaped_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }

    // Loops because a pipe write may take fewer bytes than asked; ASSERT_GT only returns from this
    // function, so a failed write becomes a test failure and ends this one write.
    void write(const std::string& data) {
        size_t done = 0;
        while (done < data.size()) {
            ssize_t n = ::write(input_, data.data() + done, data.size() - done);
            ASSERT_GT(n, 0);
            done += static_cast<size_t>(n);
        }
    }
    void closeInput() {
        if (input_ >= 0) close(input_);
        input_ = -1;
    }
    void hangup() { kill(pid_, SIGHUP); }
    // A nonblocking check that reaps the child at most once; a normal exit keeps its code, and a
    // death by signal is stored as 128 plus the signal number, so SIGKILL reads as 137.
    bool running() {
        if (reaped_) return false;
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            reaped_ = true;
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        return !reaped_;
    }
    // The exit status, waiting for it with a generous bound (-1 if it never ends).
    int exitStatus() {
        // Input is closed first because logtee only ends on its own once its input reaches end of
        // file.
        closeInput();
        if (!waitFor([this] { return !running(); })) return -1;
        return status_;
    }
    std::string err() const { return readFile(err_); }
    std::string out() const { return readFile(out_); }

private:
    fs::path out_, err_;
    pid_t pid_ = -1;
    int input_ = -1;
    bool reaped_ = false;
    int status_ = -1;
};

// Parses the text after the last dash as a UTC stamp: eight date digits, a T,
// hours:minutes:seconds and a Z, 18 characters in all; returns -1 when there is no dash or the
// text does not match.
time_t stampOf(const std::string& name) {
    struct tm utc {};
    const char* s = std::strrchr(name.c_str(), '-');
    if (s == nullptr || strptime(s + 1, "%Y%m%dT%H:%M:%SZ", &utc) == nullptr) return -1;
    return timegm(&utc);
}

std::string nameAt(const std::string& base, time_t t) {
    struct tm utc {};
    gmtime_r(&t, &utc);
    char s[64];
    std::strftime(s, sizeof s, "%Y%m%dT%H:%M:%SZ", &utc);
    return base + "-" + s;
}

class LogteeTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp fills the X's in place, giving each test its own folder; logs go into a
        // subfolder so the stdout and stderr captures never count as log files.
        std::string pattern = (fs::temp_directory_path() / "logtee-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        scratch_ = pattern;
        dir_ = scratch_ / "logs";
        fs::create_directory(dir_);
        base_ = (dir_ / "app.log").string();
        // Ignored so that writing into a pipe whose reader has exited fails with an error instead
        // of ending the test process.
        signal(SIGPIPE, SIG_IGN);
    }
    void TearDown() override {
        std::error_code ec;
        // Restores owner rights on the log folder before removing the tree; the error_code forms
        // keep a failed cleanup from throwing.
        fs::permissions(dir_, fs::perms::owner_all, ec);
        fs::remove_all(scratch_, ec);
    }

    std::unique_ptr<Logtee> start(const std::vector<std::string>& args) {
        return std::make_unique<Logtee>(args, scratch_);
    }
    // A sorted set; since time-mode names carry fixed-width stamps, lexical order is also time
    // order.
    std::set<std::string> logNames() const {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(dir_)) names.insert(e.path().filename().string());
        return names;
    }
    // Zero-pads to three digits, so 1 gives "app.log-001" under the log folder, and 999 still fits
    // the buffer.
    std::string numbered(int n) const {
        char s[8];
        std::snprintf(s, sizeof s, "%03d", n);
        return base_ + "-" + s;
    }
    std::string failedLine(const std::string& name) const { return "Failed to open file \"" + name + "\".\n"; }

    fs::path scratch_, dir_;
    std::string base_;
};

TEST_F(LogteeTest, BadCommandLines) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const std::string need = "\nNeed one, and only one, argument.\n";
    const std::vector<Case> cases = {
        {{}, need},
        {{"-t"}, need},
        {{"a", "b"}, need},
        {{"-x", "a"}, "\nOption -x unknown - Aborting...\n"},
        {{"-t", "-q", "a"}, "\nOption -q unknown - Aborting...\n"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = c.args;
        // Non-option arguments are placed inside the log folder, so a file wrongly created for
        // them would show in logNames.
        for (auto& a : args)
            if (a[0] != '-') a = (dir_ / a).string();
        auto p = start(args);
        EXPECT_EQ(p->exitStatus(), 1);
        EXPECT_EQ(p->err(), c.message + kUsage);
        EXPECT_EQ(p->out(), "");
        EXPECT_TRUE(logNames().empty());
    }
}

TEST_F(LogteeTest, EmptyInputGivesEmptyTimeStampedFile) {
    time_t before = time(nullptr);
    auto p = start({base_});
    EXPECT_EQ(p->exitStatus(), 0);
    time_t after = time(nullptr);
    auto names = logNames();
    ASSERT_EQ(names.size(), 1u);
    const std::string name = *names.begin();
    time_t stamp = stampOf(name);
    ASSERT_NE(stamp, -1) << name;
    EXPECT_EQ((dir_ / name).string(), nameAt(base_, stamp));  // exactly app.log-YYYYMMDDTHH:MM:SSZ
    EXPECT_EQ(name.size(), std::string("app.log-").size() + 18);
    // The stamp must fall between the clock readings taken just before the start and just after
    // the exit, so the name carries the time of opening.
    EXPECT_GE(stamp, before);
    EXPECT_LE(stamp, after);
    EXPECT_EQ(readFile(dir_ / name), "");
    EXPECT_EQ(fs::status(dir_ / name).permissions() & fs::perms::owner_write, fs::perms::owner_write);
    EXPECT_EQ(p->err(), "");
    EXPECT_EQ(p->out(), "");
}

TEST_F(LogteeTest, CopiesEveryByteUnchanged) {
    std::string input = "first line\n";
    // The explicit length keeps the embedded NULs, which a plain literal would cut off at the
    // first one.
    input += std::string("nul\0inside\0\n", 12);
    input += std::string(150000, 'x') + "\n";  // longer than one chunk
    input += "crlf\r\n\n\n";
    input += std::string("\0\0\0", 3);
    input += "last line without newline";
    auto p = start({"-t", base_});
    p->write(input);
    EXPECT_EQ(p->exitStatus(), 0);
    EXPECT_EQ(readFile(numbered(1)), input);
    EXPECT_EQ(p->err(), "");
    EXPECT_EQ(p->out(), "");
}

TEST_F(LogteeTest, CounterModeRotatesOnHangup) {
    auto p = start({"-t", base_});
    p->write("one\n");
    // Waiting until the line is in file 001 before the hangup makes sure it was copied before the
    // rotation, so each hangup splits the input at a known point.
    ASSERT_TRUE(waitFor([&] { return readFile(numbered(1)) == "one\n"; }));
    p->hangup();
    ASSERT_TRUE(waitFor([&] { return fs::exists(numbered(2)); }));
    p->write("two\npartial");
    ASSERT_TRUE(waitFor([&] { return readFile(numbered(2)) == "two\n"; }));
    p->hangup();
    ASSERT_TRUE(waitFor([&] { return fs::exists(numbered(3)); }));
    p->write("three\n");
    EXPECT_EQ(p->exitStatus(), 0);
    EXPECT_EQ(readFile(numbered(1)), "one\n");
    EXPECT_EQ(readFile(numbered(2)), "two\n");
    // A chunk is never split between files: the partial line ends in the file
    // that is open when its newline arrives.
    EXPECT_EQ(readFile(numbered(3)), "partialthree\n");
    EXPECT_EQ(p->err(), "");
}

TEST_F(LogteeTest, CounterModeSkipsExistingFiles) {
    // Existing names are never overwritten: each taken number costs one refusal line on standard
    // error, and the counter moves on, here to 003.
    writeFile(numbered(1), "old one");
    writeFile(numbered(2), "old two");
    auto p = start({"-t", base_});
    p->write("new\n");
    EXPECT_EQ(p->exitStatus(), 0);
    EXPECT_EQ(readFile(numbered(3)), "new\n");
    EXPECT_EQ(readFile(numbered(1)), "old one");
    EXPECT_EQ(readFile(numbered(2)), "old two");
    EXPECT_EQ(p->err(), failedLine(numbered(1)) + failedLine(numbered(2)));
}

TEST_F(LogteeTest, CounterModeGivesUpAfterThreeTakenNames) {
    // With 001 to 003 taken, logtee stops after three refusals with status 2 and creates nothing,
    // so the folder still holds only the three written here.
    for (int n = 1; n <= 3; ++n) writeFile(numbered(n), "old");
    auto p = start({"-t", base_});
    EXPECT_EQ(p->exitStatus(), 2);
    EXPECT_EQ(p->err(), failedLine(numbered(1)) + failedLine(numbered(2)) + failedLine(numbered(3)) +
                            "\nCould not create unique file.\nAborting...\n\n");
    EXPECT_EQ(logNames().size(), 3u);
}

TEST_F(LogteeTest, CounterStopsAfterFile999) {
    // Two taken names before each free one: every opening skips two numbers,
    // so 333 openings reach 999.
    for (int n = 1; n <= 998; ++n)
        if (n % 3 != 0) writeFile(numbered(n), "");
    auto p = start({"-t", base_});
    // Copied input shows the signal handler is in place.
    p->write("start\n");
    ASSERT_TRUE(waitFor([&] { return readFile(numbered(3)) == "start\n"; }));
    // Each hangup should open the next multiple of three after two refusals: 6, 9 and so on up to
    // 999, which makes 333 files counting 003.
    for (int n = 6; n <= 999; n += 3) {
        p->hangup();
        ASSERT_TRUE(waitFor([&] { return fs::exists(numbered(n)); })) << n;
    }
    p->write("last\n");
    ASSERT_TRUE(waitFor([&] { return readFile(numbered(999)) == "last\n"; }));
    // One hangup past file 999 must end logtee with status 1, with the too-many message as the
    // last text on standard error.
    p->hangup();
    EXPECT_TRUE(waitFor([&] { return !p->running(); }));
    EXPECT_EQ(p->exitStatus(), 1);
    const std::string tail = "\nToo many iteration, you can only switch logs 998 times.\nAborting...\n\n";
    std::string err = p->err();
    ASSERT_GE(err.size(), tail.size());
    EXPECT_EQ(err.substr(err.size() - tail.size()), tail);
    EXPECT_EQ(err.substr(0, err.size() - tail.size()).find("Could not"), std::string::npos);
    // The 666 files written here (the numbers up to 998 not divisible by three) plus the 333 that
    // logtee opened make 999.
    EXPECT_EQ(logNames().size(), 999u);
}

TEST_F(LogteeTest, TimeModeTwoHangupsInOneSecond) {
    auto p = start({base_});
    p->write("start\n");
    ASSERT_TRUE(waitFor([&] { return logNames().size() == 1 && readFile(dir_ / *logNames().begin()) == "start\n"; }));
    // The hangup follows the first opening at once, so it nearly always falls in
    // the same second: the name is taken and the program waits for the next
    // second. The second hangup and more input arrive during that wait; the
    // input must go to the file opened for the second hangup.
    p->hangup();
    // Either a refusal text or a second file, whichever the timing produces, shows that the first
    // hangup was handled before the second one is sent.
    ASSERT_TRUE(waitFor([&] { return !p->err().empty() || logNames().size() == 2; }));
    p->hangup();
    p->write("after\n");
    ASSERT_TRUE(waitFor([&] { return logNames().size() == 3; }));
    EXPECT_EQ(p->exitStatus(), 0);

    std::vector<std::string> names;
    for (const auto& n : logNames()) names.push_back((dir_ / n).string());
    ASSERT_EQ(names.size(), 3u);
    EXPECT_EQ(readFile(names[0]), "start\n");
    EXPECT_EQ(readFile(names[1]), "");
    EXPECT_EQ(readFile(names[2]), "after\n");
    // Every refusal names the file opened just before, is followed by a
    // one-second wait, and the file then opened is the one of the next second.
    std::string err = p->err();
    std::string expected;
    // Rebuilds the expected standard error from the names actually present: a refused earlier name
    // must be followed by the wait line, and the next file must be stamped exactly one second
    // later.
    for (size_t i = 1; i < names.size(); ++i) {
        if (err.find(failedLine(names[i - 1])) != std::string::npos) {
            EXPECT_EQ(stampOf(names[i]), stampOf(names[i - 1]) + 1);
            expected += failedLine(names[i - 1]) + "will sleep for 1 and try again\n";
        }
    }
    EXPECT_FALSE(expected.empty()) << "no two openings fell in one second";
    EXPECT_EQ(err, expected);
}

TEST_F(LogteeTest, TimeModeGivesUpAfterThreeTakenNames) {
    // Every name from a second ago to well past the waits (1 then 3 seconds) is taken.
    time_t now = time(nullptr);
    // Fourteen taken names, from one second before the start to twelve after, cover the first
    // attempt and the retries after waits of 1 and 3 seconds, with room to spare.
    for (time_t t = now - 1; t <= now + 12; ++t) writeFile(nameAt(base_, t), "taken");
    auto p = start({base_});
    EXPECT_EQ(p->exitStatus(), 2);
    std::string err = p->err();
    // Three refusals, waits of 1 and then 3 seconds in all, and the end.
    std::vector<std::string> failed;
    std::string expected;
    const std::string waits[] = {"will sleep for 1 and try again\n", "will sleep for 3 and try again\n", ""};
    size_t at = 0;
    for (const auto& wait : waits) {
        // Each refusal names its file between double quotes; the names are taken from the text in
        // order so the gaps between stamps can be checked against the waits.
        size_t open = err.find('"', at), close = err.find('"', open + 1);
        ASSERT_NE(close, std::string::npos) << err;
        failed.push_back(err.substr(open + 1, close - open - 1));
        expected += failedLine(failed.back()) + wait;
        at = close + 1;
    }
    EXPECT_EQ(err, expected + "\nCould not create unique file.\nAborting...\n\n");
    EXPECT_GE(stampOf(failed[1]) - stampOf(failed[0]), 1);
    EXPECT_GE(stampOf(failed[2]) - stampOf(failed[1]), 3);
    for (const auto& e : fs::directory_iterator(dir_)) EXPECT_EQ(readFile(e.path()), "taken");
}

TEST_F(LogteeTest, UnwritableLogFolder) {
    writeFile(scratch_ / "plainfile", "");
    struct Case {
        std::string base;
        std::string reason;
    };
    std::vector<Case> cases = {
        {(dir_ / "missing" / "app.log").string(), "No such file or directory"},
        {(scratch_ / "plainfile" / "app.log").string(), "Not a directory"},
    };
    // Root ignores permission bits, so the read-only case would not fail for it and is added only
    // for other users.
    if (geteuid() != 0) {
        fs::create_directory(dir_ / "readonly");
        // Read and search rights but no write right, so creating a file inside fails with a
        // permission error.
        fs::permissions(dir_ / "readonly", fs::perms::owner_read | fs::perms::owner_exec);
        cases.push_back({(dir_ / "readonly" / "app.log").string(), "Permission denied"});
    }
    for (const auto& c : cases) {
        auto p = start({"-t", c.base});
        EXPECT_EQ(p->exitStatus(), 1);
        EXPECT_EQ(p->err(), "\nCould not create file " + c.base + "-001\nopen: " + c.reason + "\nAborting...\n\n");
        EXPECT_EQ(p->out(), "");
    }
}

}  // namespace
