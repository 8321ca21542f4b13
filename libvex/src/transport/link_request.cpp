// The link's message side: encoding and sending messages, requests and their
// replies, and message tracing.
#include "foundation/error.h"
#include "foundation/globals.h"
#include "message/message.h"
#include "transport/link.h"
#include "vexa/internal/print.h"
#include "vexa/internal/trace.h"

#include <chrono>
#include <cstdio>
#include <mutex>

namespace vex {

namespace {

// Bit 1 traces inbound frames and bit 2 outbound ones; 0 turns tracing off. _vexLink_TraceMsg only
// ever stores 0 to 3.
std::atomic<int32_t> gTraceLevel{0};
// 1 sends traces to stdout; any other value sends them to stderr, which is the default.
std::atomic<int32_t> gTraceTarget{2};
// Serialises _vexLink_TraceFromEnvironment, so that comparing with the applied pairs and recording
// them happen as one step.
std::mutex gTraceEnvMutex;
// The environment's values last applied: (set, value) for the level and the target.
std::pair<bool, int32_t> gAppliedLevel{false, 0}, gAppliedTarget{false, 0};

// Read on every call, so a target change takes effect on the next traced line.
FILE* traceFile() { return gTraceTarget.load() == 1 ? stdout : stderr; }

// Holds the client trace lock for the whole entry, so that lines from several links never
// interleave. Each entry is a timestamp, the direction, the connection ID when it is non-zero,
// then either _PING_ or the decoded message.
void traceFrame(const char* direction, int64_t connectionId, const uint8_t* frame, size_t length, bool decode) {
    std::lock_guard<std::recursive_mutex> g(_vexClientTrace_getLock());
    FILE* f = traceFile();
    logtimeMillis(f, true);
    std::fputs(direction, f);
    if (connectionId != 0) std::fprintf(f, " connid: %lld", static_cast<long long>(connectionId));
    std::fputs("     ", f);
    // A frame no longer than its header carries no body, so it is traced as a ping.
    if (length <= kDxHeaderSize) {
        std::fputs("_PING_\n", f);
        std::fflush(f);
        return;
    }
    vexaMsg m = nullptr;
    // The frame is decoded into a temporary message, which is released once it has been printed.
    vexa_status st = decode ? _vexaMsg_createWithBytes(&m, frame, length) : VEXA_OK;
    if (st != VEXA_OK || m == nullptr) {
        std::fprintf(f, "Unrecognized object, can not print it... status is %s.\n", vexaStatus_GetText(st));
    } else {
        _vexaMsg_PrintEx(f, nullptr, nullptr, m);
        _vexaMsg_ReleasedDebug(m);
    }
    std::fflush(f);
}

}  // namespace

// A level outside 1..3 turns tracing off without a banner. For example, 3 traces both directions,
// while 4 or 0 turns tracing off.
void _vexLink_TraceMsg(int32_t level) {
    if (level < 1 || level > 3) {
        gTraceLevel = 0;
        return;
    }
    gTraceLevel = level;
    std::lock_guard<std::recursive_mutex> g(_vexClientTrace_getLock());
    std::fprintf(traceFile(), "-=* ENABLING MESSAGE TRACING: %d *=-\n", level);
    std::fflush(traceFile());
}

void _vexLink_TraceMsgTarget(int32_t target) { gTraceTarget = target == 1 ? 1 : 2; }
int32_t _vexLink_TraceLevel() { return gTraceLevel.load(); }

// The environment is read on every call, but a value is applied only when it differs from the one
// last applied. An unchanged environment therefore never overrides a level the application set
// through _vexLink_TraceMsg in between, and never prints the banner twice.
void _vexLink_TraceFromEnvironment() {
    // Applied again only when a reopened library read other values.
    std::lock_guard<std::mutex> g(gTraceEnvMutex);
    std::pair<bool, int32_t> level{false, 0}, target{false, 0};
    level.first = _vexax_TraceInOut(&level.second);
    target.first = _vexax_TraceInOutTarget(&target.second);
    // The target is applied first, so that the level's banner goes to the new target.
    if (target != gAppliedTarget && target.first) _vexLink_TraceMsgTarget(target.second);
    if (level != gAppliedLevel && level.first) _vexLink_TraceMsg(level.second);
    // The values are recorded even when unset, so a setting that disappears from the environment
    // leaves the current level as it is.
    gAppliedLevel = level;
    gAppliedTarget = target;
}

// Without an owner the connection ID is 0, and the trace line then shows none.
void vexaClientLink::traceOut(const uint8_t* frame, size_t length) {
    if ((gTraceLevel.load() & 2) == 0) return;
    traceFrame("[MSG OUT]", owner_ != nullptr ? owner_->linkConnectionId() : 0, frame, length, true);
}

void vexaClientLink::traceIn(const uint8_t* frame, size_t length) {
    if ((gTraceLevel.load() & 1) == 0) return;
    traceFrame("[MSG IN]", owner_ != nullptr ? owner_->linkConnectionId() : 0, frame, length, true);
}

// Releases a reply that is still held when the last reference to the response goes away.
vexaResponse::~vexaResponse() {
    if (reply != nullptr) _vexaMsg_ReleasedDebug(reply);
}

// ---- sending ----

namespace {

// What a request is called in a time-out's text.
const char* requestName(uint32_t kind) {
    // Maps a request's body type to the name used in time-out and close errors; unknown types read
    // "server".
    switch (kind) {
        case 1: case 2: case 3: case 4: case 5: case 6: return "send";
        case 9: return "acknowledge";
        case 12: return "login";
        case 14: return "start connection";
        case 15: return "stop connection";
        case 16: return "create session";
        case 17: return "close session";
        case 18: return "recover session";
        case 19: return "commit";
        case 20: return "rollback";
        case 21: return "create consumer";
        case 22: return "close consumer";
        case 23: return "create producer";
        case 24: return "close producer";
        case 25: return "unsubscribe";
        case 29: return "receive";
        case 32: return "create browser";
        case 34: return "browse";
        case 37: return "set client ID";
        case 45: return "create temporary destination";
        case 56: case 57: return "SSL renegotiation";
        case 58: return "drop SSL";
        default: return "server";
    }
}

}  // namespace

// The frame is traced before the state check, so a frame refused on a closed link still appears in
// the trace. The renegotiation check runs only on SSL links.
vexa_status vexaClientLink::queueEncodedLocked(const uint8_t* frame, size_t length, int32_t mode, Room room,
                                               bool* flushDue) {
    traceOut(frame, length);
    if (state_ == VEXA_LINK_CLOSED) {
        // Without an owner there is no connection to ask, so a fixed text is used.
        std::string text = owner_ != nullptr ? owner_->linkTerminatedText() : "Connection has been terminated";
        // The comma operator records the error text and then returns the status.
        return _vexaLocalErrorString_Write("_vexaClientLinkTcp_sendData", "%s", text.c_str()),
               VEXA_SERVER_NOT_CONNECTED;
    }
    idle_ = false;
    if (ssl_) checkRenegotiation();
    return queueFrame(frame, length, mode, room, flushDue);
}

// Encodes into the shared writeStream_, which the link lock guards, then appends the bytes to the
// outgoing buffer, so the stream can be reused by the next sender.
vexa_status vexaClientLink::queueMessageLocked(vexaMsg message, int32_t mode, Room room, bool* flushDue) {
    vexa_status st = _vexaMsg_write(message, *writeStream_);
    if (st != VEXA_OK) return _vexaLocalErrorString_Write("_vexaClientLinkTcp_sendData", "Invalid msg."), st;
    st = queueEncodedLocked(writeStream_->data(), writeStream_->size(), mode, room, flushDue);
    // A stream grown past 102400 bytes by one large message is replaced with a fresh 20480-byte
    // one, so the memory is not kept.
    if (writeStream_->capacity() > kWriteStreamShrinkAbove) writeStream_ = std::make_unique<Stream>(kWriteStreamSize);
    return st;
}

vexa_status vexaClientLink::send(vexaMsg message, int32_t mode, bool allowReconnect, bool urgent) {
    vexa_status st;
    bool flushDue = true;
    // allowReconnect true waits for room in a full buffer; false forces the frame in regardless of
    // the bound.
    Room room = allowReconnect ? Room::Wait : Room::Force;
    // Urgent frames are encoded under the link lock in writeStream_. flushDue stays true, so flush
    // always runs for them.
    if (urgent) {
        std::lock_guard<vexaLinkLock> g(linkLock_);
        st = queueMessageLocked(message, mode, room, nullptr);
    } else {
        // A producer's message is encoded in the sender's own stream before
        // the link lock is taken: senders on one connection hold the lock
        // only to queue, not for their encoding.
        thread_local Stream own(kWriteStreamSize);
        // Each thread has its own stream, so the encoding needs no lock.
        st = _vexaMsg_write(message, own);
        if (st != VEXA_OK) return _vexaLocalErrorString_Write("_vexaClientLinkTcp_sendData", "Invalid msg."), st;
        {
            std::lock_guard<vexaLinkLock> g(linkLock_);
            // queueFrame clears flushDue when a writer already has the buffer or the tail is
            // armed; that writer then sends this frame too.
            st = queueEncodedLocked(own.data(), own.size(), mode, room, &flushDue);
        }
        // Shrinks the thread's own stream by the same rule as the shared one.
        if (own.capacity() > kWriteStreamShrinkAbove) own = Stream(kWriteStreamSize);
    }
    // Written after the link lock is let go, so that other senders queue meanwhile.
    if (st == VEXA_OK && flushDue) flush(urgent);
    return st;
}

// The frame is already encoded, so the link lock covers only the queueing, and the frame always
// waits for room.
vexa_status vexaClientLink::sendFrame(const uint8_t* frame, size_t length, int32_t mode, bool urgent) {
    vexa_status st;
    bool flushDue = true;
    {
        std::lock_guard<vexaLinkLock> g(linkLock_);
        st = queueEncodedLocked(frame, length, mode, Room::Wait, urgent ? nullptr : &flushDue);
    }
    if (st == VEXA_OK && flushDue) flush(urgent);
    return st;
}

// The whole capacity is zeroed, not just the current size, because bytes of an earlier, longer
// message can lie beyond the size. The link lock keeps senders from encoding meanwhile.
void vexaClientLink::wipeWriteStream() {
    std::lock_guard<vexaLinkLock> g(linkLock_);
    std::memset(writeStream_->mutableData(), 0, writeStream_->capacity());
    writeStream_->clear();
}

// ---- requests ----

vexa_status vexaClientLink::sendRequest(vexaMsg request, int32_t requestId, int32_t timeout,
                                        std::function<void(vexaMsg)> callback, bool retryOnSwitch,
                                        vexaMsg* reply) {
    static const char* const kName = "_vexaClientLink_sendRequest";
    *reply = nullptr;
    // The ID is stamped before encoding, so every resend after a switch carries the same ID.
    request->requestId = requestId;
    // Taken once, outside the loop, so that a positive timeout bounds every pass together.
    const auto started = std::chrono::steady_clock::now();
    // Each pass registers a fresh response, since wake ignores a response that is no longer
    // waiting. The loop repeats only on a switch with retryOnSwitch set.
    for (;;) {
        auto response = std::make_shared<vexaResponse>();
        response->requestId = requestId;
        response->callback = callback;
        {
            std::lock_guard<vexaLinkLock> g(linkLock_);
            {
                // Checked under the table's mutex: a close that ends the
                // state after this either finds the entry or is seen here.
                std::lock_guard<std::mutex> p(pendingMutex_);
                // closing_ separates the application's close (VEXA_ILLEGAL_STATE) from a lost link
                // (VEXA_SERVER_NOT_CONNECTED).
                if (state_ != VEXA_LINK_CONNECTED)
                    return _vexaLocalErrorString_Write(kName, "Connection is closed"),
                           closing_ ? VEXA_ILLEGAL_STATE : VEXA_SERVER_NOT_CONNECTED;
                // The entry is registered before the frame is queued, so a reply that arrives at
                // once on the reader finds it. An entry with the same ID is replaced.
                pending_[requestId] = response;
            }
            // A write lost in a switch is left to the switch's wake-up, which
            // resends the request or fails it as the caller chose.
            vexa_status st = queueMessageLocked(request, VEXA_SEND_REQUEST, Room::Wait);
            // On failure the entry is removed. VEXA_TIMEOUT and VEXA_ILLEGAL_STATE keep the error
            // text already recorded; other failures get "Error in send."
            if (st != VEXA_OK) {
                std::lock_guard<std::mutex> p(pendingMutex_);
                pending_.erase(requestId);
                if (st == VEXA_TIMEOUT || st == VEXA_ILLEGAL_STATE) return _vexaLocalErrorString_Write(kName, nullptr), st;
                return _vexaLocalErrorString_Write(kName, "Error in send."), st;
            }
        }
        // The flush runs outside the link lock, like send's.
        flush();
        uint16_t status;
        {
            std::unique_lock<std::mutex> lock(response->mutex);
            // The predicate covers spurious wake-ups and a status that was set before the wait
            // began.
            auto done = [&] { return response->status != VEXA_RESPONSE_WAITING; };
            bool inTime = true;
            // Examples: a timeout of 5000 waits until started plus 5 s; -30 waits 30 s counted
            // from the start of this pass; 0 or -1 waits without limit.
            if (timeout > 0) {
                // The limit covers the whole request, resends after a switch included.
                inTime = response->cond.wait_until(lock, started + std::chrono::milliseconds(timeout), done);
            } else if (timeout < -1) {
                inTime = response->cond.wait_for(lock, std::chrono::seconds(-static_cast<int64_t>(timeout)), done);
            } else {
                response->cond.wait(lock, done);
            }
            // Only this pass's own entry is removed; the identity check leaves alone a newer
            // registration under the same ID.
            if (!inTime) {
                lock.unlock();
                {
                    std::lock_guard<std::mutex> p(pendingMutex_);
                    auto it = pending_.find(requestId);
                    if (it != pending_.end() && it->second == response) pending_.erase(it);
                }
                // A magnitude time-out in seconds reports VEXA_EXCEPTION. A millisecond time-out
                // reports VEXA_TIMEOUT with the request's name, type, ID and elapsed time.
                if (timeout < -1)
                    return _vexaLocalErrorString_Write(
                               kName, "InterruptedException has occurred whilewaiting for server response"),
                           VEXA_EXCEPTION;
                auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::steady_clock::now() - started);
                return _vexaLocalErrorString_Write(
                           kName, "No reply from the server to the %s request (type %u, ID %d) after %lld ms",
                           requestName(request->bodyType), request->bodyType, requestId,
                           static_cast<long long>(waited.count())),
                       VEXA_TIMEOUT;
            }
            // Ownership of the reply passes to the caller; clearing the field keeps the destructor
            // from releasing it.
            status = response->status;
            if (status == VEXA_RESPONSE_ARRIVED) {
                *reply = response->reply;
                response->reply = nullptr;
            }
        }
        {
            // Whoever woke the response has normally removed the entry already; the identity check
            // again spares a newer one.
            std::lock_guard<std::mutex> p(pendingMutex_);
            auto it = pending_.find(requestId);
            if (it != pending_.end() && it->second == response) pending_.erase(it);
        }
        // Only CLOSED fails. ARRIVED, LINK_CLOSED and CONNECTION_CLOSING return VEXA_OK, with
        // *reply null except for ARRIVED.
        if (status == VEXA_RESPONSE_CLOSED)
            return _vexaLocalErrorString_Write(kName, "Connection closed while waiting for the reply to the %s request",
                                               requestName(request->bodyType)),
                   VEXA_ILLEGAL_STATE;
        if (status != VEXA_RESPONSE_SWITCHED) return VEXA_OK;
        // Without a retry a switch fails the request; with one, the loop registers again and
        // queues the request on the new socket.
        if (!retryOnSwitch)
            return _vexaLocalErrorString_Write(kName, "Send failed due to fault-tolerant switch"),
                   VEXA_SERVER_NOT_CONNECTED;
    }
}

// Reuses the ID already in the request, with no callback, and retries after a switch.
vexa_status vexaClientLink::sendRequestMsgTimeout(vexaMsg request, int32_t timeout, vexaMsg* reply) {
    return sendRequest(request, request->requestId, timeout, nullptr, true, reply);
}

// Used before the reader runs. It writes straight to the socket, past the outgoing buffer, then
// reads the reply on the calling thread.
vexa_status vexaClientLink::syncSendRequest(vexaMsg request, vexaMsg* reply) {
    static const char* const kName = "_vexaClientLinkTcp_syncSendRequest";
    *reply = nullptr;
    // Written at once, ahead of anything queued: the login of a switch goes
    // before the frames that wait for it.
    vexa_status st;
    {
        std::lock_guard<vexaLinkLock> g(linkLock_);
        st = _vexaMsg_write(request, *writeStream_);
        if (st != VEXA_OK) {
            _vexaLocalErrorString_Write("_vexaClientLinkTcp_sendData", "Invalid msg.");
        } else {
            traceOut(writeStream_->data(), writeStream_->size());
            // A closed link is refused without any write being attempted.
            if (state_ == VEXA_LINK_CLOSED) {
                st = VEXA_SERVER_NOT_CONNECTED;
            } else if (writeAll(writeStream_->data(), writeStream_->size()) == VEXA_OK) {
                bytesSent_ += writeStream_->size();
            } else {
                closeSocket();  // the read below reports it
            }
        }
        if (writeStream_->capacity() > kWriteStreamShrinkAbove) writeStream_ = std::make_unique<Stream>(kWriteStreamSize);
    }
    if (st != VEXA_OK)
        return _vexaLocalErrorString_Write(kName, "_vexaClientLinkTcp_sendData failed with %s",
                                           vexaStatus_GetText(st)),
               st;
    uint32_t length = 0;
    // A length of 0 is a ping and is skipped. A ping seen once the state is closed counts as
    // VEXA_IO_FAILED, so the loop ends.
    while (length == 0) {
        st = readWireMsg(&length);
        if (st == VEXA_OK && length == 0 && state_ == VEXA_LINK_CLOSED) st = VEXA_IO_FAILED;
        if (st != VEXA_OK)
            return _vexaLocalErrorString_Write(kName, "_vexaClientLinkTcp_readWireMsg failed with %s",
                                               vexaStatus_GetText(st)),
                   st;
    }
    // The reply is decoded from frame_, where readWireMsg left the frame.
    st = _vexaMsg_createWithBytes(reply, frame_.data(), length);
    if (st != VEXA_OK) {
        *reply = nullptr;
        return _vexaLocalErrorString_Write(kName, "_vexaMsg_CreateFromBytes failed with %s", vexaStatus_GetText(st)),
               st;
    }
    return VEXA_OK;
}

// The entry is removed under the table's mutex, so each reply is delivered at most once. A reply
// with an unknown ID, or a duplicate reply, is ignored.
void vexaClientLink::processResponse(vexaMsg reply, int32_t requestId) {
    vexaResponseRef response;
    {
        std::lock_guard<std::mutex> p(pendingMutex_);
        auto it = pending_.find(requestId);
        if (it == pending_.end()) return;
        response = std::move(it->second);
        pending_.erase(it);
    }
    {
        std::lock_guard<std::mutex> lock(response->mutex);
        // A response already woken by a push keeps that status, and the late reply is not
        // retained.
        if (response->status != VEXA_RESPONSE_WAITING) return;
        _vexaMsg_RetainDebug(reply);
        response->reply = reply;
        response->status = VEXA_RESPONSE_ARRIVED;
        // The callback runs under the response's mutex, before the waiter can see the status, so
        // it must not wait on this response.
        if (response->callback) response->callback(reply);
    }
    // Woken after the lock is let go, so that the waiter does not wake only to wait for it.
    response->cond.notify_all();
}

namespace {
// The first status wins; a later push or reply does not change a response that has already
// finished.
void wake(const vexaResponseRef& response, uint16_t status) {
    std::lock_guard<std::mutex> lock(response->mutex);
    if (response->status != VEXA_RESPONSE_WAITING) return;
    response->status = status;
    response->cond.notify_all();
}
}  // namespace

void vexaClientLink::pushRequests(uint16_t status) {
    std::unordered_map<int32_t, vexaResponseRef> all;
    {
        std::lock_guard<std::mutex> p(pendingMutex_);
        // The swap empties the table at once under the mutex; the waiters are then woken outside
        // it.
        all.swap(pending_);
    }
    for (auto& [id, response] : all) wake(response, status);
}

// Only the listed IDs are woken. IDs that are not waiting are skipped, and a repeated ID finds
// nothing the second time.
void vexaClientLink::pushConnectionRequests(uint16_t status, const std::vector<int32_t>& requestIds) {
    std::vector<vexaResponseRef> chosen;
    {
        std::lock_guard<std::mutex> p(pendingMutex_);
        for (int32_t id : requestIds) {
            auto it = pending_.find(id);
            if (it == pending_.end()) continue;
            chosen.push_back(std::move(it->second));
            pending_.erase(it);
        }
    }
    for (auto& response : chosen) wake(response, status);
}

size_t vexaClientLink::pendingCount() {
    std::lock_guard<std::mutex> p(pendingMutex_);
    return pending_.size();
}

}  // namespace vex
