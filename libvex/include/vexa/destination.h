/* Destinations (queues and topics) and temporary destinations. */
#ifndef VEXA_DESTINATION_H
#define VEXA_DESTINATION_H

#include "vexa/types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Destination types. */
#define VEXA_DESTINATION_QUEUE 1
#define VEXA_DESTINATION_TOPIC 2

/* type 1 queue, 2 topic; the name is copied. */
VEXA_API vexa_status vexaDestination_Create(vexaDestination* destination, int32_t type, const char* name);
VEXA_API vexa_status vexaQueue_Create(vexaQueue* queue, const char* name);
VEXA_API vexa_status vexaTopic_Create(vexaTopic* topic, const char* name);
VEXA_API vexa_status vexaDestination_Copy(vexaDestination destination, vexaDestination* copy);
VEXA_API vexa_status vexaDestination_Destroy(vexaDestination destination);
VEXA_API vexa_status vexaQueue_Destroy(vexaQueue queue);
VEXA_API vexa_status vexaTopic_Destroy(vexaTopic topic);
/* Copies the name into the buffer, cut to fit and always terminated. */
VEXA_API vexa_status vexaDestination_GetName(vexaDestination destination, char* buffer, int32_t size);
VEXA_API vexa_status vexaQueue_GetQueueName(vexaQueue queue, char* buffer, int32_t size);
VEXA_API vexa_status vexaTopic_GetTopicName(vexaTopic topic, char* buffer, int32_t size);
VEXA_API vexa_status vexaDestination_GetType(vexaDestination destination, int32_t* type);

/* Temporary destinations: made by a session (see vexa/session.h), deleted
 * here; deleting one that still has consumers or browsers fails. */
VEXA_API vexa_status vexaTempDestination_delete(vexaDestination destination);
VEXA_API vexa_status vexaTempDestination_GetType(vexaDestination destination, int32_t* type);
VEXA_API vexa_status vexaTempDestination_GetName(vexaDestination destination, char* buffer, int32_t size);
/* The number of consumers and browsers open on it. */
VEXA_API vexa_status vexaTempDestination_getRefCount(vexaDestination destination, int32_t* count);
VEXA_API vexa_status vexaTempDestination_getConnection(vexaDestination destination, vexaConnection* connection);
VEXA_API vexa_status vexaTempDestination_getSessionID(vexaDestination destination, int64_t* sessionId);
/* A record for a temporary destination that already exists at the server;
 * the server is not contacted. */
VEXA_API vexa_status vexaTemporaryQueue_Create(vexaTemporaryQueue* queue, vexaConnection connection, int64_t sessionId,
                                      const char* name);
VEXA_API vexa_status vexaTemporaryTopic_Create(vexaTemporaryTopic* topic, vexaConnection connection, int64_t sessionId,
                                      const char* name);

#ifdef __cplusplus
}
#endif

#endif
