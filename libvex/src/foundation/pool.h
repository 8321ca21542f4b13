// Item pools: fixed-size records reused instead of one heap allocation each.
// A pool hands out at most items-per-block x maximum-blocks items; when it has
// none left it returns null and the caller allocates from the heap (and marks
// the record as not pooled so that it goes back to the heap).
#pragma once

#include <cstddef>
#include <cstdint>

namespace vex {

struct vexaPool;
// Run once per item when its block is made, and once when the block is freed.
using vexaPoolItemFn = void (*)(void* item);

// Null when the arguments are unusable or memory is short. maxBlocks 0: no limit.
vexaPool* _vexaPool_Create(int32_t itemsPerBlock, int32_t maxBlocks, size_t itemSize, vexaPoolItemFn init,
                           vexaPoolItemFn destroy, bool locked);
// An item (16-byte aligned), or null when the pool has none to give.
void* _vexaPool_GetReal(vexaPool* pool, const char* file, int line);
#define vexaPool_Get(pool) ::vex::_vexaPool_GetReal((pool), __FILE__, __LINE__)
// Gives back an item that this pool handed out.
void _vexaPool_Return(vexaPool* pool, void* item);
// Bytes held; capacity = items per block x blocks, free = items not taken.
size_t _vexaPool_Memory(vexaPool* pool, int64_t* capacity, int64_t* free);
// The pool stops handing out items; its memory goes once every taken item has
// come back, so records still alive stay valid.
void _vexaPool_Destroy(vexaPool* pool);

// The library's own pools (512 items, one block, locked), one per kind of
// record. The first call for a kind fixes its item size and routines; the pool
// object stays valid for the life of the process and is active while the
// library is open with pools on, so a caller may keep the pointer.
enum vexaLibraryPool { VEXA_POOL_BUFFER, VEXA_POOL_STREAM, VEXA_POOL_FIELD, VEXA_POOL_MESSAGE,
                       VEXA_POOL_DESTINATION, VEXA_POOL_COUNT };
vexaPool* _vexaPool_Library(vexaLibraryPool kind, size_t itemSize, vexaPoolItemFn init,
                            vexaPoolItemFn destroy);
// Library open and close switch the library pools on (unless `on` is false) and off.
void _vexaPool_OpenLibraryPools(bool on);
void _vexaPool_CloseLibraryPools();

}  // namespace vex
