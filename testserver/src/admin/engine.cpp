/*
 * Admin engine that turns each admin request message into a reply: it reads the integer "code"
 * property, dispatches to the command handler registered for that code in the constructor, and
 * builds a reply carrying status, err, changed, arseq and command-specific properties. All state
 * sits behind mu_. handle records the request in a log that waiters can block on, takes at most
 * one matching queued test fault, checks authorization, runs the command, then unlocks before
 * calling the request and shutdown callbacks. save writes the in-memory configuration back to the
 * file below a section header, keeping foreign lines above it; loadConfig parses that file into a
 * fresh State that replaces state_ only if every line reads.
 */
#include "admin/engine.h"

#include "admin/clients.h"
#include "admin/config_words.h"
#include "broker.h"
#include "replace_file.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <new>

namespace vexts::admin {

namespace {

// Handled by run itself: it saves the configuration and skips the command table.
constexpr int kCommit = 199;
// The shutdown callback fires for this code only when the command chose to send no reply.
constexpr int kShutdown = 198;
// save writes this line between the kept lines and the generated section; loadConfig leaves it out
// of keptLines so it is not duplicated on the next save.
const char kSectionHeader[] = "# Admin configuration, rewritten by every commit";

int64_t wallMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Tests the directory part of path: "a" checks ".", "/a" checks "/", "x/y/a" checks "x/y". This
// lets loadConfig accept a file that does not exist yet in an existing folder.
bool folderExists(const std::string& path) {
    size_t slash = path.rfind('/');
    std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    struct stat st{};
    return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Settings the program sets from its own options at every start.
bool runtimeOnly(const SettingDef& d) {
    // These are the two settings setHeartbeat fills in; save leaves them out so program options
    // are not persisted.
    return std::strcmp(d.name, "server_heartbeat_client") == 0 ||
           std::strcmp(d.name, "client_timeout_server_connection") == 0;
}

}  // namespace

// Codes that are accepted even without a registered command; run treats them as successful no-ops
// instead of rejecting them as unknown.
const std::vector<int>& knownRequestCodes() {
    static const std::vector<int> codes = {
        10,  12,  13,  14,  15,  16,  17,  18,  22,  30,  31,  32,  33,  34,  40,  41,  42,  43,  45,
        46,  47,  48,  50,  51,  52,  53,  54,  55,  70,  71,  72,  74,  90,  91,  92,  93,  95,  96,
        97,  100, 101, 110, 111, 112, 120, 123, 124, 125, 126, 140, 141, 142, 143, 150, 151, 152, 153,
        155, 156, 157, 160, 161, 162, 163, 170, 197, 198, 199, 200, 201, 202, 203, 204, 205, 206, 207,
        208, 209, 210, 211, 212, 213, 220, 221, 225, 226, 990,
    };
    return codes;
}

// Each group adds its handlers to commands_, keyed by request code.
Engine::Engine() {
    addDestinationCommands(commands_);
    addServerCommands(commands_);
    addPrincipalCommands(commands_);
    addClientCommands(commands_);
    addJndiCommands(commands_);
    addStatisticsCommands(commands_);
    addRouteCommands(commands_);
    addBridgeCommands(commands_);
    addTransportCommands(commands_);
    addStoredMessageCommands(commands_);
    addHousekeepingCommands(commands_);
    state_.startMs = wallMs();
}

// Called with mu_ held. arseq and save are read leniently so a malformed request is still counted.
// The request is stored through copyMessage in a shared_ptr that frees it with MsgDeleter; last is
// overwritten on every request, and the notify wakes waitRequests.
void Engine::record(const AdminCall& call, int code) {
    AdminRequestRecord r;
    r.code = code;
    r.user = call.user;
    r.conid = call.conid;
    Fields props = Fields::properties(call.request);
    try {
        r.arseq = props.integer("arseq");
        r.save = props.boolean("save").value_or(false);
    } catch (const AdminError&) {
        // A malformed envelope is still counted; the reply says what is wrong.
    }
    OwnedMsg copy = copyMessage(call.request);
    r.message = std::shared_ptr<std::remove_pointer_t<vexaMsg>>(copy.release(), MsgDeleter());
    ++log_.total;
    ++log_.byCode[code];
    log_.last = std::move(r);
    logged_.notify_all();
}

// Takes the first queued fault whose code is 0 (any request) or equals code, removing it so it
// applies once. Example: with faults coded 50 then 0, a request with code 12 takes the second.
std::optional<AdminFault> Engine::takeFault(int code) {
    for (auto it = faults_.begin(); it != faults_.end(); ++it) {
        if (it->code == 0 || it->code == code) {
            AdminFault f = *it;
            faults_.erase(it);
            return f;
        }
    }
    return std::nullopt;
}

// Every error, including a bad "save" property, becomes a failure status in out rather than an
// exception.
void Engine::run(const Request& req, Outcome& out) {
    try {
        bool saveNow = req.props.boolean("save").value_or(false);
        if (req.code == kCommit) {
            std::string why;
            if (!save(&why)) out.fail(VEXA_IO_FAILED, why);
            return;
        }
        auto command = commands_.find(req.code);
        if (command != commands_.end()) {
            // A code absent from both the table and the known list is rejected; a known code
            // without a handler falls through and succeeds.
            command->second(state_, req, out);
        } else if (std::find(knownRequestCodes().begin(), knownRequestCodes().end(), req.code) ==
                   knownRequestCodes().end()) {
            throw AdminError(VEXA_INVALID_ARG, "unknown admin request code " + std::to_string(req.code));
        }
        // state_.changed stays set until a successful save, so it reports uncommitted changes
        // across requests.
        if (out.changed) state_.changed = true;
        std::string why;
        // A "save" request saves only when this command actually changed something.
        if (out.changed && saveNow && !save(&why)) out.fail(VEXA_IO_FAILED, why);
    } catch (const AdminError& e) {
        out.fail(e.status, e.what());
    } catch (const std::bad_alloc&) {
        out.fail(VEXA_NO_MEMORY, "out of memory");
    } catch (const std::exception& e) {
        out.fail(VEXA_EXCEPTION, e.what());
    }
}

// code and arseq are parsed leniently so that even a malformed request gets a reply with its arseq
// echoed.
AdminResult Engine::handle(const AdminCall& call) {
    AdminResult result;
    try {
        Fields props = Fields::properties(call.request);
        std::optional<int64_t> code, arseq;
        try {
            code = props.integer("code");
        } catch (const AdminError&) {
        }
        try {
            arseq = props.integer("arseq");
        } catch (const AdminError&) {
        }
        // A missing code becomes 0 for recording and fault matching.
        Request req{call, static_cast<int>(code.value_or(0)), props, Fields::body(call.request)};

        std::unique_lock lock(mu_);
        record(call, req.code);
        std::optional<AdminFault> fault = takeFault(req.code);
        using K = AdminFault::Kind;
        auto is = [&](K k) { return fault && fault->kind == k; };
        Outcome out;
        out.body = newMapMessage();
        // A Status fault replaces the whole request, skipping authorization and the command.
        if (is(K::Status)) {
            out.status = fault->value;
            out.err = fault->err;
        } else if (!state_.adminUsers.count(call.user) &&
                   !grantedAdministration(state_.principals, call.user, req.code)) {
            out.fail(VEXA_NOT_PERMITTED, "Not authorized to execute command.");
        } else if (!code) {
            out.fail(VEXA_INVALID_ARG, "admin request without an int property 'code'");
        } else {
            run(req, out);
        }
        // Reports pending uncommitted changes, not only this request's.
        bool changed = state_.changed || is(K::CommitChanged);
        std::function<void()> onShutdown;
        // Callbacks are copied under the lock and invoked after unlocking, so they run without mu_
        // held.
        if (req.code == kShutdown && out.noReply) onShutdown = shutdownCallback_;
        auto onRequest = requestCallback_;
        std::optional<AdminRequestRecord> received = onRequest ? log_.last : std::nullopt;
        lock.unlock();
        if (onRequest) onRequest(*received);

        result.closeLink = out.closeLink || is(K::Drop);
        // No reply is built for noReply, Withhold or Drop; only here can the shutdown callback
        // run.
        if (out.noReply || is(K::Withhold) || is(K::Drop)) {
            if (onShutdown) onShutdown();
            return result;
        }
        vexaMsg reply = out.body.get();
        // An Int64 fault adds its extra long fields to the reply map.
        if (is(K::Int64))
            for (const auto& [name, number] : fault->fields) check(vexaMapMsg_SetLong(reply, name.c_str(), number), name.c_str());
        // arseq is echoed truncated to 32 bits.
        if (arseq && !is(K::NoArseq)) check(vexaMsg_SetIntProperty(reply, "arseq", static_cast<int32_t>(*arseq)), "arseq");
        if (!is(K::NoStatus)) check(vexaMsg_SetIntProperty(reply, "status", out.status), "status");
        if (out.err) check(vexaMsg_SetStringProperty(reply, "err", out.err->c_str()), "err");
        check(vexaMsg_SetBooleanProperty(reply, "changed", changed ? VEXA_TRUE : VEXA_FALSE), "changed");
        for (const auto& [name, value] : out.props) {
            const char* n = name.c_str();
            std::visit(
                [&](const auto& v) {
                    using V = std::decay_t<decltype(v)>;
                    if constexpr (std::is_same_v<V, bool>) check(vexaMsg_SetBooleanProperty(reply, n, v ? VEXA_TRUE : VEXA_FALSE), n);
                    else if constexpr (std::is_same_v<V, int32_t>) check(vexaMsg_SetIntProperty(reply, n, v), n);
                    else if constexpr (std::is_same_v<V, int64_t>) check(vexaMsg_SetLongProperty(reply, n, v), n);
                    else check(vexaMsg_SetStringProperty(reply, n, v.c_str()), n);
                },
                value);
        }
        // A stale copy is queued before the real reply with arseq 0 or arseq+1; for arseq 7
        // StaleNext sends 8 first.
        if (is(K::StaleZero) || is(K::StaleNext)) {
            OwnedMsg stale = copyMessage(reply);
            int32_t wrong = is(K::StaleZero) ? 0 : static_cast<int32_t>(arseq.value_or(0) + 1);
            check(vexaMsg_SetIntProperty(stale.get(), "arseq", wrong), "arseq");
            result.replies.push_back({stale.release(), 0});
        }
        // Twice queues a copy before the real reply, which always comes last.
        if (is(K::Twice)) result.replies.push_back({copyMessage(reply).release(), 0});
        // The second element is the fault's value for a Late fault and 0 otherwise.
        result.replies.push_back({out.body.release(), is(K::Late) ? fault->value : 0});
    } catch (const std::exception& e) {
        // The library refused to build the reply: nothing sensible can be sent.
        std::fprintf(stderr, "vexa-testserver: admin reply not sent: %s\n", e.what());
        // Frees replies already released into result; out.body, if still owned, is freed by its
        // owner.
        for (auto& r : result.replies) vexaMsg_Destroy(r.message);
        result.replies.clear();
    }
    return result;
}

// Called with mu_ held. Without a configuration path nothing is written and the change flag is
// simply cleared.
bool Engine::save(std::string* why) {
    if (state_.configPath.empty()) {
        state_.changed = false;
        return true;
    }
    std::string text;
    for (const auto& line : state_.keptLines) text += line + "\n";
    // Keeps a blank line before the header: kept lines {"# mine"} give "# mine\n", which lacks
    // "\n\n", so one "\n" is added.
    if (!text.empty() && text != "\n" && text.substr(text.size() - 2) != "\n\n") text += "\n";
    text += std::string(kSectionHeader) + "\n";
    auto line = [&](const std::vector<std::string>& words) {
        // Each word goes through quoteWord and words are joined by single spaces.
        for (size_t i = 0; i < words.size(); ++i) text += (i ? " " : "") + quoteWord(words[i]);
        text += "\n";
    };
    for (const auto& user : state_.adminUsers)
        if (user != "admin") line({"admin", user});
    for (const SettingDef& d : settingDefs()) {
        // Settings at their default and runtime-only ones are left out; a list setting writes each
        // item as its own word.
        if (state_.settings.isDefault(d) || runtimeOnly(d)) continue;
        std::vector<std::string> words{"set", d.name};
        if (d.type == SettingType::List) {
            for (auto& item : state_.settings.items(d)) words.push_back(std::move(item));
        } else {
            words.push_back(state_.settings.valueText(d));
        }
        line(words);
    }
    // Topics come before queues, each in map (name) order.
    for (int type : {kTopic, kQueue})
        for (const auto& [name, d] : state_.dests.of(type)) line(destinationWords(d));
    for (const auto& words : principalLines(state_.principals, broker_ ? brokerUsers(*broker_) : LoginUsers{}))
        line(words);
    if (broker_ != nullptr)
        for (const auto& words : staticDurableLines(*broker_)) line(words);
    for (const auto& words : jndiLines(state_.jndi)) line(words);
    for (const auto& words : routeLines(state_.routes)) line(words);
    for (const auto& words : bridgeLines(state_.bridges)) line(words);
    for (const auto& words : transportLines(state_.transports, state_.listeners)) line(words);
    if (broker_ != nullptr)
        for (const auto& words : transactionLines(*broker_)) line(words);

    // writeReplacing returns empty text on success; on failure changed stays set so a later commit
    // can try again.
    std::string error = writeReplacing(state_.configPath, text);
    if (!error.empty()) {
        *why = "cannot write configuration file '" + state_.configPath + "': " + error;
        return false;
    }
    state_.changed = false;
    return true;
}

// Starts from a copy of state_, so adminUsers, listens and other fields not reset below survive
// and "admin" lines add to them.
bool Engine::loadConfig(const std::string& path, std::vector<ConfigLine>* foreign, std::string* why) {
    std::lock_guard lock(mu_);
    State loaded = state_;
    loaded.dests = {};
    loaded.settings = {};
    loaded.principals = {};
    loaded.jndi = defaultJndi();
    loaded.routes = {};
    loaded.bridges = {};
    loaded.transports = {};
    loaded.listeners = {};
    std::vector<std::pair<std::string, std::string>> accounts;
    std::vector<DurableConfig> durables;
    std::vector<TransactionConfig> transactions;
    loaded.keptLines.clear();
    loaded.configPath = path;
    std::ifstream in(path);
    struct stat st{};
    bool exists = ::stat(path.c_str(), &st) == 0;
    // Fails if the path exists but cannot be opened or is a directory, or if neither it nor its
    // folder exists; a missing file in an existing folder loads as an empty configuration.
    if ((exists && (!in || S_ISDIR(st.st_mode))) || (!exists && !folderExists(path))) {
        *why = "cannot read " + path;
        return false;
    }
    std::string raw;
    // Lines are numbered from 1; bad formats "path:N: reason: text" and aborts without touching
    // state_.
    for (int number = 1; std::getline(in, raw); ++number) {
        ConfigLine l;
        l.number = number;
        std::string reason;
        auto bad = [&](const std::string& what) {
            *why = path + ":" + std::to_string(number) + ": " + what + ": " + l.text;
            return false;
        };
        // A line that cannot be split is reported with its raw text.
        if (!splitWords(raw, &l.words, &l.text, &reason)) {
            l.text = raw;
            return bad(reason);
        }
        // Blank and comment lines are kept verbatim, except the section header.
        if (l.words.empty()) {
            if (raw != kSectionHeader) loaded.keptLines.push_back(raw);
            continue;
        }
        const std::string& key = l.words[0];
        std::vector<std::string> rest(l.words.begin() + 1, l.words.end());
        if (key == "queue" || key == "topic") {
            DestConfig d;
            int type = key == "topic" ? kTopic : kQueue;
            if (!readDestinationWords(type, rest, &d, &reason)) return bad(reason);
            // A duplicate name within one type is rejected; a queue and a topic may share a name.
            if (!loaded.dests.of(type).emplace(d.name, d).second) return bad(key + " defined twice");
        } else if (key == "set") {
            // A setting needs a name and a value; more than one value is allowed only for list
            // settings.
            const SettingDef* d = rest.size() >= 2 ? findSetting(rest[0]) : nullptr;
            if (d == nullptr || (rest.size() > 2 && d->type != SettingType::List)) return bad("bad setting");
            for (size_t i = 1; i < rest.size(); ++i)
                if (!loaded.settings.readValue(*d, rest[i], &reason)) return bad(reason);
        } else if (key == "durable") {
            DurableConfig d;
            if (!readDurableWords(rest, &d, &reason)) return bad(reason);
            durables.push_back(std::move(d));
        } else if (key == "admin") {
            if (rest.size() != 1) return bad("bad setting");
            loaded.adminUsers.insert(rest[0]);
        } else if (bool mine = false, ok = readJndiLine(l.words, loaded.jndi, &mine, &reason); mine) {
            if (!ok) return bad(reason);
        } else if (bool route = false, read = readRouteLine(l.words, loaded.routes, &route, &reason); route) {
            if (!read) return bad(reason);
        } else if (bool bridge = false, read = readBridgeLine(l.words, loaded.bridges, &bridge, &reason); bridge) {
            if (!read) return bad(reason);
        } else if (bool mine = false, read = readTransportLine(l.words, loaded.transports, loaded.listeners, &mine, &reason);
                   mine) {
            if (!read) return bad(reason);
        } else if (bool mine = false, read = readTransactionLine(l.words, transactions, &mine, &reason); mine) {
            if (!read) return bad(reason);
        } else if (LineRead r = readPrincipalLine(l.words, loaded.principals, accounts, &reason); r != LineRead::NotMine) {
            if (r == LineRead::Bad) return bad(reason);
        } else {
            loaded.keptLines.push_back(raw);
            if (foreign != nullptr) foreign->push_back(std::move(l));
        }
    }
    // Accounts, durables and transactions go to the broker only after every line has parsed.
    addAccounts(broker_, accounts, foreign);
    if (broker_ != nullptr) addStaticDurables(*broker_, durables);
    if (broker_ != nullptr) addTransactions(*broker_, transactions);
    // clientTrace is carried over from the current settings, unlike the rest, which come from the
    // file.
    loaded.settings.clientTrace = state_.settings.clientTrace;
    state_ = std::move(loaded);
    return true;
}

void Engine::addFault(AdminFault fault) {
    std::lock_guard lock(mu_);
    faults_.push_back(std::move(fault));
}

void Engine::clearFaults() {
    std::lock_guard lock(mu_);
    faults_.clear();
}

RequestLog Engine::log() const {
    std::lock_guard lock(mu_);
    return log_;
}

// True once the cumulative count since the last clearLog reaches count, false on timeout.
bool Engine::waitRequests(int64_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mu_);
    return logged_.wait_for(lock, timeout, [&] { return log_.total >= count; });
}

void Engine::clearLog() {
    std::lock_guard lock(mu_);
    log_ = {};
}

// Users in adminUsers bypass the permission check in handle.
void Engine::setAdminUser(const std::string& name, bool admin) {
    std::lock_guard lock(mu_);
    if (admin)
        state_.adminUsers.insert(name);
    else
        state_.adminUsers.erase(name);
}

void Engine::setListens(std::vector<std::string> urls) {
    std::lock_guard lock(mu_);
    state_.listens = std::move(urls);
}

// Sets the two runtime-only settings that save never writes.
void Engine::setHeartbeat(int seconds, int timeoutSeconds) {
    std::lock_guard lock(mu_);
    state_.settings.setNumber("server_heartbeat_client", seconds);
    state_.settings.setNumber("client_timeout_server_connection", timeoutSeconds);
}

void Engine::onShutdown(std::function<void()> callback) {
    std::lock_guard lock(mu_);
    shutdownCallback_ = std::move(callback);
}

void Engine::onRequest(std::function<void(const AdminRequestRecord&)> callback) {
    std::lock_guard lock(mu_);
    requestCallback_ = std::move(callback);
}

// Takes mu_ because save expects it to be held.
bool Engine::commit(std::string* why) {
    std::lock_guard lock(mu_);
    return save(why);
}

bool Engine::changed() const {
    std::lock_guard lock(mu_);
    return state_.changed;
}

// f runs while mu_ is held, so it sees a consistent State, but the reference is only meaningful
// during the call.
void Engine::inspect(const std::function<void(const State&)>& f) const {
    std::lock_guard lock(mu_);
    f(state_);
}

// target returns null when the broker's handler is not an EngineHandler, so this gives null then.
Engine* engineOf(Broker& broker) {
    auto* h = broker.adminHandler.target<EngineHandler>();
    return h ? h->engine.get() : nullptr;
}

std::shared_ptr<Broker> withAdminEngine(std::shared_ptr<Broker> broker) {
    auto engine = std::make_shared<Engine>();
    // The engine is attached to the broker before it is installed as the broker's admin handler.
    engine->attach(*broker);
    broker->adminHandler = EngineHandler{std::move(engine)};
    return broker;
}

}  // namespace vexts::admin
