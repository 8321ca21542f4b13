// Throughput and latency of the library next to raw loopback baselines and
// a peer client (nats.c against nats-server), all measured in the same run:
//   (a) reliable sends of 100 B and 1 KiB texts from one thread on one
//       connection (i) into a sink that reads and discards, and (ii) into the
//       test server, to a queue without consumers; baselines: a raw writer
//       with one write per frame, a raw writer that coalesces frames into
//       writes of at most 65,483 bytes, and nats.c publish;
//   (b) end to end, producer -> test server -> consumer on another
//       connection, auto acknowledge, with receive in a loop and with a
//       listener; baseline: nats.c publish -> nats-server -> async subscriber;
//   (c) four producer threads sharing one connection, against (a)(ii);
//   (d) request round trip and persistent send at idle, against a raw
//       loopback ping-pong;
//   (e) the resident memory of a producer that outruns its reader tenfold
//       for ten seconds.
// The nats-server is started here on a free loopback port (found on PATH or
// in /usr/sbin, or named by VEXA_NATS_SERVER) and stopped by its process id.
#include "raw.h"
#include "round_trip.h"
#include "summary.h"
#include "testserver.h"
#include "broker.h"
#include "admin_hook.h"

#include "vexa/vexa.h"

#ifdef VEXA_HAVE_NATS
#include <nats/nats.h>
#endif

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Passed to posix_spawnp, so nats-server inherits this process's environment.
extern char** environ;

namespace {

using bench::encodedText;
using bench::quietServer;
using bench::RawLink;
using bench::Sink;

// Also used in (c) divided by kThreads (10000 / 4 = 2500 sends per thread) and as the purge
// interval in BM_PersistentSend.
constexpr int kBatch = 10000;  // messages per timed iteration
constexpr int kThreads = 4;
constexpr const char* kQueue = "bench.queue";
constexpr const char* kTopic = "bench.topic";

// ---- the library ----

// A library connection with started sessions (auto acknowledge).
struct Client {
    vexaConnection connection = 0;
    std::vector<vexaSession> sessions;
    bool ok = false;

    // ok turns false at the first failed step, and later steps are skipped. A session is pushed
    // even when its creation failed, and the connection is started only if every session was
    // created.
    explicit Client(const std::string& url, int sessionCount = 1) {
        ok = vexaConnection_Create(&connection, url.c_str(), nullptr, nullptr, nullptr) == VEXA_OK;
        for (int i = 0; ok && i < sessionCount; ++i) {
            vexaSession s = 0;
            ok = vexaConnection_CreateSession(connection, &s, VEXA_FALSE, VEXA_AUTO_ACKNOWLEDGE) == VEXA_OK;
            sessions.push_back(s);
        }
        ok = ok && vexaConnection_Start(connection) == VEXA_OK;
    }
    // Closes only a non-zero connection. BM_EndToEndListener closes its consumer connection itself
    // and zeroes it, so the destructor does not close it twice.
    ~Client() {
        if (connection) vexaConnection_Close(connection);
    }

    // The destination lives only long enough to create the producer. Returns 0 on failure. session
    // must be below sessions.size().
    vexaMsgProducer producer(size_t session = 0, bool topic = false) {
        vexaDestination dest = destination(topic);
        vexaMsgProducer p = 0;
        vexa_status st = vexaSession_CreateProducer(sessions[session], &p, dest);
        vexaDestination_Destroy(dest);
        return st == VEXA_OK ? p : 0;
    }
    vexaMsgConsumer consumer(bool topic = false) {
        vexaDestination dest = destination(topic);
        vexaMsgConsumer c = 0;
        vexa_status st = vexaSession_CreateConsumer(sessions[0], &c, dest, nullptr, VEXA_FALSE);
        vexaDestination_Destroy(dest);
        return st == VEXA_OK ? c : 0;
    }
    // Returns queue kQueue, or topic kTopic when topic is set. The caller destroys it.
    static vexaDestination destination(bool topic) {
        vexaDestination dest = 0;
        if (topic)
            vexaTopic_Create(&dest, kTopic);
        else
            vexaQueue_Create(&dest, kQueue);
        return dest;
    }
    vexaMsg text(size_t bytes, size_t session = 0) {
        vexaMsg m = nullptr;
        std::string body(bytes, 't');
        vexaSession_CreateTextMessageEx(sessions[session], &m, body.c_str());
        return m;
    }
};

// Stops at the first failed send. A false result does not tell how many messages went out.
bool sendReliable(vexaMsgProducer p, vexaMsg m, int count) {
    for (int i = 0; i < count; ++i)
        if (vexaMsgProducer_SendEx(p, m, VEXA_RELIABLE, 4, 0) != VEXA_OK) return false;
    return true;
}

// Drops what a batch left on the queue, outside the timed part.
void purge(benchmark::State& state, const vexts::TestServer& server) {
    state.PauseTiming();
    vexts::brokerPurge(*server.broker(), kQueue, 1);
    state.ResumeTiming();
}

// The byte rate counts payload only, not frame overhead. For example, 10000 messages of 1024 bytes
// give 10,240,000 bytes.
void setRates(benchmark::State& state, int64_t messages, size_t payload) {
    state.SetItemsProcessed(messages);
    state.SetBytesProcessed(messages * static_cast<int64_t>(payload));
}

// ---- (a)(i) into a sink ----

void BM_SinkLibrary(benchmark::State& state) {
    vexts::TestServer server(quietServer());
    server.start();
    Sink sink(server.port());
    size_t payload = static_cast<size_t>(state.range(0));
    {
        Client client(sink.url());
        vexaMsgProducer p = client.ok ? client.producer() : 0;
        vexaMsg m = p ? client.text(payload) : nullptr;
        if (!m) {
            state.SkipWithError("setup failed");
            return;
        }
        sink.setMode(Sink::Discard);
        uint64_t sent = 0;
        for (auto _ : state) {
            // waitFrames takes a running total: after three iterations it waits for 30000 frames.
            sent += kBatch;
            if (!sendReliable(p, m, kBatch) || !sink.waitFrames(sent)) {
                state.SkipWithError("send failed");
                break;
            }
        }
        vexaMsg_Destroy(m);
        sink.setMode(Sink::Forward);
    }
    setRates(state, state.iterations() * kBatch, payload);
}
BENCHMARK(BM_SinkLibrary)->Arg(100)->Arg(1024)->UseRealTime()->Unit(benchmark::kMillisecond);

// A raw writer of the library's reliable frame, one write per frame or
// coalescing whole frames into writes of at most 65,483 bytes.
class RawWriter {
public:
    RawWriter(RawLink& link, std::vector<uint8_t> frame, bool coalesce)
        : link_(link), frame_(std::move(frame)), coalesce_(coalesce) {
        buf_.reserve(bench::kLoopbackWrite);
    }
    // In coalesce mode a write is flushed before a frame that would push it past kLoopbackWrite,
    // so every write holds whole frames and no frame is split. A frame larger than the limit goes
    // out alone. In per-frame mode buf_ stays empty, and the final flush writes nothing.
    bool send(int count) {
        for (int i = 0; i < count; ++i) {
            if (!coalesce_) {
                if (!link_.write(frame_)) return false;
                continue;
            }
            if (buf_.size() + frame_.size() > bench::kLoopbackWrite && !flush()) return false;
            buf_.insert(buf_.end(), frame_.begin(), frame_.end());
        }
        return flush();
    }

private:
    // The buffer is cleared even when the write fails, so a failed batch does not carry over into
    // the next send.
    bool flush() {
        bool ok = buf_.empty() || link_.write(buf_);
        buf_.clear();
        return ok;
    }
    RawLink& link_;
    std::vector<uint8_t> frame_;
    bool coalesce_;
    std::vector<uint8_t> buf_;
};

// Same flow as BM_SinkLibrary: the raw link opens session 1 through the sink, and only the timed
// frames meet Discard mode.
void rawIntoSink(benchmark::State& state, bool coalesce) {
    vexts::TestServer server(quietServer());
    server.start();
    Sink sink(server.port());
    size_t payload = static_cast<size_t>(state.range(0));
    {
        RawLink raw(sink.port());
        if (!raw.ok() || raw.session(1) == 0) {
            state.SkipWithError("setup failed");
            return;
        }
        RawWriter writer(raw, encodedText(payload, VEXA_RELIABLE, kQueue, 1), coalesce);
        sink.setMode(Sink::Discard);
        uint64_t sent = 0;
        for (auto _ : state) {
            sent += kBatch;
            if (!writer.send(kBatch) || !sink.waitFrames(sent)) {
                state.SkipWithError("write failed");
                break;
            }
        }
    }
    setRates(state, state.iterations() * kBatch, payload);
}
void BM_SinkRawPerFrame(benchmark::State& state) { rawIntoSink(state, false); }
void BM_SinkRawCoalesced(benchmark::State& state) { rawIntoSink(state, true); }
BENCHMARK(BM_SinkRawPerFrame)->Arg(100)->Arg(1024)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SinkRawCoalesced)->Arg(100)->Arg(1024)->UseRealTime()->Unit(benchmark::kMillisecond);

// ---- (a)(ii) into the test server, a queue without consumers ----

// Each batch ends with a persistent send, whose reply means the server has
// taken everything before it.
void BM_ServerLibrary(benchmark::State& state) {
    vexts::TestServer server(quietServer());
    server.start();
    size_t payload = static_cast<size_t>(state.range(0));
    Client client(server.url());
    vexaMsgProducer p = client.ok ? client.producer() : 0;
    vexaMsg m = p ? client.text(payload) : nullptr;
    if (!m) {
        state.SkipWithError("setup failed");
        return;
    }
    for (auto _ : state) {
        // The persistent send goes on the same producer after the batch, so its wait ends only
        // once the server has taken the whole batch.
        if (!sendReliable(p, m, kBatch) || vexaMsgProducer_SendEx(p, m, VEXA_PERSISTENT, 4, 0) != VEXA_OK) {
            state.SkipWithError("send failed");
            break;
        }
        purge(state, server);
    }
    vexaMsg_Destroy(m);
    // The persistent send counts too, so each iteration adds kBatch + 1 = 10001 messages.
    setRates(state, state.iterations() * (kBatch + 1), payload);
}
BENCHMARK(BM_ServerLibrary)->Arg(100)->Arg(1024)->UseRealTime()->Unit(benchmark::kMillisecond);

// Mirrors BM_ServerLibrary: a batch through RawWriter, then the persistent frame through confirm,
// then a purge outside the timing, with kBatch + 1 messages per iteration.
void rawIntoServer(benchmark::State& state, bool coalesce) {
    vexts::TestServer server(quietServer());
    server.start();
    size_t payload = static_cast<size_t>(state.range(0));
    RawLink raw(server.port());
    if (!raw.ok() || raw.session(1) == 0) {
        state.SkipWithError("setup failed");
        return;
    }
    RawWriter writer(raw, encodedText(payload, VEXA_RELIABLE, kQueue, 1), coalesce);
    std::vector<uint8_t> last = encodedText(payload, VEXA_PERSISTENT, kQueue, 1);
    for (auto _ : state) {
        if (!writer.send(kBatch) || !raw.confirm(last)) {
            state.SkipWithError("write failed");
            break;
        }
        purge(state, server);
    }
    setRates(state, state.iterations() * (kBatch + 1), payload);
}
void BM_ServerRawPerFrame(benchmark::State& state) { rawIntoServer(state, false); }
void BM_ServerRawCoalesced(benchmark::State& state) { rawIntoServer(state, true); }
BENCHMARK(BM_ServerRawPerFrame)->Arg(100)->Arg(1024)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ServerRawCoalesced)->Arg(100)->Arg(1024)->UseRealTime()->Unit(benchmark::kMillisecond);

// ---- (c) four producer threads on one connection ----

void BM_ServerLibrary4Threads(benchmark::State& state) {
    vexts::TestServer server(quietServer());
    server.start();
    size_t payload = static_cast<size_t>(state.range(0));
    // One session per thread. producers[i] and messages[i] come from session i, so each thread
    // uses only its own session's objects.
    Client client(server.url(), kThreads);
    std::vector<vexaMsgProducer> producers;
    std::vector<vexaMsg> messages;
    for (int i = 0; client.ok && i < kThreads; ++i) {
        producers.push_back(client.producer(static_cast<size_t>(i)));
        messages.push_back(client.text(payload, static_cast<size_t>(i)));
    }
    // A producer handle of 0 means client.producer() failed for that session.
    if (!client.ok || std::count(producers.begin(), producers.end(), 0u) > 0) {
        state.SkipWithError("setup failed");
        return;
    }
    // The threads are created and joined inside the timed part, so their start and join cost is
    // included in the timing.
    for (auto _ : state) {
        std::atomic<bool> ok{true};
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; ++i)
            threads.emplace_back([&, i] {
                if (!sendReliable(producers[static_cast<size_t>(i)], messages[static_cast<size_t>(i)], kBatch / kThreads))
                    ok = false;
            });
        for (auto& t : threads) t.join();
        // The connection's frames reach the server in the order they were
        // queued: this reply follows every frame of the four threads.
        if (!ok || vexaMsgProducer_SendEx(producers[0], messages[0], VEXA_PERSISTENT, 4, 0) != VEXA_OK) {
            state.SkipWithError("send failed");
            break;
        }
        purge(state, server);
    }
    for (vexaMsg m : messages) vexaMsg_Destroy(m);
    setRates(state, state.iterations() * (kBatch + 1), payload);
}
BENCHMARK(BM_ServerLibrary4Threads)->Arg(100)->Arg(1024)->UseRealTime()->Unit(benchmark::kMillisecond);

// ---- (b) end to end ----

// Second argument: 0 a queue, 1 a topic. On a queue each automatic
// acknowledgement waits for the server's reply (the message is stored), so
// the rate is one round trip per message; on a topic it does not.
void BM_EndToEndReceive(benchmark::State& state) {
    vexts::TestServer server(quietServer());
    server.start();
    size_t payload = static_cast<size_t>(state.range(0));
    bool topic = state.range(1) != 0;
    // Separate connections for producing and consuming, so the two sides do not share a
    // connection.
    Client producerSide(server.url()), consumerSide(server.url());
    vexaMsgConsumer c = consumerSide.ok ? consumerSide.consumer(topic) : 0;
    vexaMsgProducer p = producerSide.ok ? producerSide.producer(0, topic) : 0;
    vexaMsg m = p ? producerSide.text(payload) : nullptr;
    if (!m || !c) {
        state.SkipWithError("setup failed");
        return;
    }
    // Counts only successful receives, and the rates are computed from it.
    int64_t received = 0;
    for (auto _ : state) {
        std::atomic<bool> sent{true};
        // The producer runs on its own thread while this one receives, so sending and receiving
        // overlap. The thread is joined before sent is checked.
        std::thread producer([&] { sent = sendReliable(p, m, kBatch); });
        bool ok = true;
        for (int i = 0; i < kBatch && ok; ++i) {
            vexaMsg got = nullptr;
            // Waits up to 30000 milliseconds for each message.
            ok = vexaMsgConsumer_ReceiveTimeout(c, &got, 30000) == VEXA_OK;
            if (ok) {
                ++received;
                vexaMsg_Destroy(got);
            }
        }
        producer.join();
        if (!ok || !sent) {
            state.SkipWithError("a message was lost");
            break;
        }
    }
    vexaMsg_Destroy(m);
    setRates(state, received, payload);
}
BENCHMARK(BM_EndToEndReceive)->ArgsProduct({{100, 1024}, {0, 1}})->UseRealTime()->Unit(benchmark::kMillisecond);

// add runs on the dispatcher thread and wait on the benchmark thread. count is cumulative, and
// target starts at INT64_MAX, so add notifies no one until a wait lowers it. add takes mu before
// notifying. The waiter sets target and checks count while holding mu, so a notify cannot fall
// between that check and the waiter blocking.
struct Counter {
    std::mutex mu;
    std::condition_variable cv;
    std::atomic<int64_t> count{0};
    std::atomic<int64_t> target{INT64_MAX};

    void add() {
        if (count.fetch_add(1) + 1 >= target.load()) {
            std::lock_guard lock(mu);
            cv.notify_all();
        }
    }
    // n is a running total, like sent. Returns false if count has not reached n within limit, 30
    // seconds by default.
    bool wait(int64_t n, std::chrono::seconds limit = std::chrono::seconds(30)) {
        std::unique_lock lock(mu);
        target = n;
        return cv.wait_for(lock, limit, [&] { return count.load() >= n; });
    }
};

// closure must be a Counter; each message is destroyed and then counted.
void onMessage(vexaMsgConsumer, vexaMsg message, void* closure) {
    vexaMsg_Destroy(message);
    static_cast<Counter*>(closure)->add();
}

void BM_EndToEndListener(benchmark::State& state) {
    vexts::TestServer server(quietServer());
    server.start();
    size_t payload = static_cast<size_t>(state.range(0));
    bool topic = state.range(1) != 0;
    Counter counter;
    Client producerSide(server.url()), consumerSide(server.url());
    vexaMsgConsumer c = consumerSide.ok ? consumerSide.consumer(topic) : 0;
    vexaMsgProducer p = producerSide.ok ? producerSide.producer(0, topic) : 0;
    vexaMsg m = p ? producerSide.text(payload) : nullptr;
    if (!m || !c || vexaMsgConsumer_SetMsgListener(c, onMessage, &counter) != VEXA_OK) {
        state.SkipWithError("setup failed");
        return;
    }
    int64_t sent = 0;
    for (auto _ : state) {
        // Cumulative, matching the cumulative count that Counter::wait compares against.
        sent += kBatch;
        if (!sendReliable(p, m, kBatch) || !counter.wait(sent)) {
            state.SkipWithError("a message was lost");
            break;
        }
    }
    vexaMsg_Destroy(m);
    // The counter must outlive the consumer's dispatcher.
    vexaConnection_Close(consumerSide.connection);
    // Zeroed so that ~Client does not close the connection again.
    consumerSide.connection = 0;
    setRates(state, sent, payload);
}
BENCHMARK(BM_EndToEndListener)->ArgsProduct({{100, 1024}, {0, 1}})->UseRealTime()->Unit(benchmark::kMillisecond);

// ---- (d) latency at idle ----

void BM_RoundTrip(benchmark::State& state) { bench::measureInProcessRoundTrip(state); }
BENCHMARK(BM_RoundTrip)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_RawPingPong(benchmark::State& state) { bench::measureRawPingPong(state); }
BENCHMARK(BM_RawPingPong)->UseRealTime()->Unit(benchmark::kMicrosecond);

// Each iteration is one persistent send that waits for the server's reply. The queue is purged
// every 10000 sends, outside the timing.
void BM_PersistentSend(benchmark::State& state) {
    vexts::TestServer server(quietServer());
    server.start();
    Client client(server.url());
    vexaMsgProducer p = client.ok ? client.producer() : 0;
    vexaMsg m = p ? client.text(100) : nullptr;
    if (!m) {
        state.SkipWithError("setup failed");
        return;
    }
    int n = 0;
    for (auto _ : state) {
        if (vexaMsgProducer_SendEx(p, m, VEXA_PERSISTENT, 4, 0) != VEXA_OK) {
            state.SkipWithError("send failed");
            break;
        }
        if (++n % kBatch == 0) purge(state, server);
    }
    vexaMsg_Destroy(m);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PersistentSend)->UseRealTime()->Unit(benchmark::kMicrosecond);

// ---- the peer: nats.c against nats-server ----

#ifdef VEXA_HAVE_NATS

// nats-server on a free loopback port, for the whole run.
class NatsServer {
public:
    // Tries up to three free ports, with candidates in this order: VEXA_NATS_SERVER, nats-server
    // on PATH, then /usr/sbin. On each port only the first program that spawns is tried. If it
    // does not start listening it is stopped, and the next attempt uses a new port. If every
    // attempt fails, pid_ stays -1 and url_ stays empty.
    NatsServer() {
        const char* given = std::getenv("VEXA_NATS_SERVER");
        std::vector<std::string> candidates;
        if (given && *given) candidates.push_back(given);
        candidates.push_back("nats-server");
        candidates.push_back("/usr/sbin/nats-server");
        for (int attempt = 0; attempt < 3 && pid_ <= 0; ++attempt) {
            uint16_t port = 0;
            // Binding to port 0 yields a free port. The socket is then closed so that nats-server
            // can bind that port.
            int probe = bench::listenLoopback(&port);
            ::close(probe);
            std::string portText = std::to_string(port);
            for (const std::string& program : candidates) {
                std::vector<std::string> words = {program, "-a", "127.0.0.1", "-p", portText};
                std::vector<char*> argv;
                for (auto& w : words) argv.push_back(w.data());
                argv.push_back(nullptr);
                posix_spawn_file_actions_t actions;
                posix_spawn_file_actions_init(&actions);
                // Sends the server's stdout and stderr to /dev/null.
                posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
                posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
                pid_t pid = 0;
                int rc = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
                posix_spawn_file_actions_destroy(&actions);
                // A spawn error moves on to the next candidate on the same port.
                if (rc != 0) continue;
                if (waitListening(port, pid)) {
                    pid_ = pid;
                    url_ = "nats://127.0.0.1:" + portText;
                } else {
                    stop(pid);
                }
                break;
            }
        }
    }
    ~NatsServer() {
        if (pid_ > 0) stop(pid_);
    }
    NatsServer(const NatsServer&) = delete;
    NatsServer& operator=(const NatsServer&) = delete;

    const std::string& url() const { return url_; }

private:
    // Up to 200 tries 25 ms apart, about five seconds. Returns false early if the process has
    // exited, which waitpid also reaps.
    static bool waitListening(uint16_t port, pid_t pid) {
        for (int i = 0; i < 200; ++i) {
            int status = 0;
            if (::waitpid(pid, &status, WNOHANG) == pid) return false;
            int fd = bench::connectLoopback(port);
            if (fd >= 0) {
                ::close(fd);
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        return false;
    }
    // Sends SIGTERM and waits up to about five seconds. After that it sends SIGKILL and waits
    // blocking, so the child is always reaped.
    static void stop(pid_t pid) {
        ::kill(pid, SIGTERM);
        int status = 0;
        for (int i = 0; i < 200; ++i) {
            if (::waitpid(pid, &status, WNOHANG) == pid) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }

    pid_t pid_ = -1;
    std::string url_;
};

// Set in main for as long as its NatsServer lives; null means the nats benchmarks skip.
NatsServer* natsServer = nullptr;

// Marks the benchmark as skipped and returns nullptr when no server is running or connecting
// fails.
natsConnection* natsConnect(benchmark::State& state) {
    natsConnection* nc = nullptr;
    if (!natsServer || natsServer->url().empty() ||
        natsConnection_ConnectTo(&nc, natsServer->url().c_str()) != NATS_OK) {
        state.SkipWithError("nats-server is not running");
        return nullptr;
    }
    return nc;
}

// Each batch ends with a flush, a round trip that the server answers once it
// has read everything before it.
void BM_NatsPublish(benchmark::State& state) {
    natsConnection* nc = natsConnect(state);
    if (!nc) return;
    size_t payload = static_cast<size_t>(state.range(0));
    std::string data(payload, 't');
    for (auto _ : state) {
        bool ok = true;
        for (int i = 0; i < kBatch && ok; ++i)
            ok = natsConnection_Publish(nc, "bench.publish", data.data(), static_cast<int>(payload)) == NATS_OK;
        if (!ok || natsConnection_Flush(nc) != NATS_OK) {
            state.SkipWithError("publish failed");
            break;
        }
    }
    natsConnection_Destroy(nc);
    setRates(state, state.iterations() * kBatch, payload);
}
BENCHMARK(BM_NatsPublish)->Arg(100)->Arg(1024)->UseRealTime()->Unit(benchmark::kMillisecond);

// Counts into the same kind of Counter as the library listener, so both end-to-end waits work
// alike.
void onNatsMessage(natsConnection*, natsSubscription*, natsMsg* msg, void* closure) {
    natsMsg_Destroy(msg);
    static_cast<Counter*>(closure)->add();
}

// The subscriber connection is opened only if the publisher connected; natsConnect has already
// marked the skip otherwise.
void BM_NatsEndToEnd(benchmark::State& state) {
    natsConnection* pub = natsConnect(state);
    natsConnection* sub = pub ? natsConnect(state) : nullptr;
    if (!sub) {
        if (pub) natsConnection_Destroy(pub);
        return;
    }
    size_t payload = static_cast<size_t>(state.range(0));
    std::string data(payload, 't');
    Counter counter;
    natsSubscription* s = nullptr;
    // No pending limit: a message dropped as a slow consumer's would go uncounted.
    if (natsConnection_Subscribe(&s, sub, "bench.e2e", onNatsMessage, &counter) != NATS_OK ||
        natsSubscription_SetPendingLimits(s, -1, -1) != NATS_OK || natsConnection_Flush(sub) != NATS_OK) {
        state.SkipWithError("subscribe failed");
    } else {
        int64_t sent = 0;
        for (auto _ : state) {
            bool ok = true;
            for (int i = 0; i < kBatch && ok; ++i)
                ok = natsConnection_Publish(pub, "bench.e2e", data.data(), static_cast<int>(payload)) == NATS_OK;
            // Flushing the publisher and then waiting for the cumulative count makes each
            // iteration end only after every message published so far has been delivered.
            sent += kBatch;
            if (!ok || natsConnection_Flush(pub) != NATS_OK || !counter.wait(sent)) {
                state.SkipWithError("a message was lost");
                break;
            }
        }
        natsSubscription_Unsubscribe(s);
    }
    natsSubscription_Destroy(s);
    natsConnection_Destroy(sub);
    natsConnection_Destroy(pub);
    // The rates use the messages actually delivered, not the number published.
    setRates(state, counter.count.load(), payload);
}
BENCHMARK(BM_NatsEndToEnd)->Arg(100)->Arg(1024)->UseRealTime()->Unit(benchmark::kMillisecond);

#endif

// ---- (e) memory ----

int64_t residentBytes() {
    // The second field of statm is the resident page count; times the page size, 2500 pages of
    // 4096 bytes give 10,240,000 bytes. If the file cannot be read, the result is 0.
    std::ifstream statm("/proc/self/statm");
    int64_t size = 0, resident = 0;
    statm >> size >> resident;
    return resident * static_cast<int64_t>(::sysconf(_SC_PAGESIZE));
}

// A producer sends 1 KiB reliable messages as fast as it can for ten
// seconds into a sink that reads at a tenth of `fullRate` (messages per
// second the same producer reaches into a sink that keeps up), while the
// process's resident memory is sampled.
void measureMemory(double fullRate) {
    constexpr size_t kPayload = 1024;
    constexpr auto kRun = std::chrono::seconds(10);
    // A zero rate means BM_SinkLibrary/1024 produced no rate, so there is nothing to scale the
    // reader to.
    if (fullRate <= 0) {
        std::printf("(e) memory: not measured (no full-speed rate)\n");
        return;
    }
    vexts::TestServer server(quietServer());
    server.start();
    Sink sink(server.port());
    Client client(sink.url());
    vexaMsgProducer p = client.ok ? client.producer() : 0;
    vexaMsg m = p ? client.text(kPayload) : nullptr;
    if (!m) {
        std::printf("(e) memory: setup failed\n");
        return;
    }
    size_t frameBytes = encodedText(kPayload, VEXA_RELIABLE, kQueue, 1).size();
    // Turns a message rate into a byte rate for the sink. For example, a fullRate of 200000 msg/s
    // gives the sink 20000 frames' worth of bytes per second.
    double readRate = fullRate / 10 * static_cast<double>(frameBytes);
    int64_t before = residentBytes();
    std::atomic<int64_t> peak{before};
    std::atomic<bool> done{false};
    // Samples resident memory every 2 ms and keeps the largest value.
    std::thread sampler([&] {
        while (!done) {
            int64_t now = residentBytes();
            if (now > peak) peak = now;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    sink.setMode(Sink::Slow, readRate);
    auto start = std::chrono::steady_clock::now();
    int64_t sent = 0;
    bool ok = true;
    // The clock is checked once per 100 sends, so the run can go past ten seconds by one chunk.
    while (ok && std::chrono::steady_clock::now() - start < kRun) {
        ok = sendReliable(p, m, 100);
        // Added even when the chunk failed; ok then ends the loop and is reported in the output.
        sent += 100;
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    done = true;
    sampler.join();
    // Let the rest drain at full speed before closing.
    sink.setMode(Sink::Discard);
    vexaMsg_Destroy(m);
    std::printf(
        "(e) memory: producer %.0f msg/s offered into a reader of %.0f msg/s (1/10 of %.0f) for %.1f s%s: "
        "resident %.1f MiB before, peak %.1f MiB, growth %.1f MiB\n",
        static_cast<double>(sent) / seconds, fullRate / 10, fullRate, seconds, ok ? "" : " (a send failed)",
        static_cast<double>(before) / 1048576, static_cast<double>(peak.load()) / 1048576,
        static_cast<double>(peak.load() - before) / 1048576);
}

}  // namespace

int main(int argc, char** argv) {
#ifdef VEXA_HAVE_NATS
    // Lives for the whole run and is stopped when main returns.
    NatsServer nats;
    natsServer = &nats;
    // Without a server the nats benchmarks skip, and their comparisons have nothing to compare
    // against.
    if (nats.url().empty()) std::fprintf(stderr, "nats-server could not be started: the peer figures are skipped\n");
#endif
    int rc = bench::runWithSummary(argc, argv, 5, [](const bench::SummaryReporter& r) {
        std::printf("(a)(i) reliable sends into a sink, one thread\n");
        r.atLeast("  100 B vs nats.c publish", "BM_SinkLibrary/100", "BM_NatsPublish/100", 1.0);
        r.atLeast("  1 KiB vs nats.c publish", "BM_SinkLibrary/1024", "BM_NatsPublish/1024", 1.0);
        r.throughput("  100 B vs raw one write per frame", "BM_SinkLibrary/100", "BM_SinkRawPerFrame/100", "reference");
        r.throughput("  1 KiB vs raw one write per frame", "BM_SinkLibrary/1024", "BM_SinkRawPerFrame/1024", "reference");
        r.throughput("  100 B vs raw coalesced", "BM_SinkLibrary/100", "BM_SinkRawCoalesced/100", "reference");
        r.throughput("  1 KiB vs raw coalesced", "BM_SinkLibrary/1024", "BM_SinkRawCoalesced/1024", "reference");
        std::printf("(a)(ii) reliable sends into the test server, a queue without consumers\n");
        r.atLeast("  100 B vs nats.c publish", "BM_ServerLibrary/100", "BM_NatsPublish/100", 0.5);
        r.atLeast("  1 KiB vs nats.c publish", "BM_ServerLibrary/1024", "BM_NatsPublish/1024", 0.5);
        r.throughput("  100 B vs raw one write per frame", "BM_ServerLibrary/100", "BM_ServerRawPerFrame/100", "reference");
        r.throughput("  1 KiB vs raw one write per frame", "BM_ServerLibrary/1024", "BM_ServerRawPerFrame/1024", "reference");
        r.throughput("  100 B vs raw coalesced", "BM_ServerLibrary/100", "BM_ServerRawCoalesced/100", "reference");
        r.throughput("  1 KiB vs raw coalesced", "BM_ServerLibrary/1024", "BM_ServerRawCoalesced/1024", "reference");
        std::printf("  test server capacity (raw coalesced writer into the server vs into a sink)\n");
        r.throughput("  100 B", "BM_ServerRawCoalesced/100", "BM_SinkRawCoalesced/100", "reference");
        r.throughput("  1 KiB", "BM_ServerRawCoalesced/1024", "BM_SinkRawCoalesced/1024", "reference");
        std::printf("(b) end to end through the test server, auto acknowledge, a topic (as nats subjects)\n");
        r.atLeast("  receive 100 B vs nats.c", "BM_EndToEndReceive/100/1", "BM_NatsEndToEnd/100", 1.0);
        r.atLeast("  receive 1 KiB vs nats.c", "BM_EndToEndReceive/1024/1", "BM_NatsEndToEnd/1024", 1.0);
        r.atLeast("  listener 100 B vs nats.c", "BM_EndToEndListener/100/1", "BM_NatsEndToEnd/100", 1.0);
        r.atLeast("  listener 1 KiB vs nats.c", "BM_EndToEndListener/1024/1", "BM_NatsEndToEnd/1024", 1.0);
        std::printf("    a queue, where each acknowledgement awaits the server's reply\n");
        r.throughput("  receive 100 B vs nats.c", "BM_EndToEndReceive/100/0", "BM_NatsEndToEnd/100", "reference");
        r.throughput("  listener 100 B vs nats.c", "BM_EndToEndListener/100/0", "BM_NatsEndToEnd/100", "reference");
        std::printf("(c) four producer threads on one connection\n");
        r.atLeast("  100 B vs (a)(ii)", "BM_ServerLibrary4Threads/100", "BM_ServerLibrary/100", 1.0);
        r.atLeast("  1 KiB vs (a)(ii)", "BM_ServerLibrary4Threads/1024", "BM_ServerLibrary/1024", 1.0);
        std::printf("(d) latency at idle\n");
        r.atMost("  request round trip vs raw ping-pong", "BM_RoundTrip", "BM_RawPingPong", 1.2);
        r.atMost("  persistent send 100 B vs raw ping-pong", "BM_PersistentSend", "BM_RawPingPong", 1.2);
        // Runs after the benchmarks, scaled by the measured rate of BM_SinkLibrary/1024.
        measureMemory(r.rate("BM_SinkLibrary/1024"));
    });
    return rc;
}
