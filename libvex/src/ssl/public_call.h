// The common shape of public functions on registered objects (SSL parameters
// here, connection factories in the transport area): creating and registering
// a new object, and running one call on a looked-up, locked object with the
// failure texts and exception barrier every entry point needs.
#pragma once

#include "foundation/error.h"
#include "foundation/globals.h"
#include "foundation/handles.h"

#include <cstdint>
#include <memory>
#include <new>

namespace vex {

// Opens the library, then makes and registers a new T (reference count 1).
// Returns its number, or 0 with the failure recorded under `name`.
template <class T>
uint32_t _vexaPublic_createRegistered(int32_t kind, const char* name) {
    _vexaLocalErrorStorage_Clear();
    try {
        vexa_status status = _vexa_Allocate();
        std::unique_ptr<T> object;
        uint32_t number = 0;
        if (status == VEXA_OK) {
            object = std::make_unique<T>();
            status = _vexaObjectId_CreateInBuffer(object.get(), kind,
                                                  [](vexaObjectId* o) { delete static_cast<T*>(o); });
        }
        if (status == VEXA_OK) status = _vexaObjectId_Set(object.get(), &number);
        if (status != VEXA_OK) {
            _vexaLocalErrorString_Write(name, nullptr);
            return 0;
        }
        object.release();  // owned by its reference count from here on
        return number;
    } catch (const std::bad_alloc&) {
        _vexaLocalErrorString_Write(name, "Out of memory.");
        return 0;
    }
}

// An object whose application handle was destroyed while others still hold
// it no longer answers to the number.
template <class T>
bool _vexaPublic_isGone(const T& object) {
    if constexpr (requires { object.destroyed; }) {
        return object.destroyed;
    } else {
        return false;
    }
}

// Clears the error context, looks `handle` up with its mutex held and runs
// `body(T&)`. A number that does not resolve gives VEXA_INVALID_ARG with
// `invalidText`; no exception leaves.
template <class T, class Body>
vexa_status _vexaPublic_call(uint32_t handle, int32_t kind, const char* name, const char* invalidText, Body body) {
    _vexaLocalErrorStorage_Clear();
    try {
        vexaHandleRef<T> ref;
        if (ref.lookup(handle, kind) != VEXA_OK || _vexaPublic_isGone(*ref.get())) {
            _vexaLocalErrorString_Write(name, "%s", invalidText);
            return VEXA_INVALID_ARG;
        }
        return body(*ref.get());
    } catch (const std::bad_alloc&) {
        _vexaLocalErrorString_Write(name, "Out of memory.");
        return VEXA_NO_MEMORY;
    } catch (...) {
        _vexaLocalErrorString_Write(name, "Unexpected failure.");
        return VEXA_EXCEPTION;
    }
}

// Drops the application's creation reference; the object goes when the last
// other holder lets go.
template <class T>
vexa_status _vexaPublic_destroy(uint32_t handle, int32_t kind, const char* name) {
    return _vexaPublic_call<T>(handle, kind, name, "Invalid Argument.", [](T& object) {
        if constexpr (requires { object.destroyed; }) object.destroyed = true;
        _vexaObjectId_ReleaseEx(&object, false);
        return VEXA_OK;
    });
}

}  // namespace vex
