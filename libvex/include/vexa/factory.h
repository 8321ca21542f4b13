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
VEXA_API vexaConnectionFactory vexaConnectionFactory_Create(void);
VEXA_API vexa_status vexaConnectionFactory_Destroy(vexaConnectionFactory factory);

/* Allowed while the type is 0; 0..5. */
VEXA_API vexa_status vexaConnectionFactory_SetType(vexaConnectionFactory factory, int32_t type);
VEXA_API vexa_status vexaConnectionFactory_GetType(vexaConnectionFactory factory, int32_t* type);

/* Allowed while the URL is still the default. The text is a '|'-separated list
 * of load-balanced entries, each a ','-separated list of fault-tolerant URLs;
 * a leading "<$admin>:" makes the factory administrative. */
VEXA_API vexa_status vexaConnectionFactory_SetServerURL(vexaConnectionFactory factory, const char* url);
/* Allowed once. */
VEXA_API vexa_status vexaConnectionFactory_SetClientID(vexaConnectionFactory factory, const char* clientID);
/* 0 none, 1 connection count, 2 byte count. */
VEXA_API vexa_status vexaConnectionFactory_SetMetric(vexaConnectionFactory factory, int32_t metric);

VEXA_API vexa_status vexaConnectionFactory_SetConnectAttemptCount(vexaConnectionFactory factory, int32_t count);
VEXA_API vexa_status vexaConnectionFactory_SetConnectAttemptDelay(vexaConnectionFactory factory, int32_t milliseconds);
VEXA_API vexa_status vexaConnectionFactory_SetConnectAttemptTimeout(vexaConnectionFactory factory, int32_t milliseconds);
VEXA_API vexa_status vexaConnectionFactory_SetReconnectAttemptCount(vexaConnectionFactory factory, int32_t count);
VEXA_API vexa_status vexaConnectionFactory_SetReconnectAttemptDelay(vexaConnectionFactory factory, int32_t milliseconds);
VEXA_API vexa_status vexaConnectionFactory_SetReconnectAttemptTimeout(vexaConnectionFactory factory, int32_t milliseconds);

/* The factory keeps the parameters for the connections it makes, replacing any
 * earlier ones. */
VEXA_API vexa_status vexaConnectionFactory_SetSSLParams(vexaConnectionFactory factory, vexaSSLParams sslParams);
/* The private key password of the factory's SSL parameters. */
VEXA_API vexa_status vexaConnectionFactory_SetPkPassword(vexaConnectionFactory factory, const char* password);

/* The HTTP proxy that links of connections made from the factory go through.
 * The getters need the factory to have SSL parameters; the texts belong to the
 * factory; without proxy settings they give null (0 for the port). */
VEXA_API vexa_status vexaConnectionFactory_SetSSLProxy(vexaConnectionFactory factory, const char* host, int32_t port);
VEXA_API vexa_status vexaConnectionFactory_SetSSLProxyAuth(vexaConnectionFactory factory, const char* user,
                                                  const char* password);
VEXA_API vexa_status vexaConnectionFactory_GetSSLProxyHost(vexaConnectionFactory factory, const char** host);
VEXA_API vexa_status vexaConnectionFactory_GetSSLProxyPort(vexaConnectionFactory factory, int32_t* port);
VEXA_API vexa_status vexaConnectionFactory_GetSSLProxyUser(vexaConnectionFactory factory, const char** user);
VEXA_API vexa_status vexaConnectionFactory_GetSSLProxyPassword(vexaConnectionFactory factory, const char** password);

/* Connection makers. They all behave alike: the kind of connection follows
 * the factory's type, not the function's name. The factory's URL may list
 * load-balanced entries ('|'); the best server by the factory's metric is kept
 * and the other connections are closed. */
VEXA_API vexa_status vexaConnectionFactory_CreateConnection(vexaConnectionFactory factory, vexaConnection* connection,
                                                   const char* user, const char* password);
VEXA_API vexa_status vexaQueueConnectionFactory_CreateConnection(vexaConnectionFactory factory,
                                                        vexaQueueConnection* connection, const char* user,
                                                        const char* password);
VEXA_API vexa_status vexaTopicConnectionFactory_CreateConnection(vexaConnectionFactory factory,
                                                        vexaTopicConnection* connection, const char* user,
                                                        const char* password);
VEXA_API vexa_status vexaXAConnectionFactory_CreateXAConnection(vexaConnectionFactory factory, vexaConnection* connection,
                                                       const char* user, const char* password);
VEXA_API vexa_status vexaXAQueueConnectionFactory_CreateXAConnection(vexaConnectionFactory factory,
                                                            vexaQueueConnection* connection, const char* user,
                                                            const char* password);
VEXA_API vexa_status vexaXATopicConnectionFactory_CreateXAConnection(vexaConnectionFactory factory,
                                                            vexaTopicConnection* connection, const char* user,
                                                            const char* password);
/* The SSL forms: `sslParams` 0 means the factory's own parameters; the
 * private-key password goes with the caller's parameters. */
VEXA_API vexa_status vexaConnectionFactory_CreateConnectionSSL(vexaConnectionFactory factory, vexaConnection* connection,
                                                      const char* user, const char* password,
                                                      vexaSSLParams sslParams, const char* privateKeyPassword);
VEXA_API vexa_status vexaQueueConnectionFactory_CreateConnectionSSL(vexaConnectionFactory factory,
                                                           vexaQueueConnection* connection, const char* user,
                                                           const char* password, vexaSSLParams sslParams,
                                                           const char* privateKeyPassword);
VEXA_API vexa_status vexaTopicConnectionFactory_CreateConnectionSSL(vexaConnectionFactory factory,
                                                           vexaTopicConnection* connection, const char* user,
                                                           const char* password, vexaSSLParams sslParams,
                                                           const char* privateKeyPassword);
VEXA_API vexa_status vexaXAConnectionFactory_CreateXAConnectionSSL(vexaConnectionFactory factory,
                                                          vexaConnection* connection, const char* user,
                                                          const char* password, vexaSSLParams sslParams,
                                                          const char* privateKeyPassword);
VEXA_API vexa_status vexaXAQueueConnectionFactory_CreateXAConnectionSSL(vexaConnectionFactory factory,
                                                               vexaQueueConnection* connection, const char* user,
                                                               const char* password, vexaSSLParams sslParams,
                                                               const char* privateKeyPassword);
VEXA_API vexa_status vexaXATopicConnectionFactory_CreateXAConnectionSSL(vexaConnectionFactory factory,
                                                               vexaTopicConnection* connection, const char* user,
                                                               const char* password, vexaSSLParams sslParams,
                                                               const char* privateKeyPassword);

/* Writes the factory's text form and a newline to standard output. */
VEXA_API vexa_status vexaConnectionFactory_Print(vexaConnectionFactory factory);

#ifdef __cplusplus
}
#endif

#endif
