/* Handle types shared by the public headers. Every library object an
 * application holds, except messages, is a 32-bit handle number. */
#ifndef VEXA_TYPES_H
#define VEXA_TYPES_H

#include <stdint.h>

#include "vexa/status.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t vexaConnectionFactory;
typedef uint32_t vexaConnection;
typedef uint32_t vexaQueueConnection;
typedef uint32_t vexaTopicConnection;
typedef uint32_t vexaConnectionMetaData;
typedef uint32_t vexaSession;
typedef uint32_t vexaQueueSession;
typedef uint32_t vexaTopicSession;
typedef uint32_t vexaMsgProducer;
typedef uint32_t vexaQueueSender;
typedef uint32_t vexaTopicPublisher;
typedef uint32_t vexaMsgConsumer;
typedef uint32_t vexaQueueReceiver;
typedef uint32_t vexaTopicSubscriber;
typedef uint32_t vexaQueueBrowser;
typedef uint32_t vexaDestination;
typedef uint32_t vexaQueue;
typedef uint32_t vexaTopic;
typedef uint32_t vexaTemporaryQueue;
typedef uint32_t vexaTemporaryTopic;
typedef uint32_t vexaSSLParams;
typedef uint32_t vexaErrorContext;

#ifdef __cplusplus
}
#endif

#endif
