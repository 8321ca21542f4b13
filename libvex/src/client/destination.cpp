// Destination handles and temporary destinations.
#include "client/destination.h"

#include "foundation/error.h"
#include "foundation/globals.h"
#include "message/stream.h"
#include "transport/connection.h"
#include "vexa/internal/trace.h"

#include <vector>

namespace vex {

namespace {

// Release callback for destination records kept in the registry.
void releaseDestination(vexaObjectId* o) { delete static_cast<vexaDestinationImpl*>(o); }

// Handles made for destinations that messages carry. They are dropped once
// their destination is gone, so that reading a reply-to of many messages does
// not pile up records.
struct Watched {
    std::mutex mutex;
    std::vector<vexaDestinationImpl*> records;  // each holds its creation reference
    // The record count that triggers the next sweep.
    size_t sweepAt = 64;
};
// Allocated once and never freed, so it stays usable during static destruction.
Watched& watched() {
    static auto* w = new Watched;
    return *w;
}

void sweepWatched() {
    auto& w = watched();
    std::vector<vexaDestinationImpl*> gone;
    {
        std::lock_guard<std::mutex> g(w.mutex);
        // Below the threshold nothing is scanned, so most calls cost only the lock.
        if (w.records.size() < w.sweepAt) return;
        // Live records are compacted in place, and the expired ones are collected.
        auto keep = w.records.begin();
        for (auto* r : w.records) {
            if (r->watched.expired())
                gone.push_back(r);
            else
                *keep++ = r;
        }
        w.records.erase(keep, w.records.end());
        // The next sweep comes at twice the survivors, never below 64. With 100 survivors it comes
        // at 200. With 10 survivors it comes at 64.
        w.sweepAt = std::max<size_t>(64, w.records.size() * 2);
    }
    // Releases happen outside the mutex, because the release callback deletes the record.
    for (auto* r : gone) _vexaObjectId_ReleaseEx(r, false);
}

vexaDestination handleOfBridge(const DestinationRef& d) { return _vexaDestination_handleOf(d); }

}  // namespace

vexaDestinationImpl::~vexaDestinationImpl() {
    // Drops the connection reference taken by _vexaTempDestination_create.
    if (connection != nullptr) _vexaObjectId_ReleaseEx(connection, false);
}

// A temporary destination also counts as deleted once its connection has closed.
bool vexaDestinationImpl::isDeleted() const { return deleted.load() || (connection != nullptr && connection->closed); }

vexa_status _vexaDestination_register(DestinationRef dest, vexaDestination* out,
                                      std::unique_ptr<vexaDestinationImpl> record) {
    _vexaDestination_installBridge();
    // Callers without a prepared record get a plain one.
    if (!record) record = std::make_unique<vexaDestinationImpl>();
    record->owned = dest;
    _vexaObjectId_CreateInBuffer(record.get(), VEXA_KIND_DESTINATION, releaseDestination);
    uint32_t number = 0;
    vexa_status st = _vexaObjectId_Set(record.get(), &number);
    if (st != VEXA_OK) return st;
    // The registry owns the record only after _vexaObjectId_Set succeeds. On failure the
    // unique_ptr frees it.
    record.release();
    uint32_t none = 0;
    // Only the first handle is cached on the destination: the swap succeeds only while the cached
    // handle is 0.
    dest->handle.compare_exchange_strong(none, number);
    *out = number;
    return VEXA_OK;
}

// On success the caller holds a reference and must release it. Destroyed records and records whose
// destination is gone are released here and yield null.
vexaDestinationImpl* _vexaDestination_retain(vexaDestination handle) {
    vexaObjectId* h = nullptr;
    if (_vexaObjectId_GetEx(handle, VEXA_KIND_DESTINATION, &h, false) != VEXA_OK) return nullptr;
    auto* d = static_cast<vexaDestinationImpl*>(h);
    if (d->destroyed || !d->get()) {
        _vexaObjectId_ReleaseEx(d, false);
        return nullptr;
    }
    return d;
}

DestinationRef _vexaDestination_resolve(vexaDestination handle) {
    vexaDestinationImpl* d = _vexaDestination_retain(handle);
    if (d == nullptr) return nullptr;
    // The strong reference is copied out before the handle reference is dropped.
    DestinationRef ref = d->get();
    _vexaObjectId_ReleaseEx(d, false);
    return ref;
}

vexaDestination _vexaDestination_handleOf(const DestinationRef& dest) {
    if (!dest) return 0;
    // A cached handle is reused only if it still verifies as a destination.
    if (uint32_t h = dest->handle.load(); h != 0 && _vexaObjectId_Verify(h, VEXA_KIND_DESTINATION) == VEXA_OK)
        return h;
    // Expired watched records are swept before another is added.
    sweepWatched();
    auto record = std::make_unique<vexaDestinationImpl>();
    // A watched record holds only a weak reference, so it does not keep the destination alive.
    record->watched = dest;
    _vexaObjectId_CreateInBuffer(record.get(), VEXA_KIND_DESTINATION, releaseDestination);
    uint32_t number = 0;
    if (_vexaObjectId_Set(record.get(), &number) != VEXA_OK) return 0;
    vexaDestinationImpl* r = record.release();
    {
        auto& w = watched();
        std::lock_guard<std::mutex> g(w.mutex);
        w.records.push_back(r);
    }
    // The new handle replaces a cached one that no longer verified.
    dest->handle.store(number);
    return number;
}

void _vexaDestination_installBridge() {
    static std::once_flag once;
    // call_once makes the repeated calls from registration and load time install the bridge just
    // once.
    std::call_once(once, [] { _vexaMsg_setDestinationBridge({_vexaDestination_resolve, handleOfBridge}); });
}

namespace {
// Installed at load as well: a message decoded from bytes may carry
// destinations before the process has made any destination or session.
[[maybe_unused]] const bool g_bridgeAtLoad = (_vexaDestination_installBridge(), true);
}  // namespace

bool _vexaDestination_nameFits(const std::string& name) {
    // The wire size minus one must stay under 256, and each dot-separated segment may have at most
    // 127 characters. Empty segments pass.
    if (_vexaStream_getDestinationWireSize(name) - 1 >= 256) return false;
    for (size_t start = 0;;) {
        size_t dot = name.find('.', start);
        size_t len = (dot == std::string::npos ? name.size() : dot) - start;
        if (len > 127) return false;
        if (dot == std::string::npos) return true;
        start = dot + 1;
    }
}

void _vexaTempDestination_addRefCount(vexaDestinationImpl* d) {
    std::lock_guard<std::recursive_mutex> g(d->mutex);
    ++d->receivers;
}

void _vexaTempDestination_SubtractRefCount(vexaDestinationImpl* d) {
    std::lock_guard<std::recursive_mutex> g(d->mutex);
    // The count never goes below zero, even on an unmatched subtract.
    if (d->receivers > 0) --d->receivers;
}

vexa_status _vexaTempDestination_create(vexaConnectionImpl* connection, int64_t sessionId, int32_t type,
                                        const std::string& name, vexaDestination* out) {
    auto record = std::make_unique<vexaDestinationImpl>();
    record->temporary = true;
    // The connection reference is held for the record's lifetime and dropped in the destructor.
    _vexaObjectId_Retain(connection);
    record->connection = connection;
    record->sessionId = sessionId;
    return _vexaDestination_register(_vexaDestination_make(type, name), out, std::move(record));
}

namespace {

// Numbers of temporary destinations already deleted, so that deleting one
// again does nothing once its record is gone.
struct DeletedNumbers {
    std::mutex mutex;
    std::vector<uint32_t> order;
};
DeletedNumbers& deletedNumbers() {
    static auto* d = new DeletedNumbers;
    return *d;
}
void rememberDeleted(uint32_t number) {
    auto& d = deletedNumbers();
    std::lock_guard<std::mutex> g(d.mutex);
    d.order.push_back(number);
    // The list is bounded: past 4096 entries, the oldest 2048 are forgotten.
    if (d.order.size() > 4096) d.order.erase(d.order.begin(), d.order.begin() + 2048);
}
bool wasDeleted(uint32_t number) {
    auto& d = deletedNumbers();
    std::lock_guard<std::mutex> g(d.mutex);
    return std::find(d.order.begin(), d.order.end(), number) != d.order.end();
}

}  // namespace

vexa_status _vexaTempDestination_delete(vexaDestination handle) {
    static const char* const kName = "vexaTempDestination_delete";
    vexaHandleRef<vexaDestinationImpl> ref;
    // A failed lookup is still a success when the number was deleted before.
    if (ref.lookup(handle, VEXA_KIND_DESTINATION) != VEXA_OK || ref->destroyed) {
        if (wasDeleted(handle)) return VEXA_OK;
        return _vexaLocalErrorString_Write(kName, "Invalid Destination"), VEXA_INVALID_DESTINATION;
    }
    vexaDestinationImpl* d = ref.get();
    // Deleting the same destination twice is a no-op.
    if (d->deleted) return VEXA_OK;
    DestinationRef dest = d->get();
    if (!d->temporary || !dest)
        return _vexaLocalErrorString_Write(kName, "not a temporary destination."), VEXA_INVALID_DESTINATION;
    // The server is asked to destroy the destination only while the connection is open. A failure
    // leaves the record undeleted.
    if (!d->connection->closed) {
        vexaTempDest record;
        record.name = dest->name;
        record.type = dest->type;
        record.sessionId = d->sessionId;
        record.receivers = d->receivers;
        vexa_status st = _vexaConnection_destroyTempDest(d->connection, record);
        if (st != VEXA_OK) return _vexaLocalErrorString_Write(kName, nullptr), st;
    }
    d->deleted = true;
    d->destroyed = true;
    rememberDeleted(handle);
    uint32_t number = handle;
    // The cached handle is cleared only if it is still this number.
    dest->handle.compare_exchange_strong(number, 0);
    _vexaObjectId_ReleaseEx(d, false);  // the creation reference; the lookup keeps it until the call ends
    return VEXA_OK;
}

}  // namespace vex
