/* Producers: queue senders and topic publishers. */
#ifndef VEXA_PRODUCER_H
#define VEXA_PRODUCER_H

#include "vexa/msg.h"
#include "vexa/types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Non-persistent send check modes: when a non-persistent send waits for the
 * server's confirmation. */
#define VEXA_NPSEND_CHECK_DEFAULT 0
#define VEXA_NPSEND_CHECK_ALWAYS 1
#define VEXA_NPSEND_CHECK_NEVER 2
#define VEXA_NPSEND_CHECK_TEMP_DEST 3
#define VEXA_NPSEND_CHECK_AUTH 4
#define VEXA_NPSEND_CHECK_TEMP_AUTH 5

/* destination 0 makes a producer that names the destination at each send. */
VEXA_API vexa_status vexaSession_CreateProducer(vexaSession session, vexaMsgProducer* producer, vexaDestination destination);
VEXA_API vexa_status vexaQueueSession_CreateSender(vexaQueueSession session, vexaQueueSender* sender, vexaQueue queue);
/* Not offered by this library: always VEXA_NOT_IMPLEMENTED. */
VEXA_API vexa_status vexaSession_CreateAsyncProducer(vexaSession session, vexaMsgProducer* producer,
                                            vexaDestination destination);

VEXA_API vexa_status vexaMsgProducer_Send(vexaMsgProducer producer, vexaMsg message);
VEXA_API vexa_status vexaMsgProducer_SendEx(vexaMsgProducer producer, vexaMsg message, int32_t deliveryMode,
                                   int32_t priority, int64_t timeToLive);
VEXA_API vexa_status vexaMsgProducer_SendToDestination(vexaMsgProducer producer, vexaDestination destination,
                                              vexaMsg message);
VEXA_API vexa_status vexaMsgProducer_SendToDestinationEx(vexaMsgProducer producer, vexaDestination destination,
                                                vexaMsg message, int32_t deliveryMode, int32_t priority,
                                                int64_t timeToLive);
VEXA_API vexa_status vexaQueueSender_Send(vexaQueueSender sender, vexaMsg message);
VEXA_API vexa_status vexaQueueSender_SendEx(vexaQueueSender sender, vexaMsg message, int32_t deliveryMode,
                                   int32_t priority, int64_t timeToLive);
VEXA_API vexa_status vexaQueueSender_SendToQueue(vexaQueueSender sender, vexaQueue queue, vexaMsg message);
VEXA_API vexa_status vexaQueueSender_SendToQueueEx(vexaQueueSender sender, vexaQueue queue, vexaMsg message,
                                          int32_t deliveryMode, int32_t priority, int64_t timeToLive);
VEXA_API vexa_status vexaTopicPublisher_Publish(vexaTopicPublisher publisher, vexaMsg message);
VEXA_API vexa_status vexaTopicPublisher_PublishEx(vexaTopicPublisher publisher, vexaMsg message, int32_t deliveryMode,
                                         int32_t priority, int64_t timeToLive);
VEXA_API vexa_status vexaTopicPublisher_PublishToTopic(vexaTopicPublisher publisher, vexaTopic topic, vexaMsg message);
VEXA_API vexa_status vexaTopicPublisher_PublishToTopicEx(vexaTopicPublisher publisher, vexaTopic topic, vexaMsg message,
                                                int32_t deliveryMode, int32_t priority, int64_t timeToLive);

VEXA_API vexa_status vexaMsgProducer_Close(vexaMsgProducer producer);

/* 1 non-persistent, 2 persistent (the default), 22 reliable. */
VEXA_API vexa_status vexaMsgProducer_SetDeliveryMode(vexaMsgProducer producer, int32_t deliveryMode);
VEXA_API vexa_status vexaMsgProducer_GetDeliveryMode(vexaMsgProducer producer, int32_t* deliveryMode);
/* 0..9, default 4. */
VEXA_API vexa_status vexaMsgProducer_SetPriority(vexaMsgProducer producer, int32_t priority);
VEXA_API vexa_status vexaMsgProducer_GetPriority(vexaMsgProducer producer, int32_t* priority);
/* Milliseconds; 0 (the default) never expires. */
VEXA_API vexa_status vexaMsgProducer_SetTimeToLive(vexaMsgProducer producer, int64_t timeToLive);
VEXA_API vexa_status vexaMsgProducer_GetTimeToLive(vexaMsgProducer producer, int64_t* timeToLive);
VEXA_API vexa_status vexaMsgProducer_SetDisableMessageID(vexaMsgProducer producer, vexa_bool disable);
VEXA_API vexa_status vexaMsgProducer_GetDisableMessageID(vexaMsgProducer producer, vexa_bool* disable);
VEXA_API vexa_status vexaMsgProducer_SetDisableMessageTimestamp(vexaMsgProducer producer, vexa_bool disable);
VEXA_API vexa_status vexaMsgProducer_GetDisableMessageTimestamp(vexaMsgProducer producer, vexa_bool* disable);
/* 0..5, see VEXA_NPSEND_CHECK_*. */
VEXA_API vexa_status vexaMsgProducer_SetNPSendCheckMode(vexaMsgProducer producer, int32_t mode);
VEXA_API vexa_status vexaMsgProducer_GetNPSendCheckMode(vexaMsgProducer producer, int32_t* mode);
VEXA_API vexa_status vexaQueueSender_GetQueue(vexaQueueSender sender, vexaQueue* queue);
VEXA_API vexa_status vexaTopicPublisher_GetTopic(vexaTopicPublisher publisher, vexaTopic* topic);
/* Not offered by this library: always VEXA_NOT_IMPLEMENTED. */
VEXA_API vexa_status vexaMsgProducer_RecoverSend(vexaMsgProducer producer);

#ifdef __cplusplus
}
#endif

#endif
