// The handle registry: every library object an application holds (except
// messages) is a 32-bit number from one process-wide space, starting at 1001.
//
// Registering an object of another area:
//
//     struct Factory : vex::vexaObjectId { ... };        // the header comes first
//     void releaseFactory(vex::vexaObjectId* h) { delete static_cast<Factory*>(h); }
//
//     auto f = std::make_unique<Factory>();
//     _vexaObjectId_CreateInBuffer(f.get(), VEXA_KIND_FACTORY, releaseFactory);  // count 1
//     vexa_status st = _vexaObjectId_Set(f.get(), &number);  // number for the application
//     if (st == VEXA_OK) f.release();                         // now owned by its count
//
// A public call on a handle holds the object's recursive mutex for its whole
// duration through the guard below, which releases its reference at the end:
//
//     vex::vexaHandleRef<Factory> ref;
//     vexa_status st = ref.lookup(number, VEXA_KIND_FACTORY);    // locked
//     if (st != VEXA_OK) { ...record the call's own status and text... }
//     ref->field = ...;
//
// A close drops the creation reference with _vexaObjectId_ReleaseEx(obj, false)
// while the guard still holds its own; the object is freed by whichever release
// brings the count to 0. Blocking calls look up with keepLocked = false.
// Threads and queued work that outlive a call take their own reference
// (_vexaObjectId_Retain) and release it when done.
#pragma once

#include "vexa/status.h"

#include <cstdint>
#include <mutex>

namespace vex {

enum vexaHandleKind : int32_t {
    VEXA_KIND_CONNECTION = 8,  // connections and their metadata
    VEXA_KIND_CONSUMER = 9,
    VEXA_KIND_DESTINATION = 10,
    VEXA_KIND_PRODUCER = 12,
    VEXA_KIND_BROWSER = 13,
    VEXA_KIND_SESSION = 14,
    VEXA_KIND_FACTORY = 18,
    VEXA_KIND_SSLPARAMS = 19,
    VEXA_KIND_ERRCTX = 20,
    VEXA_KIND_LINK = 21,
};

struct vexaObjectId;
// Frees everything the object owns and the object itself.
using vexaReleaseRoutine = void (*)(vexaObjectId* object);

struct vexaObjectId {
    int32_t kind = 0;
    uint32_t id = 0;       // 0 until registered
    int32_t refCount = 0;  // guarded by the registry
    vexaReleaseRoutine release = nullptr;
    std::recursive_mutex mutex;  // held by a public call for its whole duration

    vexaObjectId() = default;
    vexaObjectId(const vexaObjectId&) = delete;
    vexaObjectId& operator=(const vexaObjectId&) = delete;
};

// Count 1, kind and release routine. Unknown kinds give VEXA_INVALID_ARG.
vexa_status _vexaObjectId_CreateInBuffer(vexaObjectId* object, int32_t kind, vexaReleaseRoutine release);
// Registers the object under a fresh number (VEXA_NOT_INITIALIZED when the
// library is not open, VEXA_NO_MEMORY when no number is free).
vexa_status _vexaObjectId_Set(vexaObjectId* object, uint32_t* number);
// Looks a number up and takes a reference. VEXA_INVALID_ARG for 0 or a null
// out-pointer, VEXA_NOT_INITIALIZED when the library is not open,
// VEXA_NOT_FOUND for an unknown number, VEXA_INVALID_TYPE for another kind in
// the same table. With keepLocked the object's mutex stays locked.
vexa_status _vexaObjectId_GetEx(uint32_t number, int32_t kind, vexaObjectId** object, bool keepLocked);
// Takes a reference without touching the handle's mutex, for the few getters
// of fixed data that must not wait for a call in progress on the object.
vexa_status _vexaObjectId_GetUnlocked(uint32_t number, int32_t kind, vexaObjectId** object);
void _vexaObjectId_Retain(vexaObjectId* object);
// Drops one reference (unlocking the object's mutex first when `locked`);
// the last one unregisters the object and calls its release routine.
void _vexaObjectId_ReleaseEx(vexaObjectId* object, bool locked);
// VEXA_OK when the number is registered with this kind; no reference taken.
vexa_status _vexaObjectId_Verify(uint32_t number, int32_t kind);
uint32_t _vexaObjectId_GetId(const vexaObjectId* object);

// The number counter: the last number handed out. Lets a test or a diagnostic
// move the counter near its wrap.
uint32_t _vexaObjectId_GetCounter();
void _vexaObjectId_SetCounter(uint32_t value);

// Called by library open and close: opening gives every kind table a fresh,
// empty registry; closing makes every number stop resolving while registered
// objects keep working until their last release.
void _vexaObjectId_OpenRegistry();
void _vexaObjectId_CloseRegistry();

// A looked-up reference for the length of one call.
template <class T>
class vexaHandleRef {
public:
    vexaHandleRef() = default;
    vexaHandleRef(const vexaHandleRef&) = delete;
    vexaHandleRef& operator=(const vexaHandleRef&) = delete;
    ~vexaHandleRef() { reset(); }

    vexa_status lookup(uint32_t number, int32_t kind, bool keepLocked = true) {
        reset();
        vexaObjectId* h = nullptr;
        vexa_status st = _vexaObjectId_GetEx(number, kind, &h, keepLocked);
        if (st == VEXA_OK) {
            object_ = static_cast<T*>(h);
            locked_ = keepLocked;
        }
        return st;
    }
    void reset() {
        if (object_ != nullptr) _vexaObjectId_ReleaseEx(object_, locked_);
        object_ = nullptr;
    }
    T* get() const { return object_; }
    T* operator->() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }

private:
    T* object_ = nullptr;
    bool locked_ = false;
};

}  // namespace vex
