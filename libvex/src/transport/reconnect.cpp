// The fault-tolerant switch: when the link of a connection with several URLs
// breaks, its reader thread connects the same link to another server of the
// list, logs in with the same connection ID and replays the connection's
// state, then lets the requests that were waiting be sent again.
#include "foundation/error.h"
#include "foundation/timing.h"
#include "transport/connection.h"
#include "vexa/globals.h"
#include "vexa/internal/trace.h"

#include <algorithm>
#include <utility>

namespace vex {

namespace {

// The reconnect's own reference on the connection.
class Hold {
public:
    explicit Hold(vexaConnectionImpl* c) : c_(c) { _vexaObjectId_Retain(c_); }
    ~Hold() { _vexaObjectId_ReleaseEx(c_, false); }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

private:
    vexaConnectionImpl* c_;
};

}  // namespace

// Reader thread, link lock held.
vexa_status _vexaConnection_reconnect(vexaConnectionImpl* c) {
    Hold hold(c);
    // The heartbeat checker leaves the connection alone until the new login sets them.
    c->heartbeatInterval = 0;
    c->heartbeatTimeout = 0;
    if (!c->isFaultTolerant()) return VEXA_SERVER_NOT_CONNECTED;
    std::shared_ptr<vexaClientLink> link = c->currentLink();
    if (!link) return VEXA_SERVER_NOT_CONNECTED;

    vexaReconnectState state;
    std::vector<std::pair<int64_t, std::shared_ptr<vexaSessionSink>>> sessions;
    {
        std::lock_guard<std::mutex> g(c->sessionsMutex);
        for (auto& [id, sink] : c->sessions) sessions.emplace_back(id, sink);
    }
    for (auto& [id, sink] : sessions)
        if (!sink->sinkClosed() && sink->sinkTransactionUntouched()) state.transactions.writeVarLong(id);
    for (auto& [id, sink] : sessions)
        if (!sink->sinkClosed()) sink->sinkOnFTSwitch(&state.consumers);
    sessions.clear();

    const size_t count = c->urls.size();
    const size_t failed = c->activeUrl.load() % count;
    const int32_t attempts = std::max(1, c->attempts.reconnectCount);
    for (int32_t attempt = 1; attempt <= attempts && !c->closed; ++attempt) {
        _vexa_Sleep(_vexaConnection_randomBelow100() + c->attempts.reconnectDelay);
        // From the URL after the failed one round to the failed one itself.
        for (size_t step = 1; step <= count && !c->closed; ++step) {
            size_t index = (failed + step) % count;
            c->activeUrl = index;
            if (c->attempts.reconnectTimeout > 0)
                _vexaConnection_startConnectTimeoutThread(c, c->attempts.reconnectTimeout);
            vexaLinkAddress address;
            _vexaConnection_toLinkAddress(c, c->urls[index], &address);
            vexa_status st = link->reconnect(address);
            if (st != VEXA_OK) {
                _vexaConnection_notifyconnectTimeoutThread(c);
                continue;
            }
            bool serverFailure = false;
            std::string failureText;
            st = _vexaConnection_doInitMsg(c, *link, &state, &serverFailure, &failureText);
            if (st == VEXA_OK) {
                _vexaConnection_notifyconnectTimeoutThread(c);
                link->setPing(c->pingInterval);
                c->switchToReport = true;
                // They resend, or fail when their caller did not allow it.
                link->pushRequests(VEXA_RESPONSE_SWITCHED);
                if (c->heartbeatInterval > 0 && c->heartbeatTimeout > 0) _vexaConnection_startHeartbeatChecker();
                _vexaLocalErrorStorage_Clear();
                return VEXA_OK;
            }
            // A server that rejects the login counts as an unreachable one.
            link->closeSocket();
            _vexaConnection_notifyconnectTimeoutThread(c);
        }
    }
    return VEXA_SERVER_NOT_CONNECTED;
}

// Reader thread, after the switch, with the link lock free: the listener may
// call back into the connection.
void vexaConnectionImpl::linkSwitched(vexaClientLink&) {
    if (!switchToReport.exchange(false)) return;
    vexa_bool report = VEXA_FALSE;
    if (vexa_getExceptionOnFTSwitch(&report) != VEXA_OK || !report) return;
    vexaExceptionListener l;
    void* closure;
    {
        std::lock_guard<std::mutex> g(listenerMutex);
        l = listener;
        closure = listenerClosure;
    }
    if (l == nullptr) return;
    int32_t trace = traceLevel;
    long long conid = connectionId.load();
    if (trace) _vexClientTrace(trace, "before exception callback conn=%lld status=%s", conid, "Reconnected");
    l(_vexaObjectId_GetId(this), VEXA_SERVER_RECONNECTED, closure);
    if (trace) _vexClientTrace(trace, "after exception callback conn=%lld status=%s", conid, "Reconnected");
}

}  // namespace vex
