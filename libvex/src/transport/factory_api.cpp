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

template <class Body>
vexa_status withFactory(vexaConnectionFactory handle, const char* name, Body body,
                        const char* invalidText = "Invalid factory.") {
    return _vexaPublic_call<vexaConnectionFactoryObject>(handle, VEXA_KIND_FACTORY, name, invalidText,
                                                         [&](vexaConnectionFactoryObject& f) { return body(f.impl); });
}

vexa_status setProperty(vexaConnectionFactory factory, const char* name, const char* property, int32_t value) {
    return withFactory(factory, name, [&](vexaCFImpl& cf) {
        cf.setProperty(property, value);
        return VEXA_OK;
    });
}

}  // namespace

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
    if (out == nullptr) {
        _vexaLocalErrorString_Write(name, "Invalid argument.");
        return VEXA_INVALID_ARG;
    }
    int32_t type;
    switch (destinationKind) {
        case 1: type = xa ? 4 : 1; break;
        case 2: type = xa ? 5 : 2; break;
        case 0: type = xa ? 3 : 0; break;
        default:
            _vexaLocalErrorString_Write(name, "Destination is neither Queue or Topic");
            return VEXA_EXCEPTION;
    }
    vexaConnectionFactory factory = vexaConnectionFactory_Create();
    if (factory == 0) {
        _vexaLocalErrorString_Write(name, nullptr);
        return VEXA_NO_MEMORY;
    }
    // Every setter in the order of the arguments; the first failure stops.
    vexa_status status = vexaConnectionFactory_SetServerURL(factory, url);
    if (status == VEXA_OK) status = vexaConnectionFactory_SetType(factory, type);
    if (status == VEXA_OK) status = vexaConnectionFactory_SetClientID(factory, clientID);
    if (status == VEXA_OK) status = vexaConnectionFactory_SetMetric(factory, metric);
    if (status == VEXA_OK) status = vexaConnectionFactory_SetConnectAttemptCount(factory, connectCount);
    if (status == VEXA_OK) status = vexaConnectionFactory_SetConnectAttemptDelay(factory, connectDelay);
    if (status == VEXA_OK) status = vexaConnectionFactory_SetConnectAttemptTimeout(factory, connectTimeout);
    if (status == VEXA_OK) status = vexaConnectionFactory_SetReconnectAttemptCount(factory, reconnectCount);
    if (status == VEXA_OK) status = vexaConnectionFactory_SetReconnectAttemptDelay(factory, reconnectDelay);
    if (status == VEXA_OK) status = vexaConnectionFactory_SetReconnectAttemptTimeout(factory, reconnectTimeout);
    if (status == VEXA_OK && sslParams != 0) status = vexaConnectionFactory_SetSSLParams(factory, sslParams);
    if (status != VEXA_OK) {
        _vexaLocalErrorString_Write(name, nullptr);
        vexaConnectionFactory_Destroy(factory);
        return status;
    }
    *out = factory;
    return VEXA_OK;
}

extern "C" {

vexaConnectionFactory vexaConnectionFactory_Create(void) {
    return _vexaPublic_createRegistered<vexaConnectionFactoryObject>(VEXA_KIND_FACTORY, "vexaConnectionFactory_Create");
}

vexa_status vexaConnectionFactory_Destroy(vexaConnectionFactory factory) {
    return _vexaPublic_destroy<vexaConnectionFactoryObject>(factory, VEXA_KIND_FACTORY, "vexaConnectionFactory_Destroy");
}

vexa_status vexaConnectionFactory_SetType(vexaConnectionFactory factory, int32_t type) {
    const char* name = "vexaConnectionFactory_SetType";
    return withFactory(factory, name, [&](vexaCFImpl& cf) { return cf.setType(type, name); });
}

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

vexa_status vexaConnectionFactory_SetServerURL(vexaConnectionFactory factory, const char* url) {
    const char* name = "vexaConnectionFactory_SetServerURL";
    return withFactory(factory, name, [&](vexaCFImpl& cf) { return cf.setServerURL(url, name); });
}

vexa_status vexaConnectionFactory_SetClientID(vexaConnectionFactory factory, const char* clientID) {
    const char* name = "vexaConnectionFactory_SetClientID";
    return withFactory(factory, name, [&](vexaCFImpl& cf) { return cf.setClientID(clientID, name); });
}

vexa_status vexaConnectionFactory_SetMetric(vexaConnectionFactory factory, int32_t metric) {
    const char* name = "vexaConnectionFactory_SetMetric";
    return withFactory(
        factory, name, [&](vexaCFImpl& cf) { return cf.setMetric(metric, name); }, "invalid factory");
}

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
        params->password.assign(password == nullptr ? "" : password);
        return VEXA_OK;
    });
}

vexa_status vexaConnectionFactory_Print(vexaConnectionFactory factory) {
    return withFactory(factory, "vexaConnectionFactory_Print", [&](vexaCFImpl& cf) {
        std::string text = cf.toString();
        std::printf("%s\n", text.c_str());
        return VEXA_OK;
    });
}

}  // extern "C"
