/** @file
 * Producers: queue senders and topic publishers.
 *
 * @par Life cycle
 * A producer is made by a session for one destination, or for none (then
 * every send names its destination). Its settings (delivery mode, priority,
 * time to live) apply to each send that does not give its own. A send copies
 * what it needs: the caller still owns the message and may reuse or destroy it
 * after the call; the send sets the message's header fields (destination,
 * delivery mode, priority, expiration, message ID and time stamp).
 *
 * @par Delivery modes
 * ::VEXA_PERSISTENT (the default) waits for the server to confirm that it
 * stored the message; ::VEXA_NON_PERSISTENT waits as the producer's
 * non-persistent send check mode says; ::VEXA_RELIABLE never waits.
 *
 * @par Threading
 * Use a producer from the thread that uses its session; a listener of the
 * same session may send.
 */
#ifndef VEXA_PRODUCER_H
#define VEXA_PRODUCER_H

#include "vexa/msg.h"
#include "vexa/types.h"

#ifdef __cplusplus
extern "C" {
#endif

/** Non-persistent sends wait as the server's configuration says. */
#define VEXA_NPSEND_CHECK_DEFAULT 0
/** Non-persistent sends always wait for the server's confirmation. */
#define VEXA_NPSEND_CHECK_ALWAYS 1
/** Non-persistent sends never wait. */
#define VEXA_NPSEND_CHECK_NEVER 2
/** Non-persistent sends wait only when sent to a temporary destination. */
#define VEXA_NPSEND_CHECK_TEMP_DEST 3
/** Non-persistent sends wait only when the server checks permissions. */
#define VEXA_NPSEND_CHECK_AUTH 4
/** Non-persistent sends wait for temporary destinations or when the server checks permissions. */
#define VEXA_NPSEND_CHECK_TEMP_AUTH 5

/** Makes a producer.
 * @param session the session.
 * @param[out] producer the new producer; close it with vexaMsgProducer_Close().
 * @param destination where it sends, or 0 for a producer that names the
 *        destination at each send (vexaMsgProducer_SendToDestination()).
 * @return ::VEXA_OK; ::VEXA_INVALID_DESTINATION; ::VEXA_ILLEGAL_STATE for a
 *         closed session; a server failure (no permission). */
VEXA_API vexa_status vexaSession_CreateProducer(vexaSession session, vexaMsgProducer* producer,
                                               vexaDestination destination);

/** Makes a producer for a queue.
 * @param session the session.
 * @param[out] sender the new producer; close it with vexaMsgProducer_Close().
 * @param queue the queue, or 0.
 * @return as vexaSession_CreateProducer(). */
VEXA_API vexa_status vexaQueueSession_CreateSender(vexaQueueSession session, vexaQueueSender* sender,
                                                  vexaQueue queue);

/** Not offered by this library.
 * @param session unused.
 * @param[out] producer unchanged.
 * @param destination unused.
 * @return ::VEXA_NOT_IMPLEMENTED. */
VEXA_API vexa_status vexaSession_CreateAsyncProducer(vexaSession session, vexaMsgProducer* producer,
                                                    vexaDestination destination);

/** @name Sending
 * Send a message with the producer's settings, or with the delivery mode
 * (::VEXA_NON_PERSISTENT, ::VEXA_PERSISTENT or ::VEXA_RELIABLE), priority
 * (0..9) and time to live (milliseconds, 0: never expires) given to the Ex
 * forms, to the producer's destination or, for a producer made without one,
 * to the destination given. The message stays the caller's. A persistent send
 * blocks until the server confirms; a send may also block while the server
 * applies flow control. They return ::VEXA_OK; ::VEXA_INVALID_ARG for a bad
 * handle, a null message or a bad mode or priority;
 * ::VEXA_INVALID_DESTINATION when a destination is missing or given twice;
 * ::VEXA_ILLEGAL_STATE when the producer is closed;
 * ::VEXA_SERVER_NOT_CONNECTED when the link is lost; or the server's failure
 * (no permission, a destination limit).
 */
/** @{ */
VEXA_API vexa_status vexaMsgProducer_Send(vexaMsgProducer producer, vexaMsg message); /**< Sends with the producer's settings. */
VEXA_API vexa_status vexaMsgProducer_SendEx(vexaMsgProducer producer, vexaMsg message, int32_t deliveryMode,
                                           int32_t priority, int64_t timeToLive); /**< Sends with the given settings. */
VEXA_API vexa_status vexaMsgProducer_SendToDestination(vexaMsgProducer producer, vexaDestination destination,
                                                      vexaMsg message); /**< Sends to a destination. */
VEXA_API vexa_status vexaMsgProducer_SendToDestinationEx(vexaMsgProducer producer, vexaDestination destination,
                                                        vexaMsg message, int32_t deliveryMode, int32_t priority,
                                                        int64_t timeToLive); /**< Sends to a destination with the given settings. */
VEXA_API vexa_status vexaQueueSender_Send(vexaQueueSender sender, vexaMsg message); /**< Sends to the sender's queue. */
VEXA_API vexa_status vexaQueueSender_SendEx(vexaQueueSender sender, vexaMsg message, int32_t deliveryMode,
                                           int32_t priority, int64_t timeToLive); /**< Sends to the sender's queue with the given settings. */
VEXA_API vexa_status vexaQueueSender_SendToQueue(vexaQueueSender sender, vexaQueue queue, vexaMsg message); /**< Sends to a queue. */
VEXA_API vexa_status vexaQueueSender_SendToQueueEx(vexaQueueSender sender, vexaQueue queue, vexaMsg message,
                                                  int32_t deliveryMode, int32_t priority, int64_t timeToLive); /**< Sends to a queue with the given settings. */
VEXA_API vexa_status vexaTopicPublisher_Publish(vexaTopicPublisher publisher, vexaMsg message); /**< Publishes to the publisher's topic. */
VEXA_API vexa_status vexaTopicPublisher_PublishEx(vexaTopicPublisher publisher, vexaMsg message,
                                                 int32_t deliveryMode, int32_t priority, int64_t timeToLive); /**< Publishes with the given settings. */
VEXA_API vexa_status vexaTopicPublisher_PublishToTopic(vexaTopicPublisher publisher, vexaTopic topic,
                                                      vexaMsg message); /**< Publishes to a topic. */
VEXA_API vexa_status vexaTopicPublisher_PublishToTopicEx(vexaTopicPublisher publisher, vexaTopic topic,
                                                        vexaMsg message, int32_t deliveryMode, int32_t priority,
                                                        int64_t timeToLive); /**< Publishes to a topic with the given settings. */
/** @} */

/** Closes the producer.
 * @param producer the producer; the handle stops resolving.
 * @return ::VEXA_OK; ::VEXA_INVALID_ARG for a bad handle. */
VEXA_API vexa_status vexaMsgProducer_Close(vexaMsgProducer producer);

/** @name Producer settings
 * The defaults of the producer's sends. Setters return ::VEXA_OK, or
 * ::VEXA_INVALID_ARG for a bad handle or value; getters ::VEXA_OK, or
 * ::VEXA_INVALID_ARG for a bad handle or a null out-pointer.
 */
/** @{ */
VEXA_API vexa_status vexaMsgProducer_SetDeliveryMode(vexaMsgProducer producer, int32_t deliveryMode); /**< ::VEXA_NON_PERSISTENT, ::VEXA_PERSISTENT (the default) or ::VEXA_RELIABLE. */
VEXA_API vexa_status vexaMsgProducer_GetDeliveryMode(vexaMsgProducer producer, int32_t* deliveryMode); /**< The delivery mode. */
VEXA_API vexa_status vexaMsgProducer_SetPriority(vexaMsgProducer producer, int32_t priority); /**< 0..9, default 4. */
VEXA_API vexa_status vexaMsgProducer_GetPriority(vexaMsgProducer producer, int32_t* priority); /**< The priority. */
VEXA_API vexa_status vexaMsgProducer_SetTimeToLive(vexaMsgProducer producer, int64_t timeToLive); /**< Milliseconds; 0 (the default) never expires. */
VEXA_API vexa_status vexaMsgProducer_GetTimeToLive(vexaMsgProducer producer, int64_t* timeToLive); /**< The time to live in milliseconds. */
VEXA_API vexa_status vexaMsgProducer_SetDisableMessageID(vexaMsgProducer producer, vexa_bool disable); /**< ::VEXA_TRUE: sends carry no message ID. */
VEXA_API vexa_status vexaMsgProducer_GetDisableMessageID(vexaMsgProducer producer, vexa_bool* disable); /**< Whether message IDs are off. */
VEXA_API vexa_status vexaMsgProducer_SetDisableMessageTimestamp(vexaMsgProducer producer, vexa_bool disable); /**< ::VEXA_TRUE: sends carry no time stamp. */
VEXA_API vexa_status vexaMsgProducer_GetDisableMessageTimestamp(vexaMsgProducer producer, vexa_bool* disable); /**< Whether time stamps are off. */
VEXA_API vexa_status vexaMsgProducer_SetNPSendCheckMode(vexaMsgProducer producer, int32_t mode); /**< When non-persistent sends wait: ::VEXA_NPSEND_CHECK_DEFAULT ... ::VEXA_NPSEND_CHECK_TEMP_AUTH. */
VEXA_API vexa_status vexaMsgProducer_GetNPSendCheckMode(vexaMsgProducer producer, int32_t* mode); /**< The non-persistent send check mode. */
VEXA_API vexa_status vexaQueueSender_GetQueue(vexaQueueSender sender, vexaQueue* queue); /**< The sender's queue (owned by the sender), or 0. */
VEXA_API vexa_status vexaTopicPublisher_GetTopic(vexaTopicPublisher publisher, vexaTopic* topic); /**< The publisher's topic (owned by the publisher), or 0. */
/** @} */

/** Not offered by this library.
 * @param producer unused.
 * @return ::VEXA_NOT_IMPLEMENTED. */
VEXA_API vexa_status vexaMsgProducer_RecoverSend(vexaMsgProducer producer);

#ifdef __cplusplus
}
#endif

#endif
