/** @file
 * Connection factories and server URLs.
 *
 * @par Life cycle
 * A factory holds what its connections are made with: the server URL list,
 * the type of connection, a client ID, connect and reconnect attempt settings
 * that override the library's (vexa/globals.h), SSL parameters and an HTTP
 * proxy. Make one with vexaConnectionFactory_Create(), set it up, make any
 * number of connections from it, and destroy it with
 * vexaConnectionFactory_Destroy() (connections already made stay open).
 *
 * @par Server URLs
 * A URL is "tcp://host:port" or "ssl://host:port" ("tcp://port" means the
 * local host). A ','-separated list is a set of fault-tolerant servers: a
 * connection tries them in order and, when it loses its link, reconnects to
 * the next one. A '|'-separated list of such entries is load-balanced: the
 * factory connects to each and keeps the best by its metric.
 *
 * @par Threading
 * Any thread; calls on one factory are serialised.
 */
#ifndef VEXA_FACTORY_H
#define VEXA_FACTORY_H

#include "vexa/types.h"

#ifdef __cplusplus
extern "C" {
#endif

/** A factory of generic connections (the default). */
#define VEXA_FACTORY_GENERIC 0
/** A factory of queue connections. */
#define VEXA_FACTORY_QUEUE 1
/** A factory of topic connections. */
#define VEXA_FACTORY_TOPIC 2
/** A factory of generic XA connections. */
#define VEXA_FACTORY_XA_GENERIC 3
/** A factory of XA queue connections. */
#define VEXA_FACTORY_XA_QUEUE 4
/** A factory of XA topic connections. */
#define VEXA_FACTORY_XA_TOPIC 5

/** Load-balanced URLs: take the first server that answers. */
#define VEXA_FACTORY_LOAD_BALANCE_METRIC_NONE 0
/** Load-balanced URLs: take the server with the fewest connections. */
#define VEXA_FACTORY_LOAD_BALANCE_METRIC_CONNECTIONS 1
/** Load-balanced URLs: take the server with the lowest byte rate. */
#define VEXA_FACTORY_LOAD_BALANCE_METRIC_BYTE_RATE 2

/** Makes a factory with the URL "tcp://localhost:7222" and type ::VEXA_FACTORY_GENERIC.
 * @return the new factory, owned by the caller (vexaConnectionFactory_Destroy()),
 *         or 0 on failure; the error context says why. */
VEXA_API vexaConnectionFactory vexaConnectionFactory_Create(void);

/** Destroys a factory; connections made from it stay open.
 * @param factory the factory; the handle stops resolving.
 * @return ::VEXA_OK; ::VEXA_INVALID_ARG for a bad handle. */
VEXA_API vexa_status vexaConnectionFactory_Destroy(vexaConnectionFactory factory);

/** Sets the type of the connections the factory makes; allowed while the type is still ::VEXA_FACTORY_GENERIC.
 * @param factory the factory.
 * @param type ::VEXA_FACTORY_GENERIC ... ::VEXA_FACTORY_XA_TOPIC.
 * @return ::VEXA_OK; ::VEXA_INVALID_ARG for a bad handle or type;
 *         ::VEXA_EXCEPTION when the type was set before. */
VEXA_API vexa_status vexaConnectionFactory_SetType(vexaConnectionFactory factory, int32_t type);

/** The factory's type.
 * @param factory the factory.
 * @param[out] type ::VEXA_FACTORY_GENERIC ... ::VEXA_FACTORY_XA_TOPIC.
 * @return ::VEXA_OK; ::VEXA_INVALID_ARG. */
VEXA_API vexa_status vexaConnectionFactory_GetType(vexaConnectionFactory factory, int32_t* type);

/**
 * Sets the request time-out of the connections the factory makes (factory
 * property "com.kavro.kavjms.request.timeout"), in place of the library-wide
 * one (vexa_SetRequestTimeout, default 60000 ms).
 *
 * @param factory       the factory.
 * @param milliseconds  how long a request waits for its reply before it fails
 *                      with VEXA_TIMEOUT; VEXA_REQUEST_TIMEOUT_NONE (0) waits
 *                      without limit; a negative value is taken as 0.
 * @return VEXA_OK, or the status of an invalid factory handle.
 */
VEXA_API vexa_status vexaConnectionFactory_SetRequestTimeout(vexaConnectionFactory factory, int32_t milliseconds);

/** Sets the server URL list; allowed while the URL is still the default.
 * @param factory the factory.
 * @param url a '|'-separated list of load-balanced entries, each a
 *        ','-separated list of fault-tolerant URLs; a leading "<$admin>:" makes
 *        the factory administrative. Copied.
 * @return ::VEXA_OK; ::VEXA_INVALID_ARG for a bad handle or URL (the error
 *         context names the fault); ::VEXA_EXCEPTION when set before. A null
 *         @p url changes nothing. */
VEXA_API vexa_status vexaConnectionFactory_SetServerURL(vexaConnectionFactory factory, const char* url);

/** Sets the client ID of the connections the factory makes; allowed once.
 * @param factory the factory.
 * @param clientID the ID; copied. Null changes nothing.
 * @return ::VEXA_OK; ::VEXA_INVALID_ARG; ::VEXA_EXCEPTION when set before. */
VEXA_API vexa_status vexaConnectionFactory_SetClientID(vexaConnectionFactory factory, const char* clientID);

/** Sets how a load-balanced URL list picks its server.
 * @param factory the factory.
 * @param metric ::VEXA_FACTORY_LOAD_BALANCE_METRIC_NONE, _CONNECTIONS or _BYTE_RATE.
 * @return ::VEXA_OK; ::VEXA_INVALID_ARG. */
VEXA_API vexa_status vexaConnectionFactory_SetMetric(vexaConnectionFactory factory, int32_t metric);

/** @name Connect and reconnect attempts of the factory's connections
 * As the library-wide settings of the same names (vexa_SetConnectAttemptCount()
 * and the others), for the connections this factory makes. They return
 * ::VEXA_OK, or ::VEXA_INVALID_ARG for a bad handle or a negative value.
 */
/** @{ */
VEXA_API vexa_status vexaConnectionFactory_SetConnectAttemptCount(vexaConnectionFactory factory, int32_t count); /**< Connect attempts per server. */
VEXA_API vexa_status vexaConnectionFactory_SetConnectAttemptDelay(vexaConnectionFactory factory,
                                                                 int32_t milliseconds); /**< Delay between connect attempts. */
VEXA_API vexa_status vexaConnectionFactory_SetConnectAttemptTimeout(vexaConnectionFactory factory,
                                                                   int32_t milliseconds); /**< Time-out of one connect attempt (0: none). */
VEXA_API vexa_status vexaConnectionFactory_SetReconnectAttemptCount(vexaConnectionFactory factory, int32_t count); /**< Reconnect attempts. */
VEXA_API vexa_status vexaConnectionFactory_SetReconnectAttemptDelay(vexaConnectionFactory factory,
                                                                   int32_t milliseconds); /**< Delay between reconnect attempts. */
VEXA_API vexa_status vexaConnectionFactory_SetReconnectAttemptTimeout(vexaConnectionFactory factory,
                                                                     int32_t milliseconds); /**< Time-out of one reconnect attempt (0: none). */
/** @} */

/** Gives the factory SSL parameters for the connections it makes, replacing any earlier ones.
 * @param factory the factory.
 * @param sslParams the parameters; the factory holds a reference of its own
 *        (later changes to them apply to its connections), and the caller
 *        still destroys its handle with vexaSSLParams_Destroy().
 * @return ::VEXA_OK; ::VEXA_INVALID_ARG for a bad handle. */
VEXA_API vexa_status vexaConnectionFactory_SetSSLParams(vexaConnectionFactory factory, vexaSSLParams sslParams);

/** Sets the private key password of the factory's SSL parameters.
 * @param factory the factory.
 * @param password the password; copied.
 * @return ::VEXA_OK; ::VEXA_INVALID_ARG, also for a factory without SSL parameters. */
VEXA_API vexa_status vexaConnectionFactory_SetPkPassword(vexaConnectionFactory factory, const char* password);

/** @name HTTP proxy
 * The HTTP proxy (CONNECT) that the links of the factory's connections go
 * through. The getters need the factory to have SSL parameters; their texts
 * belong to the factory; without proxy settings they give null (0 for the
 * port). They return ::VEXA_OK or ::VEXA_INVALID_ARG.
 */
/** @{ */
VEXA_API vexa_status vexaConnectionFactory_SetSSLProxy(vexaConnectionFactory factory, const char* host,
                                                      int32_t port); /**< Sets the proxy's host and port. */
VEXA_API vexa_status vexaConnectionFactory_SetSSLProxyAuth(vexaConnectionFactory factory, const char* user,
                                                          const char* password); /**< Sets the proxy's user and password. */
VEXA_API vexa_status vexaConnectionFactory_GetSSLProxyHost(vexaConnectionFactory factory, const char** host); /**< The proxy's host. */
VEXA_API vexa_status vexaConnectionFactory_GetSSLProxyPort(vexaConnectionFactory factory, int32_t* port); /**< The proxy's port. */
VEXA_API vexa_status vexaConnectionFactory_GetSSLProxyUser(vexaConnectionFactory factory, const char** user); /**< The proxy's user. */
VEXA_API vexa_status vexaConnectionFactory_GetSSLProxyPassword(vexaConnectionFactory factory,
                                                              const char** password); /**< The proxy's password. */
/** @} */

/** @name Making connections
 * They all behave alike: the kind of connection follows the factory's type,
 * not the function's name. Each connects and logs in with the user and
 * password given (either may be null), blocking until logged in or every
 * attempt failed; the new connection is stopped and owned by the caller
 * (vexaConnection_Close()). A load-balanced URL list keeps the best server by
 * the factory's metric and closes the other connections. The SSL forms take
 * SSL parameters (0: the factory's own) and the private key password that
 * goes with them. They return ::VEXA_OK, ::VEXA_INVALID_ARG,
 * ::VEXA_SERVER_NOT_CONNECTED, ::VEXA_SECURITY_EXCEPTION, ::VEXA_INVALID_CLIENT_ID
 * or an SSL status, as vexaConnection_Create() does.
 */
/** @{ */
VEXA_API vexa_status vexaConnectionFactory_CreateConnection(vexaConnectionFactory factory,
                                                           vexaConnection* connection, const char* user,
                                                           const char* password); /**< Makes a connection. */
VEXA_API vexa_status vexaQueueConnectionFactory_CreateConnection(vexaConnectionFactory factory,
                                                                vexaQueueConnection* connection,
                                                                const char* user, const char* password); /**< Makes a connection. */
VEXA_API vexa_status vexaTopicConnectionFactory_CreateConnection(vexaConnectionFactory factory,
                                                                vexaTopicConnection* connection,
                                                                const char* user, const char* password); /**< Makes a connection. */
VEXA_API vexa_status vexaXAConnectionFactory_CreateXAConnection(vexaConnectionFactory factory,
                                                               vexaConnection* connection, const char* user,
                                                               const char* password); /**< Makes a connection. */
VEXA_API vexa_status vexaXAQueueConnectionFactory_CreateXAConnection(vexaConnectionFactory factory,
                                                                    vexaQueueConnection* connection,
                                                                    const char* user, const char* password); /**< Makes a connection. */
VEXA_API vexa_status vexaXATopicConnectionFactory_CreateXAConnection(vexaConnectionFactory factory,
                                                                    vexaTopicConnection* connection,
                                                                    const char* user, const char* password); /**< Makes a connection. */
VEXA_API vexa_status vexaConnectionFactory_CreateConnectionSSL(vexaConnectionFactory factory,
                                                              vexaConnection* connection, const char* user,
                                                              const char* password, vexaSSLParams sslParams,
                                                              const char* privateKeyPassword); /**< Makes a connection over SSL. */
VEXA_API vexa_status vexaQueueConnectionFactory_CreateConnectionSSL(vexaConnectionFactory factory,
                                                                   vexaQueueConnection* connection,
                                                                   const char* user, const char* password,
                                                                   vexaSSLParams sslParams,
                                                                   const char* privateKeyPassword); /**< Makes a connection over SSL. */
VEXA_API vexa_status vexaTopicConnectionFactory_CreateConnectionSSL(vexaConnectionFactory factory,
                                                                   vexaTopicConnection* connection,
                                                                   const char* user, const char* password,
                                                                   vexaSSLParams sslParams,
                                                                   const char* privateKeyPassword); /**< Makes a connection over SSL. */
VEXA_API vexa_status vexaXAConnectionFactory_CreateXAConnectionSSL(vexaConnectionFactory factory,
                                                                  vexaConnection* connection, const char* user,
                                                                  const char* password, vexaSSLParams sslParams,
                                                                  const char* privateKeyPassword); /**< Makes a connection over SSL. */
VEXA_API vexa_status vexaXAQueueConnectionFactory_CreateXAConnectionSSL(vexaConnectionFactory factory,
                                                                       vexaQueueConnection* connection,
                                                                       const char* user, const char* password,
                                                                       vexaSSLParams sslParams,
                                                                       const char* privateKeyPassword); /**< Makes a connection over SSL. */
VEXA_API vexa_status vexaXATopicConnectionFactory_CreateXAConnectionSSL(vexaConnectionFactory factory,
                                                                       vexaTopicConnection* connection,
                                                                       const char* user, const char* password,
                                                                       vexaSSLParams sslParams,
                                                                       const char* privateKeyPassword); /**< Makes a connection over SSL. */
/** @} */

/** Writes the factory's text form and a newline to standard output.
 * @param factory the factory.
 * @return ::VEXA_OK; ::VEXA_INVALID_ARG. */
VEXA_API vexa_status vexaConnectionFactory_Print(vexaConnectionFactory factory);

#ifdef __cplusplus
}
#endif

#endif
