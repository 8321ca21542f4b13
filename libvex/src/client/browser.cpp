// Queue browsers, which page through a queue without consuming it, and the
// session's temporary destinations.
#include "client/session.h"

#include "foundation/error.h"
#include "foundation/globals.h"
#include "foundation/timing.h"
#include "selector/selector.h"
#include "transport/conn_props.h"
#include "vexa/errctx.h"
#include "vexa/internal/trace.h"

namespace vex {

namespace {

// Release function given to the object-id table for browser records. Deleting the record drops its
// shared reference to the browser.
void releaseBrowserHandle(vexaObjectId* o) { delete static_cast<vexaBrowserHandle*>(o); }

// After the server reported an empty queue, it is not asked again for this long.
constexpr int64_t kEmptyPauseMs = 5000;

}  // namespace

// Frees what the browser still holds: a look-ahead message not yet taken, and the retain on the
// temporary destination taken in createBrowser. The temp ref count itself is returned in
// _vexaQueueBrowser_close.
vexaBrowserImpl::~vexaBrowserImpl() {
    if (ahead != nullptr) _vexaMsg_ReleasedDebug(ahead);
    if (tempDest != nullptr) _vexaObjectId_ReleaseEx(tempDest, false);
}

vexa_status _vexaBrowser_register(const vexaBrowserPtr& browser, uint32_t* out) {
    // The unique_ptr owns the record until a handle number is assigned, so a failed Set frees it
    // here.
    auto record = std::make_unique<vexaBrowserHandle>();
    record->browser = browser;
    _vexaObjectId_CreateInBuffer(record.get(), VEXA_KIND_BROWSER, releaseBrowserHandle);
    vexa_status st = _vexaObjectId_Set(record.get(), out);
    if (st != VEXA_OK) return st;
    // From here on the record is not deleted here; releaseBrowserHandle, registered above, is its
    // release function.
    record.release();
    browser->handle = *out;
    return VEXA_OK;
}

// Creates a browser only after the server accepts a create-browser request. The browser's session,
// queue and temp fields are filled in only after that, so a failure just discards the new object.
vexa_status vexaSessionImpl::createBrowser(const DestinationRef& queue, vexaDestinationImpl* temp, const char* selector,
                                           vexaBrowserPtr* out) {
    static const char* const kName = "_vexaSession_createBrowser";
    std::lock_guard<std::recursive_mutex> g(mutex_);
    if (closed) return _vexaLocalErrorString_Write(kName, "Session is closed"), VEXA_ILLEGAL_STATE;
    // Sessions of type 2 cannot browse; other types can.
    if (type == 2) return _vexaLocalErrorString_Write(kName, "Invalid Session"), VEXA_ILLEGAL_STATE;
    if (temp != nullptr && temp->isDeleted())
        return _vexaLocalErrorString_Write(kName, "Deleted temporary queue"), VEXA_ILLEGAL_STATE;
    auto b = std::make_shared<vexaBrowserImpl>();
    // An empty selector counts as none. Selector_compile returns a value only on failure; on
    // success it fills the compiled bytes that fetch sends along with the text.
    if (selector != nullptr && *selector != '\0') {
        if (Selector_compile(selector, b->selectorWire).has_value())
            return _vexaLocalErrorString_Write(kName, "Invalid selector."), VEXA_INVALID_SELECTOR;
        b->selector = selector;
    }
    vexaMsg m = nullptr;
    vexa_status st = _vexaMsg_createWithTypeRidPriority(&m, kFrameCreateBrowser, 0, 4);
    if (st != VEXA_OK) return st;
    // The request carries the queue name and session id; its returned status decides whether the
    // browser is created.
    _vexaProp_setString(m, "dest", queue->name.c_str());
    _vexaProp_setLong(m, "sessid", id);
    st = request(m, kName);
    _vexaMsg_ReleasedDebug(m);
    if (st != VEXA_OK) return st;
    b->session = shared_from_this();
    b->queue = queue;
    // Browsing this system queue keeps expired messages (see the expiry check in
    // _vexaQueueBrowser_hasMoreElements).
    b->undelivered = queue->name == "$sys.undelivered";
    if (temp != nullptr) {
        // The temporary queue is both retained and counted as in use. The count is returned on
        // close, the retain in the destructor.
        _vexaObjectId_Retain(temp);
        b->tempDest = temp;
        _vexaTempDestination_addRefCount(temp);
    }
    if (int32_t t = traceLevel())
        _vexClientTrace(t, "QueueSession Create QueueBrowser conn=%lld sess=%lld dest=%s msgsel=[%s]",
                        static_cast<long long>(connection->connectionId.load()), static_cast<long long>(id),
                        queue->name.c_str(), selector ? selector : "");
    *out = b;
    return VEXA_OK;
}

namespace {

// One fetch: the next message (into b.ahead) and the list of the rest.
vexa_status fetch(vexaBrowserImpl& b, int64_t sequence) {
    // Builds a fetch request. A sequence of 0 is sent without msgseq, and last is added once a
    // previous list has been used up. A selector is sent both compiled and as text. The result is
    // VEXA_OK even when the reply holds neither a message nor a list.
    static const char* const kName = "_vexaQueueBrowser_hasMoreElements";
    vexaSessionImpl& s = *b.session;
    vexaMsg m = nullptr;
    vexa_status st = _vexaMsg_createWithTypeRidPriority(&m, kFrameBrowserFetch, _vexa_GetResponseID(), 4);
    if (st != VEXA_OK) return st;
    std::unique_ptr<__vexaMsg, bool (*)(vexaMsg)> holder(m, _vexaMsg_ReleasedDebug);
    _vexaProp_setString(m, "dest", b.queue->name.c_str());
    _vexaProp_setLong(m, "sessid", s.id);
    if (sequence != 0) _vexaProp_setLong(m, "msgseq", sequence);
    if (b.last != 0) _vexaProp_setLong(m, "last", b.last);
    if (b.selector) {
        if (!b.selectorWire.empty()) _vexaProp_setBytes(m, "selbytes", b.selectorWire.data(), b.selectorWire.size());
        _vexaProp_setString(m, "selector", b.selector->c_str());
    }
    // The closed check comes after the request is built; the holder releases the request on this
    // return and on every other one.
    if (s.closed) return _vexaLocalErrorString_Write(kName, "Session is closed"), VEXA_ILLEGAL_STATE;
    vexaMsg reply = nullptr;
    if ((st = _vexaConnection_request(s.connection, m, kName, &reply)) != VEXA_OK) return st;
    std::unique_ptr<__vexaMsg, bool (*)(vexaMsg)> held(reply, _vexaMsg_ReleasedDebug);
    const void* bytes = nullptr;
    uint32_t length = 0;
    // A missing or zero-length msg property means no message. The error text from the failed
    // lookup is cleared so it is not mistaken for a failure.
    bool hasMsg = _vexaMsg_getBytesProperty(reply, "msg", &bytes, &length) == VEXA_OK && length > 0;
    if (!hasMsg) _vexaLocalErrorStorage_Clear();
    if (hasMsg) {
        vexaMsg fetched = nullptr;
        if ((st = _vexaMsg_createWithBytes(&fetched, bytes, length)) != VEXA_OK)
            return _vexaLocalErrorString_Write(kName, nullptr), st;
        _vexaMsg_setSession(fetched, b.session);
        // A fetched message replaces any look-ahead still held, which is released first.
        if (b.ahead != nullptr) _vexaMsg_ReleasedDebug(b.ahead);
        b.ahead = fetched;
    }
    const void* seqs = nullptr;
    uint32_t seqsLength = 0;
    bool hasSeqs = _vexaMsg_getBytesProperty(reply, "seqs", &seqs, &seqsLength) == VEXA_OK;
    if (!hasSeqs) _vexaLocalErrorStorage_Clear();
    if (hasSeqs) {
        // The seqs property is a run of varlongs: three encoded values give ids [a, b, c] with
        // next 0. A truncated value fails the whole fetch with VEXA_EXCEPTION and keeps the
        // previous list.
        Stream p = Stream::parser(seqs, seqsLength);
        std::vector<int64_t> ids;
        while (p.remaining() > 0) {
            int64_t v = 0;
            if (p.readVarLong(&v) != VEXA_OK)
                return _vexaLocalErrorString_Write(kName, "Invalid server response."), VEXA_EXCEPTION;
            ids.push_back(v);
        }
        b.ids = std::move(ids);
        b.next = 0;
    } else if (!b.ids) {
        b.emptyAt = _vexa_GetCurrentTimeMilliseconds();
        b.emptyPending = true;
    }
    return VEXA_OK;
}

}  // namespace

// Answers whether another message can be browsed, keeping at most one look-ahead message in
// b.ahead. A closed or exhausted browser reports false without asking the server, and after an
// empty reply no request is made for kEmptyPauseMs.
vexa_status _vexaQueueBrowser_hasMoreElements(vexaBrowserImpl& b, bool* more) {
    *more = false;
    std::lock_guard<std::mutex> g(b.mutex);
    if (b.closed || b.exhausted) return VEXA_OK;
    if (b.ahead != nullptr) return *more = true, VEXA_OK;
    if (b.emptyPending && _vexa_GetCurrentTimeMilliseconds() - b.emptyAt < kEmptyPauseMs) return VEXA_OK;
    b.emptyPending = false;
    // Trace with ids [7, 9] and next 0. The first pass fetches 7 and next becomes 1. The next pass
    // takes 9 and next becomes 2, the end of the list, so last becomes 9 and the list is dropped
    // before 9 is fetched with both msgseq and last. An empty list gives sequence 0 and is dropped
    // without changing last.
    for (;;) {
        int64_t sequence = 0;
        if (b.ids) {
            if (b.next < b.ids->size()) sequence = (*b.ids)[b.next++];
            if (b.next >= b.ids->size()) {
                if (sequence != 0) b.last = sequence;
                b.ids.reset();
            }
        }
        vexa_status st = fetch(b, sequence);
        if (st != VEXA_OK) {
            // The browser ends like an exhausted queue; the reason stays readable.
            b.exhausted = true;
            const char* text = nullptr;
            // The stored reason prefers the last error string, if one is set, over the generic
            // text for st. Callers see more as false and VEXA_OK.
            b.failure = vexaErrorContext_GetLastErrorString(0, &text) == VEXA_OK && text ? text : vexaStatus_GetText(st);
            return VEXA_OK;
        }
        // Expired messages are dropped and the loop moves to the next listed sequence, except when
        // browsing $sys.undelivered.
        if (b.ahead != nullptr && !b.undelivered && _vexaMsg_isExpired(b.ahead)) {
            _vexaMsg_ReleasedDebug(b.ahead);
            b.ahead = nullptr;
        }
        if (b.ahead != nullptr) return *more = true, VEXA_OK;
        // With no list left and no message, the answer is false; otherwise the loop fetches the
        // next listed sequence.
        if (!b.ids) return VEXA_OK;
    }
}

// Idempotent. It returns the temp destination count taken at creation and drops the list, the
// compiled selector and the look-ahead. The temp destination retain stays until the destructor.
void _vexaQueueBrowser_close(vexaBrowserImpl& b) {
    std::lock_guard<std::mutex> g(b.mutex);
    if (b.closed) return;
    b.closed = true;
    if (b.tempDest != nullptr) _vexaTempDestination_SubtractRefCount(b.tempDest);
    b.ids.reset();
    b.selectorWire.clear();
    if (b.ahead != nullptr) _vexaMsg_ReleasedDebug(b.ahead);
    b.ahead = nullptr;
}

// ---- temporary destinations ----

vexa_status vexaSessionImpl::createTempDest(int32_t destType, vexaDestination* out) {
    static const char* const kName = "_vexaSession_createTempDest";
    std::lock_guard<std::recursive_mutex> g(mutex_);
    if (closed) return _vexaLocalErrorString_Write(kName, "Session is closed."), VEXA_ILLEGAL_STATE;
    // Only types 1 and 2 are allowed; any other type fails before a sequence number is drawn.
    if (destType != 1 && destType != 2) return _vexaLocalErrorString_Write(kName, "Invalid Session"), VEXA_EXCEPTION;
    // Joins the session prefix and a fresh sequence number; for example, prefix "A" and number 12
    // give "$TMP$.A.12".
    std::string name = "$TMP$." + prefix + "." + std::to_string(_vexa_getTempIDSeq());
    // The name must fit the subject encoding every message carrying it will use.
    if (!_vexaDestination_nameFits(name))
        return _vexaLocalErrorString_Write(kName, "Invalid destination."), VEXA_INVALID_DESTINATION;
    vexa_status st = checkDestinationType(destType, kName);
    if (st != VEXA_OK) return st;
    // When the connection has ctd or newTempDests set, the server is told of the new destination
    // without waiting for a reply. Otherwise the destination is only created locally.
    bool keeps = connection->newTempDests;
    if (connection->ctd || keeps) {
        vexaMsg m = nullptr;
        if ((st = _vexaMsg_createWithTypeRidPriority(&m, kFrameCreateTempDest, 0, 4)) != VEXA_OK) return st;
        _vexaProp_setString(m, "dest", name.c_str());
        _vexaProp_setInt(m, "dtype", destType);
        _vexaProp_setLong(m, "sessid", id);
        _vexaProp_setLong(m, "conid", connection->connectionId.load());
        st = sendNoReply(m);
        _vexaMsg_ReleasedDebug(m);
        if (st != VEXA_OK) return _vexaLocalErrorString_Write(kName, nullptr), st;
    }
    vexaDestination handle = 0;
    if ((st = _vexaTempDestination_create(connection, id, destType, name, &handle)) != VEXA_OK)
        return _vexaLocalErrorString_Write(kName, nullptr), st;
    // With newTempDests set, the destination's name, type and session id are also recorded on the
    // connection.
    if (keeps) {
        vexaTempDest record;
        record.name = name;
        record.type = destType;
        record.sessionId = id;
        _vexaConnection_addTempDest(connection, record);
    }
    if (int32_t t = traceLevel())
        _vexClientTrace(t, "Create Temporary%s conn=%lld dest=%s", destType == 1 ? "Queue" : "Topic",
                        static_cast<long long>(connection->connectionId.load()), name.c_str());
    *out = handle;
    return VEXA_OK;
}

}  // namespace vex
