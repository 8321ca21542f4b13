/** @file
 * Destinations (queues and topics) and temporary destinations.
 *
 * A destination is a name and a type, made locally: creating one does not
 * contact the server (the server makes or checks the queue or topic when a
 * producer or consumer uses it). Destinations are handles; the caller destroys
 * the ones it creates. Messages keep their own copies (vexaMsg_GetDestination(),
 * vexaMsg_GetReplyTo()). Temporary destinations are made by a session
 * (vexa/session.h) and described and deleted here.
 */
#ifndef VEXA_DESTINATION_H
#define VEXA_DESTINATION_H

#include "vexa/types.h"

#ifdef __cplusplus
extern "C" {
#endif

/** The type of a queue destination. */
#define VEXA_DESTINATION_QUEUE 1
/** The type of a topic destination. */
#define VEXA_DESTINATION_TOPIC 2

/** Makes a destination.
 * @param[out] destination the new destination; destroy it with vexaDestination_Destroy().
 * @param type ::VEXA_DESTINATION_QUEUE or ::VEXA_DESTINATION_TOPIC.
 * @param name the queue's or topic's name; copied.
 * @return ::VEXA_OK; ::VEXA_INVALID_DESTINATION for a null @p destination;
 *         ::VEXA_INVALID_ARG for another type or a null or empty name. */
VEXA_API vexa_status vexaDestination_Create(vexaDestination* destination, int32_t type, const char* name);

/** Makes a queue destination.
 * @param[out] queue the new queue; destroy it with vexaQueue_Destroy().
 * @param name the queue's name; copied.
 * @return as vexaDestination_Create(). */
VEXA_API vexa_status vexaQueue_Create(vexaQueue* queue, const char* name);

/** Makes a topic destination.
 * @param[out] topic the new topic; destroy it with vexaTopic_Destroy().
 * @param name the topic's name; copied.
 * @return as vexaDestination_Create(). */
VEXA_API vexa_status vexaTopic_Create(vexaTopic* topic, const char* name);

/** Makes a new destination of the same type and name.
 * @param destination the destination to copy.
 * @param[out] copy the new destination, owned by the caller.
 * @return ::VEXA_OK; ::VEXA_INVALID_DESTINATION for a bad handle. */
VEXA_API vexa_status vexaDestination_Copy(vexaDestination destination, vexaDestination* copy);

/** @name Destroying destinations
 * Give back the caller's reference: the handle stops resolving once messages
 * and consumers that hold the destination are done with it. A bad handle gives
 * ::VEXA_INVALID_DESTINATION.
 */
/** @{ */
VEXA_API vexa_status vexaDestination_Destroy(vexaDestination destination); /**< Destroys a destination. */
VEXA_API vexa_status vexaQueue_Destroy(vexaQueue queue);                   /**< Destroys a queue. */
VEXA_API vexa_status vexaTopic_Destroy(vexaTopic topic);                   /**< Destroys a topic. */
/** @} */

/** @name Names
 * Copy the destination's name into the caller's buffer of the given size, cut
 * to fit and always terminated. A null buffer or a size of 0 or less gives
 * ::VEXA_INVALID_ARG, a bad handle ::VEXA_INVALID_DESTINATION.
 */
/** @{ */
VEXA_API vexa_status vexaDestination_GetName(vexaDestination destination, char* buffer, int32_t size); /**< The name of any destination. */
VEXA_API vexa_status vexaQueue_GetQueueName(vexaQueue queue, char* buffer, int32_t size); /**< The name of a queue. */
VEXA_API vexa_status vexaTopic_GetTopicName(vexaTopic topic, char* buffer, int32_t size); /**< The name of a topic. */
/** @} */

/** The type of a destination.
 * @param destination the destination.
 * @param[out] type ::VEXA_DESTINATION_QUEUE or ::VEXA_DESTINATION_TOPIC.
 * @return ::VEXA_OK; ::VEXA_INVALID_DESTINATION; ::VEXA_INVALID_ARG. */
VEXA_API vexa_status vexaDestination_GetType(vexaDestination destination, int32_t* type);

/** Deletes a temporary destination at the server and drops its creation reference.
 * @param destination a temporary queue or topic.
 * @return ::VEXA_OK (also when already deleted); ::VEXA_INVALID_DESTINATION for
 *         a bad handle; a failure while consumers or browsers are still open on it. */
VEXA_API vexa_status vexaTempDestination_delete(vexaDestination destination);

/** The type of a temporary destination.
 * @param destination a temporary destination.
 * @param[out] type ::VEXA_DESTINATION_QUEUE or ::VEXA_DESTINATION_TOPIC.
 * @return ::VEXA_OK; ::VEXA_INVALID_DESTINATION; ::VEXA_INVALID_ARG. */
VEXA_API vexa_status vexaTempDestination_GetType(vexaDestination destination, int32_t* type);

/** The server-made name of a temporary destination, copied as vexaDestination_GetName() does.
 * @param destination a temporary destination.
 * @param buffer the caller's buffer.
 * @param size its size in bytes.
 * @return ::VEXA_OK; ::VEXA_INVALID_DESTINATION; ::VEXA_INVALID_ARG. */
VEXA_API vexa_status vexaTempDestination_GetName(vexaDestination destination, char* buffer, int32_t size);

/** The number of consumers and browsers open on a temporary destination.
 * @param destination a temporary destination.
 * @param[out] count the number.
 * @return ::VEXA_OK; ::VEXA_INVALID_DESTINATION; ::VEXA_INVALID_ARG. */
VEXA_API vexa_status vexaTempDestination_getRefCount(vexaDestination destination, int32_t* count);

/** The connection a temporary destination belongs to.
 * @param destination a temporary destination.
 * @param[out] connection the connection's handle (no new reference).
 * @return ::VEXA_OK; ::VEXA_INVALID_DESTINATION; ::VEXA_INVALID_ARG. */
VEXA_API vexa_status vexaTempDestination_getConnection(vexaDestination destination, vexaConnection* connection);

/** The server's ID of the session that made a temporary destination.
 * @param destination a temporary destination.
 * @param[out] sessionId the ID.
 * @return ::VEXA_OK; ::VEXA_INVALID_DESTINATION; ::VEXA_INVALID_ARG. */
VEXA_API vexa_status vexaTempDestination_getSessionID(vexaDestination destination, int64_t* sessionId);

/** Makes a record for a temporary queue that already exists at the server;
 * the server is not contacted.
 * @param[out] queue the new record, owned by the caller.
 * @param connection the connection the queue belongs to.
 * @param sessionId the server's ID of the session that made it.
 * @param name its name; copied.
 * @return ::VEXA_OK; ::VEXA_INVALID_ARG; ::VEXA_NO_MEMORY. */
VEXA_API vexa_status vexaTemporaryQueue_Create(vexaTemporaryQueue* queue, vexaConnection connection,
                                              int64_t sessionId, const char* name);

/** As vexaTemporaryQueue_Create(), for a temporary topic.
 * @param[out] topic the new record, owned by the caller.
 * @param connection the connection the topic belongs to.
 * @param sessionId the server's ID of the session that made it.
 * @param name its name; copied.
 * @return ::VEXA_OK; ::VEXA_INVALID_ARG; ::VEXA_NO_MEMORY. */
VEXA_API vexa_status vexaTemporaryTopic_Create(vexaTemporaryTopic* topic, vexaConnection connection,
                                              int64_t sessionId, const char* name);

#ifdef __cplusplus
}
#endif

#endif
