// The link: one connection's TCP transport to one server. It owns the socket,
// the handshake, the reader thread that turns bytes into frames, the outgoing
// buffer that every sender of the connection writes through, the table of
// requests waiting for replies, and the keep-alive pings.
#pragma once

#include "foundation/threads.h"
#include "message/stream.h"
#include "ssl/session.h"
#include "transport/proxy.h"
#include "vexa/msg.h"
#include "vexa/status.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace vex {

// Frame kinds the link itself deals with.
enum : uint8_t {
    kFrameSuccess = 10,
    kFrameFailure = 11,
    kFrameLogin = 12,
    kFrameClose = 13,
    kFrameStart = 14,
    kFrameStop = 15,
    kFrameCreateSession = 16,
    kFrameFlowRequest = 30,
    kFrameFlowResponse = 31,
    kFrameDeleteTempDest = 35,
    kFrameSetClientId = 37,
    kFrameRenegotiate = 55,
    kFrameDropSSL = 58,
    kFrameIgnored = 70,
    kFrameAsyncCommand = 88,
};

enum vexaLinkState : int32_t {
    VEXA_LINK_CONNECTING = 0,
    VEXA_LINK_CONNECTED = 1,
    VEXA_LINK_CLOSING = 2,
    VEXA_LINK_CLOSED = 3,
};

// How a waiting request ended.
enum vexaResponseStatus : uint16_t {
    VEXA_RESPONSE_WAITING = 0,
    VEXA_RESPONSE_ARRIVED = 1,
    VEXA_RESPONSE_LINK_CLOSED = 2,
    VEXA_RESPONSE_SWITCHED = 4,
    VEXA_RESPONSE_CONNECTION_CLOSING = 8,
    // The application closed the connection while the request waited.
    VEXA_RESPONSE_CLOSED = 16,
};

// Send modes: resend after a switch, fail after a switch, or leave it to the
// waiting request.
enum vexaSendMode : int32_t {
    VEXA_SEND_RESEND = 1,
    VEXA_SEND_FAIL_ON_SWITCH = 2,
    VEXA_SEND_REQUEST = 3,
};

// Protocol codes of the link (the URL's).
inline constexpr int32_t kLinkTcp = 1;
inline constexpr int32_t kLinkSsl = 2;
inline constexpr int32_t kLinkTcp2 = 12;

// The largest frame a link accepts by default; a longer announced length is a
// corrupt link, not an allocation.
inline constexpr uint32_t kDefaultMaxFrameSize = 256u * 1024u * 1024u;
inline constexpr size_t kReadAheadSize = 32768;

// Wake-ups that a link's reader thread holds back while it serves the frames
// of one read, so that a waiting receiver or dispatcher is woken once per
// read and finds every message of it queued, not once per message.
class vexaDeferredWake {
public:
    virtual ~vexaDeferredWake() = default;
    virtual void wakeNow() = 0;
};
// Whether the calling thread is a link's reader (which holds wake-ups back).
bool _vexaLink_onReader();
// On a reader thread: `target` is woken before the reader next waits for
// input (or ends). The caller makes sure to ask once per batch.
void _vexaLink_deferWake(std::shared_ptr<vexaDeferredWake> target);
inline constexpr size_t kWriteStreamSize = 20480;
inline constexpr size_t kWriteStreamShrinkAbove = 102400;
// The largest single write: the loopback segment size, so that a write never
// leaves a short second segment behind.
inline constexpr size_t kMaxWriteChunk = 65483;
// A send this soon after the last write ended is part of a burst.
inline constexpr int64_t kBurstGapNanos = 10000;
// The frames of a burst wait for a full batch, or for the burst to pause
// (a slice of kGatherSliceMicros that brings nothing new), at most
// kMaxGatherMicros; frames that await a reply never wait.
inline constexpr int kGatherSliceMicros = 50;
inline constexpr int kMaxGatherMicros = 500;
// Defaults of the library settings the link reads.
inline constexpr int32_t kDefaultRequestTimeout = 60000;        // ms; 0: no limit
inline constexpr int32_t kDefaultMaxQueuedBytes = 1024 * 1024;  // bytes

// Where the link connects: the server (or proxy) and the text used in errors.
struct vexaLinkAddress {
    std::string text;  // the URL as written
    std::string host;
    uint16_t port = 0;  // host byte order
    int32_t protocol = kLinkTcp;
    // The HTTP proxy the socket goes to instead, when the connection has one.
    std::string proxyHost;
    uint16_t proxyPort = 0;  // host byte order; 0: no proxy
};

class vexaClientLink;

// The link lock: a recursive lock held by senders while they encode and
// queue, and by the reader for a whole fault-tolerant switch. A free lock is
// taken with one compare-and-swap and given back with one store, so that a
// send pays two atomic operations for it; threads that find it held sleep
// on a condition variable.
class vexaLinkLock {
public:
    void lock();
    void unlock();
    bool try_lock();

private:
    std::atomic<uintptr_t> owner_{0};  // the holder's thread (see selfId), 0 when free
    int depth_ = 0;                    // touched by the holder only
    std::atomic<int> sleepers_{0};
    std::mutex m_;
    std::condition_variable cv_;
};

// What the link needs from the connection that owns it. Called on the reader
// thread unless said otherwise.
class vexaLinkOwner {
public:
    virtual ~vexaLinkOwner() = default;
    // A received frame (header included) other than a ping.
    virtual void linkFrame(vexaClientLink& link, const uint8_t* frame, uint32_t length) = 0;
    // The link was lost for good.
    virtual void linkLost(vexaClientLink& link, vexa_status status) = 0;
    // The reader's fault-tolerant reconnect, called with the link lock held.
    // VEXA_SERVER_NOT_CONNECTED when the connection cannot switch.
    virtual vexa_status linkReconnect(vexaClientLink& link) = 0;
    // Whether the connection may switch servers (it has several URLs).
    virtual bool linkFaultTolerant() const = 0;
    // After a successful reconnect, on the reader thread once the link lock is
    // released: the place to tell the application.
    virtual void linkSwitched(vexaClientLink& link) = 0;
    // Connection ID for traces (0 before login).
    virtual int64_t linkConnectionId() const = 0;
    // The text a send on a closed link reports.
    virtual std::string linkTerminatedText() const = 0;
    // Handshake: the server's protocol level (any thread).
    virtual void linkProtocolLevel(int32_t level) = 0;
    // The proxy settings whose user and password an SSL link's tunnel request
    // carries (null: none).
    virtual const vexaProxyInfo* linkProxy() const { return nullptr; }
    // The user name for traces (empty when unknown).
    virtual std::string linkUserName() const { return {}; }
    // The certificates and keys an SSL link uses (null when none are loaded).
    virtual vexaSSLConnData* linkSSLData() { return nullptr; }
    // Keeps the owner alive while the reader runs.
    virtual void linkRetainOwner() = 0;
    virtual void linkReleaseOwner() = 0;
};

// One request in flight.
struct vexaResponse {
    std::mutex mutex;
    std::condition_variable cond;
    uint16_t status = VEXA_RESPONSE_WAITING;
    int32_t requestId = 0;
    vexaMsg reply = nullptr;  // owned until taken by the waiter
    // Runs on the reader thread with the reply, before the waiter wakes.
    std::function<void(vexaMsg)> callback;

    vexaResponse() = default;
    vexaResponse(const vexaResponse&) = delete;
    vexaResponse& operator=(const vexaResponse&) = delete;
    ~vexaResponse();
};
using vexaResponseRef = std::shared_ptr<vexaResponse>;

class vexaClientLink : public std::enable_shared_from_this<vexaClientLink> {
public:
    // No socket yet. VEXA_INVALID_PROTOCOL for a protocol other than TCP, TCP2 or SSL.
    static vexa_status create(vexaLinkOwner* owner, const vexaLinkAddress& address,
                              std::shared_ptr<vexaClientLink>* out);
    ~vexaClientLink();
    vexaClientLink(const vexaClientLink&) = delete;
    vexaClientLink& operator=(const vexaClientLink&) = delete;

    // Socket, connect, handshake; the state becomes connected.
    vexa_status connect();
    // Starts the reader thread.
    vexa_status start();

    // Queues one message on the outgoing buffer and writes it at once when no
    // other sender is writing. Mode as in vexaSendMode: frames of mode 1 that
    // a broken socket did not take are written again after a fault-tolerant
    // switch; others are dropped with the socket (a request is sent again by
    // its waiter). `allowReconnect` false: a send that finds the buffer full
    // does not wait for room.
    // `urgent` false (a producer's message that awaits no reply): in a burst
    // the frame waits for a full batch (see flush), bounded by kMaxGatherMicros.
    vexa_status send(vexaMsg message, int32_t mode, bool allowReconnect, bool urgent = true);
    vexa_status sendBasic(vexaMsg message) { return send(message, VEXA_SEND_RESEND, true); }
    vexa_status sendNoReconnect(vexaMsg message) { return send(message, VEXA_SEND_FAIL_ON_SWITCH, false); }
    // Zeroes the write stream (it may still hold a mangled password).
    void wipeWriteStream();
    // Queues an already encoded frame, as send does.
    vexa_status sendFrame(const uint8_t* frame, size_t length, int32_t mode = VEXA_SEND_RESEND, bool urgent = true);

    // Sends a request and waits for its reply. timeout > 0: at most that many
    // milliseconds, then VEXA_TIMEOUT; 0 or -1: no limit; below -1: its
    // magnitude in seconds. *reply is null when the link closed while waiting.
    vexa_status sendRequest(vexaMsg request, int32_t requestId, int32_t timeout,
                            std::function<void(vexaMsg)> callback, bool retryOnSwitch, vexaMsg* reply);
    vexa_status sendRequestMsgTimeout(vexaMsg request, int32_t timeout, vexaMsg* reply);
    // Sends and reads the reply on the calling thread (before the reader runs).
    vexa_status syncSendRequest(vexaMsg request, vexaMsg* reply);

    // Reader thread: a reply for a waiting request (ignored when none waits).
    void processResponse(vexaMsg reply, int32_t requestId);
    // Wakes every waiting request with the status and empties the table.
    void pushRequests(uint16_t status);
    void pushConnectionRequests(uint16_t status, const std::vector<int32_t>& requestIds);

    // Starts the local pinger (seconds > 0).
    void setPing(int32_t seconds);
    vexa_status sendFlowResponse();
    vexa_status sendPing();
    // Stops the pingers, closes the socket and waits for the reader.
    void disconnect();
    // The application's close, first step (any thread): senders waiting for
    // room give up, the state becomes closing and every waiting request
    // returns VEXA_ILLEGAL_STATE. Frames already queued are still written.
    void beginClose();
    // Waits until the outgoing buffer is written, at most `millis` (> 0).
    // Returns the bytes still unwritten; on time-out the socket is shut, so
    // that a writer blocked on a server that stopped reading returns.
    size_t drain(int32_t millis);
    // Bounds: request replies and blocked writes (ms, 0 none), and the bytes
    // queued before senders wait for room.
    void setLimits(int32_t requestTimeoutMillis, size_t maxQueuedBytes);
    int32_t requestTimeout() const { return requestTimeout_.load(); }
    // Bytes queued and not yet taken by a writer (for tests).
    size_t queuedBytes();
    // Reader thread, link lock held: connects this link again, to `address`
    // (same protocol). On failure the old address is kept.
    vexa_status reconnect(const vexaLinkAddress& address);
    // Makes a blocked reader, connect or handshake return (any thread).
    void closeSocket();
    // Ends a connect in progress, or the next one, at once (the connect-attempt timeout).
    void cancelConnect();
    bool isConnected() const { return state_.load() == VEXA_LINK_CONNECTED; }
    int32_t state() const { return state_.load(); }
    void setState(int32_t state);
    // Stops the threads; the link may then be dropped.
    void destroy();

    const vexaLinkAddress& address() const { return address_; }
    int32_t protocol() const { return address_.protocol; }
    int64_t lastReceiveTime() const { return lastReceive_.load(); }
    uint64_t bytesSent() const { return bytesSent_.load(); }
    uint64_t bytesReceived() const { return bytesReceived_.load(); }
    int32_t localPingMillis() const { return localPingMillis_.load(); }
    bool readerRunning() const;
    bool isReaderThread() const;
    size_t writeStreamCapacity();
    // A copy of the write stream's whole buffer (for checks that no secret stays in it).
    std::vector<uint8_t> writeStreamBytes();
    size_t pendingCount();
    // The frame buffer's size (for tests: it follows the bytes that arrive).
    size_t frameBufferSize() const { return frameCapacity_.load(); }
    // Link lock: serialises sends, state changes and reconnects.
    vexaLinkLock& linkLock() { return linkLock_; }
    bool isReconnecting() const { return reconnecting_.load(); }

    // The global pinger's tick for this link: true when the link should leave the list.
    bool globalPingTick();
    bool hasLocalPinger() const { return localPinger_.joinable(); }

    // SSL links: the next write is the last one through SSL; the link goes on
    // in plain TCP right after it (authentication only).
    void dropSSLAfterNextWrite() { dropSSLPending_ = true; }
    bool droppedToTcp() const { return droppedToTcp_.load(); }

    // SSL links: starts a renegotiation of the session keys with the server
    // (request 56, the server renegotiates, request 57) on the link's
    // renegotiation worker. Nothing on other links.
    void renegotiate();

    // Frames longer than this fail the link (default 256 MiB).
    static void setMaxFrameSize(uint32_t bytes);
    static uint32_t maxFrameSize();

private:
    vexaClientLink(vexaLinkOwner* owner, const vexaLinkAddress& address);

    vexa_status createSocket();
    vexa_status handshake();
    vexa_status readExact(uint8_t* to, size_t count);
    // Writes on the socket at once (handshake, login): writeMutex_ taken.
    vexa_status writeAll(const uint8_t* bytes, size_t length);
    // writeMutex_ held: writes in pieces of at most kMaxWriteChunk; *written
    // counts the bytes the socket took.
    // VEXA_TIMEOUT: the socket took no more for now (at once when `nonBlocking`,
    // else after SO_SNDTIMEO); *written says how far it got.
    vexa_status writeLocked(const uint8_t* bytes, size_t length, size_t* written, bool nonBlocking = false);
    // A frame into frame_, or *length 0 for a ping.
    vexa_status readWireMsg(uint32_t* length);
    // How a queued frame meets a full buffer.
    enum class Room { Wait, Skip, Force };
    // Appends one encoded frame to the outgoing buffer.
    // *flushDue (when given) says whether the frame needs a flush() to go
    // out: not when a writer already has the buffer or the tail is armed.
    vexa_status queueFrame(const uint8_t* frame, size_t length, int32_t mode, Room room, bool* flushDue = nullptr);
    // Encodes into the write stream and queues (link lock held).
    vexa_status queueMessageLocked(vexaMsg message, int32_t mode, Room room, bool* flushDue = nullptr);
    // Traces and queues an encoded frame (link lock held).
    vexa_status queueEncodedLocked(const uint8_t* frame, size_t length, int32_t mode, Room room, bool* flushDue);
    // Writes the buffer unless another thread is writing it (then that one
    // writes this caller's frames too).
    void flush(bool urgent = true);
    void tailFlush(std::unique_lock<std::mutex>& l);
    void trimBuffers();
    void writeQueued(std::unique_lock<std::mutex>& held);
    void requeueBatch();
    void clearBatch();
    bool startWriter();
    void stopWriter();
    // After a switch (reader, link lock held): frames of mode 1 are written on
    // the new socket, the others dropped.
    void resumeQueue();
    // The link is gone: queued frames are dropped and waiters released.
    void dropQueue();
    // Sockets: shuts the current one down without waiting for a writer.
    void shutSocket();
    void readerThread();
    void shutdownSignal();
    void releaseSocket();
    void stopLocalPinger();
    void traceOut(const uint8_t* frame, size_t length);
    void traceIn(const uint8_t* frame, size_t length);
    // SSL (link_ssl.cpp): the session over the new socket, the renegotiation
    // limits and worker.
    vexa_status openSSL();
    ssize_t receive(int fd, uint8_t* to, size_t size);
    void checkRenegotiation();
    void renegotiatorLoop();
    void stopRenegotiator();
    // writeMutex_ held: back to plain TCP on the same socket.
    void cancelSSL();

    vexaLinkOwner* owner_;
    vexaLinkAddress address_;
    std::atomic<int32_t> state_{VEXA_LINK_CONNECTING};
    vexaLinkLock linkLock_;
    // Counts the reader's finished reconnects, so that a waiting sender knows
    // the one it waits for has run.
    std::atomic<uint64_t> reconnects_{0};

    std::mutex pendingMutex_;
    std::unordered_map<int32_t, vexaResponseRef> pending_;

    std::atomic<uint64_t> bytesSent_{0};
    std::atomic<uint64_t> bytesReceived_{0};
    std::atomic<int64_t> lastReceive_{0};

    // Reader: a library thread, since it runs the application's callbacks.
    vexaThread reader_;
    std::atomic<std::thread::id> readerId_{};
    std::mutex startMutex_;
    std::condition_variable startCond_;
    bool readerRunning_ = false;
    std::atomic<bool> readerAlive_{false};  // readerRunning_, readable under the link lock
    std::atomic<bool> reconnecting_{false};
    std::atomic<bool> idle_{false};

    // Socket. Writes hold writeMutex_; the descriptor is closed only when no
    // reader can still be using it, under both writeMutex_ and fdMutex_, so
    // that a shutdown (fdMutex_ only) never waits for a blocked writer.
    std::mutex writeMutex_;
    std::mutex fdMutex_;
    std::atomic<int> fd_{-1};
    std::atomic<bool> socketShut_{true};
    std::atomic<bool> cancelled_{false};

    // Local pinger.
    std::mutex pingMutex_;
    std::condition_variable pingCond_;
    std::thread localPinger_;
    bool stopPinger_ = false;
    std::atomic<int32_t> localPingMillis_{60000};

    // Reading (reader thread or the synchronous request before it).
    std::vector<uint8_t> frame_;
    std::atomic<size_t> frameCapacity_{0};
    std::unique_ptr<uint8_t[]> readAhead_;
    size_t readPos_ = 0;
    size_t readFill_ = 0;

    // Writing (under the link lock).
    std::unique_ptr<Stream> writeStream_;

    // The outgoing buffer (outMutex_): frames queued by every sender, and the
    // batch the writing thread has taken from it. Frame ends and modes are
    // kept so that a broken write knows which frames the socket did not take.
    struct QueuedFrame {
        size_t end;  // offset just past the frame
        int32_t mode;
    };
    std::mutex outMutex_;
    std::condition_variable outCond_;
    std::vector<uint8_t> out_, batch_;
    std::vector<QueuedFrame> outFrames_, batchFrames_;
    size_t batchDone_ = 0;    // bytes of batch_ the socket has taken
    bool writing_ = false;    // a thread is writing batches
    bool held_ = false;       // the socket broke: frames wait for a switch
    bool outClosed_ = false;  // the link is gone
    int waiters_ = 0;         // threads waiting for room or for the drain
    int64_t lastWriteEnd_ = 0;  // steady clock, ns
    // The writer thread, started on the first burst; it writes only when handed the buffer.
    std::thread writer_;
    std::condition_variable writerCond_;
    bool writerDue_ = false;
    bool writerStop_ = false;
    bool tailArmed_ = false;  // the writer thread is to write a burst's last frames
    int64_t tailSince_ = 0;   // steady clock, ns: when the tail was armed
    std::atomic<bool> closing_{false};
    std::atomic<int32_t> requestTimeout_{kDefaultRequestTimeout};
    std::atomic<size_t> maxQueued_{kDefaultMaxQueuedBytes};

    // SSL: the session of the current socket (replaced under writeMutex_), and
    // the renegotiation worker, made on first use.
    std::unique_ptr<vexaSSLSession> ssl_;
    std::atomic<int64_t> lastRenegotiation_{0};  // seconds
    std::string sslFailure_;  // why the last SSL connect failed (startMutex_), for its error text
    std::atomic<bool> dropSSLPending_{false};
    std::atomic<bool> droppedToTcp_{false};
    std::mutex renegotiateMutex_;
    std::condition_variable renegotiateCond_;
    std::thread renegotiator_;
    bool renegotiateDue_ = false;
    bool renegotiatorStop_ = false;
    bool renegotiating_ = false;
};
using vexaClientLinkRef = std::shared_ptr<vexaClientLink>;

// Message tracing: bit 1 inbound frames, bit 2 outbound.
void _vexLink_TraceMsg(int32_t level);
void _vexLink_TraceMsgTarget(int32_t target);
int32_t _vexLink_TraceLevel();
// Applies the environment's settings the first time a link is made after the library opened.
void _vexLink_TraceFromEnvironment();

// Number of links the global pinger watches (for tests).
size_t _vexaGlobalPinger_linkCount();

}  // namespace vex
