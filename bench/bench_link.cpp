// Request/reply round trip through the library (connection start and stop
// against the embedded test server) next to a raw loopback TCP ping-pong of
// frames of the same sizes (13-byte request, 13-byte bare success), measured
// in the same run.
#include "raw.h"
#include "round_trip.h"
#include "testserver.h"
#include "vexa/vexa.h"

#include <benchmark/benchmark.h>

namespace {

// Raw baseline: the peer answers every 13-byte frame with a 13-byte frame.
void BM_RawLoopbackPingPong(benchmark::State& state) { bench::measureRawPingPong(state); }
BENCHMARK(BM_RawLoopbackPingPong)->UseRealTime();

// Library: one start and one stop, each a request waiting for its reply.
void BM_ConnectionStartStop(benchmark::State& state) { bench::measureInProcessRoundTrip(state); }
BENCHMARK(BM_ConnectionStartStop)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
