/* Consumers (queue receivers, topic subscribers, durable subscribers) and
 * queue browsers. */
#ifndef VEXA_CONSUMER_H
#define VEXA_CONSUMER_H

#include "vexa/msg.h"
#include "vexa/types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Runs on the session's dispatcher thread, one message at a time; the
 * listener owns the message and destroys it. */
typedef void (*vexaMsgListener)(vexaMsgConsumer consumer, vexaMsg message, void* closure);

/* selector may be null. */
VEXA_API vexa_status vexaSession_CreateConsumer(vexaSession session, vexaMsgConsumer* consumer, vexaDestination destination,
                                       const char* selector, vexa_bool noLocal);
VEXA_API vexa_status vexaQueueSession_CreateReceiver(vexaQueueSession session, vexaQueueReceiver* receiver, vexaQueue queue,
                                            const char* selector);
VEXA_API vexa_status vexaSession_CreateDurableSubscriber(vexaSession session, vexaTopicSubscriber* subscriber,
                                                vexaTopic topic, const char* durableName, const char* selector,
                                                vexa_bool noLocal);

/* Waits without limit. */
VEXA_API vexa_status vexaMsgConsumer_Receive(vexaMsgConsumer consumer, vexaMsg* message);
/* 0 waits without limit; VEXA_TIMEOUT when the time passes. */
VEXA_API vexa_status vexaMsgConsumer_ReceiveTimeout(vexaMsgConsumer consumer, vexaMsg* message, int64_t milliseconds);
/* VEXA_NOT_FOUND when no message is waiting. */
VEXA_API vexa_status vexaMsgConsumer_ReceiveNoWait(vexaMsgConsumer consumer, vexaMsg* message);
/* A null listener removes it. */
VEXA_API vexa_status vexaMsgConsumer_SetMsgListener(vexaMsgConsumer consumer, vexaMsgListener listener, void* closure);
/* closure may be null. */
VEXA_API vexa_status vexaMsgConsumer_GetMsgListener(vexaMsgConsumer consumer, vexaMsgListener* listener, void** closure);
/* Null when the consumer has no selector; valid while the consumer is. */
VEXA_API vexa_status vexaMsgConsumer_GetMsgSelector(vexaMsgConsumer consumer, const char** selector);
VEXA_API vexa_status vexaMsgConsumer_Close(vexaMsgConsumer consumer);
/* Ends a receive blocked on this consumer with VEXA_USER_INTR. */
VEXA_API vexa_status vexaMsgConsumer_BreakFromReceive(vexaMsgConsumer consumer);

VEXA_API vexa_status vexaSession_CreateBrowser(vexaSession session, vexaQueueBrowser* browser, vexaQueue queue,
                                      const char* selector);
VEXA_API vexa_status vexaQueueSession_CreateBrowser(vexaQueueSession session, vexaQueueBrowser* browser, vexaQueue queue,
                                           const char* selector);
VEXA_API vexa_status vexaQueueBrowser_HasMoreElements(vexaQueueBrowser browser, vexa_bool* hasMore);
/* The caller owns the message; VEXA_NOT_FOUND when there is none. */
VEXA_API vexa_status vexaQueueBrowser_GetNext(vexaQueueBrowser browser, vexaMsg* message);
VEXA_API vexa_status vexaQueueBrowser_GetQueue(vexaQueueBrowser browser, vexaQueue* queue);
VEXA_API vexa_status vexaQueueBrowser_GetMsgSelector(vexaQueueBrowser browser, const char** selector);
VEXA_API vexa_status vexaQueueBrowser_Close(vexaQueueBrowser browser);

#ifdef __cplusplus
}
#endif

#endif
