// Sessions: creation, acknowledgement in every mode, local transactions,
// recover, start, stop and close, and the dispatcher thread that runs message
// listeners.
#include "client/session.h"

#include "foundation/error.h"
#include "foundation/globals.h"
#include "foundation/timing.h"
#include "transport/conn_props.h"
#include "vexa/internal/trace.h"

#include <algorithm>
#include <chrono>

namespace vex {

namespace {

// Deleter handed to the handle table for records made as vexaSessionHandle.
void releaseSessionHandle(vexaObjectId* o) { delete static_cast<vexaSessionHandle*>(o); }

// Mode 3 is traced as "dupsok" and every other mode as "auto"; doAutoAcknowledge traces only modes
// 1 and 3.
const char* ackTraceName(int32_t mode) { return mode == 3 ? "dupsok" : "auto"; }

}  // namespace

// ---- creation ----

vexaSessionImpl::vexaSessionImpl(vexaConnectionImpl* c, int64_t sessionId, int32_t sessionType, bool tx, bool isXa,
                                 int32_t mode, const std::string& msgidPrefix)
    : connection(c),
      id(sessionId),
      type(sessionType),
      transacted(tx),
      xa(isXa),
      ackMode(mode),
      explicitMode(!tx && (mode == 23 || mode == 24)),
      prefix(msgidPrefix),
      stem("ID:" + msgidPrefix + ":"),
      faultTolerant(c->isFaultTolerant()) {
    // The session holds a connection reference for its whole life; the destructor releases it.
    // `started` copies the connection's state at creation.
    _vexaObjectId_Retain(connection);
    started = connection->started.load();
}

// Detaching keeps a thread object still held here from terminating the process on destruction.
// Close normally moves it out and joins it.
vexaSessionImpl::~vexaSessionImpl() {
    dispatcher_.detach();
    _vexaObjectId_ReleaseEx(connection, false);
}

// The server request comes first and supplies the session id and the message id prefix. The handle
// is registered next, and only then is the session added to the connection. The last argument is
// true only for non-transacted sessions in modes 3 or 24.
vexa_status _vexaSession_Create(vexaConnectionImpl* c, int32_t type, bool transacted, int32_t ackMode, bool xa,
                                vexaSession* out) {
    static const char* const kName = "_vexaSession_Create";
    int64_t sessionId = 0;
    std::string prefix;
    vexa_status st = _vexaConnection_createSessionRequest(c, type, transacted, ackMode, xa, &sessionId, &prefix);
    if (st != VEXA_OK) return _vexaLocalErrorString_Write(kName, nullptr), st;
    auto session = std::make_shared<vexaSessionImpl>(c, sessionId, type, transacted, xa, ackMode, prefix);
    auto record = std::make_unique<vexaSessionHandle>();
    record->session = session;
    _vexaObjectId_CreateInBuffer(record.get(), VEXA_KIND_SESSION, releaseSessionHandle);
    uint32_t number = 0;
    if ((st = _vexaObjectId_Set(record.get(), &number)) != VEXA_OK) return _vexaLocalErrorString_Write(kName, nullptr), st;
    record.release();
    session->handle = number;
    _vexaDestination_installBridge();
    _vexaConnection_addSession(c, sessionId, session, !transacted && (ackMode == 3 || ackMode == 24));
    *out = number;
    return VEXA_OK;
}

// Null when the number is not a live session. The returned shared_ptr keeps the session alive
// after the lookup reference is dropped.
vexaSessionPtr _vexaSession_get(uint32_t handle) {
    vexaHandleRef<vexaSessionHandle> ref;
    if (ref.lookup(handle, VEXA_KIND_SESSION, false) != VEXA_OK) return nullptr;
    return ref->session;
}

int vexaSessionImpl::serverProtocolLevel() const { return connection->protocolLevel.load(); }
int64_t vexaSessionImpl::serverClockOffset() const { return connection->clockOffset; }
int32_t vexaSessionImpl::traceLevel() const { return connection->traceLevel.load(); }

// Used as the prefix of trace lines: an XA topic session traces "XATopicSession Commit".
std::string vexaSessionImpl::tracePrefix() const {
    if (xa) return type == 1 ? "XAQueue" : type == 2 ? "XATopic" : "XA";
    return type == 1 ? "Queue" : type == 2 ? "Topic" : "";
}

// A queue session (type 1) rejects topic destinations (type 2) and the reverse. A session of any
// other type accepts both.
vexa_status vexaSessionImpl::checkDestinationType(int32_t destType, const char* caller) {
    if (type == 1 && destType == 2)
        return _vexaLocalErrorString_Write(caller, "Session is a Queue Session."), VEXA_ILLEGAL_STATE;
    if (type == 2 && destType == 1)
        return _vexaLocalErrorString_Write(caller, "Session is a Topic Session."), VEXA_ILLEGAL_STATE;
    return VEXA_OK;
}

vexa_status vexaSessionImpl::createMessage(uint32_t bodyType, vexaMsg* out) {
    return _vexaMsg_createWithSessionType(out, shared_from_this(), bodyType);
}

// ---- requests ----

namespace {
// A closed connection, reported as VEXA_ILLEGAL_STATE, gets its error text here; other statuses
// pass through unchanged.
vexa_status noReplySent(vexa_status st) {
    if (st == VEXA_ILLEGAL_STATE) _vexaLocalErrorString_Write("_vexaSession_send", "Connection is closed");
    return st;
}
}  // namespace

vexa_status vexaSessionImpl::sendNoReply(vexaMsg message, bool urgent) {
    return noReplySent(_vexaConnection_sendNoReply(connection, message, urgent));
}

vexa_status vexaSessionImpl::sendFrameNoReply(const Stream& frame, bool urgent) {
    return noReplySent(_vexaConnection_sendFrame(connection, frame.data(), frame.size(), urgent));
}

// Each request takes a fresh response id. Any reply left after the callback is released here, so
// callers never own it.
vexa_status vexaSessionImpl::request(vexaMsg message, const char* caller, std::function<void(vexaMsg)> callback) {
    message->requestId = _vexa_GetResponseID();
    vexaMsg reply = nullptr;
    vexa_status st = _vexaConnection_request(connection, message, caller, &reply, std::move(callback));
    if (reply != nullptr) _vexaMsg_ReleasedDebug(reply);
    return st;
}

// onSuccess runs only for a reply whose body type is kFrameSuccess. Failure replies and missing
// replies reach only the returned status.
vexa_status vexaSessionImpl::simpleRequest(uint8_t kind, const char* caller, std::function<void(vexaMsg)> onSuccess) {
    vexaMsg m = nullptr;
    vexa_status st = _vexaMsg_createWithTypeRidPriority(&m, kind, 0, 4);
    if (st != VEXA_OK) return st;
    _vexaProp_setLong(m, "sessid", id);
    st = request(m, caller, [onSuccess](vexaMsg reply) {
        if (reply != nullptr && reply->bodyType == kFrameSuccess && onSuccess) onSuccess(reply);
    });
    _vexaMsg_ReleasedDebug(m);
    return st;
}

// ---- delivered entries and acknowledgement ----

void vexaSessionImpl::addDelivered(const vexaConsumerPtr& c, vexaMsg m) {
    // Non-transacted mode 22 records nothing; confirmEntry and recover skip that mode as well.
    // Transacted and non-explicit sessions append in delivery order, while explicit modes key by
    // serial, so a repeated serial replaces the older entry.
    if (!transacted && ackMode == 22) return;
    vexaDeliveredEntry e;
    e.consumerId = c->id;
    e.sequenceId = m->sequenceId;
    e.serial = m->serial;
    e.queueOrDurable = c->isQueue || c->durableName.has_value();
    std::lock_guard<std::mutex> g(deliveredMutex_);
    if (transacted || !explicitMode)
        delivered_.push_back(e);
    else
        deliveredMap_[e.serial] = e;
}

void vexaSessionImpl::clearDelivered() {
    std::lock_guard<std::mutex> g(deliveredMutex_);
    delivered_.clear();
    deliveredMap_.clear();
}

// The consumer list is copied under consumersMutex_ and the queues are cleared under lock_, so the
// two locks are never held together.
void vexaSessionImpl::emptyQueues() {
    std::vector<vexaConsumerPtr> all;
    {
        std::lock_guard<std::mutex> g(consumersMutex_);
        all = consumers_;
    }
    std::lock_guard<std::mutex> l(lock_);
    for (auto& c : all) c->queue.clear();
}

// Each entry becomes a consumer id and sequence id pair of varlongs; acknowledgements, commit and
// the XA writers all use this layout.
void vexaSessionImpl::writePairs(Stream& s, const std::vector<vexaDeliveredEntry>& entries) {
    for (auto& e : entries) {
        s.writeVarLong(e.consumerId);
        s.writeVarLong(static_cast<int64_t>(e.sequenceId));
    }
}

// The consumer id and flow-control credit go into the frame only for a positive credit. scratch is
// cleared and reused for the packed pairs.
vexa_status _vexaSession_writeAckFrame(Stream& frame, Stream& scratch, int64_t sessionId, int64_t consumerId,
                                       int32_t credit, const std::vector<vexaDeliveredEntry>& entries) {
    size_t slot = 0;
    _vexaMsg_startControlWire(frame, kFrameAcknowledge, 0, &slot);
    _vexaControlWire_putLong(frame, "sessid", sessionId);
    if (credit > 0) {
        _vexaControlWire_putLong(frame, "consid", consumerId);
        _vexaControlWire_putInt(frame, "fcc", credit);
    }
    scratch.clear();
    vexaSessionImpl::writePairs(scratch, entries);
    _vexaControlWire_putBytes(frame, "seqs", scratch.data(), scratch.size());
    return _vexaMsg_endControlWire(frame, slot);
}

// A credit is taken only once the consumer's consumed count reaches a positive threshold:
// threshold 10 with 12 consumed sends credit 12 and zeroes both. The send waits for a reply on
// fault-tolerant sessions or when any entry is from a queue or durable subscriber; otherwise it is
// written as a frame without a reply.
vexa_status vexaSessionImpl::sendAck(const std::vector<vexaDeliveredEntry>& entries, const vexaConsumerPtr& c,
                                     bool* illegalState) {
    static const char* const kName = "_vexaSession_confirm";
    *illegalState = false;
    int32_t credit = 0;
    if (!explicitMode && c && !c->closed) {
        std::lock_guard<std::mutex> l(lock_);
        if (c->threshold > 0 && c->consumed >= c->threshold) {
            credit = c->consumed;
            c->consumed = 0;
            c->threshold = 0;
        }
    }
    bool wait = faultTolerant ||
                std::any_of(entries.begin(), entries.end(), [](const vexaDeliveredEntry& e) { return e.queueOrDurable; });
    vexa_status st;
    bool replied = true;
    if (wait) {
        vexaMsg m = nullptr;
        if ((st = _vexaMsg_createWithTypeRidPriority(&m, kFrameAcknowledge, 0, 4)) != VEXA_OK) {
            giveCreditBack(c, credit);
            return st;
        }
        _vexaProp_setLong(m, "sessid", id);
        if (credit > 0) {
            _vexaProp_setLong(m, "consid", c->id);
            _vexaProp_setInt(m, "fcc", credit);
        }
        Stream seqs(16 * entries.size() + 8);
        writePairs(seqs, entries);
        _vexaProp_setBytes(m, "seqs", seqs.data(), seqs.size());
        m->requestId = _vexa_GetResponseID();
        vexaMsg reply = nullptr;
        st = _vexaConnection_request(connection, m, kName, &reply);
        if (reply != nullptr) _vexaMsg_ReleasedDebug(reply);
        _vexaMsg_ReleasedDebug(m);
        // A failure reply is recorded with its text; no reply at all means the link went.
        replied = st == VEXA_OK || st != VEXA_SERVER_NOT_CONNECTED;
        *illegalState = st == VEXA_ILLEGAL_STATE;
    } else {
        // One acknowledgement per message: written straight into a frame,
        // the same bytes as the message form, without building a message.
        thread_local Stream frame(256), seqs(64);
        // c may be null when there is no credit, so its id is read only when credit > 0, and 0 is
        // written otherwise.
        st = _vexaSession_writeAckFrame(frame, seqs, id, credit > 0 ? c->id.load() : int64_t{0}, credit, entries);
        // Without a credit in it, an acknowledgement may join the batch of a
        // burst; a credit goes out at once, since the server waits for it.
        if (st == VEXA_OK) st = sendFrameNoReply(frame, credit > 0);
        // The thread-local buffers are replaced past 64 KiB, so one large acknowledgement does not
        // keep its memory.
        if (frame.capacity() > 65536) frame = Stream(256);
        if (seqs.capacity() > 65536) seqs = Stream(64);
        replied = st == VEXA_OK;
    }
    // When the acknowledgement did not get through, the credit is restored for the next one.
    if (!replied) giveCreditBack(c, credit);
    return st;
}

// The credit is added back and the threshold set to it, so the next sendAck offers it again at
// once: credit 12 makes consumed at least 12 with threshold 12.
void vexaSessionImpl::giveCreditBack(const vexaConsumerPtr& c, int32_t credit) {
    if (credit <= 0) return;
    std::lock_guard<std::mutex> l(lock_);
    c->consumed += credit;
    c->threshold = credit;
}

// In non-explicit modes, confirming any recorded message confirms every entry recorded so far; in
// explicit modes, only the entry with that serial and sequence is confirmed. An unknown message is
// a successful no-op.
vexa_status vexaSessionImpl::confirmEntry(const vexaConsumerPtr& c, uint64_t sequenceId, int32_t serial) {
    if (transacted || ackMode == 22) return VEXA_OK;
    std::vector<vexaDeliveredEntry> entries;
    {
        std::lock_guard<std::mutex> g(deliveredMutex_);
        if (!explicitMode) {
            bool found = std::any_of(delivered_.begin(), delivered_.end(), [&](const vexaDeliveredEntry& e) {
                return e.sequenceId == sequenceId && e.serial == serial;
            });
            if (found) entries = delivered_;
        } else if (auto it = deliveredMap_.find(serial); it != deliveredMap_.end() && it->second.sequenceId == sequenceId) {
            entries.push_back(it->second);
        }
    }
    if (entries.empty()) return VEXA_OK;
    // New entries are only appended, so the first entries.size() elements are the ones copied. min
    // guards against a list cleared in the meantime.
    auto removeEntries = [&] {
        std::lock_guard<std::mutex> g(deliveredMutex_);
        if (!explicitMode)
            delivered_.erase(delivered_.begin(),
                             delivered_.begin() + static_cast<std::ptrdiff_t>(std::min(entries.size(), delivered_.size())));
        else
            deliveredMap_.erase(serial);
    };
    // Dups-ok modes only pack the pairs. They go out once the batch size is reached, and a batch
    // size of 0 or less leaves them for recover or close.
    if (ackMode == 3 || ackMode == 24) {
        bool sendNow = false;
        {
            std::lock_guard<std::mutex> a(ackMutex_);
            writePairs(pending_, entries);
            pendingCount_ += static_cast<int32_t>(entries.size());
            int32_t batch = _vexax_DupsOkBatchSize();
            sendNow = batch > 0 && pendingCount_ >= batch;
        }
        removeEntries();
        if (sendNow) processDupsOkAcks();
        return VEXA_OK;
    }
    bool illegalState = false;
    vexa_status st = sendAck(entries, c, &illegalState);
    // In mode 1 an illegal-state failure keeps the entries recorded for a later acknowledgement.
    if (!(ackMode == 1 && illegalState)) removeEntries();
    return st;
}

vexa_status vexaSessionImpl::confirm(vexaMsg message) {
    static const char* const kName = "_vexaSession_confirm";
    std::lock_guard<std::recursive_mutex> g(mutex_);
    if (closed) return _vexaLocalErrorString_Write(kName, "Session is closed."), VEXA_ILLEGAL_STATE;
    // A transacted session treats a null message as commit and ignores single messages. A
    // non-transacted one ignores null.
    if (transacted) return message == nullptr ? commit() : VEXA_OK;
    if (message == nullptr) return VEXA_OK;
    auto c = std::static_pointer_cast<vexaConsumerImpl>(message->consumer);
    vexa_status st = confirmEntry(c, message->sequenceId, message->serial);
    if (st != VEXA_OK) _vexaLocalErrorString_Write(kName, nullptr);
    return st;
}

vexa_status vexaSessionImpl::acknowledge(vexaMsg message) { return confirm(message); }

// Only non-transacted modes 1 and 3 acknowledge here, but replyToRid runs in every case.
void vexaSessionImpl::doAutoAcknowledge(const vexaConsumerPtr& c, uint64_t sequenceId, int32_t serial) {
    if (!transacted && (ackMode == 1 || ackMode == 3)) {
        confirmEntry(c, sequenceId, serial);
        if (int32_t t = traceLevel())
            _vexClientTrace(t, "%s acknowledge conn=%lld sess=%lld seqid=%llu", ackTraceName(ackMode),
                            static_cast<long long>(connection->connectionId.load()), static_cast<long long>(id),
                            static_cast<unsigned long long>(sequenceId));
    }
    replyToRid(c);
}

// ackMutex_ is held across the send, so no pairs are added while they go out. On failure the
// pending pairs are kept for the next call and the error is discarded.
void vexaSessionImpl::processDupsOkAcks() {
    if (transacted || (ackMode != 3 && ackMode != 24)) return;
    std::lock_guard<std::mutex> a(ackMutex_);
    if (pendingCount_ <= 0) return;
    vexaMsg m = nullptr;
    if (_vexaMsg_createWithTypeRidPriority(&m, kFrameAcknowledge, 0, 4) != VEXA_OK) return;
    _vexaProp_setLong(m, "sessid", id);
    _vexaProp_setBytes(m, "seqs", pending_.data(), pending_.size());
    if (sendNoReply(m) == VEXA_OK) {
        pendingCount_ = 0;
        pending_.clear();
    } else {
        _vexaLocalErrorStorage_Clear();
    }
    _vexaMsg_ReleasedDebug(m);
}

// ---- transactions and recover ----

vexa_status vexaSessionImpl::commit() {
    // The pairs are a snapshot of delivered_ taken under its mutex. A success reply clears the
    // record. A rollback failure also empties the consumer queues, and any other failure keeps
    // both.
    static const char* const kName = "_vexaSession_commit";
    std::lock_guard<std::recursive_mutex> g(mutex_);
    if (closed) return _vexaLocalErrorString_Write(kName, "Session is closed."), VEXA_ILLEGAL_STATE;
    vexaMsg m = nullptr;
    vexa_status st = _vexaMsg_createWithTypeRidPriority(&m, kFrameCommit, 0, 4);
    if (st != VEXA_OK) return st;
    _vexaProp_setLong(m, "sessid", id);
    {
        std::lock_guard<std::mutex> d(deliveredMutex_);
        if (!delivered_.empty()) {
            Stream seqs(16 * delivered_.size() + 8);
            writePairs(seqs, delivered_);
            _vexaProp_setBytes(m, "seqs", seqs.data(), seqs.size());
        }
    }
    st = request(m, kName, [this](vexaMsg reply) {
        if (reply == nullptr) return;
        if (reply->bodyType == kFrameSuccess) {
            clearDelivered();
            return;
        }
        int64_t err = 0;
        if (reply->bodyType == kFrameFailure && _vexaProp_getInteger(reply, "err", &err) &&
            err == VEXA_TRANSACTION_ROLLBACK) {
            clearDelivered();
            emptyQueues();
        }
    });
    _vexaMsg_ReleasedDebug(m);
    if (int32_t t = traceLevel())
        _vexClientTrace(t, "%sSession Commit conn=%lld sess=%lld", tracePrefix().c_str(),
                        static_cast<long long>(connection->connectionId.load()), static_cast<long long>(id));
    return st;
}

vexa_status vexaSessionImpl::rollback() {
    static const char* const kName = "_vexaSession_rollback";
    std::lock_guard<std::recursive_mutex> g(mutex_);
    if (closed) return _vexaLocalErrorString_Write(kName, "Session is closed."), VEXA_ILLEGAL_STATE;
    // Only a success reply clears the record and the queues; a failure leaves them.
    return simpleRequest(kFrameRollback, kName, [this](vexaMsg) {
        clearDelivered();
        emptyQueues();
    });
}

vexa_status vexaSessionImpl::recover() {
    static const char* const kName = "_vexaSession_recover";
    // Mode 22 keeps no record, so there is nothing to recover.
    if (!transacted && ackMode == 22) return VEXA_OK;
    std::lock_guard<std::recursive_mutex> g(mutex_);
    if (closed) return _vexaLocalErrorString_Write(kName, "Session is closed"), VEXA_ILLEGAL_STATE;
    recovering = true;
    // Pending dups-ok pairs go out before the recover request.
    processDupsOkAcks();
    // The flag is cleared by the reply itself, before the server's redeliveries are read.
    vexa_status st = simpleRequest(kFrameRecover, kName, [this](vexaMsg) {
        clearDelivered();
        emptyQueues();
        recovering = false;
    });
    recovering = false;
    return st;
}

vexa_status vexaSessionImpl::unsubscribe(const char* durableName) {
    static const char* const kName = "_vexaSession_unsubscribe";
    std::lock_guard<std::recursive_mutex> g(mutex_);
    if (closed) return _vexaLocalErrorString_Write(kName, "Session is closed."), VEXA_ILLEGAL_STATE;
    vexaMsg m = nullptr;
    vexa_status st = _vexaMsg_createWithTypeRidPriority(&m, kFrameUnsubscribe, 0, 4);
    if (st != VEXA_OK) return st;
    _vexaProp_setString(m, "dname", durableName);
    _vexaProp_setLong(m, "sessid", id);
    st = request(m, kName);
    _vexaMsg_ReleasedDebug(m);
    return st;
}

// ---- start, stop, close ----

bool vexaSessionImpl::isDispatcherThread() const { return dispatcherThread_.load() == std::this_thread::get_id(); }

// On the dispatcher thread this returns at once, since a listener would otherwise wait on itself.
// A null consumer waits until no listener runs; a given consumer waits only while that consumer's
// listener runs.
void vexaSessionImpl::waitForListener(std::unique_lock<std::mutex>& held, const vexaConsumerImpl* consumer) {
    if (isDispatcherThread()) return;
    cond_.wait(held, [&] { return dispatching_ == nullptr || (consumer != nullptr && dispatching_ != consumer); });
}

void vexaSessionImpl::start() {
    std::lock_guard<std::mutex> l(lock_);
    started = true;
    cond_.notify_all();
}

// Returns only after any listener running on another thread has finished.
void vexaSessionImpl::stop() {
    std::unique_lock<std::mutex> l(lock_);
    started = false;
    waitForListener(l, nullptr);
}

// A close by the connection: the connection's closing flag decides whether it counts as after
// failure.
void vexaSessionImpl::sinkClose() { close(connection->closing.load(), true); }

// The dispatcher stops first and a running listener is waited for. The session is then marked
// closed, the dispatcher thread is taken to be joined, and acknowledgements are flushed unless
// after failure. Consumers and producers are then detached and closed, and the thread is joined.
// Only an application close on a live link sends the close request.
vexa_status vexaSessionImpl::close(bool afterFailure, bool byConnection) {
    static const char* const kName = "_vexaSession_close";
    vexaThread join;
    {
        std::unique_lock<std::mutex> l(lock_);
        dispatcherRunning_ = false;
        if (!closed) {
            closedAfterFailure = afterFailure;
            waitForListener(l, nullptr);
        }
    }
    {
        std::lock_guard<std::recursive_mutex> g(mutex_);
        // closed is set under mutex_, the lock publish, commit and the other requests check it
        // under. A second close returns here.
        if (closed) return VEXA_OK;
        closed = true;
    }
    std::vector<vexaConsumerPtr> consumers;
    std::vector<vexaProducerPtr> producers;
    {
        std::unique_lock<std::mutex> l(lock_);
        cond_.notify_all();
        if (isDispatcherThread())
            dispatcher_.detach();  // a listener closing its own session: the thread ends after it returns
        else
            join = std::move(dispatcher_);
        async_.clear();
    }
    if (!afterFailure) {
        processDupsOkAcks();
        if (!byConnection) _vexaConnection_closeSession(connection, id);
    }
    clearDelivered();
    {
        std::lock_guard<std::mutex> g(consumersMutex_);
        consumers.swap(consumers_);
        producers.swap(producers_);
    }
    for (auto& c : consumers) {
        c->closed = true;
        // After a failure, the creation references of consumers and producers are not released
        // here; the session's own reference is released in every case.
        if (!afterFailure) _vexaHandle_releaseCreation(c->handle, VEXA_KIND_CONSUMER, c->handleReleased);
        {
            std::lock_guard<std::mutex> l(lock_);
            c->queue.clear();
        }
        if (c->tempDest != nullptr) _vexaTempDestination_SubtractRefCount(c->tempDest);
        _vexaConnection_removeConsumer(connection, c->id);
    }
    for (auto& p : producers) {
        p->closed = true;
        if (!afterFailure) _vexaHandle_releaseCreation(p->handle, VEXA_KIND_PRODUCER, p->handleReleased);
    }
    _vexaHandle_releaseCreation(handle, VEXA_KIND_SESSION, handleReleased);
    // The join comes after every lock is released, so the dispatcher can finish.
    if (join.joinable()) join.join();
    if (int32_t t = traceLevel())
        _vexClientTrace(t, "%sSession Close conn=%lld sess=%lld", tracePrefix().c_str(),
                        static_cast<long long>(connection->connectionId.load()), static_cast<long long>(id));
    if (byConnection || afterFailure) return VEXA_OK;
    auto link = connection->currentLink();
    if (!link || link->state() == VEXA_LINK_CLOSED || connection->closed) return VEXA_OK;
    std::lock_guard<std::recursive_mutex> g(mutex_);
    return simpleRequest(kFrameCloseSession, kName, nullptr);
}

// ---- server sessions ----

vexa_status vexaSessionImpl::setSessionListener(vexaMsgListener listener, void* closure) {
    static const char* const kName = "_vexaSession_setSessionListener";
    vexaThread join;
    {
        std::unique_lock<std::mutex> l(lock_);
        if (closed) return _vexaLocalErrorString_Write(kName, "Session is closed."), VEXA_ILLEGAL_STATE;
        if (listener != nullptr &&
            std::any_of(async_.begin(), async_.end(), [](const vexaConsumerPtr& c) { return c->listener != nullptr; }))
            return _vexaLocalErrorString_Write(kName, "Can not set session listener when consumers have listeners"),
                   VEXA_ILLEGAL_STATE;
        sessionListener_ = listener;
        sessionClosure_ = closure;
        async_.clear();
        if (listener != nullptr) {
            std::lock_guard<std::mutex> g(consumersMutex_);
            for (auto& c : consumers_) async_.push_back(c);
        }
        for (auto& c : async_) c->inAsync = true;
    }
    return VEXA_OK;
}

// Dispatches messages until dispatchOne returns false.
vexa_status vexaSessionImpl::runInternal() {
    {
        std::lock_guard<std::mutex> l(lock_);
        if (sessionListener_ == nullptr) {
            std::fputs("***Error*** Session's run method is called when no session listener is set\n", stderr);
            return _vexaLocalErrorString_Write("_vexaSession_runInternal", "Session listener is not set"),
                   VEXA_ILLEGAL_STATE;
        }
    }
    while (dispatchOne(false)) {
    }
    return VEXA_OK;
}

// The single consumer of a server session.
vexa_status vexaSessionImpl::getTempConsumer(vexaConsumerPtr* out) {
    std::lock_guard<std::mutex> g(consumersMutex_);
    if (consumers_.size() > 1)
        return _vexaLocalErrorString_Write("_vexaSession_getTempConsumer",
                                           "More than one consumer for ServerSession client"),
               VEXA_EXCEPTION;
    *out = consumers_.empty() ? nullptr : consumers_.front();
    return VEXA_OK;
}

// ---- XA hooks ----

const void* vexaSessionImpl::getCurrentTransactionId() const { return transaction_; }
void vexaSessionImpl::setCurrentTransactionId(const void* transaction) { transaction_ = transaction; }

// Entries not yet tied to a transaction are tied to this one. When `write` is set, the pairs of
// every entry of this transaction are written.
void vexaSessionImpl::setXidAndWriteDelivered(Stream* stream, const void* transaction, bool write) {
    std::lock_guard<std::mutex> d(deliveredMutex_);
    for (auto& e : delivered_) {
        if (e.transaction == nullptr) e.transaction = transaction;
        if (write && stream != nullptr && e.transaction == transaction) {
            stream->writeVarLong(e.consumerId);
            stream->writeVarLong(static_cast<int64_t>(e.sequenceId));
        }
    }
}

// Distinct consumer ids, in order of first appearance.
std::vector<int64_t> vexaSessionImpl::getConsumersForXid(const void* transaction) {
    std::vector<int64_t> ids;
    std::lock_guard<std::mutex> d(deliveredMutex_);
    for (auto& e : delivered_)
        if (e.transaction == transaction && std::find(ids.begin(), ids.end(), e.consumerId) == ids.end())
            ids.push_back(e.consumerId);
    return ids;
}

void vexaSessionImpl::writeXARollbackMessages(Stream* stream, const void* transaction) {
    std::lock_guard<std::mutex> d(deliveredMutex_);
    for (auto& e : delivered_) {
        if (e.transaction != transaction) continue;
        stream->writeVarLong(e.consumerId);
        stream->writeVarLong(static_cast<int64_t>(e.sequenceId));
    }
}

void vexaSessionImpl::clearDeliveredForXid(const void* transaction) {
    std::lock_guard<std::mutex> d(deliveredMutex_);
    std::erase_if(delivered_, [&](const vexaDeliveredEntry& e) { return e.transaction == transaction; });
}

// The involved ids are collected before the entries are removed. Only the queues of those
// consumers are cleared, and the watermark is set to the highest sequence.
void vexaSessionImpl::onXARollbackReply(const void* transaction) {
    std::vector<int64_t> involved = getConsumersForXid(transaction);
    clearDeliveredForXid(transaction);
    std::vector<vexaConsumerPtr> all;
    {
        std::lock_guard<std::mutex> g(consumersMutex_);
        all = consumers_;
    }
    std::lock_guard<std::mutex> l(lock_);
    watermark_ = highestSequence_;
    xaRolledBack_ = true;
    for (auto& c : all)
        if (std::find(involved.begin(), involved.end(), c->id.load()) != involved.end()) c->queue.clear();
}

// Every consumer queue is cleared and the watermark moved up. An open XA transaction is marked
// switched, so publish then fails.
void vexaSessionImpl::onFTSwitch(Stream* reconnectState) {
    std::vector<vexaConsumerPtr> all;
    {
        std::lock_guard<std::mutex> g(consumersMutex_);
        all = consumers_;
    }
    std::lock_guard<std::mutex> l(lock_);
    for (auto& c : all) c->queue.clear();
    watermark_ = highestSequence_;
    if (xa && transaction_ != nullptr) ftSwitched = true;
    redelivered_.clear();
    {
        std::lock_guard<std::mutex> d(deliveredMutex_);
        // redelivered_ is rebuilt only with at least 10 recorded entries across both containers;
        // with 9 it stays empty.
        if (delivered_.size() + deliveredMap_.size() >= 10) {
            for (auto& e : delivered_) redelivered_[e.sequenceId] = e.consumerId;
            for (auto& [serial, e] : deliveredMap_) redelivered_[e.sequenceId] = e.consumerId;
        }
    }
    if (reconnectState == nullptr) return;
    // For each open consumer that has started receiving, this writes its id, the two receive flags
    // and its activation id.
    for (auto& c : all) {
        if (c->closed || !c->receiveStarted) continue;
        reconnectState->writeVarLong(c->id);
        reconnectState->writeBoolean(c->receiveStarted);
        reconnectState->writeBoolean(c->receiveActive);
        reconnectState->writeInt(c->activationId);
    }
}

}  // namespace vex
