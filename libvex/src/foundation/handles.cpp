/*
 * Maps 32-bit numbers to registered objects, so that handles given to callers can be checked and
 * turned back into pointers. Numbers come from one counter shared by all kinds and start at 1001.
 * Each kind has its own table, whose mutex also guards its objects' reference counts. An object is
 * first filled by CreateInBuffer with a count of 1, then Set numbers it and enters it; GetEx,
 * GetUnlocked and Retain add references, and ReleaseEx removes the entry and runs the release
 * routine when the count reaches 0.
 */
#include "foundation/handles.h"

#include <array>
#include <unordered_map>
#include <unordered_set>

namespace vex {
namespace {

// Numbers below this are never handed out, and giveBackNumber ignores them.
constexpr uint32_t kFirstNumber = 1001;

// One table per kind. The tables live as long as the process: an object still
// registered when the library closes keeps using its table's mutex for its
// reference count until its last release.
struct KindTable {
    std::mutex mutex;
    // While false, Set, the lookups and Verify return VEXA_NOT_INITIALIZED; Retain and ReleaseEx
    // still work.
    bool open = false;
    // Entries reserved each time the registry opens.
    size_t initialCapacity = 2;
    std::unordered_map<uint32_t, vexaObjectId*> objects;
};

struct NumberRegistry {
    std::mutex mutex;
    // Last number handed out, so the first one is 1001.
    uint32_t counter = kFirstNumber - 1;
    // Set once the counter wraps past 0xFFFFFFFF; from then on nextNumber skips numbers still in
    // use.
    bool reuse = false;
    // Numbers currently handed out; emptied on open and close.
    std::unordered_set<uint32_t> used;
};

struct Registry {
    std::array<KindTable, 22> tables;  // indexed by kind; only the kinds below are used
    NumberRegistry numbers;
    Registry() {
        tables[VEXA_KIND_CONNECTION].initialCapacity = 8;
        tables[VEXA_KIND_CONSUMER].initialCapacity = 4;
    }
};

Registry& registry() {
    static Registry* r = new Registry;
    return *r;
}

bool isKnownKind(int32_t kind) {
    switch (kind) {
        case VEXA_KIND_CONNECTION:
        case VEXA_KIND_CONSUMER:
        case VEXA_KIND_DESTINATION:
        case VEXA_KIND_PRODUCER:
        case VEXA_KIND_BROWSER:
        case VEXA_KIND_SESSION:
        case VEXA_KIND_FACTORY:
        case VEXA_KIND_SSLPARAMS:
        case VEXA_KIND_ERRCTX:
        case VEXA_KIND_LINK:
            return true;
        default:
            return false;
    }
}

// Unknown kinds give null, which callers turn into VEXA_NOT_INITIALIZED or a silent return.
KindTable* tableOf(int32_t kind) { return isKnownKind(kind) ? &registry().tables[kind] : nullptr; }

// Before the first wrap the counter only grows, so `used` is not searched. After it, the search
// walks upward and wraps to 1001, giving up with VEXA_NO_MEMORY after a full circle. Example:
// 0xFFFFFFFF plus one wraps to 0, restarts at 1001, and skips 1001 and 1002 if both are used,
// giving 1003.
vexa_status nextNumber(uint32_t* out) {
    NumberRegistry& n = registry().numbers;
    std::lock_guard<std::mutex> g(n.mutex);
    n.counter += 1;
    if (n.counter == 0) {
        n.reuse = true;
        n.counter = kFirstNumber;
    }
    if (n.reuse) {
        uint32_t start = n.counter;
        while (n.used.count(n.counter) != 0) {
            n.counter = n.counter == 0xFFFFFFFFu ? kFirstNumber : n.counter + 1;
            if (n.counter == start) return VEXA_NO_MEMORY;
        }
    }
    n.used.insert(n.counter);
    *out = n.counter;
    return VEXA_OK;
}

void giveBackNumber(uint32_t number) {
    if (number < kFirstNumber) return;
    NumberRegistry& n = registry().numbers;
    std::lock_guard<std::mutex> g(n.mutex);
    n.used.erase(number);
}

}  // namespace

vexa_status _vexaObjectId_CreateInBuffer(vexaObjectId* object, int32_t kind, vexaReleaseRoutine release) {
    if (object == nullptr || !isKnownKind(kind)) return VEXA_INVALID_ARG;
    object->kind = kind;
    object->id = 0;
    object->refCount = 1;
    object->release = release;
    return VEXA_OK;
}

// Checks `open` under the lock, draws a number without holding the table lock, then checks again
// before inserting; when the registry closed meanwhile or insertion throws, the number goes back.
vexa_status _vexaObjectId_Set(vexaObjectId* object, uint32_t* number) {
    if (object == nullptr) return VEXA_INVALID_ARG;
    KindTable* t = tableOf(object->kind);
    if (t == nullptr) return VEXA_NOT_INITIALIZED;
    {
        std::lock_guard<std::mutex> g(t->mutex);
        if (!t->open) return VEXA_NOT_INITIALIZED;
    }
    uint32_t n = 0;
    vexa_status st = VEXA_NOT_INITIALIZED;
    try {
        st = nextNumber(&n);
        if (st != VEXA_OK) return st;
        std::lock_guard<std::mutex> g(t->mutex);
        if (t->open) {
            t->objects.emplace(n, object);
            object->id = n;
            if (number != nullptr) *number = n;
            return VEXA_OK;
        }
        st = VEXA_NOT_INITIALIZED;  // closed meanwhile
    } catch (const std::bad_alloc&) {
        st = VEXA_NO_MEMORY;
    }
    giveBackNumber(n);
    return st;
}

// The reference is taken under the table lock, so the object cannot be released between lookup and
// return. With keepLocked the handle mutex stays held, and the caller must pass locked=true to
// ReleaseEx.
vexa_status _vexaObjectId_GetEx(uint32_t number, int32_t kind, vexaObjectId** object, bool keepLocked) {
    if (number == 0 || object == nullptr) return VEXA_INVALID_ARG;
    KindTable* t = tableOf(kind);
    if (t == nullptr) return VEXA_NOT_INITIALIZED;
    vexaObjectId* h = nullptr;
    {
        std::lock_guard<std::mutex> g(t->mutex);
        if (!t->open) return VEXA_NOT_INITIALIZED;
        auto it = t->objects.find(number);
        if (it == t->objects.end()) return VEXA_NOT_FOUND;
        h = it->second;
        if (h->kind != kind) return VEXA_INVALID_TYPE;
        h->refCount += 1;
    }
    // The table mutex is given up first: a handle mutex is never awaited under it.
    h->mutex.lock();
    if (!keepLocked) h->mutex.unlock();
    *object = h;
    return VEXA_OK;
}

// Same lookup and reference as GetEx, without touching the handle mutex.
vexa_status _vexaObjectId_GetUnlocked(uint32_t number, int32_t kind, vexaObjectId** object) {
    if (number == 0 || object == nullptr) return VEXA_INVALID_ARG;
    KindTable* t = tableOf(kind);
    if (t == nullptr) return VEXA_NOT_INITIALIZED;
    std::lock_guard<std::mutex> g(t->mutex);
    if (!t->open) return VEXA_NOT_INITIALIZED;
    auto it = t->objects.find(number);
    if (it == t->objects.end()) return VEXA_NOT_FOUND;
    if (it->second->kind != kind) return VEXA_INVALID_TYPE;
    it->second->refCount += 1;
    *object = it->second;
    return VEXA_OK;
}

void _vexaObjectId_Retain(vexaObjectId* object) {
    if (object == nullptr) return;
    KindTable* t = tableOf(object->kind);
    if (t == nullptr) return;
    std::lock_guard<std::mutex> g(t->mutex);
    object->refCount += 1;
}

void _vexaObjectId_ReleaseEx(vexaObjectId* object, bool locked) {
    if (object == nullptr) return;
    // Unlocked before the count may reach 0 and the object be released.
    if (locked) object->mutex.unlock();
    KindTable* t = tableOf(object->kind);
    if (t == nullptr) return;
    uint32_t number = 0;
    {
        // Dropping to 0 and leaving the table happen in one step, so a lookup
        // never finds an object whose last reference is gone.
        std::lock_guard<std::mutex> g(t->mutex);
        if (--object->refCount > 0) return;
        number = object->id;
        auto it = t->objects.find(number);
        // Erased only when the entry still names this object, since CloseRegistry may already have
        // emptied the table.
        if (it != t->objects.end() && it->second == object) t->objects.erase(it);
    }
    // Runs outside the table lock; the release routine may free the object, so this is the last
    // use of it.
    giveBackNumber(number);
    if (object->release != nullptr) object->release(object);
}

// Takes no reference.
vexa_status _vexaObjectId_Verify(uint32_t number, int32_t kind) {
    if (number == 0) return VEXA_INVALID_ARG;
    KindTable* t = tableOf(kind);
    if (t == nullptr) return VEXA_NOT_INITIALIZED;
    std::lock_guard<std::mutex> g(t->mutex);
    if (!t->open) return VEXA_NOT_INITIALIZED;
    auto it = t->objects.find(number);
    if (it == t->objects.end()) return VEXA_NOT_FOUND;
    return it->second->kind == kind ? VEXA_OK : VEXA_INVALID_TYPE;
}

uint32_t _vexaObjectId_GetId(const vexaObjectId* object) { return object != nullptr ? object->id : 0; }

uint32_t _vexaObjectId_GetCounter() {
    NumberRegistry& n = registry().numbers;
    std::lock_guard<std::mutex> g(n.mutex);
    return n.counter;
}

// The next number is value + 1; numbers in use are skipped only after the counter has wrapped
// once.
void _vexaObjectId_SetCounter(uint32_t value) {
    NumberRegistry& n = registry().numbers;
    std::lock_guard<std::mutex> g(n.mutex);
    n.counter = value;
}

void _vexaObjectId_OpenRegistry() {
    {
        NumberRegistry& n = registry().numbers;
        std::lock_guard<std::mutex> g(n.mutex);
        // Numbers left from an earlier open are forgotten before the tables reopen.
        n.used.clear();
        n.used.reserve(32);
    }
    for (KindTable& t : registry().tables) {
        std::lock_guard<std::mutex> g(t.mutex);
        t.objects.clear();
        t.objects.reserve(t.initialCapacity);
        t.open = true;
    }
}

// Entries are dropped without releasing their objects, which keep their counts and are freed by
// their own last ReleaseEx.
void _vexaObjectId_CloseRegistry() {
    for (KindTable& t : registry().tables) {
        std::lock_guard<std::mutex> g(t.mutex);
        t.open = false;
        t.objects.clear();
    }
    NumberRegistry& n = registry().numbers;
    std::lock_guard<std::mutex> g(n.mutex);
    n.used.clear();
}

}  // namespace vex
