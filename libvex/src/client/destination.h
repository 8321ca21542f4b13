// Destination handles: queues and topics by name, temporary destinations with
// their receiver count, and the bridge through which messages turn their
// destinations into handles and back.
#pragma once

#include "foundation/handles.h"
#include "message/message.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

namespace vex {

struct vexaConnectionImpl;

struct vexaDestinationImpl : vexaObjectId {
    // The application's destinations own theirs; handles made for a
    // message's destination only watch it, so that they never keep it alive.
    DestinationRef owned;
    std::weak_ptr<Destination> watched;
    bool destroyed = false;

    bool temporary = false;
    vexaConnectionImpl* connection = nullptr;  // reference held while temporary
    int64_t sessionId = 0;
    std::atomic<bool> deleted{false};
    int16_t receivers = 0;  // under the handle's mutex

    DestinationRef get() const { return owned ? owned : watched.lock(); }
    // Deleted, or its connection is closed.
    bool isDeleted() const;
    ~vexaDestinationImpl();
};

// Registers a destination handle for `dest` (count 1, owned).
vexa_status _vexaDestination_register(DestinationRef dest, vexaDestination* out,
                                      std::unique_ptr<vexaDestinationImpl> record = nullptr);
// The destination behind a handle; null when the handle is not a live destination.
DestinationRef _vexaDestination_resolve(vexaDestination handle);
// The record behind a handle with a reference taken (release with
// _vexaObjectId_ReleaseEx(record, false)); null when it is not one.
vexaDestinationImpl* _vexaDestination_retain(vexaDestination handle);
// The handle of a destination, registering a watching one when it has none.
vexaDestination _vexaDestination_handleOf(const DestinationRef& dest);
// Installs the message area's bridge (once).
void _vexaDestination_installBridge();

// True when the name's subject encoding is one a message can carry.
bool _vexaDestination_nameFits(const std::string& name);

// Receiver count of a temporary destination (±1 under its handle's mutex).
void _vexaTempDestination_addRefCount(vexaDestinationImpl* dest);
void _vexaTempDestination_SubtractRefCount(vexaDestinationImpl* dest);

// Makes the record of a temporary destination (not contacting the server).
vexa_status _vexaTempDestination_create(vexaConnectionImpl* connection, int64_t sessionId, int32_t type,
                                        const std::string& name, vexaDestination* out);
vexa_status _vexaTempDestination_delete(vexaDestination handle);

}  // namespace vex
