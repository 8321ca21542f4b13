// Connections: the login over a link, start and stop, close, client IDs, the
// lost-link path to the exception listener, the tables through which incoming
// messages reach sessions and consumers, temporary destinations, and the
// library-wide heartbeat checker and dups-ok thread.
#pragma once

#include "foundation/handles.h"
#include "ssl/params.h"
#include "transport/link.h"
#include "transport/proxy.h"
#include "transport/url.h"
#include "vexa/conn.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vex {

// A session as the connection sees it. Sessions (a higher area) register one.
class vexaSessionSink {
public:
    virtual ~vexaSessionSink() = default;
    virtual bool sinkClosed() const = 0;
    virtual void sinkStart() = 0;
    virtual void sinkStop() = 0;
    virtual void sinkClose() = 0;
    // Sends the pending dups-ok acknowledgements.
    virtual void sinkSendPendingAcks() = 0;
    // A transacted session that has not sent or received anything yet: its
    // transaction may continue on another server.
    virtual bool sinkTransactionUntouched() const = 0;
    // Before the login to another server: drops what was queued and writes the
    // consumers' activation state.
    virtual void sinkOnFTSwitch(Stream* consumerState) = 0;
};

// A consumer as the connection sees it: where delivered messages go.
class vexaConsumerSink {
public:
    virtual ~vexaConsumerSink() = default;
    virtual bool sinkClosed() const = 0;
    // Takes over one reference to the message.
    virtual void sinkDeliver(vexaMsg message) = 0;
};

// A temporary destination the connection made.
struct vexaTempDest {
    std::string name;
    int32_t type = 1;  // 1 queue, 2 topic
    int64_t sessionId = 0;
    int32_t receivers = 0;
    bool deleted = false;
};

// What a connection takes from its factory.
struct vexaConnectionParams {
    int32_t type = 0;  // factory type 0..5
    bool admin = false;
    std::string clientId;  // the factory's, else empty
    // The factory's property table (attempt settings), when it has one.
    std::optional<std::vector<std::pair<std::string, int64_t>>> properties;
    // SSL parameters (the caller's or the factory's); absent ones count as
    // fresh default parameters when an SSL link needs them.
    SSLParamsRef ssl;
    SecretText privateKeyPassword;
    std::optional<vexaProxyInfo> proxy;
};

struct vexaAttemptSettings {
    int32_t connectCount = 2, connectDelay = 250, connectTimeout = 0;
    int32_t reconnectCount = 2, reconnectDelay = 250, reconnectTimeout = 0;
    int32_t requestTimeout = kDefaultRequestTimeout;  // ms; 0: no limit
};
// Library-wide values and the factory's property table, with their floors.
vexaAttemptSettings _vexaConnection_setConnectAttemptParms(
    const std::optional<std::vector<std::pair<std::string, int64_t>>>& properties);

// Text of a failure reply (or a missing or wrong one) and its status.
void _vexa_buildException(vexaMsg reply, std::string* text, vexa_status* status);

struct vexaSSLConnData;
// Frees loaded SSL data where its type is complete.
struct vexaSSLConnDataFree {
    void operator()(vexaSSLConnData* data) const;
};
struct vexaConnectionImpl;
using vexaConnectionRef = vexaConnectionImpl*;

// Connections and their metadata share the connection handle kind.
struct vexaConnKindHeader : vexaObjectId {
    bool isMetaData = false;
};

struct vexaConnectionMetaDataImpl : vexaConnKindHeader {
    vexaConnectionMetaDataImpl() { isMetaData = true; }
    vexaConnectionImpl* connection = nullptr;  // holds a reference
    std::vector<std::pair<std::string, std::string>> jmsxProperties;
    std::string providerVersion;  // valid until the next call
};

struct vexaConnectionImpl : vexaConnKindHeader, vexaLinkOwner {
    // identity
    std::atomic<int64_t> connectionId{0};
    std::optional<std::string> user;
    SecretText password;  // kept for reconnect logins; wiped when freed
    bool hasPassword = false;
    std::optional<std::string> clientId;
    bool loggedInWithClientId = false;

    std::vector<vexaURL> urls;
    std::atomic<size_t> activeUrl{0};
    vexaConnectionParams params;
    bool xa = false;
    bool admin = false;
    vexaAttemptSettings attempts;
    int32_t requestTimeout = kDefaultRequestTimeout;  // ms; 0: no limit
    // Bytes a close could not write before its bound (reported by the close).
    size_t closeUnwritten = 0;

    // server facts
    std::string version;
    int16_t major = 0, minor = 0, update = 0, build = 0;
    int32_t pingInterval = 0;
    std::atomic<int32_t> heartbeatInterval{0}, heartbeatTimeout{0};
    int64_t conns = 0, bytes = 0;
    int64_t clockOffset = 0;
    bool secure = false, pfc = false, compc = false, sau = false, ctd = false;
    int32_t npsmd = 0;
    std::atomic<int32_t> protocolLevel{0};

    std::atomic<int32_t> traceLevel{0};
    // Set by a reconnect for the reader to tell the listener once the link lock is free.
    std::atomic<bool> switchToReport{false};
    bool noTrace = false;

    // state
    std::atomic<bool> started{false}, closed{false}, closing{false}, stopping{false};
    bool clientIdSettable = true;
    bool clientIdAssignable = false;
    std::atomic<bool> heartbeatTerminated{false};
    std::atomic<int32_t> terminationReason{0};
    bool newTempDests = true;

    std::recursive_mutex connMutex;  // the record
    std::mutex sessionsMutex, consumersMutex, tempMutex, inFlightMutex;
    std::map<int64_t, std::shared_ptr<vexaSessionSink>> sessions;
    std::map<int64_t, std::shared_ptr<vexaSessionSink>> dupsOkSessions;
    std::unordered_map<int64_t, std::shared_ptr<vexaConsumerSink>> consumers;
    std::map<std::string, vexaTempDest> tempDests;
    std::set<int32_t> inFlight;  // start and stop request IDs

    std::mutex listenerMutex;
    vexaExceptionListener listener = nullptr;
    void* listenerClosure = nullptr;

    std::shared_ptr<vexaClientLink> link;
    std::mutex linkMutex;  // guards the pointer itself
    // Certificates and keys for SSL links, loaded once from the parameters.
    std::unique_ptr<vexaSSLConnData, vexaSSLConnDataFree> sslData;

    // connect-timeout watcher
    std::mutex timeoutMutex;
    std::condition_variable timeoutCond;
    std::thread timeoutThread;
    bool timeoutOutcome = false;
    vexa_status timeoutError = VEXA_OK;
    std::string timeoutText;

    vexaConnectionMetaDataImpl* metadata = nullptr;
    bool creationReleased = false;  // the application's reference was dropped by its close

    vexaConnectionImpl() = default;
    ~vexaConnectionImpl() override;

    // vexaLinkOwner
    void linkFrame(vexaClientLink& link, const uint8_t* frame, uint32_t length) override;
    void linkLost(vexaClientLink& link, vexa_status status) override;
    vexa_status linkReconnect(vexaClientLink& link) override;
    bool linkFaultTolerant() const override { return isFaultTolerant(); }
    void linkSwitched(vexaClientLink& link) override;
    int64_t linkConnectionId() const override { return connectionId.load(); }
    std::string linkTerminatedText() const override;
    void linkProtocolLevel(int32_t level) override { protocolLevel = level; }
    vexaSSLConnData* linkSSLData() override { return sslData.get(); }
    const vexaProxyInfo* linkProxy() const override { return params.proxy ? &*params.proxy : nullptr; }
    std::string linkUserName() const override { return user ? *user : std::string(); }
    void linkRetainOwner() override { _vexaObjectId_Retain(this); }
    void linkReleaseOwner() override { _vexaObjectId_ReleaseEx(this, false); }

    std::shared_ptr<vexaClientLink> currentLink();
    bool isFaultTolerant() const { return urls.size() > 1; }
};

// What a reconnecting login replays.
struct vexaReconnectState {
    Stream transactions{64};  // "txok": IDs of transacted sessions that may continue
    Stream consumers{256};    // "qcstate": activation state of the consumers
};

// Sends the login (with the reconnect state when given) and reads the reply.
// *serverFailure is set when the server answered with a failure.
vexa_status _vexaConnection_doInitMsg(vexaConnectionImpl* connection, vexaClientLink& link,
                                      const vexaReconnectState* state, bool* serverFailure,
                                      std::string* failureText);
// The connect-timeout watcher of one connect or reconnect attempt.
void _vexaConnection_startConnectTimeoutThread(vexaConnectionImpl* connection, int32_t millis);
// Reports the attempt's outcome; true when the watcher had fired.
bool _vexaConnection_notifyconnectTimeoutThread(vexaConnectionImpl* connection);
void _vexaConnection_toLinkAddress(const vexaConnectionImpl* connection, const vexaURL& url,
                                   vexaLinkAddress* out);
void _vexaConnection_startHeartbeatChecker();
// Random 0..99 (the extra wait before each attempt pass).
int32_t _vexaConnection_randomBelow100();
// The reader's fault-tolerant switch to another server of the list.
vexa_status _vexaConnection_reconnect(vexaConnectionImpl* connection);

// Creates and logs in a connection; *out is its new handle.
vexa_status _vexaConnection_create(vexaConnection* out, const vexaConnectionParams& params, const char* url,
                                   const char* clientId, const char* user, const char* password);
vexa_status _vexaConnection_close(vexaConnectionImpl* connection, bool afterFailure, bool fromApi);
vexa_status _vexaConnection_start(vexaConnectionImpl* connection);
vexa_status _vexaConnection_stop(vexaConnectionImpl* connection);
void _vexaConnection_onDisconnected(vexaConnectionImpl* connection, vexa_status status);
std::string _vexaConnection_getTerminatedText(const vexaConnectionImpl* connection);
void _vexaConnection_processMessage(vexaConnectionImpl* connection, const uint8_t* frame, uint32_t length);
void _vexaConnection_setNoTrace(vexaConnectionImpl* connection, bool on);

// A request on the connection's link with the connection's request timeout:
// the reply when it is a success, else the failure's status with its text
// recorded under `caller`.
vexa_status _vexaConnection_request(vexaConnectionImpl* connection, vexaMsg request, const char* caller,
                                    vexaMsg* reply, std::function<void(vexaMsg)> callback = nullptr);
// Sends a message that wants no reply.
// `urgent` false (a producer's message): it may wait for the batch of a burst.
vexa_status _vexaConnection_sendNoReply(vexaConnectionImpl* connection, vexaMsg message, bool urgent = true);
// An encoded frame that awaits no reply; `urgent` false lets it join a burst's batch.
vexa_status _vexaConnection_sendFrame(vexaConnectionImpl* connection, const uint8_t* frame, size_t length,
                                      bool urgent);

// The session creation request: the server's session ID and message-ID prefix.
vexa_status _vexaConnection_createSessionRequest(vexaConnectionImpl* connection, int32_t sessionType,
                                                 bool transacted, int32_t ackMode, bool xa, int64_t* sessionId,
                                                 std::string* messageIdPrefix);
void _vexaConnection_addSession(vexaConnectionImpl* connection, int64_t sessionId,
                                std::shared_ptr<vexaSessionSink> session, bool dupsOk);
void _vexaConnection_closeSession(vexaConnectionImpl* connection, int64_t sessionId);
std::shared_ptr<vexaSessionSink> _vexaConnection_getSession(vexaConnectionImpl* connection, int64_t sessionId);
std::vector<std::shared_ptr<vexaSessionSink>> _vexaConnection_getAllSessions(vexaConnectionImpl* connection);
void _vexaConnection_addConsumer(vexaConnectionImpl* connection, int64_t consumerId,
                                 std::shared_ptr<vexaConsumerSink> consumer);
void _vexaConnection_removeConsumer(vexaConnectionImpl* connection, int64_t consumerId);
std::shared_ptr<vexaConsumerSink> _vexaConnection_getConsumer(vexaConnectionImpl* connection, int64_t consumerId);

void _vexaConnection_addTempDest(vexaConnectionImpl* connection, const vexaTempDest& dest);
void _vexaConnection_removeTempDest(vexaConnectionImpl* connection, const std::string& name);
bool _vexaConnection_isValidTempDest(vexaConnectionImpl* connection, const std::string& name);
// Deletes at the server; `temporary` says whether the destination is one.
vexa_status _vexaConnection_destroyTempDest(vexaConnectionImpl* connection, const std::string& name,
                                            bool temporary);
// Deletes a temporary destination described by its own record (its receiver
// count included), whether or not the connection keeps it in its table.
vexa_status _vexaConnection_destroyTempDest(vexaConnectionImpl* connection, const vexaTempDest& dest);

// Delivery of a data frame by its delivery list (reader thread).
void _vexaConnection_processDataMessage(vexaConnectionImpl* connection, const uint8_t* frame, uint32_t length);

// Started with the first dups-ok session; stops with the last connection.
void _vexaConnection_startDupsOkThread();

// The library-wide connection list (for tests and the threads).
size_t _vexaConnection_liveCount();
bool _vexaConnection_heartbeatCheckerRunning();


}  // namespace vex
