/*
 * Runs a scriptable test broker server. An accept thread takes plain and SSL connections. Each
 * Link gets a reader thread (serveLink), which performs the handshake, reads frames and passes
 * them to handleFrame, and its own writer thread, which drains queued output. Writes try the
 * socket directly first; while the reader thread handles frames, writes are deferred per thread
 * and flushed before the reader next blocks. A tick thread sends heartbeats, delayed replies and
 * scheduled tasks. mu guards the server's shared fields, and broker->mu guards broker state; the
 * TestServer methods set overrides under mu or write to the chosen links.
 */
#include "server.h"
#include "shared_state.h"
#include "wire.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace vexts {

// Points into the reader's frame buffer only while handleFrame runs, and is cleared right after,
// so it never refers to a buffer that is about to be reused.
thread_local FrameBytes currentFrame;

// ---- Link ----

Link::~Link() {
    // For an SSL link, fd is the plain side that TlsPump::start handed back.
    if (fd >= 0) ::close(fd);
}

namespace {

// The reader thread's deferral: on, and the links it queued bytes on.
thread_local bool deferring = false;
// A link is queued here at most once, guarded by its flushDue flag; the shared pointers keep each
// link alive until it is flushed.
thread_local std::vector<std::shared_ptr<Link>> deferredLinks;

}  // namespace

// Deferral is per thread: only the calling reader thread defers its writes.
void Link::deferWrites() { deferring = true; }

void Link::endDeferring() {
    // Flushes before turning deferral off, so nothing queued is left behind.
    flushDeferred();
    deferring = false;
}

void Link::flushDeferred() {
    if (deferredLinks.empty()) return;
    std::vector<std::shared_ptr<Link>> links;
    links.swap(deferredLinks);
    for (auto& l : links) {
        // Clearing flushDue under the link's outMu lets the next deferred write queue the link
        // again.
        std::lock_guard lock(l->outMu);
        l->flushDue = false;
        l->drainLocked();
    }
    links.clear();
    if (deferredLinks.empty()) deferredLinks.swap(links);  // keeps the capacity
}

// Returns false only when the link is broken or its writer has stopped; otherwise the bytes are
// sent or queued. accepted counts every byte taken in, even if a later send fails.
bool Link::write(const void* bytes, size_t size) {
    auto p = static_cast<const uint8_t*>(bytes);
    // onWrite sees the bytes before any lock is taken, even when the link turns out to be broken.
    if (onWrite) onWrite(p, size);
    writes.fetch_add(1, std::memory_order_relaxed);
    std::lock_guard lock(outMu);
    if (broken || writerStop) return false;
    accepted += size;
    if (deferring) {
        out.insert(out.end(), p, p + size);
        if (!flushDue) {
            // A link that no owner holds any more (self has expired) cannot be queued, so its
            // bytes are drained at once.
            if (auto me = self.lock()) {
                flushDue = true;
                deferredLinks.push_back(std::move(me));
            } else {
                drainLocked();
            }
        }
        return true;
    }
    // Bytes are sent directly only when nothing is queued and the writer thread is idle; otherwise
    // new bytes could overtake queued ones.
    if (out.empty() && !writerBusy && !closeWhenFlushed) {
        // Nothing queued: try the socket directly, without blocking.
        std::unique_lock wl(writeMu, std::try_to_lock);
        // If another thread holds writeMu (the writer thread or sendRaw), the try-lock fails and
        // the bytes are queued rather than waiting.
        while (wl.owns_lock() && size > 0) {
            ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0 && errno == EINTR) continue;
            // A full socket buffer ends the direct attempt, and the rest is left for the blocking
            // writer thread.
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
            if (n <= 0) {
                broken = true;
                return false;
            }
            p += n;
            size -= static_cast<size_t>(n);
        }
        if (size == 0) return true;
    }
    // After a partial send, p and size point at the unsent tail, which is what gets queued here.
    out.insert(out.end(), p, p + size);
    outCv.notify_one();
    return true;
}

// The caller holds outMu. Sends as much of out as the socket takes without blocking, erases the
// sent prefix and wakes the writer thread for the rest; for example, 100 queued bytes with 60
// accepted leaves 40 queued and a notify.
void Link::drainLocked() {
    if (out.empty() || broken || writerStop) return;
    if (!writerBusy && !closeWhenFlushed) {
        std::unique_lock wl(writeMu, std::try_to_lock);
        size_t done = 0;
        while (wl.owns_lock() && done < out.size()) {
            ssize_t n = ::send(fd, out.data() + done, out.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
            if (n <= 0) {
                broken = true;
                out.clear();
                return;
            }
            done += static_cast<size_t>(n);
        }
        out.erase(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(done));
        if (out.empty()) return;
    }
    outCv.notify_one();
}

// Sends all the bytes, blocking as needed; the caller must hold writeMu so that frames do not
// interleave. Returns false on any error or on a send of zero bytes.
bool Link::writeLocked(const void* bytes, size_t size) {
    auto p = static_cast<const uint8_t*>(bytes);
    while (size > 0) {
        ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

void Link::startWriter() {
    // stopWriter joins this thread; a Link destroyed while the thread is still joinable would call
    // std::terminate.
    writer = std::thread([this] { writerLoop(); });
}

void Link::stopWriter() {
    {
        std::lock_guard lock(outMu);
        writerStop = true;
        outCv.notify_all();
    }
    if (writer.joinable()) writer.join();
}

// Asks the writer thread to shut the socket down once everything queued has been written; from
// then on, write stops sending directly because it sees closeWhenFlushed.
void Link::shutdownAfterFlush() {
    std::lock_guard lock(outMu);
    closeWhenFlushed = true;
    outCv.notify_all();
}

// Swaps the whole queue into batch so that outMu is free during the blocking send; meanwhile
// writerBusy keeps write() from sending directly, which would reorder bytes.
void Link::writerLoop() {
    std::vector<uint8_t> batch;
    std::unique_lock lock(outMu);
    for (;;) {
        outCv.wait(lock, [this] { return writerStop || !out.empty() || closeWhenFlushed; });
        if (writerStop) return;
        if (out.empty()) {  // closeWhenFlushed with nothing left
            closeWhenFlushed = false;
            lock.unlock();
            shutdown();
            lock.lock();
            continue;
        }
        batch.swap(out);
        writerBusy = true;
        lock.unlock();
        bool ok;
        {
            std::lock_guard wl(writeMu);
            ok = writeLocked(batch.data(), batch.size());
        }
        batch.clear();
        lock.lock();
        writerBusy = false;
        // A failed send marks the link broken and drops whatever remains queued, so later writes
        // return false.
        if (!ok) {
            broken = true;
            out.clear();
        }
    }
}

// Drains this link's deferred bytes first so they are not lost, then shuts down both directions;
// the reader's recv then returns and serveLink ends. The descriptor stays open until the Link is
// destroyed.
void Link::shutdown() {
    {
        std::lock_guard lock(outMu);
        if (flushDue) drainLocked();
    }
    ::shutdown(fd, SHUT_RDWR);
}

// Buffered reads from one socket: small frames take one system call, large
// ones are read straight into their destination.
class Reader {
public:
    explicit Reader(int fd) : fd_(fd), buf_(kSize) {}

    // Returns false on end of stream or on error, possibly with part of dst already filled.
    bool readExact(uint8_t* dst, size_t n) {
        while (n > 0) {
            if (pos_ < fill_) {
                size_t take = std::min(n, fill_ - pos_);
                std::memcpy(dst, buf_.data() + pos_, take);
                pos_ += take;
                dst += take;
                n -= take;
                continue;
            }
            pos_ = fill_ = 0;
            // About to wait for input: what the frames served so far sent goes out now.
            Link::flushDeferred();
            // A read of at least 64 KiB bypasses the buffer and goes straight into dst; smaller
            // reads fill the buffer and are copied out of it.
            bool direct = n >= kSize;
            ssize_t got = ::recv(fd_, direct ? dst : buf_.data(), direct ? n : kSize, 0);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return false;
            if (direct) {
                dst += got;
                n -= static_cast<size_t>(got);
            } else {
                fill_ = static_cast<size_t>(got);
            }
        }
        return true;
    }

private:
    static constexpr size_t kSize = 65536;
    int fd_;
    std::vector<uint8_t> buf_;
    size_t pos_ = 0, fill_ = 0;
};

// ---- Impl ----

TestServer::Impl::Impl(ServerOptions o) : opt(std::move(o)) {
    // A broker passed in the options is used as it is; otherwise a new one is made.
    broker = opt.broker ? opt.broker : makeBroker();
    registerLifecycleHandlers(dispatch);
    registerBrokerHandlers(dispatch);
}

// Does nothing unless logging is on; the message is cut to fit the 4096-byte buffer.
void TestServer::Impl::log(const char* format, ...) const {
    if (!opt.log) return;
    char line[4096];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    auto now = std::chrono::system_clock::now();
    std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    // The sub-second part for the .mmm stamp; 12345 ms since the epoch gives 345.
    auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm local{};
    localtime_r(&seconds, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    // One write a line, so that lines of different links never interleave.
    std::fprintf(stderr, "%s.%03lld [testserver:%u] %s\n", stamp, static_cast<long long>(millis),
                 static_cast<unsigned>(boundPort), line);
}

// Kinds 1 to 6 are all data messages, just as serveLink treats them.
const char* frameKindName(int kind) {
    switch (kind) {
    case ReceivedFrame::kPing: return "ping";
    case 1: case 2: case 3: case 4: case 5: case 6: return "message";
    case wire::kAcknowledge: return "acknowledge";
    case wire::kSuccess: return "success";
    case wire::kFailure: return "failure";
    case wire::kLogin: return "login";
    case wire::kClose: return "close connection";
    case wire::kStart: return "start connection";
    case wire::kStop: return "stop connection";
    case wire::kCreateSession: return "create session";
    case wire::kCloseSession: return "close session";
    case wire::kRecover: return "recover session";
    case wire::kCommit: return "commit";
    case wire::kRollback: return "rollback";
    case wire::kCreateConsumer: return "create consumer";
    case wire::kCloseConsumer: return "close consumer";
    case wire::kCreateProducer: return "create producer";
    case wire::kCloseProducer: return "close producer";
    case wire::kUnsubscribe: return "unsubscribe";
    case wire::kStartDelivery: return "start delivery";
    case wire::kStopDelivery: return "stop delivery";
    case wire::kReceiveSync: return "receive without wait";
    case wire::kFlowRequest: return "flow-control request";
    case wire::kFlowResponse: return "flow-control response";
    case wire::kCreateBrowser: return "create browser";
    case wire::kBrowse: return "browse";
    case wire::kDeleteTemp: return "delete temporary destination";
    case wire::kSetClientId: return "set client ID";
    case wire::kCreateTemp: return "create temporary destination";
    case wire::kRenegotiateRequest: return "SSL renegotiation request";
    case wire::kRenegotiateBegin: return "SSL renegotiation begin";
    case wire::kRenegotiateEnd: return "SSL renegotiation end";
    case wire::kDropSsl: return "drop SSL";
    case wire::kAsyncCommand: return "asynchronous command";
    default: return "unknown kind";
    }
}

void TestServer::Impl::logOutgoing(LinkId link, const uint8_t* bytes, size_t size) const {
    // A write holds whole frames, except for the handshake's 12 bytes.
    while (size > 0) {
        // Each frame starts with its total length and four magic bytes. A total of exactly 8 is a
        // bare ping; longer frames carry their kind at byte 8 and a request ID at bytes 9 to 12.
        uint32_t total = size >= 8 ? wire::getU32(bytes) : 0;
        // Once something does not read as a whole frame, the rest of the write is logged as one
        // block and not parsed further.
        if (size < 8 || total < 8 || total > size || std::memcmp(bytes + 4, wire::kMagic, 4) != 0) {
            log("link %lld -> %zu bytes (handshake or part of a frame)", static_cast<long long>(link), size);
            return;
        }
        int kind = total == 8 ? ReceivedFrame::kPing : bytes[8];
        int32_t requestId = total >= 13 ? static_cast<int32_t>(wire::getU32(bytes + 9)) : 0;
        if (total == 8) {
            log("link %lld -> ping", static_cast<long long>(link));
        } else {
            log("link %lld -> %s (kind %d) req %d, %u bytes", static_cast<long long>(link), frameKindName(kind),
                kind, requestId, total);
        }
        bytes += total;
        size -= total;
    }
}

namespace {

// A listening socket on host:port; throws with the reason.
int listenOn(const std::string& host, uint16_t port, uint16_t* bound) {
    // IPv4 only, and host must be a numeric address, since inet_pton accepts no host names.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    if (::inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1) {
        ::close(fd);
        throw std::runtime_error("bad listen address " + host);
    }
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 128) != 0) {
        std::string why = std::strerror(errno);
        ::close(fd);
        throw std::runtime_error("cannot listen on " + host + ":" + std::to_string(port) + ": " + why);
    }
    // Port 0 asks the system for a free port; getsockname reports the port actually bound.
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    *bound = ntohs(addr.sin_port);
    return fd;
}

}  // namespace

// lifeMu serializes start and stop; calling start while the server is running does nothing.
void TestServer::Impl::start() {
    std::lock_guard life(lifeMu);
    {
        std::lock_guard lock(mu);
        if (running) return;
    }
    if (!opt.stateFile.empty()) {
        // Taking over: the state another server left (the broker's lock comes before mu).
        std::string why;
        std::lock_guard state(broker->mu);
        if (!loadBrokerState(*broker, opt.stateFile, &why)) throw std::runtime_error(why);
    }
    std::lock_guard lock(mu);
    std::shared_ptr<TlsContext> context;
    if (opt.ssl) context = std::make_shared<TlsContext>(*opt.ssl);
    uint16_t port = 0, sslPort = 0;
    // Each failure from here on closes whatever was already opened before throwing, so running
    // stays false.
    int fd = listenOn(opt.host, opt.port, &port);
    int sslFd = -1;
    if (context) {
        try {
            sslFd = listenOn(opt.host, opt.ssl->port, &sslPort);
        } catch (...) {
            ::close(fd);
            throw;
        }
    }
    if (::pipe2(wakePipe, O_CLOEXEC) != 0) {
        ::close(fd);
        if (sslFd >= 0) ::close(sslFd);
        throw std::runtime_error("pipe failed");
    }
    listenFd = fd;
    boundPort = port;
    sslListenFd = sslFd;
    sslBoundPort = sslPort;
    tlsContext = std::move(context);
    running = true;
    stopping = false;
    stoppingSeen = false;
    // Both threads start last, once the listeners, the wake pipe and the flags are all set.
    acceptThread = std::thread([this] { acceptLoop(); });
    tickThread = std::thread([this] { tickLoop(); });
}

// The order matters. The wake pipe ends the accept thread, so no new link appears. Links are then
// taken out of the list and the tick thread is woken so it can exit. Only after that are the links
// shut down and their threads joined, outside mu, because serveLink takes mu on its way out.
void TestServer::Impl::stop() {
    std::lock_guard life(lifeMu);
    std::vector<std::shared_ptr<Link>> all;
    {
        std::lock_guard lock(mu);
        if (!running) return;
        stopping = true;
        stoppingSeen = true;
    }
    char b = 1;
    // Retries only on EINTR; a single byte is enough for poll to report the pipe.
    while (::write(wakePipe[1], &b, 1) < 0 && errno == EINTR) {
    }
    acceptThread.join();
    {
        std::lock_guard lock(mu);
        all.swap(links);
        tick.notify_all();
        changed.notify_all();
    }
    tickThread.join();
    for (auto& l : all) l->shutdown();
    for (auto& l : all)
        if (l->thread.joinable()) l->thread.join();
    ::close(listenFd);
    if (sslListenFd >= 0) ::close(sslListenFd);
    ::close(wakePipe[0]);
    ::close(wakePipe[1]);
    listenFd = sslListenFd = wakePipe[0] = wakePipe[1] = -1;
    std::lock_guard lock(mu);
    // Pending delayed replies and tasks are dropped, not run.
    scheduled.clear();
    tasks.clear();
    running = false;
}

void TestServer::Impl::acceptLoop() {
    for (;;) {
        pollfd fds[3] = {{wakePipe[0], POLLIN, 0}, {listenFd, POLLIN, 0}, {sslListenFd, POLLIN, 0}};
        // Polls the wake pipe, the plain listener and, when there is one, the SSL listener. Any
        // event on the pipe, or a poll error other than EINTR, ends the loop.
        if (::poll(fds, sslListenFd >= 0 ? 3 : 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[0].revents) return;
        for (int i = 1; i <= 2; ++i) {
            if (fds[i].fd < 0 || (fds[i].revents & POLLIN) == 0) continue;
            int fd = ::accept4(fds[i].fd, nullptr, nullptr, SOCK_CLOEXEC);
            // A failed accept is skipped, and the loop polls again.
            if (fd < 0) continue;
            int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            accepted(fd, i == 2);
        }
    }
}

void TestServer::Impl::accepted(int fd, bool ssl) {
    auto link = std::make_shared<Link>();
    if (ssl) {
        int plain = -1;
        link->tls = TlsPump::start(tlsContext, fd, &plain, [this](const std::string& line) { log("%s", line.c_str()); });
        // A connection whose TLS start fails is dropped without becoming a link.
        if (!link->tls) return;
        fd = plain;
    }
    link->fd = fd;
    // self is a weak reference to the link itself; write and respond use it to queue the link
    // without the link owning itself.
    link->self = link;
    if (opt.log) {
        // The link's ID is given below; the log reads it at each write.
        link->onWrite = [this, self = link.get()](const uint8_t* bytes, size_t size) {
            logOutgoing(self->id, bytes, size);
        };
    }
    std::vector<std::shared_ptr<Link>> finished;
    {
        std::lock_guard lock(mu);
        if (stopping) return;  // the link's destructor closes the socket
        link->id = nextLink++;
        // Finished links are removed on each new accept, so the list does not keep growing;
        // stable_partition keeps the live ones in order, and the finished threads are joined after
        // mu is released.
        auto ended = std::stable_partition(links.begin(), links.end(),
                                           [](const auto& l) { return !l->done.load(); });
        finished.assign(std::make_move_iterator(ended), std::make_move_iterator(links.end()));
        links.erase(ended, links.end());
        links.push_back(link);
        link->thread = std::thread([this, link] { serveLink(link); });
    }
    for (auto& l : finished) l->thread.join();
    log("%slink %lld accepted", ssl ? "SSL " : "", static_cast<long long>(link->id));
}

// Counts renegotiations requested, not renegotiations completed.
bool TestServer::Impl::renegotiate(Link& link) {
    if (!link.tls) return false;
    link.tls->renegotiate();
    ++sslRenegotiations;
    return true;
}

// Wakes every 200 ms at most, or sooner for the earliest heartbeat, delayed reply or task that
// falls due. Due items are collected under mu, then written and run with mu released, after which
// the loop rescans without waiting.
void TestServer::Impl::tickLoop() {
    std::unique_lock lock(mu);
    while (!stopping) {
        auto now = Clock::now();
        auto wake = now + std::chrono::milliseconds(200);
        std::vector<std::pair<std::shared_ptr<Link>, std::vector<uint8_t>>> out;
        for (auto& l : links) {
            // Heartbeats go only to logged-in links with a positive interval, and only while
            // heartbeatsOn is set.
            if (!l->loggedIn || l->beatSeconds <= 0 || !heartbeatsOn) continue;
            if (now >= l->nextBeat) {
                auto p = wire::ping();
                out.emplace_back(l, std::vector<uint8_t>(p.begin(), p.end()));
                l->nextBeat = now + std::chrono::seconds(l->beatSeconds);
            }
            wake = std::min(wake, l->nextBeat);
        }
        for (auto it = scheduled.begin(); it != scheduled.end();) {
            if (now >= it->due) {
                // A delayed reply whose link is gone is dropped.
                if (auto l = it->link.lock()) out.emplace_back(std::move(l), std::move(it->bytes));
                it = scheduled.erase(it);
            } else {
                wake = std::min(wake, it->due);
                ++it;
            }
        }
        std::vector<std::function<void()>> due;
        for (auto it = tasks.begin(); it != tasks.end();) {
            if (now >= it->due) {
                due.push_back(std::move(it->run));
                it = tasks.erase(it);
            } else {
                wake = std::min(wake, it->due);
                ++it;
            }
        }
        if (!out.empty() || !due.empty()) {
            lock.unlock();
            for (auto& [l, bytes] : out) l->write(bytes);
            for (auto& run : due) run();
            lock.lock();
            continue;
        }
        tick.wait_until(lock, wake);
    }
}

// In silent mode the link never answers and just reads until the connection ends. Otherwise it
// waits out helloDelay (cut short by stop), checks the 12-byte client hello unless this is tcp2
// without TLS, sends the server hello and checks the client's 12-byte answer.
bool TestServer::Impl::handshake(Link& link, Reader& in) {
    std::chrono::milliseconds delay;
    {
        std::unique_lock lock(mu);
        if (silent) {
            lock.unlock();
            // Swallow whatever arrives until the peer or a stop closes the socket.
            uint8_t sink[256];
            while (in.readExact(sink, 1)) {
            }
            return false;
        }
        delay = helloDelay;
    }
    if (delay.count() > 0) {
        std::unique_lock lock(mu);
        changed.wait_for(lock, delay, [this] { return stopping; });
        if (stopping) return false;
    }
    uint8_t got[12];
    if (!opt.tcp2 || link.tls) {  // SSL links always say hello
        if (!in.readExact(got, 12)) return false;
        auto want = wire::clientHello();
        if (std::memcmp(got, want.data(), 12) != 0) {
            log("link %lld: bad client hello", static_cast<long long>(link.id));
            return false;
        }
    }
    if (!link.write(wire::serverHello(opt.helloFirst, opt.protocolLevel, opt.handshakeT))) return false;
    if (!in.readExact(got, 12)) return false;
    auto want = wire::clientAnswer(opt.handshakeT, link.tls != nullptr);
    if (std::memcmp(got, want.data(), 12) != 0) {
        log("link %lld: bad handshake answer", static_cast<long long>(link.id));
        return false;
    }
    std::lock_guard lock(mu);
    link.handshakeDone = true;
    return true;
}

// Reader thread for one link. Frames are read whole into a reused buffer, parsed and handled. The
// loop ends on end of stream, a corrupt header, a stop or a well-formed close request. The link is
// then shut down, its writer thread joined, and its connection's live-link count reduced.
void TestServer::Impl::serveLink(std::shared_ptr<Link> link) {
    link->startWriter();
    Reader in(link->fd);
    if (handshake(*link, in)) {
        Link::deferWrites();
        std::vector<uint8_t> frame(2048);
        uint64_t quickAckAt = UINT64_MAX;  // the link's write count at the last quick acknowledgement
        for (;;) {
            uint8_t head[wire::kHeaderSize];
            if (!in.readExact(head, sizeof head)) break;
            uint32_t total = wire::getU32(head);
            // A bad magic, or a length outside the range from the header size to kMaxFrame, leaves
            // no way to find the next frame, so the link closes.
            if (std::memcmp(head + 4, wire::kMagic, 4) != 0 || total < wire::kHeaderSize ||
                total > wire::kMaxFrame) {
                log("link %lld: corrupt frame header (length %u), closing", static_cast<long long>(link->id),
                    total);
                break;
            }
            // The buffer only grows, to the largest frame seen. Each frame is copied whole, header
            // included, so parseFrame sees the complete frame.
            if (frame.size() < total) frame.resize(total);
            std::memcpy(frame.data(), head, sizeof head);
            if (!in.readExact(frame.data() + wire::kHeaderSize, total - wire::kHeaderSize)) break;
            ReceivedFrame f;
            f.link = link->id;
            if (opt.recordFrames) f.at = Clock::now();  // read only from the record
            std::string why;
            if (!opt.recordFrames && total >= 13 && frame[8] >= 1 && frame[8] <= 6) {
                // Data messages are read by the broker itself; unrecorded, they need no split here.
                f.kind = frame[8];
                f.requestId = static_cast<int32_t>(wire::getU32(frame.data() + 9));
            } else if (!wire::parseFrame(frame.data(), total, f, &why)) {
                log("link %lld: malformed frame: %s", static_cast<long long>(link->id), why.c_str());
            }
            // Flow responses keep their raw bytes even when frames are not recorded, because
            // handleFrame recognizes the 9-byte form by the size of raw.
            if (opt.recordFrames || f.kind == ReceivedFrame::kFlowResponse)
                f.raw.assign(frame.data(), frame.data() + total);
            broker->bytesIn.fetch_add(total - wire::kHeaderSize, std::memory_order_relaxed);
            currentFrame = {frame.data(), total};
            uint64_t writesBefore = link->writes.load(std::memory_order_relaxed);
            handleFrame(*link, f);
            currentFrame = {};
            // A stream of sends that are not answered leaves the socket in
            // delayed-acknowledgement mode from the last reply; a client with a
            // small send buffer would then stall until the acknowledgement
            // timer fires. Acknowledge at once, once after each reply.
            uint64_t writesAfter = link->writes.load(std::memory_order_relaxed);
            // Only unanswered data messages with request ID 0 trigger this, and only once after
            // each reply: quickAckAt blocks a second setsockopt until the link writes again.
            if (f.kind >= 1 && f.kind <= 6 && f.requestId == 0 && writesAfter == writesBefore &&
                writesAfter != quickAckAt) {
                int one = 1;
                ::setsockopt(link->fd, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
                quickAckAt = writesAfter;
            }
            // A malformed close frame does not end the link; it gets the malformed-request reply
            // instead.
            if (stoppingSeen.load() || (f.kind == wire::kClose && !f.malformed)) break;
        }
    }
    // What the connection's end sends (its messages redelivered to other
    // consumers) goes out at once.
    Link::endDeferring();
    link->shutdown();
    link->stopWriter();
    int64_t conid = 0;
    {
        std::lock_guard lock(mu);
        // loggedIn is cleared under mu, so targets and waitLoggedIn stop counting this link.
        if (link->loggedIn) conid = link->conid;
        link->loggedIn = false;
    }
    if (conid) {
        std::lock_guard lock(broker->mu);
        auto it = broker->connections.find(conid);
        if (it != broker->connections.end() && it->second.liveLinks > 0) {
            it->second.liveLinks--;
            // Without fault tolerance nobody comes back for this connection:
            // its messages return to their queues and its temporaries die.
            if (it->second.liveLinks == 0 && !it->second.faultTolerant) broker->forget(conid);
        }
    }
    // State is saved only for links that had logged in.
    if (conid) saveState();
    log("link %lld closed", static_cast<long long>(link->id));
    std::lock_guard lock(mu);
    // done is set last, so accepted joins this thread only once it has nothing left to touch.
    link->done = true;
    changed.notify_all();
}

// Under mu it records the connection, counts 9-byte flow responses, takes any reply rule set for
// the kind (removing one-shot rules) and records the frame. Outside mu it runs the handler unless
// a rule decides the reply, saves state, replies and then runs the reply's follow-up.
void TestServer::Impl::handleFrame(Link& link, ReceivedFrame& f) {
    ReplyRule rule;
    {
        std::lock_guard lock(mu);
        f.conid = link.loggedIn ? link.conid : 0;
        if (f.kind == ReceivedFrame::kFlowResponse && f.raw.size() == 9) ++flowResponses;
        // Malformed frames never consume a reply rule.
        if (f.kind >= 0 && !f.malformed) {
            auto r = rules.find(f.kind);
            if (r != rules.end()) {
                rule = r->second;
                if (rule.once) rules.erase(r);
            }
        }
        if (opt.log)
            log("link %lld <- %s (kind %d) req %d %s%s", static_cast<long long>(link.id), frameKindName(f.kind),
                f.kind, f.requestId, f.props.toString().c_str(), f.malformed ? " (malformed)" : "");
        if (opt.recordFrames) {
            frames.push_back(f);
            changed.notify_all();
        } else if (f.kind == ReceivedFrame::kFlowResponse) {
            changed.notify_all();
        }
    }
    // Pings and 9-byte flow responses get no reply.
    if (f.kind == ReceivedFrame::kPing) return;
    if (f.kind == ReceivedFrame::kFlowResponse && f.raw.size() == 9) return;
    if (f.malformed) {
        respond(link, f, Reply::fail(5, std::string("Malformed request")), rule);
        return;
    }
    using A = ReplyRule::Action;
    Reply reply;
    if (rule.action == A::Fail || rule.action == A::Drop || rule.action == A::WrongKind ||
        rule.action == A::Custom) {
        reply = Reply::bare();  // the rule decides; the request has no effect
    } else if (Handler h = dispatch.handlers[static_cast<size_t>(f.kind)]) {
        reply = h(*this, link, f);
    } else {
        reply = Reply::fail(1, "Unsupported request kind " + std::to_string(f.kind));
    }
    if (f.kind == wire::kLogin && opt.log && (reply.kind == Reply::Kind::Fail || rule.action == A::Fail)) {
        bool byRule = rule.action == A::Fail;
        log("link %lld login refused: user \"%s\", error %d %s", static_cast<long long>(link.id),
            f.props.text("user").value_or("anonymous").c_str(), byRule ? rule.err : reply.err,
            (byRule ? rule.desc : reply.desc).value_or("").c_str());
    }
    auto then = std::move(reply.then);
    saveState();  // what the reply confirms is on file before the client hears of it
    respond(link, f, std::move(reply), rule);
    if (then) {
        // The follow-up runs only after the client has its reply, and its effects are saved as
        // well.
        then();
        saveState();
    }
}

// A failure is only printed to stderr; the request still gets its reply.
void TestServer::Impl::saveState() {
    if (opt.stateFile.empty()) return;
    std::string why;
    std::lock_guard lock(broker->mu);
    if (!saveBrokerState(*broker, opt.stateFile, &why)) std::fprintf(stderr, "vexa-testserver: %s\n", why.c_str());
}

namespace {

// Any kind that is neither Fail nor Fields becomes a bare success.
std::vector<uint8_t> replyBytes(int32_t requestId, const Reply& reply) {
    if (reply.kind == Reply::Kind::Fail) return wire::failure(requestId, reply.err, reply.desc);
    if (reply.kind == Reply::Kind::Fields) return wire::controlFrame(wire::kSuccess, requestId, reply.props);
    auto b = wire::bareSuccess(requestId);
    return std::vector<uint8_t>(b.begin(), b.end());
}

}  // namespace

// Tasks scheduled while the server is stopped or stopping are dropped; the tick thread runs due
// tasks without holding mu.
void TestServer::Impl::schedule(std::chrono::milliseconds delay, std::function<void()> run) {
    std::lock_guard lock(mu);
    if (stopping || !running) return;
    tasks.push_back({Clock::now() + delay, std::move(run)});
    tick.notify_all();
}

int64_t TestServer::Impl::conidOf(const Link& link) const {
    std::lock_guard lock(mu);
    return link.loggedIn ? link.conid : 0;
}

// A Drop rule or a Close reply shuts the link down without answering. Withhold, a None reply or
// request ID 0 sends nothing. Fail, WrongKind and Custom build the rule's frame in place of the
// handler's. A Delay with a positive time hands the bytes to the tick thread.
void TestServer::Impl::respond(Link& link, const ReceivedFrame& f, Reply reply, const ReplyRule& rule) {
    using A = ReplyRule::Action;
    if (rule.action == A::Drop) {
        link.shutdown();
        return;
    }
    if (reply.kind == Reply::Kind::Close) {
        link.shutdown();
        return;
    }
    // Request ID 0 asks for no reply.
    if (f.requestId == 0 || reply.kind == Reply::Kind::None || rule.action == A::Withhold) return;
    std::vector<uint8_t> bytes;
    switch (rule.action) {
    case A::Fail: bytes = wire::failure(f.requestId, rule.err, rule.desc); break;
    case A::WrongKind: bytes = wire::controlFrame(rule.kind, f.requestId, Props{}); break;
    case A::Custom: bytes = wire::controlFrame(wire::kSuccess, f.requestId, rule.props); break;
    default: bytes = replyBytes(f.requestId, reply);
    }
    if (rule.action == A::Delay && rule.delayMs > 0) {
        std::lock_guard lock(mu);
        // link.self is weak, so a delayed reply does not keep the link alive.
        scheduled.push_back({Clock::now() + std::chrono::milliseconds(rule.delayMs), link.self, std::move(bytes)});
        tick.notify_all();
        return;
    }
    link.write(bytes);
}

// kAllLinks picks every live link, or only the logged-in ones when asked; any other ID picks that
// one link, whether logged in or not.
std::vector<std::shared_ptr<Link>> TestServer::Impl::targets(LinkId id, bool loggedInOnly) const {
    std::vector<std::shared_ptr<Link>> out;
    std::lock_guard lock(mu);
    for (const auto& l : links) {
        if (l->done) continue;
        if (id == kAllLinks ? (!loggedInOnly || l->loggedIn) : l->id == id) out.push_back(l);
    }
    return out;
}

void TestServer::Impl::sendTo(LinkId id, const std::vector<uint8_t>& bytes, bool loggedInOnly) {
    for (auto& l : targets(id, loggedInOnly)) l->write(bytes);
}

// ---- TestServer ----

TestServer::TestServer(ServerOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}
// Stopping in the destructor joins every thread before Impl is destroyed.
TestServer::~TestServer() { impl_->stop(); }

void TestServer::start() { impl_->start(); }
void TestServer::stop() { impl_->stop(); }

bool TestServer::running() const {
    std::lock_guard lock(impl_->mu);
    return impl_->running;
}

uint16_t TestServer::port() const {
    std::lock_guard lock(impl_->mu);
    return impl_->boundPort;
}

// Built from port(), so before start the port reads as 0.
std::string TestServer::url() const {
    return std::string(impl_->opt.tcp2 ? "tcp2://" : "tcp://") + impl_->opt.host + ":" + std::to_string(port());
}

uint16_t TestServer::sslPort() const {
    std::lock_guard lock(impl_->mu);
    return impl_->sslBoundPort;
}

std::string TestServer::sslUrl(const std::string& host) const {
    uint16_t p = sslPort();
    // Empty when no SSL listener was started.
    return p == 0 ? std::string() : "ssl://" + host + ":" + std::to_string(p);
}

size_t TestServer::renegotiateSsl(LinkId link) {
    size_t asked = 0;
    for (auto& l : impl_->targets(link, true))
        if (impl_->renegotiate(*l)) ++asked;
    return asked;
}

int TestServer::sslRenegotiations() const { return impl_->sslRenegotiations.load(); }
int TestServer::sslDrops() const { return impl_->sslDrops.load(); }

std::shared_ptr<Broker> TestServer::broker() const { return impl_->broker; }

void TestServer::addUser(const std::string& name, const std::string& password) {
    std::lock_guard lock(impl_->broker->mu);
    impl_->broker->users[name] = password;
}

void TestServer::removeUser(const std::string& name) {
    std::lock_guard lock(impl_->broker->mu);
    impl_->broker->users.erase(name);
}

std::vector<LinkInfo> TestServer::links() const {
    std::vector<LinkInfo> out;
    std::lock_guard lock(impl_->mu);
    for (const auto& l : impl_->links)
        out.push_back({l->id, l->conid, l->user, l->clientId, l->handshakeDone, l->loggedIn, !l->done});
    return out;
}

bool TestServer::waitLoggedIn(size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(impl_->mu);
    // Returns whether at least count links were logged in before the timeout ran out.
    return impl_->changed.wait_for(lock, timeout, [&] {
        return static_cast<size_t>(std::count_if(impl_->links.begin(), impl_->links.end(),
                                                 [](const auto& l) { return l->loggedIn; })) >= count;
    });
}

void TestServer::drop(LinkId link) {
    // Only shuts the sockets down; each reader thread then ends and cleans up its own link.
    for (auto& l : impl_->targets(link, false)) l->shutdown();
}

void TestServer::setHeartbeats(bool on) {
    std::lock_guard lock(impl_->mu);
    impl_->heartbeatsOn = on;
    impl_->tick.notify_all();
}

void TestServer::refuseNextLogin(int err, std::optional<std::string> desc) {
    std::lock_guard lock(impl_->mu);
    impl_->refuseLogin = std::make_pair(err, std::move(desc));
}

void TestServer::omitLoginField(const std::string& name) {
    std::lock_guard lock(impl_->mu);
    impl_->omitFields.insert(name);
}

void TestServer::setLoginField(const std::string& name, Value value) {
    std::lock_guard lock(impl_->mu);
    // Setting a field undoes an earlier omit of the same name.
    impl_->omitFields.erase(name);
    impl_->extraFields.set(name, std::move(value));
}

void TestServer::setClockSkew(int64_t ms) {
    std::lock_guard lock(impl_->mu);
    impl_->clockSkew = ms;
}

void TestServer::clearLoginOverrides() {
    std::lock_guard lock(impl_->mu);
    impl_->omitFields.clear();
    impl_->extraFields = Props{};
    impl_->clockSkew = 0;
    impl_->refuseLogin.reset();
}

void TestServer::setReplyRule(int kind, ReplyRule rule) {
    std::lock_guard lock(impl_->mu);
    impl_->rules[kind] = std::move(rule);
}

void TestServer::clearReplyRules() {
    std::lock_guard lock(impl_->mu);
    impl_->rules.clear();
}

void TestServer::setSilent(bool silent) {
    std::lock_guard lock(impl_->mu);
    impl_->silent = silent;
}

void TestServer::setHelloDelay(std::chrono::milliseconds delay) {
    std::lock_guard lock(impl_->mu);
    impl_->helloDelay = delay;
}

void TestServer::sendPing(LinkId link) {
    auto p = wire::ping();
    impl_->sendTo(link, std::vector<uint8_t>(p.begin(), p.end()));
}

void TestServer::sendBadMagic(LinkId link) {
    auto f = wire::bareSuccess(0);
    // Overwrites bytes 4 and 5, inside the magic that a frame carries at offset 4.
    f[4] = 0x12;
    f[5] = 0x34;
    impl_->sendTo(link, std::vector<uint8_t>(f.begin(), f.end()));
}

void TestServer::sendAbsurdLength(uint32_t length, LinkId link) {
    // Sends only a header that claims length bytes, with no body after it.
    auto h = wire::header(length);
    impl_->sendTo(link, std::vector<uint8_t>(h.begin(), h.end()));
}

void TestServer::sendFlowControlRequest(LinkId link) {
    impl_->sendTo(link, wire::controlFrame(wire::kFlowRequest, 0, Props{}));
}

void TestServer::sendAsyncTrace(int16_t level, LinkId link) {
    Props p;
    p.set("ctrc", Value::shortv(level));
    impl_->sendTo(link, wire::controlFrame(wire::kAsyncCommand, 0, p));
}

void TestServer::sendFrame(int kind, int32_t requestId, const Props& props, LinkId link) {
    impl_->sendTo(link, wire::controlFrame(kind, requestId, props));
}

void TestServer::sendRaw(const std::vector<uint8_t>& bytes, LinkId link, size_t chunk,
                         std::chrono::milliseconds pause) {
    // With no chunk size, or a chunk at least as large as the bytes, they go out as one ordinary
    // write.
    if (chunk == 0 || chunk >= bytes.size()) {
        impl_->sendTo(link, bytes);
        return;
    }
    // When broadcasting, only logged-in links take part.
    for (auto& l : impl_->targets(link, true)) {
        // Hold the write lock throughout so that no other frame lands between the pieces.
        std::lock_guard lock(l->writeMu);
        for (size_t at = 0; at < bytes.size(); at += chunk) {
            // The pause falls between pieces, never before the first one; a failed piece ends the
            // sending to that link.
            if (at > 0 && pause.count() > 0) std::this_thread::sleep_for(pause);
            if (!l->writeLocked(bytes.data() + at, std::min(chunk, bytes.size() - at))) break;
        }
    }
}

std::vector<ReceivedFrame> TestServer::frames() const {
    std::lock_guard lock(impl_->mu);
    return impl_->frames;
}

void TestServer::clearFrames() {
    std::lock_guard lock(impl_->mu);
    impl_->frames.clear();
}

// Returns the first recorded frame that matches, searching every frame kept so far. Frames are
// stored only with recordFrames, so without it this waits out the whole timeout.
std::optional<ReceivedFrame> TestServer::waitFrame(const std::function<bool(const ReceivedFrame&)>& match,
                                                   std::chrono::milliseconds timeout) const {
    std::unique_lock lock(impl_->mu);
    std::optional<ReceivedFrame> found;
    impl_->changed.wait_for(lock, timeout, [&] {
        for (const auto& f : impl_->frames) {
            if (match(f)) {
                found = f;
                return true;
            }
        }
        return false;
    });
    return found;
}

std::optional<ReceivedFrame> TestServer::waitKind(int kind, std::chrono::milliseconds timeout) const {
    return waitFrame([kind](const ReceivedFrame& f) { return f.kind == kind; }, timeout);
}

// Counts 9-byte flow responses, whether frames are recorded or not.
size_t TestServer::flowResponses() const {
    std::lock_guard lock(impl_->mu);
    return impl_->flowResponses;
}

}  // namespace vexts
