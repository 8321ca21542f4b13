// The library's containers: a chained hash keyed by byte strings (with a
// string-keyed front), hashes keyed by 32-bit and 64-bit integers, a pointer
// array, a pointer deque and a named, typed settings table. Their iteration
// orders and limit statuses are part of their behaviour (printed orders and
// wire orders come from them). None of them locks; their owners do.
#pragma once

#include "vexa/status.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vex {

// ---------------------------------------------------------------------------
// Byte-string hash. A length of 0 with a non-null key means a NUL-terminated
// text, NUL included; a hash of 0 means "compute it".

struct vexaHash;
struct vexaHashEntry;

struct vexaHashIterator {
    vexaHash* table = nullptr;
    uint32_t bucket = 0;
    vexaHashEntry* current = nullptr;
    vexaHashEntry* next = nullptr;
};

// Capacity is the size rounded up to a power of two; size 0 makes no table.
vexaHash* _vexaHash_Create(uint32_t size);
void _vexaHash_Destroy(vexaHash* table);
uint32_t _vexaHash_KeyHash(const void* key, int32_t length);
int32_t _vexaHash_Count(const vexaHash* table);
uint32_t _vexaHash_Capacity(const vexaHash* table);
bool _vexaHash_ContainsKey(vexaHash* table, const void* key, int32_t length, uint32_t hash);
// VEXA_NOT_FOUND for a missing key.
vexa_status _vexaHash_Get(vexaHash* table, const void* key, int32_t length, uint32_t hash, void** value);
// Stores the value; with copyKey a new key is copied, else the caller's bytes
// are referenced and must outlive the entry. The old value of an existing key
// is reported through SetEx (null for a new key).
vexa_status _vexaHash_Set(vexaHash* table, const void* key, int32_t length, uint32_t hash, bool copyKey,
                          void* value);
vexa_status _vexaHash_SetEx(vexaHash* table, const void* key, int32_t length, uint32_t hash, bool copyKey,
                            void* value, void** oldValue);
vexa_status _vexaHash_Remove(vexaHash* table, const void* key, int32_t length, uint32_t hash);
vexa_status _vexaHash_RemoveEx(vexaHash* table, const void* key, int32_t length, uint32_t hash, void** oldValue);
// Bucket by bucket in index order, each chain from its head. The current
// entry may be removed or given a new value during the iteration.
void _vexaHash_IteratorInit(vexaHashIterator* it, vexaHash* table);
bool _vexaHash_Next(vexaHashIterator* it, const void** key, void** value);
bool _vexaHash_NextEx(vexaHashIterator* it, const void** key, int32_t* length, void** value);
vexa_status _vexaHash_RemoveCurrent(vexaHashIterator* it);
vexa_status _vexaHash_SetCurrentValue(vexaHashIterator* it, void* value);

// String-keyed front: exact, case-sensitive keys, copied on insertion.
inline vexaHash* _vexaStrHash_Create(uint32_t size) { return _vexaHash_Create(size); }
inline void _vexaStrHash_Destroy(vexaHash* t) { _vexaHash_Destroy(t); }
inline bool _vexaStrHash_ContainsKey(vexaHash* t, const char* key) { return _vexaHash_ContainsKey(t, key, 0, 0); }
inline vexa_status _vexaStrHash_Get(vexaHash* t, const char* key, void** value) {
    return _vexaHash_Get(t, key, 0, 0, value);
}
inline vexa_status _vexaStrHash_Set(vexaHash* t, const char* key, void* value) {
    return _vexaHash_Set(t, key, 0, 0, true, value);
}
inline vexa_status _vexaStrHash_SetEx(vexaHash* t, const char* key, void* value, void** oldValue) {
    return _vexaHash_SetEx(t, key, 0, 0, true, value, oldValue);
}
inline vexa_status _vexaStrHash_Remove(vexaHash* t, const char* key) { return _vexaHash_Remove(t, key, 0, 0); }
inline vexa_status _vexaStrHash_RemoveEx(vexaHash* t, const char* key, void** oldValue) {
    return _vexaHash_RemoveEx(t, key, 0, 0, oldValue);
}

// ---------------------------------------------------------------------------
// Integer-keyed hashes: power-of-two capacity, bucket = key & mask, new
// entries at the head of their chain, the table doubling when full.

template <class Key, bool ReplaceOnSet, uint32_t GrowLimit, vexa_status RemoveMissing>
class vexaIntHash {
    struct Entry;  // declared before the iterator, which holds pointers to it

public:
    explicit vexaIntHash(uint32_t capacity) { buckets_.assign(roundUp(capacity), nullptr); }
    ~vexaIntHash() { clear(); }
    vexaIntHash(const vexaIntHash&) = delete;
    vexaIntHash& operator=(const vexaIntHash&) = delete;

    uint32_t count() const { return count_; }
    uint32_t capacity() const { return static_cast<uint32_t>(buckets_.size()); }

    vexa_status get(Key key, void** value) const {
        for (Entry* e = buckets_[bucketOf(key)]; e != nullptr; e = e->next)
            if (e->key == key) {
                if (value != nullptr) *value = e->value;
                return VEXA_OK;
            }
        return VEXA_NOT_FOUND;
    }

    // A present key: VEXA_NOT_PERMITTED, or its value replaced (old value reported).
    vexa_status set(Key key, void* value, void** oldValue = nullptr) {
        if (oldValue != nullptr) *oldValue = nullptr;
        for (Entry* e = buckets_[bucketOf(key)]; e != nullptr; e = e->next)
            if (e->key == key) {
                if (!ReplaceOnSet) return VEXA_NOT_PERMITTED;
                if (oldValue != nullptr) *oldValue = e->value;
                e->value = value;
                return VEXA_OK;
            }
        if (count_ == capacity() && count_ <= GrowLimit) grow();
        Entry*& head = buckets_[bucketOf(key)];
        head = new Entry{head, key, value};
        count_ += 1;
        return VEXA_OK;
    }

    vexa_status remove(Key key, void** oldValue = nullptr) {
        for (Entry** link = &buckets_[bucketOf(key)]; *link != nullptr; link = &(*link)->next)
            if ((*link)->key == key) {
                Entry* e = *link;
                *link = e->next;
                if (oldValue != nullptr) *oldValue = e->value;
                delete e;
                count_ -= 1;
                return VEXA_OK;
            }
        return RemoveMissing;
    }

    void clear() {
        for (Entry*& head : buckets_)
            while (head != nullptr) {
                Entry* e = head;
                head = e->next;
                delete e;
            }
        count_ = 0;
    }

    // Iteration in bucket order, each chain from its head; the entry last
    // returned may be removed.
    class Iterator {
    public:
        explicit Iterator(vexaIntHash* t) : t_(t) {}
        bool next(Key* key, void** value) {
            current_ = nullptr;
            while (pending_ == nullptr && bucket_ < t_->buckets_.size()) pending_ = t_->buckets_[bucket_++];
            if (pending_ == nullptr) return false;
            current_ = pending_;
            pending_ = pending_->next;
            if (key != nullptr) *key = current_->key;
            if (value != nullptr) *value = current_->value;
            return true;
        }
        vexa_status removeCurrent() {
            if (current_ == nullptr) return VEXA_NOT_FOUND;
            Key k = current_->key;
            current_ = nullptr;
            return t_->remove(k);
        }

    private:
        vexaIntHash* t_;
        size_t bucket_ = 0;
        Entry* pending_ = nullptr;
        Entry* current_ = nullptr;
    };
    Iterator iterate() { return Iterator(this); }

private:
    struct Entry {
        Entry* next;
        Key key;
        void* value;
    };
    static size_t roundUp(uint32_t n) {
        size_t c = 1;
        while (c < n) c <<= 1;
        return c;
    }
    size_t bucketOf(Key key) const { return static_cast<uint32_t>(key) & (buckets_.size() - 1); }
    void grow() {
        std::vector<Entry*> old;
        try {
            old.assign(buckets_.size() * 2, nullptr);
        } catch (const std::bad_alloc&) {
            return;  // a failed grow only makes the chains longer
        }
        old.swap(buckets_);
        for (Entry* head : old)
            while (head != nullptr) {
                Entry* e = head;
                head = e->next;
                Entry*& to = buckets_[bucketOf(e->key)];
                e->next = to;
                to = e;
            }
    }

    std::vector<Entry*> buckets_;
    uint32_t count_ = 0;
};

// 32-bit keys: a second Set of a key is refused; Remove of a missing key is VEXA_INVALID_ARG.
using vexaUIntHash = vexaIntHash<uint32_t, false, 0x3FFFFF, VEXA_INVALID_ARG>;
// 64-bit keys: Set replaces; Remove of a missing key is VEXA_NOT_FOUND.
using vexaLongHash = vexaIntHash<uint64_t, true, 0xFFFFF, VEXA_NOT_FOUND>;
// A 64-bit hash asks for 1 to 0x3FFFFFFE entries; null otherwise.
std::unique_ptr<vexaLongHash> _vexaLongHash_Create(int64_t size);

// ---------------------------------------------------------------------------
// Pointer array: Find gives the index or the bitwise complement of the count;
// Remove moves the last item into the hole; the ordered variants shift.

class vexaDpa {
public:
    explicit vexaDpa(int32_t capacity = 1) { items_.reserve(capacity > 0 ? static_cast<size_t>(capacity) : 1); }
    int32_t count() const { return static_cast<int32_t>(items_.size()); }
    void* at(int32_t index) const { return items_[static_cast<size_t>(index)]; }
    const std::vector<void*>& items() const { return items_; }

    vexa_status add(void* item);
    vexa_status addAll(const vexaDpa& other);
    vexa_status addIndex(void* item, int32_t index);
    vexa_status setIndex(void* item, int32_t index);
    int32_t find(const void* item) const;
    vexa_status remove(const void* item);
    vexa_status removeIndexOrdered(int32_t index);
    // Drops the first n items.
    vexa_status removeItems(int32_t n);
    vexa_status grow(int32_t extra);
    void zero() { items_.clear(); }

private:
    std::vector<void*> items_;
};

// ---------------------------------------------------------------------------
// Pointer deque over a power-of-two ring. Positions returned by find and taken
// by remove are ring slots.

class vexaDpq {
public:
    // Null unless the capacity is a power of two.
    static std::unique_ptr<vexaDpq> create(uint32_t capacity);
    int32_t count() const { return count_; }
    uint32_t capacity() const { return static_cast<uint32_t>(slots_.size()); }

    vexa_status push(void* item);
    vexa_status pushFirst(void* item);
    void* pop();      // from the head; null when empty
    void* popLast();  // from the tail; null when empty
    // Takes out the element at a slot, shifting the shorter side.
    vexa_status remove(int32_t slot);
    // The slot of an element, or -1.
    int32_t find(const void* item) const;
    // The element at a position counted from the head.
    void* peek(int32_t position) const;

private:
    explicit vexaDpq(uint32_t capacity) : slots_(capacity, nullptr) {}
    bool growIfNeeded();
    uint32_t mask() const { return capacity() - 1; }
    std::vector<void*> slots_;
    uint32_t head_ = 0;
    uint32_t tail_ = 0;  // one past the last element
    int32_t count_ = 0;
};

// ---------------------------------------------------------------------------
// Settings table: named values of five types.

enum vexaPropertyType : int32_t {
    VEXA_PROPERTY_BOOL = 0,
    VEXA_PROPERTY_LONG = 1,
    VEXA_PROPERTY_DOUBLE = 2,
    VEXA_PROPERTY_STRING = 3,  // an owned copy
    VEXA_PROPERTY_POINTER = 4,  // not owned
};

struct vexaPropertyHash;
vexaPropertyHash* _vexaPropertyHash_create();
// Texts are duplicated, pointers shared.
vexaPropertyHash* _vexaPropertyHash_clone(const vexaPropertyHash* table);
void _vexaPropertyHash_destroy(vexaPropertyHash* table);
// "name=value,name=value" in the table's order.
std::string _vexaPropertyHash_toString(const vexaPropertyHash* table);
bool _vexaProperty_Exists(const vexaPropertyHash* table, const char* name);
vexa_status _vexaProperty_setBool(vexaPropertyHash* table, const char* name, bool value);
vexa_status _vexaProperty_setLong(vexaPropertyHash* table, const char* name, int64_t value);
vexa_status _vexaProperty_setDouble(vexaPropertyHash* table, const char* name, double value);
vexa_status _vexaProperty_setString(vexaPropertyHash* table, const char* name, const char* value);
vexa_status _vexaProperty_setPtr(vexaPropertyHash* table, const char* name, void* value);
// VEXA_NOT_FOUND for a missing name, VEXA_INVALID_TYPE for another type.
vexa_status _vexaProperty_getBool(const vexaPropertyHash* table, const char* name, bool* value);
vexa_status _vexaProperty_getLong(const vexaPropertyHash* table, const char* name, int64_t* value);
vexa_status _vexaProperty_getDouble(const vexaPropertyHash* table, const char* name, double* value);
vexa_status _vexaProperty_getString(const vexaPropertyHash* table, const char* name, const char** value);
vexa_status _vexaProperty_getPtr(const vexaPropertyHash* table, const char* name, void** value);

}  // namespace vex
