// Inside the test server: accepted links, the per-kind request dispatch and
// the server's shared record. One thread reads each link; a ticker thread
// sends heartbeats and delayed replies.
#pragma once

#include "broker.h"
#include "testserver.h"
#include "tls.h"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace vexts {

using Clock = std::chrono::steady_clock;

// One accepted socket. The descriptor is closed only when the last holder
// lets go, so that other threads may shut it down or write to it at any time.
//
// Outgoing frames go through one ordered queue: a sender writes at once when
// nothing is queued and the socket takes the bytes without blocking, and
// otherwise leaves them to the link's writer thread. Senders therefore never
// block (the broker queues deliveries under its lock) and frames never
// interleave.
//
// A link's reader thread serves every whole frame of a read before it reads
// again; what it sends meanwhile (replies, deliveries to any link) is only
// queued, and written when it is about to wait for more input (or before a
// link it wrote to is shut down). A stream of requests thus costs one write
// per read instead of one per frame, and a lone request is answered at once.
struct Link {
    LinkId id = 0;
    int fd = -1;
    std::mutex writeMu;  // held around every socket write; the last lock in the order beside Broker::mu
    std::atomic<bool> done{false};
    std::atomic<uint64_t> writes{0};  // calls to write(), to tell whether handling a frame wrote
    std::thread thread;
    std::weak_ptr<Link> self;
    // SSL links: the pump between the encrypted socket and `fd`. Destroyed
    // after `fd` is closed, so the pump sees the link end.
    std::unique_ptr<TlsPump> tls;

    std::mutex outMu;  // before writeMu, after the server's and the broker's (see Broker::mu)
    std::condition_variable outCv;
    std::vector<uint8_t> out;  // bytes waiting for the writer thread
    uint64_t accepted = 0;     // bytes taken by write() so far, in order
    bool writerBusy = false;
    bool writerStop = false;
    bool broken = false;        // a write failed: the socket is gone
    bool closeWhenFlushed = false;
    bool flushDue = false;  // a reader thread holds back bytes queued here (see flushDeferred)
    std::thread writer;
    // Sees every write before it is queued (the frame log).
    std::function<void(const uint8_t*, size_t)> onWrite;

    // Guarded by the server's mutex.
    int64_t conid = 0;
    std::string user;
    std::string clientId;
    bool handshakeDone = false;
    bool loggedIn = false;
    int beatSeconds = 0;
    Clock::time_point nextBeat;

    ~Link();
    // Queues all bytes behind everything sent before; false when the socket is gone.
    bool write(const void* bytes, size_t size);
    // Writes straight to the socket with writeMu already held (pieces with pauses).
    bool writeLocked(const void* bytes, size_t size);
    // Starts and stops the writer thread (stop discards what is still queued).
    void startWriter();
    void stopWriter();
    // Shuts the socket down once everything queued so far has been written.
    void shutdownAfterFlush();
    template <class Bytes>
    bool write(const Bytes& b) { return write(b.data(), b.size()); }
    // Ends both directions; the reader then sees end of stream. Bytes this
    // thread held back for the link are offered to the socket first.
    void shutdown();

    // Reader threads: queue what this thread sends from now on, until
    // flushDeferred writes it.
    static void deferWrites();
    // Writes what this thread queued, to every link it wrote to.
    static void flushDeferred();
    // Writes what this thread queued and sends at once from now on: a reader
    // whose link has ended reads no more, so nothing would flush later writes.
    static void endDeferring();

private:
    void writerLoop();
    // Writes the queue to the socket as far as it takes it without blocking
    // (outMu held); leaves the rest to the writer thread.
    void drainLocked();
};

// What a handler wants sent back, and what must happen after the reply has
// been queued (deliveries that the client may read only after it).
struct Reply {
    enum class Kind { None, Bare, Fields, Fail, Close };
    Kind kind = Kind::None;
    Props props;
    int err = 0;
    std::optional<std::string> desc;
    std::function<void()> then;

    static Reply none() { return {}; }
    static Reply bare() { return {Kind::Bare, {}, 0, {}, {}}; }
    static Reply fields(Props p) { return {Kind::Fields, std::move(p), 0, {}, {}}; }
    static Reply fail(int err, std::optional<std::string> desc = std::nullopt) {
        return {Kind::Fail, {}, err, std::move(desc), {}};
    }
    // Ends the link after this request (the client closed it).
    static Reply close() { return {Kind::Close, {}, 0, {}, {}}; }
    Reply&& followedBy(std::function<void()> f) && {
        then = std::move(f);
        return std::move(*this);
    }
};

using Handler = Reply (*)(TestServer::Impl& server, Link& link, const ReceivedFrame& frame);

// The whole frame a handler is serving (header included), valid during the call.
struct FrameBytes {
    const uint8_t* data = nullptr;
    size_t size = 0;
};
extern thread_local FrameBytes currentFrame;

// Request handlers by kind. Each group of requests registers its own.
struct Dispatch {
    std::array<Handler, 256> handlers{};
};
void registerLifecycleHandlers(Dispatch& d);
void registerBrokerHandlers(Dispatch& d);
// The name of a frame kind in the log ("login", "create consumer", "message").
const char* frameKindName(int kind);

struct TestServer::Impl {
    ServerOptions opt;
    std::shared_ptr<Broker> broker;
    Dispatch dispatch;

    int listenFd = -1;
    int wakePipe[2] = {-1, -1};
    uint16_t boundPort = 0;
    int sslListenFd = -1;
    uint16_t sslBoundPort = 0;
    std::shared_ptr<TlsContext> tlsContext;
    std::atomic<int> sslRenegotiations{0};
    std::atomic<int> sslDrops{0};
    std::thread acceptThread;
    std::thread tickThread;

    // Lock order (written out beside Broker::mu): lifeMu, the admin engine's,
    // the broker's, then mu, then a link's outMu and writeMu.
    std::mutex lifeMu;  // serialises start and stop
    mutable std::mutex mu;
    mutable std::condition_variable changed;  // frames logged, logins, link ends
    std::condition_variable tick;             // wakes the ticker
    bool running = false;
    bool stopping = false;
    std::atomic<bool> stoppingSeen{false};  // `stopping` for the readers, read without mu
    LinkId nextLink = 1;
    std::vector<std::shared_ptr<Link>> links;
    std::vector<ReceivedFrame> frames;
    size_t flowResponses = 0;

    // Faults and overrides.
    uint64_t dataMessages = 0;  // messages sent to queues and topics (guarded by the broker's mutex)
    bool heartbeatsOn = true;
    bool silent = false;
    std::chrono::milliseconds helloDelay{0};
    std::optional<std::pair<int, std::optional<std::string>>> refuseLogin;
    std::set<std::string> omitFields;
    Props extraFields;
    int64_t clockSkew = 0;
    std::map<int, ReplyRule> rules;
    struct Scheduled {
        Clock::time_point due;
        std::weak_ptr<Link> link;
        std::vector<uint8_t> bytes;
    };
    std::vector<Scheduled> scheduled;
    struct Task {
        Clock::time_point due;
        std::function<void()> run;
    };
    std::vector<Task> tasks;  // run by the ticker (delayed admin replies)

    explicit Impl(ServerOptions o);
    void start();
    void stop();

    void acceptLoop();
    void accepted(int fd, bool ssl);
    // New keys for an SSL link; false for a plain one.
    bool renegotiate(Link& link);
    void tickLoop();
    void serveLink(std::shared_ptr<Link> link);
    bool handshake(Link& link, class Reader& in);
    void handleFrame(Link& link, ReceivedFrame& frame);
    void respond(Link& link, const ReceivedFrame& frame, Reply reply, const ReplyRule& rule);
    // Runs `run` on the ticker thread after `delay`.
    void schedule(std::chrono::milliseconds delay, std::function<void()> run);
    // The link's connection ID, 0 before login.
    int64_t conidOf(const Link& link) const;
    // Links a control call addresses (logged-in ones for kAllLinks).
    std::vector<std::shared_ptr<Link>> targets(LinkId id, bool loggedInOnly) const;
    void sendTo(LinkId id, const std::vector<uint8_t>& bytes, bool loggedInOnly = true);
    // Writes the broker's state to opt.stateFile, when one is set.
    void saveState();
    void log(const char* format, ...) const __attribute__((format(printf, 2, 3)));
    // One log line for each frame of bytes written to a link.
    void logOutgoing(LinkId link, const uint8_t* bytes, size_t size) const;
};

}  // namespace vexts
