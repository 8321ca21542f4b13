// The object registered under a connection factory handle.
#pragma once

#include "foundation/handles.h"
#include "transport/factory.h"
#include "vexa/types.h"

namespace vex {

struct vexaConnectionFactoryObject : vexaObjectId {
    vexaCFImpl impl;
};

// Looks a factory handle up, keeping its mutex for the caller.
vexa_status _vexaConnectionFactory_lookup(vexaConnectionFactory handle,
                                          vexaHandleRef<vexaConnectionFactoryObject>& out);

// Builds a factory in one call: destination kind 1 (queue), 2 (topic) or 0
// (generic) with the XA flag gives the type; then every setter is applied in
// the order of the arguments (SSL parameters only when not 0) and the first
// failure destroys the factory and is returned.
vexa_status _vexaConnectionFactory_CreateEx(vexaConnectionFactory* out, const char* url, int32_t destinationKind,
                                            bool xa, const char* clientID, int32_t metric, int32_t connectCount,
                                            int32_t connectDelay, int32_t connectTimeout, int32_t reconnectCount,
                                            int32_t reconnectDelay, int32_t reconnectTimeout,
                                            vexaSSLParams sslParams);

}  // namespace vex
