// Producers: creation, the stamping of each message, the decision whether a
// send waits for the server, producer flow control, and close.
#include "client/session.h"

#include "foundation/error.h"
#include "foundation/globals.h"
#include "foundation/timing.h"
#include "transport/conn_props.h"
#include "vexa/internal/trace.h"

#include <charconv>

namespace vex {

namespace {

// Deleter handed to the handle table; the record was created as a vexaProducerHandle, so it is
// deleted as that type.
void releaseProducerHandle(vexaObjectId* o) { delete static_cast<vexaProducerHandle*>(o); }

// rfind at position 0 only tests a prefix: "$TMP$.q1" matches, "a$TMP$.q1" does not.
bool isTemporaryName(const std::string& name) { return name.rfind("$TMP$.", 0) == 0; }

// stem + number, built in the text's own buffer (no allocation once it is large enough).
void setNumberedText(__vexaMsg::Text& t, const std::string& stem, int64_t number) {
    // 24 bytes hold any int64_t in decimal, at most 20 characters with the sign. to_chars writes
    // no terminator, so only the range up to `end` is appended.
    char digits[24];
    char* end = std::to_chars(digits, digits + sizeof digits, number).ptr;
    // assign and append reuse the string's capacity, so repeated ids of similar length stop
    // allocating.
    t.owned.assign(stem);
    t.owned.append(digits, end);
    // ptr points into owned's buffer and must be set again after every change to owned.
    t.ptr = t.owned.c_str();
    t.wire = false;
}

// A null ptr is what the send trace reports as "{not set}".
void clearText(__vexaMsg::Text& t) {
    t.owned.clear();
    t.ptr = nullptr;
    t.wire = false;
}

}  // namespace

// The record stays owned by the unique_ptr until _vexaObjectId_Set succeeds, so a failed
// registration frees it here. The number is stored in producer->handle, which session close later
// passes to _vexaHandle_releaseCreation.
vexa_status _vexaProducer_register(const vexaProducerPtr& producer, uint32_t* out) {
    auto record = std::make_unique<vexaProducerHandle>();
    record->producer = producer;
    _vexaObjectId_CreateInBuffer(record.get(), VEXA_KIND_PRODUCER, releaseProducerHandle);
    vexa_status st = _vexaObjectId_Set(record.get(), out);
    if (st != VEXA_OK) return st;
    record.release();
    producer->handle = *out;
    return VEXA_OK;
}

// The destination type is checked against the session type first. The create request carries the
// destination's type, or the session's own type when no destination is given. The request is sent
// under the session mutex and waits for the reply, which supplies the server's producer id.
vexa_status vexaSessionImpl::createProducer(const DestinationRef& dest, int32_t kind, vexaProducerPtr* out) {
    static const char* const kName = "_vexaSession_createProducerInternal";
    if (dest) {
        vexa_status st = checkDestinationType(dest->type, kName);
        if (st != VEXA_OK) return st;
    }
    vexaMsg m = nullptr;
    vexa_status st = _vexaMsg_createWithTypeRidPriority(&m, kFrameCreateProducer, 0, 4);
    if (st != VEXA_OK) return st;
    if (dest) _vexaProp_setString(m, "dest", dest->name.c_str());
    _vexaProp_setByte(m, "dtype", static_cast<int8_t>(dest ? dest->type : type));
    _vexaProp_setLong(m, "sessid", id);
    _vexaProp_setBoolean(m, "prodnew", true);
    int64_t producerId = 0;
    {
        std::lock_guard<std::recursive_mutex> g(mutex_);
        // The closed check is made under the same mutex as the request, so a concurrent close
        // cannot slip in between. The message built above is released on this early return.
        if (closed) {
            _vexaMsg_ReleasedDebug(m);
            return _vexaLocalErrorString_Write(kName, "Session is closed."), VEXA_ILLEGAL_STATE;
        }
        m->requestId = _vexa_GetResponseID();
        vexaMsg reply = nullptr;
        st = _vexaConnection_request(connection, m, kName, &reply);
        _vexaMsg_ReleasedDebug(m);
        if (st != VEXA_OK) return st;
        // A reply without "prodid" leaves the id at 0, and closeProducer then sends nothing to the
        // server.
        if (!_vexaProp_getInteger(reply, "prodid", &producerId)) producerId = 0;
        _vexaMsg_ReleasedDebug(reply);
    }
    // The producer object exists only after the server has accepted it. It joins producers_ under
    // consumersMutex_, the list that session close swaps out and marks closed.
    auto p = std::make_shared<vexaProducerImpl>();
    p->session = shared_from_this();
    p->destination = dest;
    p->id = producerId;
    p->kind = kind;
    {
        std::lock_guard<std::mutex> cg(consumersMutex_);
        producers_.push_back(p);
    }
    // Kind 2 is traced as QueueSender and kind 1 as TopicPublisher. A destination of type 1 is
    // traced as Queue and any other type as Topic.
    if (int32_t t = traceLevel())
        _vexClientTrace(t, "%sSession Create %s conn=%lld sess=%lld prod=%lld dest=%s type=%s", tracePrefix().c_str(),
                        kind == 2 ? "QueueSender" : kind == 1 ? "TopicPublisher" : "Producer",
                        static_cast<long long>(connection->connectionId.load()), static_cast<long long>(id),
                        static_cast<long long>(producerId), dest ? dest->name.c_str() : "{not set}",
                        !dest ? "{not set}" : dest->type == 1 ? "Queue" : "Topic");
    *out = p;
    return VEXA_OK;
}

vexa_status vexaSessionImpl::closeProducer(const vexaProducerPtr& p) {
    // The exchange makes close idempotent: only the first caller goes on, and later calls return
    // VEXA_OK at once.
    if (p->closed.exchange(true)) return VEXA_OK;
    std::lock_guard<std::recursive_mutex> g(mutex_);
    vexa_status st = VEXA_OK;
    // The close frame is sent only for a producer the server numbered and while the session is
    // open. The status returned reflects only the creation of that frame, not its send.
    if (p->id != 0 && !closed) {
        vexaMsg m = nullptr;
        if ((st = _vexaMsg_createWithTypeRidPriority(&m, kFrameCloseProducer, 0, 4)) == VEXA_OK) {
            _vexaProp_setLong(m, "sessid", id);
            _vexaProp_setLong(m, "prodid", p->id);
            if (sendNoReply(m) != VEXA_OK) _vexaLocalErrorStorage_Clear();  // the server forgets it with the link
            _vexaMsg_ReleasedDebug(m);
        }
    }
    std::lock_guard<std::mutex> cg(consumersMutex_);
    std::erase(producers_, p);
    if (int32_t t = traceLevel())
        _vexClientTrace(t, "Producer Close conn=%lld sess=%lld prod=%lld",
                        static_cast<long long>(connection->connectionId.load()), static_cast<long long>(id),
                        static_cast<long long>(p->id));
    return st;
}

// ---- sending ----

vexa_status vexaSessionImpl::publish(vexaProducerImpl& producer, vexaMsg m) {
    static const char* const kName = "_vexaSession_publish";
    // The whole send runs under the session mutex, so it is ordered with commit, rollback and
    // close.
    std::lock_guard<std::recursive_mutex> g(mutex_);
    if (closed) return _vexaLocalErrorString_Write(kName, "Session is closed"), VEXA_ILLEGAL_STATE;
    if (xa && ftSwitched)
        return _vexaLocalErrorString_Write(kName, "Send failed due to fault tolerant switch."), VEXA_EXCEPTION;
    if (!m->destination) return _vexaLocalErrorString_Write(kName, "Message has no destination"), VEXA_EXCEPTION;
    // Set once the checks pass, whether or not the send that follows succeeds.
    sentOrDelivered = true;

    // requestId, session and sendFlag are changed for this send and restored at the end. The
    // caller's message is left as it was, even when the send fails.
    int32_t savedRequestId = m->requestId;
    // A message made by this session already names it (no reference counting per send).
    bool foreign = m->session.get() != static_cast<MsgSession*>(this);
    std::shared_ptr<MsgSession> savedSession;
    uint32_t savedFlag = m->sendFlag;
    // Inside an XA transaction the message goes out with sendFlag 1.
    if (xa && transaction_ != nullptr) m->sendFlag = 1;
    if (foreign) {
        savedSession = std::move(m->session);
        m->session = shared_from_this();
    }

    // Sends in a transaction never wait. Persistent sends (delivery mode 2) always wait.
    // Non-persistent sends (1) follow the producer's npCheckMode, or the connection's npsmd when
    // it is 0: 1 waits, 2 does not, 3 waits only for temporary names, 5 waits when secure or
    // temporary, and any other value waits when secure. With mode 3, "$TMP$.r1" waits and "orders"
    // does not.
    bool inTransaction = transacted || (xa && transaction_ != nullptr);
    bool wait = false;
    if (inTransaction) {
        wait = false;
    } else if (m->deliveryMode == 2) {
        wait = true;
    } else if (m->deliveryMode == 1) {
        int32_t mode = producer.npCheckMode == 0 ? connection->npsmd : producer.npCheckMode;
        bool temporary = isTemporaryName(m->destination->name);
        switch (mode) {
            case 1: wait = true; break;
            case 2: wait = false; break;
            case 3: wait = temporary; break;
            case 5: wait = connection->secure || temporary; break;
            default: wait = connection->secure; break;
        }
    }
    bool forced = false;
    // With producer flow control, each producer with a fixed destination keeps counters per
    // message destination name, split by topic and queue; otherwise it keeps one counter. A send
    // that waits anyway resets the counters.
    if (connection->pfc) {
        vexaProducerImpl::Flow* flow = &producer.single;
        if (producer.destination)
            flow = &(m->destination->type == 2 ? producer.topicFlow : producer.queueFlow)[m->destination->name];
        if (wait) {
            *flow = {};
        } else {
            // The exact encoded size (flow-controlled connections only pay for this).
            thread_local Stream measure(1024);
            size_t size = _vexaMsg_write(m, measure) == VEXA_OK ? measure.size() : 0;
            // The thread-local buffer is replaced once it grows past 256 KiB, so one huge message
            // does not pin that memory.
            if (measure.capacity() > 262144) measure = Stream(1024);
            flow->count += 1;
            // Clamping to INT32_MAX/2 keeps the int32 sum from overflowing, since it is at most
            // 65535 before each addition. For example, 66 unwaited sends of 1000 bytes reach 66000
            // > 65535, so the 66th waits and the counters restart. With no size limit reached, the
            // 1024th send waits.
            flow->bytes += static_cast<int32_t>(std::min<size_t>(size, INT32_MAX / 2));
            if (flow->count > 1023 || flow->bytes > 65535) {
                wait = forced = true;
                *flow = {};
            }
        }
    }
    vexa_status st;
    if (wait) {
        // Only a waiting send takes a response id; any reply is released unread.
        m->requestId = _vexa_GetResponseID();
        vexaMsg reply = nullptr;
        st = _vexaConnection_request(connection, m, kName, &reply);
        if (reply != nullptr) _vexaMsg_ReleasedDebug(reply);
        // The reply to a send made to wait only for flow control is not examined.
        if (forced && st != VEXA_OK && !connection->closed) {
            _vexaLocalErrorStorage_Clear();
            st = VEXA_OK;
        }
    } else {
        // A send that does not wait carries request id 0 and is not marked urgent.
        m->requestId = 0;
        st = sendNoReply(m, false);
        if (st != VEXA_OK) _vexaLocalErrorString_Write(kName, nullptr);
    }
    m->requestId = savedRequestId;
    if (foreign) m->session = std::move(savedSession);
    m->sendFlag = savedFlag;
    return st;
}

// The producer mutex is held for the validation, the stamping and the send. A destination given
// with the send overrides the producer's own; without either, the send fails with
// VEXA_INVALID_DESTINATION.
vexa_status _vexaMsgProducer_publish(vexaProducerImpl& p, const DestinationRef& given, vexaMsg m,
                                     int32_t deliveryMode, int32_t priority, int64_t timeToLive, bool extended) {
    static const char* const kName = "_vexaMsgProducer_publish";
    std::lock_guard<std::mutex> g(p.mutex);
    if (p.closed || p.session->closed) return _vexaLocalErrorString_Write(kName, "Producer is closed"), VEXA_ILLEGAL_STATE;
    const DestinationRef& dest = given ? given : p.destination;
    if (!dest) return _vexaLocalErrorString_Write(kName, "Destination not specified"), VEXA_INVALID_DESTINATION;
    if (!_vexa_checkDeliveryMode(deliveryMode))
        return _vexaLocalErrorString_Write(kName, "Invalid delivery mode."), VEXA_INVALID_ARG;
    if (priority < 0 || priority > 9) return _vexaLocalErrorString_Write(kName, "Invalid priority value."), VEXA_INVALID_ARG;
    if (timeToLive < 0) return _vexaLocalErrorString_Write(kName, "Invalid time to live value."), VEXA_INVALID_ARG;
    vexaSessionImpl& s = *p.session;
    m->priority = priority;
    m->deliveryMode = deliveryMode;
    m->producerId = p.id;
    // The destination is reset only when it differs, which avoids needless reference work on a
    // reused message.
    if (m->destination != dest) _vexaMsg_setDestinationRef(m, dest);
    // The message id is the session stem plus a sequence number. With stem "ID:p1:" and sequence
    // 42, the id is "ID:p1:42".
    if (!p.disableMessageId)
        setNumberedText(m->messageId, s.stem, _vexa_getClientIDSeq());
    else
        clearText(m->messageId);
    // Times are in server time: local 1000 ms with offset -200 gives 800, and a ttl of 5000 then
    // gives expiration 5800. A ttl of 0 means no expiration.
    int64_t now = _vexa_GetCurrentTimeMilliseconds() + s.serverClockOffset();
    // Disabling the timestamp stamps 0 but still uses `now` for the expiration.
    m->timestamp = p.disableTimestamp ? 0 : now;
    m->expiration = timeToLive > 0 ? now + timeToLive : 0;
    vexa_status st = s.publish(p, m);
    if (st != VEXA_OK) return _vexaLocalErrorString_Write(kName, nullptr), st;
    // Sends are traced only after success. `extended` adds delivery mode, priority and ttl, and
    // the destination name appears only when it was given with the send.
    if (int32_t t = s.traceLevel()) {
        long long conid = s.connection->connectionId.load(), sess = s.id, prod = p.id;
        const char* msgid = m->messageId.ptr != nullptr ? m->messageId.ptr : "{not set}";
        std::string ex = extended ? " dlvmode=" + std::to_string(deliveryMode) + " pri=" + std::to_string(priority) +
                                        " ttl=" + std::to_string(timeToLive)
                                  : "";
        if (given)
            _vexClientTrace(t, "%s Send conn=%lld sess=%lld prod=%lld dest=%s msgid=%s%s", "Producer", conid, sess, prod,
                            dest->name.c_str(), msgid, ex.c_str());
        else
            _vexClientTrace(t, "%s Send conn=%lld sess=%lld prod=%lld msgid=%s%s", "Producer", conid, sess, prod, msgid,
                            ex.c_str());
    }
    return VEXA_OK;
}

}  // namespace vex
