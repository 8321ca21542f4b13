// The admin engine: answers the requests sent to "$sys.admin". It keeps the
// server's configured state (destinations with their properties, server
// settings), reads live traffic from the broker, writes the configuration file
// on commit, and offers test-only faults (see admin_control.h).
//
// Every request is answered by a map message whose properties carry `arseq`
// (echoed when the request had one), `status`, `err` (failures only) and
// `changed` (configuration changes not yet committed), plus what the command
// itself adds; the body holds the command's data.
//
// Only administrators may run commands: the user "admin", the users marked
// with adminSetAdminUser (or "admin NAME" lines of the configuration file) and
// those granted the administrative permission "all" ("view-all": the requests
// that only show).
// Anyone else, the anonymous user included, gets status 27 with err
// "Not authorized to execute command." and nothing is carried out.
#pragma once

#include "admin/admin_control.h"
#include "admin/bridges.h"
#include "admin/destinations.h"
#include "admin/housekeeping.h"
#include "admin/jndi.h"
#include "admin/message_io.h"
#include "admin/principals.h"
#include "admin/routes.h"
#include "admin/settings.h"
#include "admin/transports.h"
#include "admin_hook.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace vexts::admin {

using PropValue = std::variant<bool, int32_t, int64_t, std::string>;

// What one command produced.
struct Outcome {
    int status = 0;
    std::optional<std::string> err;
    OwnedMsg body;  // the reply's map body (created empty before the command runs)
    std::vector<std::pair<std::string, PropValue>> props;  // the command's own reply properties
    bool changed = false;    // the configuration now differs from what was committed
    bool noReply = false;    // answer nothing (shutdown)
    bool closeLink = false;  // drop the requester's links once handled

    void fail(int s, std::string text) {
        status = s;
        err = std::move(text);
    }
};

// One decoded request.
struct Request {
    const AdminCall& call;
    int code = 0;
    Fields props;
    Fields body;
};

// The configured state behind the commands. Guarded by the engine's mutex.
struct State {
    Destinations dests;
    Settings settings;
    Principals principals;
    Jndi jndi = defaultJndi();
    Routes routes;
    Bridges bridges;
    Transports transports;
    DxcmListeners listeners;
    bool changed = false;
    std::set<std::string> adminUsers{"admin"};
    std::string configPath;              // empty: commit saves nothing to disk
    std::vector<std::string> keptLines;  // the program's own lines of the configuration file
    std::vector<std::string> listens;    // listen URLs shown by show config
    int64_t startMs = 0;                 // wall clock at start
    Housekeeping housekeeping;           // store files, failure marks, log and CRL requests
};

using Command = std::function<void(State&, const Request&, Outcome&)>;
using CommandTable = std::map<int, Command>;

// Every request code the shell can send; codes without their own command
// answer status 0 with an empty body.
const std::vector<int>& knownRequestCodes();

class Engine {
public:
    Engine();

    AdminResult handle(const AdminCall& call);

    // --- control (admin_control.h) ---
    void addFault(AdminFault fault);
    void clearFaults();
    RequestLog log() const;
    bool waitRequests(int64_t count, std::chrono::milliseconds timeout) const;
    void clearLog();
    void setAdminUser(const std::string& name, bool admin);
    // Reads the configuration file; lines of other owners are handed back.
    bool loadConfig(const std::string& path, std::vector<ConfigLine>* foreign, std::string* why);
    void setListens(std::vector<std::string> urls);
    void setHeartbeat(int seconds, int timeoutSeconds);
    void onShutdown(std::function<void()> callback);
    void onRequest(std::function<void(const AdminRequestRecord&)> callback);
    // Writes the configuration now; false with a reason when that fails.
    bool commit(std::string* why);
    bool changed() const;
    // Runs `f` on the state under the engine's lock.
    void inspect(const std::function<void(const State&)>& f) const;
    // The broker whose login users the engine keeps (set by withAdminEngine).
    void attach(Broker& broker) { broker_ = &broker; }

private:
    void record(const AdminCall& call, int code);
    std::optional<AdminFault> takeFault(int code);
    void run(const Request& req, Outcome& out);
    bool save(std::string* why);  // under mu_

    Broker* broker_ = nullptr;  // the broker owns the engine
    // Taken before the broker's mutex, never after it (the order of all the
    // test server's locks is written beside Broker::mu).
    mutable std::mutex mu_;
    mutable std::condition_variable logged_;
    State state_;
    CommandTable commands_;
    std::deque<AdminFault> faults_;
    RequestLog log_;
    std::function<void()> shutdownCallback_;
    std::function<void(const AdminRequestRecord&)> requestCallback_;
};

// The handler installed in the broker; it keeps the engine alive.
struct EngineHandler {
    std::shared_ptr<Engine> engine;
    AdminResult operator()(const AdminCall& call) const { return engine->handle(call); }
};

// The engine installed in this broker, or nullptr.
Engine* engineOf(Broker& broker);
// Installs a new engine as the broker's admin handler.
std::shared_ptr<Broker> withAdminEngine(std::shared_ptr<Broker> broker);

}  // namespace vexts::admin

namespace vexts::admin {

// The command groups, each adding its request codes to the table.
void addDestinationCommands(CommandTable& table);
void addServerCommands(CommandTable& table);
void addPrincipalCommands(CommandTable& table);
void addClientCommands(CommandTable& table);
void addJndiCommands(CommandTable& table);
void addStatisticsCommands(CommandTable& table);
void addRouteCommands(CommandTable& table);
void addBridgeCommands(CommandTable& table);
void addTransportCommands(CommandTable& table);
void addStoredMessageCommands(CommandTable& table);  // messages and prepared transactions

// "transaction FORMATID GTRID BQUAL [STATE]" lines of the configuration file, the two
// parts in printable form ("%XX" for a byte) and STATE one letter, P by default.
// `known` tells whether the line is one; the transactions read are added to `out`.
struct TransactionConfig {
    int32_t formatId = 0;
    std::string gtrid;
    std::string bqual;
    char state = 'P';
};
bool readTransactionLine(const std::vector<std::string>& words, std::vector<TransactionConfig>& out, bool* known,
                         std::string* why);
void addTransactions(Broker& broker, const std::vector<TransactionConfig>& transactions);
// The lines of the transactions the broker holds prepared now.
std::vector<std::vector<std::string>> transactionLines(Broker& broker);
void addHousekeepingCommands(CommandTable& table);

// The JNDI names bound to a destination, as the quoted-list map `aset`.
OwnedMsg jndiNamesOf(const State& state, int type, const std::string& dest);

// The info reply's fields that the server settings supply (info and show config).
void writeServerInfo(State& state, Broker& broker, MapWriter& w);

}  // namespace vexts::admin
