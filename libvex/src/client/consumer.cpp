// Consumers: creation and close, the messages the reader thread posts,
// receives with and without waiting, listeners and the dispatcher thread,
// flow-control credit and the start and stop of delivery.
#include "client/session.h"

#include "foundation/error.h"
#include "foundation/globals.h"
#include "foundation/timing.h"
#include "selector/selector.h"
#include "transport/conn_props.h"
#include "vexa/internal/trace.h"

#include <algorithm>
#include <chrono>

namespace vex {

namespace {

// Passed to the registry as the release callback, so the registry frees the record as the consumer
// handle type it was created as.
void releaseConsumerHandle(vexaObjectId* o) { delete static_cast<vexaConsumerHandle*>(o); }

// Gives the trace calls a placeholder instead of a null pointer when the message has no id.
const char* msgIdText(vexaMsg m) { return m->messageId.ptr != nullptr ? m->messageId.ptr : "{not set}"; }

}  // namespace

// Drops the temporary-destination reference that the create reply took with _vexaObjectId_Retain.
vexaConsumerImpl::~vexaConsumerImpl() {
    if (tempDest != nullptr) _vexaObjectId_ReleaseEx(tempDest, false);
}

// Without a session there is nowhere to queue the message, so it is released here instead of being
// leaked.
void vexaConsumerImpl::sinkDeliver(vexaMsg message) {
    if (session) session->postMessage(shared_from_this(), message);
    else _vexaMsg_ReleasedDebug(message);
}

// The unique_ptr owns the record until _vexaObjectId_Set succeeds. On failure it frees the record.
// On success ownership passes to the registry, which frees it through releaseConsumerHandle.
vexa_status _vexaConsumer_register(const vexaConsumerPtr& consumer, uint32_t* out) {
    auto record = std::make_unique<vexaConsumerHandle>();
    record->consumer = consumer;
    _vexaObjectId_CreateInBuffer(record.get(), VEXA_KIND_CONSUMER, releaseConsumerHandle);
    vexa_status st = _vexaObjectId_Set(record.get(), out);
    if (st != VEXA_OK) return st;
    record.release();
    consumer->handle = *out;
    return VEXA_OK;
}

// ---- creation and close ----

vexa_status vexaSessionImpl::createConsumer(const DestinationRef& dest, vexaDestinationImpl* temp, const char* selector,
                                            const char* durableName, bool noLocal, vexaConsumerPtr* out) {
    static const char* const kName = "_vexaSession_createConsumer";
    // The destination type is checked before any frame is built, so a bad type costs nothing.
    vexa_status st = checkDestinationType(dest->type, kName);
    if (st != VEXA_OK) return st;
    vexaMsg m = nullptr;
    if ((st = _vexaMsg_createWithTypeRidPriority(&m, kFrameCreateConsumer, 0, 4)) != VEXA_OK) return st;
    // Releases the request frame on every return path, including the early error returns below.
    std::unique_ptr<__vexaMsg, bool (*)(vexaMsg)> holder(m, _vexaMsg_ReleasedDebug);
    _vexaProp_setString(m, "dest", dest->name.c_str());
    _vexaProp_setByte(m, "dtype", static_cast<int8_t>(dest->type));
    _vexaProp_setLong(m, "sessid", id);
    // The "delay" property is sent only above protocol level 2. It is true when no session
    // listener is set. It is read under lock_, which guards sessionListener_.
    if (serverProtocolLevel() > 2) {
        std::lock_guard<std::mutex> l(lock_);
        _vexaProp_setBoolean(m, "delay", sessionListener_ == nullptr);
    }
    if (durableName != nullptr) _vexaProp_setString(m, "dname", durableName);
    if (noLocal) _vexaProp_setBoolean(m, "nolocal", true);
    // The comma expression records the error text and still returns the selector's own status.
    if ((st = _vexaSession_processSelector(m, selector)) != VEXA_OK) return _vexaLocalErrorString_Write(kName, nullptr), st;

    // The consumer is built before the request so that the reply callback can fill in its id and
    // flags.
    auto c = std::make_shared<vexaConsumerImpl>();
    c->session = shared_from_this();
    c->destination = dest;
    c->noLocal = noLocal;
    // An empty selector string is stored the same as no selector.
    if (selector != nullptr && *selector != '\0') c->selector = selector;
    if (durableName != nullptr) c->durableName = durableName;
    c->isQueue = dest->type == 1;
    // Marks the "$sys.undelivered" queue. Its expired messages are handed out instead of being
    // discarded in receive and dispatchOne.
    c->undelivered = c->isQueue && dest->name == "$sys.undelivered";
    // Starting with hadMessage true means the first empty takeMessage sets wasEmpty. That lets the
    // first empty no-wait receive send a sync request.
    c->hadMessage = true;

    // mutex_ is held across the request, so the closed check and the reply callback run without
    // another session operation in between.
    std::lock_guard<std::recursive_mutex> g(mutex_);
    if (closed) return _vexaLocalErrorString_Write(kName, "Session is closed."), VEXA_ILLEGAL_STATE;
    if (temp != nullptr) {
        if (temp->isDeleted())
            return _vexaLocalErrorString_Write(kName, "Deleted temporary destination."), VEXA_ILLEGAL_STATE;
        if (connection->newTempDests && !_vexaConnection_isValidTempDest(connection, dest->name))
            return _vexaLocalErrorString_Write(kName, "Not a valid temporary destination"), VEXA_INVALID_DESTINATION;
    }
    // Only the reply callback sets this. A missing or failed reply leaves it false and yields
    // VEXA_EXCEPTION.
    bool created = false;
    // Runs on the reader thread before any delivery for the new consumer is read.
    st = request(m, kName, [&, c](vexaMsg reply) {
        int64_t consumerId = 0;
        // A reply that is missing, is not a success frame or has no "consid" returns early. The
        // consumer is then never listed anywhere.
        if (reply == nullptr || reply->bodyType != kFrameSuccess || !_vexaProp_getInteger(reply, "consid", &consumerId))
            return;
        bool flag = false;
        c->id = consumerId;
        {
            std::lock_guard<std::mutex> l(lock_);
            if (_vexaProp_getBoolean(reply, "nopre", &flag)) c->noPrefetch = flag;
            // newNoPrefetch records only whether the property is present, not its value.
            c->newNoPrefetch = reply->props && reply->props->find("newnopre") != nullptr;
            if (_vexaProp_getBoolean(reply, "isrouted", &flag)) c->routed = flag;
            // With a session listener already set, the consumer joins async_ at once, so the
            // dispatcher can serve its first delivery.
            if (sessionListener_ != nullptr) {
                async_.push_back(c);
                c->inAsync = true;
            }
        }
        {
            std::lock_guard<std::mutex> cg(consumersMutex_);
            consumers_.push_back(c);
        }
        // A temporary destination is retained and its receiver count raised. closeConsumer lowers
        // the count, and the destructor drops the reference.
        if (temp != nullptr) {
            _vexaObjectId_Retain(temp);
            c->tempDest = temp;
            _vexaTempDestination_addRefCount(temp);
        }
        // Registering the id with the connection lets the reader route deliveries for this
        // consumer to it.
        _vexaConnection_addConsumer(connection, consumerId, c);
        created = true;
    });
    if (st != VEXA_OK) return st;
    if (!created) return _vexaLocalErrorString_Write(kName, "Failed to create consumer."), VEXA_EXCEPTION;
    if (int32_t t = traceLevel()) {
        if (durableName != nullptr)
            _vexClientTrace(t,
                            "%sSession Create DurableSubscriber conn=%lld sess=%lld cons=%lld dest=%s type=%s "
                            "durname=%s msgsel=[%s] nolocal=%s",
                            tracePrefix().c_str(), static_cast<long long>(connection->connectionId.load()),
                            static_cast<long long>(id), static_cast<long long>(c->id.load()), dest->name.c_str(),
                            dest->type == 1 ? "Queue" : "Topic", durableName, selector ? selector : "",
                            noLocal ? "true" : "false");
        else
            _vexClientTrace(t, "%sSession Create %s conn=%lld sess=%lld cons=%lld dest=%s type=%s msgsel=[%s] nolocal=%s",
                            tracePrefix().c_str(), type == 1 ? "QueueReceiver" : "Consumer",
                            static_cast<long long>(connection->connectionId.load()), static_cast<long long>(id),
                            static_cast<long long>(c->id.load()), dest->name.c_str(),
                            dest->type == 1 ? "Queue" : "Topic", selector ? selector : "", noLocal ? "true" : "false");
    }
    *out = c;
    return VEXA_OK;
}

vexa_status vexaSessionImpl::closeConsumer(const vexaConsumerPtr& c) {
    static const char* const kName = "_vexaSession_closeConsumer";
    // exchange makes close idempotent: a second or concurrent call sees true and returns VEXA_OK
    // at once.
    if (c->closed.exchange(true)) return VEXA_OK;
    processDupsOkAcks();
    vexaThread join;
    {
        std::unique_lock<std::mutex> l(lock_);
        auto link = connection->currentLink();
        // waitForListener is called only while the current link is connected.
        if (link && link->isConnected()) waitForListener(l, c.get());
        // Wakes any receive blocked on this consumer, so it sees c->closed and returns VEXA_INTR.
        cond_.notify_all();
        if (c->inAsync) {
            async_.remove(c);
            c->inAsync = false;
        }
        // If the dispatcher is no longer wanted, its thread may come back in join. It is joined
        // only after lock_ is released, because dispatchOne needs lock_ to finish.
        updateDispatcher(l, &join);
    }
    // Removed from the connection first, so the reader stops posting to this consumer before its
    // delivered records are dropped.
    _vexaConnection_removeConsumer(connection, c->id);
    vexa_status st = VEXA_OK;
    {
        std::lock_guard<std::recursive_mutex> g(mutex_);
        {
            std::lock_guard<std::mutex> cg(consumersMutex_);
            std::erase(consumers_, c);
        }
        std::vector<uint64_t> dlist;
        {
            std::lock_guard<std::mutex> d(deliveredMutex_);
            // Sequence ids go to the server only when compc is set, the session is transacted or
            // ackMode is not 22, and the consumer is not routed. Both delivered containers are
            // purged of this consumer either way.
            bool collect = connection->compc && (transacted || ackMode != 22) && !c->routed;
            auto mine = [&](const vexaDeliveredEntry& e) { return e.consumerId == c->id; };
            if (collect) {
                for (auto& e : delivered_)
                    if (mine(e)) dlist.push_back(e.sequenceId);
                for (auto& [serial, e] : deliveredMap_)
                    if (mine(e)) dlist.push_back(e.sequenceId);
            }
            std::erase_if(delivered_, mine);
            std::erase_if(deliveredMap_, [&](const auto& kv) { return mine(kv.second); });
        }
        if (c->tempDest != nullptr) _vexaTempDestination_SubtractRefCount(c->tempDest);
        // No close frame is sent for a session that is already closed.
        if (!closed) {
            vexaMsg m = nullptr;
            if ((st = _vexaMsg_createWithTypeRidPriority(&m, kFrameCloseConsumer, 0, 4)) == VEXA_OK) {
                _vexaProp_setLong(m, "sessid", id);
                _vexaProp_setLong(m, "consid", c->id);
                if (!dlist.empty()) {
                    std::vector<uint8_t> bytes;
                    bytes.reserve(dlist.size() * 8);
                    // Each sequence id is packed big-endian into 8 bytes. For example, 0x0102
                    // becomes 00 00 00 00 00 00 01 02.
                    for (uint64_t s : dlist)
                        for (int i = 7; i >= 0; --i) bytes.push_back(static_cast<uint8_t>(s >> (i * 8)));
                    _vexaProp_setBytes(m, "dlist", bytes.data(), bytes.size());
                }
                // The server's reply is awaited only when delivered ids are returned or the
                // consumer is a durable one on a temporary destination. Otherwise the close frame
                // is sent without waiting.
                bool wait = !dlist.empty() || (c->tempDest != nullptr && c->durableName.has_value());
                st = wait ? request(m, kName) : sendNoReply(m);
                _vexaMsg_ReleasedDebug(m);
            }
        }
    }
    {
        std::lock_guard<std::mutex> l(lock_);
        // The queue and listener are cleared only after the close frame, under lock_, which the
        // dispatcher reads them under.
        c->queue.clear();
        c->listener = nullptr;
        c->closure = nullptr;
    }
    if (join.joinable()) join.join();
    if (int32_t t = traceLevel())
        _vexClientTrace(t, "Consumer Close conn=%lld sess=%lld cons=%lld",
                        static_cast<long long>(connection->connectionId.load()), static_cast<long long>(id),
                        static_cast<long long>(c->id.load()));
    // A consumer whose connection is gone is closed all the same.
    if (st != VEXA_OK && (connection->closed || !connection->currentLink())) {
        // The error text is cleared along with the status, so the caller sees a clean success.
        _vexaLocalErrorStorage_Clear();
        st = VEXA_OK;
    }
    return st;
}

// ---- the reader thread's deliveries ----

void vexaSessionImpl::postMessage(const vexaConsumerPtr& c, vexaMsg m) {
    if (int32_t t = traceLevel())
        _vexClientTrace(t, "post msg conn=%lld sess=%lld cons=%lld seqid=%llu msgid=%s",
                        static_cast<long long>(connection->connectionId.load()), static_cast<long long>(id),
                        static_cast<long long>(c->id.load()), static_cast<unsigned long long>(m->sequenceId),
                        msgIdText(m));
    bool stopDelivery = false;
    bool queued = false;
    // Whether the call runs on the link's reader thread decides below between a deferred wake and
    // an immediate notify.
    bool onReader = _vexaLink_onReader();
    bool wakePending = false;
    {
        std::lock_guard<std::mutex> l(lock_);
        // Redelivery is checked only for sequence ids at or below watermark_ in a fault-tolerant
        // or XA-rolled-back session. Otherwise the redelivered_ map is emptied.
        if (m->sequenceId > watermark_ || (!faultTolerant && !xaRolledBack_)) {
            redelivered_.clear();
        } else {
            bool before = false;
            // redelivered_ maps a sequence id to a consumer id. When it is empty, the delivered_
            // list is searched for the same consumer and sequence id instead.
            if (!redelivered_.empty()) {
                auto it = redelivered_.find(m->sequenceId);
                before = it != redelivered_.end() && it->second == c->id;
            } else {
                std::lock_guard<std::mutex> d(deliveredMutex_);
                before = std::any_of(delivered_.begin(), delivered_.end(), [&](const vexaDeliveredEntry& e) {
                    return e.consumerId == c->id && e.sequenceId == m->sequenceId;
                });
            }
            if (before) m->redelivered = true;
        }
        // Deliveries that arrive during recovery or after a close are released unqueued.
        if (recovering || closed || c->closed) {
            _vexaMsg_ReleasedDebug(m);
            return;
        }
        // Queue consumers that take one message at a time accept only what they asked for.
        bool accept = true;
        if (c->isQueue) {
            int32_t rid = m->requestId;
            // A request id of 0 or more switches the consumer back to prefetch mode. A negative id
            // on a prefetching consumer switches it to no-prefetch and records that id as the
            // activation. That first message is still accepted.
            if (rid >= 0) {
                c->noPrefetch = false;
                c->receiveActive = true;
                c->activationId = -1;
            } else if (!c->noPrefetch) {
                c->noPrefetch = true;
                c->receiveActive = false;
                c->activationId = rid;
            } else if (c->receiveActive) {
                accept = !c->newNoPrefetch || rid == c->activationId;
                if (accept) {
                    if (rid == c->activationId) c->activationId = -1;
                    c->receiveActive = false;
                }
            } else {
                accept = false;
            }
        }
        // A rejected delivery is released, and delivery is force-stopped after the lock is let go.
        if (!accept) {
            stopDelivery = true;
            _vexaMsg_ReleasedDebug(m);
        } else {
            sentOrDelivered = true;
            m->consumer = c;
            _vexaMsg_setSession(m, shared_from_this());
            // A positive request id sets the flow-credit threshold. For example, with 2 queued, 3
            // consumed and rid 10, due is 6, so the threshold is 6. The id is then zeroed so it is
            // not applied twice.
            if (m->requestId > 0) {
                int64_t due = static_cast<int64_t>(c->queue.count()) + 1 + c->consumed;
                c->threshold = static_cast<int32_t>(std::min<int64_t>(due, m->requestId));
                m->requestId = 0;
            }
            c->queue.add(m);
            if (c->inAsync) {
                // Consumers of equal priority take turns.
                async_.remove(c);
                async_.push_back(c);
            }
            queued = true;
            // wakeDue_ merges wakes: only the first delivery since the last wakeNow asks the
            // reader to defer a wake.
            if (onReader) {
                wakePending = wakeDue_;
                wakeDue_ = true;
            }
        }
    }
    // Woken after the lock is let go, so that the receiver does not wake only
    // to wait for it; by the link's reader once it has served the whole read.
    if (queued && onReader) {
        // Deliveries from other threads notify the waiters directly instead.
        if (!wakePending) _vexaLink_deferWake(shared_from_this());
    } else if (queued) {
        cond_.notify_all();
    }
    // A forced stop clears the queue and sends a stop frame, unless the session or consumer is
    // closed.
    if (stopDelivery) stopConsumerReceive(c, true);
}

// Clears wakeDue_ so the next reader-thread delivery schedules a fresh wake, then wakes every
// waiter.
void vexaSessionImpl::wakeNow() {
    {
        std::lock_guard<std::mutex> l(lock_);
        wakeDue_ = false;
    }
    cond_.notify_all();
}

// ---- credit, start and stop of delivery ----

void vexaSessionImpl::replyToRid(const vexaConsumerPtr& c) {
    int32_t credit = 0;
    {
        std::lock_guard<std::mutex> l(lock_);
        // Credit is due only once a threshold is set and the consumed count has reached it. The
        // credit equals the consumed count, and both counters reset. In the example above, credit
        // 6 is sent after the sixth take.
        if (c->threshold > 0 && c->consumed >= c->threshold) {
            credit = c->consumed;
            c->consumed = 0;
            c->threshold = 0;
        }
    }
    if (credit == 0) return;
    vexaMsg m = nullptr;
    // A failed frame or send drops this credit silently, and any error text is cleared.
    if (_vexaMsg_createWithTypeRidPriority(&m, kFrameFlowCredit, 0, 4) != VEXA_OK) return;
    _vexaProp_setLong(m, "consid", c->id);
    _vexaProp_setLong(m, "sessid", id);
    _vexaProp_setInt(m, "fcc", credit);
    if (sendNoReply(m) != VEXA_OK) _vexaLocalErrorStorage_Clear();
    _vexaMsg_ReleasedDebug(m);
}

vexa_status vexaSessionImpl::startConsumerReceive(const vexaConsumerPtr& c) {
    static const char* const kName = "_vexaSession_startConsumerReceive";
    // Protocol levels 2 and below have no start or stop frames, so this is a no-op there.
    if (serverProtocolLevel() <= 2) return VEXA_OK;
    std::lock_guard<std::recursive_mutex> g(mutex_);
    {
        std::lock_guard<std::mutex> l(lock_);
        // An already active consumer sends nothing, so repeated calls do not multiply start
        // frames.
        if (c->receiveActive) return VEXA_OK;
        c->receiveStarted = true;
    }
    if (closed) return _vexaLocalErrorString_Write(kName, "Session is closed."), VEXA_ILLEGAL_STATE;
    if (c->closed) return _vexaLocalErrorString_Write(kName, "Consumer is closed"), VEXA_ILLEGAL_STATE;
    {
        std::lock_guard<std::mutex> l(lock_);
        // The flags are set before the frame goes out, so the reply delivery, which carries rid
        // -1, matches activationId in postMessage.
        c->receiveActive = true;
        c->activationId = -1;
    }
    vexaMsg m = nullptr;
    vexa_status st = _vexaMsg_createWithTypeRidPriority(&m, kFrameStartDelivery, 0, 4);
    if (st != VEXA_OK) return st;
    _vexaProp_setLong(m, "sessid", id);
    _vexaProp_setLong(m, "consid", c->id);
    _vexaProp_setInt(m, "cactid", -1);
    st = sendNoReply(m);
    _vexaMsg_ReleasedDebug(m);
    return st;
}

void vexaSessionImpl::stopConsumerReceive(const vexaConsumerPtr& c, bool forced) {
    if (serverProtocolLevel() <= 2) return;
    std::lock_guard<std::recursive_mutex> g(mutex_);
    int32_t activation = -1;
    {
        std::lock_guard<std::mutex> l(lock_);
        // An unforced stop applies only to an active consumer that is both noPrefetch and
        // newNoPrefetch.
        if (!forced && !(c->noPrefetch && c->newNoPrefetch && c->receiveActive)) return;
        c->receiveActive = false;
        activation = c->activationId;
        // Prefetched messages still queued are discarded along with the stop.
        c->queue.clear();
    }
    if (closed || c->closed) return;
    vexaMsg m = nullptr;
    if (_vexaMsg_createWithTypeRidPriority(&m, kFrameStopDelivery, 0, 4) != VEXA_OK) return;
    _vexaProp_setLong(m, "sessid", id);
    _vexaProp_setLong(m, "consid", c->id);
    _vexaProp_setInt(m, "cactid", activation);
    if (sendNoReply(m) != VEXA_OK) _vexaLocalErrorStorage_Clear();
    _vexaMsg_ReleasedDebug(m);
}

// ---- taking messages ----

vexaMsg vexaSessionImpl::takeMessage(vexaConsumerImpl& c) {
    // Called with lock_ held, from receive and dispatchOne.
    vexaMsg m = c.queue.pop();
    if (m != nullptr) {
        // consumed feeds the flow-credit threshold checked by replyToRid.
        ++c.consumed;
        c.hadMessage = true;
        highestSequence_ = std::max(highestSequence_, m->sequenceId);
    } else {
        // wasEmpty is true only on the first empty take after a message. Later empty takes leave
        // it false, so sync requests are not repeated.
        c.wasEmpty = c.hadMessage;
        c.hadMessage = false;
    }
    return m;
}

vexa_status vexaSessionImpl::receive(const vexaConsumerPtr& c, int64_t timeout, vexaMsg* out) {
    static const char* const kName = "_vexaSession_receive";
    *out = nullptr;
    // receive cannot run on a closed consumer and cannot be mixed with a session listener.
    if (c->closed) return _vexaLocalErrorString_Write(kName, "Consumer is closed."), VEXA_ILLEGAL_STATE;
    bool active;
    {
        std::lock_guard<std::mutex> l(lock_);
        if (sessionListener_ != nullptr)
            return _vexaLocalErrorString_Write(kName, "Illegal to call receive when session listener is set"),
                   VEXA_ILLEGAL_STATE;
        active = c->receiveActive;
    }
    if (!active) {
        vexa_status st = startConsumerReceive(c);
        if (st != VEXA_OK) return st;
    }
    using Clock = std::chrono::steady_clock;
    // timeout -1 means no waiting, and positive values are milliseconds. Any other value waits
    // without limit.
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout > 0 ? timeout : 0);
    // The loop runs at most twice: a sync request is sent only on the first pass, and then the
    // second pass returns its outcome.
    for (int attempt = 0;; ++attempt) {
        vexaMsg m = nullptr;
        vexa_status st = VEXA_OK;
        bool stopDelivery = false, sync = false;
        {
            std::unique_lock<std::mutex> l(lock_);
            if (closed) return _vexaLocalErrorString_Write(kName, "Session is closed"), VEXA_ILLEGAL_STATE;
            // Only one thread may receive at a time. While a dispatcher runs, only the dispatcher
            // thread may call receive.
            if (receiving_ || (dispatcherRunning_ && !isDispatcherThread()))
                return _vexaLocalErrorString_Write(kName, "Illegal use of receive API from multiple threads"),
                       VEXA_ILLEGAL_STATE;
            receiving_ = true;
            for (;;) {
                if (started) {
                    m = takeMessage(*c);
                    // An expired message is discarded unless it came from the undelivered queue or
                    // has a negative request id. lock_ is let go around replyToRid because
                    // replyToRid locks lock_ itself.
                    if (m != nullptr && _vexaMsg_isExpired(m) && !c->undelivered && m->requestId >= 0) {
                        _vexaMsg_ReleasedDebug(m);
                        m = nullptr;
                        l.unlock();
                        replyToRid(c);
                        l.lock();
                        continue;
                    }
                }
                if (m != nullptr) break;
                if (closed || c->closed) {
                    // closedAfterFailure reports the connection's termination text instead of an
                    // interrupt.
                    if (closedAfterFailure) {
                        st = VEXA_EXCEPTION;
                        _vexaLocalErrorString_Write(kName, "%s", _vexaConnection_getTerminatedText(connection).c_str());
                    } else {
                        st = VEXA_INTR;
                        _vexaLocalErrorString_Write(kName, "Another thread closed this consumer or session.");
                    }
                    break;
                }
                // breakFlag is one-shot. If set while no receive waits, the next receive that
                // finds no message returns VEXA_USER_INTR at once.
                if (c->breakFlag) {
                    c->breakFlag = false;
                    st = VEXA_USER_INTR;
                    _vexaLocalErrorString_Write(kName, "Receive was terminated by the user.");
                    break;
                }
                if (timeout == -1) {
                    st = VEXA_NOT_FOUND;
                    break;
                }
                if (timeout > 0) {
                    if (Clock::now() >= deadline) {
                        st = VEXA_TIMEOUT;
                        break;
                    }
                    cond_.wait_until(l, deadline);
                } else {
                    cond_.wait(l);
                }
            }
            receiving_ = false;
            if (m != nullptr) {
                // A negative request id is reset to 0 before the message reaches the caller.
                if (m->requestId < 0) m->requestId = 0;
            } else if (c->noPrefetch && c->newNoPrefetch && c->receiveActive) {
                stopDelivery = true;
            }
            // A sync request is sent only when a no-wait receive found nothing on its first pass,
            // just after the queue went empty. The session must be started, the consumer not
            // routed, and the protocol level above 2.
            sync = m == nullptr && st == VEXA_NOT_FOUND && attempt == 0 && started && !c->routed && c->wasEmpty &&
                   serverProtocolLevel() > 2 && !closed && !c->closed;
        }
        if (m != nullptr) {
            // The delivery is recorded before auto-acknowledge, which runs under mutex_.
            addDelivered(c, m);
            uint64_t seq = m->sequenceId;
            int32_t serial = m->serial;
            std::lock_guard<std::recursive_mutex> g(mutex_);
            doAutoAcknowledge(c, seq, serial);
            *out = m;
            return VEXA_OK;
        }
        if (stopDelivery) stopConsumerReceive(c, false);
        if (!sync) return st;
        // Replies and deliveries share one socket: once the reply is here,
        // every delivery the server sent before it has been queued.
        vexaMsg request = nullptr;
        if (_vexaMsg_createWithTypeRidPriority(&request, kFrameReceiveSync, 0, 4) != VEXA_OK) return st;
        request->requestId = _vexa_GetResponseID();
        vexaMsg reply = nullptr;
        auto link = connection->currentLink();
        // The request waits for the connection's request timeout, or without limit when none is
        // configured.
        vexa_status sent = link ? link->sendRequest(request, request->requestId,
                                                   connection->requestTimeout > 0 ? connection->requestTimeout : -1,
                                                   nullptr, true, &reply)
                                : VEXA_ILLEGAL_STATE;
        _vexaMsg_ReleasedDebug(request);
        // With no reply, the error text is cleared and the original VEXA_NOT_FOUND is returned.
        if (reply == nullptr) {
            _vexaLocalErrorStorage_Clear();
            return st;
        }
        _vexaMsg_ReleasedDebug(reply);
        // After a reply, the loop tries the queue once more.
        if (sent != VEXA_OK) return st;
    }
}

size_t vexaSessionImpl::queuedCount(const vexaConsumerImpl& c) {
    std::lock_guard<std::mutex> l(lock_);
    return c.queue.count();
}

bool vexaSessionImpl::receiverWaiting() {
    std::lock_guard<std::mutex> l(lock_);
    return receiving_;
}

void vexaSessionImpl::breakReceive(const vexaConsumerPtr& c) {
    std::lock_guard<std::mutex> l(lock_);
    // Setting the flag under lock_ and notifying means a blocked receive wakes and sees it.
    c->breakFlag = true;
    cond_.notify_all();
}

// ---- listeners and the dispatcher ----

bool vexaSessionImpl::asyncReady() const {
    // True when any consumer in async_ has a queued message.
    return std::any_of(async_.begin(), async_.end(), [](const vexaConsumerPtr& c) { return !c->queue.empty(); });
}

vexaConsumerPtr vexaSessionImpl::nextAsyncConsumer() {
    // The highest priority of each queue wins, and the strict comparison gives ties to the
    // earliest in async_. The winner moves to the back. With A and B both at priority 4, A is
    // served first and B next.
    auto best = async_.end();
    int bestPriority = -1;
    for (auto it = async_.begin(); it != async_.end(); ++it) {
        if ((*it)->closed) continue;
        int p = (*it)->queue.highestPriority();
        if (p > bestPriority) {
            bestPriority = p;
            best = it;
        }
    }
    if (best == async_.end()) return nullptr;
    vexaConsumerPtr c = *best;
    async_.erase(best);
    async_.push_back(c);
    return c;
}

bool vexaSessionImpl::dispatchOne(bool block) {
    vexaConsumerPtr c;
    vexaMsg m = nullptr;
    vexaMsgListener listener = nullptr;
    void* closure = nullptr;
    {
        std::unique_lock<std::mutex> l(lock_);
        for (;;) {
            // A blocking call ends when the session closes or updateDispatcher clears
            // dispatcherRunning_.
            if (closed || (block && !dispatcherRunning_)) return false;
            // A thread in receive excludes dispatching, so this is reported as an error.
            if (receiving_) {
                _vexaLocalErrorString_Write("_vexaSession_dispatchAsyncMessage",
                                            "Detected illegal concurrent user of session from multiple threads");
                return false;
            }
            if (started && !recovering) {
                c = nextAsyncConsumer();
                if (c) m = takeMessage(*c);
                // An expired message here is discarded only when its request id is 0 or below, and
                // never from the undelivered queue. lock_ is let go around replyToRid for the same
                // reason as in receive.
                if (m != nullptr && _vexaMsg_isExpired(m) && m->requestId <= 0 && !c->undelivered) {
                    _vexaMsg_ReleasedDebug(m);
                    m = nullptr;
                    l.unlock();
                    replyToRid(c);
                    l.lock();
                    continue;
                }
                if (m != nullptr) break;
            }
            if (!block) return false;
            cond_.wait(l);
        }
        if (m->requestId < 0) m->requestId = 0;
        // A session listener takes precedence over the consumer's own listener.
        listener = sessionListener_ != nullptr ? sessionListener_ : c->listener;
        closure = sessionListener_ != nullptr ? sessionClosure_ : c->closure;
        // dispatching_ names the consumer whose listener is running while lock_ is released.
        dispatching_ = c.get();
    }
    addDelivered(c, m);
    // Credit is checked right after takeMessage raised the consumed count.
    replyToRid(c);
    uint64_t seq = m->sequenceId;
    int32_t serial = m->serial;
    int32_t t = traceLevel();
    // m is not touched after the listener call, so its id is copied first for the second trace
    // line.
    std::string msgid = t ? msgIdText(m) : "";
    long long conid = connection->connectionId.load(), consid = c->id.load();
    if (t)
        _vexClientTrace(t, "before onMessage conn=%lld sess=%lld cons=%lld seqid=%llu msgid=%s", conid,
                        static_cast<long long>(id), consid, static_cast<unsigned long long>(seq), msgid.c_str());
    if (listener != nullptr)
        listener(c->handle, m, closure);
    else
        _vexaMsg_ReleasedDebug(m);
    if (t)
        _vexClientTrace(t, "after onMessage conn=%lld sess=%lld cons=%lld seqid=%llu msgid=%s", conid,
                        static_cast<long long>(id), consid, static_cast<unsigned long long>(seq), msgid.c_str());
    {
        std::lock_guard<std::recursive_mutex> g(mutex_);
        // Auto-acknowledge is skipped if the listener closed the session.
        if (!closed) doAutoAcknowledge(c, seq, serial);
    }
    bool noPrefetch;
    {
        std::lock_guard<std::mutex> l(lock_);
        // Clearing dispatching_ and notifying wakes threads waiting for the listener to finish.
        dispatching_ = nullptr;
        cond_.notify_all();
        noPrefetch = c->noPrefetch;
    }
    // A no-prefetch consumer asks for its next message after each dispatch.
    if (noPrefetch && !c->closed && !closed) startConsumerReceive(c);
    return true;
}

void vexaSessionImpl::dispatcherLoop() {
    vexaThreadErrorContext context;
    // The recorded id is what isDispatcherThread compares against.
    dispatcherThread_ = std::this_thread::get_id();
    while (dispatchOne(true)) {
    }
    std::lock_guard<std::mutex> l(lock_);
    // The id is cleared only if it still belongs to this thread, so a newer dispatcher's id is
    // kept.
    if (dispatcherThread_.load() == std::this_thread::get_id()) dispatcherThread_ = std::thread::id{};
}

void vexaSessionImpl::updateDispatcher(std::unique_lock<std::mutex>& held, vexaThread* join) {
    // A dispatcher is wanted while the session is open and either a consumer is in async_ or a
    // session listener is set.
    bool wanted = !closed && (!async_.empty() || sessionListener_ != nullptr);
    if (wanted == dispatcherRunning_) return;
    if (!wanted) {
        dispatcherRunning_ = false;
        cond_.notify_all();
        // A thread cannot join itself, so the dispatcher detaches itself. Any other caller gets
        // the thread to join after releasing lock_.
        if (isDispatcherThread())
            dispatcher_.detach();
        else
            *join = std::move(dispatcher_);
        return;
    }
    // A dispatcher that is still winding down is joined before the next starts.
    while (dispatcher_.joinable() && !isDispatcherThread()) {
        vexaThread old = std::move(dispatcher_);
        // lock_ is let go during the join because the old dispatcher takes lock_ on its way out.
        held.unlock();
        old.join();
        held.lock();
        // Another caller may have started a dispatcher while the lock was let go.
        if (dispatcherRunning_) return;
    }
    // Any thread still held here is the calling dispatcher's own. It is detached so the handle can
    // be reused.
    dispatcher_.detach();
    dispatcherRunning_ = true;
    auto self = shared_from_this();
    // If the thread fails to start, dispatcherRunning_ is reset so a later call tries again.
    if (dispatcher_.start([self] { self->dispatcherLoop(); }) != VEXA_OK) dispatcherRunning_ = false;
}

vexa_status vexaSessionImpl::setListener(const vexaConsumerPtr& c, vexaMsgListener listener, void* closure) {
    static const char* const kName = "vexaMsgConsumer_SetMsgListener";
    if (c->closed) return _vexaLocalErrorString_Write(kName, "Consumer is closed."), VEXA_ILLEGAL_STATE;
    // Delivery is started before the listener is installed, and a failure leaves the listener
    // unchanged.
    vexa_status st = startConsumerReceive(c);
    if (st != VEXA_OK) return st;
    vexaThread join;
    {
        std::unique_lock<std::mutex> l(lock_);
        if (sessionListener_ != nullptr)
            return _vexaLocalErrorString_Write(kName, "Can not set consumer listener when session has a listener"),
                   VEXA_ILLEGAL_STATE;
        c->listener = listener;
        c->closure = closure;
        if (listener != nullptr && !c->inAsync) {
            async_.push_back(c);
            c->inAsync = true;
        } else if (listener == nullptr && c->inAsync) {
            async_.remove(c);
            c->inAsync = false;
            // Restores hadMessage so a later receive can again send a sync request on its first
            // empty take.
            c->hadMessage = true;
        }
        updateDispatcher(l, &join);
    }
    // A dispatcher handed back by updateDispatcher is joined outside lock_.
    if (join.joinable()) join.join();
    if (int32_t t = traceLevel())
        _vexClientTrace(t, "MsgConsumer SetMessageListener conn=%lld sess=%lld cons=%lld lsnr=%s",
                        static_cast<long long>(connection->connectionId.load()), static_cast<long long>(id),
                        static_cast<long long>(c->id.load()), listener ? "{set}" : "{not set}");
    return VEXA_OK;
}

}  // namespace vex
