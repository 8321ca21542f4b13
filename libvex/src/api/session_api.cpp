// Public entry points of sessions: creation on a connection, close,
// transactions, recover, unsubscribe, message creation and temporary
// destinations.
#include "api/call.h"
#include "message/message.h"
#include "transport/connection.h"
#include "vexa/session.h"
#include "vexa/internal/trace.h"

namespace vex {
namespace {

// Opens a session on a connection handle. The handle is fetched with its lock flag set, and the
// Unlock guard releases it on every return, including the metadata rejection. type is 0 for plain
// sessions and 1 for queue sessions.
vexa_status createSession(const char* name, vexaConnection connection, vexaSession* out, vexa_bool transacted,
                          int32_t ackMode, int32_t type) {
    return _vexaApi_run(name, [&]() -> vexa_status {
        if (out == nullptr) return _vexaLocalErrorString_Write(name, "Invalid argument"), VEXA_INVALID_ARG;
        *out = 0;
        vexaObjectId* h = nullptr;
        // Any lookup failure, including a handle of another kind, is reported as an invalid
        // connection handle; *out is already 0.
        if (_vexaObjectId_GetEx(connection, VEXA_KIND_CONNECTION, &h, true) != VEXA_OK)
            return _vexaLocalErrorString_Write(name, "Invalid connection handle"), VEXA_INVALID_ARG;
        auto* header = static_cast<vexaConnKindHeader*>(h);
        struct Unlock {
            vexaObjectId* h;
            ~Unlock() { _vexaObjectId_ReleaseEx(h, true); }
        } unlock{h};
        // Handles whose header has isMetaData set are refused with the same error as an unknown
        // handle.
        if (header->isMetaData) return _vexaLocalErrorString_Write(name, "Invalid connection handle"), VEXA_INVALID_ARG;
        // transacted is reduced to a bool by its bits; ackMode is passed on without a check here.
        return _vexaSession_Create(static_cast<vexaConnectionImpl*>(header), type, _vexa_boolBits(transacted) != 0,
                                   ackMode, false, out);
    });
}

// Shared by the six create-message calls. bodyType picks the body kind. A non-null text is set on
// the new message before it is handed out.
vexa_status createMessage(const char* name, vexaSession session, vexaMsg* out, uint32_t bodyType,
                          const char* text = nullptr) {
    return _vexaApi_session(session, name, true, [&](vexaSessionImpl& s) -> vexa_status {
        if (out == nullptr) return _vexaLocalErrorString_Write(name, "Invalid arg."), VEXA_INVALID_ARG;
        *out = nullptr;
        vexaMsg m = nullptr;
        vexa_status st = s.createMessage(bodyType, &m);
        if (st != VEXA_OK) return st;
        // If setting the text fails, the new message is released here. *out stays null, so the
        // caller gets nothing to free.
        if (text != nullptr && (st = vexaTextMsg_SetText(m, text)) != VEXA_OK) {
            _vexaMsg_ReleasedDebug(m);
            return st;
        }
        *out = m;
        return VEXA_OK;
    });
}

vexa_status createTemp(const char* name, vexaSession session, vexaDestination* out, int32_t type) {
    return _vexaApi_session(session, name, true, [&](vexaSessionImpl& s) -> vexa_status {
        // A null out pointer is reported as an invalid destination, not as an invalid argument.
        if (out == nullptr) return _vexaLocalErrorString_Write(name, "Invalid destination."), VEXA_INVALID_DESTINATION;
        *out = 0;
        return s.createTempDest(type, out);
    });
}

vexa_status deleteTemp(const char* name, vexaSession session, vexaDestination dest) {
    return _vexaApi_session(session, name, true, [&](vexaSessionImpl&) -> vexa_status {
        // A handle of 0 is refused here; any other handle is judged by
        // _vexaTempDestination_delete. The session only has to be valid for the call to proceed.
        if (dest == 0) return _vexaLocalErrorString_Write(name, "Invalid destination."), VEXA_INVALID_DESTINATION;
        return _vexaTempDestination_delete(dest);
    });
}

}  // namespace
}  // namespace vex

using namespace vex;

extern "C" {

vexa_status vexaConnection_CreateSession(vexaConnection connection, vexaSession* session, vexa_bool transacted,
                                         int32_t acknowledgeMode) {
    // Plain session: type 0.
    return createSession("vexaConnection_CreateSession", connection, session, transacted, acknowledgeMode, 0);
}

vexa_status vexaQueueConnection_CreateQueueSession(vexaQueueConnection connection, vexaQueueSession* session,
                                                   vexa_bool transacted, int32_t acknowledgeMode) {
    // Type 1, which vexaSession_Unsubscribe refuses and createBrowser accepts.
    return createSession("vexaQueueConnection_CreateQueueSession", connection, session, transacted, acknowledgeMode,
                         1);
}

vexa_status vexaSession_Close(vexaSession session) {
    static const char* const kName = "vexaSession_Close";
    // Double close returns VEXA_OK with the error text cleared, as for producers.
    if (_vexaHandle_wasClosed(session) && _vexaObjectId_Verify(session, VEXA_KIND_SESSION) != VEXA_OK) {
        _vexaLocalErrorStorage_Clear();
        return VEXA_OK;
    }
    // Unlocked: the close waits for a running listener, which may use the handle.
    return _vexaApi_session(session, kName, false, [&](vexaSessionImpl& s) {
        // The session is closed before its creation handle is released, and the close status is
        // returned.
        vexa_status st = s.close(false, false);
        _vexaHandle_releaseCreation(s.handle, VEXA_KIND_SESSION, s.handleReleased);
        return st;
    });
}

vexa_status vexaSession_Commit(vexaSession session) {
    static const char* const kName = "vexaSession_Commit";
    return _vexaApi_session(session, kName, true, [&](vexaSessionImpl& s) -> vexa_status {
        // Commit is only legal on a transacted session; otherwise it returns VEXA_ILLEGAL_STATE
        // before any work is done.
        if (!s.transacted) return _vexaLocalErrorString_Write(kName, "Session not transacted"), VEXA_ILLEGAL_STATE;
        return s.commit();
    });
}

vexa_status vexaSession_Rollback(vexaSession session) {
    static const char* const kName = "vexaSession_Rollback";
    return _vexaApi_session(session, kName, true, [&](vexaSessionImpl& s) -> vexa_status {
        // Same rule as commit. The trace line is only written once the state check has passed.
        if (!s.transacted) return _vexaLocalErrorString_Write(kName, "Session not transacted"), VEXA_ILLEGAL_STATE;
        if (int32_t t = s.traceLevel())
            _vexClientTrace(t, "%sSession Rollback conn=%lld sess=%lld", s.tracePrefix().c_str(),
                            static_cast<long long>(s.connection->connectionId.load()), static_cast<long long>(s.id));
        return s.rollback();
    });
}

vexa_status vexaSession_Recover(vexaSession session) {
    static const char* const kName = "vexaSession_Recover";
    return _vexaApi_session(session, kName, true, [&](vexaSessionImpl& s) -> vexa_status {
        // The reverse of commit and rollback: recover is only allowed on sessions that are not
        // transacted.
        if (s.transacted)
            return _vexaLocalErrorString_Write(kName, "Illegal to call recover on transacted session"),
                   VEXA_ILLEGAL_STATE;
        if (int32_t t = s.traceLevel())
            _vexClientTrace(t, "%sSession Recover conn=%lld sess=%lld", s.tracePrefix().c_str(),
                            static_cast<long long>(s.connection->connectionId.load()), static_cast<long long>(s.id));
        return s.recover();
    });
}

vexa_status vexaSession_Unsubscribe(vexaSession session, const char* durableName) {
    static const char* const kName = "vexaSession_Unsubscribe";
    return _vexaApi_session(session, kName, true, [&](vexaSessionImpl& s) -> vexa_status {
        // The null name is checked first, so it fails with VEXA_INVALID_DESTINATION even on a
        // queue session.
        if (durableName == nullptr) return _vexaLocalErrorString_Write(kName, "Null topic."), VEXA_INVALID_DESTINATION;
        // Sessions of type 1, the queue sessions, cannot unsubscribe.
        if (s.type == 1) return _vexaLocalErrorString_Write(kName, "Session is a queue session"), VEXA_ILLEGAL_STATE;
        if (int32_t t = s.traceLevel())
            _vexClientTrace(t, "%sSession Unsubscribe conn=%lld sess=%lld durname=%s", s.tracePrefix().c_str(),
                            static_cast<long long>(s.connection->connectionId.load()), static_cast<long long>(s.id),
                            durableName);
        return s.unsubscribe(durableName);
    });
}

vexa_status vexaSession_GetAcknowledgeMode(vexaSession session, int32_t* acknowledgeMode) {
    static const char* const kName = "vexaSession_GetAcknowledgeMode";
    return _vexaApi_session(session, kName, true, [&](vexaSessionImpl& s) -> vexa_status {
        if (acknowledgeMode == nullptr) return _vexaLocalErrorString_Write(kName, "Invalid arg."), VEXA_INVALID_ARG;
        if (s.closed) return _vexaLocalErrorString_Write(kName, "Session is closed."), VEXA_ILLEGAL_STATE;
        *acknowledgeMode = s.transacted ? 0 : s.ackMode;
        return VEXA_OK;
    });
}

vexa_status vexaSession_GetTransacted(vexaSession session, vexa_bool* transacted) {
    static const char* const kName = "vexaSession_GetTransacted";
    return _vexaApi_session(session, kName, true, [&](vexaSessionImpl& s) -> vexa_status {
        if (transacted == nullptr) return _vexaLocalErrorString_Write(kName, "Invalid arg."), VEXA_INVALID_ARG;
        if (s.closed) return _vexaLocalErrorString_Write(kName, "Session is closed."), VEXA_ILLEGAL_STATE;
        *transacted = s.transacted ? VEXA_TRUE : VEXA_FALSE;
        return VEXA_OK;
    });
}

vexa_status vexaSession_CreateMessage(vexaSession session, vexaMsg* message) {
    return createMessage("vexaSession_CreateMessage", session, message, kBodyNone);
}
vexa_status vexaSession_CreateBytesMessage(vexaSession session, vexaBytesMsg* message) {
    return createMessage("vexaSession_CreateBytesMessage", session, message, kBodyBytes);
}
vexa_status vexaSession_CreateMapMessage(vexaSession session, vexaMapMsg* message) {
    return createMessage("vexaSession_CreateMapMessage", session, message, kBodyMap);
}
vexa_status vexaSession_CreateStreamMessage(vexaSession session, vexaStreamMsg* message) {
    return createMessage("vexaSession_CreateStreamMessage", session, message, kBodyStream);
}
vexa_status vexaSession_CreateTextMessage(vexaSession session, vexaTextMsg* message) {
    return createMessage("vexaSession_CreateTextMessage", session, message, kBodyText);
}
// Creates a text message and sets its text in one call; a null text behaves like
// vexaSession_CreateTextMessage.
vexa_status vexaSession_CreateTextMessageEx(vexaSession session, vexaTextMsg* message, const char* text) {
    return createMessage("vexaSession_CreateTextMessageEx", session, message, kBodyText, text);
}

vexa_status vexaSession_CreateTemporaryQueue(vexaSession session, vexaTemporaryQueue* queue) {
    // Type 1 is the queue case in createTempDest and 2 the topic case. A queue session only has
    // the type 1 call.
    return createTemp("vexaSession_CreateTemporaryQueue", session, queue, 1);
}
vexa_status vexaSession_CreateTemporaryTopic(vexaSession session, vexaTemporaryTopic* topic) {
    return createTemp("vexaSession_CreateTemporaryTopic", session, topic, 2);
}
vexa_status vexaQueueSession_CreateTemporaryQueue(vexaQueueSession session, vexaTemporaryQueue* queue) {
    return createTemp("vexaQueueSession_CreateTemporaryQueue", session, queue, 1);
}
// All three delete calls share deleteTemp; queue and topic go through the same path.
vexa_status vexaSession_DeleteTemporaryQueue(vexaSession session, vexaTemporaryQueue queue) {
    return deleteTemp("vexaSession_DeleteTemporaryQueue", session, queue);
}
vexa_status vexaSession_DeleteTemporaryTopic(vexaSession session, vexaTemporaryTopic topic) {
    return deleteTemp("vexaSession_DeleteTemporaryTopic", session, topic);
}
vexa_status vexaQueueSession_DeleteTemporaryQueue(vexaQueueSession session, vexaTemporaryQueue queue) {
    return deleteTemp("vexaQueueSession_DeleteTemporaryQueue", session, queue);
}

}  // extern "C"
