// Connection lifecycle: creation with its attempt passes, login, start, stop,
// close, the lost-link path, and the library-wide connection threads.
#include "transport/connection.h"

#include "foundation/error.h"
#include "foundation/globals.h"
#include "foundation/timing.h"
#include "message/message.h"
#include "ssl/load.h"
#include "transport/conn_props.h"
#include "vexa/globals.h"
#include "vexa/internal/mangle.h"
#include "vexa/internal/trace.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>

namespace vex {

namespace {

constexpr const char* kCreate = "_vexaConnection_create";

// ---- library-wide state ----

struct ConnectionGlobals {
    // listMutex guards live. Each entry was retained by registerLive and is released by
    // unregisterLive.
    std::mutex listMutex;
    std::vector<vexaConnectionImpl*> live;  // each holds a reference

    // threadMutex guards both thread objects and both stop flags. threadCond is what stopThreads
    // signals to wake a ticker early.
    std::mutex threadMutex;
    std::thread heartbeat;
    std::thread dupsOk;
    std::condition_variable threadCond;
    bool stopHeartbeat = false;
    bool stopDupsOk = false;
};

ConnectionGlobals& globals() {
    static auto* g = new ConnectionGlobals;  // outlives every connection
    return *g;
}

// The copy is taken and every entry retained under listMutex. A tick can then work without the
// list lock, and a connection removed meanwhile stays valid until releaseAll.
std::vector<vexaConnectionImpl*> snapshotLive() {
    auto& g = globals();
    std::lock_guard<std::mutex> lock(g.listMutex);
    for (auto* c : g.live) _vexaObjectId_Retain(c);
    return g.live;
}

void releaseAll(std::vector<vexaConnectionImpl*>& list) {
    for (auto* c : list) _vexaObjectId_ReleaseEx(c, false);
    list.clear();
}

void heartbeatTick() {
    auto list = snapshotLive();
    int64_t now = _vexa_GetCurrentTimeMilliseconds();
    for (auto* c : list) {
        // Both values come from the last login reply; a connection without both positive is
        // skipped.
        int32_t hb = c->heartbeatInterval.load(), timeout = c->heartbeatTimeout.load();
        if (c->closed || hb <= 0 || timeout <= 0) continue;
        auto link = c->currentLink();
        if (!link) continue;
        std::lock_guard<vexaLinkLock> g(link->linkLock());
        // The timeout is in seconds. With 30 and a last receive 31000 ms ago the socket is closed;
        // at 29000 ms nothing happens. Only connected links are checked, and only under the link
        // lock.
        if (link->isConnected() && now - link->lastReceiveTime() >= int64_t{timeout} * 1000) {
            // These two fields let the lost-link path report the heartbeat text instead of the
            // generic termination text.
            c->heartbeatTerminated = true;
            c->terminationReason = 3;
            link->closeSocket();
        }
    }
    releaseAll(list);
}

void dupsOkTick() {
    auto list = snapshotLive();
    for (auto* c : list) {
        if (c->closed) continue;
        std::vector<std::shared_ptr<vexaSessionSink>> sessions;
        {
            // Sinks are copied under sessionsMutex and acknowledged outside it, so sending acks
            // never holds that lock.
            std::lock_guard<std::mutex> g(c->sessionsMutex);
            for (auto& [id, s] : c->dupsOkSessions) sessions.push_back(s);
        }
        for (auto& s : sessions)
            if (!s->sinkClosed()) s->sinkSendPendingAcks();
    }
    releaseAll(list);
}

void runTicker(bool ConnectionGlobals::*stop, std::chrono::milliseconds interval, void (*tick)()) {
    vexaThreadErrorContext context;
    auto& g = globals();
    std::unique_lock<std::mutex> lock(g.threadMutex);
    // Waits for the interval or until notified, then rechecks the stop flag. threadMutex is
    // dropped during the tick, so a slow tick does not block starting or stopping threads.
    while (!(g.*stop)) {
        g.threadCond.wait_for(lock, interval);
        if (g.*stop) break;
        lock.unlock();
        tick();
        lock.lock();
    }
}

void startTicker(std::thread ConnectionGlobals::*thread, bool ConnectionGlobals::*stop,
                 std::chrono::milliseconds interval, void (*tick)()) {
    auto& g = globals();
    std::lock_guard<std::mutex> lock(g.threadMutex);
    // A running ticker is left as is, so at most one thread per kind is started. Once stopThreads
    // has moved the thread out, the ticker can start again.
    if ((g.*thread).joinable()) return;
    g.*stop = false;
    g.*thread = std::thread(runTicker, stop, interval, tick);
}

void stopThreads() {
    auto& g = globals();
    std::thread hb, dok;
    {
        std::lock_guard<std::mutex> lock(g.threadMutex);
        // Both tickers stop together. The thread objects are moved out and joined after
        // threadMutex is released, because a ticker needs that mutex to leave its loop.
        g.stopHeartbeat = g.stopDupsOk = true;
        g.threadCond.notify_all();
        hb = std::move(g.heartbeat);
        dok = std::move(g.dupsOk);
    }
    for (std::thread* t : {&hb, &dok}) {
        if (!t->joinable()) continue;
        // A thread cannot join itself (std::thread::join throws in that case), so a stop that runs
        // on a ticker thread detaches it instead.
        if (t->get_id() == std::this_thread::get_id())
            t->detach();
        else
            t->join();
    }
}

void startHeartbeatChecker() {
    startTicker(&ConnectionGlobals::heartbeat, &ConnectionGlobals::stopHeartbeat, std::chrono::seconds(1),
                heartbeatTick);
}


void registerLive(vexaConnectionImpl* c) {
    auto& g = globals();
    std::lock_guard<std::mutex> lock(g.listMutex);
    // The list keeps its own reference until unregisterLive.
    _vexaObjectId_Retain(c);
    g.live.push_back(c);
}

// Removes the connection; the threads stop with the last one.
void unregisterLive(vexaConnectionImpl* c) {
    auto& g = globals();
    bool found = false, empty = false;
    {
        std::lock_guard<std::mutex> lock(g.listMutex);
        auto it = std::find(g.live.begin(), g.live.end(), c);
        if (it != g.live.end()) {
            g.live.erase(it);
            found = true;
        }
        empty = g.live.empty();
    }
    // Emptiness is checked even when c was not in the list. So closing a connection that never
    // registered still stops the threads when no other connection is live. The list's reference is
    // released last.
    if (empty) stopThreads();
    if (found) _vexaObjectId_ReleaseEx(c, false);
}

// ---- host facts ----

struct HostFacts {
    std::string name;
    int32_t address = 0;
};

const HostFacts& hostFacts() {
    // Computed once on first use and shared by all logins.
    static const HostFacts facts = [] {
        HostFacts f;
        f.name = _vexa_localHostName();
        // The host name is capped at 128 characters.
        if (f.name.size() > 128) f.name.resize(128);
        addrinfo hints{};
        hints.ai_family = AF_INET;
        addrinfo* result = nullptr;
        if (getaddrinfo(f.name.c_str(), nullptr, &hints, &result) == 0 && result != nullptr) {
            // Takes the first IPv4 result, in host byte order. It stays 0 when the lookup fails,
            // and buildLogin then leaves out "ipaddr".
            f.address = static_cast<int32_t>(ntohl(reinterpret_cast<sockaddr_in*>(result->ai_addr)->sin_addr.s_addr));
            freeaddrinfo(result);
        }
        return f;
    }();
    return facts;
}

int32_t randomBelow100() {
    // One generator serves all callers, guarded by its mutex. Results run from 0 to 99 and add
    // jitter to the delay between connect passes.
    static std::mutex m;
    static std::mt19937 rng{std::random_device{}()};
    std::lock_guard<std::mutex> g(m);
    return static_cast<int32_t>(rng() % 100);
}

bool isRejection(vexa_status st) {
    // A failure reply with one of these statuses ends creation at once: no other URL or pass is
    // tried.
    switch (st) {
        case 2: case 6: case 19: case 21: case 27: case 52: case 53: return true;
        default: return false;
    }
}

vexaMsg sharedSuccess() {
    // One success message is shared by every bare success reply; processMessage hands it to the
    // link without releasing it.
    return static_cast<vexaMsg>(_vexax_SharedReply([]() -> void* {
        vexaMsg m = nullptr;
        _vexaMsg_createWithType(&m, kFrameSuccess, true);
        return m;
    }));
}

// Delays of 1 to 249 ms are raised to 250, while 0, negatives and anything from 250 up pass
// through: 100 gives 250 and 400 stays 400.
int32_t clampDelay(int64_t v) { return v >= 1 && v <= 249 ? 250 : static_cast<int32_t>(v); }
int32_t clampTimeout(int64_t v) {
    // 0 or less means no time-out. 1 to 99 is raised to 100 and larger values are capped at
    // INT32_MAX; for example, 50 gives 100.
    if (v <= 0) return 0;
    return v < 100 ? 100 : static_cast<int32_t>(std::min<int64_t>(v, INT32_MAX));
}

}  // namespace

void _vexaConnection_startDupsOkThread() {
    // Ticks every 250 ms; a second call while it runs does nothing.
    startTicker(&ConnectionGlobals::dupsOk, &ConnectionGlobals::stopDupsOk, std::chrono::milliseconds(250),
                dupsOkTick);
}

// ---- failure replies ----

void _vexa_buildException(vexaMsg reply, std::string* text, vexa_status* status) {
    // A null reply means no answer came back over the link.
    if (reply == nullptr) {
        *status = VEXA_EXCEPTION;
        *text = "Connection has been terminated by the server";
        return;
    }
    if (reply->bodyType != kFrameFailure) {
        *status = VEXA_EXCEPTION;
        *text = "Invalid server response.";
        return;
    }
    int64_t err = -1;
    // A missing "err" stays -1, which falls to the default case.
    if (!_vexaProp_getInteger(reply, "err", &err)) err = -1;
    *status = static_cast<vexa_status>(err);
    // The server's own status is kept whenever it sent a description. Err 99 with desc "x" yields
    // status 99 and text "x"; err 99 without one yields VEXA_EXCEPTION and "Operation failed".
    if (_vexaProp_getText(reply, "desc", text) && !text->empty()) return;
    switch (err) {
        case 1: *text = "Illegal state."; return;
        case 2: *text = "Invalid or duplicate client id."; return;
        case 3: *text = "Invalid destination."; return;
        case 19: *text = "Server is out of memory"; return;
        case 21: *text = "Server connection/hosts limit exceeded"; return;
        case 27: *text = "Not permitted."; return;
        case 52: *text = "Destination memory limit exceeded"; return;
        case 53: *text = "Server memory limit exceeded"; return;
        case 107: *text = "Transaction rolled back due to commit failure or after the fault-tolerant switch"; return;
        default:
            *status = VEXA_EXCEPTION;
            *text = "Operation failed";
    }
}

// ---- attempt settings ----

vexaAttemptSettings _vexaConnection_setConnectAttemptParms(
    const std::optional<std::vector<std::pair<std::string, int64_t>>>& properties) {
    vexaAttemptSettings a;
    // The library's settings, in the order counts[] and the two timeouts use: connect count,
    // connect delay, reconnect count, reconnect delay, then the connect and reconnect time-outs.
    int32_t lib[6] = {vexa_GetConnectAttemptCount(), vexa_GetConnectAttemptDelay(),
                      vexa_GetReconnectAttemptCount(), vexa_GetReconnectAttemptDelay(),
                      vexa_GetConnectAttemptTimeout(), vexa_GetReconnectAttemptTimeout()};
    int32_t* counts[4] = {&a.connectCount, &a.connectDelay, &a.reconnectCount, &a.reconnectDelay};
    for (int i = 0; i < 4; ++i) {
        // A library value of 0 or less leaves the default in vexaAttemptSettings. Odd indexes are
        // delays, which are clamped only when factory properties exist: a library delay of 100
        // becomes 250 with properties and stays 100 without.
        if (lib[i] <= 0) continue;
        *counts[i] = (i % 2 == 1 && properties) ? clampDelay(lib[i]) : lib[i];
    }
    auto property = [&](const char* name) -> std::optional<int64_t> {
        if (!properties) return std::nullopt;
        for (auto& [n, v] : *properties)
            if (n == name) return v;
        return std::nullopt;
    };
    if (properties) {
        const char* names[4] = {"com.kavro.kavjms.connect.attemptcount", "com.kavro.kavjms.connect.attemptdelay",
                                "com.kavro.kavjms.reconnect.attemptcount",
                                "com.kavro.kavjms.reconnect.attemptdelay"};
        for (int i = 0; i < 4; ++i) {
            auto v = property(names[i]);
            // A positive factory property overrides the library value. Counts are capped at
            // INT32_MAX, and delays are clamped as above.
            if (v && *v > 0) *counts[i] = i % 2 == 1 ? clampDelay(*v) : static_cast<int32_t>(std::min<int64_t>(*v, INT32_MAX));
        }
    }
    auto timeout = [&](const char* name, int32_t libraryValue) {
        auto v = property(name);
        // The property wins when it clamps to a non-zero value; otherwise a positive library value
        // is used, else 0. Property 0 with library 5000 gives 5000; property 50 gives 100.
        int32_t t = v ? clampTimeout(*v) : 0;
        if (t == 0 && libraryValue > 0) t = clampTimeout(libraryValue);
        return t;
    };
    a.connectTimeout = timeout("com.kavro.kavjms.connect.attempt.timeout", lib[4]);
    a.reconnectTimeout = timeout("com.kavro.kavjms.reconnect.attempttimeout", lib[5]);
    // The factory's request time-out, when it has one, else the library's; 0 is "no limit".
    auto request = property("com.kavro.kavjms.request.timeout");
    int32_t libraryRequest = vexa_GetRequestTimeout();
    if (request)
        a.requestTimeout = static_cast<int32_t>(std::clamp<int64_t>(*request, 0, INT32_MAX));
    else
        a.requestTimeout = libraryRequest >= 0 ? libraryRequest : kDefaultRequestTimeout;
    return a;
}

// ---- the record ----

void vexaSSLConnDataFree::operator()(vexaSSLConnData* data) const { delete data; }

vexaConnectionImpl::~vexaConnectionImpl() {
    // The link is taken out under linkMutex and destroyed outside it. The watcher thread, if any,
    // is joined so it never outlives the record.
    std::shared_ptr<vexaClientLink> l;
    {
        std::lock_guard<std::mutex> g(linkMutex);
        l = std::move(link);
    }
    if (l) l->destroy();
    if (timeoutThread.joinable()) timeoutThread.join();
}

std::shared_ptr<vexaClientLink> vexaConnectionImpl::currentLink() {
    // Returns a copy of the shared pointer, so callers keep the link alive while setLink or close
    // swaps or resets it.
    std::lock_guard<std::mutex> g(linkMutex);
    return link;
}

std::string _vexaConnection_getTerminatedText(const vexaConnectionImpl* connection) {
    // terminationReason is 1 after a user close and 3 after the heartbeat checker cut the link.
    switch (connection->terminationReason.load()) {
        case 1: return "Connection closed by user";
        case 3: return "Connection has been terminated due to missing server heartbeats";
        default: return "Connection has been terminated";
    }
}

std::string vexaConnectionImpl::linkTerminatedText() const { return _vexaConnection_getTerminatedText(this); }

// The link calls back into its connection here, and each callback forwards to the connection's own
// function.
vexa_status vexaConnectionImpl::linkReconnect(vexaClientLink&) { return _vexaConnection_reconnect(this); }

void vexaConnectionImpl::linkFrame(vexaClientLink&, const uint8_t* frame, uint32_t length) {
    _vexaConnection_processMessage(this, frame, length);
}

void vexaConnectionImpl::linkLost(vexaClientLink&, vexa_status status) { _vexaConnection_onDisconnected(this, status); }

// ---- requests ----

vexa_status _vexaConnection_request(vexaConnectionImpl* c, vexaMsg request, const char* caller, vexaMsg* reply,
                                    std::function<void(vexaMsg)> callback) {
    *reply = nullptr;
    // Once close has reset the link, every request fails with illegal state.
    auto link = c->currentLink();
    if (!link) return _vexaLocalErrorString_Write(caller, "Connection is closed"), VEXA_ILLEGAL_STATE;
    // A request that already has an id keeps it; this is how start makes its reply id match the id
    // registered in InFlight.
    int32_t id = request->requestId != 0 ? request->requestId : _vexa_GetResponseID();
    vexaMsg r = nullptr;
    // Waits up to the connection's request time-out, and the callback is handed to the link
    // together with the request.
    vexa_status st = link->sendRequest(request, id, c->requestTimeout, std::move(callback), true, &r);
    if (st != VEXA_OK) return _vexaLocalErrorString_Write(caller, nullptr), st;
    // Only a success reply is returned; the caller then owns it and must release it.
    if (r != nullptr && r->bodyType == kFrameSuccess) {
        *reply = r;
        return VEXA_OK;
    }
    std::string text;
    // Anything else is converted into a status and text, including a null reply after a send that
    // returned OK. For example, no reply gives VEXA_EXCEPTION with "Connection has been terminated
    // by the server".
    _vexa_buildException(r, &text, &st);
    if (r != nullptr) _vexaMsg_ReleasedDebug(r);
    _vexaLocalErrorString_Write(caller, "%s", text.c_str());
    return st;
}

vexa_status _vexaConnection_sendNoReply(vexaConnectionImpl* c, vexaMsg message, bool urgent) {
    auto link = c->currentLink();
    // No link means the connection is closed; no error text is written here.
    if (!link) return VEXA_ILLEGAL_STATE;
    return link->send(message, VEXA_SEND_RESEND, true, urgent);
}

vexa_status _vexaConnection_sendFrame(vexaConnectionImpl* c, const uint8_t* frame, size_t length, bool urgent) {
    auto link = c->currentLink();
    if (!link) return VEXA_ILLEGAL_STATE;
    return link->sendFrame(frame, length, VEXA_SEND_RESEND, urgent);
}

// ---- login ----

namespace {

// The SSL parameters ask to leave SSL once the login is through.
bool authenticatesOnly(const vexaConnectionImpl* c) { return c->sslData && c->sslData->authOnly; }

// One control request read back on the calling thread; a failure reply
// becomes its status and text.
vexa_status syncControl(vexaClientLink& link, uint32_t kind, const char* caller) {
    vexaMsg request = nullptr;
    vexa_status st = _vexaMsg_createWithTypeRidPriority(&request, kind, _vexa_GetResponseID(), 4);
    if (st != VEXA_OK) return st;
    vexaMsg reply = nullptr;
    // The reply is read on the calling thread, just as the login is read before the link's own
    // reader starts.
    st = link.syncSendRequest(request, &reply);
    _vexaMsg_ReleasedDebug(request);
    if (st != VEXA_OK) return st;
    if (reply->bodyType != kFrameSuccess) {
        std::string text;
        _vexa_buildException(reply, &text, &st);
        _vexaLocalErrorString_Write(caller, "%s", text.c_str());
    }
    _vexaMsg_ReleasedDebug(reply);
    return st;
}

vexa_status buildLogin(vexaConnectionImpl* c, bool isSsl, const vexaReconnectState* state, vexaMsg* out) {
    vexaMsg m = nullptr;
    vexa_status st = _vexaMsg_createWithTypeRidPriority(&m, kFrameLogin, _vexa_GetResponseID(), 4);
    if (st != VEXA_OK) return st;
    // Sends the client's version, 4.4.1 build 2, the same numbers the metadata reports as the
    // client version.
    _vexaProp_setShort(m, "major", 4);
    _vexaProp_setShort(m, "minor", 4);
    _vexaProp_setShort(m, "update", 1);
    _vexaProp_setShort(m, "vbuild", 2);
    _vexaProp_setString(m, "cltype", "C");
    _vexaProp_setString(m, "user", c->user ? c->user->c_str() : "anonymous");
    // "conft" is true when more than one URL was given.
    _vexaProp_setBoolean(m, "conft", c->urls.size() > 1);
    _vexaProp_setBoolean(m, "newtmp", c->newTempDests);
    if (c->admin) _vexaProp_setBoolean(m, "admin", true);
    if (c->xa) _vexaProp_setBoolean(m, "cxa", true);
    if (isSsl) _vexaProp_setBoolean(m, "cssl", true);
    // state is non-null only for a re-login after a reconnect. Creation passes null, so first
    // logins send none of this.
    if (state != nullptr) {
        // A link that leaves SSL after the login starts the connection again afterwards.
        _vexaProp_setBoolean(m, "cstarted", c->started.load() && !(isSsl && authenticatesOnly(c)));
        if (state->transactions.size() > 0)
            _vexaProp_setBytes(m, "txok", state->transactions.data(), state->transactions.size());
        if (state->consumers.size() > 0)
            _vexaProp_setBytes(m, "qcstate", state->consumers.data(), state->consumers.size());
        if (c->newTempDests) {
            std::lock_guard<std::mutex> g(c->tempMutex);
            int queues = 0, topics = 0;
            char name[32];
            // Live temporary destinations are numbered per kind and deleted ones are skipped: two
            // queues and a topic give "tmpq0", "tmpq1" and "tmpt0".
            for (const auto& [text, dest] : c->tempDests) {
                if (dest.deleted) continue;
                if (dest.type == 2)
                    std::snprintf(name, sizeof name, "tmpt%d", topics++);
                else
                    std::snprintf(name, sizeof name, "tmpq%d", queues++);
                _vexaProp_setString(m, name, text.c_str());
            }
        }
    }
    if (c->hasPassword && !c->password.empty()) {
        unsigned char block[256];
        size_t size = 0;
        // The mangled password goes into a fixed 256-byte stack block that is zeroed whether or
        // not mangling succeeded. On failure, the half-built message is released.
        st = _vexa_ManglePassword(c->password.c_str(), block, sizeof block, &size);
        if (st == VEXA_OK) _vexaProp_setBytes(m, "pass", block, size);
        std::memset(block, 0, sizeof block);
        if (st != VEXA_OK) {
            _vexaMsg_ReleasedDebug(m);
            return st;
        }
    }
    if (c->clientId && !c->clientId->empty()) _vexaProp_setString(m, "clid", c->clientId->c_str());
    // Maps the connection type to the login type: 1 or 4 send 1, 2 or 5 send 2, and anything else
    // (0 or 3) sends 0.
    int32_t ctype = (c->params.type == 1 || c->params.type == 4) ? 1 : (c->params.type == 2 || c->params.type == 5) ? 2 : 0;
    _vexaProp_setInt(m, "ctype", ctype);
    _vexaProp_setString(m, "host", hostFacts().name.c_str());
    if (hostFacts().address != 0) _vexaProp_setInt(m, "ipaddr", hostFacts().address);
    // The connection id is known only after a first login, so a reconnect identifies the earlier
    // connection.
    if (c->connectionId != 0) _vexaProp_setLong(m, "conid", c->connectionId);
    _vexaProp_setLong(m, "cltutc", _vexa_GetCurrentTimeMilliseconds());
    *out = m;
    return VEXA_OK;
}

// Application threads read these while a reconnect logs in again: a value
// that did not change is not written.
template <class T, class V>
void assignIfChanged(T& field, V value) {
    if (field != static_cast<T>(value)) field = static_cast<T>(value);
}

vexa_status readLoginReply(vexaConnectionImpl* c, vexaMsg reply) {
    int64_t v = 0;
    bool b = false;
    // The server can raise or lower the trace level unless setNoTrace turned that off.
    if (_vexaProp_getInteger(reply, "ctrc", &v) && !c->noTrace) c->traceLevel = static_cast<int32_t>(v);
    if (_vexaProp_getInteger(reply, "svrutc", &v)) {
        int64_t offset = v - _vexa_GetCurrentTimeMilliseconds();
        // Offsets of 100 ms or less, negatives included, are recorded as 0: a server 250 ms ahead
        // gives 250, and one 500 ms behind gives 0.
        assignIfChanged(c->clockOffset, offset <= 100 ? 0 : offset);
    }
    std::string version;
    int64_t major, minor, update;
    // The version text and the major, minor and update numbers are all required; a reply without
    // any of them fails the login.
    if (!_vexaProp_getText(reply, "version", &version) || !_vexaProp_getInteger(reply, "major", &major) ||
        !_vexaProp_getInteger(reply, "minor", &minor) || !_vexaProp_getInteger(reply, "update", &update))
        return _vexaLocalErrorString_Write("_vexaConnection_doInitMsg", "Invalid server response."), VEXA_EXCEPTION;
    assignIfChanged(c->version, version);
    assignIfChanged(c->major, major);
    assignIfChanged(c->minor, minor);
    assignIfChanged(c->update, update);
    if (_vexaProp_getInteger(reply, "vbuild", &v)) assignIfChanged(c->build, v);
    if (_vexaProp_getBoolean(reply, "compc", &b)) assignIfChanged(c->compc, b);
    if (_vexaProp_getBoolean(reply, "sau", &b)) assignIfChanged(c->sau, b);
    int64_t conid = 0;
    // A missing or zero connection id fails the login with VEXA_INVALID_CONNECTION.
    if (!_vexaProp_getInteger(reply, "conid", &conid) || conid == 0)
        return _vexaLocalErrorString_Write("_vexaConnection_doInitMsg", "Invalid server response, no connection id."),
               VEXA_INVALID_CONNECTION;
    c->connectionId = conid;
    if (_vexaProp_getInteger(reply, "pit", &v)) assignIfChanged(c->pingInterval, v);
    int64_t shbc, ctms;
    // The heartbeat pair is taken only when both are present, so the checker never sees one new
    // and one stale value.
    if (_vexaProp_getInteger(reply, "shbc", &shbc) && _vexaProp_getInteger(reply, "ctms", &ctms)) {
        c->heartbeatInterval = static_cast<int32_t>(shbc);
        c->heartbeatTimeout = static_cast<int32_t>(ctms);
    }
    if (_vexaProp_getInteger(reply, "conns", &v)) assignIfChanged(c->conns, v);
    if (_vexaProp_getInteger(reply, "bytes", &v)) assignIfChanged(c->bytes, v);
    if (_vexaProp_getBoolean(reply, "secure", &b)) assignIfChanged(c->secure, b);
    if (_vexaProp_getBoolean(reply, "pfc", &b)) assignIfChanged(c->pfc, b);
    if (_vexaProp_getBoolean(reply, "ctd", &b)) assignIfChanged(c->ctd, b);
    if (_vexaProp_getInteger(reply, "npsmd", &v)) assignIfChanged(c->npsmd, v);
    bool newtmp = false;
    // Unless the server confirms "newtmp", the feature is turned off and the remembered temporary
    // destinations are dropped, so later re-logins send none.
    if ((!_vexaProp_getBoolean(reply, "newtmp", &newtmp) || !newtmp) && c->newTempDests) {
        c->newTempDests = false;
        std::lock_guard<std::mutex> g(c->tempMutex);
        c->tempDests.clear();
    }
    return VEXA_OK;
}

}  // namespace

// Sends the login on the link and reads the reply. *failed is set when the
// server answered with a failure (status and text recorded).
vexa_status _vexaConnection_doInitMsg(vexaConnectionImpl* c, vexaClientLink& link, const vexaReconnectState* state,
                                      bool* serverFailure, std::string* failureText) {
    *serverFailure = false;
    vexaMsg request = nullptr;
    // The login is marked SSL when the link's protocol is kLinkSsl.
    vexa_status st = buildLogin(c, link.protocol() == kLinkSsl, state, &request);
    if (st != VEXA_OK) return st;
    vexaMsg reply = nullptr;
    st = link.syncSendRequest(request, &reply);
    // The request and the write stream held the mangled password.
    _vexaProp_wipeBytes(request, "pass");
    _vexaMsg_ReleasedDebug(request);
    // The write stream is wiped even when the send failed.
    link.wipeWriteStream();
    if (st != VEXA_OK) return st;
    if (reply->bodyType == kFrameSuccess) {
        st = readLoginReply(c, reply);
    } else {
        std::string text;
        // serverFailure is set only for a failure frame. Any other reply kind gives VEXA_EXCEPTION
        // with "Invalid server response." and leaves serverFailure false.
        _vexa_buildException(reply, &text, &st);
        *serverFailure = reply->bodyType == kFrameFailure;
        *failureText = text;
        _vexaLocalErrorString_Write("_vexaConnection_doInitMsg", "%s", text.c_str());
    }
    _vexaMsg_ReleasedDebug(reply);
    // SSL is dropped only when the login succeeded on an SSL link, the server reported "sau", and
    // the parameters ask for authentication only.
    if (st == VEXA_OK && link.protocol() == kLinkSsl && c->sau && authenticatesOnly(c)) {
        // Authenticated: the rest of the link goes in plain TCP. The request's
        // reply already comes in plain.
        link.dropSSLAfterNextWrite();
        // The drop request itself is written under SSL, and the link leaves SSL after it. On a
        // reconnect of a started connection the start frame follows, since cstarted was sent as
        // false.
        st = syncControl(link, kFrameDropSSL, "_vexaConnection_doInitMsg");
        if (st == VEXA_OK && state != nullptr && c->started) st = syncControl(link, kFrameStart, "_vexaConnection_doInitMsg");
    }
    // clientIdAssignable ends up true only when the connection has no client id.
    if (st == VEXA_OK) assignIfChanged(c->clientIdAssignable, !c->clientId.has_value());
    // The request time-out is applied whether or not the login succeeded.
    assignIfChanged(c->requestTimeout, c->attempts.requestTimeout);
    return st;
}

// ---- the connect-timeout watcher ----

namespace {

void startTimeoutWatcher(vexaConnectionImpl* c, int32_t millis) {
    {
        // The outcome is reset first, so a signal from an earlier attempt is not seen by this one.
        std::lock_guard<std::mutex> g(c->timeoutMutex);
        c->timeoutOutcome = false;
        c->timeoutError = VEXA_OK;
        c->timeoutText.clear();
    }
    // The thread holds its own reference to c, which notifyTimeoutWatcher gives back after
    // joining. Each start must be followed by notifyTimeoutWatcher before the next start, since
    // assigning to a joinable std::thread calls std::terminate.
    _vexaObjectId_Retain(c);
    c->timeoutThread = std::thread([c, millis] {
        vexaThreadErrorContext context;
        std::unique_lock<std::mutex> lock(c->timeoutMutex);
        // Ends early once timeoutOutcome is true; otherwise, after millis, the time-out is
        // recorded.
        bool done = c->timeoutCond.wait_for(lock, std::chrono::milliseconds(millis), [c] { return c->timeoutOutcome; });
        if (!done) {
            c->timeoutError = VEXA_EXCEPTION;
            c->timeoutText = "Failed to initialize connection before timeout";
            // The lock is dropped before cancelling, so a notify from the connecting thread is not
            // blocked while the cancel runs.
            lock.unlock();
            if (auto link = c->currentLink()) link->cancelConnect();
        }
    });
}

// Reports the attempt's outcome; returns whether the watcher had fired.
bool notifyTimeoutWatcher(vexaConnectionImpl* c) {
    // No watcher was started (for example, with a connect time-out of 0), so nothing fired.
    if (!c->timeoutThread.joinable()) return false;
    {
        std::lock_guard<std::mutex> g(c->timeoutMutex);
        c->timeoutOutcome = true;
        c->timeoutCond.notify_all();
    }
    c->timeoutThread.join();
    // Read after join, so the thread's write is visible; true means the watcher timed out.
    bool fired = c->timeoutError != VEXA_OK;
    _vexaObjectId_ReleaseEx(c, false);
    return fired;
}

// The handle uses this deleter for the connection record.
void releaseConnection(vexaObjectId* object) { delete static_cast<vexaConnectionImpl*>(object); }

void releaseMetaData(vexaObjectId* object) {
    auto* md = static_cast<vexaConnectionMetaDataImpl*>(object);
    // The metadata holds a reference to its connection, taken at creation, and it is dropped here.
    if (md->connection != nullptr) _vexaObjectId_ReleaseEx(md->connection, false);
    delete md;
}

void toLinkAddress(const vexaConnectionImpl* c, const vexaURL& url, vexaLinkAddress* out) {
    out->text = url.text;
    out->host = url.host;
    out->port = url.hostPort();
    out->protocol = url.protocol;
    const auto& proxy = c->params.proxy;
    // A proxy is used only when it has a host and a non-zero port.
    if (proxy && proxy->host && proxy->port != 0) {
        out->proxyHost = *proxy->host;
        out->proxyPort = proxy->hostPort();
    }
}

void setLink(vexaConnectionImpl* c, std::shared_ptr<vexaClientLink> link) {
    std::shared_ptr<vexaClientLink> old;
    {
        std::lock_guard<std::mutex> g(c->linkMutex);
        old = std::move(c->link);
        c->link = std::move(link);
    }
    // The old link is disconnected and destroyed outside linkMutex, so threads reading currentLink
    // are not held up by it.
    if (old) {
        old->disconnect();
        old->destroy();
    }
}

}  // namespace

// ---- creation ----

vexa_status _vexaConnection_create(vexaConnection* out, const vexaConnectionParams& params, const char* urlText,
                                   const char* clientId, const char* user, const char* password) {
    // The library must be set up before any connection exists.
    if (_vexa_Allocate() != VEXA_OK)
        return _vexaLocalErrorString_Write(kCreate, "Connection initialization failed."), VEXA_NOT_INITIALIZED;
    // The unique_ptr owns the record until a handle number is assigned, so a failed
    // _vexaObjectId_Set deletes it.
    auto owned = std::make_unique<vexaConnectionImpl>();
    vexaConnectionImpl* c = owned.get();
    _vexaObjectId_CreateInBuffer(c, VEXA_KIND_CONNECTION, releaseConnection);
    uint32_t number = 0;
    vexa_status st = _vexaObjectId_Set(c, &number);
    if (st != VEXA_OK) return _vexaLocalErrorString_Write(kCreate, "Connection initialization failed."), st;
    owned.release();
    // From here the handle's count owns the record.
    auto fail = [&](vexa_status status) {
        // fail closes as after a failure (no close frame, no drain) and drops the creation
        // reference, which through releaseConnection deletes the record once nothing else holds
        // it.
        _vexaConnection_close(c, true, false);
        _vexaObjectId_ReleaseEx(c, false);
        _vexaLocalErrorString_Write(kCreate, nullptr);
        return status;
    };

    c->params = params;
    c->attempts = _vexaConnection_setConnectAttemptParms(params.properties);
    c->requestTimeout = c->attempts.requestTimeout;
    c->admin = params.admin;
    // Types 3 to 5 are XA connections.
    c->xa = params.type >= 3 && params.type <= 5;
    // A client id in the parameters wins over the argument, and an empty one in either place is
    // ignored.
    if (!params.clientId.empty())
        c->clientId = params.clientId;
    else if (clientId != nullptr && *clientId != '\0')
        c->clientId = clientId;

    std::string text = urlText != nullptr ? urlText : "";
    if (text.rfind("<$admin>:", 0) == 0) {
        text.erase(0, 9);
        c->admin = true;
    }
    st = _vexaURL_parseMultiple(text.empty() ? nullptr : text.c_str(), c->urls);
    // Unparsable non-empty text is parsed again as if none had been given, with the first error
    // cleared.
    if (st == VEXA_INVALID_NAME && !text.empty()) {
        _vexaLocalErrorStorage_Clear();
        st = _vexaURL_parseMultiple(nullptr, c->urls);
    }
    if (st != VEXA_OK) return fail(st);
    // Every URL must use the first URL's protocol.
    for (auto& u : c->urls)
        if (u.protocol != c->urls.front().protocol)
            return _vexaLocalErrorString_Write(
                       kCreate, "Illegal to use different protocols when multiple URLs are specified."),
                   fail(VEXA_INVALID_PROTOCOL);

    if (c->urls.front().protocol == VEXA_URL_SSL) {
        // Certificates and keys are read once for every attempt and reconnect;
        // absent parameters count as fresh defaults (nothing trusted).
        std::unique_ptr<vexaSSLConnData> loaded;
        st = _vexaSSL_CreateConnData(loaded, c->params.ssl.get(), c->params.privateKeyPassword.c_str());
        if (st != VEXA_OK) return fail(st);
        c->sslData.reset(loaded.release());
    }

    if (user != nullptr) c->user = user;
    // hasPassword tells a null password from an empty one; the login sends only a non-empty one.
    if (password != nullptr) {
        c->password.assign(password);
        c->hasPassword = true;
    }
    {
        auto md = std::make_unique<vexaConnectionMetaDataImpl>();
        // The metadata is registered under the connection kind, with isMetaData telling the two
        // apart, and it takes its own reference to the connection.
        _vexaObjectId_CreateInBuffer(md.get(), VEXA_KIND_CONNECTION, releaseMetaData);
        uint32_t mdNumber = 0;
        if ((st = _vexaObjectId_Set(md.get(), &mdNumber)) != VEXA_OK) return fail(st);
        _vexaObjectId_Retain(c);
        md->connection = c;
        md->jmsxProperties = {{"JMSXGroupID", "?"}, {"JMSXGroupSeq", "?"}};
        c->metadata = md.release();
    }
    // SetClientId is allowed from here until start, stop, a listener or close clears the flag.
    c->clientIdSettable = true;

    vexa_status last = VEXA_OK;
    std::string lastText;
    bool timedOut = false;
    size_t lastUrl = 0;
    bool rejected = false;
    // At least one pass runs even with a connect count of 0 or less, and a rejection ends all
    // passes.
    for (int32_t pass = 0; pass < std::max(1, c->attempts.connectCount) && !rejected; ++pass) {
        if (pass > 0) {
            // Passes after the first sleep for the connect delay plus 0 to 99 ms; a delay of 250
            // gives 250 to 349 ms.
            _vexa_Sleep(randomBelow100() + c->attempts.connectDelay);
            _vexaLocalErrorStorage_Clear();
        }
        for (size_t i = 0; i < c->urls.size() && !rejected; ++i) {
            // activeUrl follows the URL being tried, so GetActiveURL reports it.
            c->activeUrl = i;
            lastUrl = i;
            vexaLinkAddress address;
            toLinkAddress(c, c->urls[i], &address);
            std::shared_ptr<vexaClientLink> link;
            // The previous attempt's link is disconnected and destroyed before the new one is
            // created.
            setLink(c, nullptr);
            // A link that cannot be created ends the whole creation, with no further URL or pass.
            if ((st = vexaClientLink::create(c, address, &link)) != VEXA_OK) return fail(st);
            int32_t queueLimit = vexa_GetOutgoingBufferLimit();
            // A library outgoing limit of 0 or less means kDefaultMaxQueuedBytes.
            link->setLimits(c->attempts.requestTimeout,
                            static_cast<size_t>(queueLimit > 0 ? queueLimit : kDefaultMaxQueuedBytes));
            setLink(c, link);
            if (c->attempts.connectTimeout > 0) startTimeoutWatcher(c, c->attempts.connectTimeout);
            bool serverFailure = false;
            std::string failureText;
            st = link->connect();
            if (st == VEXA_OK) st = _vexaConnection_doInitMsg(c, *link, nullptr, &serverFailure, &failureText);
            // On success, the login's ping interval is applied, the connection joins the live list
            // and the watcher is stopped. Only then does the link start, since the login was read
            // on this thread. The heartbeat checker starts only when the server gave both
            // heartbeat values.
            if (st == VEXA_OK) {
                link->setPing(c->pingInterval);
                registerLive(c);
                notifyTimeoutWatcher(c);
                link->start();
                if (c->heartbeatInterval > 0 && c->heartbeatTimeout > 0) startHeartbeatChecker();
                *out = number;
                return VEXA_OK;
            }
            // A failed attempt disconnects its link and joins the watcher before the next URL is
            // tried.
            link->disconnect();
            bool fired = notifyTimeoutWatcher(c);
            last = st;
            if (serverFailure) {
                // VEXA_NOT_PERMITTED is reported as a security exception, but the rejection test
                // still uses the server's status.
                if (st == VEXA_NOT_PERMITTED) last = VEXA_SECURITY_EXCEPTION;
                rejected = isRejection(st);
                lastText = failureText;
            } else if (fired) {
                timedOut = true;
                lastText = "Failed to initialize connection before timeout";
            } else {
                lastText.clear();
            }
        }
    }
    // With a single URL, a time-out in any attempt gives the time-out text and VEXA_EXCEPTION,
    // whatever the last attempt returned.
    if (timedOut && last != VEXA_OK && c->urls.size() == 1) {
        _vexaLocalErrorString_Clear();
        _vexaLocalErrorString_Write(kCreate, "Failed to initialize connection before timeout");
        return fail(VEXA_EXCEPTION);
    }
    if (c->urls.size() > 1) {
        std::string full;
        _vexaURL_getFullURL(c->urls[lastUrl], full);
        _vexaLocalErrorString_Clear();
        // With several URLs, a final failure by time-out gives VEXA_SERVER_NOT_CONNECTED.
        // Otherwise the message names the last URL tried with its failure text, or the status
        // text, and the last status is returned.
        if (timedOut && lastText == "Failed to initialize connection before timeout") {
            _vexaLocalErrorString_Write(kCreate, "Failed to connect to any server at: %s [Error: %s]", text.c_str(),
                                        lastText.c_str());
            return fail(VEXA_SERVER_NOT_CONNECTED);
        }
        _vexaLocalErrorString_Write(kCreate,
                                    "Failed to connect to any server at: %s [Error: %s: url that returned this status = %s]",
                                    text.c_str(), lastText.empty() ? vexaStatus_GetText(last) : lastText.c_str(),
                                    full.c_str());
    }
    return fail(last);
}

// ---- start and stop ----

namespace {

// A start or stop request in flight, which a lost link wakes.
struct InFlight {
    // Each start or stop registers a fresh response id for its scope. onDisconnected answers these
    // ids with VEXA_RESPONSE_CONNECTION_CLOSING, so a caller waiting on the reply returns.
    explicit InFlight(vexaConnectionImpl* connection) : c(connection), id(_vexa_GetResponseID()) {
        std::lock_guard<std::mutex> g(c->inFlightMutex);
        c->inFlight.insert(id);
    }
    ~InFlight() {
        std::lock_guard<std::mutex> g(c->inFlightMutex);
        c->inFlight.erase(id);
    }
    InFlight(const InFlight&) = delete;
    InFlight& operator=(const InFlight&) = delete;
    vexaConnectionImpl* c;
    int32_t id;
};

}  // namespace

vexa_status _vexaConnection_start(vexaConnectionImpl* c) {
    static const char* const kName = "vexaConnection_Start";
    if (c->traceLevel) _vexClientTrace(c->traceLevel, "%sConnection Start conn=%lld", "", static_cast<long long>(c->connectionId.load()));
    // The checks before connMutex skip the request for a connection already started. closing is
    // set by onDisconnected and makes the call fail at once.
    if (c->started && !c->closed && !c->closing) return VEXA_OK;
    if (c->closing) return _vexaLocalErrorString_Write(kName, "Connection is being closed"), VEXA_ILLEGAL_STATE;
    InFlight request(c);
    int32_t id = request.id;
    vexa_status st = VEXA_OK;
    {
        std::lock_guard<std::recursive_mutex> g(c->connMutex);
        // Rechecked under connMutex, since another thread may have started the connection
        // meanwhile.
        if (!c->started) {
            if (c->closed) {
                st = VEXA_ILLEGAL_STATE;
                _vexaLocalErrorString_Write(kName, "Connection is closed");
            } else {
                c->clientIdSettable = false;
                vexaMsg request = nullptr, reply = nullptr;
                st = _vexaMsg_createWithTypeRidPriority(&request, kFrameStart, id, 4);
                if (st == VEXA_OK) {
                    // The request reuses the InFlight id. started is set by the callback handed to
                    // the link, not after the call returns.
                    st = _vexaConnection_request(c, request, kName, &reply,
                                                 [c](vexaMsg) { c->started = true; });
                    _vexaMsg_ReleasedDebug(request);
                }
                if (reply != nullptr) _vexaMsg_ReleasedDebug(reply);
            }
        }
    }
    // Sessions are started after connMutex is released, and also when the connection had already
    // been started.
    if (st == VEXA_OK)
        for (auto& s : _vexaConnection_getAllSessions(c)) s->sinkStart();
    return st;
}

vexa_status _vexaConnection_stop(vexaConnectionImpl* c) {
    static const char* const kName = "vexaConnection_Stop";
    if (c->traceLevel) _vexClientTrace(c->traceLevel, "%sConnection Stop conn=%lld", "", static_cast<long long>(c->connectionId.load()));
    // A stopped connection needs no request, and a closing one fails the call.
    if (!c->started && !c->closing) return VEXA_OK;
    if (c->closing) return _vexaLocalErrorString_Write(kName, "Connection is being closed"), VEXA_ILLEGAL_STATE;
    InFlight request(c);
    int32_t id = request.id;
    vexa_status st = VEXA_OK;
    {
        std::lock_guard<std::recursive_mutex> g(c->connMutex);
        if (c->closed) {
            st = VEXA_ILLEGAL_STATE;
            _vexaLocalErrorString_Write(kName, "Connection is closed");
        } else {
            c->clientIdSettable = false;
            vexaMsg request = nullptr, reply = nullptr;
            st = _vexaMsg_createWithTypeRidPriority(&request, kFrameStop, id, 4);
            if (st == VEXA_OK) {
                st = _vexaConnection_request(c, request, kName, &reply);
                _vexaMsg_ReleasedDebug(request);
            }
            if (reply != nullptr) _vexaMsg_ReleasedDebug(reply);
            if (st == VEXA_OK) {
                // stopping stays true while the sessions stop and is cleared only after the last
                // one.
                c->started = false;
                c->stopping = true;
            }
        }
    }
    if (st == VEXA_OK) {
        // Sessions wait for their listeners, which may call back into the connection.
        for (auto& s : _vexaConnection_getAllSessions(c)) s->sinkStop();
        c->stopping = false;
    }
    return st;
}

// ---- close and the lost link ----

vexa_status _vexaConnection_close(vexaConnectionImpl* c, bool afterFailure, bool fromApi) {
    std::vector<std::shared_ptr<vexaSessionSink>> sessions;
    bool wasClosed;
    {
        std::lock_guard<std::recursive_mutex> g(c->connMutex);
        // Only the first caller goes on. Any later close, such as the API close after a lost link,
        // returns VEXA_OK without doing anything.
        wasClosed = c->closed;
        if (!wasClosed) c->closed = true;
    }
    if (wasClosed) return VEXA_OK;
    if (!afterFailure) {
        // Every thread waiting for a reply of this connection returns first:
        // a sender blocked in a request holds its session, which the close
        // of the sessions below waits for.
        if (auto link = c->currentLink()) {
            // A switch in progress is cancelled, and the link is told it is closing, before
            // connMutex is taken again.
            if (link->isReconnecting()) link->cancelConnect();
            link->beginClose();
        }
    }
    {
        std::lock_guard<std::recursive_mutex> g(c->connMutex);
        // The user-close reason is set only here, so a lost link keeps the reason it already had.
        if (!afterFailure) c->terminationReason = 1;
        c->clientIdSettable = false;
        c->closed = true;
        c->started = false;
        // After a failure, pending requests are answered with VEXA_RESPONSE_LINK_CLOSED at once.
        if (afterFailure)
            if (auto link = c->currentLink()) link->pushRequests(VEXA_RESPONSE_LINK_CLOSED);
        {
            std::lock_guard<std::mutex> s(c->sessionsMutex);
            // The sessions are taken out and both maps emptied under the locks; the sessions are
            // then closed outside them.
            for (auto& [id, sink] : c->sessions) sessions.push_back(sink);
            c->sessions.clear();
            c->dupsOkSessions.clear();
        }
    }
    // Sessions wait for their dispatchers, which may call into the connection.
    if (fromApi) c->vexaObjectId::mutex.unlock();
    for (auto& s : sessions) s->sinkClose();
    sessions.clear();
    if (fromApi) c->vexaObjectId::mutex.lock();
    {
        std::lock_guard<std::mutex> g(c->tempMutex);
        c->tempDests.clear();
    }
    {
        std::lock_guard<std::mutex> g(c->consumersMutex);
        c->consumers.clear();
    }
    std::shared_ptr<vexaClientLink> link = c->currentLink();
    if (link) {
        // A switch in progress holds the link lock: end its blocked connect or read.
        if (link->isReconnecting()) link->cancelConnect();
        // The link is marked closing. On a user close, the close frame is sent without
        // reconnecting, and a failed send is forgotten.
        link->setState(VEXA_LINK_CLOSING);
        if (!afterFailure) {
            vexaMsg bye = nullptr;
            if (_vexaMsg_createWithTypeRidPriority(&bye, kFrameClose, 0, 4) == VEXA_OK) {
                if (link->sendNoReconnect(bye) != VEXA_OK) _vexaLocalErrorStorage_Clear();
                _vexaMsg_ReleasedDebug(bye);
            }
            // What is queued goes out before the socket closes, within a bound.
            int32_t limit = c->requestTimeout > 0 ? c->requestTimeout : 60000;
            // What stayed unwritten is kept for vexaConnection_Close to report. The drain waits at
            // most the request time-out, or 60000 ms when that is 0.
            c->closeUnwritten = link->drain(limit);
            link->disconnect();
            // Requests still waiting are answered once the socket is gone.
            link->pushRequests(VEXA_RESPONSE_LINK_CLOSED);
        }
    }
    // This may stop the library threads if it was the last live connection.
    unregisterLive(c);
    {
        std::lock_guard<std::mutex> g(c->linkMutex);
        // From here currentLink returns null, so later requests fail with illegal state.
        c->link.reset();
    }
    if (link) {
        // After a failure the link is only disconnected now, once the sessions have closed.
        if (afterFailure) link->disconnect();
        link->destroy();
    }
    if (c->metadata != nullptr) {
        vexaConnectionMetaDataImpl* md = c->metadata;
        // Nulled so GetMetaData reports a closed connection; the metadata's handle is then
        // released.
        c->metadata = nullptr;
        _vexaObjectId_ReleaseEx(md, false);
    }
    return VEXA_OK;
}

void _vexaConnection_onDisconnected(vexaConnectionImpl* c, vexa_status status) {
    // Set first, so start and stop calls made from now on fail at once.
    c->closing = true;
    if (auto link = c->currentLink()) {
        std::vector<int32_t> ids;
        {
            std::lock_guard<std::mutex> g(c->inFlightMutex);
            ids.assign(c->inFlight.begin(), c->inFlight.end());
        }
        // Start and stop callers waiting on a reply learn the connection is closing, and every
        // other waiting request gets VEXA_RESPONSE_LINK_CLOSED.
        link->pushConnectionRequests(VEXA_RESPONSE_CONNECTION_CLOSING, ids);
        link->pushRequests(VEXA_RESPONSE_LINK_CLOSED);
    }
    _vexaConnection_close(c, true, false);
    vexaExceptionListener listener;
    void* closure;
    {
        std::lock_guard<std::mutex> g(c->listenerMutex);
        // Copied under listenerMutex, then called without any lock held.
        listener = c->listener;
        closure = c->listenerClosure;
    }
    // Without a listener, the loss ends with the close above.
    if (listener == nullptr) return;
    if (c->heartbeatTerminated) {
        // For a heartbeat loss, the thread's error text is replaced with the heartbeat text before
        // the listener runs.
        _vexaLocalErrorString_Clear();
        _vexaLocalErrorString_Write("_vexaConnection_onDisconnected", "%s", _vexaConnection_getTerminatedText(c).c_str());
    }
    int32_t trace = c->traceLevel;
    long long conid = c->connectionId.load();
    if (trace) _vexClientTrace(trace, "before exception callback conn=%lld status=%s", conid, vexaStatus_GetText(status));
    // The listener receives the connection's handle number and the status the link reported.
    listener(_vexaObjectId_GetId(c), status, closure);
    if (trace) _vexClientTrace(trace, "after exception callback conn=%lld status=%s", conid, vexaStatus_GetText(status));
}

void _vexaConnection_setNoTrace(vexaConnectionImpl* c, bool on) {
    c->noTrace = on;
    // Turning it on also zeroes the level and stops login replies and async commands from setting
    // it.
    if (on) c->traceLevel = 0;
}

// ---- received frames ----

void _vexaConnection_processMessage(vexaConnectionImpl* c, const uint8_t* frame, uint32_t length) {
    // A frame no longer than the header has no kind byte and is dropped.
    if (length <= kDxHeaderSize) return;
    uint8_t kind = frame[kDxHeaderSize];
    auto link = c->currentLink();
    switch (kind) {
        case 1: case 2: case 3: case 4: case 5: case 6:
            _vexaConnection_processDataMessage(c, frame, length);
            return;
        case kFrameSuccess:
        case kFrameFailure: {
            // The kind byte and a 4-byte response id must follow the header. Ids of 0 or less, and
            // frames arriving with no link, are ignored.
            if (length < kDxHeaderSize + 5) return;
            int32_t id = static_cast<int32_t>(_vexa_get_u32(frame + kDxHeaderSize + 1));
            if (id <= 0 || !link) return;
            vexaMsg reply = nullptr;
            // A success frame of exactly the header plus five bytes has no properties. It is
            // answered with the shared success message, which is not released here; for example,
            // such a frame with id 7 completes request 7.
            if (kind == kFrameSuccess && length == kDxHeaderSize + 5) {
                reply = sharedSuccess();
                if (reply != nullptr) link->processResponse(reply, id);
                return;
            }
            // Frames that fail to parse are dropped and their error cleared.
            if (_vexaMsg_createWithBytes(&reply, frame, length) != VEXA_OK) {
                _vexaLocalErrorStorage_Clear();
                return;
            }
            link->processResponse(reply, id);
            // processResponse receives the parsed reply, and this function's reference is released
            // afterwards.
            _vexaMsg_ReleasedDebug(reply);
            return;
        }
        case kFrameFlowRequest:
            // A flow request from the server is answered at once.
            if (link) link->sendFlowResponse();
            return;
        case kFrameRenegotiate:
            // The server asks an SSL link to renegotiate; other links ignore it.
            if (link) link->renegotiate();
            return;
        case kFrameAsyncCommand: {
            vexaMsg m = nullptr;
            if (_vexaMsg_createWithBytes(&m, frame, length) != VEXA_OK) {
                _vexaLocalErrorStorage_Clear();
                std::fputs("_ASYNC_CLIENT_CMD_, Invalid message!\n", stderr);
                std::fflush(stderr);
                return;
            }
            int64_t level = 0;
            // Only a byte or short "ctrc" changes the trace level, and not while setNoTrace is on.
            if (_vexaProp_getShort(m, "ctrc", &level) && !c->noTrace) c->traceLevel = static_cast<int32_t>(level);
            _vexaMsg_ReleasedDebug(m);
            return;
        }
        default:
            // 70 and unknown kinds are ignored.
            return;
    }
}

}  // namespace vex

namespace vex {

// Number of connections in the live list.
size_t _vexaConnection_liveCount() {
    auto& g = globals();
    std::lock_guard<std::mutex> lock(g.listMutex);
    return g.live.size();
}

// These wrappers give other files access to the helpers above.
void _vexaConnection_startConnectTimeoutThread(vexaConnectionImpl* c, int32_t millis) { startTimeoutWatcher(c, millis); }
bool _vexaConnection_notifyconnectTimeoutThread(vexaConnectionImpl* c) { return notifyTimeoutWatcher(c); }
void _vexaConnection_toLinkAddress(const vexaConnectionImpl* c, const vexaURL& url, vexaLinkAddress* out) {
    toLinkAddress(c, url, out);
}
void _vexaConnection_startHeartbeatChecker() { startHeartbeatChecker(); }
int32_t _vexaConnection_randomBelow100() { return randomBelow100(); }

// The heartbeat thread object is joinable from its start until stopThreads moves it out.
bool _vexaConnection_heartbeatCheckerRunning() {
    auto& g = globals();
    std::lock_guard<std::mutex> lock(g.threadMutex);
    return g.heartbeat.joinable();
}

}  // namespace vex
