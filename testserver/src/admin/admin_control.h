// Test-only control of the admin engine: faults in its replies, the requests
// it received, its admin users and its configuration file. Every function is
// thread-safe and may be called while clients are connected.
//
// Faults are one-shot and queued in order: each request takes the first
// queued fault whose code matches it (code 0 matches any request). The same
// faults are offered by the program as `--admin-fault NAME[:ARG][@CODE]`
// (parseAdminFault reads that text):
//   withhold        no reply at all
//   late:MS         the reply is delivered MS milliseconds late
//   twice           the reply is delivered twice
//   stale-zero      first a copy of the reply with arseq 0, then the reply
//   stale-next      first a copy of the reply with arseq n+1, then the reply
//   no-arseq        the reply carries no arseq
//   no-status       the reply carries no status
//   status:N        the request is not carried out; status N without err
//   status:N:TEXT   the same with err TEXT (TEXT may hold colons)
//   commit-changed  a commit (code 199 unless @CODE says otherwise) saves but
//                   still answers changed true
//   drop            the request is carried out, no reply, and the link is closed
//   int64:NAME=N[,NAME=N]...
//                   the reply's body fields NAME are (re)set to the int64 N
// Except for status:N, the request itself is carried out normally.
#pragma once

#include "admin/message_io.h"
#include "testserver.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vexts {

class Broker;

struct AdminFault {
    enum class Kind { Withhold, Late, Twice, StaleZero, StaleNext, NoArseq, NoStatus, Status, CommitChanged, Drop, Int64 };
    Kind kind = Kind::Withhold;
    int value = 0;                   // Late: milliseconds; Status: the status
    std::optional<std::string> err;  // Status: the err text
    std::vector<std::pair<std::string, int64_t>> fields;  // Int64: body fields and their values
    int code = 0;                    // the request code it waits for; 0: the next request
};

// Reads "NAME[:ARG][@CODE]"; false with a reason when the text is not a fault.
bool parseAdminFault(const std::string& spec, AdminFault* fault, std::string* why);

// A copy of one admin request as it arrived.
struct AdminRequestRecord {
    int code = 0;
    std::optional<int64_t> arseq;
    bool save = false;  // `save` present and true
    std::string user;
    int64_t conid = 0;
    std::shared_ptr<std::remove_pointer_t<vexaMsg>> message;  // the whole request

    admin::Fields props() const { return admin::Fields::properties(message.get()); }
    admin::Fields body() const { return admin::Fields::body(message.get()); }
};

struct RequestLog {
    int64_t total = 0;
    std::map<int, int64_t> byCode;
    std::optional<AdminRequestRecord> last;

    int64_t count(int code) const {
        auto it = byCode.find(code);
        return it == byCode.end() ? 0 : it->second;
    }
};

// One line of the configuration file that the admin engine does not own.
struct ConfigLine {
    int number = 0;
    std::vector<std::string> words;  // the line cut into words (quotes removed, comment dropped)
    std::string text;                // the line without its comment, trailing blanks removed
};

// --- faults ---
void adminAddFault(Broker& broker, AdminFault fault);
void adminClearFaults(Broker& broker);
// Shorthands for the faults above; `code` 0 means the next request of any code.
void adminWithholdNextReply(Broker& broker, int code = 0);
void adminReplyLate(Broker& broker, int ms, int code = 0);
void adminReplyTwice(Broker& broker, int code = 0);
void adminReplyStaleFirst(Broker& broker, bool nextSequence, int code = 0);  // arseq n+1, or 0
void adminReplyWithoutArseq(Broker& broker, int code = 0);
void adminReplyWithoutStatus(Broker& broker, int code = 0);
void adminReplyStatus(Broker& broker, int status, std::optional<std::string> err, int code = 0);
void adminCommitStaysChanged(Broker& broker);
void adminDropLink(Broker& broker, int code = 0);

// --- requests received ---
RequestLog adminRequests(Broker& broker);
// Waits until `total` requests in all have been received (true) or the timeout passes.
bool adminWaitRequests(Broker& broker, int64_t total, std::chrono::milliseconds timeout);
void adminClearRequests(Broker& broker);

// --- users, configuration, server facts ---
// Marks a user as an administrator (or not); "admin" is one from the start.
void adminSetAdminUser(Broker& broker, const std::string& user, bool admin);
// Reads the configuration file and keeps its path for commit. A missing file
// in an existing folder is an empty configuration. Lines the engine does not
// own are handed back (and kept for rewriting); false with a reason on a bad line.
bool adminLoadConfig(Broker& broker, const std::string& path, std::vector<ConfigLine>* foreign,
                     std::string* why);
void adminSetListens(Broker& broker, std::vector<std::string> urls);
void adminSetHeartbeat(Broker& broker, int heartbeatSeconds, int clientTimeoutSeconds);
// Called (on the requester's thread, after the request) when a shutdown request is honoured.
void adminOnShutdown(Broker& broker, std::function<void()> callback);
// Called with every admin request once it has been handled (on the requester's thread).
void adminOnRequest(Broker& broker, std::function<void(const AdminRequestRecord&)> callback);
// One line for a request log: "code=N arseq=N|- save=0|1 user=NAME: " and the printed message.
std::string adminRequestLine(const AdminRequestRecord& request);
// Saves as commit does; false with a reason.
bool adminCommit(Broker& broker, std::string* why);
bool adminChanged(Broker& broker);

// The same on a server's broker.
inline void adminAddFault(TestServer& s, AdminFault f) { adminAddFault(*s.broker(), std::move(f)); }
inline void adminClearFaults(TestServer& s) { adminClearFaults(*s.broker()); }
inline RequestLog adminRequests(TestServer& s) { return adminRequests(*s.broker()); }
inline bool adminWaitRequests(TestServer& s, int64_t total, std::chrono::milliseconds timeout) {
    return adminWaitRequests(*s.broker(), total, timeout);
}
inline void adminClearRequests(TestServer& s) { adminClearRequests(*s.broker()); }
inline void adminSetAdminUser(TestServer& s, const std::string& user, bool admin) {
    adminSetAdminUser(*s.broker(), user, admin);
}

}  // namespace vexts
