// The connection's tables: sessions, consumers and temporary destinations,
// the session creation request, and delivery of data messages by their
// delivery list.
#include "foundation/error.h"
#include "foundation/globals.h"
#include "message/message.h"
#include "transport/conn_props.h"
#include "transport/connection.h"
#include "vexa/internal/trace.h"

namespace vex {

// Registers the session in the main table and, for dups-ok sessions, in the dups-ok table too. An
// existing entry under the same ID is replaced.
void _vexaConnection_addSession(vexaConnectionImpl* c, int64_t sessionId, std::shared_ptr<vexaSessionSink> session,
                                bool dupsOk) {
    {
        std::lock_guard<std::mutex> g(c->sessionsMutex);
        // Copies the pointer before the next line moves it. With the two lines swapped, the
        // dups-ok table would receive an empty pointer.
        if (dupsOk) c->dupsOkSessions[sessionId] = session;
        c->sessions[sessionId] = std::move(session);
    }
    // The dups-ok thread is started after the sessions lock is released.
    if (dupsOk) _vexaConnection_startDupsOkThread();
}

// Removes the ID from both tables. An unknown ID is a no-op.
void _vexaConnection_closeSession(vexaConnectionImpl* c, int64_t sessionId) {
    std::lock_guard<std::mutex> g(c->sessionsMutex);
    c->sessions.erase(sessionId);
    c->dupsOkSessions.erase(sessionId);
}

// Returns a shared reference, so the session stays alive after the lock is dropped. Returns null
// for an unknown ID.
std::shared_ptr<vexaSessionSink> _vexaConnection_getSession(vexaConnectionImpl* c, int64_t sessionId) {
    std::lock_guard<std::mutex> g(c->sessionsMutex);
    auto it = c->sessions.find(sessionId);
    return it == c->sessions.end() ? nullptr : it->second;
}

std::vector<std::shared_ptr<vexaSessionSink>> _vexaConnection_getAllSessions(vexaConnectionImpl* c) {
    std::vector<std::shared_ptr<vexaSessionSink>> all;
    // Returns a snapshot, so callers can call sink methods without holding sessionsMutex.
    std::lock_guard<std::mutex> g(c->sessionsMutex);
    for (auto& [id, s] : c->sessions) all.push_back(s);
    return all;
}

void _vexaConnection_addConsumer(vexaConnectionImpl* c, int64_t consumerId, std::shared_ptr<vexaConsumerSink> consumer) {
    std::lock_guard<std::mutex> g(c->consumersMutex);
    // Replaces any consumer already registered under this ID.
    c->consumers[consumerId] = std::move(consumer);
}

void _vexaConnection_removeConsumer(vexaConnectionImpl* c, int64_t consumerId) {
    std::lock_guard<std::mutex> g(c->consumersMutex);
    c->consumers.erase(consumerId);
}

std::shared_ptr<vexaConsumerSink> _vexaConnection_getConsumer(vexaConnectionImpl* c, int64_t consumerId) {
    std::lock_guard<std::mutex> g(c->consumersMutex);
    auto it = c->consumers.find(consumerId);
    // Null for an unknown ID. Callers still check sinkClosed themselves.
    return it == c->consumers.end() ? nullptr : it->second;
}

// ---- temporary destinations ----

void _vexaConnection_addTempDest(vexaConnectionImpl* c, const vexaTempDest& dest) {
    std::lock_guard<std::mutex> g(c->tempMutex);
    // Keyed by name, so a record with the same name overwrites the earlier one.
    c->tempDests[dest.name] = dest;
}

void _vexaConnection_removeTempDest(vexaConnectionImpl* c, const std::string& name) {
    std::lock_guard<std::mutex> g(c->tempMutex);
    c->tempDests.erase(name);
}

bool _vexaConnection_isValidTempDest(vexaConnectionImpl* c, const std::string& name) {
    std::lock_guard<std::mutex> g(c->tempMutex);
    // Only presence in the table counts. The record's deleted flag is not read.
    return c->tempDests.count(name) != 0;
}

// Three checks come before any server traffic: the caller's temporary flag, presence in the table,
// and no receivers. Failures of the first two give VEXA_INVALID_DESTINATION, and the third gives
// VEXA_ILLEGAL_STATE.
vexa_status _vexaConnection_destroyTempDest(vexaConnectionImpl* c, const std::string& name, bool temporary) {
    static const char* const kName = "_vexaConnection_destroyTempDest";
    if (!temporary) return _vexaLocalErrorString_Write(kName, "not a temporary destination."), VEXA_INVALID_DESTINATION;
    vexaTempDest dest;
    {
        std::lock_guard<std::mutex> g(c->tempMutex);
        auto it = c->tempDests.find(name);
        if (it == c->tempDests.end())
            return _vexaLocalErrorString_Write(kName, "not a temporary destination."), VEXA_INVALID_DESTINATION;
        if (it->second.receivers > 0)
            return _vexaLocalErrorString_Write(kName, "Attempt to delete temporary destination which has receivers"),
                   VEXA_ILLEGAL_STATE;
        // The record is copied under tempMutex so that the lock is not held while the delete goes
        // out.
        dest = it->second;
    }
    return _vexaConnection_destroyTempDest(c, dest);
}

// Works from the record alone, so it can delete a destination missing from the table. The receiver
// count is checked again here.
vexa_status _vexaConnection_destroyTempDest(vexaConnectionImpl* c, const vexaTempDest& dest) {
    static const char* const kName = "_vexaConnection_destroyTempDest";
    if (dest.receivers > 0)
        return _vexaLocalErrorString_Write(kName, "Attempt to delete temporary destination which has receivers"),
               VEXA_ILLEGAL_STATE;
    vexaMsg request = nullptr;
    // Request ID 0 and priority 4: the delete awaits no reply and goes out through sendNoReply.
    vexa_status st = _vexaMsg_createWithTypeRidPriority(&request, kFrameDeleteTempDest, 0, 4);
    if (st != VEXA_OK) return st;
    _vexaProp_setLong(request, "sessid", dest.sessionId);
    _vexaProp_setLong(request, "conid", c->connectionId);
    _vexaProp_setString(request, "dest", dest.name.c_str());
    _vexaProp_setInt(request, "dtype", dest.type);
    st = _vexaConnection_sendNoReply(c, request);
    // The request is released whether or not the send succeeded.
    _vexaMsg_ReleasedDebug(request);
    // On a failed send the table entry stays, so the destination remains valid locally.
    if (st != VEXA_OK) return _vexaLocalErrorString_Write(kName, nullptr), st;
    if (c->traceLevel)
        _vexClientTrace(c->traceLevel, "Delete Temporary%s conn=%lld dest=%s", dest.type == 2 ? "Topic" : "Queue",
                        static_cast<long long>(c->connectionId.load()), dest.name.c_str());
    // Removal happens only after a successful send. A name that is not in the table is a no-op.
    _vexaConnection_removeTempDest(c, dest.name);
    return VEXA_OK;
}

// ---- sessions ----

vexa_status _vexaConnection_createSessionRequest(vexaConnectionImpl* c, int32_t sessionType, bool transacted,
                                                 int32_t ackMode, bool xa, int64_t* sessionId,
                                                 std::string* messageIdPrefix) {
    static const char* const kName = "_vexaConnection_createSession";
    // The acknowledge mode is validated only for sessions that are neither transacted nor XA.
    if (!transacted && !xa && !_vexa_checkAcknowledgeMode(ackMode))
        return _vexaLocalErrorString_Write(kName, "Invalid acknowledge mode value %d", ackMode), VEXA_INVALID_ARG;
    {
        std::lock_guard<std::recursive_mutex> g(c->connMutex);
        if (c->closed) return _vexaLocalErrorString_Write(kName, "Connection is closed"), VEXA_ILLEGAL_STATE;
        c->clientIdSettable = true;
    }
    vexaMsg request = nullptr, reply = nullptr;
    // A fresh response ID is used because this request waits for a reply, unlike the delete above.
    vexa_status st = _vexaMsg_createWithTypeRidPriority(&request, kFrameCreateSession, _vexa_GetResponseID(), 4);
    if (st != VEXA_OK) return st;
    _vexaProp_setBoolean(request, "tx", transacted);
    // Modes 23 and 24 are sent as 2 and 3, and every other value is sent unchanged. For example,
    // ackMode 23 goes out as "ac"=2.
    _vexaProp_setInt(request, "ac", ackMode == 23 ? 2 : ackMode == 24 ? 3 : ackMode);
    _vexaProp_setByte(request, "stype", static_cast<int8_t>(sessionType));
    _vexaProp_setBoolean(request, "xa", xa);
    st = _vexaConnection_request(c, request, kName, &reply);
    _vexaMsg_ReleasedDebug(request);
    if (st != VEXA_OK) return st;
    int64_t id = 0;
    std::string prefix;
    // The reply must carry a nonzero "sessid" and a non-empty "msgid". It is released before the
    // outputs are written, and on failure the outputs are left untouched.
    bool ok = _vexaProp_getInteger(reply, "sessid", &id) && id != 0 && _vexaProp_getText(reply, "msgid", &prefix) &&
              !prefix.empty();
    _vexaMsg_ReleasedDebug(reply);
    if (!ok) return _vexaLocalErrorString_Write(kName, "Malformed server response"), VEXA_EXCEPTION;
    *sessionId = id;
    *messageIdPrefix = prefix;
    if (c->traceLevel)
        _vexClientTrace(c->traceLevel, "%sConnection Create %sSession conn=%lld sess=%lld transacted=%s ackmode=%d",
                        "", sessionType == 1 ? "Queue" : sessionType == 2 ? "Topic" : "",
                        static_cast<long long>(c->connectionId.load()), static_cast<long long>(id),
                        transacted ? "true" : "false", ackMode);
    return VEXA_OK;
}

// ---- delivery ----

namespace {

// Walks the tagged sections after the kind and request ID and collects the
// delivery list and sequence number. Every length is checked against the
// frame's end; false for a corrupt frame.
bool readDeliveryList(const uint8_t* frame, uint32_t length, std::vector<int64_t>* consumers, uint64_t* sequence) {
    Stream p = Stream::parser(frame, length);
    // Skips the header, the one-byte kind and the four-byte request ID. A frame shorter than
    // kDxHeaderSize+5 stops early, and the position check then rejects it.
    p.skip(kDxHeaderSize + 1 + 4);
    if (p.position() != kDxHeaderSize + 5) return false;
    while (p.remaining() > 0) {
        uint8_t tag;
        if (p.readUnsignedByte(&tag) != VEXA_OK) return false;
        if (tag == 22) {
            uint16_t n;
            // Tag 22 has a 16-bit length. The skip must cover all n bytes, or the frame is treated
            // as truncated.
            if (p.readUnsignedShort(&n) != VEXA_OK || p.skip(n) != n) return false;
        } else if (tag == 23 || tag == 24) {
            int32_t n;
            // Tags 23 and 24 have a 32-bit signed length, and a negative value is rejected before
            // it is cast to size_t.
            if (p.readInt(&n) != VEXA_OK || n < 0 || p.skip(static_cast<size_t>(n)) != static_cast<size_t>(n))
                return false;
        } else if (tag == 25) {
            uint16_t n;
            // The delivery list is bounds-checked before its sub-parser is made, and the outer
            // parser then moves past all n bytes, so the next tag is read at the right place.
            if (p.readUnsignedShort(&n) != VEXA_OK || n > p.remaining()) return false;
            Stream list = Stream::parser(p.data() + p.position(), n);
            p.skip(n);
            int64_t count;
            // The count cannot exceed the list's remaining bytes, which caps the loop before any
            // ID is read. Several tag-25 sections append to the same list.
            if (list.readVarLong(&count) != VEXA_OK || count < 0 || static_cast<uint64_t>(count) > list.remaining())
                return false;
            for (int64_t i = 0; i < count; ++i) {
                int64_t id;
                if (list.readVarLong(&id) != VEXA_OK) return false;
                consumers->push_back(id);
            }
        } else if (tag == 26) {
            int64_t seq;
            // Tag 26 carries the sequence number. If it appears more than once, the last one wins.
            if (p.readVarLong(&seq) != VEXA_OK) return false;
            *sequence = static_cast<uint64_t>(seq);
        } else {
            int64_t n;
            // Any other tag is skipped using its variable-length size, checked against the bytes
            // left.
            if (p.readVarLong(&n) != VEXA_OK || n < 0 || static_cast<uint64_t>(n) > p.remaining()) return false;
            p.skip(static_cast<size_t>(n));
        }
    }
    return true;
}

}  // namespace

void _vexaConnection_processDataMessage(vexaConnectionImpl* c, const uint8_t* frame, uint32_t length) {
    std::vector<int64_t> ids;
    uint64_t sequence = 0;
    // The frame is dropped silently, with no error recorded and no consumer told.
    if (!readDeliveryList(frame, length, &ids, &sequence)) return;  // a corrupt frame is dropped
    vexaMsg message = nullptr;
    if (_vexaMsg_createWithBytes(&message, frame, length) != VEXA_OK) {
        // A failed decode clears the local error storage, so the reader thread leaves no error
        // text behind.
        _vexaLocalErrorStorage_Clear();
        return;
    }
    message->sequenceId = sequence;
    if (c->traceLevel)
        _vexClientTrace(c->traceLevel, "received msg from daemon conn=%lld seqid=%llu msgid=%s",
                        static_cast<long long>(c->connectionId.load()), static_cast<unsigned long long>(sequence),
                        message->messageId.ptr != nullptr ? message->messageId.ptr : "{not set}");
    std::vector<std::shared_ptr<vexaConsumerSink>> targets;
    // Only consumers that are registered and not closed receive the message. An ID listed twice
    // delivers twice.
    for (int64_t id : ids)
        if (auto consumer = _vexaConnection_getConsumer(c, id); consumer && !consumer->sinkClosed())
            targets.push_back(std::move(consumer));
    // Every target but the last gets its own fresh decode of the frame. The last takes the
    // original, so three targets cost two extra decodes. A consumer whose copy fails to decode is
    // skipped.
    for (size_t i = 0; i < targets.size(); ++i) {
        vexaMsg copy = message;
        if (i + 1 < targets.size()) {
            if (_vexaMsg_createWithBytes(&copy, frame, length) != VEXA_OK) continue;
            copy->sequenceId = sequence;
        } else {
            message = nullptr;  // the last consumer takes the decoded message itself
        }
        targets[i]->sinkDeliver(copy);
    }
    // Nobody took it.
    if (message != nullptr) _vexaMsg_ReleasedDebug(message);
}

}  // namespace vex
