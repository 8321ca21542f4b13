/*
 * Tests the allocation layer: the vexaMem wrappers, fixed-size item pools, the library's shared
 * pools and reference-counted buffers. Pools hand out items from blocks they preallocate. A
 * limited pool returns null once full, so callers fall back to the heap, while an unlimited one
 * adds blocks. A destroyed pool keeps its memory until the last taken item comes back. Library
 * pools follow vexa_Open and vexa_Close, and each buffer header goes back to the library buffer
 * pool on its last release.
 */
#include "foundation/buffer.h"
#include "foundation/globals.h"
#include "foundation/memory.h"
#include "foundation/pool.h"
#include "vexa/internal/trace.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

// A failed allocation must come back as null here, not abort the test.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }
extern "C" const char* __tsan_default_options() { return "allocator_may_return_null=1"; }

namespace {

using namespace vex;

// A request for zero bytes still gets 32 usable bytes; Calloc zeroes all of them, and Realloc to
// zero keeps a live block.
TEST(Memory, SizeZeroIsTreatedAs32) {
    auto* p = static_cast<unsigned char*>(vexaMem_Malloc(0));
    ASSERT_NE(p, nullptr);
    std::memset(p, 0xAB, 32);  // all 32 bytes are usable
    vexaMem_Free(p);
    auto* c = static_cast<unsigned char*>(vexaMem_Calloc(0, 0));
    ASSERT_NE(c, nullptr);
    for (int i = 0; i < 32; ++i) EXPECT_EQ(c[i], 0);
    c = static_cast<unsigned char*>(vexaMem_Realloc(c, 0));
    ASSERT_NE(c, nullptr);
    vexaMem_Free(c);
    char* s = vexaMem_Strdup("abc");
    EXPECT_STREQ(s, "abc");
    vexaMem_Free(s);
    EXPECT_EQ(vexaMem_Strdup(nullptr), nullptr);
}

TEST(Memory, AFailedAllocationIsTracedWithItsPlace) {
    FILE* f = std::tmpfile();
    // Traces go to a temporary file at memory-debug level, with time stamps turned off so the
    // lines compare exactly.
    ASSERT_EQ(_vexTrace_AddLogTarget("memory-test", f, VEXA_TRACE_MEMORY_DEBUG), VEXA_OK);
    _vexTrace_AllowTimeOutput(false);
    // A quarter of the address space cannot be allocated, and the sanitizer options above turn
    // that into a null return.
    size_t huge = SIZE_MAX / 4;
    EXPECT_EQ(_vexaMem_Malloc_traced(huge, 0, "src/foundation/x.cpp", 12), nullptr);
    EXPECT_EQ(_vexaMem_Realloc_traced(nullptr, huge, 0, "y.cpp", 7), nullptr);
    _vexTrace_AllowTimeOutput(true);
    _vexTrace_RemoveLogTarget("memory-test");
    std::rewind(f);
    char buf[512] = {};
    size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    std::string want = "malloc failed for " + std::to_string(huge) + " bytes in src/foundation/x.cpp,12\n" +
                       "realloc failed for " + std::to_string(huge) + " bytes in y.cpp,7\n";
    EXPECT_EQ(std::string(buf, n), want);
}

struct Record {
    int64_t a;
    char text[40];
};

TEST(Pool, LimitReachedMeansHeapFallbackAndItemsAreReused) {
    // With a second argument of 1 the pool stops at its 512 items; the next test passes 0, and
    // that pool grows instead.
    vexaPool* pool = _vexaPool_Create(512, 1, sizeof(Record), nullptr, nullptr, true);
    ASSERT_NE(pool, nullptr);
    std::vector<void*> taken;
    std::set<void*> distinct;
    for (int i = 0; i < 512; ++i) {
        void* item = vexaPool_Get(pool);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(item) % 16, 0u);
        std::memset(item, i & 0xFF, sizeof(Record));
        taken.push_back(item);
        distinct.insert(item);
    }
    EXPECT_EQ(distinct.size(), 512u);
    EXPECT_EQ(vexaPool_Get(pool), nullptr);  // the 513th comes from the heap
    int64_t capacity = 0, free = -1;
    EXPECT_GT(_vexaPool_Memory(pool, &capacity, &free), 512 * sizeof(Record));
    EXPECT_EQ(capacity, 512);
    EXPECT_EQ(free, 0);
    void* back = taken.back();
    taken.pop_back();
    _vexaPool_Return(pool, back);
    EXPECT_EQ(vexaPool_Get(pool), back);  // reused
    taken.push_back(back);
    for (void* item : taken) _vexaPool_Return(pool, item);
    _vexaPool_Memory(pool, &capacity, &free);
    EXPECT_EQ(free, 512);
    _vexaPool_Destroy(pool);
}

int g_inits = 0;
int g_destroys = 0;

TEST(Pool, ItemRoutinesRunOncePerItemAndDestroyWaitsForTakenItems) {
    g_inits = g_destroys = 0;
    vexaPool* pool = _vexaPool_Create(
        4, 0, 24, [](void*) { ++g_inits; }, [](void*) { ++g_destroys; }, false);
    std::vector<void*> items;
    for (int i = 0; i < 6; ++i) items.push_back(vexaPool_Get(pool));  // no limit: a second block
    EXPECT_EQ(g_inits, 8);
    int64_t capacity = 0;
    _vexaPool_Memory(pool, &capacity, nullptr);
    EXPECT_EQ(capacity, 8);
    _vexaPool_Destroy(pool);
    // Destroying with items taken defers the teardown. The items stay writable, and the destroy
    // routine runs for all eight only when the last one is returned.
    EXPECT_EQ(g_destroys, 0);  // items still taken stay valid
    std::memset(items[5], 1, 24);
    for (void* item : items) _vexaPool_Return(pool, item);
    EXPECT_EQ(g_destroys, 8);  // the last return freed everything
}

TEST(Pool, LibraryPoolsOutliveTheLibraryWhileItemsAreTaken) {
    while (_vexa_IsAllocated()) vexa_Close();
    ASSERT_EQ(vexa_Open(), VEXA_OK);
    vexaPool* pool = _vexaPool_Library(VEXA_POOL_DESTINATION, sizeof(Record), nullptr, nullptr);
    ASSERT_NE(pool, nullptr);
    // A later call for the same slot returns the existing pool, even with another item size.
    EXPECT_EQ(_vexaPool_Library(VEXA_POOL_DESTINATION, 1, nullptr, nullptr), pool);
    void* item = vexaPool_Get(pool);
    ASSERT_NE(item, nullptr);
    vexa_Close();
    // After the close, gets return null and callers use the heap; the item already taken stays
    // valid until it is returned.
    EXPECT_EQ(vexaPool_Get(pool), nullptr);  // closed: callers use the heap
    std::memset(item, 7, sizeof(Record));    // still valid
    _vexaPool_Return(pool, item);
    int64_t capacity = -1;
    EXPECT_EQ(_vexaPool_Memory(pool, &capacity, nullptr), 0u);  // memory gone with the last item
    // With VEXA_CCLIENT_NOPOOLS set at open, the pool hands out nothing. After it is unset, a
    // reopen serves items from the same pool pointer again.
    setenv("VEXA_CCLIENT_NOPOOLS", "1", 1);
    ASSERT_EQ(vexa_Open(), VEXA_OK);
    EXPECT_EQ(vexaPool_Get(pool), nullptr);
    vexa_Close();
    unsetenv("VEXA_CCLIENT_NOPOOLS");
    ASSERT_EQ(vexa_Open(), VEXA_OK);
    item = vexaPool_Get(pool);
    EXPECT_NE(item, nullptr);
    _vexaPool_Return(pool, item);
    vexa_Close();
}

TEST(Buffer, SizesReferencesAndData) {
    ASSERT_EQ(vexa_Open(), VEXA_OK);
    vexaBuf* b = vexaBuf_Create(5);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->size, 32);
    EXPECT_EQ(b->refCount.load(), 1);
    EXPECT_EQ(vexaBuf_Create(-1), nullptr);
    std::memcpy(b->data, "hello world", 11);
    // Copies 5 bytes from offset 6 into a new 64-byte buffer. Offset 30 plus 5 passes the source's
    // 32 bytes, and a new size of 4 cannot hold 5, so both of the next copies fail.
    vexaBuf* c = vexaBuf_Copy(b, 6, 64, 5);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->size, 64);
    EXPECT_EQ(std::memcmp(c->data, "world", 5), 0);
    EXPECT_EQ(vexaBuf_Copy(b, 30, 64, 5), nullptr);  // past the end of the source
    EXPECT_EQ(vexaBuf_Copy(b, 0, 4, 5), nullptr);    // more than the new size
    EXPECT_EQ(_vexaBuf_Expand(c, 100), VEXA_OK);
    // Expand grows by the amount given, 64 + 100 = 164, keeping the contents.
    EXPECT_EQ(c->size, 164);
    EXPECT_EQ(std::memcmp(c->data, "world", 5), 0);
    unsigned char* data = nullptr;
    EXPECT_EQ(_vexaBuf_detachData(c, &data), VEXA_OK);
    EXPECT_EQ(c->size, 0);
    EXPECT_EQ(c->data, nullptr);
    EXPECT_EQ(_vexaBuf_attachData(c, data, 164), VEXA_OK);
    EXPECT_EQ(c->data, data);
    _vexaBuf_Release(c);

    auto* own = static_cast<unsigned char*>(std::malloc(3));
    vexaBuf* adopted = vexaBuf_CreateWithData(own, 3);
    ASSERT_NE(adopted, nullptr);
    EXPECT_EQ(adopted->data, own);
    EXPECT_EQ(adopted->size, 3);
    _vexaBuf_Release(adopted);  // frees `own`
    _vexaBuf_Release(b);
    vexa_Close();
}

TEST(Buffer, RetainedTwiceIsFreedOnTheThirdRelease) {
    ASSERT_EQ(vexa_Open(), VEXA_OK);
    vexaPool* pool = _vexaPool_Library(VEXA_POOL_BUFFER, sizeof(vexaBuf), nullptr, nullptr);
    int64_t freeBefore = 0, free = 0;
    vexaBuf* b = vexaBuf_Create(100);
    ASSERT_NE(b, nullptr);
    // The header comes from the library buffer pool, so that pool's free count shows when the
    // header is returned.
    ASSERT_EQ(b->pool, pool);
    _vexaPool_Memory(pool, nullptr, &freeBefore);
    _vexaBuf_Retain(b);
    _vexaBuf_Retain(b);
    // Count 1, retained to 3, released to 1: the free count is unchanged and the buffer stays live
    // until the third release adds one free item.
    _vexaBuf_Release(b);
    _vexaBuf_Release(b);
    _vexaPool_Memory(pool, nullptr, &free);
    EXPECT_EQ(free, freeBefore);
    EXPECT_EQ(b->refCount.load(), 1);
    _vexaBuf_Release(b);
    _vexaPool_Memory(pool, nullptr, &free);
    EXPECT_EQ(free, freeBefore + 1);
    vexa_Close();
}

}  // namespace

namespace {

// Two threads share one pool: no item is ever handed to both at once.
TEST(PoolConcurrency, SharedPoolNeverHandsOutAnItemTwice) {
    // Each of two threads takes 40 items per round from a 64-item pool, up to 80 at once, so some
    // gets return null and are skipped.
    vexaPool* pool = _vexaPool_Create(64, 1, sizeof(Record), nullptr, nullptr, true);
    ASSERT_NE(pool, nullptr);
    std::atomic<int> clashes{0};
    std::atomic<int> fallbacks{0};
    auto worker = [&](char mark) {
        std::vector<Record*> mine;
        for (int round = 0; round < 2000; ++round) {
            for (int i = 0; i < 40; ++i) {
                auto* r = static_cast<Record*>(vexaPool_Get(pool));
                if (r == nullptr) {
                    fallbacks++;
                    continue;
                }
                // Each thread fills its items with its own mark; a foreign byte at the check would
                // mean the other thread was handed the same item.
                std::memset(r->text, mark, sizeof r->text);
                mine.push_back(r);
            }
            for (Record* r : mine) {
                for (char c : r->text)
                    if (c != mark) {
                        clashes++;
                        break;
                    }
                _vexaPool_Return(pool, r);
            }
            mine.clear();
        }
    };
    std::thread a(worker, 'a'), b(worker, 'b');
    a.join();
    b.join();
    EXPECT_EQ(clashes.load(), 0);
    int64_t free = 0;
    _vexaPool_Memory(pool, nullptr, &free);
    EXPECT_EQ(free, 64);
    _vexaPool_Destroy(pool);
}

}  // namespace
