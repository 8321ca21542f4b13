/* Connection factories and server URLs. */
#ifndef VEXA_FACTORY_H
#define VEXA_FACTORY_H

#include "vexa/types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Factory types. */
#define VEXA_FACTORY_GENERIC 0
#define VEXA_FACTORY_QUEUE 1
#define VEXA_FACTORY_TOPIC 2
#define VEXA_FACTORY_XA_GENERIC 3
#define VEXA_FACTORY_XA_QUEUE 4
#define VEXA_FACTORY_XA_TOPIC 5

/* Load-balancing metrics. */
#define VEXA_FACTORY_LOAD_BALANCE_METRIC_NONE 0
#define VEXA_FACTORY_LOAD_BALANCE_METRIC_CONNECTIONS 1
#define VEXA_FACTORY_LOAD_BALANCE_METRIC_BYTE_RATE 2

/* Returns the new factory's handle (URL "tcp://localhost:7222", type 0), or 0
 * on failure; the error context says why. */
vexaConnectionFactory vexaConnectionFactory_Create(void);
vexa_status vexaConnectionFactory_Destroy(vexaConnectionFactory factory);

/* Allowed while the type is 0; 0..5. */
vexa_status vexaConnectionFactory_SetType(vexaConnectionFactory factory, int32_t type);
vexa_status vexaConnectionFactory_GetType(vexaConnectionFactory factory, int32_t* type);

/* Allowed while the URL is still the default. The text is a '|'-separated list
 * of load-balanced entries, each a ','-separated list of fault-tolerant URLs;
 * a leading "<$admin>:" makes the factory administrative. */
vexa_status vexaConnectionFactory_SetServerURL(vexaConnectionFactory factory, const char* url);
/* Allowed once. */
vexa_status vexaConnectionFactory_SetClientID(vexaConnectionFactory factory, const char* clientID);
/* 0 none, 1 connection count, 2 byte count. */
vexa_status vexaConnectionFactory_SetMetric(vexaConnectionFactory factory, int32_t metric);

vexa_status vexaConnectionFactory_SetConnectAttemptCount(vexaConnectionFactory factory, int32_t count);
vexa_status vexaConnectionFactory_SetConnectAttemptDelay(vexaConnectionFactory factory, int32_t milliseconds);
vexa_status vexaConnectionFactory_SetConnectAttemptTimeout(vexaConnectionFactory factory, int32_t milliseconds);
vexa_status vexaConnectionFactory_SetReconnectAttemptCount(vexaConnectionFactory factory, int32_t count);
vexa_status vexaConnectionFactory_SetReconnectAttemptDelay(vexaConnectionFactory factory, int32_t milliseconds);
vexa_status vexaConnectionFactory_SetReconnectAttemptTimeout(vexaConnectionFactory factory, int32_t milliseconds);

/* The factory keeps the parameters for the connections it makes, replacing any
 * earlier ones. */
vexa_status vexaConnectionFactory_SetSSLParams(vexaConnectionFactory factory, vexaSSLParams sslParams);
/* The private key password of the factory's SSL parameters. */
vexa_status vexaConnectionFactory_SetPkPassword(vexaConnectionFactory factory, const char* password);

/* Writes the factory's text form and a newline to standard output. */
vexa_status vexaConnectionFactory_Print(vexaConnectionFactory factory);

#ifdef __cplusplus
}
#endif

#endif
