// The SSL side of a link: the session set up over each new socket, and the
// renegotiation of its keys when the parameters limit their use by time or
// by bytes, or when the server asks for it.
#include "foundation/error.h"
#include "foundation/globals.h"
#include "foundation/timing.h"
#include "message/message.h"
#include "transport/link.h"
#include "vexa/internal/trace.h"

#include <fcntl.h>

#include <ctime>

namespace vex {

namespace {

constexpr int32_t kRenegotiateBegin = 56;
constexpr int32_t kRenegotiateEnd = 57;
constexpr int32_t kRenegotiatePriority = 9;

int64_t nowSeconds() { return static_cast<int64_t>(std::time(nullptr)); }

}  // namespace

// Startup lock held, socket connected.
vexa_status vexaClientLink::openSSL() {
    vexaSSLConnData* data = owner_ != nullptr ? owner_->linkSSLData() : nullptr;
    if (data == nullptr)
        return _vexaLocalErrorString_Write("_vexaClientLinkSSL_connect", "No SSL parameters for an SSL link"),
               VEXA_SSL_ERROR;
    std::unique_ptr<vexaSSLSession> session;
    sslFailure_.clear();
    vexa_status st = vexaSSLSession::createClient(session, address_.host, *data);
    if (st == VEXA_OK) st = session->handshake(fd_.load());
    if (st != VEXA_OK) {
        if (session) sslFailure_ = session->failure();
        return st;
    }
    {
        std::lock_guard<std::mutex> g(writeMutex_);
        ssl_ = std::move(session);
    }
    lastRenegotiation_ = nowSeconds();
    return VEXA_OK;
}

void vexaClientLink::cancelSSL() {
    int fd = fd_.load();
    // The session set the socket non-blocking; plain reads and writes block.
    if (fd >= 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL, 0) & ~O_NONBLOCK);
    ssl_.reset();
    dropSSLPending_ = false;
    droppedToTcp_ = true;
    if (_vexaSSL_traceOn()) {
        std::string user = owner_ != nullptr ? owner_->linkUserName() : std::string();
        _vexaSSL_trace("SSL reset to TCP for connID=%lld, user='%s'",
                       static_cast<long long>(owner_ != nullptr ? owner_->linkConnectionId() : 0),
                       user.empty() ? "???" : user.c_str());
    }
}

// Before each frame read or sent: renegotiation is due once the session moved
// more bytes than the size limit, or moved any bytes and is older than the
// interval.
void vexaClientLink::checkRenegotiation() {
    vexaSSLConnData* data = owner_ != nullptr ? owner_->linkSSLData() : nullptr;
    if (data == nullptr || (data->renegotiateSize <= 0 && data->renegotiateInterval <= 0)) return;
    uint64_t moved = ssl_->bytesRead() + ssl_->bytesWritten();
    bool due = (data->renegotiateSize > 0 && moved > static_cast<uint64_t>(data->renegotiateSize)) ||
               (data->renegotiateInterval > 0 && moved > 0 &&
                nowSeconds() - lastRenegotiation_.load() > data->renegotiateInterval);
    if (!due) return;
    lastRenegotiation_ = nowSeconds();
    ssl_->resetCounters();
    renegotiate();
}

void vexaClientLink::renegotiate() {
    if (address_.protocol != kLinkSsl) return;
    std::lock_guard<std::mutex> g(renegotiateMutex_);
    if (renegotiatorStop_) return;
    renegotiateDue_ = true;
    if (!renegotiator_.joinable()) {
        try {
            renegotiator_ = std::thread([this] { renegotiatorLoop(); });
        } catch (const std::system_error&) {
            renegotiateDue_ = false;
            return;
        }
    }
    renegotiateCond_.notify_all();
}

void vexaClientLink::renegotiatorLoop() {
    static const char* const kName = "_vexaClientLinkSSL_renegotiate";
    vexaThreadErrorContext context;
    std::unique_lock<std::mutex> lock(renegotiateMutex_);
    for (;;) {
        renegotiateCond_.wait(lock, [this] { return renegotiatorStop_ || renegotiateDue_; });
        if (renegotiatorStop_) return;
        renegotiateDue_ = false;
        renegotiating_ = true;
        lock.unlock();
        _vexaLocalErrorStorage_Clear();
        for (int32_t kind : {kRenegotiateBegin, kRenegotiateEnd}) {
            vexaMsg request = nullptr;
            vexaMsg reply = nullptr;
            vexa_status st = _vexaMsg_createWithTypeRidPriority(&request, static_cast<uint32_t>(kind),
                                                                _vexa_GetResponseID(), kRenegotiatePriority);
            if (st == VEXA_OK)
                st = sendRequest(request, request->requestId, requestTimeout_.load() > 0 ? requestTimeout_.load() : -1,
                                 nullptr, false, &reply);
            if (request != nullptr) _vexaMsg_ReleasedDebug(request);
            bool ok = st == VEXA_OK && reply != nullptr && reply->bodyType == kFrameSuccess;
            if (reply != nullptr) _vexaMsg_ReleasedDebug(reply);
            if (!ok) {
                _vexaLocalErrorString_Write(kName, "SSL renegotiation request %d failed", kind);
                if (_vexaSSL_traceOn())
                    _vexTrace(VEXA_TRACE_SSL | VEXA_TRACE_ERROR, "SSL renegotiation request %d failed", kind);
                break;
            }
            if (kind == kRenegotiateBegin) {
                std::lock_guard<std::mutex> g(writeMutex_);
                lastRenegotiation_ = nowSeconds();
                if (ssl_) ssl_->resetCounters();
            }
        }
        lock.lock();
        renegotiating_ = false;
    }
}

void vexaClientLink::stopRenegotiator() {
    std::thread ending;
    bool busy = false;
    {
        std::lock_guard<std::mutex> g(renegotiateMutex_);
        renegotiatorStop_ = true;
        renegotiateCond_.notify_all();
        ending = std::move(renegotiator_);
        busy = renegotiating_;
    }
    // A renegotiation request still waiting for its reply would hold the
    // worker up; the link is going away, so every waiter is told.
    if (busy) pushRequests(VEXA_RESPONSE_LINK_CLOSED);
    if (ending.joinable()) ending.join();
}

}  // namespace vex
