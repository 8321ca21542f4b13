/*
 * Exercises the library's numbered object registry. A test object derives from vexaObjectId and is
 * registered with a kind and a release routine. It then gets a number from one shared counter, is
 * found by number and kind, and is reference counted until that routine frees it with the last
 * reference. Thing carries a live marker and a shared free counter, so each test can check that an
 * object is freed exactly once and not while a reference is still held. closeThing plays the part
 * of a close call. The fixture opens the library around each test; the concurrency test opens and
 * closes it itself.
 */
#include "foundation/globals.h"
#include "foundation/handles.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <thread>
#include <vector>

namespace {

using namespace vex;

constexpr uint32_t kAlive = 0xA11CE;

struct Thing : vexaObjectId {
    // Set while the object is alive and zeroed by releaseThing just before deletion. The tests
    // read it only where a held reference should still keep the object alive.
    uint32_t magic = kAlive;
    std::atomic<int>* released = nullptr;
};

// Release routine handed to the registry; the tests expect it to run once, when the last reference
// is dropped.
void releaseThing(vexaObjectId* h) {
    auto* t = static_cast<Thing*>(h);
    t->magic = 0;
    if (t->released != nullptr) t->released->fetch_add(1);
    delete t;
}

// Registers a new Thing under kind, has it numbered and writes the number to *number. The
// unique_ptr guards the object only until both calls have run; after release(), the reference
// count and releaseThing own it.
Thing* makeThing(int32_t kind, std::atomic<int>* released, uint32_t* number) {
    auto t = std::make_unique<Thing>();
    t->released = released;
    EXPECT_EQ(_vexaObjectId_CreateInBuffer(t.get(), kind, releaseThing), VEXA_OK);
    EXPECT_EQ(_vexaObjectId_Set(t.get(), number), VEXA_OK);
    return t.release();
}

// Drops the creation reference the way a close call does.
void closeThing(uint32_t number, int32_t kind) {
    vexaObjectId* h = nullptr;
    ASSERT_EQ(_vexaObjectId_GetEx(number, kind, &h, true), VEXA_OK);
    // A locked lookup adds a reference, so two releases follow. The second passes true to match
    // the locked lookup, and it frees the object unless someone else retained it.
    _vexaObjectId_ReleaseEx(h, false);
    _vexaObjectId_ReleaseEx(h, true);
}

class Handles : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(vexa_Open(), VEXA_OK); }
    void TearDown() override { vexa_Close(); }
};

TEST_F(Handles, NumbersComeFromOneSpaceStartingAt1001) {
    _vexaObjectId_SetCounter(1000);  // as in a fresh process
    std::atomic<int> released{0};
    uint32_t a = 0, b = 0;
    // Kinds share one counter: starting from 1000, the session gets 1001 and the factory, though a
    // different kind, gets 1002.
    makeThing(VEXA_KIND_SESSION, &released, &a);
    makeThing(VEXA_KIND_FACTORY, &released, &b);
    EXPECT_EQ(a, 1001u);
    EXPECT_EQ(b, 1002u);
    closeThing(a, VEXA_KIND_SESSION);
    closeThing(b, VEXA_KIND_FACTORY);
    EXPECT_EQ(released.load(), 2);
}

TEST_F(Handles, LookupFailures) {
    std::atomic<int> released{0};
    uint32_t session = 0;
    makeThing(VEXA_KIND_SESSION, &released, &session);
    vexaObjectId* h = nullptr;
    EXPECT_EQ(_vexaObjectId_GetEx(0, VEXA_KIND_SESSION, &h, false), VEXA_INVALID_ARG);
    EXPECT_EQ(_vexaObjectId_GetEx(session, VEXA_KIND_SESSION, nullptr, false), VEXA_INVALID_ARG);
    EXPECT_EQ(_vexaObjectId_GetEx(session, VEXA_KIND_CONNECTION, &h, false), VEXA_NOT_FOUND);
    EXPECT_EQ(_vexaObjectId_GetEx(session, 11, &h, false), VEXA_NOT_INITIALIZED);  // a kind without a table
    // Verify only reports existence and leaves no reference behind, since the single closeThing
    // below still frees the object.
    EXPECT_EQ(_vexaObjectId_Verify(session, VEXA_KIND_SESSION), VEXA_OK);
    EXPECT_EQ(_vexaObjectId_Verify(session, VEXA_KIND_CONSUMER), VEXA_NOT_FOUND);
    closeThing(session, VEXA_KIND_SESSION);
    EXPECT_EQ(released.load(), 1);
    EXPECT_EQ(_vexaObjectId_GetEx(session, VEXA_KIND_SESSION, &h, false), VEXA_NOT_FOUND);
}

TEST_F(Handles, TheLastReleaseFreesOnce) {
    std::atomic<int> released{0};
    uint32_t n = 0;
    Thing* t = makeThing(VEXA_KIND_PRODUCER, &released, &n);
    // Count trace: creation 1, retained 2. closeThing's lookup makes 3 and its two releases leave
    // 1, so nothing is freed until the release below brings the count to 0.
    _vexaObjectId_Retain(t);  // a thread's own reference
    closeThing(n, VEXA_KIND_PRODUCER);
    EXPECT_EQ(released.load(), 0);
    EXPECT_EQ(t->magic, kAlive);
    _vexaObjectId_ReleaseEx(t, false);
    EXPECT_EQ(released.load(), 1);
}

TEST_F(Handles, KeepLockedHoldsTheObjectMutexForTheCall) {
    std::atomic<int> released{0};
    uint32_t n = 0;
    makeThing(VEXA_KIND_CONSUMER, &released, &n);
    {
        // lookup resolves the number and keeps the object's mutex locked until ref leaves scope at
        // the closing brace. There it also drops its reference, as the single free at the end
        // shows.
        vexaHandleRef<Thing> ref;
        ASSERT_EQ(ref.lookup(n, VEXA_KIND_CONSUMER), VEXA_OK);
        bool otherGotIt = true;
        std::thread other([&] {
            otherGotIt = ref->mutex.try_lock();
            if (otherGotIt) ref->mutex.unlock();
        });
        other.join();
        EXPECT_FALSE(otherGotIt);
    }
    // Released with the guard: another thread may take it now.
    vexaObjectId* h = nullptr;
    ASSERT_EQ(_vexaObjectId_GetEx(n, VEXA_KIND_CONSUMER, &h, false), VEXA_OK);
    bool otherGotIt = false;
    std::thread other([&] {
        otherGotIt = h->mutex.try_lock();
        if (otherGotIt) h->mutex.unlock();
    });
    other.join();
    EXPECT_TRUE(otherGotIt);
    _vexaObjectId_ReleaseEx(h, false);
    closeThing(n, VEXA_KIND_CONSUMER);
    EXPECT_EQ(released.load(), 1);
}

TEST_F(Handles, AfterTheWrapNumbersInUseAndLowNumbersAreSkipped) {
    std::atomic<int> released{0};
    _vexaObjectId_SetCounter(1000);
    uint32_t first = 0;
    makeThing(VEXA_KIND_DESTINATION, &released, &first);
    ASSERT_EQ(first, 1001u);
    uint32_t freed = 0;
    makeThing(VEXA_KIND_DESTINATION, &released, &freed);
    closeThing(freed, VEXA_KIND_DESTINATION);  // 1002 is free again

    // At 0xFFFFFFFE the next number is 0xFFFFFFFF and the one after wraps. It skips zero and the
    // low numbers, passes 1001, which is still in use, and lands on the freed 1002.
    _vexaObjectId_SetCounter(0xFFFFFFFEu);
    uint32_t top = 0, wrapped = 0;
    makeThing(VEXA_KIND_DESTINATION, &released, &top);
    makeThing(VEXA_KIND_DESTINATION, &released, &wrapped);
    EXPECT_EQ(top, 0xFFFFFFFFu);
    EXPECT_EQ(wrapped, 1002u);  // 1001 is still in use

    for (uint32_t n : {first, top, wrapped}) closeThing(n, VEXA_KIND_DESTINATION);
    EXPECT_EQ(released.load(), 4);
    _vexaObjectId_SetCounter(5000);  // leave the wrapped state behind for later tests
}

TEST_F(Handles, CloseStopsResolvingButLiveObjectsStayUsable) {
    std::atomic<int> released{0};
    uint32_t n = 0;
    Thing* t = makeThing(VEXA_KIND_LINK, &released, &n);
    _vexaObjectId_Retain(t);  // held by a "reader thread"
    ASSERT_EQ(vexa_Close(), VEXA_OK);  // the fixture's explicit open
    ASSERT_FALSE(_vexa_IsAllocated());
    vexaObjectId* h = nullptr;
    EXPECT_EQ(_vexaObjectId_GetEx(n, VEXA_KIND_LINK, &h, false), VEXA_NOT_INITIALIZED);
    EXPECT_EQ(_vexaObjectId_Set(t, &n), VEXA_NOT_INITIALIZED);
    // The thread still works with its object and finally lets it go.
    _vexaObjectId_Retain(t);
    _vexaObjectId_ReleaseEx(t, false);
    EXPECT_EQ(t->magic, kAlive);
    _vexaObjectId_ReleaseEx(t, false);
    _vexaObjectId_ReleaseEx(t, false);
    EXPECT_EQ(released.load(), 1);
    ASSERT_EQ(vexa_Open(), VEXA_OK);
}

// Creators, lookers and closers race; a lookup never hands out a freed object
// and every object is freed exactly once.
TEST(HandlesConcurrency, NoLookupReturnsAFreedObject) {
    ASSERT_EQ(vexa_Open(), VEXA_OK);
    constexpr int kPerCreator = 300;
    constexpr int kCreators = 2;
    std::atomic<int> released{0};
    std::mutex numbersMutex;
    std::vector<uint32_t> numbers;
    std::atomic<bool> creatorsDone{false};
    std::atomic<int> closed{0};
    std::atomic<int> badLookups{0};

    auto creator = [&] {
        for (int i = 0; i < kPerCreator; ++i) {
            uint32_t n = 0;
            makeThing(i % 2 ? VEXA_KIND_SESSION : VEXA_KIND_CONSUMER, &released, &n);
            std::lock_guard<std::mutex> g(numbersMutex);
            numbers.push_back(n);
        }
    };
    auto pick = [&](std::mt19937& rng, uint32_t* n) {
        std::lock_guard<std::mutex> g(numbersMutex);
        if (numbers.empty()) return false;
        *n = numbers[rng() % numbers.size()];
        return true;
    };
    auto looker = [&](unsigned seed) {
        std::mt19937 rng(seed);
        // Runs until the creators are done and all 600 objects are closed, so lookups overlap
        // every close.
        while (!creatorsDone || closed < kPerCreator * kCreators) {
            uint32_t n = 0;
            if (!pick(rng, &n)) continue;
            for (int32_t kind : {VEXA_KIND_SESSION, VEXA_KIND_CONSUMER}) {
                vexaObjectId* h = nullptr;
                // Mixes locked and unlocked lookups at random; keep is passed again to the final
                // release, so each lookup is released the way it was taken.
                bool keep = rng() % 2 == 0;
                if (_vexaObjectId_GetEx(n, kind, &h, keep) != VEXA_OK) continue;
                if (static_cast<Thing*>(h)->magic != kAlive) badLookups++;
                _vexaObjectId_Retain(h);
                _vexaObjectId_ReleaseEx(h, false);
                _vexaObjectId_ReleaseEx(h, keep);
            }
        }
    };
    // Closes numbers oldest first and removes each from the list before closing it. Lookers that
    // picked it earlier may still race the close. Only the kind the object was created with
    // resolves, so closed counts each object once.
    auto closer = [&] {
        while (!creatorsDone || closed < kPerCreator * kCreators) {
            uint32_t n = 0;
            {
                std::lock_guard<std::mutex> g(numbersMutex);
                if (numbers.empty()) continue;
                n = numbers.front();
                numbers.erase(numbers.begin());
            }
            for (int32_t kind : {VEXA_KIND_SESSION, VEXA_KIND_CONSUMER}) {
                vexaObjectId* h = nullptr;
                if (_vexaObjectId_GetEx(n, kind, &h, true) != VEXA_OK) continue;
                _vexaObjectId_ReleaseEx(h, false);
                _vexaObjectId_ReleaseEx(h, true);
                closed++;
            }
        }
    };
    std::vector<std::thread> threads;
    for (int i = 0; i < kCreators; ++i) threads.emplace_back(creator);
    std::thread l1(looker, 1u), l2(looker, 2u), c(closer);
    for (auto& t : threads) t.join();
    creatorsDone = true;
    l1.join();
    l2.join();
    c.join();
    EXPECT_EQ(badLookups.load(), 0);
    EXPECT_EQ(closed.load(), kPerCreator * kCreators);
    EXPECT_EQ(released.load(), kPerCreator * kCreators);
    vexa_Close();
}

}  // namespace
