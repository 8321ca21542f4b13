#include "block_pool.h"

#include <array>
#include <mutex>
#include <vector>

// Under AddressSanitizer a free block reads as freed memory, but for its
// link to the next one, which the leak checker must see.
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define VEXTS_POISON(p, n) ASAN_POISON_MEMORY_REGION(reinterpret_cast<char*>(p) + sizeof(void*), (n) - sizeof(void*))
#define VEXTS_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(reinterpret_cast<char*>(p) + sizeof(void*), (n) - sizeof(void*))
#else
#define VEXTS_POISON(p, n) ((void)(p), (void)(n))
#define VEXTS_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace vexts::pool {

namespace {

// Sizes are kept in steps of 64 bytes up to 4 KiB.
constexpr size_t kStep = 64;
constexpr size_t kClasses = 64;
constexpr size_t kLargest = kStep * kClasses;
constexpr size_t kKeptBytes = size_t{64} << 20;
// Blocks move between a thread and the shared lists this many at a time.
constexpr size_t kBatch = 64;

struct FreeBlock {
    FreeBlock* next;
};

struct List {
    FreeBlock* head = nullptr;
    size_t length = 0;
};

// Lists handed over by threads, by size; each thread takes and gives blocks
// from lists of its own and meets the others here once per kBatch blocks.
struct Shared {
    std::mutex mu;
    std::array<std::vector<List>, kClasses + 1> lists;
    size_t kept = 0;  // bytes in the lists
};

Shared& shared() {
    // Never destroyed: blocks may come back from static destructors.
    static Shared* s = new Shared;
    return *s;
}

size_t classOf(size_t size) { return (size + kStep - 1) / kStep; }

void release(FreeBlock* b, size_t bytes) {
    while (b) {
        VEXTS_UNPOISON(b, bytes);
        FreeBlock* next = b->next;
        ::operator delete(b);
        b = next;
    }
}

// A thread's own lists: plain data, so that they outlive the thread's
// destructors; `closed` once the thread has handed them back.
struct Local {
    std::array<List, kClasses + 1> free;
    bool closed;
};
thread_local Local local{};

// Hands a list to the shared lists, or to the allocator past the bound.
void spill(size_t c) {
    List l = local.free[c];
    local.free[c] = List{};
    size_t bytes = l.length * c * kStep;
    Shared& s = shared();
    {
        std::lock_guard lock(s.mu);
        if (s.kept + bytes <= kKeptBytes) {
            s.lists[c].push_back(l);
            s.kept += bytes;
            return;
        }
    }
    release(l.head, c * kStep);
}

bool refill(size_t c) {
    Shared& s = shared();
    std::lock_guard lock(s.mu);
    if (s.lists[c].empty()) return false;
    local.free[c] = s.lists[c].back();
    s.lists[c].pop_back();
    s.kept -= local.free[c].length * c * kStep;
    return true;
}

// At a thread's end its blocks go to the shared lists.
struct Closer {
    bool armed = false;
    ~Closer() {
        for (size_t c = 1; c <= kClasses; ++c)
            if (local.free[c].head) spill(c);
        local.closed = true;
    }
};
thread_local Closer closer;

}  // namespace

void* take(size_t size) {
    if (size == 0) size = 1;
    if (size > kLargest || local.closed) return ::operator new(size > kLargest ? size : classOf(size) * kStep);
    closer.armed = true;
    size_t c = classOf(size);
    if (local.free[c].head || refill(c)) {
        List& l = local.free[c];
        FreeBlock* b = l.head;
        VEXTS_UNPOISON(b, c * kStep);
        l.head = b->next;
        --l.length;
        return b;
    }
    return ::operator new(c * kStep);
}

void give(void* block, size_t size) noexcept {
    if (!block) return;
    if (size == 0) size = 1;
    if (size > kLargest || local.closed) {
        ::operator delete(block);
        return;
    }
    closer.armed = true;
    size_t c = classOf(size);
    List& l = local.free[c];
    auto* b = static_cast<FreeBlock*>(block);
    b->next = l.head;
    l.head = b;
    ++l.length;
    VEXTS_POISON(b, c * kStep);
    if (l.length >= kBatch) spill(c);
}

}  // namespace vexts::pool
