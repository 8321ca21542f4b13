// The link's socket side: connect, handshake, frame reading and writing, the
// reader thread, pings and disconnect.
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

namespace vex {

namespace {

constexpr uint8_t kPingFrame[8] = {0x00, 0x00, 0x00, 0x08, 0x99, 0x55, 0xEE, 0xAA};
constexpr uint8_t kFlowResponseFrame[9] = {0x00, 0x00, 0x00, 0x09, 0x99, 0x55, 0xEE, 0xAA, 0x1F};
constexpr int kConnectWaitMillis = 2000;

std::atomic<uint32_t> gMaxFrameSize{kDefaultMaxFrameSize};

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

size_t _vexaGlobalPinger_linkCount() {
    std::lock_guard<std::mutex> g(pinger().mutex);
    return pinger().links.size();
}

vexaClientLink::vexaClientLink(vexaLinkOwner* owner, const vexaLinkAddress& address)
    : owner_(owner), address_(address) {
    lastReceive_ = _vexa_GetCurrentTimeMilliseconds();
    frame_.resize(2048);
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
    std::lock_guard<std::mutex> g(writeMutex_);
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
        if (ssl && viaProxy)
            _vexaLocalErrorString_Write(kName, "Failed to connect to the proxy server at %s:%d",
                                        address_.proxyHost.c_str(), address_.proxyPort);
        else
            _vexaLocalErrorString_Write(kName, "Failed to connect to the server at %s", address_.text.c_str());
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
        std::lock_guard<std::mutex> g(writeMutex_);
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

void vexaLinkLock::lock() {
    std::unique_lock<std::mutex> l(m_);
    auto self = std::this_thread::get_id();
    if (depth_ > 0 && owner_ == self) {
        ++depth_;
        return;
    }
    cv_.wait(l, [this] { return depth_ == 0; });
    owner_ = self;
    depth_ = 1;
}

bool vexaLinkLock::try_lock() {
    std::lock_guard<std::mutex> l(m_);
    auto self = std::this_thread::get_id();
    if (depth_ > 0 && owner_ != self) return false;
    owner_ = self;
    ++depth_;
    return true;
}

void vexaLinkLock::unlock() {
    {
        std::lock_guard<std::mutex> l(m_);
        if (--depth_ > 0) return;
        owner_ = std::thread::id{};
    }
    cv_.notify_all();
}

void vexaLinkLock::waitReleased(const std::function<bool()>& done) {
    std::unique_lock<std::mutex> l(m_);
    int saved = depth_;
    depth_ = 0;
    owner_ = std::thread::id{};
    cv_.notify_all();
    cv_.wait(l, [&] { return depth_ == 0 && done(); });
    owner_ = std::this_thread::get_id();
    depth_ = saved;
}

void vexaLinkLock::notifyAll() {
    { std::lock_guard<std::mutex> l(m_); }
    cv_.notify_all();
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
    if (frame_.size() < static_cast<size_t>(total) + kDxHeaderSize) frame_.resize(static_cast<size_t>(total) + 8);
    st = readExact(frame_.data() + kDxHeaderSize, total - kDxHeaderSize);
    if (st != VEXA_OK) return st;
    bytesReceived_ += total - kDxHeaderSize;
    *length = total;
    traceIn(frame_.data(), total);
    return VEXA_OK;
}

// ---- writing ----

vexa_status vexaClientLink::writeAll(const uint8_t* bytes, size_t length) {
    std::lock_guard<std::mutex> g(writeMutex_);
    int fd = fd_.load();
    if (fd < 0 || socketShut_) return VEXA_IO_FAILED;
    if (ssl_) {
        vexa_status st = ssl_->sendAll(bytes, length);
        if (st == VEXA_OK && dropSSLPending_) cancelSSL();
        return st;
    }
    while (length > 0) {
        ssize_t sent = ::send(fd, bytes, length, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return VEXA_IO_FAILED;
        bytes += sent;
        length -= static_cast<size_t>(sent);
    }
    return VEXA_OK;
}

// Link lock held. A failed write closes the socket so that the reader notices
// the dead link at once; the reader then switches servers or reports the loss.
// A sender allowed to reconnect waits for that switch: mode 1 writes the frame
// again on the new socket, mode 2 fails, mode 3 leaves it to the waiting
// request (woken for a resend by the switch).
vexa_status vexaClientLink::writeFrameLocked(const uint8_t* frame, size_t length, int32_t mode,
                                             bool allowReconnect) {
    std::vector<uint8_t> copy;
    if (ssl_) checkRenegotiation();
    for (;;) {
        if (state_ == VEXA_LINK_CLOSED) {
            std::string text = owner_ != nullptr ? owner_->linkTerminatedText() : "Connection has been terminated";
            _vexaLocalErrorString_Write("_vexaClientLinkTcp_sendData", "%s", text.c_str());
            return VEXA_SERVER_NOT_CONNECTED;
        }
        idle_ = false;
        if (writeAll(frame, length) == VEXA_OK) {
            bytesSent_ += length;
            return VEXA_OK;
        }
        if (state_ == VEXA_LINK_CLOSING) return VEXA_OK;
        if (!allowReconnect || owner_ == nullptr || !owner_->linkFaultTolerant()) {
            // The reader thread reports the loss.
            closeSocket();
            return VEXA_OK;
        }
        // The reconnect's login is written through the same write stream.
        if (mode == VEXA_SEND_RESEND && copy.empty()) {
            copy.assign(frame, frame + length);
            frame = copy.data();
        }
        if (doReconnect() != VEXA_OK) {
            std::string text = owner_->linkTerminatedText();
            _vexaLocalErrorString_Write("_vexaClientLinkTcp_sendData", "%s", text.c_str());
            return VEXA_SERVER_NOT_CONNECTED;
        }
        if (mode == VEXA_SEND_RESEND) continue;
        if (mode == VEXA_SEND_FAIL_ON_SWITCH)
            return _vexaLocalErrorString_Write("_vexaClientLinkTcp_sendData", "Send failed due to fault-tolerant switch"),
                   VEXA_EXCEPTION;
        return VEXA_OK;
    }
}

// Sender side of a switch (link lock held): the reader does the reconnect;
// the sender lets go of the link lock until the reader has finished.
vexa_status vexaClientLink::doReconnect() {
    closeSocket();
    if (state_ == VEXA_LINK_CLOSED || owner_ == nullptr || !owner_->linkFaultTolerant())
        return VEXA_SERVER_NOT_CONNECTED;
    // The reader cannot wait for itself (a listener sending during a switch).
    if (isReaderThread()) return VEXA_SERVER_NOT_CONNECTED;
    if (reconnecting_ || !readerAlive_) {
        state_ = VEXA_LINK_CLOSED;
        return VEXA_SERVER_NOT_CONNECTED;
    }
    uint64_t seen = reconnects_.load();
    linkLock_.waitReleased(
        [&] { return reconnects_.load() != seen || !readerAlive_.load() || state_ == VEXA_LINK_CLOSED; });
    return state_ == VEXA_LINK_CONNECTED ? VEXA_OK : VEXA_SERVER_NOT_CONNECTED;
}

vexa_status vexaClientLink::sendFrame(const uint8_t* frame, size_t length, int32_t mode, bool allowReconnect) {
    std::lock_guard<vexaLinkLock> g(linkLock_);
    traceOut(frame, length);
    return writeFrameLocked(frame, length, mode, allowReconnect);
}

vexa_status vexaClientLink::sendPing() {
    // Not into the handshake of a reconnect in progress.
    if (state_ != VEXA_LINK_CONNECTED) return VEXA_IO_FAILED;
    return writeAll(kPingFrame, sizeof kPingFrame);
}

vexa_status vexaClientLink::sendFlowResponse() {
    vexa_status st = writeAll(kFlowResponseFrame, sizeof kFlowResponseFrame);
    if (st == VEXA_OK) bytesSent_ += sizeof kFlowResponseFrame;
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
    // A sender waiting for a reconnect that will not come.
    linkLock_.notifyAll();
}

void vexaClientLink::readerThread() {
    readerId_ = std::this_thread::get_id();
    vexaThreadErrorContext context;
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
        if (isIoFailure(st)) {
            if (state_ != VEXA_LINK_CONNECTED) break;
            vexa_status rc = VEXA_SERVER_NOT_CONNECTED;
            bool closing = false;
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
                    if (rc != VEXA_OK) state_ = VEXA_LINK_CLOSED;
                }
                ++reconnects_;
            }
            if (closing) break;
            if (rc == VEXA_OK) {
                owner_->linkSwitched(*this);
                continue;
            }
        } else {
            std::lock_guard<vexaLinkLock> g(linkLock_);
            closeSocket();
            state_ = VEXA_LINK_CLOSED;
        }
        shutdownSignal();
        disconnect();
        owner_->linkLost(*this, st);
        break;
    }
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

void vexaClientLink::closeSocket() {
    std::lock_guard<std::mutex> g(writeMutex_);
    int fd = fd_.load();
    if (fd >= 0 && !socketShut_) ::shutdown(fd, SHUT_RDWR);
    socketShut_ = true;
}

void vexaClientLink::cancelConnect() {
    {
        std::lock_guard<std::mutex> g(writeMutex_);
        cancelled_ = true;
    }
    closeSocket();
}

// The descriptor itself is closed only when no reader can be blocked on it,
// so that its number is never reused under a running recv.
void vexaClientLink::releaseSocket() {
    std::lock_guard<std::mutex> g(writeMutex_);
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
        std::lock_guard<vexaLinkLock> g(linkLock_);
        state_ = VEXA_LINK_CLOSED;
        closeSocket();
    }
    if (isReaderThread()) return;
    std::unique_lock<std::mutex> lock(startMutex_);
    if (readerRunning_ && !reconnecting_) startCond_.wait(lock, [this] { return !readerRunning_; });
}

void vexaClientLink::destroy() {
    stopLocalPinger();
    stopRenegotiator();
    closeSocket();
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
