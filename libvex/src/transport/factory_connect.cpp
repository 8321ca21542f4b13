// Connections made by factories: one connection for a load-balancing entry,
// the figures the choice between servers reads, and the trace lines written
// once a connection is made.
#include "foundation/error.h"
#include "foundation/handles.h"
#include "transport/connection.h"
#include "transport/factory.h"
#include "vexa/internal/trace.h"

namespace vex {

namespace {

// The connection record behind a handle, with a reference for the caller.
class ConnectionRef {
public:
    // Releases the reference taken by lookup, so the connection record is held only while this
    // object lives.
    ~ConnectionRef() {
        if (object_ != nullptr) _vexaObjectId_ReleaseEx(object_, false);
    }
    // Returns null both when the handle does not resolve and when it resolves to a metadata
    // connection. In the second case the reference is still kept and the destructor releases it.
    vexaConnectionImpl* lookup(vexaConnection handle) {
        vexaObjectId* h = nullptr;
        if (_vexaObjectId_GetEx(handle, VEXA_KIND_CONNECTION, &h, false) != VEXA_OK) return nullptr;
        object_ = h;
        auto* header = static_cast<vexaConnKindHeader*>(h);
        return header->isMetaData ? nullptr : static_cast<vexaConnectionImpl*>(header);
    }

private:
    vexaObjectId* object_ = nullptr;
};

}  // namespace

// Copies the factory's settings into fresh connection parameters under the factory mutex, so later
// factory changes do not reach a connection already being made.
vexa_status _vexaConnection_CreateWithFactory(const vexaConnectRequest& request, vexaConnection& out) {
    vexaConnectionParams params;
    const char* clientId = nullptr;
    if (request.settings != nullptr) {
        vexaCFImpl& cf = *request.settings;
        std::lock_guard lock(cf.mutex);
        params.type = cf.type;
        params.admin = cf.admin != 0;
        if (cf.clientID) params.clientId = *cf.clientID;
        if (cf.properties) params.properties = cf.properties->entries();
        params.proxy = cf.proxy;
    }
    // SSL parameters and private-key password come from the request, already chosen by the caller,
    // not read from the factory here.
    params.ssl = request.ssl;
    if (request.privateKeyPassword != nullptr) params.privateKeyPassword.assign(request.privateKeyPassword);
    out = 0;
    vexa_status status =
        _vexaConnection_create(&out, params, request.entry.c_str(), clientId, request.user, request.password);
    if (status != VEXA_OK) _vexaLocalErrorString_Write("_vexaConnection_CreateWithFactory", nullptr);
    return status;
}

const vexaConnectStep& _vexaConnection_factoryStep() {
    // Built once on the first call and shared after that. The figures step reads version and load
    // counts under the connection's own mutex, and fails with VEXA_INVALID_ARG for a handle that
    // no longer resolves or is a metadata connection.
    static const vexaConnectStep step{
        _vexaConnection_CreateWithFactory,
        [](vexaConnection handle, vexaServerFigures& out) {
            ConnectionRef ref;
            vexaConnectionImpl* c = ref.lookup(handle);
            if (c == nullptr) return VEXA_INVALID_ARG;
            std::lock_guard lock(c->connMutex);
            out.majorVersion = c->major;
            out.connections = c->conns;
            out.bytes = c->bytes;
            return VEXA_OK;
        },
        [](vexaConnection handle) { vexaConnection_Close(handle); },
    };
    return step;
}

void _vexaCFImpl_traceCreated(vexaCFImpl& settings, vexaConnection connection, const char* user,
                              const SSLParamsRef& ssl, bool sslMaker) {
    ConnectionRef ref;
    vexaConnectionImpl* c = ref.lookup(connection);
    if (c == nullptr) return;
    // Nothing is formatted when the trace level is 0 or the handle does not resolve.
    int32_t level = c->traceLevel.load();
    if (level == 0) return;
    std::string factoryText = settings.toString();
    const char* typeText = _vexaCFImpl_typeText(settings.type);
    long long id = c->connectionId.load();
    long long offset = c->clockOffset;
    const char* userText = user != nullptr ? user : "{not set}";
    auto link = c->currentLink();
    // The SSL line names the parameters and adds "SSL" for SSL makers. Other links get the plain
    // line without parameters.
    if (link && link->protocol() == kLinkSsl) {
        std::string sslText = ssl ? ssl.get()->toString() : std::string("{not set}");
        _vexClientTrace(level, "%s Create%sConnection%s SSLParams=[%s] conn=%lld user=%s UTC offset=%lld",
                        factoryText.c_str(), typeText, sslMaker ? "SSL" : "", sslText.c_str(), id, userText, offset);
    } else {
        _vexClientTrace(level, "%s Create%sConnection conn=%lld %s%s UTC offset=%lld", factoryText.c_str(), typeText,
                        id, "user=", userText, offset);
    }
    // The proxy line is written only when a proxy host is set, under the factory mutex, after the
    // main line.
    std::lock_guard lock(settings.mutex);
    if (settings.proxy && settings.proxy->host) {
        const char* proxyUser = settings.proxy->user ? settings.proxy->user->c_str() : "{not set}";
        _vexClientTrace(level, "%s Connection conn=%lld is using SSL proxy host=%s port=%d username=%s",
                        factoryText.c_str(), id, settings.proxy->host->c_str(), settings.proxy->hostPort(),
                        proxyUser);
    }
}

}  // namespace vex
