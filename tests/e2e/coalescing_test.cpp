// The link's outgoing buffer under load: several senders on one connection,
// a close with frames queued, a full buffer, and a link that breaks while
// frames wait. A relay between the client and the test server can stop
// reading from the client (so that the client's socket and then its buffer
// fill) and can cut the connection.
#include <gmock/gmock.h>
#include <poll.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <map>
#include <utility>

#include "client_support.h"
#include "foundation/handles.h"
#include "transport/connection.h"
#include "transport/link.h"
#include "vexa/globals.h"

using namespace clienttest;
using ::testing::HasSubstr;

namespace {

// Only a hang reaches this; every call here has a bound of a few seconds.
constexpr auto kHang = 60s;


// A TCP relay on a loopback port in front of another port. It serves one
// client connection at a time; paused, it reads nothing from the client
// (the server's bytes still pass); cut, it closes both sides at once.
class Relay {
  public:
    explicit Relay(uint16_t target) : target_(target) {
        // Small windows, so that a paused relay fills the client's socket soon.
        listener_ = listenOnLoopback(&port_, 4096);
        thread_ = std::thread([this] { serve(); });
    }
    ~Relay() {
        stop_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        cut();
        thread_.join();
        ::close(listener_);
    }
    std::string url() const { return "tcp://127.0.0.1:" + std::to_string(port_); }
    void pause(bool on) { paused_ = on; }
    // Closes the current client connection and its server side.
    void cut() {
        std::lock_guard<std::mutex> g(m_);
        if (client_ >= 0) ::shutdown(client_, SHUT_RDWR);
        if (server_ >= 0) ::shutdown(server_, SHUT_RDWR);
    }

  private:
    void serve() {
        while (!stop_) {
            int client = ::accept(listener_, nullptr, nullptr);
            if (client < 0) return;
            int server = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a.sin_port = htons(target_);
            if (::connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
                ::close(client);
                ::close(server);
                continue;
            }
            {
                std::lock_guard<std::mutex> g(m_);
                client_ = client;
                server_ = server;
            }
            pump(client, server);
            {
                std::lock_guard<std::mutex> g(m_);
                client_ = server_ = -1;
            }
            ::close(client);
            ::close(server);
        }
    }
    void pump(int client, int server) {
        std::vector<uint8_t> buf(65536);
        for (;;) {
            pollfd p[2] = {{server, POLLIN, 0},
                           {client, static_cast<short>(paused_ ? 0 : POLLIN), 0}};
            if (::poll(p, 2, 20) < 0) return;
            for (int i = 0; i < 2; ++i) {
                if ((p[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
                if (i == 1 && paused_) continue;
                ssize_t got = ::read(p[i].fd, buf.data(), buf.size());
                if (got <= 0) return;
                int to = i == 0 ? client : server;
                for (ssize_t off = 0; off < got;) {
                    ssize_t w =
                        ::send(to, buf.data() + off, static_cast<size_t>(got - off), MSG_NOSIGNAL);
                    if (w <= 0) return;
                    off += w;
                }
            }
        }
    }

    uint16_t target_;
    int listener_ = -1;
    uint16_t port_ = 0;
    std::mutex m_;
    int client_ = -1, server_ = -1;
    std::atomic<bool> paused_{false}, stop_{false};
    std::thread thread_;
};

// Library settings for one test, restored afterwards.
struct Settings {
    Settings(int32_t requestMs, int32_t bufferKb) {
        vexa_SetRequestTimeout(requestMs);
        vexa_SetOutgoingBufferLimit(bufferKb);
        vexa_SetSocketSendBufferSize(8);
        vexa_SetConnectAttemptCount(1);
    }
    ~Settings() {
        vexa_SetRequestTimeout(60000);
        vexa_SetOutgoingBufferLimit(0);
        vexa_SetSocketSendBufferSize(0);
        vexa_SetConnectAttemptCount(2);
    }
};


std::shared_ptr<vex::vexaClientLink> linkOf(vexaConnection c) {
    vex::vexaObjectId* h = nullptr;
    if (vex::_vexaObjectId_GetEx(c, vex::VEXA_KIND_CONNECTION, &h, false) != VEXA_OK)
        return nullptr;
    auto* ci = static_cast<vex::vexaConnectionImpl*>(static_cast<vex::vexaConnKindHeader*>(h));
    auto link = ci->currentLink();
    vex::_vexaObjectId_ReleaseEx(h, false);
    return link;
}

// A connection with one session and a producer for a queue.
struct Client {
    vexaConnection connection = 0;
    vexaSession session = 0;
    vexaDestination queue = 0;
    vexaMsgProducer producer = 0;
    ExceptionCalls exceptions;
    std::string error;  // of the last send

    explicit Client(const std::string& url, const char* queueName = "coalesced") {
        EXPECT_EQ(vexaConnection_Create(&connection, url.c_str(), nullptr, nullptr, nullptr),
                  VEXA_OK)
            << lastError();
        if (connection == 0) return;
        EXPECT_EQ(vexaConnection_SetExceptionListener(connection, ExceptionCalls::call, &exceptions),
                  VEXA_OK);
        EXPECT_EQ(
            vexaConnection_CreateSession(connection, &session, VEXA_FALSE, VEXA_AUTO_ACKNOWLEDGE),
            VEXA_OK)
            << lastError();
        EXPECT_EQ(vexaDestination_Create(&queue, VEXA_DESTINATION_QUEUE, queueName), VEXA_OK);
        EXPECT_EQ(vexaSession_CreateProducer(session, &producer, queue), VEXA_OK) << lastError();
    }
    ~Client() {
        if (connection != 0) close();
        if (queue != 0) vexaDestination_Destroy(queue);
    }
    vexa_status close() {
        // A producer outlives a lost link until the application closes it.
        if (producer != 0) vexaMsgProducer_Close(std::exchange(producer, 0));
        vexa_status st = vexaConnection_Close(connection);
        connection = 0;
        return st;
    }
    vexa_status send(const std::string& text, int32_t mode, size_t pad = 0) {
        vexaMsg m = nullptr;
        EXPECT_EQ(vexaTextMsg_Create(&m), VEXA_OK);
        vexaTextMsg_SetText(m, (text + std::string(pad, '.')).c_str());
        vexa_status st = vexaMsgProducer_SendEx(producer, m, mode, 4, 0);
        error = st != VEXA_OK ? lastError() : "";
        vexaMsg_Destroy(m);
        return st;
    }
};

// Texts of a queue's messages as a fresh consumer receives them, until none
// comes for a while.
std::vector<std::string> drainQueue(const std::string& url, const char* queueName,
                                    size_t expected) {
    std::vector<std::string> out;
    vexaConnection c = 0;
    EXPECT_EQ(vexaConnection_Create(&c, url.c_str(), nullptr, nullptr, nullptr), VEXA_OK)
        << lastError();
    if (c == 0) return out;
    vexaSession s = 0;
    vexaDestination q = 0;
    vexaMsgConsumer consumer = 0;
    EXPECT_EQ(vexaConnection_CreateSession(c, &s, VEXA_FALSE, VEXA_DUPS_OK_ACKNOWLEDGE), VEXA_OK);
    EXPECT_EQ(vexaDestination_Create(&q, VEXA_DESTINATION_QUEUE, queueName), VEXA_OK);
    EXPECT_EQ(vexaSession_CreateConsumer(s, &consumer, q, nullptr, VEXA_FALSE), VEXA_OK)
        << lastError();
    EXPECT_EQ(vexaConnection_Start(c), VEXA_OK);
    for (;;) {
        vexaMsg m = nullptr;
        // Long while messages are still due, short to see that no more come.
        int64_t wait = out.size() < expected ? 20000 : 300;
        if (vexaMsgConsumer_ReceiveTimeout(consumer, &m, wait) != VEXA_OK || m == nullptr) break;
        out.push_back(textOf(m));
        vexaMsg_Destroy(m);
    }
    vexaConnection_Close(c);
    vexaDestination_Destroy(q);
    return out;
}

// "p<producer>:<sequence>" split; {-1, -1} for anything else.
std::pair<int, int> parse(const std::string& text) {
    int p = -1, n = -1;
    if (std::sscanf(text.c_str(), "p%d:%d", &p, &n) != 2) return {-1, -1};
    return {p, n};
}

// Sends reliable messages until `full` says the client's buffer holds what
// the test needs, or a send fails; returns the number sent.
int fill(Client& client, const std::function<bool()>& full, vexa_status* failed = nullptr,
         int producer = 0, int first = 0) {
    int n = first;
    for (; n < first + 200000 && !full(); ++n) {
        vexa_status st = client.send("p" + std::to_string(producer) + ":" + std::to_string(n),
                                     VEXA_RELIABLE, 1000);
        if (st != VEXA_OK) {
            if (failed != nullptr) *failed = st;
            break;
        }
    }
    return n - first;
}

class Coalescing : public ::testing::Test {
  protected:
    void SetUp() override {
        errors = std::make_unique<ErrorScope>();
        server = std::make_unique<vexts::TestServer>();
        server->start();
    }
    void TearDown() override {
        server->stop();
        errors.reset();
    }
    std::unique_ptr<ErrorScope> errors;
    std::unique_ptr<vexts::TestServer> server;
};

// Four threads send on one connection at once, reliable and persistent
// sends mixed: every message reaches the queue once, in its sender's order.
TEST_F(Coalescing, EveryMessageOnceInEachSendersOrder) {
    constexpr int kThreads = 4;
    constexpr int kEach = 3000;
    Client client(server->url());
    ASSERT_NE(client.connection, 0u);
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            ErrorScope scope;
            // Each thread has its own session and producer, as sessions are single-threaded.
            vexaSession s = 0;
            vexaMsgProducer p = 0;
            if (vexaConnection_CreateSession(client.connection, &s, VEXA_FALSE,
                                             VEXA_AUTO_ACKNOWLEDGE) != VEXA_OK ||
                vexaSession_CreateProducer(s, &p, client.queue) != VEXA_OK) {
                ++failures;
                return;
            }
            for (int n = 0; n < kEach; ++n) {
                vexaMsg m = nullptr;
                vexaTextMsg_Create(&m);
                vexaTextMsg_SetText(m, ("p" + std::to_string(t) + ":" + std::to_string(n)).c_str());
                // Every 100th a persistent send, which waits for its reply among the others.
                int32_t mode = n % 100 == 99 ? VEXA_PERSISTENT : VEXA_RELIABLE;
                if (vexaMsgProducer_SendEx(p, m, mode, 4, 0) != VEXA_OK) ++failures;
                vexaMsg_Destroy(m);
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0) << lastError();

    std::vector<std::string> texts = drainQueue(server->url(), "coalesced", kThreads * kEach);
    EXPECT_EQ(texts.size(), static_cast<size_t>(kThreads * kEach));
    std::vector<int> next(kThreads, 0);
    int wrong = 0;
    for (const auto& text : texts) {
        auto [p, n] = parse(text);
        if (p < 0 || p >= kThreads || n != next[p]) {
            if (++wrong <= 5) ADD_FAILURE() << "out of order, twice or unknown: " << text;
            continue;
        }
        ++next[p];
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(next, std::vector<int>(kThreads, kEach));
}

// Close right after a burst of reliable sends: everything queued before the
// close is on the server when close returns.
TEST_F(Coalescing, CloseWritesWhatIsQueued) {
    constexpr int kCount = 20000;
    Client client(server->url());
    ASSERT_NE(client.connection, 0u);
    for (int n = 0; n < kCount; ++n)
        ASSERT_EQ(client.send("p0:" + std::to_string(n), VEXA_RELIABLE, 100), VEXA_OK);
    Outcome o = bounded("close", [&] { return client.close(); });
    EXPECT_EQ(o.status, VEXA_OK) << o.text;
    // The server may still be reading what the socket took.
    auto until = std::chrono::steady_clock::now() + kWait;
    while (server->queueDepth("coalesced") < kCount && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(5ms);
    EXPECT_EQ(server->queueDepth("coalesced"), kCount);
}

// The last frames of a burst, with nothing sent after them and the
// connection left open: the writer thread writes them once the burst pauses.
// Repeated, so that bursts both shorter and longer than a batch end in every
// phase of the writer (idle, gathering a tail, writing).
TEST_F(Coalescing, BurstTailGoesOutWithoutAnotherSend) {
    Client client(server->url());
    ASSERT_NE(client.connection, 0u);
    int total = 0;
    for (int burst : {1, 3, 40, 700, 2500, 2}) {
        for (int n = 0; n < burst; ++n)
            ASSERT_EQ(client.send("p0:" + std::to_string(total + n), VEXA_RELIABLE, 100), VEXA_OK);
        total += burst;
        auto until = std::chrono::steady_clock::now() + kWait;
        while (server->queueDepth("coalesced") < total && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(1ms);
        ASSERT_EQ(server->queueDepth("coalesced"), total) << "after a burst of " << burst;
    }
    EXPECT_EQ(client.close(), VEXA_OK);
    std::vector<std::string> texts = drainQueue(server->url(), "coalesced", static_cast<size_t>(total));
    ASSERT_EQ(texts.size(), static_cast<size_t>(total));
    for (int n = 0; n < total; ++n) EXPECT_EQ(texts[static_cast<size_t>(n)], "p0:" + std::to_string(n) + std::string(100, '.'));
}

// A server that stopped reading: the buffer fills; a send waits for room at
// most the request time-out and fails with the time-out status, the link
// stays up, and close returns within its bound saying what it could not write.
TEST_F(Coalescing, FullBufferTimesOutAndCloseDoesNotHang) {
    Settings settings(500, 64);
    Relay relay(server->port());
    Client client(relay.url());
    ASSERT_NE(client.connection, 0u);
    auto link = linkOf(client.connection);
    ASSERT_TRUE(link);
    relay.pause(true);
    vexa_status failed = VEXA_OK;
    int sent = fill(
        client, [] { return false; }, &failed);
    EXPECT_GT(sent, 0);
    EXPECT_EQ(failed, VEXA_TIMEOUT);
    EXPECT_THAT(client.error,
                HasSubstr("Timed out after 500 ms waiting for room in the outgoing buffer"));
    EXPECT_GT(link->queuedBytes(), 32u * 1024u);
    EXPECT_LE(link->queuedBytes(), 64u * 1024u);
    // The failed send left the link as it was: nothing reported lost.
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(client.exceptions.seen().empty());

    auto before = std::chrono::steady_clock::now();
    Outcome o = bounded("close", [&] { return client.close(); });
    EXPECT_LT(std::chrono::steady_clock::now() - before, 20s);
    EXPECT_EQ(o.status, VEXA_TIMEOUT);
    EXPECT_THAT(o.text, HasSubstr("Closed with"));
    EXPECT_THAT(o.text, HasSubstr("bytes of queued frames not written"));
    EXPECT_TRUE(client.exceptions.seen().empty());
}

// Without a time-out a sender waits for room as long as it takes, and goes
// on as soon as the server reads again; nothing is lost or reordered.
TEST_F(Coalescing, FullBufferWithoutTimeOutWaitsForRoom) {
    Settings settings(VEXA_REQUEST_TIMEOUT_NONE, 64);
    Relay relay(server->port());
    Client client(relay.url());
    ASSERT_NE(client.connection, 0u);
    auto link = linkOf(client.connection);
    ASSERT_TRUE(link);
    relay.pause(true);
    constexpr int kCount = 2000;  // 2 MB: far more than the socket and the buffer hold
    std::atomic<int> sent{0};
    std::atomic<vexa_status> failed{VEXA_OK};
    std::thread sender([&] {
        ErrorScope scope;
        for (int n = 0; n < kCount; ++n) {
            vexa_status st = client.send("p0:" + std::to_string(n), VEXA_RELIABLE, 1000);
            if (st != VEXA_OK) failed = st;
            sent = n + 1;
        }
    });
    // The buffer fills and the sender stops there.
    auto until = std::chrono::steady_clock::now() + kWait;
    while (link->queuedBytes() + 1100 <= 64u * 1024u && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(2ms);
    std::this_thread::sleep_for(300ms);
    EXPECT_LT(sent.load(), kCount);
    relay.pause(false);
    sender.join();
    EXPECT_EQ(failed.load(), VEXA_OK) << lastError();
    EXPECT_EQ(client.close(), VEXA_OK) << lastError();
    EXPECT_TRUE(client.exceptions.seen().empty());

    std::vector<std::string> texts = drainQueue(server->url(), "coalesced", kCount);
    ASSERT_EQ(texts.size(), static_cast<size_t>(kCount));
    for (int n = 0; n < kCount; ++n) EXPECT_EQ(parse(texts[n]), std::make_pair(0, n)) << texts[n];
}

// The link breaks with frames queued and a persistent send waiting: the
// exception listener hears of it once; the persistent send fails and its
// message is not on the server; later sends fail.
TEST_F(Coalescing, LinkLostWithFramesQueuedIsReportedOnce) {
    Settings settings(60000, 64);
    Relay relay(server->port());
    Client client(relay.url());
    ASSERT_NE(client.connection, 0u);
    auto link = linkOf(client.connection);
    ASSERT_TRUE(link);
    relay.pause(true);
    int sent = fill(client, [&] { return link->queuedBytes() > 16u * 1024u; });
    ASSERT_GT(sent, 0);
    auto persistent = std::async(std::launch::async, [&] {
        ErrorScope scope;
        return client.send("persistent", VEXA_PERSISTENT);
    });
    std::this_thread::sleep_for(200ms);
    relay.cut();
    ASSERT_EQ(persistent.wait_for(kHang), std::future_status::ready);
    EXPECT_NE(persistent.get(), VEXA_OK);
    ASSERT_TRUE(client.exceptions.wait());
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(client.exceptions.seen().size(), 1u);
    EXPECT_NE(client.send("after", VEXA_RELIABLE), VEXA_OK);
    EXPECT_NE(client.send("after", VEXA_PERSISTENT), VEXA_OK);
    Outcome o = bounded("close", [&] { return client.close(); });
    EXPECT_EQ(client.exceptions.seen().size(), 1u);

    // What the server has is a run of the sent messages in order, without the persistent one.
    std::vector<std::string> texts = drainQueue(server->url(), "coalesced", 0);
    EXPECT_LT(texts.size(), static_cast<size_t>(sent));
    for (size_t i = 0; i < texts.size(); ++i)
        EXPECT_EQ(parse(texts[i]), std::make_pair(0, static_cast<int>(i)));
}

// Fault-tolerant: the link to the first server breaks with reliable frames
// queued. The connection moves to the second server (sharing the broker)
// and writes the queued frames there; frames already in the dead socket are
// lost, as reliable messages may be, but none comes twice or out of order,
// the newest arrive, and the listener hears nothing.
TEST_F(Coalescing, FaultTolerantSwitchResendsQueuedFrames) {
    Settings settings(60000, 64);
    vexts::ServerOptions options;
    options.broker = vexts::makeBroker();
    vexts::TestServer first(options), second(options);
    first.start();
    second.start();
    Relay relay(first.port());
    Client client(relay.url() + "," + second.url());
    ASSERT_NE(client.connection, 0u);
    auto link = linkOf(client.connection);
    ASSERT_TRUE(link);
    relay.pause(true);
    // The buffer full: the socket may still take a little of it (a few
    // kilobytes with these socket sizes), the rest waits for the switch.
    int sent = fill(client, [&] { return link->queuedBytes() > 60u * 1024u; });
    ASSERT_GT(sent, 0);
    relay.cut();
    ASSERT_TRUE(
        second.waitFrame([](const vexts::ReceivedFrame& f) { return f.kind == 12; }, kWait));
    // A persistent send after the switch comes after everything queued before it.
    EXPECT_EQ(client.send("p0:" + std::to_string(sent), VEXA_PERSISTENT), VEXA_OK) << lastError();
    EXPECT_EQ(client.close(), VEXA_OK) << lastError();
    EXPECT_TRUE(client.exceptions.seen().empty());

    std::vector<std::string> texts = drainQueue(second.url(), "coalesced", 1);
    ASSERT_FALSE(texts.empty());
    int last = -1;
    for (const auto& text : texts) {
        auto [p, n] = parse(text);
        EXPECT_EQ(p, 0) << text;
        EXPECT_GT(n, last) << text;
        last = n;
    }
    EXPECT_EQ(last, sent);
    // The frames the socket did not take (at least 32 KB of 1.1 KB frames)
    // were written again, and the persistent one after them.
    constexpr size_t kTail = 32u * 1024u / 1100u + 1u;
    ASSERT_GE(texts.size(), kTail);
    for (size_t i = texts.size() - kTail; i < texts.size(); ++i)
        EXPECT_EQ(parse(texts[i]).second, sent - static_cast<int>(texts.size() - 1 - i))
            << texts[i];
    first.stop();
    second.stop();
}

}  // namespace
