/** @file
 * Handle types shared by the public headers.
 *
 * @par Object model
 * Every library object an application holds, except messages, is a 32-bit
 * handle number from one process-wide space (the first one is 1001; 0 is never
 * a valid handle). Objects are made from one another:
 *
 *     connection factory ──► connection ──► session ──► producer / consumer / browser
 *     (vexa/factory.h)       (vexa/conn.h)   (vexa/session.h)  (vexa/producer.h, vexa/consumer.h)
 *
 * A connection can also be made directly from a URL (vexaConnection_Create()).
 * Destinations (vexa/destination.h), SSL parameters (vexa/ssl.h) and error
 * contexts (vexa/errctx.h) stand alone. Messages (vexa/msg.h) are plain
 * pointers.
 *
 * @par Ownership
 * The call that creates an object gives the application one reference, which
 * the matching close or destroy call gives back; the object goes away when the
 * library's own threads are done with it too. Closing cascades: closing a
 * connection closes its sessions, which close their producers, consumers and
 * browsers; the connection's temporary destinations are deleted at the server.
 * A handle that was closed stops resolving: calls on it fail (typically with
 * ::VEXA_INVALID_ARG, ::VEXA_NOT_FOUND or ::VEXA_ILLEGAL_STATE) and never crash.
 * Getters hand out pointers into the object that stay valid while the object
 * lives (or as the function says); setters copy what they are given.
 *
 * The Queue and Topic variants of each type (::vexaQueueSession,
 * ::vexaTopicSubscriber, ...) are the same numbers under a name that says what
 * the object was made for; they can be passed wherever the general type is
 * expected.
 */
#ifndef VEXA_TYPES_H
#define VEXA_TYPES_H

#include <stdint.h>

#include "vexa/status.h"

#ifdef __cplusplus
extern "C" {
#endif

/** A connection factory: server URLs, SSL and connection settings (vexa/factory.h). */
typedef uint32_t vexaConnectionFactory;
/** A connection to a server: one link, login, start and stop (vexa/conn.h). */
typedef uint32_t vexaConnection;
/** A connection made for queues; the same as a ::vexaConnection. */
typedef uint32_t vexaQueueConnection;
/** A connection made for topics; the same as a ::vexaConnection. */
typedef uint32_t vexaTopicConnection;
/** The version information of a connection (vexaConnection_GetMetaData()). */
typedef uint32_t vexaConnectionMetaData;
/** A session: a single-threaded context for sending and receiving (vexa/session.h). */
typedef uint32_t vexaSession;
/** A session made for queues; the same as a ::vexaSession. */
typedef uint32_t vexaQueueSession;
/** A session made for topics; the same as a ::vexaSession. */
typedef uint32_t vexaTopicSession;
/** A message producer (vexa/producer.h). */
typedef uint32_t vexaMsgProducer;
/** A producer for a queue; the same as a ::vexaMsgProducer. */
typedef uint32_t vexaQueueSender;
/** A producer for a topic; the same as a ::vexaMsgProducer. */
typedef uint32_t vexaTopicPublisher;
/** A message consumer (vexa/consumer.h). */
typedef uint32_t vexaMsgConsumer;
/** A consumer of a queue; the same as a ::vexaMsgConsumer. */
typedef uint32_t vexaQueueReceiver;
/** A consumer of a topic, possibly durable; the same as a ::vexaMsgConsumer. */
typedef uint32_t vexaTopicSubscriber;
/** A browser that looks at a queue's messages without taking them (vexa/consumer.h). */
typedef uint32_t vexaQueueBrowser;
/** A queue or topic name with its type (vexa/destination.h). */
typedef uint32_t vexaDestination;
/** A queue; the same as a ::vexaDestination. */
typedef uint32_t vexaQueue;
/** A topic; the same as a ::vexaDestination. */
typedef uint32_t vexaTopic;
/** A temporary queue, alive as long as its connection; the same as a ::vexaDestination. */
typedef uint32_t vexaTemporaryQueue;
/** A temporary topic, alive as long as its connection; the same as a ::vexaDestination. */
typedef uint32_t vexaTemporaryTopic;
/** A set of SSL parameters: trusted certificates, identity, checks (vexa/ssl.h). */
typedef uint32_t vexaSSLParams;
/** A thread's error context: the texts of its last failure (vexa/errctx.h). */
typedef uint32_t vexaErrorContext;

#ifdef __cplusplus
}
#endif

#endif
