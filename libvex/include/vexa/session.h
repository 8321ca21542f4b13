/** @file
 * Sessions: acknowledgement, local transactions, message creation and the
 * factories of producers, consumers, browsers and temporary destinations.
 *
 * @par Life cycle
 * A session is made by a connection (vexaConnection_CreateSession()) and is
 * the single-threaded context in which messages are sent and received: its
 * producers, consumers and browsers (vexa/producer.h, vexa/consumer.h) belong
 * to it, and it acknowledges what its consumers received according to its
 * acknowledge mode, or, when transacted, groups its sends and receives into
 * local transactions that vexaSession_Commit() and vexaSession_Rollback() end.
 * vexaSession_Close() closes everything it made; closing its connection closes it.
 *
 * @par Threading
 * Use a session from one thread at a time. When one of its consumers has a
 * message listener, the session gets a dispatcher thread that runs the
 * listeners one message at a time; the session then belongs to that thread:
 * a synchronous receive on it fails with ::VEXA_ILLEGAL_STATE, and listeners
 * may call the session's functions (send, commit, acknowledge) themselves.
 */
#ifndef VEXA_SESSION_H
#define VEXA_SESSION_H

#include "vexa/msg.h"
#include "vexa/types.h"

#ifdef __cplusplus
extern "C" {
#endif

/** Each message a consumer hands out is acknowledged at once. */
#define VEXA_AUTO_ACKNOWLEDGE 1
/** vexaMsg_Acknowledge() acknowledges every message the session received so far. */
#define VEXA_CLIENT_ACKNOWLEDGE 2
/** Acknowledgements are sent lazily in batches; a message may be delivered twice after a failure. */
#define VEXA_DUPS_OK_ACKNOWLEDGE 3
/** Messages are never acknowledged: the server forgets them once sent. */
#define VEXA_NO_ACKNOWLEDGE 22
/** vexaMsg_Acknowledge() acknowledges only the message it is called on. */
#define VEXA_EXPLICIT_CLIENT_ACKNOWLEDGE 23
/** As ::VEXA_EXPLICIT_CLIENT_ACKNOWLEDGE, with the acknowledgements sent lazily in batches. */
#define VEXA_EXPLICIT_CLIENT_DUPS_OK_ACKNOWLEDGE 24

/** Makes a session of a connection.
 * @param connection the connection.
 * @param[out] session the new session; close it with vexaSession_Close() (or close the connection).
 * @param transacted ::VEXA_TRUE for a session of local transactions.
 * @param acknowledgeMode one of ::VEXA_AUTO_ACKNOWLEDGE ... ::VEXA_EXPLICIT_CLIENT_DUPS_OK_ACKNOWLEDGE;
 *        ignored for a transacted session.
 * @return ::VEXA_OK; ::VEXA_INVALID_ARG for a bad handle or mode;
 *         ::VEXA_ILLEGAL_STATE when the connection is closed; a server failure.
 * Blocks until the server confirms. */
VEXA_API vexa_status vexaConnection_CreateSession(vexaConnection connection, vexaSession* session,
                                                 vexa_bool transacted, int32_t acknowledgeMode);

/** As vexaConnection_CreateSession(), for a session made for queues.
 * @param connection the connection.
 * @param[out] session the new session.
 * @param transacted ::VEXA_TRUE for local transactions.
 * @param acknowledgeMode the acknowledge mode.
 * @return as vexaConnection_CreateSession(). */
VEXA_API vexa_status vexaQueueConnection_CreateQueueSession(vexaQueueConnection connection,
                                                           vexaQueueSession* session, vexa_bool transacted,
                                                           int32_t acknowledgeMode);

/** Closes the session with its producers, consumers and browsers; a transacted
 * session's open transaction is rolled back. Waits for a running listener to
 * return (unless called from it) and wakes a blocked receive.
 * @param session the session; the handle stops resolving.
 * @return ::VEXA_OK; ::VEXA_INVALID_ARG for a bad handle. */
VEXA_API vexa_status vexaSession_Close(vexaSession session);

/** Commits the session's transaction: its sends become visible, its receives
 * are acknowledged, and a new transaction begins.
 * @param session a transacted session.
 * @return ::VEXA_OK; ::VEXA_ILLEGAL_STATE when not transacted or closed;
 *         ::VEXA_TRANSACTION_ROLLBACK when the server rolled it back instead;
 *         ::VEXA_TRANSACTION_FAILED. Blocks until the server confirms. */
VEXA_API vexa_status vexaSession_Commit(vexaSession session);

/** Rolls the session's transaction back: its sends are dropped and its
 * received messages are delivered again.
 * @param session a transacted session.
 * @return ::VEXA_OK; ::VEXA_ILLEGAL_STATE when not transacted or closed. */
VEXA_API vexa_status vexaSession_Rollback(vexaSession session);

/** Delivers the messages received but not yet acknowledged again, marked redelivered.
 * @param session a session that is not transacted.
 * @return ::VEXA_OK; ::VEXA_ILLEGAL_STATE when transacted or closed. */
VEXA_API vexa_status vexaSession_Recover(vexaSession session);

/** Deletes a durable subscription at the server.
 * @param session a session of the connection (with the client ID) that made it.
 * @param durableName the subscription's name.
 * @return ::VEXA_OK; ::VEXA_INVALID_ARG; ::VEXA_ILLEGAL_STATE while a
 *         subscriber is still open on it; ::VEXA_NOT_FOUND. */
VEXA_API vexa_status vexaSession_Unsubscribe(vexaSession session, const char* durableName);

/** The session's acknowledge mode.
 * @param session the session.
 * @param[out] acknowledgeMode the mode; 0 for a transacted session.
 * @return ::VEXA_OK; ::VEXA_INVALID_ARG. */
VEXA_API vexa_status vexaSession_GetAcknowledgeMode(vexaSession session, int32_t* acknowledgeMode);

/** Whether the session is transacted.
 * @param session the session.
 * @param[out] transacted the answer.
 * @return ::VEXA_OK; ::VEXA_INVALID_ARG. */
VEXA_API vexa_status vexaSession_GetTransacted(vexaSession session, vexa_bool* transacted);

/** @name Messages made by a session
 * Each makes a new, empty message of one body type (as vexaMsg_Create() and
 * the body types' creators in vexa/msg.h do): the caller owns it and destroys
 * it with vexaMsg_Destroy(). They return ::VEXA_OK, ::VEXA_INVALID_ARG for a
 * bad session or a null out-pointer, or ::VEXA_NO_MEMORY.
 */
/** @{ */
VEXA_API vexa_status vexaSession_CreateMessage(vexaSession session, vexaMsg* message); /**< A message without a body. */
VEXA_API vexa_status vexaSession_CreateBytesMessage(vexaSession session, vexaBytesMsg* message); /**< A bytes message. */
VEXA_API vexa_status vexaSession_CreateMapMessage(vexaSession session, vexaMapMsg* message); /**< A map message. */
VEXA_API vexa_status vexaSession_CreateStreamMessage(vexaSession session, vexaStreamMsg* message); /**< A stream message. */
VEXA_API vexa_status vexaSession_CreateTextMessage(vexaSession session, vexaTextMsg* message); /**< A text message without text. */
VEXA_API vexa_status vexaSession_CreateTextMessageEx(vexaSession session, vexaTextMsg* message, const char* text); /**< A text message with a copy of @p text. */
/** @} */

/** @name Temporary destinations
 * A temporary queue or topic lives at the server as long as the connection of
 * the session that made it (or until deleted); only that connection can
 * consume from it. The handle is a ::vexaDestination: pass it to
 * vexaMsg_SetReplyTo() for request/reply. Deleting one that still has
 * consumers or browsers fails. They block until the
 * server confirms and return ::VEXA_OK, ::VEXA_INVALID_ARG, ::VEXA_ILLEGAL_STATE
 * for a closed session, or a server failure.
 */
/** @{ */
VEXA_API vexa_status vexaSession_CreateTemporaryQueue(vexaSession session, vexaTemporaryQueue* queue); /**< Makes a temporary queue. */
VEXA_API vexa_status vexaSession_CreateTemporaryTopic(vexaSession session, vexaTemporaryTopic* topic); /**< Makes a temporary topic. */
VEXA_API vexa_status vexaQueueSession_CreateTemporaryQueue(vexaQueueSession session, vexaTemporaryQueue* queue); /**< Makes a temporary queue. */
VEXA_API vexa_status vexaSession_DeleteTemporaryQueue(vexaSession session, vexaTemporaryQueue queue); /**< Deletes a temporary queue and frees its handle. */
VEXA_API vexa_status vexaSession_DeleteTemporaryTopic(vexaSession session, vexaTemporaryTopic topic); /**< Deletes a temporary topic and frees its handle. */
VEXA_API vexa_status vexaQueueSession_DeleteTemporaryQueue(vexaQueueSession session, vexaTemporaryQueue queue); /**< Deletes a temporary queue and frees its handle. */
/** @} */

#ifdef __cplusplus
}
#endif

#endif
