/*
 * Checks the foundation containers against fixed expectations: a chained hash table keyed by bytes
 * with 32-bit and 64-bit integer variants, a pointer array, a ring-buffer deque, and a typed
 * property table whose text form follows the same key hash. Values stored are small integers
 * turned into pointers by v, so contents compare without allocation. Several expected orders
 * depend on exact hash values and bucket layout, so they follow from the key hash formula tested
 * first and from the table doubling its capacity once the count reaches it.
 */
#include "foundation/containers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace vex;

// Turns a small integer into an opaque pointer value; nothing is allocated or dereferenced.
void* v(intptr_t i) { return reinterpret_cast<void*>(i); }

TEST(Hash, KeyHashFollowsTheDocumentedFormula) {
    // "ab": h = 0*39 + ('a'*256 + 'b')
    EXPECT_EQ(_vexaHash_KeyHash("ab", 2), 97u * 256 + 98);
    // "abc": then h*39 + 'c'
    EXPECT_EQ(_vexaHash_KeyHash("abc", 3), (97u * 256 + 98) * 39 + 99);
    // A text key includes its NUL: "a" is the pair ('a', 0).
    EXPECT_EQ(_vexaHash_KeyHash("a", 0), 97u * 256);
    // A null key hashes to 0xFFFFFFFF whatever length is given.
    EXPECT_EQ(_vexaHash_KeyHash(nullptr, 3), 0xFFFFFFFFu);
    const unsigned char zero[2] = {0, 0};
    // Two zero bytes therefore give the same hash as a null key.
    EXPECT_EQ(_vexaHash_KeyHash(zero, 2), 0xFFFFFFFFu);  // 0 becomes -1
    const unsigned char high[1] = {0xFF};
    // A lone trailing byte is added as is, and 0xFF adds 255, so bytes count as unsigned.
    EXPECT_EQ(_vexaHash_KeyHash(high, 1), 255u);
}

TEST(Hash, GrowthKeepsEveryKey) {
    vexaHash* t = _vexaStrHash_Create(5);
    ASSERT_NE(t, nullptr);
    // A requested size of 5 is rounded up to a capacity of 8.
    EXPECT_EQ(_vexaHash_Capacity(t), 8u);
    std::vector<std::string> keys;
    for (int i = 0; i < 9; ++i) keys.push_back("key" + std::to_string(i));
    for (int i = 0; i < 8; ++i) ASSERT_EQ(_vexaStrHash_Set(t, keys[i].c_str(), v(i + 1)), VEXA_OK);
    // Eight entries fill eight buckets without growth; the ninth Set finds the count equal to the
    // capacity and doubles it to 16, and every key must still be found afterwards.
    EXPECT_EQ(_vexaHash_Capacity(t), 8u);
    ASSERT_EQ(_vexaStrHash_Set(t, keys[8].c_str(), v(9)), VEXA_OK);
    EXPECT_EQ(_vexaHash_Capacity(t), 16u);
    EXPECT_EQ(_vexaHash_Count(t), 9);
    for (int i = 0; i < 9; ++i) {
        void* got = nullptr;
        ASSERT_EQ(_vexaStrHash_Get(t, keys[i].c_str(), &got), VEXA_OK);
        EXPECT_EQ(got, v(i + 1));
    }
    _vexaStrHash_Destroy(t);
    // A size of 0 gives no table at all.
    EXPECT_EQ(_vexaHash_Create(0), nullptr);
}

TEST(Hash, KeysAreBytesNotAddressesAndCaseMatters) {
    vexaHash* t = _vexaStrHash_Create(4);
    char a[] = "ab";
    char b[] = "ab";
    ASSERT_EQ(_vexaStrHash_Set(t, a, v(1)), VEXA_OK);
    void* old = nullptr;
    // a and b are distinct arrays with the same bytes, so SetEx replaces the entry made through a
    // and hands back its old value.
    ASSERT_EQ(_vexaStrHash_SetEx(t, b, v(2), &old), VEXA_OK);
    EXPECT_EQ(old, v(1));
    EXPECT_EQ(_vexaHash_Count(t), 1);
    EXPECT_FALSE(_vexaStrHash_ContainsKey(t, "AB"));
    EXPECT_EQ(_vexaStrHash_Get(t, "AB", &old), VEXA_NOT_FOUND);
    EXPECT_EQ(_vexaStrHash_Remove(t, "AB"), VEXA_NOT_FOUND);
    ASSERT_EQ(_vexaStrHash_RemoveEx(t, "ab", &old), VEXA_OK);
    EXPECT_EQ(old, v(2));
    EXPECT_EQ(_vexaHash_Count(t), 0);
    // Byte keys with an explicit length: "ab" with and without its NUL differ.
    ASSERT_EQ(_vexaHash_Set(t, "ab", 2, 0, true, v(3)), VEXA_OK);
    // The string form hashes "ab" with its NUL, three bytes, so it misses the two-byte key; the
    // explicit length 2 finds it even from "abX".
    EXPECT_FALSE(_vexaStrHash_ContainsKey(t, "ab"));
    EXPECT_TRUE(_vexaHash_ContainsKey(t, "abX", 2, 0));
    _vexaStrHash_Destroy(t);
}

TEST(Hash, IterationOrderIsBucketThenChainAndAllowsRemoval) {
    vexaHash* t = _vexaHash_Create(4);
    // Hash values chosen by hand: single bytes hash to themselves.
    const unsigned char keys[] = {1, 5, 2, 9, 3};  // buckets 1, 1, 2, 1, 3
    for (const unsigned char& k : keys) ASSERT_EQ(_vexaHash_Set(t, &k, 1, 0, false, v(k)), VEXA_OK);
    // Count 4 reached capacity 4 before the fifth: the table grew to 8.
    EXPECT_EQ(_vexaHash_Capacity(t), 8u);
    std::vector<intptr_t> order;
    vexaHashIterator it;
    _vexaHash_IteratorInit(&it, t);
    void* value = nullptr;
    // A null key pointer asks only for the value.
    while (_vexaHash_Next(&it, nullptr, &value)) {
        order.push_back(reinterpret_cast<intptr_t>(value));
        if (value == v(5)) {
            // Removing the current entry mid-walk leaves the iterator usable, as the count of 4
            // and the missing key 5 confirm below.
            EXPECT_EQ(_vexaHash_RemoveCurrent(&it), VEXA_OK);
        }
        if (value == v(2)) {
            // The value is replaced in place: key 2 reads back as 20.
            EXPECT_EQ(_vexaHash_SetCurrentValue(&it, v(20)), VEXA_OK);
        }
    }
    // The old chain of bucket 1 was [9, 5, 1]; rehashed head first, each entry
    // pushed at the head of its new chain: bucket 1 becomes [1, 9], bucket 5 [5].
    EXPECT_EQ(order, (std::vector<intptr_t>{1, 9, 2, 3, 5}));
    EXPECT_EQ(_vexaHash_Count(t), 4);
    EXPECT_FALSE(_vexaHash_ContainsKey(t, &keys[1], 1, 0));
    EXPECT_EQ(_vexaHash_Get(t, &keys[2], 1, 0, &value), VEXA_OK);
    EXPECT_EQ(value, v(20));
    _vexaHash_Destroy(t);
}

TEST(IntHash, ThirtyTwoBitKeysRefuseASecondSet) {
    vexaUIntHash t(2);
    EXPECT_EQ(t.set(1001, v(1)), VEXA_OK);
    // A second set of an existing 32-bit key is refused and the first value stays.
    EXPECT_EQ(t.set(1001, v(2)), VEXA_NOT_PERMITTED);
    void* got = nullptr;
    EXPECT_EQ(t.get(1001, &got), VEXA_OK);
    EXPECT_EQ(got, v(1));
    EXPECT_EQ(t.get(7, &got), VEXA_NOT_FOUND);
    // Removing a missing key gives VEXA_INVALID_ARG here, unlike the 64-bit table's
    // VEXA_NOT_FOUND.
    EXPECT_EQ(t.remove(7), VEXA_INVALID_ARG);
    for (uint32_t k = 0; k < 100; ++k) ASSERT_EQ(t.set(k, v(k + 10)), VEXA_OK);
    // 101 entries, 1001 included, leave the capacity at 128.
    EXPECT_EQ(t.capacity(), 128u);
    for (uint32_t k = 0; k < 100; ++k) {
        ASSERT_EQ(t.get(k, &got), VEXA_OK);
        EXPECT_EQ(got, v(k + 10));
    }
    // Removing every entry while iterating.
    auto it = t.iterate();
    uint32_t key = 0;
    int seen = 0;
    while (it.next(&key, nullptr)) {
        ++seen;
        EXPECT_EQ(it.removeCurrent(), VEXA_OK);
    }
    // Every entry is visited once even though each is removed as it is passed.
    EXPECT_EQ(seen, 101);
    EXPECT_EQ(t.count(), 0u);
}

TEST(IntHash, SixtyFourBitKeysReplace) {
    EXPECT_EQ(_vexaLongHash_Create(0), nullptr);
    // Sizes 0 and 0x3FFFFFFF are both refused; 3 rounds up to 4.
    EXPECT_EQ(_vexaLongHash_Create(0x3FFFFFFF), nullptr);
    auto t = _vexaLongHash_Create(3);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->capacity(), 4u);
    uint64_t big = 0x100000001ull;
    void* old = v(99);
    EXPECT_EQ(t->set(big, v(1), &old), VEXA_OK);
    // old is set to nullptr when the key was new, which is why it starts as 99.
    EXPECT_EQ(old, nullptr);
    EXPECT_EQ(t->set(big, v(2), &old), VEXA_OK);
    EXPECT_EQ(old, v(1));
    // Key 1 shares the low 32 bits of 0x100000001, yet the two stay separate entries, as the Get
    // below shows.
    EXPECT_EQ(t->set(1, v(3)), VEXA_OK);  // same low word, another key
    void* got = nullptr;
    EXPECT_EQ(t->get(big, &got), VEXA_OK);
    EXPECT_EQ(got, v(2));
    EXPECT_EQ(t->remove(5), VEXA_NOT_FOUND);
    EXPECT_EQ(t->remove(big, &old), VEXA_OK);
    EXPECT_EQ(old, v(2));
}

TEST(Dpa, FindRemoveAndOrderedVariants) {
    vexaDpa a(1);
    EXPECT_EQ(a.add(nullptr), VEXA_INVALID_ARG);
    for (intptr_t i = 1; i <= 5; ++i) ASSERT_EQ(a.add(v(i)), VEXA_OK);
    // find gives the index of a present item.
    EXPECT_EQ(a.find(v(3)), 2);
    // A missing item gives the bitwise complement of the count: ~5 is -6.
    EXPECT_EQ(a.find(v(42)), ~5);
    ASSERT_EQ(a.remove(v(2)), VEXA_OK);  // the last item fills the hole
    EXPECT_EQ(a.items(), (std::vector<void*>{v(1), v(5), v(3), v(4)}));
    EXPECT_EQ(a.remove(v(42)), VEXA_NOT_FOUND);
    // The ordered removal shifts later items down: [1, 5, 3, 4] becomes [1, 3, 4].
    ASSERT_EQ(a.removeIndexOrdered(1), VEXA_OK);
    EXPECT_EQ(a.items(), (std::vector<void*>{v(1), v(3), v(4)}));
    ASSERT_EQ(a.addIndex(v(7), 0), VEXA_OK);
    // Index 4 equals the count and appends; with 5 items, index 6 for addIndex and index 5 for the
    // ordered removal and setIndex are refused.
    ASSERT_EQ(a.addIndex(v(8), 4), VEXA_OK);
    EXPECT_EQ(a.addIndex(v(9), 6), VEXA_INVALID_ARG);
    EXPECT_EQ(a.removeIndexOrdered(5), VEXA_INVALID_ARG);
    EXPECT_EQ(a.setIndex(v(6), 5), VEXA_INVALID_ARG);
    EXPECT_EQ(a.items(), (std::vector<void*>{v(7), v(1), v(3), v(4), v(8)}));
    // removeItems(2) drops the first two items and moves the rest to the front.
    ASSERT_EQ(a.removeItems(2), VEXA_OK);
    EXPECT_EQ(a.items(), (std::vector<void*>{v(3), v(4), v(8)}));
    vexaDpa b;
    ASSERT_EQ(b.addAll(a), VEXA_OK);
    EXPECT_EQ(b.count(), 3);
    // zero empties the array.
    b.zero();
    EXPECT_EQ(b.count(), 0);
}

// Pops until pop returns nullptr, which it does once the queue is empty.
std::vector<void*> drain(vexaDpq& q) {
    std::vector<void*> out;
    while (void* p = q.pop()) out.push_back(p);
    return out;
}

TEST(Dpq, GrowthKeepsOrderEvenWhenWrapped) {
    // A size of 6 is refused while 4 and 8 are accepted.
    EXPECT_EQ(vexaDpq::create(6), nullptr);
    auto q = vexaDpq::create(4);
    ASSERT_NE(q, nullptr);
    for (intptr_t i = 1; i <= 3; ++i) q->push(v(i));
    EXPECT_EQ(q->capacity(), 4u);
    q->push(v(4));
    // The fourth push doubles the capacity to 8, and drain shows arrival order kept.
    EXPECT_EQ(q->capacity(), 8u);
    EXPECT_EQ(drain(*q), (std::vector<void*>{v(1), v(2), v(3), v(4)}));

    // Wrapped: head near the end of the ring when the growth comes.
    auto w = vexaDpq::create(4);
    w->push(v(1));
    w->push(v(2));
    w->pop();
    w->pop();  // empty again: indexes reset to 0
    w->pushFirst(v(2));
    w->pushFirst(v(1));  // head at slot 2
    w->push(v(3));       // tail wraps to slot 1
    EXPECT_EQ(w->capacity(), 4u);
    w->push(v(4));  // grows and unwraps
    w->pushFirst(v(10));
    EXPECT_EQ(w->capacity(), 8u);
    EXPECT_EQ(w->popLast(), v(4));
    // After growth, pushFirst puts 10 before the unwrapped items and popLast takes 4 from the end,
    // leaving 10, 1, 2, 3.
    EXPECT_EQ(drain(*w), (std::vector<void*>{v(10), v(1), v(2), v(3)}));
    EXPECT_EQ(w->pop(), nullptr);
    EXPECT_EQ(w->popLast(), nullptr);
}

TEST(Dpq, RemoveBySlotShiftsTheShorterSide) {
    auto q = vexaDpq::create(8);
    // Removing slot 0 of an empty queue gives VEXA_NOT_FOUND.
    EXPECT_EQ(q->remove(0), VEXA_NOT_FOUND);
    for (intptr_t i = 1; i <= 6; ++i) q->push(v(i));
    // find returns -1 for a missing item, otherwise a slot that remove accepts.
    EXPECT_EQ(q->find(v(42)), -1);
    ASSERT_EQ(q->remove(q->find(v(2))), VEXA_OK);  // near the head
    ASSERT_EQ(q->remove(q->find(v(5))), VEXA_OK);  // near the tail
    EXPECT_EQ(q->count(), 4);
    EXPECT_EQ(q->peek(0), v(1));
    // peek counts from the head, so after two removals position 3 holds 6 and position 4 is past
    // the end.
    EXPECT_EQ(q->peek(3), v(6));
    EXPECT_EQ(q->peek(4), nullptr);
    EXPECT_EQ(drain(*q), (std::vector<void*>{v(1), v(3), v(4), v(6)}));
}

TEST(Settings, TypedValuesAndTheirTextForm) {
    vexaPropertyHash* t = _vexaPropertyHash_create();
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(_vexaProperty_setBool(t, "b", true), VEXA_OK);
    ASSERT_EQ(_vexaProperty_setLong(t, "l", -5), VEXA_OK);
    ASSERT_EQ(_vexaProperty_setDouble(t, "d", 1.5), VEXA_OK);
    ASSERT_EQ(_vexaProperty_setString(t, "s", "text"), VEXA_OK);
    int marker = 0;
    ASSERT_EQ(_vexaProperty_setPtr(t, "p", &marker), VEXA_OK);
    int64_t l = 0;
    EXPECT_EQ(_vexaProperty_getLong(t, "l", &l), VEXA_OK);
    EXPECT_EQ(l, -5);
    // A stored bool is not read as a long: the requested type must match.
    EXPECT_EQ(_vexaProperty_getLong(t, "b", &l), VEXA_INVALID_TYPE);
    EXPECT_EQ(_vexaProperty_getLong(t, "none", &l), VEXA_NOT_FOUND);
    EXPECT_TRUE(_vexaProperty_Exists(t, "d"));
    // Names are case-sensitive.
    EXPECT_FALSE(_vexaProperty_Exists(t, "D"));

    // Each entry once, in the table's order, in its type's form.
    std::string text = _vexaPropertyHash_toString(t);
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t comma; (comma = text.find(',', start)) != std::string::npos; start = comma + 1)
        parts.push_back(text.substr(start, comma - start));
    parts.push_back(text.substr(start));
    // Parts are sorted so the check does not depend on bucket order; bools print as TRUE, doubles
    // with six decimals and pointers as (pointer).
    std::sort(parts.begin(), parts.end());
    EXPECT_EQ(parts, (std::vector<std::string>{"b=TRUE", "d=1.500000", "l=-5", "p=(pointer)", "s=text"}));

    vexaPropertyHash* copy = _vexaPropertyHash_clone(t);
    // A null string is stored as the value; the clone, taken before, still reads "text", so it
    // holds its own copy.
    ASSERT_EQ(_vexaProperty_setString(t, "s", nullptr), VEXA_OK);  // the copy keeps its own text
    // Setting a long under "b" replaces the bool in t only; the clone still holds the bool true.
    ASSERT_EQ(_vexaProperty_setLong(t, "b", 1), VEXA_OK);          // a new type replaces the old
    const char* s = "x";
    EXPECT_EQ(_vexaProperty_getString(t, "s", &s), VEXA_OK);
    EXPECT_EQ(s, nullptr);
    EXPECT_EQ(_vexaProperty_getString(copy, "s", &s), VEXA_OK);
    EXPECT_STREQ(s, "text");
    void* p = nullptr;
    EXPECT_EQ(_vexaProperty_getPtr(copy, "p", &p), VEXA_OK);
    EXPECT_EQ(p, &marker);
    bool b = false;
    EXPECT_EQ(_vexaProperty_getBool(copy, "b", &b), VEXA_OK);
    EXPECT_TRUE(b);
    double d = 0;
    EXPECT_EQ(_vexaProperty_getDouble(copy, "d", &d), VEXA_OK);
    EXPECT_EQ(d, 1.5);
    _vexaPropertyHash_destroy(copy);
    _vexaPropertyHash_destroy(t);
}

TEST(Settings, TextFormOrderFollowsTheTable) {
    // Two buckets: "a" (hash 0x6100) and "b" (0x6200) both land in bucket 0,
    // the later one at the head of the chain.
    vexaPropertyHash* t = _vexaPropertyHash_create();
    _vexaProperty_setLong(t, "a", 1);
    _vexaProperty_setLong(t, "b", 2);
    // The text form walks each chain from its head, so the later "b" comes first.
    EXPECT_EQ(_vexaPropertyHash_toString(t), "b=2,a=1");
    _vexaPropertyHash_destroy(t);
}

}  // namespace
