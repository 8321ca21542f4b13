/** @file
 * Connections and their metadata.
 *
 * @par Life cycle
 * A connection is one logged-in link to a server. It is made by a connection
 * factory (vexa/factory.h) or directly from a URL with vexaConnection_Create(),
 * starts stopped (messages are not delivered to its consumers until
 * vexaConnection_Start()), makes sessions (vexa/session.h), and ends with
 * vexaConnection_Close(), which closes its sessions and everything they made
 * and deletes its temporary destinations at the server. With a URL list of
 * several fault-tolerant servers a connection that loses its link reconnects
 * to the next one by itself and carries on.
 *
 * @par Threading
 * Every connection has one reader thread of its own: it reads the link,
 * completes the requests that wait for replies, hands messages to the
 * sessions, runs reconnection and calls the exception listener. Sessions with
 * message listeners have a dispatcher thread each, on which the listeners run
 * (vexa/consumer.h). A few library-wide threads send pings and heartbeats
 * while connections are open. Any thread may call the functions of a
 * connection; calls on one connection are serialised.
 */
#ifndef VEXA_CONN_H
#define VEXA_CONN_H

#include "vexa/types.h"

#ifdef __cplusplus
extern "C" {
#endif

/** Told that a connection was lost for good (or, when vexa_setExceptionOnFTSwitch()
 * asked for it, that it switched to another server).
 *
 * Runs on the connection's reader thread. It may read the calling thread's
 * error context and close the connection; it must not block for long.
 * @param connection the connection concerned.
 * @param status why: the link's failure, or ::VEXA_SERVER_RECONNECTED for a switch.
 * @param closure the pointer given to vexaConnection_SetExceptionListener(). */
typedef void (*vexaExceptionListener)(vexaConnection connection, vexa_status status, void* closure);

/** Connects and logs in to a server, as a generic connection.
 *
 * @param[out] connection the new connection, stopped; close it with vexaConnection_Close().
 * @param url the server: "tcp://host:port", "ssl://host:port", or a list of
 *        fault-tolerant URLs separated by ',' (and load-balanced groups separated
 *        by '|'); null for "tcp://localhost:7222". Copied.
 * @param clientId the connection's client ID, or null for none. Copied.
 * @param user the user name, or null. Copied.
 * @param password the password, or null. Copied.
 * @return ::VEXA_OK; ::VEXA_INVALID_ARG; ::VEXA_SERVER_NOT_CONNECTED when no
 *         server can be reached; ::VEXA_SECURITY_EXCEPTION when the login is
 *         refused; ::VEXA_INVALID_CLIENT_ID when the client ID is in use; the
 *         error context has the details.
 *
 * Blocks until logged in or every attempt failed (see vexa_SetConnectAttemptCount()). */
VEXA_API vexa_status vexaConnection_Create(vexaConnection* connection, const char* url, const char* clientId,
                                          const char* user, const char* password);

/** As vexaConnection_Create(), for a connection made for queues.
 * @param[out] connection the new connection.
 * @param url the server URL, or null.
 * @param clientId the client ID, or null.
 * @param user the user name, or null.
 * @param password the password, or null.
 * @return as vexaConnection_Create(). */
VEXA_API vexa_status vexaQueueConnection_Create(vexaQueueConnection* connection, const char* url,
                                               const char* clientId, const char* user, const char* password);

/** As vexaConnection_Create(), over SSL with the given parameters.
 * @param[out] connection the new connection.
 * @param url the server URL ("ssl://host:port"), or null.
 * @param clientId the client ID, or null.
 * @param user the user name, or null.
 * @param password the password, or null.
 * @param params SSL parameters (vexa/ssl.h); the connection copies what it needs, so they may be destroyed afterwards.
 * @param privateKeyPassword the password of the identity's private key, or null.
 * @return as vexaConnection_Create(); ::VEXA_INVALID_ARG for parameters that
 *         do not resolve; the SSL statuses (::VEXA_INVALID_CERT, ...) when the
 *         handshake or the verification fails. */
VEXA_API vexa_status vexaConnection_CreateSSL(vexaConnection* connection, const char* url, const char* clientId,
                                             const char* user, const char* password, vexaSSLParams params,
                                             const char* privateKeyPassword);

/** As vexaConnection_CreateSSL(), for a connection made for queues.
 * @param[out] connection the new connection.
 * @param url the server URL, or null.
 * @param clientId the client ID, or null.
 * @param user the user name, or null.
 * @param password the password, or null.
 * @param params SSL parameters.
 * @param privateKeyPassword the private key's password, or null.
 * @return as vexaConnection_CreateSSL(). */
VEXA_API vexa_status vexaQueueConnection_CreateSSL(vexaQueueConnection* connection, const char* url,
                                                  const char* clientId, const char* user, const char* password,
                                                  vexaSSLParams params, const char* privateKeyPassword);

/** Starts (or restarts) delivery of messages to the connection's consumers.
 * @param connection the connection.
 * @return ::VEXA_OK (also when already started); ::VEXA_ILLEGAL_STATE when
 *         closed or being closed; ::VEXA_INVALID_ARG for a bad handle.
 * Blocks until the server confirms. */
VEXA_API vexa_status vexaConnection_Start(vexaConnection connection);

/** Pauses delivery: no listener runs and no receive gets a message until the
 * next vexaConnection_Start(). Returns after running listeners have returned.
 * @param connection the connection.
 * @return ::VEXA_OK (also when not started); ::VEXA_ILLEGAL_STATE when closed.
 * Must not be called from a message listener of this connection. */
VEXA_API vexa_status vexaConnection_Stop(vexaConnection connection);

/** Closes the connection, its sessions, producers, consumers and browsers,
 * and deletes its temporary destinations at the server.
 *
 * Wakes every receive blocked on its consumers, waits for running listeners
 * to return, and drops the application's reference: the handle stops resolving.
 * Closing twice succeeds.
 * @param connection the connection.
 * @return ::VEXA_OK; ::VEXA_INVALID_ARG for a bad handle. */
VEXA_API vexa_status vexaConnection_Close(vexaConnection connection);

/** The connection's client ID.
 * @param connection the connection.
 * @param[out] clientId the ID, or null when it has none; valid while the connection is open.
 * @return ::VEXA_OK; ::VEXA_INVALID_ARG; ::VEXA_ILLEGAL_STATE when closed. */
VEXA_API vexa_status vexaConnection_GetClientId(vexaConnection connection, const char** clientId);

/** Sets the client ID of a connection that has none. Allowed only before the
 * connection is started, stopped or given an exception listener, and before it
 * made anything but sessions.
 * @param connection the connection.
 * @param clientId the ID; copied.
 * @return ::VEXA_OK; ::VEXA_ILLEGAL_STATE "Can not change client ID" when not
 *         allowed; ::VEXA_INVALID_CLIENT_ID when the server refuses it. */
VEXA_API vexa_status vexaConnection_SetClientId(vexaConnection connection, const char* clientId);

/** Sets (or, with a null listener, removes) the listener told of a lost link.
 * @param connection the connection.
 * @param listener the listener, called on the connection's reader thread.
 * @param closure passed to the listener unchanged; the library never touches it.
 * @return ::VEXA_OK; ::VEXA_ILLEGAL_STATE when closed. */
VEXA_API vexa_status vexaConnection_SetExceptionListener(vexaConnection connection, vexaExceptionListener listener,
                                                        void* closure);

/** The exception listener and its closure.
 * @param connection the connection.
 * @param[out] listener the listener, or null when none is set.
 * @param[out] closure its closure.
 * @return ::VEXA_OK; ::VEXA_ILLEGAL_STATE "Connection is closed." when closed. */
VEXA_API vexa_status vexaConnection_GetExceptionListener(vexaConnection connection,
                                                        vexaExceptionListener* listener, void** closure);

/** The URL of the server the connection is linked to now, as "tcp://host:port"
 * or "ssl://host:port" (after a fault-tolerant switch, the new server).
 * @param connection the connection.
 * @param[out] url a new text that the caller frees with free(); null when the connection is closed.
 * @return ::VEXA_OK; ::VEXA_INVALID_ARG; ::VEXA_NO_MEMORY. */
VEXA_API vexa_status vexaConnection_GetActiveURL(vexaConnection connection, char** url);

/** The connection's version information.
 * @param connection the connection.
 * @param[out] metaData a handle that belongs to the connection and lives as long as it.
 * @return ::VEXA_OK; ::VEXA_INVALID_ARG; ::VEXA_ILLEGAL_STATE when closed. */
VEXA_API vexa_status vexaConnection_GetMetaData(vexaConnection connection, vexaConnectionMetaData* metaData);

/** @name Connection metadata
 * Versions of the messaging interface (1.1, "VEX" version), the provider's name
 * ("KAVRO Software Inc.") and the server's version numbers. Texts belong to the
 * metadata: vexaConnectionMetaData_GetProviderVersion()'s text
 * ("Server=[...] Client=[4.4.1 V2]") is valid until the next call on the same
 * metadata, the others while the connection lives. Each returns ::VEXA_OK, or
 * ::VEXA_INVALID_ARG for a bad handle or a null out-pointer. The metadata
 * handle comes from vexaConnection_GetMetaData().
 */
/** @{ */
VEXA_API vexa_status vexaConnectionMetaData_GetVEXMajorVersion(vexaConnectionMetaData metaData, int32_t* version); /**< The major version of the messaging interface: 1. */
VEXA_API vexa_status vexaConnectionMetaData_GetVEXMinorVersion(vexaConnectionMetaData metaData, int32_t* version); /**< The minor version of the messaging interface: 1. */
VEXA_API vexa_status vexaConnectionMetaData_GetVEXVersion(vexaConnectionMetaData metaData, const char** version); /**< The version of the messaging interface as text: "1.1". */
VEXA_API vexa_status vexaConnectionMetaData_GetVEXProviderName(vexaConnectionMetaData metaData, const char** name); /**< The provider's name. */
VEXA_API vexa_status vexaConnectionMetaData_GetProviderMajorVersion(vexaConnectionMetaData metaData,
                                                                   int32_t* version); /**< The server's major version number. */
VEXA_API vexa_status vexaConnectionMetaData_GetProviderMinorVersion(vexaConnectionMetaData metaData,
                                                                   int32_t* version); /**< The server's minor version number. */
VEXA_API vexa_status vexaConnectionMetaData_GetProviderVersion(vexaConnectionMetaData metaData,
                                                              const char** version); /**< The server's and the client's versions as text. */
/** @} */

#ifdef __cplusplus
}
#endif

#endif
