/*
 * Turns test-side calls and `--admin-fault` text into actions on the broker's admin engine.
 * parseAdminFault reads the text form into an AdminFault, and the shorthands build one directly;
 * both paths end in adminAddFault, which queues the fault on the engine. The other functions
 * forward to the engine for the request log, admin users, configuration, server settings,
 * callbacks and commit. adminRequestLine formats one logged request. Every forwarder goes through
 * engine(), so each one throws std::logic_error when the broker has no admin engine.
 */
#include "admin/admin_control.h"

#include "admin/engine.h"
#include "broker.h"

#include <algorithm>
#include <charconv>
#include <stdexcept>

namespace vexts {

namespace {

admin::Engine& engine(Broker& broker) {
    admin::Engine* e = admin::engineOf(broker);
    if (e == nullptr) throw std::logic_error("this broker has no admin engine");
    return *e;
}

// Accepts only a whole decimal integer within [low, high]. Empty text, a parse error, trailing
// characters such as the 'x' in "12x", or an out-of-range value all return false and leave *out
// untouched.
bool readInt(const std::string& text, int low, int high, int* out) {
    int v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || v < low || v > high) return false;
    *out = v;
    return true;
}

}  // namespace

bool parseAdminFault(const std::string& spec, AdminFault* fault, std::string* why) {
    using K = AdminFault::Kind;
    AdminFault f;
    std::string s = spec;
    // The last '@' starts a request code only when one or more digits follow it and nothing else
    // does. So "status:500:a@b" keeps "@b" in its err text, while "late:100@7" becomes code 7 with
    // "late:100" left to parse.
    size_t at = s.rfind('@');
    bool codeGiven = false;
    if (at != std::string::npos && at + 1 < s.size() &&
        s.find_first_not_of("0123456789", at + 1) == std::string::npos) {
        // An all-digit suffix outside 1..999, such as "@0" or "@1000", is an error rather than
        // part of the name.
        if (!readInt(s.substr(at + 1), 1, 999, &f.code)) {
            *why = "bad request code in admin fault '" + spec + "'";
            return false;
        }
        codeGiven = true;
        s.erase(at);
    }
    // Only the first colon splits the name from the argument, so status's err text and int64's
    // list keep any later colons.
    size_t colon = s.find(':');
    std::string name = s.substr(0, colon);
    std::string arg = colon == std::string::npos ? "" : s.substr(colon + 1);
    bool hasArg = colon != std::string::npos;
    static const std::pair<const char*, K> plain[] = {
        {"withhold", K::Withhold},       {"twice", K::Twice},        {"stale-zero", K::StaleZero},
        {"stale-next", K::StaleNext},    {"no-arseq", K::NoArseq},   {"no-status", K::NoStatus},
        {"commit-changed", K::CommitChanged}, {"drop", K::Drop},
    };
    bool ok = false;
    for (const auto& [word, kind] : plain)
        if (name == word) {
            f.kind = kind;
            // Plain faults take no argument: "twice:" has a colon and so fails even with nothing
            // after it.
            ok = !hasArg;
        }
    if (name == "late") {
        f.kind = K::Late;
        ok = readInt(arg, 0, 3600000, &f.value);
    } else if (name == "status") {
        f.kind = K::Status;
        size_t second = arg.find(':');
        ok = readInt(arg.substr(0, second), 0, 999, &f.value);
        // Everything after the second colon becomes err, even when empty. "status:5:" sets an
        // empty err, while "status:5" leaves err unset.
        if (second != std::string::npos) f.err = arg.substr(second + 1);
    } else if (name == "int64") {
        f.kind = K::Int64;
        ok = true;
        // The loop runs while start <= size, so an empty last item is still checked. "a=1," fails
        // on the empty item after its comma, and an empty arg fails as one empty item.
        for (size_t start = 0; ok && start <= arg.size();) {
            size_t comma = std::min(arg.find(',', start), arg.size());
            std::string item = arg.substr(start, comma - start);
            size_t eq = item.find('=');
            int64_t number = 0;
            const char* first = item.data() + (eq == std::string::npos ? item.size() : eq + 1);
            const char* last = item.data() + item.size();
            auto [end, ec] = std::from_chars(first, last, number);
            // Each item needs a nonempty name, an '=' and a complete int64. "=5", "a=" and "a=5x"
            // each fail and end the loop.
            ok = eq != std::string::npos && eq > 0 && first != last && ec == std::errc() && end == last;
            if (ok) f.fields.emplace_back(item.substr(0, eq), number);
            start = comma + 1;
        }
    }
    if (!ok) {
        *why = "bad admin fault '" + spec + "' (expected NAME[:ARG][@CODE])";
        return false;
    }
    // Only commit-changed has a default code. Any other fault without @CODE keeps code 0, and on
    // failure *fault is left untouched.
    if (f.kind == K::CommitChanged && !codeGiven) f.code = 199;
    *fault = std::move(f);
    return true;
}

void adminAddFault(Broker& broker, AdminFault fault) { engine(broker).addFault(std::move(fault)); }
void adminClearFaults(Broker& broker) { engine(broker).clearFaults(); }

namespace {

void add(Broker& broker, AdminFault::Kind kind, int code, int value = 0) {
    AdminFault f;
    f.kind = kind;
    f.code = code;
    f.value = value;
    adminAddFault(broker, std::move(f));
}

}  // namespace

void adminWithholdNextReply(Broker& broker, int code) { add(broker, AdminFault::Kind::Withhold, code); }
void adminReplyLate(Broker& broker, int ms, int code) { add(broker, AdminFault::Kind::Late, code, ms); }
void adminReplyTwice(Broker& broker, int code) { add(broker, AdminFault::Kind::Twice, code); }
void adminReplyStaleFirst(Broker& broker, bool nextSequence, int code) {
    add(broker, nextSequence ? AdminFault::Kind::StaleNext : AdminFault::Kind::StaleZero, code);
}
void adminReplyWithoutArseq(Broker& broker, int code) { add(broker, AdminFault::Kind::NoArseq, code); }
void adminReplyWithoutStatus(Broker& broker, int code) { add(broker, AdminFault::Kind::NoStatus, code); }
void adminReplyStatus(Broker& broker, int status, std::optional<std::string> err, int code) {
    AdminFault f;
    f.kind = AdminFault::Kind::Status;
    f.value = status;
    f.err = std::move(err);
    f.code = code;
    adminAddFault(broker, std::move(f));
}
void adminCommitStaysChanged(Broker& broker) { add(broker, AdminFault::Kind::CommitChanged, 199); }
void adminDropLink(Broker& broker, int code) { add(broker, AdminFault::Kind::Drop, code); }

RequestLog adminRequests(Broker& broker) { return engine(broker).log(); }
bool adminWaitRequests(Broker& broker, int64_t total, std::chrono::milliseconds timeout) {
    return engine(broker).waitRequests(total, timeout);
}
void adminClearRequests(Broker& broker) { engine(broker).clearLog(); }

void adminSetAdminUser(Broker& broker, const std::string& user, bool admin) { engine(broker).setAdminUser(user, admin); }
bool adminLoadConfig(Broker& broker, const std::string& path, std::vector<ConfigLine>* foreign, std::string* why) {
    return engine(broker).loadConfig(path, foreign, why);
}
void adminSetListens(Broker& broker, std::vector<std::string> urls) { engine(broker).setListens(std::move(urls)); }
void adminSetHeartbeat(Broker& broker, int heartbeatSeconds, int clientTimeoutSeconds) {
    engine(broker).setHeartbeat(heartbeatSeconds, clientTimeoutSeconds);
}
void adminOnShutdown(Broker& broker, std::function<void()> callback) { engine(broker).onShutdown(std::move(callback)); }
void adminOnRequest(Broker& broker, std::function<void(const AdminRequestRecord&)> callback) {
    engine(broker).onRequest(std::move(callback));
}

std::string adminRequestLine(const AdminRequestRecord& request) {
    // The message is printed into a 64 KiB buffer. If printing does not return VEXA_OK, the line
    // ends after "user=NAME: " with no message text.
    std::vector<char> printed(1 << 16);
    if (vexaMsg_PrintToBuffer(request.message.get(), printed.data(), static_cast<uint32_t>(printed.size())) != VEXA_OK)
        printed[0] = '\0';
    return "code=" + std::to_string(request.code) +
           " arseq=" + (request.arseq ? std::to_string(*request.arseq) : std::string("-")) +
           " save=" + (request.save ? "1" : "0") + " user=" + request.user + ": " + printed.data();
}

bool adminCommit(Broker& broker, std::string* why) { return engine(broker).commit(why); }
bool adminChanged(Broker& broker) { return engine(broker).changed(); }

}  // namespace vexts
