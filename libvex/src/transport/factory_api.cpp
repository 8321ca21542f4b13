// Public entry points of connection factories.
#include "ssl/public_call.h"
#include "transport/factory.h"
#include "transport/factory_object.h"
#include "vexa/factory.h"

#include <cstdio>
#include <memory>
#include <new>

using namespace vex;

namespace {

// Every entry point goes through _vexaPublic_call with the factory kind, the caller's name for
// error records, and the text recorded when the handle does not resolve. The body sees only the
// vexaCFImpl inside the registered object, and whatever status it returns is what the entry point
// returns.
template <class Body>
vexa_status withFactory(vexaConnectionFactory handle, const char* name, Body body,
                        const char* invalidText = "Invalid factory.") {
    // Only SetMetric passes its own invalid-handle text. Every other caller here keeps the default
    // "Invalid factory.".
    return _vexaPublic_call<vexaConnectionFactoryObject>(handle, VEXA_KIND_FACTORY, name, invalidText,
                                                         [&](vexaConnectionFactoryObject& f) { return body(f.impl); });
}

// Every connection maker: the factory's SSL parameters and private-key
// password unless the caller gave parameters; the kind of connection follows
// the factory's type, not the maker's name.
vexa_status makeConnection(const char* name, vexaConnectionFactory factory, vexaConnection* connection,
                           const char* user, const char* password, bool sslMaker, vexaSSLParams sslParams,
                           const char* privateKeyPassword) {
    // Shared by all twelve makers. They differ only in the recorded name and the SSL flag, and the
    // kind of connection follows the factory's type.
    return withFactory(factory, name, [&](vexaCFImpl& cf) {
        // A null out pointer is rejected before *connection is cleared, so nothing is written
        // through it. A non-null one reads 0 on every later failure.
        if (connection == nullptr) {
            _vexaLocalErrorString_Write(name, "Invalid connection.");
            return VEXA_INVALID_ARG;
        }
        *connection = 0;
        // Stays empty unless an SSL maker got a non-zero handle that resolves. An empty reference
        // leaves the factory's own parameters in force.
        SSLParamsRef ssl;
        // A zero sslParams is not an error for SSL makers, because the condition stops early. Only
        // a non-zero handle that fails to resolve is rejected.
        if (sslMaker && sslParams != 0 && _vexaSSLParams_get(sslParams, ssl) != VEXA_OK) {
            _vexaLocalErrorString_Write(name, "Invalid SSLParams.");
            return VEXA_INVALID_ARG;
        }
        vexaConnection made = 0;
        // The caller's private-key password goes along only with the caller's own parameters. For
        // example, CreateConnectionSSL(f, &c, u, p, 0, "pw") passes nullptr, not "pw", because ssl
        // stays empty.
        vexa_status status = _vexaCFImpl_createConnection(cf, _vexaConnection_factoryStep(), made, user, password, ssl,
                                                          ssl ? privateKeyPassword : nullptr, sslMaker);
        // On failure the selection's status is returned unchanged and *connection keeps the 0
        // written above.
        if (status != VEXA_OK) {
            _vexaLocalErrorString_Write(name, nullptr);
            return status;
        }
        // Tracing runs only after success and is given the parameters in force: the caller's if
        // resolved, otherwise the factory's.
        _vexaCFImpl_traceCreated(cf, made, user, ssl ? ssl : cf.ssl, sslMaker);
        *connection = made;
        return VEXA_OK;
    });
}

// Reads one proxy setting; the factory must have SSL parameters.
template <class Read>
vexa_status getProxy(vexaConnectionFactory factory, const char* name, const void* out, Read read) {
    // Every proxy getter requires the factory to hold SSL parameters, even though the proxy record
    // is kept separately. Without them the getters fail with VEXA_INVALID_ARG instead of returning
    // empty values.
    return withFactory(factory, name, [&](vexaCFImpl& cf) {
        std::lock_guard lock(cf.mutex);
        if (!cf.ssl || out == nullptr) {
            _vexaLocalErrorString_Write(name, "Invalid argument.");
            return VEXA_INVALID_ARG;
        }
        // With no proxy record yet, read gets nullptr and each getter writes its empty value
        // (nullptr text or port 0). The text pointers it writes point into the factory's proxy
        // record; they are not copies.
        read(cf.proxy ? &*cf.proxy : nullptr);
        return VEXA_OK;
    });
}

// Shared by the attempt and timeout setters. The value goes to vexaCFImpl::setProperty, which
// returns nothing, so only a handle that does not resolve makes these fail.
vexa_status setProperty(vexaConnectionFactory factory, const char* name, const char* property, int32_t value) {
    return withFactory(factory, name, [&](vexaCFImpl& cf) {
        cf.setProperty(property, value);
        return VEXA_OK;
    });
}

}  // namespace

// Resolves the handle only as a factory kind. The reference in out is what keeps the object for
// the caller.
vexa_status vex::_vexaConnectionFactory_lookup(vexaConnectionFactory handle,
                                               vexaHandleRef<vexaConnectionFactoryObject>& out) {
    return out.lookup(handle, VEXA_KIND_FACTORY);
}

vexa_status vex::_vexaConnectionFactory_CreateEx(vexaConnectionFactory* out, const char* url, int32_t destinationKind,
                                                 bool xa, const char* clientID, int32_t metric, int32_t connectCount,
                                                 int32_t connectDelay, int32_t connectTimeout, int32_t reconnectCount,
                                                 int32_t reconnectDelay, int32_t reconnectTimeout,
                                                 vexaSSLParams sslParams) {
    const char* name = "_vexaConnectionFactory_CreateEx";
    // Checked before any factory exists, so nothing has to be destroyed on this path.
    if (out == nullptr) {
        _vexaLocalErrorString_Write(name, "Invalid argument.");
        return VEXA_INVALID_ARG;
    }
    // Queue maps to 1 (XA 4), topic to 2 (XA 5), and generic to 0 (XA 3), matching the type texts;
    // for example, kind 2 with xa gives 5, "XATopic".
    int32_t type;
    switch (destinationKind) {
        case 1: type = xa ? 4 : 1; break;
        case 2: type = xa ? 5 : 2; break;
        case 0: type = xa ? 3 : 0; break;
        // Any other kind fails with VEXA_EXCEPTION rather than VEXA_INVALID_ARG, and before a
        // factory is created.
        default:
            _vexaLocalErrorString_Write(name, "Destination is neither Queue or Topic");
            return VEXA_EXCEPTION;
    }
    // Goes through the public create so the object is registered and the public setters below can
    // find it by handle.
    vexaConnectionFactory factory = vexaConnectionFactory_Create();
    if (factory == 0) {
        _vexaLocalErrorString_Write(name, nullptr);
        return VEXA_NO_MEMORY;
    }
    // Every setter in the order of the arguments; the first failure stops.
    vexa_status status = vexaConnectionFactory_SetServerURL(factory, url);
    // Each setter runs only while all earlier ones succeeded, so the status kept is the first
    // failure.
    if (status == VEXA_OK) status = vexaConnectionFactory_SetType(factory, type);
    if (status == VEXA_OK) status = vexaConnectionFactory_SetClientID(factory, clientID);
    if (status == VEXA_OK) status = vexaConnectionFactory_SetMetric(factory, metric);
    if (status == VEXA_OK) status = vexaConnectionFactory_SetConnectAttemptCount(factory, connectCount);
    if (status == VEXA_OK) status = vexaConnectionFactory_SetConnectAttemptDelay(factory, connectDelay);
    if (status == VEXA_OK) status = vexaConnectionFactory_SetConnectAttemptTimeout(factory, connectTimeout);
    if (status == VEXA_OK) status = vexaConnectionFactory_SetReconnectAttemptCount(factory, reconnectCount);
    if (status == VEXA_OK) status = vexaConnectionFactory_SetReconnectAttemptDelay(factory, reconnectDelay);
    if (status == VEXA_OK) status = vexaConnectionFactory_SetReconnectAttemptTimeout(factory, reconnectTimeout);
    // A zero handle skips this setter and leaves the factory without SSL parameters instead of
    // failing.
    if (status == VEXA_OK && sslParams != 0) status = vexaConnectionFactory_SetSSLParams(factory, sslParams);
    // On any failure the partly set-up factory is destroyed and *out is left untouched, so the
    // caller never gets a half-configured handle.
    if (status != VEXA_OK) {
        _vexaLocalErrorString_Write(name, nullptr);
        vexaConnectionFactory_Destroy(factory);
        return status;
    }
    *out = factory;
    return VEXA_OK;
}

extern "C" {

// Returns 0 when no object can be made; CreateEx reports that case as VEXA_NO_MEMORY.
vexaConnectionFactory vexaConnectionFactory_Create(void) {
    return _vexaPublic_createRegistered<vexaConnectionFactoryObject>(VEXA_KIND_FACTORY, "vexaConnectionFactory_Create");
}

vexa_status vexaConnectionFactory_Destroy(vexaConnectionFactory factory) {
    return _vexaPublic_destroy<vexaConnectionFactoryObject>(factory, VEXA_KIND_FACTORY, "vexaConnectionFactory_Destroy");
}

// Range checks and the error record belong to vexaCFImpl::setType, which records failures under
// this function's name.
vexa_status vexaConnectionFactory_SetType(vexaConnectionFactory factory, int32_t type) {
    const char* name = "vexaConnectionFactory_SetType";
    return withFactory(factory, name, [&](vexaCFImpl& cf) { return cf.setType(type, name); });
}

// The null check comes before the lock. The type is then read under the factory mutex, the same
// one the connection path holds while copying settings.
vexa_status vexaConnectionFactory_GetType(vexaConnectionFactory factory, int32_t* type) {
    const char* name = "vexaConnectionFactory_GetType";
    return withFactory(factory, name, [&](vexaCFImpl& cf) {
        if (type == nullptr) {
            _vexaLocalErrorString_Write(name, "Invalid type");
            return VEXA_INVALID_ARG;
        }
        std::lock_guard lock(cf.mutex);
        *type = cf.type;
        return VEXA_OK;
    });
}

// The URL's rules live in vexaCFImpl::setServerURL. A '|' in the stored text is what makes
// isLoadBalanced true.
vexa_status vexaConnectionFactory_SetServerURL(vexaConnectionFactory factory, const char* url) {
    const char* name = "vexaConnectionFactory_SetServerURL";
    return withFactory(factory, name, [&](vexaCFImpl& cf) { return cf.setServerURL(url, name); });
}

// The client ID rules and their error record belong to vexaCFImpl::setClientID.
vexa_status vexaConnectionFactory_SetClientID(vexaConnectionFactory factory, const char* clientID) {
    const char* name = "vexaConnectionFactory_SetClientID";
    return withFactory(factory, name, [&](vexaCFImpl& cf) { return cf.setClientID(clientID, name); });
}

// Metric checking is in vexaCFImpl::setMetric. This is the only entry point that records the
// lowercase "invalid factory" for a handle that does not resolve.
vexa_status vexaConnectionFactory_SetMetric(vexaConnectionFactory factory, int32_t metric) {
    const char* name = "vexaConnectionFactory_SetMetric";
    return withFactory(
        factory, name, [&](vexaCFImpl& cf) { return cf.setMetric(metric, name); }, "invalid factory");
}

// The attempt count, delay and timeout setters store the value as given, negative or zero
// included, widened to 64 bits under their property name.
vexa_status vexaConnectionFactory_SetConnectAttemptCount(vexaConnectionFactory factory, int32_t count) {
    return setProperty(factory, "vexaConnectionFactory_SetConnectAttemptCount", kConnectAttemptCount, count);
}

vexa_status vexaConnectionFactory_SetConnectAttemptDelay(vexaConnectionFactory factory, int32_t milliseconds) {
    return setProperty(factory, "vexaConnectionFactory_SetConnectAttemptDelay", kConnectAttemptDelay, milliseconds);
}

vexa_status vexaConnectionFactory_SetConnectAttemptTimeout(vexaConnectionFactory factory, int32_t milliseconds) {
    return setProperty(factory, "vexaConnectionFactory_SetConnectAttemptTimeout", kConnectAttemptTimeout,
                       milliseconds);
}

vexa_status vexaConnectionFactory_SetReconnectAttemptCount(vexaConnectionFactory factory, int32_t count) {
    return setProperty(factory, "vexaConnectionFactory_SetReconnectAttemptCount", kReconnectAttemptCount, count);
}

vexa_status vexaConnectionFactory_SetReconnectAttemptDelay(vexaConnectionFactory factory, int32_t milliseconds) {
    return setProperty(factory, "vexaConnectionFactory_SetReconnectAttemptDelay", kReconnectAttemptDelay,
                       milliseconds);
}

vexa_status vexaConnectionFactory_SetReconnectAttemptTimeout(vexaConnectionFactory factory, int32_t milliseconds) {
    return setProperty(factory, "vexaConnectionFactory_SetReconnectAttemptTimeout", kReconnectAttemptTimeout,
                       milliseconds);
}

// Unlike the attempt setters, this clamps: a negative or zero timeout is stored as 0, so -5
// becomes 0 while 250 stays 250.
vexa_status vexaConnectionFactory_SetRequestTimeout(vexaConnectionFactory factory, int32_t milliseconds) {
    return setProperty(factory, "vexaConnectionFactory_SetRequestTimeout", kRequestTimeout,
                       milliseconds > 0 ? milliseconds : 0);
}

// The parameters are resolved before the factory mutex is taken. A handle that fails to resolve
// leaves any parameters already set in place.
vexa_status vexaConnectionFactory_SetSSLParams(vexaConnectionFactory factory, vexaSSLParams sslParams) {
    const char* name = "vexaConnectionFactory_SetSSLParams";
    return withFactory(factory, name, [&](vexaCFImpl& cf) {
        SSLParamsRef params;
        if (_vexaSSLParams_get(sslParams, params) != VEXA_OK) {
            _vexaLocalErrorString_Write(name, "Invalid sslparams.");
            return VEXA_INVALID_ARG;
        }
        std::lock_guard lock(cf.mutex);
        cf.ssl = params;
        return VEXA_OK;
    });
}

// Requires SSL parameters already on the factory. The password is written into the parameters
// object it holds, taking the factory mutex first and then the parameters' own mutex.
vexa_status vexaConnectionFactory_SetPkPassword(vexaConnectionFactory factory, const char* password) {
    const char* name = "vexaConnectionFactory_SetPkPassword";
    return withFactory(factory, name, [&](vexaCFImpl& cf) {
        std::lock_guard lock(cf.mutex);
        if (!cf.ssl) {
            _vexaLocalErrorString_Write(name, "Invalid factory.");
            return VEXA_INVALID_ARG;
        }
        SSLParams* params = cf.ssl.get();
        std::lock_guard paramsLock(params->mutex);
        // A null password is stored as empty text rather than rejected.
        params->password.assign(password == nullptr ? "" : password);
        return VEXA_OK;
    });
}

// Creates the proxy record on first use, then sets host and port, passing nullptr for user and
// password.
vexa_status vexaConnectionFactory_SetSSLProxy(vexaConnectionFactory factory, const char* host, int32_t port) {
    const char* name = "vexaConnectionFactory_SetSSLProxy";
    return withFactory(factory, name, [&](vexaCFImpl& cf) {
        // Ports 0..65535 are accepted, so the cast to uint16_t below cannot wrap; 70000 or -1
        // fails with VEXA_INVALID_PORT.
        if (port < 0 || port > 65535) {
            _vexaLocalErrorString_Write(name, "Invalid port %d", port);
            return VEXA_INVALID_PORT;
        }
        std::lock_guard lock(cf.mutex);
        if (!cf.proxy) cf.proxy.emplace();
        vexa_status status = _vexaProxyInfo_Set(*cf.proxy, host, 0, static_cast<uint16_t>(port), nullptr, nullptr);
        if (status != VEXA_OK) _vexaLocalErrorString_Write(name, nullptr);
        return status;
    });
}

// Neither proxy setter needs SSL parameters, unlike the getters. This one creates the record on
// first use and passes only user and password, with null host and port 0.
vexa_status vexaConnectionFactory_SetSSLProxyAuth(vexaConnectionFactory factory, const char* user,
                                                  const char* password) {
    const char* name = "vexaConnectionFactory_SetSSLProxyAuth";
    return withFactory(factory, name, [&](vexaCFImpl& cf) {
        std::lock_guard lock(cf.mutex);
        if (!cf.proxy) cf.proxy.emplace();
        vexa_status status = _vexaProxyInfo_Set(*cf.proxy, nullptr, 0, 0, user, password);
        if (status != VEXA_OK) _vexaLocalErrorString_Write(name, nullptr);
        return status;
    });
}

// Writes the host text held by the factory, or nullptr when there is no proxy record or no host in
// it.
vexa_status vexaConnectionFactory_GetSSLProxyHost(vexaConnectionFactory factory, const char** host) {
    return getProxy(factory, "vexaConnectionFactory_GetSSLProxyHost", host, [&](const vexaProxyInfo* proxy) {
        *host = proxy != nullptr && proxy->host ? proxy->host->c_str() : nullptr;
    });
}

// Writes 0 when no proxy record exists, otherwise whatever hostPort() reports.
vexa_status vexaConnectionFactory_GetSSLProxyPort(vexaConnectionFactory factory, int32_t* port) {
    return getProxy(factory, "vexaConnectionFactory_GetSSLProxyPort", port, [&](const vexaProxyInfo* proxy) {
        *port = proxy != nullptr ? proxy->hostPort() : 0;
    });
}

// Writes nullptr when no proxy record exists or it holds no user.
vexa_status vexaConnectionFactory_GetSSLProxyUser(vexaConnectionFactory factory, const char** user) {
    return getProxy(factory, "vexaConnectionFactory_GetSSLProxyUser", user, [&](const vexaProxyInfo* proxy) {
        *user = proxy != nullptr && proxy->user ? proxy->user->c_str() : nullptr;
    });
}

// Writes nullptr when no proxy record exists or it holds no password.
vexa_status vexaConnectionFactory_GetSSLProxyPassword(vexaConnectionFactory factory, const char** password) {
    return getProxy(factory, "vexaConnectionFactory_GetSSLProxyPassword", password,
                    [&](const vexaProxyInfo* proxy) {
                        *password = proxy != nullptr && proxy->password ? proxy->password->c_str() : nullptr;
                    });
}

// Plain makers never pass SSL parameters, so any SSL use comes from the factory. A queue maker on
// a topic factory still makes the factory's kind.
vexa_status vexaConnectionFactory_CreateConnection(vexaConnectionFactory factory, vexaConnection* connection,
                                                   const char* user, const char* password) {
    return makeConnection("vexaConnectionFactory_CreateConnection", factory, connection, user, password, false, 0,
                          nullptr);
}

vexa_status vexaQueueConnectionFactory_CreateConnection(vexaConnectionFactory factory,
                                                        vexaQueueConnection* connection, const char* user,
                                                        const char* password) {
    return makeConnection("vexaQueueConnectionFactory_CreateConnection", factory, connection, user, password, false,
                          0, nullptr);
}

vexa_status vexaTopicConnectionFactory_CreateConnection(vexaConnectionFactory factory,
                                                        vexaTopicConnection* connection, const char* user,
                                                        const char* password) {
    return makeConnection("vexaTopicConnectionFactory_CreateConnection", factory, connection, user, password, false,
                          0, nullptr);
}

vexa_status vexaXAConnectionFactory_CreateXAConnection(vexaConnectionFactory factory, vexaConnection* connection,
                                                       const char* user, const char* password) {
    return makeConnection("vexaXAConnectionFactory_CreateXAConnection", factory, connection, user, password, false,
                          0, nullptr);
}

vexa_status vexaXAQueueConnectionFactory_CreateXAConnection(vexaConnectionFactory factory,
                                                            vexaQueueConnection* connection, const char* user,
                                                            const char* password) {
    return makeConnection("vexaXAQueueConnectionFactory_CreateXAConnection", factory, connection, user, password,
                          false, 0, nullptr);
}

vexa_status vexaXATopicConnectionFactory_CreateXAConnection(vexaConnectionFactory factory,
                                                            vexaTopicConnection* connection, const char* user,
                                                            const char* password) {
    return makeConnection("vexaXATopicConnectionFactory_CreateXAConnection", factory, connection, user, password,
                          false, 0, nullptr);
}

// SSL makers pass the SSL flag. With sslParams 0 they use the factory's parameters and drop
// privateKeyPassword.
vexa_status vexaConnectionFactory_CreateConnectionSSL(vexaConnectionFactory factory, vexaConnection* connection,
                                                      const char* user, const char* password,
                                                      vexaSSLParams sslParams, const char* privateKeyPassword) {
    return makeConnection("vexaConnectionFactory_CreateConnectionSSL", factory, connection, user, password, true,
                          sslParams, privateKeyPassword);
}

vexa_status vexaQueueConnectionFactory_CreateConnectionSSL(vexaConnectionFactory factory,
                                                           vexaQueueConnection* connection, const char* user,
                                                           const char* password, vexaSSLParams sslParams,
                                                           const char* privateKeyPassword) {
    return makeConnection("vexaQueueConnectionFactory_CreateConnectionSSL", factory, connection, user, password,
                          true, sslParams, privateKeyPassword);
}

vexa_status vexaTopicConnectionFactory_CreateConnectionSSL(vexaConnectionFactory factory,
                                                           vexaTopicConnection* connection, const char* user,
                                                           const char* password, vexaSSLParams sslParams,
                                                           const char* privateKeyPassword) {
    return makeConnection("vexaTopicConnectionFactory_CreateConnectionSSL", factory, connection, user, password,
                          true, sslParams, privateKeyPassword);
}

vexa_status vexaXAConnectionFactory_CreateXAConnectionSSL(vexaConnectionFactory factory,
                                                          vexaConnection* connection, const char* user,
                                                          const char* password, vexaSSLParams sslParams,
                                                          const char* privateKeyPassword) {
    return makeConnection("vexaXAConnectionFactory_CreateXAConnectionSSL", factory, connection, user, password,
                          true, sslParams, privateKeyPassword);
}

vexa_status vexaXAQueueConnectionFactory_CreateXAConnectionSSL(vexaConnectionFactory factory,
                                                               vexaQueueConnection* connection, const char* user,
                                                               const char* password, vexaSSLParams sslParams,
                                                               const char* privateKeyPassword) {
    return makeConnection("vexaXAQueueConnectionFactory_CreateXAConnectionSSL", factory, connection, user, password,
                          true, sslParams, privateKeyPassword);
}

vexa_status vexaXATopicConnectionFactory_CreateXAConnectionSSL(vexaConnectionFactory factory,
                                                               vexaTopicConnection* connection, const char* user,
                                                               const char* password, vexaSSLParams sslParams,
                                                               const char* privateKeyPassword) {
    return makeConnection("vexaXATopicConnectionFactory_CreateXAConnectionSSL", factory, connection, user, password,
                          true, sslParams, privateKeyPassword);
}

// Prints the toString() text and a newline on standard output. Only a handle that does not resolve
// makes it fail.
vexa_status vexaConnectionFactory_Print(vexaConnectionFactory factory) {
    return withFactory(factory, "vexaConnectionFactory_Print", [&](vexaCFImpl& cf) {
        std::string text = cf.toString();
        std::printf("%s\n", text.c_str());
        return VEXA_OK;
    });
}

}  // extern "C"
