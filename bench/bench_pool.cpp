// Pooled take and return of a message-sized record against new/delete of the
// same size, on one thread and on two threads sharing the pool.
#include "foundation/pool.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cstring>

namespace {

constexpr size_t kMessageSize = 320;  // about the size of a message record
constexpr int kBatch = 16;            // records alive at once, as on a busy session

vex::vexaPool* sharedPool() {
    static vex::vexaPool* pool = vex::_vexaPool_Create(512, 1, kMessageSize, nullptr, nullptr, true);
    return pool;
}

void BM_PoolTakeReturn(benchmark::State& state) {
    vex::vexaPool* pool = sharedPool();
    std::array<void*, kBatch> items{};
    for (auto _ : state) {
        for (auto& item : items) {
            item = vexaPool_Get(pool);
            benchmark::DoNotOptimize(item);
            static_cast<char*>(item)[0] = 1;
        }
        for (void* item : items) vex::_vexaPool_Return(pool, item);
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

void BM_NewDelete(benchmark::State& state) {
    std::array<char*, kBatch> items{};
    for (auto _ : state) {
        for (auto& item : items) {
            item = new char[kMessageSize];
            benchmark::DoNotOptimize(item);
            item[0] = 1;
        }
        for (char* item : items) delete[] item;
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

}  // namespace

BENCHMARK(BM_PoolTakeReturn)->Threads(1)->Threads(2)->UseRealTime();
BENCHMARK(BM_NewDelete)->Threads(1)->Threads(2)->UseRealTime();

BENCHMARK_MAIN();
