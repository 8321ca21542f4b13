/*
 * Tests the trace module: named log targets bound to FILE streams, each with an item mask,
 * severity prefixes, the switch for time stamps, size-based rotation into numbered backups with
 * its callback and notices, item-change normalization and name lookup, echo to stdout, and client
 * trace lines. The Trace fixture makes a fresh temporary directory for each test and registers
 * file targets in `names`. Teardown asks each target for its current stream, closes it and removes
 * the target before deleting the directory. Files are read only after closeTargets, so buffered
 * output has reached them. Tests without the fixture must remove any target they add themselves.
 */
#include "vexa/internal/trace.h"

#include "stamps.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace vex;
namespace fs = std::filesystem;

// An ifstream that fails to open gives nothing to copy, so a missing file reads as an empty
// string.
std::string readFile(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Expected texts are compared after maskStamps, so each time stamp with its following space is
// written as this.
const std::string kStamp = "<T> ";
// The row of hashes that frames the rotation messages in the expected log texts.
const std::string kHashes(70, '#');

class Trace : public ::testing::Test {
protected:
    // Time output is switched on because an earlier test may have left it off, and the expected
    // lines carry stamps.
    void SetUp() override {
        // mkdtemp rewrites the X's in place, so the template must be a writable array and not a
        // string literal.
        char tmpl[] = "/tmp/vexa_trace_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        _vexTrace_AllowTimeOutput(true);
    }
    // Targets are closed and removed before the directory goes, so no registered target outlives
    // its test or points at a deleted file.
    void TearDown() override {
        closeTargets();
        fs::remove_all(dir);
    }
    // A file target; rotation replaces the stream, so the test closes whatever is current.
    std::string addFile(const char* leaf, uint32_t mask, int64_t maxSize = 0) {
        // Opening in append mode keeps any existing content. EXPECT is used instead of ASSERT
        // because gtest's ASSERT cannot return from a function that returns a value.
        std::string path = (dir / leaf).string();
        FILE* f = std::fopen(path.c_str(), "a");
        EXPECT_NE(f, nullptr);
        EXPECT_EQ(_vexTrace_AddLogTargetEx(path.c_str(), f, nullptr, maxSize, mask, nullptr, nullptr), VEXA_OK);
        names.push_back(path);
        return path;
    }
    // The stream is fetched from the target instead of being remembered, because rotation may have
    // swapped it. The target is removed even when the lookup fails.
    void closeTargets() {
        for (const auto& n : names) {
            FILE* f = nullptr;
            if (_vexTrace_GetLogTarget(n.c_str(), &f) == VEXA_OK && f != nullptr) std::fclose(f);
            _vexTrace_RemoveLogTarget(n.c_str());
        }
        names.clear();
    }
    fs::path dir;
    std::vector<std::string> names;
};

// The target uses the default mask. Single severities get their prefix, NOTICE and INFO get none,
// and combined items such as SSL|ERROR print with no prefix. SSL alone is outside the mask and
// does not appear, and the banner is printed without a prefix.
TEST_F(Trace, LineFormatAndSeverityPrefixes) {
    std::string path = addFile("plain.log", VEXA_TRACE_DEFAULT);
    struct Row {
        uint32_t items;
        const char* prefix;
    } rows[] = {
        {VEXA_TRACE_FATAL, "FATAL: "},   {VEXA_TRACE_SEVERE, "SEVERE ERROR: "},
        {VEXA_TRACE_ERROR, "ERROR: "},   {VEXA_TRACE_NOTICE, ""},
        {VEXA_TRACE_WARNING, "WARNING: "}, {VEXA_TRACE_SSL | VEXA_TRACE_ERROR, ""},
        {VEXA_TRACE_INFO, ""},           {VEXA_TRACE_WARNING | VEXA_TRACE_INFO, ""},
    };
    // The text of each line is the item value itself, so the expected line can be rebuilt from the
    // same number.
    for (const auto& r : rows) _vexTrace(r.items, "item %u", r.items);
    _vexTrace(VEXA_TRACE_SSL, "not in the mask");
    _vexBanner("banner %d", 7);
    // Closing first flushes the stream before the file is read.
    closeTargets();
    std::string want;
    for (const auto& r : rows) want += kStamp + r.prefix + "item " + std::to_string(r.items) + "\n";
    want += kStamp + "banner 7\n";
    EXPECT_EQ(maskStamps(readFile(path)), want);
}

// With mask 0, INFO is dropped while FATAL, SEVERE, ERROR and NOTICE still print, NOTICE without a
// prefix. With time output off, the file can be compared raw without maskStamps. INFO prints only
// between AddTraceItem and RemoveTraceItem. Tracing into an unknown name writes nothing to this
// file.
TEST_F(Trace, MaskZeroStillPrintsSeveritiesAndTimeCanBeSwitchedOff) {
    std::string path = addFile("zero.log", 0);
    _vexTrace_AllowTimeOutput(false);
    _vexTrace(VEXA_TRACE_INFO, "info");
    _vexTrace(VEXA_TRACE_FATAL, "f");
    _vexTrace(VEXA_TRACE_SEVERE, "s");
    _vexTrace(VEXA_TRACE_ERROR, "e");
    _vexTrace(VEXA_TRACE_NOTICE, "n");
    EXPECT_EQ(_vexTrace_AddTraceItem(path.c_str(), VEXA_TRACE_INFO), VEXA_OK);
    _vexTrace(VEXA_TRACE_INFO, "info now");
    EXPECT_EQ(_vexTrace_RemoveTraceItem(path.c_str(), VEXA_TRACE_INFO), VEXA_OK);
    _vexTrace(VEXA_TRACE_INFO, "info gone");
    _vexTraceIntoTarget("no such target", VEXA_TRACE_FATAL, "x");
    // Restored so later tests see stamps again.
    _vexTrace_AllowTimeOutput(true);
    closeTargets();
    EXPECT_EQ(readFile(path), "FATAL: f\nSEVERE ERROR: s\nERROR: e\nn\ninfo now\n");
}

// A null name or null stream gives INVALID_ARG, and a name already registered gives
// ALREADY_EXISTS. Every call on an unknown name gives NOT_FOUND. A target named CONSOLE refuses
// rotation with NOT_PERMITTED.
TEST_F(Trace, TargetErrors) {
    std::string path = addFile("t.log", 0);
    FILE* f = nullptr;
    EXPECT_EQ(_vexTrace_AddLogTarget(nullptr, stdout, 0), VEXA_INVALID_ARG);
    EXPECT_EQ(_vexTrace_AddLogTarget("x", nullptr, 0), VEXA_INVALID_ARG);
    ASSERT_EQ(_vexTrace_GetLogTarget(path.c_str(), &f), VEXA_OK);
    EXPECT_EQ(_vexTrace_AddLogTarget(path.c_str(), f, 0), VEXA_ALREADY_EXISTS);
    EXPECT_EQ(_vexTrace_GetLogTarget("missing", &f), VEXA_NOT_FOUND);
    EXPECT_EQ(_vexTrace_SetTraceMask("missing", 1), VEXA_NOT_FOUND);
    EXPECT_EQ(_vexTrace_AddTraceItem("missing", 1), VEXA_NOT_FOUND);
    EXPECT_EQ(_vexTrace_RemoveTraceItem("missing", 1), VEXA_NOT_FOUND);
    EXPECT_EQ(_vexTrace_RemoveLogTarget("missing"), VEXA_NOT_FOUND);
    ASSERT_EQ(_vexTrace_AddLogTarget("CONSOLE", stderr, 0), VEXA_OK);
    EXPECT_EQ(_vexTrace_RotateLog("CONSOLE", nullptr), VEXA_NOT_PERMITTED);
    // CONSOLE is removed here because it is not in `names`, and closeTargets would otherwise
    // fclose stderr.
    EXPECT_EQ(_vexTrace_RemoveLogTarget("CONSOLE"), VEXA_OK);
    closeTargets();
}

// Counts consecutive backups from .1 and stops at the first gap: with .1 and .3 present the result
// is 1.
int countBackups(const std::string& log) {
    int n = 0;
    while (fs::exists(log + "." + std::to_string(n + 1))) ++n;
    return n;
}

TEST_F(Trace, FileTargetsRotateBySizeToNumberedBackups) {
    std::string log = addFile("app.log", VEXA_TRACE_INFO, 1000);
    std::string line(90, 'x');
    // 20 + 90 + 1 = 111 bytes a line: the 10th line reaches 1000.
    for (int i = 0; i < 9; ++i) _vexTrace(VEXA_TRACE_INFO, "%s", line.c_str());
    // Nine lines are 999 bytes, still under the 1000 limit.
    EXPECT_EQ(countBackups(log), 0);
    _vexTrace(VEXA_TRACE_INFO, "%s", line.c_str());
    ASSERT_EQ(countBackups(log), 1);
    // The old file ends with the "Saving this log" notice framed by hash rows.
    std::string backup = maskStamps(readFile(log + ".1"));
    std::string tail = kHashes + "\n" + kStamp + "Saving this log as '" + log + ".1'\n" + kHashes + "\n";
    ASSERT_GE(backup.size(), tail.size());
    EXPECT_EQ(backup.substr(backup.size() - tail.size()), tail);
    // The new file starts with the "saved as" and "restarted" notices framed by hash rows.
    EXPECT_EQ(maskStamps(readFile(log)), kHashes + "\n" + kStamp + "Log file saved as '" + log + ".1'\n" + kStamp +
                                             "Log file restarted\n" + kHashes + "\n");
    // The restart lines count towards the next rotation.
    auto restart = static_cast<int>(fs::file_size(log));
    int lines = 0;
    // The 20-line cap stops the loop if rotation never happens.
    while (countBackups(log) == 1 && lines < 20) {
        _vexTrace(VEXA_TRACE_INFO, "%s", line.c_str());
        ++lines;
    }
    EXPECT_EQ(countBackups(log), 2);
    // (a + 110) / 111 is the ceiling of a / 111. For example, a restart block of 200 bytes leaves
    // 800, and (800 + 110) / 111 = 8 lines, since 8 × 111 = 888 reaches 800.
    EXPECT_EQ(lines, (1000 - restart + 110) / 111);
    EXPECT_TRUE(fs::exists(log + ".2"));
    closeTargets();
}

// The 950 bytes already in the file count towards the limit, and the backups .1 and .2 that
// already exist push the next number to .3. A manual rotation with a null backup name takes the
// next free number, .4.
TEST_F(Trace, ExistingFilesCountTowardsSizeAndBackupNumbers) {
    std::string log = (dir / "old.log").string();
    std::ofstream(log) << std::string(950, 'o');
    std::ofstream(log + ".1") << "1";
    std::ofstream(log + ".2") << "2";
    FILE* f = std::fopen(log.c_str(), "a");
    ASSERT_EQ(_vexTrace_AddLogTargetEx(log.c_str(), f, nullptr, 1000, VEXA_TRACE_INFO, nullptr, nullptr), VEXA_OK);
    // The stream is opened here rather than by addFile, so the name is recorded by hand for
    // teardown.
    names.push_back(log);
    _vexTrace(VEXA_TRACE_INFO, "%s", std::string(40, 'n').c_str());  // 950 + 61 passes 1000
    EXPECT_TRUE(fs::exists(log + ".3"));
    EXPECT_EQ(_vexTrace_RotateLog(log.c_str(), nullptr), VEXA_OK);
    EXPECT_TRUE(fs::exists(log + ".4"));
    EXPECT_EQ(_vexTrace_RotateLog("no such target", nullptr), VEXA_NOT_FOUND);
}

// Filled by onRotate with the last log and backup paths and the number of calls.
struct Rotation {
    std::string log, backup;
    int calls = 0;
};
// `arg` is the pointer given when the target was registered, here the test's Rotation.
void onRotate(const char* log, const char* backup, void* arg) {
    auto* r = static_cast<Rotation*>(arg);
    r->log = log;
    r->backup = backup;
    r->calls++;
}

// Rotating onto an existing path fails with ALREADY_EXISTS and switches automatic rotation off. A
// later successful manual rotation switches it back on, and the callback fires for both manual and
// automatic rotations.
TEST_F(Trace, AFailedRotationSwitchesAutomaticRotationOffUntilOneSucceeds) {
    std::string log = (dir / "svc.log").string();
    FILE* f = std::fopen(log.c_str(), "a");
    Rotation seen;
    ASSERT_EQ(_vexTrace_AddLogTargetEx(log.c_str(), f, "backups", 300, VEXA_TRACE_INFO, onRotate, &seen), VEXA_OK);
    names.push_back(log);
    // Mask 0 is enough for the second target, since errors and notices pass any mask.
    std::string other = addFile("other.log", 0);

    std::string taken = (dir / "taken").string();
    std::ofstream(taken) << "x";
    EXPECT_EQ(_vexTrace_RotateLog(log.c_str(), taken.c_str()), VEXA_ALREADY_EXISTS);
    std::string line(100, 'y');
    // Six lines of 121 bytes (726) would pass 300, yet no backup appears.
    for (int i = 0; i < 6; ++i) _vexTrace(VEXA_TRACE_INFO, "%s", line.c_str());
    EXPECT_EQ(countBackups(log), 0);  // automatic rotation is off

    std::string manual = (dir / "manual.bak").string();
    EXPECT_EQ(_vexTrace_RotateLog(log.c_str(), manual.c_str()), VEXA_OK);
    // Only the successful manual rotation has called back so far.
    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.log, log);
    EXPECT_EQ(seen.backup, manual);
    _vexTrace(VEXA_TRACE_INFO, "%s", line.c_str());  // restart lines + this one pass 300
    EXPECT_EQ(countBackups(log), 1);  // back on
    // The automatic rotation also called back.
    EXPECT_EQ(seen.calls, 2);

    // Closed before reading so the notices are flushed to other.log.
    closeTargets();
    // The other target saw the failure and the notices; the rotated one did not.
    std::string notes = readFile(other);
    EXPECT_NE(notes.find("ERROR: Unable to rotate log file '" + log + "' as '" + taken +
                         "'. Automatic log file rotation disabled.\n"),
              std::string::npos)
        << notes;
    EXPECT_NE(notes.find("Log file '" + log + "' saved as '" + manual + "' and restarted\n"), std::string::npos);
    EXPECT_NE(notes.find("Automatic rotation has been reactivated.\n"), std::string::npos);
    // The failure is reported only to other targets and never into the log it concerns.
    EXPECT_EQ(readFile(log).find("Unable to rotate"), std::string::npos);
}

// The three masks in each row are given in brace order. A bit present in two masks is dropped from
// one of them: 0x20 in the first and third leaves both, 0x10 shared by the first and second leaves
// the first, and 0x100 shared by the second and third leaves the second. The last row shows masks
// coming through unchanged.
TEST(TraceItems, NormalizeTable) {
    struct Row {
        vexTraceItemsChange in, out;
    } rows[] = {
        {{0x20, 0, 0x20}, {0, 0, 0}},
        {{0x30, 0, 0x20}, {0x10, 0, 0}},
        {{0x10, 0x110, 0x100}, {0, 0x10, 0x100}},
        {{0x100, VEXA_TRACE_DEFAULT, VEXA_TRACE_DEFAULT}, {0x100, 0, VEXA_TRACE_DEFAULT}},
        {{0x10, VEXA_TRACE_DEFAULT, 0x100}, {0x10, VEXA_TRACE_DEFAULT, 0x100}},
    };
    for (auto& r : rows) {
        vexTraceItemsChange c = r.in;
        _vexTraceItems_Normalize(&c);
        EXPECT_EQ(c.add, r.out.add);
        EXPECT_EQ(c.set, r.out.set);
        EXPECT_EQ(c.remove, r.out.remove);
    }
    EXPECT_EQ(_vexTraceItems_Lookup("default"), 0x40174F0u);
    EXPECT_EQ(_vexTraceItems_Lookup("SSL_DEBUG"), 0x200u);
    EXPECT_EQ(_vexTraceItems_Lookup("_DEBUG"), 0x80000000u);
    // A name not in the table yields 0.
    EXPECT_EQ(_vexTraceItems_Lookup("ssl"), 0u);
}

// The test starts from a tmpfile target with mask 0x1 and applies one combined change. Only the
// SSL and WARNING lines survive, and with time off the raw text can be compared.
TEST(TraceItems, UpdateItemsSetsThenAddsThenRemoves) {
    FILE* f = std::tmpfile();
    ASSERT_EQ(_vexTrace_AddLogTarget("CONSOLE", f, 0x1), VEXA_OK);
    vexTraceItemsChange c{0x100, 0x30, 0x10};
    ASSERT_EQ(_vexTrace_UpdateItems("CONSOLE", &c), VEXA_OK);
    _vexTrace_AllowTimeOutput(false);
    _vexTrace(VEXA_TRACE_INFO, "info");
    _vexTrace(VEXA_TRACE_SSL, "ssl");
    _vexTrace(VEXA_TRACE_WARNING, "warn");
    _vexTrace_AllowTimeOutput(true);
    // Removing the target does not close the stream, so the test closes it after reading.
    EXPECT_EQ(_vexTrace_RemoveLogTarget("CONSOLE"), VEXA_OK);
    // The stream was written at the end and must be rewound before the read. The buffer keeps one
    // byte spare for a terminating zero.
    std::rewind(f);
    char buf[128] = {};
    size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    EXPECT_EQ(std::string(buf, n), "ssl\nWARNING: warn\n");
}

// Each call prints in printf style only while echo is on. The test ends with echo back on.
TEST(TraceEcho, PrintsOnlyWhileOn) {
    testing::internal::CaptureStdout();
    _vexTrace_Echo("Queue '%s' has been created\n", "orders");
    _vexTrace_SetEcho(false);
    EXPECT_FALSE(_vexTrace_GetEcho());
    _vexTrace_Echo("hidden\n");
    _vexTrace_SetEcho(true);
    _vexTrace_Echo("%d\n", 5);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Queue 'orders' has been created\n5\n");
}

// A nonzero first argument prints, with the time (or the time in milliseconds) and the client
// prefix. A zero prints nothing. GetTimeString yields a stamp of the same form as the line stamps.
TEST(ClientTrace, LinesCarryTheTimeAndTheClientPrefix) {
    testing::internal::CaptureStdout();
    _vexClientTrace(1, "connected %s", "here");
    _vexClientTraceTimeMillis(1, "sent %d", 3);
    _vexClientTrace(0, "nowhere");
    EXPECT_EQ(maskStamps(testing::internal::GetCapturedStdout()),
              "<T> [KAVRO VEX]: [C] connected here\n<T.ms> [KAVRO VEX]: [C] sent 3\n");
    char t[32];
    _vexTrace_GetTimeString(t, sizeof t);
    EXPECT_EQ(maskStamps(t), "<T>");
}

}  // namespace
