// Public entry points of destinations and temporary destinations.
#include "api/call.h"
#include "vexa/destination.h"

#include <cstring>

namespace vex {
namespace {

// Allocation runs first, so its failure status comes back even when the other arguments are bad. A
// null `out` reports INVALID_DESTINATION, not INVALID_ARG.
vexa_status create(const char* name, vexaDestination* out, int32_t type, const char* text) {
    return _vexaApi_run(name, [&]() -> vexa_status {
        vexa_status st = _vexa_Allocate();
        if (st != VEXA_OK) return st;
        if (out == nullptr) return _vexaLocalErrorString_Write(name, "Invalid destination."), VEXA_INVALID_DESTINATION;
        *out = 0;
        // Only type 1 (queue) and type 2 (topic) exist; any other value is refused before a record
        // is made.
        if (type != 1 && type != 2) return _vexaLocalErrorString_Write(name, "Invalid type."), VEXA_INVALID_ARG;
        if (text == nullptr || *text == '\0') return _vexaLocalErrorString_Write(name, "Invalid name."), VEXA_INVALID_ARG;
        // Registering the new record writes its handle number to `*out`; the record is built from
        // the caller's type and name.
        return _vexaDestination_register(_vexaDestination_make(type, text), out);
    });
}

// Runs `body` on a live destination record (handle mutex held).
template <class Body>
vexa_status withDestination(const char* name, vexaDestination handle, Body body) {
    // The handle mutex is held, and a record that is marked destroyed, or whose reference is
    // empty, counts as an invalid destination. The body therefore always sees a live record.
    return _vexaApi_with<vexaDestinationImpl>(handle, VEXA_KIND_DESTINATION, name, "Invalid destination.",
                                              VEXA_INVALID_DESTINATION, true,
                                              [&](vexaDestinationImpl* d) -> vexa_status {
                                                  DestinationRef dest = d->get();
                                                  if (d->destroyed || !dest)
                                                      return _vexaLocalErrorString_Write(name, "Invalid destination."),
                                                             VEXA_INVALID_DESTINATION;
                                                  return body(*d, *dest);
                                              });
}

vexa_status getName(const char* name, vexaDestination handle, char* buffer, int32_t size, bool temporaryOnly) {
    // The buffer is checked before any handle lookup and outside `_vexaApi_run`, so the error
    // storage is cleared here by hand.
    if (buffer == nullptr || size <= 0) {
        _vexaLocalErrorStorage_Clear();
        _vexaLocalErrorString_Write(name, "Invalid arg.");
        return VEXA_INVALID_ARG;
    }
    return withDestination(name, handle, [&](vexaDestinationImpl& d, Destination& dest) -> vexa_status {
        if (temporaryOnly && !d.temporary)
            return _vexaLocalErrorString_Write(name, "not a temporary destination."), VEXA_INVALID_DESTINATION;
        // The name is truncated to fit and always null-terminated. With name "orders" (6 chars)
        // and size 4, n = 3 and the buffer holds "ord"; with size 1 it holds "". Because size is
        // positive, size - 1 cannot wrap.
        size_t n = std::min(dest.name.size(), static_cast<size_t>(size) - 1);
        std::memcpy(buffer, dest.name.data(), n);
        buffer[n] = '\0';
        return VEXA_OK;
    });
}

// Shared by the three Destroy entry points; it works on both temporary and ordinary destinations.
vexa_status destroy(const char* name, vexaDestination handle) {
    return withDestination(name, handle, [&](vexaDestinationImpl& d, Destination& dest) {
        // Marking the record destroyed makes every later `withDestination` call on this handle
        // fail, even while references to the record remain.
        d.destroyed = true;
        uint32_t number = handle;
        // The handle number stored in the Destination is cleared only if it still equals this
        // handle. The compare-exchange leaves a different stored number untouched.
        dest.handle.compare_exchange_strong(number, 0);
        // Dropping the creation reference inside the callback is possible because the lookup holds
        // its own reference for the duration of the call.
        _vexaObjectId_ReleaseEx(&d, false);  // the creation reference
        return VEXA_OK;
    });
}

// The connection reference taken by `_vexaObjectId_GetEx` is released after the create attempt on
// every path, whether it succeeded or failed.
vexa_status createTemporary(const char* name, vexaDestination* out, vexaConnection connection, int64_t sessionId,
                            const char* text, int32_t type) {
    return _vexaApi_run(name, [&]() -> vexa_status {
        if (out == nullptr) return _vexaLocalErrorString_Write(name, "Invalid destination."), VEXA_INVALID_DESTINATION;
        *out = 0;
        if (text == nullptr || *text == '\0') return _vexaLocalErrorString_Write(name, "Invalid name."), VEXA_INVALID_ARG;
        vexaObjectId* h = nullptr;
        if (_vexaObjectId_GetEx(connection, VEXA_KIND_CONNECTION, &h, false) != VEXA_OK)
            return _vexaLocalErrorString_Write(name, "Invalid connection handle"), VEXA_INVALID_ARG;
        auto* header = static_cast<vexaConnKindHeader*>(h);
        // A connection record flagged `isMetaData` cannot host temporary destinations; it is
        // refused with INVALID_ARG without calling the creator.
        vexa_status st = header->isMetaData ? VEXA_INVALID_ARG
                                            : _vexaTempDestination_create(static_cast<vexaConnectionImpl*>(header),
                                                                          sessionId, type, text, out);
        _vexaObjectId_ReleaseEx(h, false);
        // Any INVALID_ARG is recorded as a bad connection handle, including one returned by
        // `_vexaTempDestination_create` itself.
        if (st == VEXA_INVALID_ARG) _vexaLocalErrorString_Write(name, "Invalid connection handle");
        return st;
    });
}

}  // namespace
}  // namespace vex

using namespace vex;

extern "C" {

vexa_status vexaDestination_Create(vexaDestination* destination, int32_t type, const char* name) {
    return create("vexaDestination_Create", destination, type, name);
}
vexa_status vexaQueue_Create(vexaQueue* queue, const char* name) { return create("vexaQueue_Create", queue, 1, name); }
vexa_status vexaTopic_Create(vexaTopic* topic, const char* name) { return create("vexaTopic_Create", topic, 2, name); }

// The copy is a separate record with the same type and name, and it is destroyed independently.
// The source handle is validated before `copy` is checked, and `*copy` is not zeroed on failure.
vexa_status vexaDestination_Copy(vexaDestination destination, vexaDestination* copy) {
    static const char* const kName = "vexaDestination_Copy";
    return withDestination(kName, destination, [&](vexaDestinationImpl&, Destination& dest) -> vexa_status {
        if (copy == nullptr) return _vexaLocalErrorString_Write(kName, "Invalid arg."), VEXA_INVALID_ARG;
        return _vexaDestination_register(_vexaDestination_make(dest.type, dest.name), copy);
    });
}

vexa_status vexaDestination_Destroy(vexaDestination destination) {
    return destroy("vexaDestination_Destroy", destination);
}
vexa_status vexaQueue_Destroy(vexaQueue queue) { return destroy("vexaQueue_Destroy", queue); }
vexa_status vexaTopic_Destroy(vexaTopic topic) { return destroy("vexaTopic_Destroy", topic); }

vexa_status vexaDestination_GetName(vexaDestination destination, char* buffer, int32_t size) {
    return getName("vexaDestination_GetName", destination, buffer, size, false);
}
vexa_status vexaQueue_GetQueueName(vexaQueue queue, char* buffer, int32_t size) {
    return getName("vexaQueue_GetQueueName", queue, buffer, size, false);
}
vexa_status vexaTopic_GetTopicName(vexaTopic topic, char* buffer, int32_t size) {
    return getName("vexaTopic_GetTopicName", topic, buffer, size, false);
}

vexa_status vexaDestination_GetType(vexaDestination destination, int32_t* type) {
    static const char* const kName = "vexaDestination_GetType";
    return withDestination(kName, destination, [&](vexaDestinationImpl&, Destination& dest) -> vexa_status {
        if (type == nullptr) return _vexaLocalErrorString_Write(kName, "Invalid arg."), VEXA_INVALID_ARG;
        *type = dest.type;
        return VEXA_OK;
    });
}

// The temporary destination's handle is passed straight through with no lookup here; only the
// error context and exception wrapping come from `_vexaApi_run`.
vexa_status vexaTempDestination_delete(vexaDestination destination) {
    return _vexaApi_run("vexaTempDestination_delete", [&] { return _vexaTempDestination_delete(destination); });
}

vexa_status vexaTempDestination_GetType(vexaDestination destination, int32_t* type) {
    static const char* const kName = "vexaTempDestination_GetType";
    return withDestination(kName, destination, [&](vexaDestinationImpl& d, Destination& dest) -> vexa_status {
        if (type == nullptr) return _vexaLocalErrorString_Write(kName, "Invalid arg."), VEXA_INVALID_ARG;
        if (!d.temporary)
            return _vexaLocalErrorString_Write(kName, "not a temporary destination."), VEXA_INVALID_DESTINATION;
        *type = dest.type;
        return VEXA_OK;
    });
}

vexa_status vexaTempDestination_GetName(vexaDestination destination, char* buffer, int32_t size) {
    return getName("vexaTempDestination_GetName", destination, buffer, size, true);
}

// The count reported is the record's `receivers` field, and it is available only for temporary
// destinations.
vexa_status vexaTempDestination_getRefCount(vexaDestination destination, int32_t* count) {
    static const char* const kName = "vexaTempDestination_getRefCount";
    return withDestination(kName, destination, [&](vexaDestinationImpl& d, Destination&) -> vexa_status {
        if (count == nullptr) return _vexaLocalErrorString_Write(kName, "Invalid arg."), VEXA_INVALID_ARG;
        if (!d.temporary)
            return _vexaLocalErrorString_Write(kName, "not a temporary destination."), VEXA_INVALID_DESTINATION;
        *count = d.receivers;
        return VEXA_OK;
    });
}

vexa_status vexaTempDestination_getConnection(vexaDestination destination, vexaConnection* connection) {
    static const char* const kName = "vexaTempDestination_getConnection";
    return withDestination(kName, destination, [&](vexaDestinationImpl& d, Destination&) -> vexa_status {
        if (connection == nullptr) return _vexaLocalErrorString_Write(kName, "Invalid arg."), VEXA_INVALID_ARG;
        if (!d.temporary)
            return _vexaLocalErrorString_Write(kName, "not a temporary destination."), VEXA_INVALID_DESTINATION;
        *connection = _vexaObjectId_GetId(d.connection);
        return VEXA_OK;
    });
}

vexa_status vexaTempDestination_getSessionID(vexaDestination destination, int64_t* sessionId) {
    static const char* const kName = "vexaTempDestination_getSessionID";
    return withDestination(kName, destination, [&](vexaDestinationImpl& d, Destination&) -> vexa_status {
        if (sessionId == nullptr) return _vexaLocalErrorString_Write(kName, "Invalid arg."), VEXA_INVALID_ARG;
        if (!d.temporary)
            return _vexaLocalErrorString_Write(kName, "not a temporary destination."), VEXA_INVALID_DESTINATION;
        *sessionId = d.sessionId;
        return VEXA_OK;
    });
}

vexa_status vexaTemporaryQueue_Create(vexaTemporaryQueue* queue, vexaConnection connection, int64_t sessionId,
                                      const char* name) {
    // Type 1 makes a temporary queue; Topic below passes 2.
    return createTemporary("vexaTemporaryQueue_Create", queue, connection, sessionId, name, 1);
}
vexa_status vexaTemporaryTopic_Create(vexaTemporaryTopic* topic, vexaConnection connection, int64_t sessionId,
                                      const char* name) {
    return createTemporary("vexaTemporaryTopic_Create", topic, connection, sessionId, name, 2);
}

}  // extern "C"
