// The link's socket side: connect, handshake, frame reading and writing, the
// reader thread, pings and disconnect.
//
// Writing. Every frame of every sender of the connection (messages, requests,
// acknowledgements, flow-control answers, pings) goes into one outgoing
// buffer, in the order the senders queued them. The sender that queues into
// an idle buffer becomes the writer and writes at once, so a lone request
// costs what a direct write costs (a writer thread woken for it would add a
// thread wake-up to every idle round trip). Senders that queue while a write
// is running leave their frames behind and return; the writer takes
// everything queued as one batch on its next turn, written in pieces of at
// most kMaxWriteChunk bytes (one SSL write per piece on SSL links), and
// leaves when the buffer is empty.
//
// Bursts. A producer's message that awaits no reply, sent within
// kBurstGapNanos of the last write (a producer in a loop), is only queued:
// the sender whose frame fills a batch (kMaxWriteChunk) writes it on its own
// thread, where the bytes are still in its cache, and the link's writer
// thread writes the tail of the burst once it pauses for kGatherSliceMicros,
// at the latest kMaxGatherMicros after the first frame of the tail. A frame
// that awaits a reply (a request, a persistent send) is never held: it writes
// the buffer at once, the held frames before it included.
//
// Threading rules:
// - outMutex_ guards the buffer and is never held across a system call;
//   writeMutex_ is held by the writer for a whole batch, so frames never
//   interleave on the socket; fdMutex_ guards the descriptor's life and lets
//   any thread shut the socket down while a writer is blocked in it.
// - Senders encode under the link lock (the shared write stream) and queue;
//   the write itself runs after the link lock is let go, so other senders
//   keep queuing meanwhile.
// - Past maxQueued_ bytes a sender waits for room, at most the request
//   time-out (VEXA_TIMEOUT), and gives up when the link breaks or closes.
//   Pings skip a full buffer; the close message and flow-control answers are
//   queued regardless.
// - A broken write shuts the socket and holds the buffer: the reader then
//   switches servers (frames of mode 1 the socket did not take are written
//   after the new login, the others dropped: requests are sent again by
//   their waiters) or reports the loss, which drops the buffer.
// - A socket that takes no more is a slow server, not a broken link: a
//   sender's own write never blocks (MSG_DONTWAIT) and hands what is left to
//   the writer thread, which waits for the socket as long as the link lives
//   (waking every SO_SNDTIMEO, the request time-out, to see whether it
//   broke). Senders meanwhile fill the buffer up to maxQueued_ and then wait
//   for room within their own bound. Close waits for the buffer at most its
//   own bound, then shuts the socket, which ends the writer's wait.
#include "transport/link.h"

#include "foundation/error.h"
#include "foundation/globals.h"
#include "foundation/timing.h"
#include "transport/proxy.h"
#include "vexa/globals.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <system_error>

namespace vex {

namespace {

constexpr uint8_t kPingFrame[8] = {0x00, 0x00, 0x00, 0x08, 0x99, 0x55, 0xEE, 0xAA};
constexpr uint8_t kFlowResponseFrame[9] = {0x00, 0x00, 0x00, 0x09, 0x99, 0x55, 0xEE, 0xAA, 0x1F};
constexpr int kConnectWaitMillis = 2000;

std::atomic<uint32_t> gMaxFrameSize{kDefaultMaxFrameSize};

int64_t steadyNanos() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The reader thread's held-back wake-ups (see vexaDeferredWake).
thread_local bool tReader = false;
thread_local std::vector<std::shared_ptr<vexaDeferredWake>> tWakes;

void wakeDeferred() {
    if (tWakes.empty()) return;
    std::vector<std::shared_ptr<vexaDeferredWake>> due;
    due.swap(tWakes);
    for (auto& w : due) w->wakeNow();
    due.clear();
    if (tWakes.empty()) tWakes.swap(due);  // keeps the capacity
}

void putInt(uint8_t* p, int32_t v) { _vexa_set_u32(p, static_cast<uint32_t>(v)); }

bool isIoFailure(vexa_status st) { return st == VEXA_IO_FAILED || st == VEXA_INVALID_IO_SOURCE; }

// ---- the global pinger ----

struct GlobalPinger {
    std::mutex mutex;
    std::condition_variable cond;
    std::vector<vexaClientLinkRef> links;
    std::thread thread;
    bool stop = false;
};

GlobalPinger& pinger() {
    static auto* p = new GlobalPinger;  // outlives every link, even at exit
    return *p;
}

void pingerLoop(int32_t seconds) {
    GlobalPinger& p = pinger();
    vexaThreadErrorContext context;
    std::unique_lock<std::mutex> lock(p.mutex);
    while (!p.stop) {
        p.cond.wait_for(lock, std::chrono::seconds(seconds));
        if (p.stop) break;
        std::vector<vexaClientLinkRef> snapshot = p.links;
        lock.unlock();
        std::vector<vexaClientLink*> leaving;
        for (auto& link : snapshot)
            if (link->globalPingTick()) leaving.push_back(link.get());
        snapshot.clear();
        lock.lock();
        if (!leaving.empty())
            std::erase_if(p.links, [&](const vexaClientLinkRef& l) {
                return std::find(leaving.begin(), leaving.end(), l.get()) != leaving.end();
            });
    }
}

void addToGlobalPinger(const vexaClientLinkRef& link) {
    int32_t seconds = _vexax_GlobalPingInterval();
    GlobalPinger& p = pinger();
    std::thread old;
    {
        std::lock_guard<std::mutex> g(p.mutex);
        if (std::find(p.links.begin(), p.links.end(), link) == p.links.end()) p.links.push_back(link);
        if (seconds <= 0 || p.thread.joinable()) return;
        p.stop = false;
        p.thread = std::thread(pingerLoop, seconds);
    }
}

// Removes the link; the last one out stops the thread.
void removeFromGlobalPinger(vexaClientLink* link) {
    GlobalPinger& p = pinger();
    std::thread ending;
    vexaClientLinkRef dropped;
    {
        std::lock_guard<std::mutex> g(p.mutex);
        auto it = std::find_if(p.links.begin(), p.links.end(),
                               [&](const vexaClientLinkRef& l) { return l.get() == link; });
        if (it != p.links.end()) {
            dropped = std::move(*it);
            p.links.erase(it);
        }
        if (p.links.empty() && p.thread.joinable()) {
            p.stop = true;
            p.cond.notify_all();
            ending = std::move(p.thread);
        }
    }
    if (ending.joinable()) {
        if (ending.get_id() == std::this_thread::get_id())
            ending.detach();
        else
            ending.join();
    }
}

int bufferSize(int32_t configured) { return configured > 0 ? configured : 32768; }

}  // namespace

void vexaClientLink::setMaxFrameSize(uint32_t bytes) { gMaxFrameSize = bytes < 9 ? 9 : bytes; }
uint32_t vexaClientLink::maxFrameSize() { return gMaxFrameSize.load(); }

bool _vexaLink_onReader() { return tReader; }

void _vexaLink_deferWake(std::shared_ptr<vexaDeferredWake> target) {
    if (tReader)
        tWakes.push_back(std::move(target));
    else
        target->wakeNow();
}

size_t _vexaGlobalPinger_linkCount() {
    std::lock_guard<std::mutex> g(pinger().mutex);
    return pinger().links.size();
}

vexaClientLink::vexaClientLink(vexaLinkOwner* owner, const vexaLinkAddress& address)
    : owner_(owner), address_(address) {
    lastReceive_ = _vexa_GetCurrentTimeMilliseconds();
    frame_.resize(2048);
    frameCapacity_ = frame_.size();
    writeStream_ = std::make_unique<Stream>(kWriteStreamSize);
}

vexa_status vexaClientLink::create(vexaLinkOwner* owner, const vexaLinkAddress& address,
                                   std::shared_ptr<vexaClientLink>* out) {
    if (address.protocol != kLinkTcp && address.protocol != kLinkTcp2 && address.protocol != kLinkSsl)
        return _vexaLocalErrorString_Write("_vexaClientLink_create", "Invalid protocol %d", address.protocol),
               VEXA_INVALID_PROTOCOL;
    _vexLink_TraceFromEnvironment();
    try {
        out->reset(new vexaClientLink(owner, address));
    } catch (const std::bad_alloc&) {
        _vexaLocalErrorString_Write("_vexaClientLink_create", "No available memory");
        return VEXA_NO_MEMORY;
    }
    return VEXA_OK;
}

vexaClientLink::~vexaClientLink() {
    destroy();
    releaseSocket();
}

void vexaClientLink::setState(int32_t state) {
    std::lock_guard<vexaLinkLock> g(linkLock_);
    state_ = state;
}

// ---- connecting ----

vexa_status vexaClientLink::createSocket() {
    state_ = VEXA_LINK_CONNECTING;
    dropSSLPending_ = false;
    droppedToTcp_ = false;
    bytesSent_ = 0;
    bytesReceived_ = 0;
    releaseSocket();
    readPos_ = readFill_ = 0;

    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return VEXA_OS_ERROR;
    int on = 1;
    int sndbuf = bufferSize(vexa_GetSocketSendBufferSize());
    int rcvbuf = bufferSize(vexa_GetSocketReceiveBufferSize());
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0 ||
        setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof sndbuf) != 0 ||
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf) != 0) {
        ::close(fd);
        return VEXA_OS_ERROR;
    }
    bool viaProxy = address_.proxyPort != 0 && !address_.proxyHost.empty();
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(viaProxy ? address_.proxyPort : address_.port);
    uint32_t resolved = 0;
    if (_vexaLink_ResolveHost(viaProxy ? address_.proxyHost : address_.host, &resolved) != VEXA_OK) {
        ::close(fd);
        return VEXA_INVALID_HOSTNAME;
    }
    addr.sin_addr.s_addr = resolved;
    int flags = fcntl(fd, F_GETFL, 0);
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    if (rc != 0 && errno != EINPROGRESS) {
        ::close(fd);
        return VEXA_SERVER_NOT_CONNECTED;
    }
    if (rc != 0) {
        pollfd pfd{fd, POLLOUT, 0};
        int ready = 0;
        // Short slices so that a cancelled attempt ends at once.
        for (int waited = 0; waited < kConnectWaitMillis && ready == 0 && !cancelled_; waited += 50) {
            ready = ::poll(&pfd, 1, 50);
            if (ready < 0 && errno == EINTR) ready = 0;
        }
        int error = 0;
        socklen_t len = sizeof error;
        // A refused connect is writable at once; only SO_ERROR tells.
        if (ready <= 0 || getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0 || error != 0) {
            ::close(fd);
            return VEXA_SERVER_NOT_CONNECTED;
        }
    }
    fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    if (int32_t limit = requestTimeout_.load(); limit > 0) {
        // A server that stops reading ends a blocked write after the request time-out.
        timeval tv{limit / 1000, static_cast<suseconds_t>(limit % 1000) * 1000};
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    }
    std::lock_guard<std::mutex> g(writeMutex_);
    std::lock_guard<std::mutex> f(fdMutex_);
    if (cancelled_) {
        ::close(fd);
        return VEXA_SERVER_NOT_CONNECTED;
    }
    fd_ = fd;
    socketShut_ = false;
    return VEXA_OK;
}

vexa_status vexaClientLink::handshake() {
    uint8_t bytes[12];
    vexa_status st = VEXA_OK;
    if (address_.protocol != kLinkTcp2) {
        putInt(bytes, static_cast<int32_t>(0x7799AADDu));
        putInt(bytes + 4, 0);
        putInt(bytes + 8, 0);
        st = writeAll(bytes, 12);
    }
    if (st == VEXA_OK) st = readExact(bytes, 12);
    if (st != VEXA_OK) return st;
    owner_->linkProtocolLevel(static_cast<int32_t>(_vexa_get_u32(bytes + 4)));
    int64_t t = static_cast<int32_t>(_vexa_get_u32(bytes + 8));
    // 2*T overflows 32 bits for large T.
    int32_t answer = static_cast<int32_t>(2 * t / 3);
    putInt(bytes, address_.protocol == kLinkSsl ? 0 : 1);
    putInt(bytes + 4, 3);
    putInt(bytes + 8, answer);
    return writeAll(bytes, 12);
}

vexa_status vexaClientLink::connect() {
    const bool ssl = address_.protocol == kLinkSsl;
    const char* const kName = ssl ? "_vexaClientLinkSSL_connect" : "_vexaClientLinkTcp_connect";
    const bool viaProxy = address_.proxyPort != 0 && !address_.proxyHost.empty();
    vexa_status st = createSocket();
    if (st != VEXA_OK) {
        releaseSocket();
        if (viaProxy)
            _vexaLocalErrorString_Write(kName, "Failed to connect to the proxy server at %s:%d",
                                        address_.proxyHost.c_str(), address_.proxyPort);
        else
            _vexaLocalErrorString_Write(kName, "Failed to connect to the server at %s", address_.text.c_str());
        return st;
    }
    {
        std::lock_guard<std::mutex> g(startMutex_);
        // An SSL link asks the proxy for a tunnel first; a TCP link just goes through it.
        const vexaProxyInfo* proxy = owner_ != nullptr ? owner_->linkProxy() : nullptr;
        if (ssl && viaProxy)
            st = _vexaLink_ProxyConnect(fd_.load(), address_.host, address_.port,
                                        proxy != nullptr && proxy->user ? &*proxy->user : nullptr,
                                        proxy != nullptr && proxy->password ? proxy->password->c_str() : nullptr);
        if (st == VEXA_OK && ssl) st = openSSL();
        if (st == VEXA_OK) st = handshake();
    }
    if (st != VEXA_OK) {
        if (isIoFailure(st)) st = VEXA_SERVER_NOT_CONNECTED;
        closeSocket();
        releaseSocket();
        // A refused certificate says why after the usual text.
        std::string why = ssl && !sslFailure_.empty() ? ": " + sslFailure_ : std::string();
        if (ssl && viaProxy)
            _vexaLocalErrorString_Write(kName, "Failed to connect to the proxy server at %s:%d%s",
                                        address_.proxyHost.c_str(), address_.proxyPort, why.c_str());
        else
            _vexaLocalErrorString_Write(kName, "Failed to connect to the server at %s%s", address_.text.c_str(),
                                        why.c_str());
        return st;
    }
    addToGlobalPinger(shared_from_this());
    state_ = VEXA_LINK_CONNECTED;
    return VEXA_OK;
}

vexa_status vexaClientLink::reconnect(const vexaLinkAddress& address) {
    static const char* const kName = "_vexaClientLinkTcp_reconnect";
    if (address.protocol != address_.protocol)
        return _vexaLocalErrorString_Write(kName, "Invalid Protocol in reconnect URL %s", address.text.c_str()),
               VEXA_INVALID_PROTOCOL;
    vexaLinkAddress old = address_;
    address_ = address;
    {
        // A connect-timeout that fired on an earlier attempt is over.
        std::lock_guard<std::mutex> g(fdMutex_);
        cancelled_ = false;
    }
    vexa_status st = connect();
    if (st != VEXA_OK) {
        std::string text = address_.text;
        address_ = std::move(old);
        // This text replaces the connect's own, which names no status.
        _vexaLocalErrorString_Clear();
        _vexaLocalErrorString_Write(kName, "Connect failed with %s, URL=%s", vexaStatus_GetText(st), text.c_str());
    }
    return st;
}

// ---- the link lock ----

namespace {
// A number for the calling thread, never 0.
uintptr_t selfId() {
    thread_local char marker;
    return reinterpret_cast<uintptr_t>(&marker);
}
}  // namespace

void vexaLinkLock::lock() {
    uintptr_t self = selfId();
    if (owner_.load(std::memory_order_relaxed) == self) {
        ++depth_;
        return;
    }
    uintptr_t free = 0;
    if (owner_.compare_exchange_strong(free, self, std::memory_order_acquire)) {
        depth_ = 1;
        return;
    }
    std::unique_lock<std::mutex> l(m_);
    sleepers_.fetch_add(1);
    // An unlock stores 0 before it looks for sleepers, and the sleeper
    // counts itself before it tries again: one of them sees the other.
    for (;;) {
        free = 0;
        if (owner_.compare_exchange_strong(free, self)) break;
        cv_.wait(l);
    }
    sleepers_.fetch_sub(1);
    depth_ = 1;
}

bool vexaLinkLock::try_lock() {
    uintptr_t self = selfId();
    if (owner_.load(std::memory_order_relaxed) == self) {
        ++depth_;
        return true;
    }
    uintptr_t free = 0;
    if (!owner_.compare_exchange_strong(free, self, std::memory_order_acquire)) return false;
    depth_ = 1;
    return true;
}

void vexaLinkLock::unlock() {
    if (--depth_ > 0) return;
    owner_.store(0);
    if (sleepers_.load() > 0) {
        { std::lock_guard<std::mutex> l(m_); }
        cv_.notify_all();
    }
}

// ---- reading ----

ssize_t vexaClientLink::receive(int fd, uint8_t* to, size_t size) {
    if (ssl_) return ssl_->receive(to, size);
    return ::recv(fd, to, size, 0);
}

vexa_status vexaClientLink::readExact(uint8_t* to, size_t count) {
    if (!readAhead_) readAhead_ = std::make_unique<uint8_t[]>(kReadAheadSize);
    size_t buffered = std::min(count, readFill_ - readPos_);
    if (buffered > 0) {
        std::memcpy(to, readAhead_.get() + readPos_, buffered);
        readPos_ += buffered;
        to += buffered;
        count -= buffered;
    }
    while (count > 0) {
        // Every whole frame of the last read is served: whoever got messages from them is woken now.
        wakeDeferred();
        int fd = fd_.load();
        if (fd < 0) return VEXA_IO_FAILED;
        bool ahead = count < kReadAheadSize;
        ssize_t got = receive(fd, ahead ? readAhead_.get() : to, ahead ? kReadAheadSize : count);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return VEXA_IO_FAILED;
        if (ahead) {
            readFill_ = static_cast<size_t>(got);
            size_t take = std::min(count, readFill_);
            std::memcpy(to, readAhead_.get(), take);
            readPos_ = take;
            to += take;
            count -= take;
        } else {
            to += got;
            count -= static_cast<size_t>(got);
        }
    }
    return VEXA_OK;
}

vexa_status vexaClientLink::readWireMsg(uint32_t* length) {
    *length = 0;
    if (state_ == VEXA_LINK_CLOSED) return VEXA_OK;
    if (ssl_) checkRenegotiation();
    vexa_status st = readExact(frame_.data(), kDxHeaderSize);
    idle_ = false;
    if (st != VEXA_OK) return st;
    lastReceive_ = _vexa_GetCurrentTimeMilliseconds();
    if (_vexa_get_u32(frame_.data() + 4) != kDxMagic) {
        std::fputs("TcpLink Error:  invalid magic in the message.\n", stderr);
        std::fflush(stderr);
        return _vexaLocalErrorString_Write("_vexaClientLinkTcp_readWireMsg", "Invalid magic in the message"),
               VEXA_EXCEPTION;
    }
    uint32_t total = _vexa_get_u32(frame_.data());
    if (total < 9) {
        traceIn(frame_.data(), kDxHeaderSize);
        return VEXA_OK;
    }
    if (total > gMaxFrameSize.load()) {
        std::fprintf(stderr, "TcpLink Error:  frame length %u exceeds the limit of %u bytes.\n", total,
                     gMaxFrameSize.load());
        std::fflush(stderr);
        return _vexaLocalErrorString_Write("_vexaClientLinkTcp_readWireMsg", "Frame length %u exceeds the limit",
                                           total),
               VEXA_EXCEPTION;
    }
    // The buffer grows with the bytes that really arrive (doubling), not with
    // the length a header claims.
    size_t have = kDxHeaderSize;
    while (have < total) {
        size_t room = frame_.size();
        if (room <= have) {
            room = std::min<size_t>(std::max<size_t>(2 * frame_.size(), 2048), static_cast<size_t>(total) + 8);
            frame_.resize(room);
            frameCapacity_ = room;
        }
        size_t take = std::min<size_t>(room, total) - have;
        st = readExact(frame_.data() + have, take);
        if (st != VEXA_OK) return st;
        have += take;
    }
    bytesReceived_ += total - kDxHeaderSize;
    *length = total;
    traceIn(frame_.data(), total);
    return VEXA_OK;
}

// ---- writing ----

vexa_status vexaClientLink::writeLocked(const uint8_t* bytes, size_t length, size_t* written, bool nonBlocking) {
    *written = 0;
    int fd = fd_.load();
    if (fd < 0 || socketShut_) return VEXA_IO_FAILED;
    while (length > 0) {
        size_t piece = std::min(length, kMaxWriteChunk);
        if (ssl_) {
            vexa_status st = ssl_->sendAll(bytes, piece);
            if (st != VEXA_OK) return st;
        } else {
            ssize_t sent = ::send(fd, bytes, piece, MSG_NOSIGNAL | (nonBlocking ? MSG_DONTWAIT : 0));
            if (sent < 0 && errno == EINTR) continue;
            // A full socket is not a broken one: the server is slow to read.
            if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && !socketShut_) return VEXA_TIMEOUT;
            if (sent <= 0) return VEXA_IO_FAILED;
            piece = static_cast<size_t>(sent);
        }
        bytes += piece;
        length -= piece;
        *written += piece;
    }
    if (ssl_ && dropSSLPending_) cancelSSL();
    return VEXA_OK;
}

vexa_status vexaClientLink::writeAll(const uint8_t* bytes, size_t length) {
    std::lock_guard<std::mutex> g(writeMutex_);
    size_t written = 0;
    vexa_status st = writeLocked(bytes, length, &written);
    return st == VEXA_TIMEOUT ? VEXA_IO_FAILED : st;
}

vexa_status vexaClientLink::queueFrame(const uint8_t* frame, size_t length, int32_t mode, Room room, bool* flushDue) {
    static const char* const kName = "_vexaClientLinkTcp_sendData";
    std::unique_lock<std::mutex> l(outMutex_);
    if (outClosed_) {
        std::string text = owner_ != nullptr ? owner_->linkTerminatedText() : "Connection has been terminated";
        return _vexaLocalErrorString_Write(kName, "%s", text.c_str()), VEXA_SERVER_NOT_CONNECTED;
    }
    size_t limit = maxQueued_.load();
    auto fits = [&] { return out_.empty() || out_.size() + length <= limit; };
    if (room != Room::Force && !held_ && !fits()) {
        if (room == Room::Skip) return VEXA_OK;
        int32_t millis = requestTimeout_.load();
        auto ready = [&] { return fits() || held_ || outClosed_ || closing_.load(); };
        ++waiters_;
        bool inTime = true;
        if (millis > 0)
            inTime = outCond_.wait_for(l, std::chrono::milliseconds(millis), ready);
        else
            outCond_.wait(l, ready);
        --waiters_;
        if (!inTime)
            return _vexaLocalErrorString_Write(kName,
                                               "Timed out after %d ms waiting for room in the outgoing buffer "
                                               "(%zu bytes queued, limit %zu)",
                                               millis, out_.size(), limit),
                   VEXA_TIMEOUT;
        if (outClosed_) {
            std::string text = owner_ != nullptr ? owner_->linkTerminatedText() : "Connection has been terminated";
            return _vexaLocalErrorString_Write(kName, "%s", text.c_str()), VEXA_SERVER_NOT_CONNECTED;
        }
        if (closing_ && !held_ && !fits())
            return _vexaLocalErrorString_Write(kName, "Connection is closed"), VEXA_ILLEGAL_STATE;
    }
    if (out_.size() + length > out_.capacity()) {
        // Grown by doubling, but not far past what the limit lets queue.
        size_t want = std::max(out_.capacity() * 2, size_t{kMaxWriteChunk + 1024});
        out_.reserve(std::max(out_.size() + length, std::min(want, limit + kMaxWriteChunk)));
    }
    out_.insert(out_.end(), frame, frame + length);
    outFrames_.push_back({out_.size(), mode});
    if (flushDue) *flushDue = !writing_ && !(tailArmed_ && out_.size() < kMaxWriteChunk);
    return VEXA_OK;
}

void vexaClientLink::flush(bool urgent) {
    std::unique_lock<std::mutex> l(outMutex_);
    // A running writer takes whatever is queued before it stops.
    if (writing_ || held_ || outClosed_ || out_.empty()) return;
    if (!urgent && out_.size() < kMaxWriteChunk) {
        // A producer's frame in a burst waits for a full batch, which its
        // sender then writes itself; the writer thread writes what is left
        // when the burst pauses (see tailFlush). A frame into an idle link
        // goes out at once.
        if (tailArmed_) return;
        int64_t now = steadyNanos();
        if (now - lastWriteEnd_ < kBurstGapNanos && startWriter()) {
            tailArmed_ = true;
            tailSince_ = now;
            writerCond_.notify_one();
            return;
        }
    }
    writing_ = true;
    writeQueued(l);
}

// outMutex_ held, on the writer thread, with the tail armed: waits while a
// burst keeps adding frames, at most until the oldest of them has waited
// kMaxGatherMicros, then writes what is queued unless a sender has taken it.
void vexaClientLink::tailFlush(std::unique_lock<std::mutex>& l) {
    auto over = [this] {
        return !tailArmed_ || writing_ || writerStop_ || held_ || outClosed_ || closing_.load() ||
               out_.size() >= kMaxWriteChunk;
    };
    while (!over()) {
        int64_t left = tailSince_ + int64_t{kMaxGatherMicros} * 1000 - steadyNanos();
        if (left <= 0) break;
        size_t before = out_.size();
        writerCond_.wait_for(l, std::chrono::nanoseconds(std::min<int64_t>(left, int64_t{kGatherSliceMicros} * 1000)));
        if (out_.size() == before) break;  // the burst paused
    }
    bool mine = tailArmed_;
    tailArmed_ = false;
    if (!mine || writing_ || held_ || outClosed_ || out_.empty()) return;
    writing_ = true;
    writeQueued(l);
}

// outMutex_ held and writing_ set by the caller; writes until the buffer is
// empty, then clears writing_. A sender whose write finds the socket full
// hands the rest to the writer thread and returns (writing_ stays set for
// it): only the writer thread waits for a server that is slow to read, and
// it waits as long as the link lives.
void vexaClientLink::writeQueued(std::unique_lock<std::mutex>& l) {
    bool broken = false;
    bool onWriter = writer_.joinable() && writer_.get_id() == std::this_thread::get_id();
    for (;;) {
        if (held_ || outClosed_) {
            if (!batch_.empty()) requeueBatch();
            break;
        }
        if (batch_.empty()) {
            if (out_.empty()) break;
            tailArmed_ = false;  // this batch takes the tail
            batch_.swap(out_);
            batchFrames_.swap(outFrames_);
            batchDone_ = 0;
            if (waiters_ > 0) outCond_.notify_all();
        }
        l.unlock();
        size_t written = 0;
        vexa_status st;
        {
            std::lock_guard<std::mutex> g(writeMutex_);
            st = writeLocked(batch_.data() + batchDone_, batch_.size() - batchDone_, &written, !onWriter);
        }
        bytesSent_ += written;
        l.lock();
        batchDone_ += written;
        if (st == VEXA_OK) {
            clearBatch();
            continue;
        }
        if (st == VEXA_TIMEOUT) {
            if (onWriter) continue;  // waits again, unless the link broke meanwhile
            if (startWriter()) {
                writerDue_ = true;
                writerCond_.notify_one();
                return;
            }
            onWriter = true;  // no writer thread (the link is closing): this sender waits
            continue;
        }
        // The frames the socket did not take in full go back in front, for a
        // switch to write again (or the loss to drop).
        requeueBatch();
        held_ = true;
        broken = true;
    }
    writing_ = false;
    lastWriteEnd_ = steadyNanos();
    if (waiters_ > 0) outCond_.notify_all();
    if (broken) {
        l.unlock();
        // The reader notices the dead socket and switches servers or reports the loss.
        shutSocket();
        l.lock();
    }
}

// outMutex_ held: the batch's frames that the socket did not take in full
// go back in front of the buffer, whole.
void vexaClientLink::requeueBatch() {
    size_t first = 0;
    while (first < batchFrames_.size() && batchFrames_[first].end <= batchDone_) ++first;
    if (first < batchFrames_.size()) {
        size_t from = first == 0 ? 0 : batchFrames_[first - 1].end;
        std::vector<uint8_t> bytes(batch_.begin() + static_cast<ptrdiff_t>(from), batch_.end());
        std::vector<QueuedFrame> frames;
        for (size_t i = first; i < batchFrames_.size(); ++i)
            frames.push_back({batchFrames_[i].end - from, batchFrames_[i].mode});
        size_t shift = bytes.size();
        bytes.insert(bytes.end(), out_.begin(), out_.end());
        for (auto& f : outFrames_) frames.push_back({f.end + shift, f.mode});
        out_.swap(bytes);
        outFrames_.swap(frames);
    }
    clearBatch();
}

// outMutex_ held.
void vexaClientLink::clearBatch() {
    batch_.clear();
    batchFrames_.clear();
    batchDone_ = 0;
}

// outMutex_ held, on the writer thread after a second without work: the
// buffers of past bursts are given back. Between the batches of a burst they
// are kept, since regrowing them costs a copy and fresh pages each time.
void vexaClientLink::trimBuffers() {
    if (writing_ || !out_.empty() || !batch_.empty()) return;
    if (out_.capacity() > 4 * kMaxWriteChunk) {
        std::vector<uint8_t>().swap(out_);
        std::vector<QueuedFrame>().swap(outFrames_);
    }
    if (batch_.capacity() > 4 * kMaxWriteChunk) {
        std::vector<uint8_t>().swap(batch_);
        std::vector<QueuedFrame>().swap(batchFrames_);
    }
}

// outMutex_ held.
bool vexaClientLink::startWriter() {
    if (writer_.joinable()) return true;
    if (writerStop_) return false;
    try {
        writer_ = std::thread([this] {
            vexaThreadErrorContext context;
            std::unique_lock<std::mutex> l(outMutex_);
            for (;;) {
                if (!writerCond_.wait_for(l, std::chrono::seconds(1),
                                          [this] { return writerDue_ || tailArmed_ || writerStop_; })) {
                    trimBuffers();
                    continue;
                }
                if (writerDue_) {
                    writerDue_ = false;
                    writeQueued(l);
                } else if (tailArmed_ && !writerStop_) {
                    tailFlush(l);
                }
                if (writerStop_) return;
            }
        });
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void vexaClientLink::stopWriter() {
    std::thread ending;
    {
        std::lock_guard<std::mutex> l(outMutex_);
        writerStop_ = true;
        writerCond_.notify_all();
        ending = std::move(writer_);
    }
    if (ending.joinable()) ending.join();
}

void vexaClientLink::resumeQueue() {
    {
        std::lock_guard<std::mutex> l(outMutex_);
        std::vector<uint8_t> bytes;
        std::vector<QueuedFrame> frames;
        size_t from = 0;
        for (const auto& f : outFrames_) {
            if (f.mode == VEXA_SEND_RESEND) {
                bytes.insert(bytes.end(), out_.begin() + static_cast<ptrdiff_t>(from),
                             out_.begin() + static_cast<ptrdiff_t>(f.end));
                frames.push_back({bytes.size(), f.mode});
            }
            from = f.end;
        }
        out_.swap(bytes);
        outFrames_.swap(frames);
        held_ = false;
    }
    flush();
}

void vexaClientLink::dropQueue() {
    std::lock_guard<std::mutex> l(outMutex_);
    outClosed_ = true;
    held_ = true;
    out_.clear();
    outFrames_.clear();
    out_.shrink_to_fit();
    outFrames_.shrink_to_fit();
    if (waiters_ > 0) outCond_.notify_all();
}

size_t vexaClientLink::queuedBytes() {
    std::lock_guard<std::mutex> l(outMutex_);
    return out_.size();
}

void vexaClientLink::setLimits(int32_t requestTimeoutMillis, size_t maxQueuedBytes) {
    requestTimeout_ = requestTimeoutMillis > 0 ? requestTimeoutMillis : 0;
    maxQueued_ = maxQueuedBytes > 0 ? maxQueuedBytes : 1;
}

size_t vexaClientLink::drain(int32_t millis) {
    flush();
    std::unique_lock<std::mutex> l(outMutex_);
    auto done = [&] { return (out_.empty() && !writing_) || held_ || outClosed_; };
    ++waiters_;
    bool inTime = outCond_.wait_for(l, std::chrono::milliseconds(millis > 0 ? millis : 1), done);
    --waiters_;
    size_t left = out_.size() + (writing_ ? batch_.size() - batchDone_ : 0);
    if (inTime && !held_) return 0;
    l.unlock();
    if (!inTime) shutSocket();
    return left;
}

void vexaClientLink::beginClose() {
    closing_ = true;
    {
        std::lock_guard<std::mutex> l(outMutex_);
        if (waiters_ > 0) outCond_.notify_all();
    }
    {
        std::lock_guard<vexaLinkLock> g(linkLock_);
        if (state_ != VEXA_LINK_CLOSED) state_ = VEXA_LINK_CLOSING;
    }
    pushRequests(VEXA_RESPONSE_CLOSED);
}

vexa_status vexaClientLink::sendPing() {
    // Not into the handshake of a reconnect in progress.
    if (state_ != VEXA_LINK_CONNECTED) return VEXA_IO_FAILED;
    vexa_status st = queueFrame(kPingFrame, sizeof kPingFrame, VEXA_SEND_FAIL_ON_SWITCH, Room::Skip);
    if (st == VEXA_OK) flush();
    return st;
}

vexa_status vexaClientLink::sendFlowResponse() {
    vexa_status st =
        queueFrame(kFlowResponseFrame, sizeof kFlowResponseFrame, VEXA_SEND_FAIL_ON_SWITCH, Room::Force);
    if (st == VEXA_OK) flush();
    return st;
}

size_t vexaClientLink::writeStreamCapacity() {
    std::lock_guard<vexaLinkLock> g(linkLock_);
    return writeStream_->capacity();
}

std::vector<uint8_t> vexaClientLink::writeStreamBytes() {
    std::lock_guard<vexaLinkLock> g(linkLock_);
    return std::vector<uint8_t>(writeStream_->data(), writeStream_->data() + writeStream_->capacity());
}

// ---- the reader ----

vexa_status vexaClientLink::start() {
    std::lock_guard<std::mutex> g(startMutex_);
    if (reader_.joinable() || state_ == VEXA_LINK_CLOSED) return VEXA_OK;
    owner_->linkRetainOwner();
    auto self = shared_from_this();
    readerRunning_ = true;
    readerAlive_ = true;
    vexa_status st = reader_.start([self] { self->readerThread(); });
    if (st != VEXA_OK) {
        readerRunning_ = false;
        readerAlive_ = false;
        owner_->linkReleaseOwner();
        return _vexaLocalErrorString_Write("_vexaClientLinkTcp_start", "Could not start the reader thread"), st;
    }
    return VEXA_OK;
}

bool vexaClientLink::readerRunning() const {
    std::lock_guard<std::mutex> g(const_cast<std::mutex&>(startMutex_));
    return readerRunning_;
}

bool vexaClientLink::isReaderThread() const { return readerId_.load() == std::this_thread::get_id(); }

void vexaClientLink::shutdownSignal() {
    {
        std::lock_guard<std::mutex> g(startMutex_);
        readerRunning_ = false;
        readerAlive_ = false;
        startCond_.notify_all();
    }
}

void vexaClientLink::readerThread() {
    readerId_ = std::this_thread::get_id();
    vexaThreadErrorContext context;
    tReader = true;
    for (;;) {
        uint32_t length = 0;
        vexa_status st = readWireMsg(&length);
        if (st == VEXA_OK) {
            if (state_ == VEXA_LINK_CLOSED) break;
            if (length == 0) continue;
            owner_->linkFrame(*this, frame_.data(), length);
            if (state_ == VEXA_LINK_CLOSED) break;
            continue;
        }
        wakeDeferred();
        if (isIoFailure(st)) {
            if (state_ != VEXA_LINK_CONNECTED) break;
            vexa_status rc = VEXA_SERVER_NOT_CONNECTED;
            bool closing = false;
            // Holds the buffer and ends a blocked writer before the link lock
            // is taken: a sender waiting for room may hold it.
            closeSocket();
            {
                // Senders wait on the link lock for the whole switch.
                std::lock_guard<vexaLinkLock> g(linkLock_);
                closeSocket();
                if (state_ != VEXA_LINK_CONNECTED) {
                    closing = true;  // the connection is closing it
                } else {
                    reconnecting_ = true;
                    rc = owner_->linkReconnect(*this);
                    reconnecting_ = false;
                    if (rc != VEXA_OK) {
                        state_ = VEXA_LINK_CLOSED;
                        dropQueue();
                    } else {
                        resumeQueue();
                    }
                }
                ++reconnects_;
            }
            if (closing) break;
            if (rc == VEXA_OK) {
                owner_->linkSwitched(*this);
                continue;
            }
        } else {
            closeSocket();
            std::lock_guard<vexaLinkLock> g(linkLock_);
            closeSocket();
            state_ = VEXA_LINK_CLOSED;
        }
        shutdownSignal();
        disconnect();
        owner_->linkLost(*this, st);
        break;
    }
    wakeDeferred();
    tReader = false;
    shutdownSignal();
    owner_->linkReleaseOwner();
}

// ---- pings ----

void vexaClientLink::setPing(int32_t seconds) {
    if (seconds <= 0) return;
    std::lock_guard<std::mutex> g(pingMutex_);
    localPingMillis_ = seconds * 1000;
    if (localPinger_.joinable()) return;
    stopPinger_ = false;
    std::weak_ptr<vexaClientLink> weak = weak_from_this();
    localPinger_ = std::thread([this, weak] {
        vexaThreadErrorContext context;
        std::unique_lock<std::mutex> lock(pingMutex_);
        while (!stopPinger_) {
            pingCond_.wait_for(lock, std::chrono::milliseconds(localPingMillis_.load()));
            if (stopPinger_ || state_ == VEXA_LINK_CLOSED) break;
            lock.unlock();
            sendPing();
            lock.lock();
        }
    });
}

void vexaClientLink::stopLocalPinger() {
    std::thread ending;
    {
        std::lock_guard<std::mutex> g(pingMutex_);
        stopPinger_ = true;
        pingCond_.notify_all();
        ending = std::move(localPinger_);
    }
    if (ending.joinable()) ending.join();
}

bool vexaClientLink::globalPingTick() {
    if (state_ == VEXA_LINK_CLOSED || socketShut_ || hasLocalPinger()) return true;
    if (!idle_.exchange(true)) return false;
    if (sendPing() != VEXA_OK && !reconnecting_ && state_ != VEXA_LINK_CONNECTED) return true;
    return false;
}

// ---- closing ----

void vexaClientLink::shutSocket() {
    std::lock_guard<std::mutex> g(fdMutex_);
    int fd = fd_.load();
    if (fd >= 0 && !socketShut_) ::shutdown(fd, SHUT_RDWR);
    socketShut_ = true;
}

// The buffer is held first, so that no writer starts on the dead socket.
void vexaClientLink::closeSocket() {
    {
        std::lock_guard<std::mutex> l(outMutex_);
        held_ = true;
        if (waiters_ > 0) outCond_.notify_all();
    }
    shutSocket();
}

void vexaClientLink::cancelConnect() {
    {
        std::lock_guard<std::mutex> g(fdMutex_);
        cancelled_ = true;
    }
    closeSocket();
}

// The descriptor itself is closed only when no reader can be blocked on it,
// so that its number is never reused under a running recv.
void vexaClientLink::releaseSocket() {
    std::lock_guard<std::mutex> g(writeMutex_);
    std::lock_guard<std::mutex> f(fdMutex_);
    int fd = fd_.exchange(-1);
    if (fd >= 0) {
        if (!socketShut_) ::shutdown(fd, SHUT_RDWR);
        ::close(fd);
    }
    socketShut_ = true;
    ssl_.reset();
}

void vexaClientLink::disconnect() {
    stopLocalPinger();
    removeFromGlobalPinger(this);
    {
        // A sender waiting for room may hold the link lock: it gives up now.
        std::lock_guard<std::mutex> l(outMutex_);
        held_ = true;
        if (waiters_ > 0) outCond_.notify_all();
    }
    {
        std::lock_guard<vexaLinkLock> g(linkLock_);
        state_ = VEXA_LINK_CLOSED;
        closeSocket();
    }
    dropQueue();
    if (isReaderThread()) return;
    std::unique_lock<std::mutex> lock(startMutex_);
    if (readerRunning_ && !reconnecting_) startCond_.wait(lock, [this] { return !readerRunning_; });
}

void vexaClientLink::destroy() {
    stopLocalPinger();
    stopRenegotiator();
    closeSocket();
    stopWriter();
    vexaThread reader;
    {
        std::lock_guard<std::mutex> g(startMutex_);
        reader = std::move(reader_);
    }
    if (reader.joinable()) {
        if (reader.isCurrentThread())
            reader.detach();
        else
            reader.join();
    }
}

}  // namespace vex
