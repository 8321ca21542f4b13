// Producers and consumers through the library against the embedded test
// server on loopback, each next to a baseline measured in the same run
// against the same server:
//   1. reliable sends (mode 22) of 100-byte and 1 KiB texts, against a raw
//      client writing the same pre-encoded frames, one write per frame; each
//      batch of both ends with a waiting send, so every message counted has
//      been taken by the server;
//   2. auto-acknowledged receives from a topic subscriber, against a raw
//      client reading the same deliveries (and returning the credit the server
//      asks for); the server holds a pre-filled backlog while the connection
//      is stopped, and the timed part starts the connection and takes it all;
//   3. persistent sends (each waits for the server's reply), against the
//      library's bare request round trip (a connection start and stop), with
//      the same persistent frame sent by a raw client for reference.
#include "raw.h"
#include "round_trip.h"
#include "summary.h"
#include "testserver.h"
#include "wire.h"

#include "vexa/vexa.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using vexts::Props;
using vexts::Value;
namespace wire = vexts::wire;

constexpr int kSendBatch = 1000;     // reliable sends between two waiting ones
constexpr int kReceiveBatch = 10000; // deliveries taken per timed start
constexpr const char* kSendTopic = "bench.send";
constexpr const char* kReceiveTopic = "bench.recv";
constexpr const char* kSyncTopic = "bench.sync";  // no subscribers: a send that only confirms

using bench::encodedText;
using bench::quietServer;
using bench::RawLink;

// A library connection with one started auto-acknowledge session.
struct Client {
    vexaConnection connection = 0;
    vexaSession session = 0;
    bool ok = false;

    explicit Client(const vexts::TestServer& server) {
        ok = vexaConnection_Create(&connection, server.url().c_str(), nullptr, nullptr, nullptr) == VEXA_OK &&
             vexaConnection_CreateSession(connection, &session, VEXA_FALSE, VEXA_AUTO_ACKNOWLEDGE) == VEXA_OK &&
             vexaConnection_Start(connection) == VEXA_OK;
    }
    ~Client() { vexaConnection_Close(connection); }

    vexaMsgProducer producer(const char* topicName) {
        vexaTopic topic = 0;
        vexaMsgProducer p = 0;
        vexaTopic_Create(&topic, topicName);
        vexa_status st = vexaSession_CreateProducer(session, &p, topic);
        vexaTopic_Destroy(topic);
        return st == VEXA_OK ? p : 0;
    }
};

vexaMsg textMessage(vexaSession s, size_t bytes) {
    vexaMsg m = nullptr;
    std::string text(bytes, 't');
    vexaSession_CreateTextMessageEx(s, &m, text.c_str());
    return m;
}

// ---- 1. reliable sends ----

void BM_ProducerReliable(benchmark::State& state) {
    vexts::TestServer server(quietServer());
    server.start();
    Client client(server);
    vexaMsgProducer p = client.ok ? client.producer(kSendTopic) : 0;
    vexaMsgProducer confirm = client.ok ? client.producer(kSyncTopic) : 0;
    if (!p || !confirm) {
        state.SkipWithError("setup failed");
        return;
    }
    vexaMsg m = textMessage(client.session, static_cast<size_t>(state.range(0)));
    vexaMsg last = textMessage(client.session, static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        for (int i = 0; i < kSendBatch; ++i) {
            if (vexaMsgProducer_SendEx(p, m, VEXA_RELIABLE, 4, 0) != VEXA_OK) {
                state.SkipWithError("send failed");
                break;
            }
        }
        if (vexaMsgProducer_SendEx(confirm, last, VEXA_PERSISTENT, 4, 0) != VEXA_OK) {
            state.SkipWithError("confirming send failed");
            break;
        }
    }
    vexaMsg_Destroy(m);
    vexaMsg_Destroy(last);
    state.SetItemsProcessed(state.iterations() * kSendBatch);
}
BENCHMARK(BM_ProducerReliable)->Arg(100)->Arg(1024)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_RawProducer(benchmark::State& state) {
    vexts::TestServer server(quietServer());
    server.start();
    RawLink raw(server.port());
    if (!raw.ok() || raw.session(1) == 0) {
        state.SkipWithError("setup failed");
        return;
    }
    std::vector<uint8_t> frame = encodedText(static_cast<size_t>(state.range(0)), VEXA_RELIABLE, kSendTopic);
    std::vector<uint8_t> last = encodedText(static_cast<size_t>(state.range(0)), VEXA_PERSISTENT, kSyncTopic);
    for (auto _ : state) {
        for (int i = 0; i < kSendBatch; ++i) {
            if (!raw.write(frame)) {
                state.SkipWithError("write failed");
                break;
            }
        }
        int32_t id = raw.nextRequestId();
        wire::putU32(last.data() + 9, static_cast<uint32_t>(id));
        if (!raw.write(last) || !raw.awaitReply(id)) {
            state.SkipWithError("confirming send failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * kSendBatch);
    state.counters["frame_bytes"] = static_cast<double>(frame.size());
}
BENCHMARK(BM_RawProducer)->Arg(100)->Arg(1024)->UseRealTime()->Unit(benchmark::kMicrosecond);

// ---- 2. auto-acknowledged receives ----

// Fills the server's backlog for a stopped subscriber: a raw producer writes
// the deliveries-to-be and a final waiting send to another topic, whose reply
// means every message before it has been routed.
class Feeder {
public:
    explicit Feeder(const vexts::TestServer& server)
        : raw_(server.port()),
          frame_(encodedText(100, VEXA_RELIABLE, kReceiveTopic)),
          last_(encodedText(1, VEXA_PERSISTENT, kSyncTopic)) {
        ok_ = raw_.ok() && raw_.session(1) != 0;
    }
    bool ok() const { return ok_; }
    bool fill(int count) {
        for (int i = 0; i < count; ++i)
            if (!raw_.write(frame_)) return false;
        int32_t id = raw_.nextRequestId();
        wire::putU32(last_.data() + 9, static_cast<uint32_t>(id));
        return raw_.write(last_) && raw_.awaitReply(id);
    }

private:
    RawLink raw_;
    std::vector<uint8_t> frame_, last_;
    bool ok_ = false;
};

void BM_ConsumerAutoAck(benchmark::State& state) {
    vexts::TestServer server(quietServer());
    server.start();
    Client client(server);
    Feeder feeder(server);
    vexaTopic topic = 0;
    vexaTopic_Create(&topic, kReceiveTopic);
    vexaMsgConsumer c = 0;
    if (!client.ok || !feeder.ok() ||
        vexaSession_CreateConsumer(client.session, &c, topic, nullptr, VEXA_FALSE) != VEXA_OK) {
        state.SkipWithError("setup failed");
        return;
    }
    vexaTopic_Destroy(topic);
    for (auto _ : state) {
        state.PauseTiming();
        bool filled = vexaConnection_Stop(client.connection) == VEXA_OK && feeder.fill(kReceiveBatch);
        state.ResumeTiming();
        if (!filled || vexaConnection_Start(client.connection) != VEXA_OK) {
            state.SkipWithError("fill failed");
            break;
        }
        for (int i = 0; i < kReceiveBatch; ++i) {
            vexaMsg m = nullptr;
            if (vexaMsgConsumer_ReceiveTimeout(c, &m, 20000) != VEXA_OK) {
                state.SkipWithError("receive failed");
                return;
            }
            vexaMsg_Destroy(m);
        }
    }
    state.SetItemsProcessed(state.iterations() * kReceiveBatch);
}
BENCHMARK(BM_ConsumerAutoAck)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_RawConsumer(benchmark::State& state) {
    vexts::TestServer server(quietServer());
    server.start();
    RawLink raw(server.port());
    Feeder feeder(server);
    int64_t sessid = raw.ok() ? raw.session(1) : 0;
    Props create, reply;
    create.set("dest", Value::string(kReceiveTopic));
    create.set("dtype", Value::byte(2));
    create.set("sessid", Value::longv(sessid));
    if (!sessid || !feeder.ok() || !raw.call(wire::kCreateConsumer, create, &reply)) {
        state.SkipWithError("setup failed");
        return;
    }
    int64_t consid = reply.integer("consid").value_or(0);
    Props none;
    int64_t sinceCredit = 0;
    for (auto _ : state) {
        state.PauseTiming();
        bool filled = raw.call(wire::kStop, none) && feeder.fill(kReceiveBatch);
        state.ResumeTiming();
        if (!filled || !raw.call(wire::kStart, none)) {
            state.SkipWithError("fill failed");
            break;
        }
        for (int got = 0; got < kReceiveBatch;) {
            auto f = raw.frame();
            if (!f) {
                state.SkipWithError("read failed");
                return;
            }
            auto [p, n] = *f;
            if (n < 13 || p[8] < 1 || p[8] > 6) continue;
            ++got;
            ++sinceCredit;
            // A positive request ID asks for credit for what has been taken.
            if (static_cast<int32_t>(wire::getU32(p + 9)) > 0) {
                Props credit;
                credit.set("consid", Value::longv(consid));
                credit.set("sessid", Value::longv(sessid));
                credit.set("fcc", Value::intv(static_cast<int32_t>(sinceCredit)));
                raw.write(wire::controlFrame(wire::kSuccess, 0, credit));
                sinceCredit = 0;
            }
        }
    }
    state.SetItemsProcessed(state.iterations() * kReceiveBatch);
}
BENCHMARK(BM_RawConsumer)->UseRealTime()->Unit(benchmark::kMillisecond);

// ---- 3. persistent sends ----

void BM_ProducerPersistent(benchmark::State& state) {
    vexts::TestServer server(quietServer());
    server.start();
    Client client(server);
    vexaMsgProducer p = client.ok ? client.producer(kSendTopic) : 0;
    if (!p) {
        state.SkipWithError("setup failed");
        return;
    }
    vexaMsg m = textMessage(client.session, 100);
    for (auto _ : state) {
        if (vexaMsgProducer_SendEx(p, m, VEXA_PERSISTENT, 4, 0) != VEXA_OK) {
            state.SkipWithError("send failed");
            break;
        }
    }
    vexaMsg_Destroy(m);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ProducerPersistent)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The library's bare request round trip: each start and each stop is one.
void BM_RequestRoundTrip(benchmark::State& state) { bench::measureInProcessRoundTrip(state); }
BENCHMARK(BM_RequestRoundTrip)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The same persistent frame from a raw client, waiting for each reply.
void BM_RawPersistent(benchmark::State& state) {
    vexts::TestServer server(quietServer());
    server.start();
    RawLink raw(server.port());
    if (!raw.ok() || raw.session(1) == 0) {
        state.SkipWithError("setup failed");
        return;
    }
    std::vector<uint8_t> frame = encodedText(100, VEXA_PERSISTENT, kSendTopic);
    for (auto _ : state) {
        int32_t id = raw.nextRequestId();
        wire::putU32(frame.data() + 9, static_cast<uint32_t>(id));
        if (!raw.write(frame) || !raw.awaitReply(id)) {
            state.SkipWithError("send failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RawPersistent)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    return bench::runWithSummary(argc, argv, 5, [](const bench::SummaryReporter& report) {
        report.throughput("reliable send 100 B", "BM_ProducerReliable/100", "BM_RawProducer/100", ">= 70%");
        report.throughput("reliable send 1 KiB", "BM_ProducerReliable/1024", "BM_RawProducer/1024", ">= 70%");
        report.throughput("auto-ack receive 100 B", "BM_ConsumerAutoAck", "BM_RawConsumer", ">= 50%");
        report.cost("persistent send vs request round trip", "BM_ProducerPersistent", "BM_RequestRoundTrip",
                    "<= 1.5x");
        report.cost("persistent send vs raw persistent frame", "BM_ProducerPersistent", "BM_RawPersistent",
                    "reference");
    });
}
