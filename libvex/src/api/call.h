// The shape of the session-family entry points: clear the error context,
// resolve the handle to its shared record, run the body, record the entry
// point's name on failure, and let no exception out.
#pragma once

#include "client/session.h"
#include "foundation/error.h"
#include "foundation/globals.h"
#include "foundation/handles.h"

#include <memory>
#include <new>

namespace vex {

// Statuses that are answers rather than failures: no text is recorded for them.
inline bool _vexaApi_isQuiet(vexa_status st) { return st == VEXA_OK || st == VEXA_NOT_FOUND || st == VEXA_TIMEOUT; }

template <class Body>
vexa_status _vexaApi_run(const char* name, Body body) {
    _vexaLocalErrorStorage_Clear();
    vexa_status st;
    try {
        st = body();
    } catch (const std::bad_alloc&) {
        _vexaLocalErrorString_Write(name, "Out of memory.");
        return VEXA_NO_MEMORY;
    } catch (...) {
        _vexaLocalErrorString_Write(name, "Unexpected failure.");
        return VEXA_EXCEPTION;
    }
    if (!_vexaApi_isQuiet(st)) _vexaLocalErrorString_Write(name, nullptr);
    return st;
}

// Looks `handle` up as a `Record` (a handle record holding `Member`) and runs
// `body(member)`. With `lock` the handle's mutex is held for the call; calls
// that block on other threads (receive, close) run without it.
template <class Record, class Body>
vexa_status _vexaApi_with(uint32_t handle, int32_t kind, const char* name, const char* invalidText,
                          vexa_status invalidStatus, bool lock, Body body) {
    return _vexaApi_run(name, [&]() -> vexa_status {
        vexaHandleRef<Record> ref;
        if (ref.lookup(handle, kind, lock) != VEXA_OK)
            return _vexaLocalErrorString_Write(name, "%s", invalidText), invalidStatus;
        return body(ref.get());
    });
}

template <class Body>
vexa_status _vexaApi_session(vexaSession handle, const char* name, bool lock, Body body) {
    return _vexaApi_with<vexaSessionHandle>(handle, VEXA_KIND_SESSION, name, "Invalid session.", VEXA_INVALID_ARG, lock,
                                            [&](vexaSessionHandle* r) { return body(*r->session); });
}

template <class Body>
vexa_status _vexaApi_consumer(vexaMsgConsumer handle, const char* name, bool lock, Body body) {
    return _vexaApi_with<vexaConsumerHandle>(handle, VEXA_KIND_CONSUMER, name, "Invalid consumer.", VEXA_INVALID_ARG,
                                             lock, [&](vexaConsumerHandle* r) { return body(r->consumer); });
}

template <class Body>
vexa_status _vexaApi_producer(vexaMsgProducer handle, const char* name, Body body) {
    return _vexaApi_with<vexaProducerHandle>(handle, VEXA_KIND_PRODUCER, name, "Invalid Argument.", VEXA_INVALID_ARG,
                                             true, [&](vexaProducerHandle* r) { return body(r->producer); });
}

template <class Body>
vexa_status _vexaApi_browser(vexaQueueBrowser handle, const char* name, Body body) {
    return _vexaApi_with<vexaBrowserHandle>(handle, VEXA_KIND_BROWSER, name, "Invalid Browser.", VEXA_INVALID_ARG, true,
                                            [&](vexaBrowserHandle* r) { return body(r->browser); });
}

// A destination handle for the length of a call (reference held).
class vexaDestinationArg {
public:
    ~vexaDestinationArg() {
        if (record_ != nullptr) _vexaObjectId_ReleaseEx(record_, false);
    }
    bool resolve(vexaDestination handle) {
        record_ = _vexaDestination_retain(handle);
        if (record_ != nullptr) dest_ = record_->get();
        return dest_ != nullptr;
    }
    const DestinationRef& dest() const { return dest_; }
    // The record when the destination is temporary, else null.
    vexaDestinationImpl* temp() const { return record_ != nullptr && record_->temporary ? record_ : nullptr; }

private:
    vexaDestinationImpl* record_ = nullptr;
    DestinationRef dest_;
};

}  // namespace vex
