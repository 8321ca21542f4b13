// Housekeeping requests: the store files' usage (from the persistent messages
// the broker holds) and their compaction, log rotation, certificate
// revocation list reloads, failure marks and the hidden identification text.
#include "admin/engine.h"
#include "broker.h"

#include "vexa/internal/mangle.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>

namespace vexts::admin {

namespace {

// Request codes this file answers; kPersistent is the delivery mode that makes a message count
// towards a store file.
constexpr int kUpdateCrl = 124;
constexpr int kCompact = 125;
constexpr int kShowDb = 126;
constexpr int kRotateLog = 170;
constexpr int kFail = 990;
constexpr int kIdentify = 22;
constexpr int kPersistent = 2;
constexpr const char* kIdentity = "vexa-testserver";

// Message count and total frame bytes of one store kind; arrays of three are indexed by kSyncStore
// and kAsyncStore, leaving slot 0 unused.
struct StoreUse {
    int64_t count = 0, bytes = 0;
};

// A name is failsafe when any configured pattern of its type has the failsafe flag and either
// equals the name or matches it as a wildcard.
bool failsafe(const State& state, int type, const std::string& name) {
    for (const auto& [pattern, config] : state.dests.of(type))
        if (config.failsafe && (pattern == name || wildcardMatch(pattern, name))) return true;
    return false;
}

// The persistent messages held, by store kind; each message once, however
// many subscribers hold it.
void measure(const State& state, Broker& b, StoreUse use[3]) {
    // Holds the addresses of messages already counted, so a message reachable from a queue, a
    // durable and an unacknowledged delivery is measured once.
    std::set<const StoredMessage*> seen;
    auto add = [&](const Entry& e) {
        const StoredMessage& m = *e.msg;
        // Non-persistent messages are skipped, and so is a message whose address is already in the
        // set.
        if (m.deliveryMode != kPersistent || !seen.insert(&m).second) return;
        StoreUse& u = use[failsafe(state, m.destType, m.destName) ? kSyncStore : kAsyncStore];
        u.count++;
        u.bytes += static_cast<int64_t>(m.frame().size());
    };
    // The broker's mutex is taken while the engine's state is in use, which keeps the
    // engine-then-broker lock order.
    std::lock_guard lock(b.mu);
    for (const auto& [key, d] : b.dests)
        for (const auto& [k, e] : d.pending) add(e);
    for (const auto& [key, sub] : b.durables)
        for (const auto& [k, e] : sub.pending) add(e);
    for (const auto& [id, c] : b.consumers)
        for (const auto& [seq, e] : c.unacked) add(e);
}

// The smallest file of whole blocks that holds `used` bytes (one block at least).
int64_t blocksFor(int64_t used) { return std::max<int64_t>(1, (used + kStoreBlock - 1) / kStoreBlock) * kStoreBlock; }

// Files grow to hold what is stored and never shrink by themselves.
void grow(State& state, const StoreUse use[3]) {
    for (int kind : {kSyncStore, kAsyncStore}) {
        // The recorded size only rises to fit current use; shrinking happens only in compact.
        int64_t& size = state.housekeeping.fileSize[kind];
        size = std::max(size, blocksFor(use[kind].bytes));
    }
}

int storeKind(const Request& req, bool bothAllowed) {
    // A missing "store" reads as 0 and is refused. The combined value (kSyncStore | kAsyncStore)
    // passes only when bothAllowed is set.
    int64_t store = req.body.integer("store").value_or(0);
    if (store == kSyncStore || store == kAsyncStore || (bothAllowed && store == (kSyncStore | kAsyncStore)))
        return static_cast<int>(store);
    throw AdminError(VEXA_INVALID_ARG, "invalid store type " + std::to_string(store));
}

void showDb(State& state, const Request& req, Outcome& out) {
    // Called only to reject a bad store field; the reply carries both kinds whatever was asked.
    storeKind(req, true);
    StoreUse use[3];
    measure(state, req.call.broker, use);
    // Showing usage can therefore enlarge the recorded file sizes.
    grow(state, use);
    MapWriter w(out.body.get());
    for (int kind : {kSyncStore, kAsyncStore}) {
        std::string s = kind == kSyncStore ? "S" : "A";
        // Keys end in S or A. Swapped counts are always 0. Free space stays non-negative because
        // grow has just fitted the size to the bytes in use.
        int64_t size = state.housekeeping.fileSize[kind];
        w.int64(("msgcount" + s).c_str(), use[kind].count)
            .int64(("msgbytes" + s).c_str(), use[kind].bytes)
            .int64(("swappedcount" + s).c_str(), 0)
            .int64(("swappedbytes" + s).c_str(), 0)
            .int64(("usedspace" + s).c_str(), use[kind].bytes)
            .int64(("freespace" + s).c_str(), size - use[kind].bytes)
            .int64(("filesize" + s).c_str(), size);
    }
}

// "%.1f Kb", "%.1f MB" or "%.1f GB", as the shell writes sizes.
std::string sizeText(int64_t bytes) {
    char text[64];
    double kb = static_cast<double>(bytes) / 1024.0;
    // For example, 1536 bytes gives "1.5 Kb" and 3145728 bytes gives "3.0 MB".
    if (kb < 1024.0) std::snprintf(text, sizeof text, "%.1f Kb", kb);
    else if (kb < 1024.0 * 1024.0) std::snprintf(text, sizeof text, "%.1f MB", kb / 1024.0);
    else std::snprintf(text, sizeof text, "%.1f GB", kb / (1024.0 * 1024.0));
    return text;
}

// Compaction here is immediate, so the time limit never ends it early.
void compact(State& state, const Request& req, Outcome& out) {
    int kind = storeKind(req, false);
    if (req.body.integer("time").value_or(0) < 0) throw AdminError(VEXA_INVALID_ARG, "negative time limit");
    StoreUse use[3];
    // Measuring and growing first make `before` the size needed now, so it is at least one block
    // and the percentage below never divides by zero.
    measure(state, req.call.broker, use);
    grow(state, use);
    int64_t& size = state.housekeeping.fileSize[kind];
    int64_t before = size;
    // For example, 2.5 MB in use with a 4 MB file leaves 3 MB, and compacted = (4 - 3) * 100 / 4 =
    // 25.
    size = blocksFor(use[kind].bytes);
    MapWriter(out.body.get())
        .text("oldSize", sizeText(before))
        .text("newSize", sizeText(size))
        .int32("timedOut", 0)
        .int32("compacted", static_cast<int32_t>((before - size) * 100 / before));
}

void rotateLog(State& state, const Request&, Outcome& out) {
    // Only counts the request; "found" is always true.
    state.housekeeping.logRotations++;
    out.props.emplace_back("found", true);
}

void updateCrl(State& state, const Request&, Outcome&) { state.housekeeping.crlReloads++; }

void failMark(State& state, const Request& req, Outcome& out) {
    std::optional<std::string> name = req.body.text("mnm");
    if (!name || name->empty()) throw AdminError(VEXA_INVALID_ARG, "mark name not specified");
    bool cancel = req.body.boolean("can").value_or(false);
    auto& marks = state.housekeeping.failMarks;
    if (cancel) {
        // Cancelling a name that has no mark still succeeds, with found false.
        bool found = marks.erase(*name) > 0;
        out.props.emplace_back("found", found);
        out.props.emplace_back("cancel", true);
        return;
    }
    auto field = [&](const char* f) {
        std::optional<int64_t> v = req.body.integer(f);
        if (!v) throw AdminError(VEXA_INVALID_ARG, std::string("failure mark field '") + f + "' missing");
        return static_cast<int32_t>(*v);
    };
    // The fields fill mode, step, maxStep, iterations, failures and type in that order. The braced
    // list reads them left to right, so a missing field is reported first in that order.
    FailMark mark{field("im"), field("is"), field("ms"), field("ic"), field("fc"), field("ft")};
    if ((mark.mode != 1 && mark.mode != 2) || mark.step <= 0 || mark.iterations <= 0 || mark.failures <= 0)
        throw AdminError(VEXA_INVALID_ARG, "invalid failure mark");
    // A mark with the same name is replaced.
    marks[*name] = mark;
    out.props.emplace_back("found", true);
    out.props.emplace_back("cancel", false);
}

void identify(State&, const Request&, Outcome& out) {
    char text[512];
    check(vex::_vexa_WriteMangledPassword(kIdentity, text, sizeof text), "who");
    // The "$man$" prefix written by the mangling call is dropped when present.
    const char* body = std::strncmp(text, "$man$", 5) == 0 ? text + 5 : text;
    MapWriter(out.body.get()).text("who", body);
}

}  // namespace

void addHousekeepingCommands(CommandTable& table) {
    // Installed into the engine's table alongside the other command groups.
    table[kUpdateCrl] = updateCrl;
    table[kCompact] = compact;
    table[kShowDb] = showDb;
    table[kRotateLog] = rotateLog;
    table[kFail] = failMark;
    table[kIdentify] = identify;
}

}  // namespace vexts::admin
