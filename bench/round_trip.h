// The library's bare request round trip against a running server: each
// connection start and each stop is one request answered by the server. The
// client and admin figures are set against it.
#pragma once

#include "testserver.h"
#include "vexa/vexa.h"

#include <benchmark/benchmark.h>

#include <string>

namespace bench {

inline void measureRequestRoundTrip(benchmark::State& state, const std::string& url) {
    vexaConnection c = 0;
    if (vexaConnection_Create(&c, url.c_str(), nullptr, nullptr, nullptr) != VEXA_OK) {
        state.SkipWithError("connect failed");
        return;
    }
    for (auto _ : state) {
        if (vexaConnection_Start(c) != VEXA_OK || vexaConnection_Stop(c) != VEXA_OK) {
            state.SkipWithError("request failed");
            break;
        }
    }
    vexaConnection_Close(c);
    state.SetItemsProcessed(state.iterations() * 2);
}

// The same against a quiet test server started in this process for the run.
inline void measureInProcessRoundTrip(benchmark::State& state) {
    vexts::ServerOptions options;
    options.recordFrames = false;
    vexts::TestServer server(options);
    server.start();
    measureRequestRoundTrip(state, server.url());
    server.stop();
}

}  // namespace bench
