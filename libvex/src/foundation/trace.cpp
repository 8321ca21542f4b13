/*
 * Routes formatted trace lines to named output targets, each with its own item mask, and rotates
 * file targets that grow past a size limit. All targets live in one process-wide state guarded by
 * a recursive mutex. A combined mask of every target lets a trace call return before locking when
 * no target asks for its items. Severity bits pass every target's mask. Each written line adds its
 * bytes to the target's size; a file target that reaches its maximum is renamed to a numbered
 * backup and reopened empty. A failed rotation turns automatic rotation off until a later rotation
 * succeeds.
 */
#include "vexa/internal/trace.h"

#include "foundation/timing.h"

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace vex {

// Names accepted by _vexTraceItems_Lookup; the null entry ends the scan, and names compare
// case-sensitively.
const vexTraceItemName vexTraceItemNames[] = {
    {"INFO", VEXA_TRACE_INFO},
    {"WARNING", VEXA_TRACE_WARNING},
    {"ACL", VEXA_TRACE_ACL},
    {"LIMITS", VEXA_TRACE_LIMITS},
    {"SSL", VEXA_TRACE_SSL},
    {"SSL_DEBUG", VEXA_TRACE_SSL_DEBUG},
    {"ROUTE", VEXA_TRACE_ROUTE},
    {"ROUTE_DEBUG", VEXA_TRACE_ROUTE_DEBUG},
    {"ADMIN", VEXA_TRACE_ADMIN},
    {"CONFIG", VEXA_TRACE_CONFIG},
    {"DXADV", VEXA_TRACE_DXADV},
    {"CONNECT", VEXA_TRACE_CONNECT},
    {"CONNECT_ERROR", VEXA_TRACE_CONNECT_ERROR},
    {"PRODCONS", VEXA_TRACE_PRODCONS},
    {"DEST", VEXA_TRACE_DEST},
    {"TX", VEXA_TRACE_TX},
    {"QK", VEXA_TRACE_QK},
    {"MEMORY", VEXA_TRACE_MEMORY},
    {"MEMORY_DEBUG", VEXA_TRACE_MEMORY_DEBUG},
    {"LDAP_DEBUG", VEXA_TRACE_LDAP_DEBUG},
    {"AUTH", VEXA_TRACE_AUTH},
    {"MSG", VEXA_TRACE_MSG},
    {"FLOW", VEXA_TRACE_FLOW},
    {"_DEBUG", VEXA_TRACE_DEBUG},
    {"default", VEXA_TRACE_DEFAULT},
    {nullptr, 0},
};

// A null name and an unknown name both give 0.
uint32_t _vexTraceItems_Lookup(const char* name) {
    if (name == nullptr) return 0;
    for (const vexTraceItemName* n = vexTraceItemNames; n->name != nullptr; ++n)
        if (std::strcmp(n->name, name) == 0) return n->bits;
    return 0;
}

namespace {

// A target with this name counts as the console whatever stream it holds, so it is never
// size-counted or rotated.
constexpr const char* kConsole = "CONSOLE";

struct Target {
    std::string name;
    FILE* file = nullptr;
    uint32_t mask = 0;
    // Bytes written so far, counted only for file targets and compared with maxSize after each
    // line.
    int64_t size = 0;
    // 0 turns automatic rotation off.
    int64_t maxSize = 0;
    // Holds the limit while a failed rotation has turned it off, 0 otherwise; the next successful
    // rotation moves it back into maxSize.
    int64_t savedMaxSize = 0;
    std::string backupDir;
    // Last backup suffix chosen; the next search starts from it.
    int backupNumber = 0;
    vexTraceRotateCallback callback = nullptr;
    void* callbackArg = nullptr;
    // Set by rotateTo so that lines traced by the rotation itself skip this target.
    bool rotating = false;

    // The console and the standard streams are written but never counted or rotated.
    bool isFile() const { return name != kConsole && file != stdout && file != stderr; }
};

// Process-wide and never destroyed: library threads may still trace while the
// process exits or after the library was closed.
struct TraceState {
    std::recursive_mutex lock;
    std::vector<std::shared_ptr<Target>> targets;  // in the order they were added
    // OR of every target's mask, rebuilt on each change and read without the lock as a quick
    // filter.
    std::atomic<uint32_t> globalMask{0};
    bool timeOutput = true;
    // Gates _vexTrace_Echo only.
    std::atomic<bool> echo{true};
};

TraceState& state() {
    // A function-local static is initialized exactly once even when several threads call this
    // first.
    static TraceState* s = new TraceState;
    return *s;
}

// Caller holds the lock. The shared pointer keeps the target alive even if it is removed from the
// list meanwhile.
std::shared_ptr<Target> findTarget(const char* name) {
    for (auto& t : state().targets)
        if (t->name == name) return t;
    return nullptr;
}

// Caller holds the lock. Relaxed order is enough because wants rechecks each target's own mask
// under the lock.
void rebuildGlobalMask() {
    uint32_t mask = 0;
    for (auto& t : state().targets) mask |= t->mask;
    state().globalMask.store(mask, std::memory_order_relaxed);
}

bool fileExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

std::string backupName(const std::string& log, int n) { return log + "." + std::to_string(n); }

// Returns 1 when name.1 is free. Otherwise it takes the first free number from max(backupNumber,
// 2) upward. Example: name.1 and name.2 exist and backupNumber is 0, so n starts at 2, finds
// name.2 taken and settles on 3. Gaps below the remembered number are not refilled.
void findBackupNumber(Target& t) {
    if (!fileExists(backupName(t.name, 1))) {
        t.backupNumber = 1;
        return;
    }
    int n = t.backupNumber > 2 ? t.backupNumber : 2;
    while (fileExists(backupName(t.name, n))) ++n;
    t.backupNumber = n;
}

const char* errnoText(int err) {
    const char* s = std::strerror(err);
    return s != nullptr ? s : "<unknown>";
}

// Writes "YYYY-MM-DD hh:mm:ss " in local time, with ".mmm" before the space when asked. Returns
// the bytes written, or 0 on a write error.
int writeLogTime(FILE* f, bool withMillis) {
    struct timeval tv {};
    gettimeofday(&tv, nullptr);
    vexaLocalTime lt;
    _vexa_GetLocalTime(tv.tv_sec, &lt);
    char millis[8] = "";
    if (withMillis) std::snprintf(millis, sizeof millis, ".%03d", static_cast<int>(tv.tv_usec / 1000));
    int n = std::fprintf(f, "%04d-%02d-%02d %02d:%02d:%02d%s ", lt.year, lt.month, lt.day, lt.hour,
                         lt.minute, lt.second, millis);
    return n < 0 ? 0 : n;
}

// Compares the whole item word, so items that mix a severity with other bits get no prefix.
const char* severityPrefix(uint32_t items) {
    switch (items) {
        case VEXA_TRACE_FATAL: return "FATAL: ";
        case VEXA_TRACE_SEVERE: return "SEVERE ERROR: ";
        case VEXA_TRACE_ERROR: return "ERROR: ";
        case VEXA_TRACE_WARNING: return "WARNING: ";
        default: return "";
    }
}

bool wants(const Target& t, uint32_t items) {
    // A null file covers a target whose reopen after rotation failed. Severity lines reach every
    // open target whatever its mask.
    return t.file != nullptr && !t.rotating &&
           ((items & VEXA_TRACE_SEVERITIES) != 0 || (items & t.mask) != 0);
}

vexa_status rotateTo(Target& t, const std::string& backup);

// Writes one line into one target (lock held) and rotates it when it is full.
void writeLine(Target& t, uint32_t items, const char* format, va_list args) {
    // Bytes are counted while writing, so the size check needs no stat call.
    int64_t bytes = 0;
    if (state().timeOutput) bytes += writeLogTime(t.file, false);
    int n = std::fputs(severityPrefix(items), t.file);
    if (n >= 0) bytes += static_cast<int64_t>(std::strlen(severityPrefix(items)));
    n = std::vfprintf(t.file, format, args);
    if (n > 0) bytes += n;
    if (std::fputc('\n', t.file) != EOF) bytes += 1;
    std::fflush(t.file);
    // The console and the standard streams stop here without being counted.
    if (!t.isFile()) return;
    t.size += bytes;
    // Example: maxSize 1000 and size 990; a 20-byte line makes 1010, which reaches the limit and
    // rotates right after this line.
    if (t.maxSize > 0 && t.size >= t.maxSize) {
        findBackupNumber(t);
        rotateTo(t, backupName(t.name, t.backupNumber));
    }
}

void traceTargets(const char* only, uint32_t items, const char* format, va_list args) {
    TraceState& s = state();
    // The mutex is recursive because rotation traces back into this function with the lock already
    // held.
    std::lock_guard<std::recursive_mutex> g(s.lock);
    // A copy: a rotation callback may add or remove targets meanwhile.
    std::vector<std::shared_ptr<Target>> targets = s.targets;
    for (auto& t : targets) {
        if (only != nullptr && t->name != only) continue;
        if (!wants(*t, items)) continue;
        va_list copy;
        // Each target needs its own va_copy, since vfprintf consumes the list it is given.
        va_copy(copy, args);
        writeLine(*t, items, format, copy);
        va_end(copy);
    }
}

void traceV(uint32_t items, const char* format, va_list args) {
    // Severities always go through; other items need at least one target that asks for them.
    if ((items & VEXA_TRACE_SEVERITIES) == 0 &&
        (items & state().globalMask.load(std::memory_order_relaxed)) == 0)
        return;
    traceTargets(nullptr, items, format, args);
}

// Lets the compiler check the arguments against the format string.
void traceF(uint32_t items, const char* format, ...) __attribute__((format(printf, 2, 3)));
void traceF(uint32_t items, const char* format, ...) {
    va_list args;
    va_start(args, format);
    traceV(items, format, args);
    va_end(args);
}

constexpr const char* kHashLine =
    "######################################################################\n";

// The rotation itself; the caller has marked the target rotating.
vexa_status rotateSteps(Target& t, const std::string& backup) {
    // Only file targets rotate.
    if (!t.isFile()) return VEXA_NOT_PERMITTED;
    if (fileExists(backup)) return VEXA_ALREADY_EXISTS;
    // Creating and deleting the backup once proves it can be written before the live log is
    // closed.
    FILE* probe = std::fopen(backup.c_str(), "w");
    if (probe == nullptr) {
        int err = errno;
        traceF(VEXA_TRACE_ERROR, "Failed to open file '%s' for writing. Error=%d:%s", backup.c_str(), err,
               errnoText(err));
        return VEXA_INVALID_FILE;
    }
    std::fclose(probe);
    std::remove(backup.c_str());

    // Ends the old log with a trailer naming its backup.
    if (t.file != nullptr) {
        std::fputs(kHashLine, t.file);
        writeLogTime(t.file, false);
        std::fprintf(t.file, "Saving this log as '%s'\n", backup.c_str());
        std::fputs(kHashLine, t.file);
        std::fclose(t.file);
        t.file = nullptr;
    }
    if (std::rename(t.name.c_str(), backup.c_str()) != 0) {
        int err = errno;
        traceF(VEXA_TRACE_ERROR, "Failed to rename file '%s' as '%s'. Error=%d:%s", t.name.c_str(),
               backup.c_str(), err, errnoText(err));
        // When the rename fails, the original file is reopened for appending so tracing goes on in
        // it. If that open fails too, file stays null and wants skips the target.
        t.file = std::fopen(t.name.c_str(), "a");
        return VEXA_EXCEPTION;
    }
    // Truncates to start the new log. The header's bytes become the new size, so they count toward
    // the limit.
    t.file = std::fopen(t.name.c_str(), "w");
    if (t.file == nullptr) {
        int err = errno;
        traceF(VEXA_TRACE_ERROR, "Failed to reopen log file '%s' after rotation. Error=%d:%s", t.name.c_str(),
               err, errnoText(err));
        return VEXA_EXCEPTION;
    }
    int64_t bytes = 0;
    bytes += std::fprintf(t.file, "%s", kHashLine);
    bytes += writeLogTime(t.file, false);
    bytes += std::fprintf(t.file, "Log file saved as '%s'\n", backup.c_str());
    bytes += writeLogTime(t.file, false);
    bytes += std::fprintf(t.file, "Log file restarted\n");
    bytes += std::fprintf(t.file, "%s", kHashLine);
    std::fflush(t.file);
    t.size = bytes;
    return VEXA_OK;
}

vexa_status rotateTo(Target& t, const std::string& backup) {
    // While the flag is set, the error and notice lines traced below reach other targets but not
    // this one.
    t.rotating = true;
    vexa_status st = rotateSteps(t, backup);
    if (st != VEXA_OK) {
        traceF(VEXA_TRACE_ERROR, "Unable to rotate log file '%s' as '%s'. Automatic log file rotation disabled.",
               t.name.c_str(), backup.c_str());
        // Keeps the first saved limit: a second failure finds maxSize already 0 and must not
        // overwrite it.
        if (t.savedMaxSize == 0) t.savedMaxSize = t.maxSize;
        t.maxSize = 0;
    } else {
        traceF(VEXA_TRACE_NOTICE, "Log file '%s' saved as '%s' and restarted", t.name.c_str(), backup.c_str());
        if (t.savedMaxSize != 0) {
            t.maxSize = t.savedMaxSize;
            t.savedMaxSize = 0;
            traceF(VEXA_TRACE_NOTICE, "Automatic rotation has been reactivated.");
        }
        // The callback runs with the trace lock held.
        if (t.callback != nullptr) t.callback(t.name.c_str(), backup.c_str(), t.callbackArg);
    }
    t.rotating = false;
    return st;
}

template <class Change>
vexa_status changeTarget(const char* name, Change change) {
    if (name == nullptr) return VEXA_INVALID_ARG;
    std::lock_guard<std::recursive_mutex> g(state().lock);
    auto t = findTarget(name);
    if (!t) return VEXA_NOT_FOUND;
    change(*t);
    rebuildGlobalMask();
    return VEXA_OK;
}

}  // namespace

vexa_status _vexTrace_AddLogTarget(const char* name, FILE* file, uint32_t mask) {
    // No backup directory, no size limit and no callback.
    return _vexTrace_AddLogTargetEx(name, file, nullptr, 0, mask, nullptr, nullptr);
}

vexa_status _vexTrace_AddLogTargetEx(const char* name, FILE* file, const char* backupDir, int64_t maxSize,
                                     uint32_t mask, vexTraceRotateCallback callback, void* arg) {
    if (name == nullptr || file == nullptr) return VEXA_INVALID_ARG;
    try {
        std::lock_guard<std::recursive_mutex> g(state().lock);
        // Names are unique; a duplicate leaves the list unchanged.
        if (findTarget(name)) return VEXA_ALREADY_EXISTS;
        auto t = std::make_shared<Target>();
        t->name = name;
        t->file = file;
        t->mask = mask;
        // A negative limit means no automatic rotation.
        t->maxSize = maxSize > 0 ? maxSize : 0;
        t->callback = callback;
        t->callbackArg = arg;
        if (backupDir != nullptr) {
            t->backupDir = backupDir;
            // Adds a trailing separator, so an empty directory string becomes "/".
            if (t->backupDir.empty() || (t->backupDir.back() != '/' && t->backupDir.back() != '\\'))
                t->backupDir += '/';
        }
        if (t->isFile()) {
            if (t->maxSize > 0) {
                struct stat st {};
                // With a limit, the count starts from the file's current size, so a log that
                // already has content rotates on time. A missing file counts as 0.
                FILE* probe = std::fopen(name, "r");
                if (probe == nullptr)
                    t->size = 0;
                else {
                    t->size = ::fstat(fileno(probe), &st) == 0 ? static_cast<int64_t>(st.st_size) : 0x7FFFFFFF;
                    std::fclose(probe);
                }
            }
            // Backup numbering is found even without a limit, for manual rotation.
            findBackupNumber(*t);
        }
        state().targets.push_back(std::move(t));
        rebuildGlobalMask();
        return VEXA_OK;
    } catch (const std::bad_alloc&) {
        return VEXA_NO_MEMORY;
    }
}

// Erases only the list entry and leaves the stream open; a copy held by traceTargets keeps the
// target alive until that write is done.
vexa_status _vexTrace_RemoveLogTarget(const char* name) {
    if (name == nullptr) return VEXA_INVALID_ARG;
    std::lock_guard<std::recursive_mutex> g(state().lock);
    auto& v = state().targets;
    for (auto it = v.begin(); it != v.end(); ++it) {
        if ((*it)->name == name) {
            v.erase(it);
            rebuildGlobalMask();
            return VEXA_OK;
        }
    }
    return VEXA_NOT_FOUND;
}

vexa_status _vexTrace_GetLogTarget(const char* name, FILE** file) {
    if (name == nullptr || file == nullptr) return VEXA_INVALID_ARG;
    std::lock_guard<std::recursive_mutex> g(state().lock);
    auto t = findTarget(name);
    if (!t) return VEXA_NOT_FOUND;
    *file = t->file;
    return VEXA_OK;
}

vexa_status _vexTrace_SetTraceMask(const char* name, uint32_t mask) {
    return changeTarget(name, [&](Target& t) { t.mask = mask; });
}

vexa_status _vexTrace_AddTraceItem(const char* name, uint32_t bits) {
    return changeTarget(name, [&](Target& t) { t.mask |= bits; });
}

vexa_status _vexTrace_RemoveTraceItem(const char* name, uint32_t bits) {
    return changeTarget(name, [&](Target& t) { t.mask &= ~bits; });
}

vexa_status _vexTrace_UpdateItems(const char* name, const vexTraceItemsChange* change) {
    if (change == nullptr) return VEXA_INVALID_ARG;
    // Steps run in order: replace, then add, then remove. Zero fields are skipped, so a set of 0
    // keeps the current mask.
    return changeTarget(name, [&](Target& t) {
        if (change->set != 0) t.mask = change->set;
        if (change->add != 0) t.mask |= change->add;
        if (change->remove != 0) t.mask &= ~change->remove;
    });
}

// Bits that are both added and removed cancel out. Example: add 0b0110 and remove 0b0011 share
// 0b0010, which leaves add 0b0100 and remove 0b0001. With an explicit set other than the default,
// removed bits leave set and bits already in set leave add.
void _vexTraceItems_Normalize(vexTraceItemsChange* c) {
    if (c == nullptr) return;
    uint32_t both = c->add & c->remove;
    c->add &= ~both;
    c->remove &= ~both;
    if (c->set != 0 && c->set != VEXA_TRACE_DEFAULT) {
        c->set &= ~c->remove;
        c->add &= ~c->set;
    }
    // Setting the default and removing the default in one change cancels the set.
    if (c->set == VEXA_TRACE_DEFAULT && c->remove == VEXA_TRACE_DEFAULT) c->set = 0;
}

void _vexTrace(uint32_t items, const char* format, ...) {
    va_list args;
    va_start(args, format);
    traceV(items, format, args);
    va_end(args);
}

// Writes only to the named target, still filtered by its mask, and skips the global-mask check.
void _vexTraceIntoTarget(const char* name, uint32_t items, const char* format, ...) {
    if (name == nullptr) return;
    va_list args;
    va_start(args, format);
    traceTargets(name, items, format, args);
    va_end(args);
}

// Reaches every target that takes NOTICE lines, without the global-mask check.
void _vexBanner(const char* format, ...) {
    va_list args;
    va_start(args, format);
    traceTargets(nullptr, VEXA_TRACE_NOTICE, format, args);
    va_end(args);
}

vexa_status _vexTrace_RotateLog(const char* name, const char* backupPath) {
    if (name == nullptr) return VEXA_INVALID_ARG;
    try {
        std::lock_guard<std::recursive_mutex> g(state().lock);
        auto t = findTarget(name);
        if (!t) return VEXA_NOT_FOUND;
        // An explicit backup path is used as given; otherwise the next free numbered name is
        // chosen. A bad_alloc while building the strings becomes VEXA_NO_MEMORY.
        if (backupPath != nullptr) return rotateTo(*t, backupPath);
        findBackupNumber(*t);
        return rotateTo(*t, backupName(t->name, t->backupNumber));
    } catch (const std::bad_alloc&) {
        return VEXA_NO_MEMORY;
    }
}

void _vexTrace_AllowTimeOutput(bool on) {
    // Locked because writeLine reads this flag under the same lock.
    std::lock_guard<std::recursive_mutex> g(state().lock);
    state().timeOutput = on;
}

void _vexTrace_SetEcho(bool on) { state().echo.store(on); }

bool _vexTrace_GetEcho() { return state().echo.load(); }

void _vexTrace_Echo(const char* format, ...) {
    if (!state().echo.load() || format == nullptr) return;
    // The trace lock keeps echoed text from interleaving with trace lines on stdout.
    std::lock_guard<std::recursive_mutex> g(state().lock);
    va_list args;
    va_start(args, format);
    std::vfprintf(stdout, format, args);
    va_end(args);
    std::fflush(stdout);
}

namespace {

void clientTraceV(int target, bool millis, const char* format, va_list args) {
    // target 0 writes nothing, 1 writes to stdout and any other value to stderr. The first flush
    // pushes out earlier buffered output, so this line lands after it.
    if (target == 0 || format == nullptr) return;
    FILE* f = target == 1 ? stdout : stderr;
    std::lock_guard<std::recursive_mutex> g(state().lock);
    std::fflush(f);
    writeLogTime(f, millis);
    std::fputs("[KAVRO VEX]: [C] ", f);
    std::vfprintf(f, format, args);
    std::fputc('\n', f);
    std::fflush(f);
}

}  // namespace

void _vexClientTrace(int target, const char* format, ...) {
    va_list args;
    va_start(args, format);
    clientTraceV(target, false, format, args);
    va_end(args);
}

void _vexClientTraceTimeMillis(int target, const char* format, ...) {
    va_list args;
    va_start(args, format);
    clientTraceV(target, true, format, args);
    va_end(args);
}

// Lets callers hold the trace lock around several writes; trace calls made inside still work
// because the lock is recursive.
std::recursive_mutex& _vexClientTrace_getLock() { return state().lock; }

vexa_status _vexClientTrace_Init() {
    // Creates the shared state eagerly; there is no failing path.
    state();
    return VEXA_OK;
}

// With the list empty, nothing is traced until new targets are added; the state itself stays.
void _vexClientTrace_Destroy() {
    std::lock_guard<std::recursive_mutex> g(state().lock);
    state().targets.clear();
    rebuildGlobalMask();
}

// No milliseconds; snprintf truncates the text to size.
void _vexTrace_GetTimeString(char* buffer, size_t size) {
    if (buffer == nullptr || size == 0) return;
    vexaLocalTime lt;
    _vexa_GetCurrentLocalTime(&lt);
    std::snprintf(buffer, size, "%04d-%02d-%02d %02d:%02d:%02d", lt.year, lt.month, lt.day, lt.hour, lt.minute,
                  lt.second);
}

int logtimeMillis(FILE* file, bool withMillis) {
    // A null file writes nothing and returns 0.
    if (file == nullptr) return 0;
    std::lock_guard<std::recursive_mutex> g(state().lock);
    return writeLogTime(file, withMillis);
}

}  // namespace vex
