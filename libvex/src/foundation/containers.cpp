/*
 * Implements a chained byte-string hash, a growable pointer array, a power-of-two ring deque and a
 * typed settings table built on the hash. The hash stores each entry's hash so that doubling can
 * relink entries without rereading keys. Lookups, inserts and removals each walk one chain through
 * a pointer to the link that holds the entry. The settings table keeps one heap Property per name
 * in a string-keyed hash and owns them, and all its setters and getters go through the shared
 * store and fetch helpers. Insertions catch std::bad_alloc and report VEXA_NO_MEMORY, except a
 * failed hash doubling, which is ignored.
 */
#include "foundation/containers.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <new>

namespace vex {

// ---------------------------------------------------------------------------
// Byte-string hash.

struct vexaHashEntry {
    // Chains are singly linked and new entries go on at the head, so within one bucket the newest
    // key is visited first.
    vexaHashEntry* next = nullptr;
    // Never freed by the table: Destroy and Remove release only the entry and an owned key.
    void* value = nullptr;
    const unsigned char* key = nullptr;
    int32_t length = 0;
    // True only when copyKey made the bytes; freeEntry deletes the key just then, otherwise the
    // bytes belong to the caller.
    bool ownsKey = false;
    // Kept so growTable can relink entries without rereading keys; it is the caller-supplied hash
    // when one was given, not necessarily the computed one.
    uint32_t hash = 0;
};

struct vexaHash {
    // Its size is always a power of two, because Create rounds up and growTable doubles, and
    // mask() relies on that.
    std::vector<vexaHashEntry*> buckets;
    int32_t count = 0;
    uint32_t mask() const { return static_cast<uint32_t>(buckets.size()) - 1; }
};

namespace {

// Turns the text convention into a real length: key "ab" with length 0 gives 3, the NUL included;
// any other length passes through unchanged.
int32_t keyLength(const void* key, int32_t length) {
    if (key != nullptr && length == 0) return static_cast<int32_t>(std::strlen(static_cast<const char*>(key))) + 1;
    return length;
}

// Returns the address of the pointer that holds the match, so callers unlink in place whether it
// is a bucket head or a chain member. Only the bucket picked by hash is searched and stored hashes
// are not compared, so a key must be looked up with the same hash it was stored under.
vexaHashEntry** findLink(vexaHash* t, const void* key, int32_t length, uint32_t hash) {
    for (vexaHashEntry** link = &t->buckets[hash & t->mask()]; *link != nullptr; link = &(*link)->next) {
        vexaHashEntry* e = *link;
        if (e->length == length && (length == 0 || std::memcmp(e->key, key, static_cast<size_t>(length)) == 0))
            return link;
    }
    return nullptr;
}

void freeEntry(vexaHashEntry* e) {
    if (e->ownsKey) delete[] e->key;
    delete e;
}

// Allocates at least one byte, so a zero length still yields a deletable array; a bad_alloc here
// is caught by SetEx.
const unsigned char* copyKey(const void* key, int32_t length) {
    auto* k = new unsigned char[static_cast<size_t>(length > 0 ? length : 1)];
    if (length > 0) std::memcpy(k, key, static_cast<size_t>(length));
    return k;
}

// Each entry is pushed onto the head of its new bucket, so entries that stay together end up in
// reverse of their old chain order, which changes iteration order.
void growTable(vexaHash* t) {
    std::vector<vexaHashEntry*> old;
    try {
        old.assign(t->buckets.size() * 2, nullptr);
    } catch (const std::bad_alloc&) {
        return;  // a failed grow is ignored: the chains get longer
    }
    // After the swap `old` holds the previous buckets and the table already has the doubled, empty
    // array, so mask() below uses the new size.
    old.swap(t->buckets);
    for (vexaHashEntry* head : old)
        while (head != nullptr) {
            vexaHashEntry* e = head;
            head = e->next;
            vexaHashEntry*& to = t->buckets[e->hash & t->mask()];
            e->next = to;
            to = e;
        }
}

}  // namespace

// Folds the key as big-endian 16-bit units, h = h*39 + unit, with an odd last byte added alone:
// bytes 01 02 03 give 258, then 258*39 + 3 = 10065.
uint32_t _vexaHash_KeyHash(const void* key, int32_t length) {
    if (key == nullptr) return 0xFFFFFFFFu;
    length = keyLength(key, length);
    const auto* b = static_cast<const unsigned char*>(key);
    uint32_t h = 0;
    int32_t i = 0;
    for (; i + 1 < length; i += 2) h = h * 39u + (static_cast<uint32_t>(b[i]) * 256u + b[i + 1]);
    if (i < length) h = h * 39u + b[i];
    // Callers pass 0 to mean "compute it", so a computed hash is never 0.
    return h == 0 ? 0xFFFFFFFFu : h;
}

vexaHash* _vexaHash_Create(uint32_t size) {
    // The upper bound keeps the rounding loop from shifting past 2^31 and wrapping to 0; size 5
    // gives 8 buckets.
    if (size == 0 || size > 0x40000000u) return nullptr;
    auto* t = new (std::nothrow) vexaHash;
    if (t == nullptr) return nullptr;
    uint32_t capacity = 1;
    while (capacity < size) capacity <<= 1;
    try {
        t->buckets.assign(capacity, nullptr);
    } catch (const std::bad_alloc&) {
        delete t;
        return nullptr;
    }
    return t;
}

// Frees every entry and owned key; stored values are left to the caller.
void _vexaHash_Destroy(vexaHash* t) {
    if (t == nullptr) return;
    for (vexaHashEntry* head : t->buckets)
        while (head != nullptr) {
            vexaHashEntry* e = head;
            head = e->next;
            freeEntry(e);
        }
    delete t;
}

int32_t _vexaHash_Count(const vexaHash* t) { return t != nullptr ? t->count : 0; }

uint32_t _vexaHash_Capacity(const vexaHash* t) { return t != nullptr ? static_cast<uint32_t>(t->buckets.size()) : 0; }

// Passes a null value pointer, so Get only reports presence.
bool _vexaHash_ContainsKey(vexaHash* t, const void* key, int32_t length, uint32_t hash) {
    return _vexaHash_Get(t, key, length, hash, nullptr) == VEXA_OK;
}

vexa_status _vexaHash_Get(vexaHash* t, const void* key, int32_t length, uint32_t hash, void** value) {
    if (t == nullptr || key == nullptr) return VEXA_INVALID_ARG;
    length = keyLength(key, length);
    if (hash == 0) hash = _vexaHash_KeyHash(key, length);
    vexaHashEntry** link = findLink(t, key, length, hash);
    if (link == nullptr) return VEXA_NOT_FOUND;
    if (value != nullptr) *value = (*link)->value;
    return VEXA_OK;
}

vexa_status _vexaHash_SetEx(vexaHash* t, const void* key, int32_t length, uint32_t hash, bool copy, void* value,
                            void** oldValue) {
    // Cleared first so oldValue is null for a new key and on every early return.
    if (oldValue != nullptr) *oldValue = nullptr;
    if (t == nullptr || key == nullptr || length < 0) return VEXA_INVALID_ARG;
    length = keyLength(key, length);
    if (hash == 0) hash = _vexaHash_KeyHash(key, length);
    try {
        // An existing key keeps its entry and chain position; its value changes, and a borrowed
        // key pointer may be replaced.
        if (vexaHashEntry** link = findLink(t, key, length, hash)) {
            vexaHashEntry* e = *link;
            if (oldValue != nullptr) *oldValue = e->value;
            e->value = value;
            if (!e->ownsKey) {
                e->key = copy ? copyKey(key, length) : static_cast<const unsigned char*>(key);
                e->ownsKey = copy;
            }
            return VEXA_OK;
        }
        // The load factor is held at one: the table doubles once count reaches the bucket count,
        // before linking, so the new entry lands in the resized table.
        if (static_cast<uint32_t>(t->count) >= t->buckets.size()) growTable(t);
        // Held by unique_ptr until linked, so a bad_alloc from copyKey frees the entry.
        auto e = std::make_unique<vexaHashEntry>();
        e->key = copy ? copyKey(key, length) : static_cast<const unsigned char*>(key);
        e->ownsKey = copy;
        e->length = length;
        e->hash = hash;
        e->value = value;
        vexaHashEntry*& head = t->buckets[hash & t->mask()];
        e->next = head;
        head = e.release();
        t->count += 1;
        return VEXA_OK;
    } catch (const std::bad_alloc&) {
        return VEXA_NO_MEMORY;
    }
}

vexa_status _vexaHash_Set(vexaHash* t, const void* key, int32_t length, uint32_t hash, bool copy, void* value) {
    return _vexaHash_SetEx(t, key, length, hash, copy, value, nullptr);
}

// Unlinks through the link pointer and frees the entry and any owned key; the value is only
// reported, never freed.
vexa_status _vexaHash_RemoveEx(vexaHash* t, const void* key, int32_t length, uint32_t hash, void** oldValue) {
    if (t == nullptr || key == nullptr) return VEXA_INVALID_ARG;
    length = keyLength(key, length);
    if (hash == 0) hash = _vexaHash_KeyHash(key, length);
    vexaHashEntry** link = findLink(t, key, length, hash);
    if (link == nullptr) return VEXA_NOT_FOUND;
    vexaHashEntry* e = *link;
    *link = e->next;
    if (oldValue != nullptr) *oldValue = e->value;
    freeEntry(e);
    t->count -= 1;
    return VEXA_OK;
}

vexa_status _vexaHash_Remove(vexaHash* t, const void* key, int32_t length, uint32_t hash) {
    return _vexaHash_RemoveEx(t, key, length, hash, nullptr);
}

// Starts before bucket 0 with nothing current; a null table makes the first Next return false.
void _vexaHash_IteratorInit(vexaHashIterator* it, vexaHash* t) { *it = vexaHashIterator{t, 0, nullptr, nullptr}; }

bool _vexaHash_NextEx(vexaHashIterator* it, const void** key, int32_t* length, void** value) {
    if (it == nullptr || it->table == nullptr) return false;
    // Cleared first so RemoveCurrent and SetCurrentValue fail once iteration has ended.
    it->current = nullptr;
    while (it->next == nullptr && it->bucket < it->table->buckets.size()) it->next = it->table->buckets[it->bucket++];
    if (it->next == nullptr) return false;
    it->current = it->next;
    // The following entry is taken before the current one is handed out, so removing the current
    // entry does not lose the walk.
    it->next = it->current->next;
    if (key != nullptr) *key = it->current->key;
    if (length != nullptr) *length = it->current->length;
    if (value != nullptr) *value = it->current->value;
    return true;
}

bool _vexaHash_Next(vexaHashIterator* it, const void** key, void** value) {
    return _vexaHash_NextEx(it, key, nullptr, value);
}

// Finds the link holding the current entry by scanning its bucket, then unlinks it; current is
// cleared, so a second call returns VEXA_NOT_FOUND.
vexa_status _vexaHash_RemoveCurrent(vexaHashIterator* it) {
    if (it == nullptr || it->current == nullptr) return VEXA_NOT_FOUND;
    vexaHashEntry* e = it->current;
    it->current = nullptr;
    for (vexaHashEntry** link = &it->table->buckets[e->hash & it->table->mask()]; *link != nullptr;
         link = &(*link)->next)
        if (*link == e) {
            *link = e->next;
            freeEntry(e);
            it->table->count -= 1;
            return VEXA_OK;
        }
    return VEXA_NOT_FOUND;
}

vexa_status _vexaHash_SetCurrentValue(vexaHashIterator* it, void* value) {
    if (it == nullptr || it->current == nullptr) return VEXA_NOT_FOUND;
    it->current->value = value;
    return VEXA_OK;
}

std::unique_ptr<vexaLongHash> _vexaLongHash_Create(int64_t size) {
    // Taking int64_t lets negative sizes be rejected instead of wrapping, and the accepted range
    // makes the cast to uint32_t exact.
    if (size < 1 || size > 0x3FFFFFFE) return nullptr;
    return std::make_unique<vexaLongHash>(static_cast<uint32_t>(size));
}

// ---------------------------------------------------------------------------
// Pointer array.

vexa_status vexaDpa::add(void* item) {
    // Null is refused here, though setIndex can still store one.
    if (item == nullptr) return VEXA_INVALID_ARG;
    // Keeps count() within int32_t; a full array reports VEXA_INSUFFICIENT_BUFFER, not
    // VEXA_NO_MEMORY.
    if (items_.size() >= 0x7FFFFFFF) return VEXA_INSUFFICIENT_BUFFER;
    try {
        items_.push_back(item);
    } catch (const std::bad_alloc&) {
        return VEXA_NO_MEMORY;
    }
    return VEXA_OK;
}

// Stops at the first failure; items already appended stay.
vexa_status vexaDpa::addAll(const vexaDpa& other) {
    for (void* item : other.items_) {
        vexa_status st = add(item);
        if (st != VEXA_OK) return st;
    }
    return VEXA_OK;
}

vexa_status vexaDpa::addIndex(void* item, int32_t index) {
    // index == count() appends; later items shift up by one.
    if (item == nullptr || index < 0 || index > count()) return VEXA_INVALID_ARG;
    try {
        items_.insert(items_.begin() + index, item);
    } catch (const std::bad_alloc&) {
        return VEXA_NO_MEMORY;
    }
    return VEXA_OK;
}

vexa_status vexaDpa::setIndex(void* item, int32_t index) {
    if (index < 0 || index >= count()) return VEXA_INVALID_ARG;
    items_[static_cast<size_t>(index)] = item;
    return VEXA_OK;
}

int32_t vexaDpa::find(const void* item) const {
    for (size_t i = 0; i < items_.size(); ++i)
        if (items_[i] == item) return static_cast<int32_t>(i);
    // The complement is always negative (count 3 gives -4), so callers test for < 0.
    return ~count();
}

// Only the first match goes, and the last item fills its hole: [a,b,c,d] minus b becomes [a,d,c].
vexa_status vexaDpa::remove(const void* item) {
    int32_t i = find(item);
    if (i < 0) return VEXA_NOT_FOUND;
    items_[static_cast<size_t>(i)] = items_.back();
    items_.pop_back();
    return VEXA_OK;
}

vexa_status vexaDpa::removeIndexOrdered(int32_t index) {
    if (index < 0 || index >= count()) return VEXA_INVALID_ARG;
    items_.erase(items_.begin() + index);
    return VEXA_OK;
}

// n == count() empties the array; the rest shift to the front in order.
vexa_status vexaDpa::removeItems(int32_t n) {
    if (n < 0 || n > count()) return VEXA_INVALID_ARG;
    items_.erase(items_.begin(), items_.begin() + n);
    return VEXA_OK;
}

// Only reserves storage; the count is unchanged. A negative extra also reports
// VEXA_INSUFFICIENT_BUFFER.
vexa_status vexaDpa::grow(int32_t extra) {
    if (extra < 0 || static_cast<int64_t>(items_.size()) + extra > 0x7FFFFFFF) return VEXA_INSUFFICIENT_BUFFER;
    try {
        items_.reserve(items_.size() + static_cast<size_t>(extra));
    } catch (const std::bad_alloc&) {
        return VEXA_NO_MEMORY;
    }
    return VEXA_OK;
}

// ---------------------------------------------------------------------------
// Pointer deque.

std::unique_ptr<vexaDpq> vexaDpq::create(uint32_t capacity) {
    // x & (x-1) clears the lowest set bit, so it is zero only for powers of two: 8 & 7 = 0, 6 & 5
    // = 4.
    if (capacity == 0 || (capacity & (capacity - 1)) != 0) return nullptr;
    return std::unique_ptr<vexaDpq>(new vexaDpq(capacity));
}

// Doubles once count reaches capacity - 1, so count stays below capacity and head == tail only
// when empty; capacity 4 holding 3 grows to 8 before the fourth push.
bool vexaDpq::growIfNeeded() {
    if (static_cast<uint32_t>(count_) + 1 < capacity()) return true;
    uint32_t old = capacity();
    // Stops at 2^30 so the doubled size fits uint32_t; failing here or in resize leaves the ring
    // untouched.
    if (old > 0x40000000u) return false;
    try {
        // New slots are appended after the old end, so indexes below old keep their contents.
        slots_.resize(static_cast<size_t>(old) * 2, nullptr);
    } catch (const std::bad_alloc&) {
        return false;
    }
    // Wrapped elements sit in [head, old) then [0, tail); moving [0, tail) to [old, old + tail)
    // joins them: capacity 4, head 2, tail 1 becomes slots 2, 3, 4 with tail 5.
    if (count_ > 0 && tail_ <= head_) {
        // Wrapped: the start of the sequence moves behind the old end.
        for (uint32_t i = 0; i < tail_; ++i) {
            slots_[old + i] = slots_[i];
            slots_[i] = nullptr;
        }
        tail_ += old;
    }
    return true;
}

vexa_status vexaDpq::push(void* item) {
    if (!growIfNeeded()) return VEXA_NO_MEMORY;
    slots_[tail_] = item;
    tail_ = (tail_ + 1) & mask();
    count_ += 1;
    return VEXA_OK;
}

vexa_status vexaDpq::pushFirst(void* item) {
    if (!growIfNeeded()) return VEXA_NO_MEMORY;
    // Unsigned wrap does the decrement: head 0 gives 0xFFFFFFFF & mask, the last slot.
    head_ = (head_ - 1) & mask();
    slots_[head_] = item;
    count_ += 1;
    return VEXA_OK;
}

// A null result is ambiguous if null was pushed, since push accepts any pointer.
void* vexaDpq::pop() {
    if (count_ == 0) return nullptr;
    void* item = slots_[head_];
    // Cleared so the ring keeps no stale pointers.
    slots_[head_] = nullptr;
    head_ = (head_ + 1) & mask();
    // An empty deque restarts at slot 0, so the next pushes start unwrapped.
    if (--count_ == 0) head_ = tail_ = 0;
    return item;
}

void* vexaDpq::popLast() {
    if (count_ == 0) return nullptr;
    tail_ = (tail_ - 1) & mask();
    void* item = slots_[tail_];
    slots_[tail_] = nullptr;
    if (--count_ == 0) head_ = tail_ = 0;
    return item;
}

vexa_status vexaDpq::remove(int32_t slot) {
    if (count_ == 0) return VEXA_NOT_FOUND;
    if (slot < 0 || static_cast<uint32_t>(slot) >= capacity()) return VEXA_INVALID_ARG;
    // Distance from head modulo capacity: capacity 8, head 6, slot 1 gives (1 - 6) & 7 = 3, the
    // fourth element.
    uint32_t fromHead = (static_cast<uint32_t>(slot) - head_) & mask();
    // A slot outside the occupied run holds no element.
    if (fromHead >= static_cast<uint32_t>(count_)) return VEXA_INVALID_ARG;
    uint32_t toTail = static_cast<uint32_t>(count_) - 1 - fromHead;
    // Near the head, earlier elements move one slot toward the tail and head advances; otherwise
    // later elements move toward the head and tail steps back. Moved elements change slot, so
    // earlier find results go stale.
    if (fromHead < toTail) {
        for (uint32_t s = static_cast<uint32_t>(slot); s != head_; s = (s - 1) & mask()) slots_[s] = slots_[(s - 1) & mask()];
        slots_[head_] = nullptr;
        head_ = (head_ + 1) & mask();
    } else {
        uint32_t last = (tail_ - 1) & mask();
        for (uint32_t s = static_cast<uint32_t>(slot); s != last; s = (s + 1) & mask()) slots_[s] = slots_[(s + 1) & mask()];
        slots_[last] = nullptr;
        tail_ = last;
    }
    if (--count_ == 0) head_ = tail_ = 0;
    return VEXA_OK;
}

// Returns the ring slot that remove takes; peek instead wants a position, which it masks as head +
// position.
int32_t vexaDpq::find(const void* item) const {
    for (int32_t i = 0; i < count_; ++i) {
        uint32_t s = (head_ + static_cast<uint32_t>(i)) & mask();
        if (slots_[s] == item) return static_cast<int32_t>(s);
    }
    return -1;
}

void* vexaDpq::peek(int32_t position) const {
    if (position < 0 || position >= count_) return nullptr;
    return slots_[(head_ + static_cast<uint32_t>(position)) & mask()];
}

// ---------------------------------------------------------------------------
// Settings table.

namespace {

// One record per name with a field for every type; only the current type's field is meaningful,
// and each set builds a fresh record so the others stay at their defaults.
struct Property {
    std::string name;
    vexaPropertyType type = VEXA_PROPERTY_BOOL;
    bool b = false;
    int64_t l = 0;
    double d = 0;
    // Tells a string set from null (false) apart from an empty text.
    bool hasText = false;
    std::string text;
    void* ptr = nullptr;
};

}  // namespace

// Owns every Property in the table; the names are key copies owned by the hash.
struct vexaPropertyHash {
    vexaHash* table = nullptr;  // name -> Property*

    // Also handles a null table, which create leaves when the hash cannot be made: Next then
    // returns false and Destroy ignores null.
    ~vexaPropertyHash() {
        vexaHashIterator it;
        _vexaHash_IteratorInit(&it, table);
        void* v = nullptr;
        while (_vexaHash_Next(&it, nullptr, &v)) delete static_cast<Property*>(v);
        _vexaHash_Destroy(table);
    }
};

namespace {

const Property* lookup(const vexaPropertyHash* t, const char* name) {
    void* v = nullptr;
    if (t == nullptr || name == nullptr || _vexaStrHash_Get(t->table, name, &v) != VEXA_OK) return nullptr;
    return static_cast<const Property*>(v);
}

template <class Fill>
vexa_status store(vexaPropertyHash* t, const char* name, vexaPropertyType type, Fill fill) {
    if (t == nullptr || name == nullptr) return VEXA_INVALID_ARG;
    try {
        void* v = nullptr;
        // An existing name is overwritten in place, so its entry and iteration position stay.
        if (_vexaStrHash_Get(t->table, name, &v) == VEXA_OK) {
            auto* p = static_cast<Property*>(v);
            // fill runs on a temporary, so a bad_alloc while copying text leaves the stored
            // property unchanged; the move also resets the previous type's fields, so a long set
            // over a string drops the text.
            Property fresh;
            fresh.name = p->name;
            fresh.type = type;
            fill(fresh);
            *p = std::move(fresh);
            return VEXA_OK;
        }
        auto p = std::make_unique<Property>();
        p->name = name;
        p->type = type;
        fill(*p);
        // The string hash copies the name; the Property stays with the unique_ptr until Set
        // succeeds, so a failed insert frees it.
        vexa_status st = _vexaStrHash_Set(t->table, name, p.get());
        if (st == VEXA_OK) p.release();
        return st;
    } catch (const std::bad_alloc&) {
        return VEXA_NO_MEMORY;
    }
}

template <class Read>
vexa_status fetch(const vexaPropertyHash* t, const char* name, vexaPropertyType type, Read read) {
    if (t == nullptr || name == nullptr) return VEXA_INVALID_ARG;
    const Property* p = lookup(t, name);
    if (p == nullptr) return VEXA_NOT_FOUND;
    // No conversion between types: getLong on a double property gives VEXA_INVALID_TYPE.
    if (p->type != type) return VEXA_INVALID_TYPE;
    read(*p);
    return VEXA_OK;
}

}  // namespace

vexaPropertyHash* _vexaPropertyHash_create() {
    auto* t = new (std::nothrow) vexaPropertyHash;
    if (t == nullptr) return nullptr;
    // Starts with two buckets; the hash doubles as names are added.
    t->table = _vexaStrHash_Create(2);
    if (t->table == nullptr) {
        delete t;
        return nullptr;
    }
    return t;
}

vexaPropertyHash* _vexaPropertyHash_clone(const vexaPropertyHash* from) {
    if (from == nullptr) return nullptr;
    vexaPropertyHash* t = _vexaPropertyHash_create();
    if (t == nullptr) return nullptr;
    vexaHashIterator it;
    _vexaHash_IteratorInit(&it, from->table);
    void* v = nullptr;
    std::vector<const Property*> entries;
    while (_vexaHash_Next(&it, nullptr, &v)) entries.push_back(static_cast<const Property*>(v));
    for (const Property* e : entries) {
        const Property& p = *e;
        // The fill copies the whole record, name included, so texts are duplicated and pointers
        // shared.
        vexa_status st = store(t, p.name.c_str(), p.type, [&](Property& q) { q = p; });
        // Any failure discards the partial copy, so the caller gets all entries or null.
        if (st != VEXA_OK) {
            _vexaPropertyHash_destroy(t);
            return nullptr;
        }
    }
    return t;
}

void _vexaPropertyHash_destroy(vexaPropertyHash* t) { delete t; }

// Names and texts are written without escaping, in the hash's iteration order.
std::string _vexaPropertyHash_toString(const vexaPropertyHash* t) {
    std::string out;
    if (t == nullptr) return out;
    vexaHashIterator it;
    _vexaHash_IteratorInit(&it, t->table);
    void* v = nullptr;
    bool first = true;
    while (_vexaHash_Next(&it, nullptr, &v)) {
        const auto* p = static_cast<const Property*>(v);
        if (!first) out += ",";
        first = false;
        out += p->name;
        out += "=";
        char num[64];
        switch (p->type) {
            case VEXA_PROPERTY_BOOL: out += p->b ? "TRUE" : "FALSE"; break;
            case VEXA_PROPERTY_LONG:
                std::snprintf(num, sizeof num, "%lld", static_cast<long long>(p->l));
                out += num;
                break;
            case VEXA_PROPERTY_DOUBLE: {
                // Measures first because %f prints every integer digit (1e300 gives over 300
                // characters); the extra byte is for the terminator, which pop_back drops. 1.5
                // prints as 1.500000.
                int n = std::snprintf(nullptr, 0, "%f", p->d);
                std::string d(static_cast<size_t>(n) + 1, '\0');
                std::snprintf(d.data(), d.size(), "%f", p->d);
                d.pop_back();
                out += d;
                break;
            }
            // A string set from null prints as (null).
            case VEXA_PROPERTY_STRING: out += p->hasText ? p->text : "(null)"; break;
            case VEXA_PROPERTY_POINTER: out += "(pointer)"; break;
            default: out += "UNKNOWN"; break;
        }
    }
    return out;
}

bool _vexaProperty_Exists(const vexaPropertyHash* t, const char* name) { return lookup(t, name) != nullptr; }

vexa_status _vexaProperty_setBool(vexaPropertyHash* t, const char* name, bool value) {
    return store(t, name, VEXA_PROPERTY_BOOL, [&](Property& p) { p.b = value; });
}
vexa_status _vexaProperty_setLong(vexaPropertyHash* t, const char* name, int64_t value) {
    return store(t, name, VEXA_PROPERTY_LONG, [&](Property& p) { p.l = value; });
}
vexa_status _vexaProperty_setDouble(vexaPropertyHash* t, const char* name, double value) {
    return store(t, name, VEXA_PROPERTY_DOUBLE, [&](Property& p) { p.d = value; });
}
vexa_status _vexaProperty_setString(vexaPropertyHash* t, const char* name, const char* value) {
    return store(t, name, VEXA_PROPERTY_STRING, [&](Property& p) {
        // A null value stores a STRING with no text; getString then returns VEXA_OK with null.
        p.hasText = value != nullptr;
        if (value != nullptr) p.text = value;
    });
}
vexa_status _vexaProperty_setPtr(vexaPropertyHash* t, const char* name, void* value) {
    return store(t, name, VEXA_PROPERTY_POINTER, [&](Property& p) { p.ptr = value; });
}

// The output pointer is checked first, so a null one gives VEXA_INVALID_ARG even for a missing
// name.
vexa_status _vexaProperty_getBool(const vexaPropertyHash* t, const char* name, bool* value) {
    if (value == nullptr) return VEXA_INVALID_ARG;
    return fetch(t, name, VEXA_PROPERTY_BOOL, [&](const Property& p) { *value = p.b; });
}
vexa_status _vexaProperty_getLong(const vexaPropertyHash* t, const char* name, int64_t* value) {
    if (value == nullptr) return VEXA_INVALID_ARG;
    return fetch(t, name, VEXA_PROPERTY_LONG, [&](const Property& p) { *value = p.l; });
}
vexa_status _vexaProperty_getDouble(const vexaPropertyHash* t, const char* name, double* value) {
    if (value == nullptr) return VEXA_INVALID_ARG;
    return fetch(t, name, VEXA_PROPERTY_DOUBLE, [&](const Property& p) { *value = p.d; });
}
// The pointer refers to the stored text and stays valid only until the name is set again or the
// table is destroyed.
vexa_status _vexaProperty_getString(const vexaPropertyHash* t, const char* name, const char** value) {
    if (value == nullptr) return VEXA_INVALID_ARG;
    return fetch(t, name, VEXA_PROPERTY_STRING,
                 [&](const Property& p) { *value = p.hasText ? p.text.c_str() : nullptr; });
}
vexa_status _vexaProperty_getPtr(const vexaPropertyHash* t, const char* name, void** value) {
    if (value == nullptr) return VEXA_INVALID_ARG;
    return fetch(t, name, VEXA_PROPERTY_POINTER, [&](const Property& p) { *value = p.ptr; });
}

}  // namespace vex
