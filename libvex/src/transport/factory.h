// The settings record behind a connection factory handle, its text form, and
// the choice of one server among load-balanced entries.
#pragma once

#include "ssl/params.h"
#include "transport/proxy.h"
#include "transport/url.h"
#include "vexa/types.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vex {

inline constexpr const char* kFactoryMetric = "com.kavro.kavjms.factory.metric";
inline constexpr const char* kConnectAttemptCount = "com.kavro.kavjms.connect.attemptcount";
inline constexpr const char* kConnectAttemptDelay = "com.kavro.kavjms.connect.attemptdelay";
inline constexpr const char* kConnectAttemptTimeout = "com.kavro.kavjms.connect.attempt.timeout";
inline constexpr const char* kRequestTimeout = "com.kavro.kavjms.request.timeout";
inline constexpr const char* kReconnectAttemptCount = "com.kavro.kavjms.reconnect.attemptcount";
inline constexpr const char* kReconnectAttemptDelay = "com.kavro.kavjms.reconnect.attemptdelay";
inline constexpr const char* kReconnectAttemptTimeout = "com.kavro.kavjms.reconnect.attempttimeout";

inline constexpr const char* kAdminURLPrefix = "<$admin>:";

// Load-balancing metrics.
enum : int32_t { VEXA_METRIC_NONE = 0, VEXA_METRIC_CONNECTIONS = 1, VEXA_METRIC_BYTES = 2 };

// Named 64-bit settings in the order they were first set (that order shows in
// the printed form).
class FactoryProperties {
public:
    void set(std::string_view name, int64_t value);
    std::optional<int64_t> get(std::string_view name) const;
    const std::vector<std::pair<std::string, int64_t>>& entries() const { return entries_; }
    // "name=value,name=value"
    std::string toString() const;

private:
    std::vector<std::pair<std::string, int64_t>> entries_;
};

// Text of a factory type 0..5 ("", "Queue", "Topic", "XA", "XAQueue", "XATopic"); "" for others.
const char* _vexaCFImpl_typeText(int32_t type);

class vexaCFImpl {
public:
    mutable std::recursive_mutex mutex;
    std::string url{kDefaultServerURL};
    std::optional<FactoryProperties> properties;
    std::optional<std::string> clientID;
    int32_t admin = 0;
    int32_t type = 0;
    std::optional<std::vector<std::string>> loadBalanceList;
    SSLParamsRef ssl;
    std::optional<vexaProxyInfo> proxy;

    // The setters with their rules; each records its failure under `caller`.
    vexa_status setType(int32_t value, const char* caller);
    vexa_status setServerURL(const char* text, const char* caller);
    vexa_status setClientID(const char* text, const char* caller);
    vexa_status setMetric(int32_t metric, const char* caller);
    void setProperty(const char* name, int32_t value);

    bool isLoadBalanced() const { return url.find('|') != std::string::npos; }
    // The entries the URL text splits into at '|', built once and kept.
    const std::vector<std::string>& loadBalancingEntries();

    // "QueueConnectionFactory[URL=...;clientID=...;Properties=...]" followed by
    // the SSL parameters' text form when there are any.
    std::string toString() const;
};

// What a server told a connection at login that matters for the choice.
struct vexaServerFigures {
    int32_t majorVersion = 0;
    int64_t connections = 0;
    int64_t bytes = 0;
};

// One connection to make: an entry of the factory's URL text and everything
// the connection takes from the factory and the caller.
struct vexaConnectRequest {
    std::string entry;
    vexaCFImpl* settings = nullptr;
    const char* user = nullptr;
    const char* password = nullptr;
    SSLParamsRef ssl;  // the caller's, else the factory's; may be absent
    const char* privateKeyPassword = nullptr;
    bool sslMaker = false;
};

// The connection step, passed in so that selection does not depend on how a
// connection is made.
struct vexaConnectStep {
    std::function<vexa_status(const vexaConnectRequest&, vexaConnection& out)> create;
    // Fails when the connection's handle no longer resolves.
    std::function<vexa_status(vexaConnection, vexaServerFigures& out)> figures;
    std::function<void(vexaConnection)> close;
};

// A uniformly random bit, for servers too old to report load figures.
bool _vexaCFImpl_randomBit();

// Whether `candidate` should replace `kept` (0: none kept yet).
bool _vexaCFImpl_isBetter(vexaCFImpl& settings, const vexaConnectStep& step, vexaConnection candidate,
                          vexaConnection kept);

// Connects to every load-balancing entry in order and returns the best
// connection; the others are closed. Fails only when no entry could be
// connected, and then no connection it made is left open.
vexa_status _vexaCFImpl_createConnection(vexaCFImpl& settings, const vexaConnectStep& step, vexaConnection& out,
                                         const char* user, const char* password, SSLParamsRef ssl,
                                         const char* privateKeyPassword, bool sslMaker);

// The step that makes real connections (`_vexaConnection_CreateWithFactory`),
// reads their login figures and closes them.
const vexaConnectStep& _vexaConnection_factoryStep();

// Creates and logs in a connection from one load-balancing entry with the
// factory's settings and the caller's user, password and SSL parameters.
vexa_status _vexaConnection_CreateWithFactory(const vexaConnectRequest& request, vexaConnection& out);

// The client trace lines written after a factory made a connection (when the
// connection's trace level is not 0).
void _vexaCFImpl_traceCreated(vexaCFImpl& settings, vexaConnection connection, const char* user,
                              const SSLParamsRef& ssl, bool sslMaker);

}  // namespace vex
