/* Sessions: acknowledgement, local transactions, message creation and the
 * factories of producers, consumers, browsers and temporary destinations. */
#ifndef VEXA_SESSION_H
#define VEXA_SESSION_H

#include "vexa/msg.h"
#include "vexa/types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Acknowledge modes. */
#define VEXA_AUTO_ACKNOWLEDGE 1
#define VEXA_CLIENT_ACKNOWLEDGE 2
#define VEXA_DUPS_OK_ACKNOWLEDGE 3
#define VEXA_NO_ACKNOWLEDGE 22
#define VEXA_EXPLICIT_CLIENT_ACKNOWLEDGE 23
#define VEXA_EXPLICIT_CLIENT_DUPS_OK_ACKNOWLEDGE 24

/* The acknowledge mode is ignored for transacted sessions. */
VEXA_API vexa_status vexaConnection_CreateSession(vexaConnection connection, vexaSession* session, vexa_bool transacted,
                                         int32_t acknowledgeMode);
VEXA_API vexa_status vexaQueueConnection_CreateQueueSession(vexaQueueConnection connection, vexaQueueSession* session,
                                                   vexa_bool transacted, int32_t acknowledgeMode);

VEXA_API vexa_status vexaSession_Close(vexaSession session);
VEXA_API vexa_status vexaSession_Commit(vexaSession session);
VEXA_API vexa_status vexaSession_Rollback(vexaSession session);
VEXA_API vexa_status vexaSession_Recover(vexaSession session);
VEXA_API vexa_status vexaSession_Unsubscribe(vexaSession session, const char* durableName);
/* 0 for a transacted session. */
VEXA_API vexa_status vexaSession_GetAcknowledgeMode(vexaSession session, int32_t* acknowledgeMode);
VEXA_API vexa_status vexaSession_GetTransacted(vexaSession session, vexa_bool* transacted);

VEXA_API vexa_status vexaSession_CreateMessage(vexaSession session, vexaMsg* message);
VEXA_API vexa_status vexaSession_CreateBytesMessage(vexaSession session, vexaBytesMsg* message);
VEXA_API vexa_status vexaSession_CreateMapMessage(vexaSession session, vexaMapMsg* message);
VEXA_API vexa_status vexaSession_CreateStreamMessage(vexaSession session, vexaStreamMsg* message);
VEXA_API vexa_status vexaSession_CreateTextMessage(vexaSession session, vexaTextMsg* message);
VEXA_API vexa_status vexaSession_CreateTextMessageEx(vexaSession session, vexaTextMsg* message, const char* text);

/* Temporary destinations live as long as their connection. */
VEXA_API vexa_status vexaSession_CreateTemporaryQueue(vexaSession session, vexaTemporaryQueue* queue);
VEXA_API vexa_status vexaSession_CreateTemporaryTopic(vexaSession session, vexaTemporaryTopic* topic);
VEXA_API vexa_status vexaQueueSession_CreateTemporaryQueue(vexaQueueSession session, vexaTemporaryQueue* queue);
VEXA_API vexa_status vexaSession_DeleteTemporaryQueue(vexaSession session, vexaTemporaryQueue queue);
VEXA_API vexa_status vexaSession_DeleteTemporaryTopic(vexaSession session, vexaTemporaryTopic topic);
VEXA_API vexa_status vexaQueueSession_DeleteTemporaryQueue(vexaQueueSession session, vexaTemporaryQueue queue);

#ifdef __cplusplus
}
#endif

#endif
