/** @file
 * Consumers (queue receivers, topic subscribers, durable subscribers) and
 * queue browsers.
 *
 * @par Life cycle
 * A consumer is made by a session for one destination, optionally with a
 * selector (an SQL-like condition on header fields and properties) and, for
 * topics, no-local (skip messages sent by its own connection) or a durable
 * name (a subscription the server keeps while the subscriber is away). It
 * receives messages once its connection is started, either synchronously
 * (vexaMsgConsumer_Receive() and its variants) or through a listener, and ends
 * with vexaMsgConsumer_Close() or with its session. A browser looks at the
 * messages waiting on a queue without taking them.
 *
 * @par Threading
 * Listeners run on the session's dispatcher thread, one message at a time
 * for the whole session. Only one thread may wait in a receive on a session,
 * and not while the session has listeners. vexaMsgConsumer_Close() and
 * vexaMsgConsumer_BreakFromReceive() may be called from another thread to end
 * a blocked receive.
 */
#ifndef VEXA_CONSUMER_H
#define VEXA_CONSUMER_H

#include "vexa/msg.h"
#include "vexa/types.h"

#ifdef __cplusplus
extern "C" {
#endif

/** Handed each message of a consumer that has a listener.
 *
 * Runs on the session's dispatcher thread, one message at a time. The
 * listener owns the message and destroys it with vexaMsg_Destroy(). It may use
 * its session (send, commit, acknowledge, close other consumers), but must not
 * call a receive on that session, or stop or close its own connection.
 * @param consumer the consumer the message came to.
 * @param message the message, owned by the listener.
 * @param closure the pointer given to vexaMsgConsumer_SetMsgListener(). */
typedef void (*vexaMsgListener)(vexaMsgConsumer consumer, vexaMsg message, void* closure);

/** Makes a consumer of a queue or a topic.
 * @param session the session.
 * @param[out] consumer the new consumer; close it with vexaMsgConsumer_Close().
 * @param destination the queue or topic (the consumer keeps its own copy).
 * @param selector a message selector, or null for all messages; copied.
 * @param noLocal for a topic, ::VEXA_TRUE to skip messages its own connection published.
 * @return ::VEXA_OK; ::VEXA_INVALID_DESTINATION; ::VEXA_INVALID_SELECTOR;
 *         ::VEXA_ILLEGAL_STATE for a closed session; a server failure (an
 *         unknown destination, no permission). Blocks until the server confirms. */
VEXA_API vexa_status vexaSession_CreateConsumer(vexaSession session, vexaMsgConsumer* consumer,
                                               vexaDestination destination, const char* selector,
                                               vexa_bool noLocal);

/** Makes a consumer of a queue.
 * @param session the session.
 * @param[out] receiver the new consumer; close it with vexaMsgConsumer_Close().
 * @param queue the queue.
 * @param selector a message selector, or null; copied.
 * @return as vexaSession_CreateConsumer(). */
VEXA_API vexa_status vexaQueueSession_CreateReceiver(vexaQueueSession session, vexaQueueReceiver* receiver,
                                                    vexaQueue queue, const char* selector);

/** Makes (or resumes) a durable subscription to a topic: messages published
 * while the subscriber is closed are kept for it.
 * @param session a session of a connection with a client ID.
 * @param[out] subscriber the new consumer; close it with vexaMsgConsumer_Close()
 *        (the subscription stays; vexaSession_Unsubscribe() ends it).
 * @param topic the topic.
 * @param durableName the subscription's name; copied.
 * @param selector a message selector, or null; copied.
 * @param noLocal ::VEXA_TRUE to skip messages its own connection published.
 * @return as vexaSession_CreateConsumer(). */
VEXA_API vexa_status vexaSession_CreateDurableSubscriber(vexaSession session, vexaTopicSubscriber* subscriber,
                                                        vexaTopic topic, const char* durableName,
                                                        const char* selector, vexa_bool noLocal);

/** Takes the next message, waiting without limit.
 * @param consumer the consumer.
 * @param[out] message the message, owned by the caller (vexaMsg_Destroy()).
 * @return ::VEXA_OK; ::VEXA_USER_INTR after vexaMsgConsumer_BreakFromReceive();
 *         ::VEXA_ILLEGAL_STATE when the consumer or session is closed (also
 *         while waiting), when the session has listeners, or when another
 *         thread already waits on the session. */
VEXA_API vexa_status vexaMsgConsumer_Receive(vexaMsgConsumer consumer, vexaMsg* message);

/** Takes the next message, waiting at most the given time.
 * @param consumer the consumer.
 * @param[out] message the message, owned by the caller.
 * @param milliseconds how long to wait; 0 waits without limit.
 * @return ::VEXA_OK; ::VEXA_TIMEOUT when the time passed without a message
 *         (the error context stays empty); ::VEXA_INVALID_ARG for a negative
 *         time; otherwise as vexaMsgConsumer_Receive(). */
VEXA_API vexa_status vexaMsgConsumer_ReceiveTimeout(vexaMsgConsumer consumer, vexaMsg* message,
                                                    int64_t milliseconds);

/** Takes a message that is already waiting, without waiting for one.
 * @param consumer the consumer.
 * @param[out] message the message, owned by the caller.
 * @return ::VEXA_OK; ::VEXA_NOT_FOUND when none is waiting; otherwise as
 *         vexaMsgConsumer_Receive(). It asks the server once for messages in flight. */
VEXA_API vexa_status vexaMsgConsumer_ReceiveNoWait(vexaMsgConsumer consumer, vexaMsg* message);

/** Sets the consumer's listener, which then gets every message; a null
 * listener removes it. Not allowed while another thread waits in a receive.
 * @param consumer the consumer.
 * @param listener the listener, run on the session's dispatcher thread.
 * @param closure passed to the listener unchanged.
 * @return ::VEXA_OK; ::VEXA_ILLEGAL_STATE when the consumer is closed. */
VEXA_API vexa_status vexaMsgConsumer_SetMsgListener(vexaMsgConsumer consumer, vexaMsgListener listener,
                                                   void* closure);

/** The consumer's listener and closure.
 * @param consumer the consumer.
 * @param[out] listener the listener, or null when none is set.
 * @param[out] closure its closure; may be null when not wanted.
 * @return ::VEXA_OK; ::VEXA_INVALID_ARG. */
VEXA_API vexa_status vexaMsgConsumer_GetMsgListener(vexaMsgConsumer consumer, vexaMsgListener* listener,
                                                   void** closure);

/** The consumer's selector.
 * @param consumer the consumer.
 * @param[out] selector the selector, or null when it has none; valid while the consumer is open.
 * @return ::VEXA_OK; ::VEXA_INVALID_ARG. */
VEXA_API vexa_status vexaMsgConsumer_GetMsgSelector(vexaMsgConsumer consumer, const char** selector);

/** Closes the consumer: wakes a receive blocked on it, waits for its running
 * listener to return (unless called from that listener), and tells the server.
 * Messages it received but did not hand out go back to the server.
 * @param consumer the consumer; the handle stops resolving.
 * @return ::VEXA_OK; ::VEXA_INVALID_ARG for a bad handle. */
VEXA_API vexa_status vexaMsgConsumer_Close(vexaMsgConsumer consumer);

/** Ends a receive blocked on this consumer, which returns ::VEXA_USER_INTR.
 * Meant to be called from another thread.
 * @param consumer the consumer.
 * @return ::VEXA_OK; ::VEXA_INVALID_ARG. */
VEXA_API vexa_status vexaMsgConsumer_BreakFromReceive(vexaMsgConsumer consumer);

/** Makes a browser of a queue: it shows the waiting messages in order without taking them.
 * @param session the session.
 * @param[out] browser the new browser; close it with vexaQueueBrowser_Close().
 * @param queue the queue.
 * @param selector a message selector, or null; copied.
 * @return ::VEXA_OK; ::VEXA_INVALID_DESTINATION; ::VEXA_INVALID_SELECTOR;
 *         ::VEXA_ILLEGAL_STATE for a closed session; a server failure. */
VEXA_API vexa_status vexaSession_CreateBrowser(vexaSession session, vexaQueueBrowser* browser, vexaQueue queue,
                                              const char* selector);

/** As vexaSession_CreateBrowser().
 * @param session the session.
 * @param[out] browser the new browser.
 * @param queue the queue.
 * @param selector a message selector, or null.
 * @return as vexaSession_CreateBrowser(). */
VEXA_API vexa_status vexaQueueSession_CreateBrowser(vexaQueueSession session, vexaQueueBrowser* browser,
                                                   vexaQueue queue, const char* selector);

/** Whether the browser has another message to show; may wait for the server's next batch.
 * @param browser the browser.
 * @param[out] hasMore the answer.
 * @return ::VEXA_OK; ::VEXA_INVALID_ARG; ::VEXA_ILLEGAL_STATE when closed. */
VEXA_API vexa_status vexaQueueBrowser_HasMoreElements(vexaQueueBrowser browser, vexa_bool* hasMore);

/** The next message the browser shows.
 * @param browser the browser.
 * @param[out] message a copy owned by the caller (vexaMsg_Destroy()); the
 *        message stays on the queue.
 * @return ::VEXA_OK; ::VEXA_NOT_FOUND when there is none left;
 *         ::VEXA_ILLEGAL_STATE when closed. */
VEXA_API vexa_status vexaQueueBrowser_GetNext(vexaQueueBrowser browser, vexaMsg* message);

/** The queue a browser shows.
 * @param browser the browser.
 * @param[out] queue the browser's queue, owned by the browser.
 * @return ::VEXA_OK; ::VEXA_INVALID_ARG. */
VEXA_API vexa_status vexaQueueBrowser_GetQueue(vexaQueueBrowser browser, vexaQueue* queue);

/** The browser's selector.
 * @param browser the browser.
 * @param[out] selector the selector, or null; valid while the browser is open.
 * @return ::VEXA_OK; ::VEXA_INVALID_ARG. */
VEXA_API vexa_status vexaQueueBrowser_GetMsgSelector(vexaQueueBrowser browser, const char** selector);

/** Closes the browser.
 * @param browser the browser; the handle stops resolving.
 * @return ::VEXA_OK; ::VEXA_INVALID_ARG for a bad handle. */
VEXA_API vexa_status vexaQueueBrowser_Close(vexaQueueBrowser browser);

#ifdef __cplusplus
}
#endif

#endif
