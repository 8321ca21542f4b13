/*
 * Hands out fixed-size items from blocks cut into equal strides. Each item is followed by a
 * pointer-sized link that points to the next free item while the item is free and to its block
 * while it is taken, so a return finds its block without a search. Blocks come from aligned_alloc
 * or, above a size threshold, from anonymous mmap. Destroying a pool stops it handing out items,
 * and its blocks and record are freed once the last taken item comes back. Library pools are one
 * per kind in a process-wide table, switched on and off by open and close, and their records are
 * kept for the life of the process.
 */
#include "foundation/pool.h"

#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <thread>
#include <cstdlib>
#include <mutex>
#include <new>
#include <vector>

namespace vex {

namespace {

// Blocks with more bytes than this go to mmap, rounded up to whole pages.
constexpr size_t kMapThreshold = 0x37FFFF;  // larger blocks are mapped from the system
constexpr size_t kAlign = 16;

size_t roundUp(size_t n, size_t to) { return (n + to - 1) / to * to; }

struct Block {
    unsigned char* memory = nullptr;
    size_t bytes = 0;
    bool mapped = false;
    void* freeHead = nullptr;
    int32_t freeCount = 0;
};

// The critical sections are a few pointer moves: spinning beats putting the
// thread to sleep, and after a short spin the waiter yields its core.
class SpinLock {
public:
    void lock() {
        // The inner loop only reads the flag, so a waiter retries the exchange only after seeing
        // the flag clear; after 64 reads it yields and counts again.
        for (int spins = 0; flag_.exchange(true, std::memory_order_acquire); ++spins) {
            while (flag_.load(std::memory_order_relaxed)) {
                if (++spins > 64) {
                    std::this_thread::yield();
                    spins = 0;
                }
            }
        }
    }
    void unlock() { flag_.store(false, std::memory_order_release); }

private:
    std::atomic<bool> flag_{false};
};

}  // namespace

struct vexaPool {
    SpinLock mutex;
    // When false, no lock is taken and the caller must serialise access.
    bool locked = true;
    bool active = true;    // hands out items
    bool library = false;  // the record itself is never freed
    int32_t itemsPerBlock = 0;
    int32_t maxBlocks = 0;
    size_t itemSize = 0;
    size_t linkOffset = 0;  // pointer-sized link after the item: its block while taken, the next free item while free
    // Item plus link, rounded to 16: an itemSize of 20 on a 64-bit build gives link offset 24 and
    // stride 32, and an itemSize of 8 gives 8 and 16.
    size_t stride = 0;
    vexaPoolItemFn init = nullptr;
    vexaPoolItemFn destroy = nullptr;
    std::vector<Block*> blocks;
    // Items handed out and not yet returned, across all blocks.
    int64_t taken = 0;

    void*& link(void* item) const { return *reinterpret_cast<void**>(static_cast<unsigned char*>(item) + linkOffset); }

    Block* makeBlock() {
        auto* b = new (std::nothrow) Block;
        if (b == nullptr) return nullptr;
        // stride is a multiple of 16, so the size is one too, as aligned_alloc requires.
        b->bytes = stride * static_cast<size_t>(itemsPerBlock);
        if (b->bytes > kMapThreshold) {
            size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
            b->bytes = roundUp(b->bytes, page);
            void* m = mmap(nullptr, b->bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (m == MAP_FAILED) {
                delete b;
                return nullptr;
            }
            b->memory = static_cast<unsigned char*>(m);
            b->mapped = true;
        } else {
            b->memory = static_cast<unsigned char*>(std::aligned_alloc(kAlign, b->bytes));
            if (b->memory == nullptr) {
                delete b;
                return nullptr;
            }
        }
        // Threaded back to front so that the first item is handed out first.
        for (int32_t i = itemsPerBlock - 1; i >= 0; --i) {
            void* item = b->memory + static_cast<size_t>(i) * stride;
            // init runs once per item when its block is made, and destroy runs once per item when
            // the block is freed, not on each take and return.
            if (init != nullptr) init(item);
            link(item) = b->freeHead;
            b->freeHead = item;
        }
        b->freeCount = itemsPerBlock;
        return b;
    }

    void freeBlock(Block* b) {
        if (destroy != nullptr)
            for (int32_t i = 0; i < itemsPerBlock; ++i) destroy(b->memory + static_cast<size_t>(i) * stride);
        if (b->mapped)
            munmap(b->memory, b->bytes);
        else
            std::free(b->memory);
        delete b;
    }

    void freeAllBlocks() {
        for (Block* b : blocks) freeBlock(b);
        blocks.clear();
    }

    void* take() {
        if (!active) return nullptr;
        Block* from = nullptr;
        // Uses the first block, in vector order, that has a free item.
        for (Block* b : blocks)
            if (b->freeCount > 0) {
                from = b;
                break;
            }
        if (from == nullptr) {
            // A maxBlocks of 0 means no limit; library pools allow one block, so 512 items at
            // most.
            if (maxBlocks != 0 && static_cast<int32_t>(blocks.size()) >= maxBlocks) return nullptr;
            from = makeBlock();
            if (from == nullptr) return nullptr;
            // If the list cannot grow, the new block is freed rather than left untracked.
            try {
                blocks.push_back(from);
            } catch (const std::bad_alloc&) {
                freeBlock(from);
                return nullptr;
            }
        }
        void* item = from->freeHead;
        from->freeHead = link(item);
        from->freeCount -= 1;
        // Once the item is taken, its link records the owning block for give.
        link(item) = from;
        taken += 1;
        return item;
    }

    // Returns true when the pool record itself must now be freed.
    bool give(void* item) {
        auto* b = static_cast<Block*>(link(item));
        link(item) = b->freeHead;
        b->freeHead = item;
        b->freeCount += 1;
        taken -= 1;
        // A deactivated pool frees everything when its last item returns, and the record too
        // unless it is a library pool.
        if (!active) {
            if (taken == 0) {
                freeAllBlocks();
                return !library;
            }
            return false;
        }
        // A block that has just become wholly free is released only if another block still has
        // free items. With blocks A (all taken) and B, B stays even when it is wholly free.
        if (b->freeCount == itemsPerBlock && blocks.size() > 1) {
            // Keep one block warm; a wholly free extra block goes back to the system.
            for (Block* other : blocks)
                if (other != b && other->freeCount > 0) {
                    std::erase(blocks, b);
                    freeBlock(b);
                    break;
                }
        }
        return false;
    }

    // Returns true when the pool record itself must now be freed.
    bool deactivate() {
        active = false;
        if (taken == 0) {
            freeAllBlocks();
            return !library;
        }
        return false;
    }
};

namespace {

class PoolGuard {
public:
    explicit PoolGuard(vexaPool* p) : p_(p) {
        // Pools created without locking take no lock.
        if (p_->locked) p_->mutex.lock();
    }
    ~PoolGuard() {
        if (p_->locked) p_->mutex.unlock();
    }
    PoolGuard(const PoolGuard&) = delete;
    PoolGuard& operator=(const PoolGuard&) = delete;

private:
    vexaPool* p_;
};

vexaPool* createPool(int32_t itemsPerBlock, int32_t maxBlocks, size_t itemSize, vexaPoolItemFn init,
                     vexaPoolItemFn destroy, bool locked) {
    if (itemsPerBlock <= 0 || maxBlocks < 0 || itemSize == 0) return nullptr;
    auto* p = new (std::nothrow) vexaPool;
    if (p == nullptr) return nullptr;
    p->itemsPerBlock = itemsPerBlock;
    p->maxBlocks = maxBlocks;
    p->itemSize = itemSize;
    p->linkOffset = roundUp(itemSize, sizeof(void*));
    p->stride = roundUp(p->linkOffset + sizeof(void*), kAlign);
    p->init = init;
    p->destroy = destroy;
    p->locked = locked;
    return p;
}

struct LibraryPools {
    std::mutex mutex;
    bool on = false;
    std::array<vexaPool*, VEXA_POOL_COUNT> pools{};
};

LibraryPools& libraryPools() {
    // Allocated once and never deleted, so the table stays usable during static destruction.
    static LibraryPools* l = new LibraryPools;
    return *l;
}

}  // namespace

vexaPool* _vexaPool_Create(int32_t itemsPerBlock, int32_t maxBlocks, size_t itemSize, vexaPoolItemFn init,
                           vexaPoolItemFn destroy, bool locked) {
    return createPool(itemsPerBlock, maxBlocks, itemSize, init, destroy, locked);
}

void* _vexaPool_GetReal(vexaPool* pool, const char* /*file*/, int /*line*/) {
    if (pool == nullptr) return nullptr;
    PoolGuard g(pool);
    return pool->take();
}

void _vexaPool_Return(vexaPool* pool, void* item) {
    if (pool == nullptr || item == nullptr) return;
    bool freePool = false;
    {
        PoolGuard g(pool);
        freePool = pool->give(item);
    }
    // The record is deleted only after the guard has unlocked, because the guard's destructor
    // still touches the pool's lock.
    if (freePool) delete pool;
}

size_t _vexaPool_Memory(vexaPool* pool, int64_t* capacity, int64_t* free) {
    if (pool == nullptr) return 0;
    PoolGuard g(pool);
    size_t bytes = 0;
    int64_t freeItems = 0;
    for (Block* b : pool->blocks) {
        bytes += b->bytes;
        freeItems += b->freeCount;
    }
    // Capacity counts the items in all blocks; the returned bytes include page rounding of mapped
    // blocks.
    if (capacity != nullptr) *capacity = static_cast<int64_t>(pool->itemsPerBlock) * static_cast<int64_t>(pool->blocks.size());
    if (free != nullptr) *free = freeItems;
    return bytes;
}

void _vexaPool_Destroy(vexaPool* pool) {
    // Library pools are deactivated only by _vexaPool_CloseLibraryPools.
    if (pool == nullptr || pool->library) return;
    bool freePool = false;
    {
        PoolGuard g(pool);
        freePool = pool->deactivate();
    }
    if (freePool) delete pool;
}

vexaPool* _vexaPool_Library(vexaLibraryPool kind, size_t itemSize, vexaPoolItemFn init, vexaPoolItemFn destroy) {
    if (kind < 0 || kind >= VEXA_POOL_COUNT) return nullptr;
    LibraryPools& l = libraryPools();
    std::lock_guard<std::mutex> g(l.mutex);
    vexaPool*& p = l.pools[kind];
    if (p == nullptr) {
        // Made on the first request for a kind; later requests get the same pool, and their item
        // size and routines are ignored. It holds 512 items in at most one block.
        p = createPool(512, 1, itemSize, init, destroy, true);
        if (p == nullptr) return nullptr;
        p->library = true;
        std::lock_guard<SpinLock> pg(p->mutex);
        // A pool created while the library pools are off starts inactive.
        p->active = l.on;
    }
    return p;
}

void _vexaPool_OpenLibraryPools(bool on) {
    LibraryPools& l = libraryPools();
    std::lock_guard<std::mutex> g(l.mutex);
    l.on = on;
    for (vexaPool* p : l.pools) {
        if (p == nullptr) continue;
        std::lock_guard<SpinLock> pg(p->mutex);
        // Opening only flips the flag; blocks freed earlier are made again on demand by take.
        p->active = on;
    }
}

void _vexaPool_CloseLibraryPools() {
    LibraryPools& l = libraryPools();
    std::lock_guard<std::mutex> g(l.mutex);
    l.on = false;
    for (vexaPool* p : l.pools) {
        if (p == nullptr) continue;
        std::lock_guard<SpinLock> pg(p->mutex);
        // Frees the blocks now if nothing is taken, otherwise on the last return; the result is
        // dropped because library records are never freed.
        p->deactivate();
    }
}

}  // namespace vex
