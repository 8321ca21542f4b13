// vexa bench: producers and consumers against one destination, counting
// every message. Each body starts with a 48-character header (run, producer,
// sequence number, send time) that the consumers read back, so that latency
// is measured end to end and every loss or duplicate is found.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "commands.h"
#include "histogram.h"
#include "message.h"

namespace vexacli {

namespace {

using Clock = std::chrono::steady_clock;
// Header layout, as written by produce: 8 hex characters of run, 8 of producer id, 16 of sequence
// number and 16 of send time; 8+8+16+16 = 48. readConfig refuses smaller bodies, so every message
// this run sends carries a full header.
constexpr size_t kHeader = 48;

// Each entry gives a name, a value placeholder (nullptr for a flag that takes no value) and a help
// text; benchOptions hands this table out.
const std::vector<Option> kBenchOptions = {
    {"queue", "NAME", "use this queue (the default is the queue vexa.bench)"},
    {"topic", "NAME", "use this topic"},
    {"producers", "N", "producer threads (default 1)"},
    {"consumers", "N", "consumer threads (default 1; 0 sends only)"},
    {"size", "BYTES", "message body size, at least 48 (default 100)"},
    {"count", "N", "messages to send in all (default 10000)"},
    {"duration", "SECONDS", "send for this long instead of a count"},
    {"delivery", "MODE", "non_persistent (default), persistent or reliable"},
    {"ack", "MODE", "consumers' acknowledge mode: auto (default), client, dups_ok, no, explicit, explicit_dups_ok"},
    {"rate", "N", "send at most N messages/s in all (default: as fast as possible)"},
    {"body", "TYPE", "bytes (default) or text"},
    {"listener", nullptr, "consumers take messages through a listener instead of receive calls"},
    {"shared", nullptr, "all producers and consumers share one connection (default: one each)"},
    {"wait", "SECONDS", "how long consumers wait for missing messages after sending ends (default 10)"},
    {"csv", "FILE", "write per-second figures to FILE"},
    {"quiet", nullptr, "no progress line (it is shown only on a terminal anyway)"},
};

// Lock-free, so the handler may set it and every thread read it.
std::atomic<bool> interrupted{false};
// Only stores the atomic; producers and the main loop poll it, and the main loop turns it into
// stopProducers.
extern "C" void onInterrupt(int) { interrupted.store(true); }

// Nanoseconds since the first call in the process, because the static base is set once on that
// first call. Producers stamp send times and consumers read receive times with this same clock, so
// latency is a plain subtraction within one process.
int64_t nowNs() {
    static const Clock::time_point base = Clock::now();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - base).count();
}

// count is the total across all producers and is used only when timed is false. rate 0 means no
// pacing. run is a random number that marks this run's messages.
struct Config {
    DestinationName dest;
    int producers = 1, consumers = 1;
    size_t size = 100;
    int64_t count = 10000;
    bool timed = false;
    double duration = 0;
    int32_t delivery = VEXA_NON_PERSISTENT;
    int32_t ack = VEXA_AUTO_ACKNOWLEDGE;
    std::string ackName = "auto";
    double rate = 0;
    bool text = false, listener = false, shared = false, quiet = false;
    double wait = 10;
    std::string csv;
    uint32_t run = 0;
};

// What one consumer saw; guarded by its mutex (the reporter reads it every second).
struct ConsumerState {
    std::mutex mu;
    Histogram all, interval;
    // Indexed only with producer ids below cfg.producers, because runBench sizes the outer vector
    // and take checks the id first.
    std::vector<std::vector<uint8_t>> seen;  // [producer][sequence]: deliveries, saturating at 255
    uint64_t received = 0, foreign = 0;
    int64_t lastNs = 0;
};

// State shared by the main thread and every worker. sent and received are totals for progress.
// received counts only messages whose header matches this run. producersLeft reaches 0 when every
// producer has finished. sendEndNs holds the latest end time of any producer.
struct Shared {
    Config cfg;
    std::atomic<uint64_t> sent{0}, received{0};
    std::atomic<bool> stopProducers{false}, stopConsumers{false};
    std::atomic<int> consumersReady{0}, producersLeft{0};
    std::atomic<int64_t> lastReceiveNs{0};
    std::vector<std::unique_ptr<ConsumerState>> consumers;
    std::vector<uint64_t> sentBy;  // per producer, written by its thread before it ends
    int64_t startNs = 0;
    std::atomic<int64_t> sendEndNs{0};
    std::mutex errorMu;
    std::string error;
    Connection* connection = nullptr;  // the shared one, when -shared

    // Reads under the lock because fail may set the error from any thread at the same time.
    bool failed() {
        std::lock_guard lock(errorMu);
        return !error.empty();
    }
    // Keeps only the first error so the report names the root cause, then stops both sides so the
    // main loop can finish.
    void fail(const std::string& why) {
        {
            std::lock_guard lock(errorMu);
            if (error.empty()) error = why;
        }
        stopProducers = true;
        stopConsumers = true;
    }
};

// Accepts only 0-9 and lowercase a-f, which is what writeHex produces. Any other character returns
// 16, which readHex treats as invalid.
unsigned hexDigit(char c) {
    if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
    return 16;
}

// Parses exactly n characters, big-endian, e.g. "000000ff" gives 255. n is at most 16 here, so the
// value fits in 64 bits. On an invalid digit it returns false and leaves *out unchanged.
bool readHex(const char* p, size_t n, uint64_t* out) {
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) {
        unsigned d = hexDigit(p[i]);
        if (d > 15) return false;
        v = (v << 4) | d;
    }
    *out = v;
    return true;
}

// Fills exactly n characters from the right, padded with zeros, e.g. n=8 and v=255 gives
// "000000ff". Bits beyond 4n are dropped.
void writeHex(char* p, size_t n, uint64_t v) {
    static const char kDigits[] = "0123456789abcdef";
    for (size_t i = n; i-- > 0; v >>= 4) p[i] = kDigits[v & 15];
}

// The per-thread error context the library's texts come from.
struct ThreadErrors {
    // Created when a worker starts and closed when it ends, so each worker thread has its own
    // context for the whole of its life.
    vexaErrorContext context = 0;
    ThreadErrors() { vexaErrorContext_Create(&context); }
    ~ThreadErrors() { vexaErrorContext_Close(context); }
};

// quota counts messages for this producer and matters only when cfg.timed is false. It uses the
// shared connection when there is one and otherwise opens its own. On any Failure it records the
// error through sh.fail. It still publishes its count and end time, so the final accounting covers
// sends that succeeded before the error.
void produce(Shared& sh, const Args& args, int id, int64_t quota) {
    ThreadErrors errors;
    const Config& cfg = sh.cfg;
    uint64_t sent = 0;
    try {
        std::unique_ptr<Connection> own;
        if (!sh.connection) own = std::make_unique<Connection>(args);
        Connection& connection = sh.connection ? *sh.connection : *own;
        vexaSession session = connection.session(false, VEXA_AUTO_ACKNOWLEDGE);
        vexaDestination destination = makeDestination(cfg.dest);
        vexaMsgProducer producer = 0;
        vexa_status s = vexaSession_CreateProducer(session, &producer, destination);
        // The destination is destroyed before check can throw, so it is released on both the
        // success and the failure path.
        vexaDestination_Destroy(destination);
        check(s, "cannot create a producer for " + cfg.dest.text());
        check(vexaMsgProducer_SetDeliveryMode(producer, cfg.delivery), "delivery mode");
        vexaMsg m = nullptr;
        // One message object is reused for every send; only its body is replaced each time.
        check(cfg.text ? vexaTextMsg_Create(&m) : vexaBytesMsg_Create(&m), "creating a message");
        std::string body(cfg.size, 'x');
        // Run and producer id are the same for every message, so they are written once; only bytes
        // 16 to 47 change in the loop.
        writeHex(body.data(), 8, cfg.run);
        writeHex(body.data() + 8, 8, static_cast<uint64_t>(id));
        // The total rate is split evenly, e.g. -rate 1000 with 4 producers gives 250/s each.
        double perProducerRate = cfg.rate / cfg.producers;
        auto start = Clock::now();
        for (uint64_t seq = 0; !sh.stopProducers.load(std::memory_order_relaxed) && !interrupted; ++seq) {
            if (!cfg.timed && static_cast<int64_t>(seq) >= quota) break;
            // Paces against the fixed start time rather than the previous send, so a late send
            // does not shift the later ones. At 250/s, seq 10 waits until 40 ms after start.
            if (perProducerRate > 0)
                std::this_thread::sleep_until(start + std::chrono::nanoseconds(static_cast<int64_t>(
                                                          static_cast<double>(seq) * 1e9 / perProducerRate)));
            writeHex(body.data() + 16, 16, seq);
            writeHex(body.data() + 32, 16, static_cast<uint64_t>(nowNs()));
            // The text path relies on c_str, which works because the body holds only 'x' and hex
            // digits, with no NUL inside.
            s = cfg.text ? vexaTextMsg_SetText(m, body.c_str())
                         : vexaBytesMsg_SetBytes(m, body.data(), static_cast<uint32_t>(body.size()));
            if (s == VEXA_OK) s = vexaMsgProducer_Send(producer, m);
            if (s != VEXA_OK) {
                // The message is destroyed here because check throws and the code after the loop
                // that would destroy it is skipped.
                vexaMsg_Destroy(m);
                check(s, "sending to " + cfg.dest.text());
            }
            ++sent;
            sh.sent.fetch_add(1, std::memory_order_relaxed);
        }
        vexaMsg_Destroy(m);
        vexaMsgProducer_Close(producer);
    } catch (const Failure& f) {
        sh.fail(std::string("producer ") + std::to_string(id) + ": " + f.what());
    }
    // Each producer writes only its own slot. The main thread reads sentBy only after join.
    sh.sentBy[static_cast<size_t>(id)] = sent;
    int64_t end = nowNs();
    // Raises sendEndNs to the maximum end time. On failure compare_exchange_weak reloads prev, and
    // the loop stops once this value is stored or a later one is already there.
    int64_t prev = sh.sendEndNs.load();
    while (end > prev && !sh.sendEndNs.compare_exchange_weak(prev, end)) {
    }
    // Done last, after this producer's count and end time are published. The main loop waits for
    // this counter to reach 0.
    sh.producersLeft.fetch_sub(1);
}

// Handed to the library as the listener's void pointer. It lives on consume's stack, which is why
// consume closes the consumer before returning.
struct ListenerClosure {
    Shared* sh;
    ConsumerState* state;
};

// Takes one message: latency, accounting, acknowledgement.
void take(Shared& sh, ConsumerState& st, vexaMsg m) {
    // The time is taken before parsing and locking, so latency does not include the time spent
    // waiting for the lock.
    int64_t now = nowNs();
    const char* p = nullptr;
    size_t length = 0;
    if (sh.cfg.text) {
        if (vexaTextMsg_GetText(m, &p) == VEXA_OK && p != nullptr) length = std::strlen(p);
    } else {
        const void* bytes = nullptr;
        uint32_t n = 0;
        if (vexaBytesMsg_GetBytes(m, &bytes, &n) == VEXA_OK) {
            p = static_cast<const char*>(bytes);
            length = n;
        }
    }
    uint64_t run = 0, producer = 0, seq = 0, sentAt = 0;
    // A message counts as ours only if its full header parses, its run matches, and its producer
    // id is in range. That last check keeps the later index into st.seen within bounds. Anything
    // else is counted as foreign.
    bool ours = p != nullptr && length >= kHeader && readHex(p, 8, &run) && run == sh.cfg.run &&
                readHex(p + 8, 8, &producer) && producer < static_cast<uint64_t>(sh.cfg.producers) &&
                readHex(p + 16, 16, &seq) && readHex(p + 32, 16, &sentAt);
    {
        std::lock_guard lock(st.mu);
        if (!ours) {
            ++st.foreign;
        } else {
            // Both times come from nowNs in this process, so the difference is end-to-end latency
            // in nanoseconds.
            auto latency = now - static_cast<int64_t>(sentAt);
            st.all.record(latency);
            st.interval.record(latency);
            auto& seen = st.seen[producer];
            // Grows to at least double the current size so repeated growth stays cheap: a size of
            // 4 with seq 4 becomes 8, and a size of 0 with seq 0 becomes 1.
            if (seen.size() <= seq) seen.resize(std::max<size_t>(seq + 1, seen.size() * 2), 0);
            // Capped at 255 so a uint8_t counter cannot wrap back to 0 and hide a duplicate.
            if (seen[seq] < 255) ++seen[seq];
            ++st.received;
            st.lastNs = now;
        }
    }
    // The shared atomics are updated outside the consumer's lock; only the per-consumer state
    // needs the mutex.
    if (ours) {
        sh.received.fetch_add(1, std::memory_order_relaxed);
        sh.lastReceiveNs.store(now, std::memory_order_relaxed);
    }
    int32_t ack = sh.cfg.ack;
    // Only these three modes need an explicit acknowledge from the application. auto, dups_ok and
    // no are left to the session.
    if (ack == VEXA_CLIENT_ACKNOWLEDGE || ack == VEXA_EXPLICIT_CLIENT_ACKNOWLEDGE ||
        ack == VEXA_EXPLICIT_CLIENT_DUPS_OK_ACKNOWLEDGE) {
        vexa_status s = vexaMsg_Acknowledge(m);
        if (s != VEXA_OK) sh.fail("acknowledge failed: " + std::string(vexaStatus_GetText(s) ? vexaStatus_GetText(s) : "?"));
    }
}

// Listener entry point. It gets the same handling as the receive loop and destroys the message
// afterwards, just as consume does.
extern "C" void onBenchMessage(vexaMsgConsumer, vexaMsg m, void* closure) {
    auto* c = static_cast<ListenerClosure*>(closure);
    take(*c->sh, *c->state, m);
    vexaMsg_Destroy(m);
}

// counted makes sure consumersReady rises exactly once, even when setup throws. Without that,
// runBench would wait forever for consumers to become ready.
void consume(Shared& sh, const Args& args, int id) {
    ThreadErrors errors;
    ConsumerState& st = *sh.consumers[static_cast<size_t>(id)];
    bool counted = false;
    try {
        std::unique_ptr<Connection> own;
        if (!sh.connection) own = std::make_unique<Connection>(args);
        Connection& connection = sh.connection ? *sh.connection : *own;
        // The session uses the configured acknowledge mode. readConfig has already refused
        // transacted.
        vexaSession session = connection.session(false, sh.cfg.ack);
        vexaDestination destination = makeDestination(sh.cfg.dest);
        vexaMsgConsumer consumer = 0;
        vexa_status s = vexaSession_CreateConsumer(session, &consumer, destination, nullptr, VEXA_FALSE);
        vexaDestination_Destroy(destination);
        check(s, "cannot receive from " + sh.cfg.dest.text());
        ListenerClosure closure{&sh, &st};
        if (sh.cfg.listener)
            check(vexaMsgConsumer_SetMsgListener(consumer, onBenchMessage, &closure), "setting the listener");
        sh.consumersReady.fetch_add(1);
        counted = true;
        // In listener mode the thread only waits for the stop flag. Otherwise the 50 ms receive
        // timeout means a stop is noticed within about that long.
        while (!sh.stopConsumers.load()) {
            if (sh.cfg.listener) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                continue;
            }
            vexaMsg m = nullptr;
            s = vexaMsgConsumer_ReceiveTimeout(consumer, &m, 50);
            if (s == VEXA_TIMEOUT) continue;
            check(s, "receiving from " + sh.cfg.dest.text());
            if (m == nullptr) continue;
            take(sh, st, m);
            vexaMsg_Destroy(m);
        }
        // Closing the consumer waits for a listener that is running.
        vexaMsgConsumer_Close(consumer);
        vexaSession_Close(session);
    } catch (const Failure& f) {
        sh.fail(std::string("consumer ") + std::to_string(id) + ": " + f.what());
        if (!counted) sh.consumersReady.fetch_add(1);
    }
}

// Reads and checks every bench option. A usage mistake throws UsageError before any connection is
// opened.
Config readConfig(const Args& args) {
    Config c;
    if (args.has("queue") || args.has("topic")) c.dest = destinationOption(args);
    else c.dest.name = "vexa.bench";
    c.producers = static_cast<int>(args.integer("producers", 1, 1, 1000));
    c.consumers = static_cast<int>(args.integer("consumers", 1, 0, 1000));
    c.size = static_cast<size_t>(args.integer("size", 100, kHeader, 64 * 1024 * 1024));
    if (args.has("count") && args.has("duration")) throw UsageError("give -count or -duration, not both");
    // Still parsed in timed mode, where the count is not used.
    c.count = args.integer("count", 10000, 1, INT64_MAX / 2);
    if (args.has("duration")) {
        c.timed = true;
        c.duration = args.number("duration", 0, 0.001, 1e7);
    }
    c.delivery = parseDeliveryMode(args.get("delivery", "non_persistent"));
    c.ackName = args.get("ack", "auto");
    c.ack = parseAckMode(c.ackName);
    // parseAckMode returns -1 only for transacted, which the bench consumers do not support.
    if (c.ack < 0) throw UsageError("bench consumers do not use transactions");
    c.rate = args.number("rate", 0, 0, 1e9);
    std::string body = args.get("body", "bytes");
    if (body != "bytes" && body != "text") throw UsageError("unknown body type '" + body + "' (bytes or text)");
    c.text = body == "text";
    c.listener = args.has("listener");
    c.shared = args.has("shared");
    c.quiet = args.has("quiet");
    c.wait = args.number("wait", 10, 0, 1e6);
    c.csv = args.get("csv");
    // A random 32-bit run id, so messages left over from earlier runs, or from other programs, are
    // counted as ignored.
    c.run = std::random_device{}();
    return c;
}

// Example: 1234567 ns gives "1.235 ms".
std::string milliseconds(uint64_t ns) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f ms", static_cast<double>(ns) / 1e6);
    return text;
}

}  // namespace

const std::vector<Option>& benchOptions() { return kBenchOptions; }

// Runs the whole benchmark. It starts the consumers and waits for them, then starts the producers
// and polls every 5 ms for progress and the end. After stopping and joining every thread, it
// reports the results. It returns kExitFailure when anything was lost or duplicated, and throws
// when a worker failed.
int runBench(const Args& args) {
    Shared sh;
    sh.cfg = readConfig(args);
    const Config& cfg = sh.cfg;
    if (!args.positional().empty()) throw UsageError("unexpected argument '" + args.positional()[0] + "'");
    // The file is closed by its fclose deleter on every exit path, including exceptions.
    std::unique_ptr<FILE, int (*)(FILE*)> csv(nullptr, std::fclose);
    if (!cfg.csv.empty()) {
        csv.reset(std::fopen(cfg.csv.c_str(), "w"));
        if (!csv) throw Failure("cannot write " + cfg.csv + ": " + std::strerror(errno));
        std::fprintf(csv.get(),
                     "time_s,sent,received,sent_per_s,received_per_s,received_mb_per_s,in_flight,"
                     "latency_p50_us,latency_p99_us,latency_max_us\n");
    }
    prepareConnection(args);  // a password prompt happens once, before any thread starts
    std::unique_ptr<Connection> shared;
    if (cfg.shared) {
        shared = std::make_unique<Connection>(args);
        sh.connection = shared.get();
    }
    // All consumer states exist, with one seen vector per producer, before any thread starts.
    // Threads only look them up by index.
    for (int i = 0; i < cfg.consumers; ++i) {
        sh.consumers.push_back(std::make_unique<ConsumerState>());
        sh.consumers.back()->seen.resize(static_cast<size_t>(cfg.producers));
    }
    sh.sentBy.assign(static_cast<size_t>(cfg.producers), 0);

    // SIGINT only sets the flag while the bench runs; the previous handler is put back after every
    // thread has been joined.
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    struct sigaction previous {};
    sigaction(SIGINT, &action, &previous);

    std::vector<std::thread> threads;
    for (int i = 0; i < cfg.consumers; ++i) threads.emplace_back(consume, std::ref(sh), std::cref(args), i);
    // Consumers subscribe first, so that a topic's subscribers see every message.
    while (sh.consumersReady.load() < cfg.consumers) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // Set before any producer starts, so the main loop cannot see 0 before the producers have
    // begun.
    sh.producersLeft = cfg.producers;
    sh.startNs = nowNs();
    if (!sh.failed()) {
        for (int i = 0; i < cfg.producers; ++i) {
            // Spreads the remainder over the first producers: a count of 10 over 3 producers gives
            // 4, 3 and 3.
            int64_t quota = cfg.count / cfg.producers + (i < cfg.count % cfg.producers ? 1 : 0);
            threads.emplace_back(produce, std::ref(sh), std::cref(args), i, quota);
        }
    } else {
        // No producer was started, so the main loop must not wait for one.
        sh.producersLeft = 0;
    }

    bool progress = !cfg.quiet && ::isatty(2);
    bool progressShown = false;
    // A topic delivers every message to each consumer; a queue delivers it once among all of them.
    // So 1000 sent to 3 topic consumers means 3000 are expected.
    uint64_t fanout = cfg.dest.type == VEXA_DESTINATION_TOPIC ? static_cast<uint64_t>(cfg.consumers) : 1;
    int64_t lastTick = sh.startNs, lastChange = sh.startNs;
    uint64_t lastSent = 0, lastReceived = 0, seenReceived = 0;
    // Works out rates over the time since the previous tick. It drains each consumer's interval
    // histogram under that consumer's lock, so the percentiles cover only the last interval.
    // Example of in flight: 1000 sent to a topic with 3 consumers and 2500 received gives 500.
    auto tick = [&](int64_t now) {
        uint64_t sent = sh.sent.load(), received = sh.received.load();
        double seconds = static_cast<double>(now - lastTick) / 1e9;
        // Guards against dividing by zero when no time has passed.
        if (seconds <= 0) return;
        Histogram interval;
        for (auto& c : sh.consumers) {
            std::lock_guard lock(c->mu);
            interval.merge(c->interval);
            c->interval.clear();
        }
        double sentRate = static_cast<double>(sent - lastSent) / seconds;
        double receivedRate = static_cast<double>(received - lastReceived) / seconds;
        double mb = receivedRate * static_cast<double>(cfg.size) / 1e6;
        auto inFlight = static_cast<int64_t>(sent * (cfg.consumers > 0 ? fanout : 0)) - static_cast<int64_t>(received);
        if (csv)
            std::fprintf(csv.get(), "%.3f,%" PRIu64 ",%" PRIu64 ",%.0f,%.0f,%.3f,%" PRId64 ",%.1f,%.1f,%.1f\n",
                         static_cast<double>(now - sh.startNs) / 1e9, sent, received, sentRate, receivedRate, mb,
                         inFlight, static_cast<double>(interval.percentile(0.5)) / 1e3,
                         static_cast<double>(interval.percentile(0.99)) / 1e3,
                         static_cast<double>(interval.max()) / 1e3);
        if (progress) {
            std::fprintf(stderr, "\r%7.1f s  sent %" PRIu64 "  received %" PRIu64 "  %.0f msg/s  %.2f MB/s  in flight %" PRId64 "   ",
                         static_cast<double>(now - sh.startNs) / 1e9, sent, received,
                         cfg.consumers > 0 ? receivedRate : sentRate,
                         (cfg.consumers > 0 ? receivedRate : sentRate) * static_cast<double>(cfg.size) / 1e6, inFlight);
            std::fflush(stderr);
            progressShown = true;
        }
        lastTick = now;
        lastSent = sent;
        lastReceived = received;
    };

    int64_t deadline = cfg.timed ? sh.startNs + static_cast<int64_t>(cfg.duration * 1e9) : INT64_MAX;
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        int64_t now = nowNs();
        if (now >= deadline || interrupted) sh.stopProducers = true;
        // The wait timer only starts once every producer has finished: until then lastChange is
        // kept at now. After that it moves only when a new message arrives.
        if (now - lastTick >= 1000000000) tick(now);
        uint64_t received = sh.received.load();
        if (received != seenReceived) {
            seenReceived = received;
            lastChange = now;
        }
        if (sh.producersLeft.load() > 0) {
            lastChange = std::max(lastChange, now);
            continue;
        }
        // The loop ends in three ways: at once when there are no consumers, on failure, or on
        // interrupt; when all expected messages have arrived; or after cfg.wait seconds with
        // nothing new received.
        if (cfg.consumers == 0 || sh.failed() || interrupted) break;
        uint64_t expected = sh.sent.load() * fanout;
        if (received >= expected) break;
        if (static_cast<double>(now - lastChange) / 1e9 >= cfg.wait) break;
    }
    // Both flags are set again because the loop can also end on a failure or interrupt.
    sh.stopProducers = true;
    sh.stopConsumers = true;
    for (auto& t : threads) t.join();
    int64_t end = nowNs();
    // A last partial interval, so the CSV file and the progress line cover the whole run.
    if (end > lastTick) tick(end);
    if (progressShown) std::fprintf(stderr, "\n");
    sigaction(SIGINT, &previous, nullptr);
    // The shared connection is closed only after every thread using it has been joined.
    shared.reset();

    // The accounting: every message each producer sent, seen once by a
    // queue's consumers together, or once by each of a topic's consumers.
    uint64_t sent = 0, received = 0, lost = 0, doubled = 0, foreign = 0;
    // Totals come from sentBy, which each producer fills in before it ends.
    for (auto v : sh.sentBy) sent += v;
    Histogram latency;
    for (auto& c : sh.consumers) {
        latency.merge(c->all);
        received += c->received;
        foreign += c->foreign;
    }
    // For each producer's sequence numbers from 0 up to its sent count, adds up the deliveries
    // across the group: 0 counts as lost, and each delivery beyond the first counts as a
    // duplicate. If two queue consumers each saw seq 5 once, that gives one duplicate.
    auto account = [&](const std::vector<const ConsumerState*>& group) {
        for (size_t p = 0; p < sh.sentBy.size(); ++p) {
            uint64_t quota = sh.sentBy[p];
            for (uint64_t seq = 0; seq < quota; ++seq) {
                unsigned times = 0;
                for (const auto* c : group)
                    if (seq < c->seen[p].size()) times += c->seen[p][seq];
                if (times == 0) ++lost;
                else doubled += times - 1;
            }
            for (const auto* c : group)  // deliveries of messages never counted as sent
                for (uint64_t seq = quota; seq < c->seen[p].size(); ++seq) doubled += c->seen[p][seq];
        }
    };
    if (cfg.consumers > 0) {
        std::vector<const ConsumerState*> all;
        for (auto& c : sh.consumers) all.push_back(c.get());
        // Each topic consumer is checked on its own, because each must see every message; queue
        // consumers are checked together.
        if (cfg.dest.type == VEXA_DESTINATION_TOPIC) {
            for (const auto* c : all) account({c});
        } else {
            account(all);
        }
    }

    // Both spans start at startNs. If nothing was received, lastReceiveNs is 0, the span is
    // negative, and rate returns 0.
    double sendSeconds = static_cast<double>(sh.sendEndNs.load() - sh.startNs) / 1e9;
    double receiveSeconds = static_cast<double>(sh.lastReceiveNs.load() - sh.startNs) / 1e9;
    auto rate = [](uint64_t n, double s) { return s > 0 ? static_cast<double>(n) / s : 0.0; };
    std::printf("vexa bench: %s, %d producer(s), %d consumer(s)%s, %zu-byte %s messages, %s, ack %s%s\n",
                cfg.dest.text().c_str(), cfg.producers, cfg.consumers, cfg.listener ? " with listeners" : "", cfg.size,
                cfg.text ? "text" : "bytes", deliveryModeName(cfg.delivery), cfg.ackName.c_str(),
                cfg.shared ? ", one shared connection" : "");
    std::printf("sent:       %" PRIu64 " messages in %.3f s, %.0f msg/s, %.2f MB/s\n", sent, sendSeconds,
                rate(sent, sendSeconds), rate(sent, sendSeconds) * static_cast<double>(cfg.size) / 1e6);
    if (cfg.consumers > 0) {
        std::printf("received:   %" PRIu64 " messages in %.3f s, %.0f msg/s, %.2f MB/s\n", received, receiveSeconds,
                    rate(received, receiveSeconds), rate(received, receiveSeconds) * static_cast<double>(cfg.size) / 1e6);
        if (latency.total() > 0)
            std::printf("latency:    p50 %s, p90 %s, p99 %s, p99.9 %s, max %s\n", milliseconds(latency.percentile(0.5)).c_str(),
                        milliseconds(latency.percentile(0.9)).c_str(), milliseconds(latency.percentile(0.99)).c_str(),
                        milliseconds(latency.percentile(0.999)).c_str(), milliseconds(latency.max()).c_str());
        std::printf("lost:       %" PRIu64 "\n", lost);
        std::printf("duplicated: %" PRIu64 "\n", doubled);
        if (foreign > 0) std::printf("ignored:    %" PRIu64 " messages of other runs or programs\n", foreign);
    }
    std::fflush(stdout);
    // A failed flush of the CSV file makes the run fail, like a worker error.
    if (csv && std::fflush(csv.get()) != 0) sh.fail("cannot write " + cfg.csv);
    // The error is thrown only after the report has been printed, so partial results are still
    // shown.
    if (sh.failed()) throw Failure(sh.error);
    if (lost > 0 || doubled > 0) {
        std::fprintf(stderr, "vexa bench: %" PRIu64 " message(s) lost, %" PRIu64 " duplicated\n", lost, doubled);
        return kExitFailure;
    }
    return kExitOk;
}

}  // namespace vexacli
