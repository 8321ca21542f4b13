/** @file
 * Library open and close, library-wide settings and XA transaction identifiers.
 *
 * The library opens itself on the first call that needs it; vexa_Open() and
 * vexa_Close() let an application decide when its global state is built and
 * torn down. Opening reads the environment variables of the library (see the
 * README's settings table) and sets SIGPIPE to be ignored.
 *
 * The settings below are library-wide defaults: a connection copies the
 * connect and reconnect attempt settings when it is created (a connection
 * factory can override them for its connections, vexa/factory.h), and a socket
 * takes the buffer sizes when it is made. All of these functions may be called
 * from any thread.
 */
#ifndef VEXA_GLOBALS_H
#define VEXA_GLOBALS_H

#include "vexa/types.h"

#ifdef __cplusplus
extern "C" {
#endif

/** Opens the library explicitly, counting the opens.
 *
 * Needed only to control when the library's global state is built; every
 * creating call opens the library on its own.
 * @return ::VEXA_OK, or ::VEXA_INIT_FAILURE / ::VEXA_NO_MEMORY when the global
 *         state cannot be built. */
VEXA_API vexa_status vexa_Open(void);

/** Closes the library: the last of the counted vexa_Open() calls tears the
 * global state down (a vexa_Close() without any vexa_Open() does so at once).
 *
 * It does not wait for other threads or close open objects: close your
 * connections first. Handles still open stop resolving afterwards. Does
 * nothing when the library is not open.
 * @return ::VEXA_OK. */
VEXA_API vexa_status vexa_Close(void);

/** The version of the product interface this library speaks for: the text
 * "4.4.1", whatever the release of the library (see ::VEXA_VERSION_STRING for
 * that).
 * @return static text; do not free it. */
VEXA_API const char* vexa_Version(void);

/** Sleeps the calling thread.
 * @param milliseconds how long; 0 or less returns at once.
 * @return ::VEXA_OK. */
VEXA_API vexa_status vexa_Sleep(int32_t milliseconds);

/** @name Socket buffer sizes
 * The receive and send buffer sizes given to every socket the library makes
 * afterwards. Set in kilobytes (0 to 2097151; default 32 KB), read in bytes.
 * Setters return ::VEXA_INVALID_ARG for a negative value and change nothing;
 * getters return -1 when the library cannot be opened.
 */
/** @{ */
VEXA_API vexa_status vexa_SetSocketReceiveBufferSize(int32_t kilobytes); /**< Sets the receive buffer size, in kilobytes. */
VEXA_API vexa_status vexa_SetSocketSendBufferSize(int32_t kilobytes); /**< Sets the send buffer size, in kilobytes. */
VEXA_API int32_t vexa_GetSocketReceiveBufferSize(void); /**< The receive buffer size in bytes, or -1. */
VEXA_API int32_t vexa_GetSocketSendBufferSize(void); /**< The send buffer size in bytes, or -1. */
/** @} */

/** @name Connect and reconnect attempts
 * How a new connection tries the servers of its URL (connect) and how a
 * fault-tolerant connection tries them again after losing its link
 * (reconnect): the number of attempts (default 2), the delay between
 * attempts in milliseconds (default 250) and the time-out of one attempt in
 * milliseconds. Copied into each connection when it is
 * created; a connection factory can override them. Setters return
 * ::VEXA_INVALID_ARG for a negative value and change nothing; getters return
 * -1 when the library cannot be opened.
 */
/** @{ */
VEXA_API vexa_status vexa_SetConnectAttemptCount(int32_t count); /**< Sets the number of connect attempts per server. */
VEXA_API vexa_status vexa_SetConnectAttemptDelay(int32_t milliseconds); /**< Sets the delay between connect attempts, in milliseconds. */
VEXA_API vexa_status vexa_SetConnectAttemptTimeout(int32_t milliseconds); /**< Sets the time-out of one connect attempt (TCP connect, handshake and login), in milliseconds; default 30000, 0: none. */
VEXA_API vexa_status vexa_SetReconnectAttemptCount(int32_t count); /**< Sets the number of reconnect attempts. */
VEXA_API vexa_status vexa_SetReconnectAttemptDelay(int32_t milliseconds); /**< Sets the delay between reconnect attempts, in milliseconds. */
VEXA_API vexa_status vexa_SetReconnectAttemptTimeout(int32_t milliseconds); /**< Sets the time-out of one reconnect attempt, in milliseconds; default 30000, 0: none. */
VEXA_API int32_t vexa_GetConnectAttemptCount(void); /**< The number of connect attempts, or -1. */
VEXA_API int32_t vexa_GetConnectAttemptDelay(void); /**< The delay between connect attempts in milliseconds, or -1. */
VEXA_API int32_t vexa_GetConnectAttemptTimeout(void); /**< The time-out of a connect attempt in milliseconds, or -1. */
VEXA_API int32_t vexa_GetReconnectAttemptCount(void); /**< The number of reconnect attempts, or -1. */
VEXA_API int32_t vexa_GetReconnectAttemptDelay(void); /**< The delay between reconnect attempts in milliseconds, or -1. */
VEXA_API int32_t vexa_GetReconnectAttemptTimeout(void); /**< The time-out of a reconnect attempt in milliseconds, or -1. */
/** @} */

/** The request time-out value that means "wait without limit". */
#define VEXA_REQUEST_TIMEOUT_NONE 0

/**
 * Sets how long a request waits for the server's reply (connection start and
 * stop, session, producer and consumer creation and closing, persistent and
 * other waiting sends, commit, rollback, acknowledgements that wait, ...).
 *
 * A request that gets no reply in time fails with VEXA_TIMEOUT; the error
 * text names the request and how long it waited. The same bound applies to a
 * sender waiting for room in a full outgoing buffer, and to a socket write
 * that a server which stopped reading keeps blocked (the link then fails), and
 * it bounds how long vexaConnection_Close waits for queued frames to be
 * written (60000 ms when the time-out is VEXA_REQUEST_TIMEOUT_NONE).
 * Connections made afterwards use it, unless their factory has its own
 * (vexaConnectionFactory_SetRequestTimeout). A receive without a time-out is
 * not a request: it still waits for a message, until the consumer, session or
 * connection closes or the link is lost.
 *
 * @param milliseconds  the limit, default 60000; VEXA_REQUEST_TIMEOUT_NONE (0)
 *                      waits without limit.
 * @return VEXA_OK, or VEXA_INVALID_ARG for a negative value.
 */
VEXA_API vexa_status vexa_SetRequestTimeout(int32_t milliseconds);
/** The library-wide request time-out in milliseconds (0: no limit); -1 when the library cannot be opened. */
VEXA_API int32_t vexa_GetRequestTimeout(void);

/**
 * Sets how many bytes of outgoing frames a connection queues before senders
 * wait for room. Frames of every sender of a connection go through one
 * buffer that is written in batches; past this limit a send waits until the
 * socket takes what is queued, at most the request time-out
 * (vexa_SetRequestTimeout), and then fails with VEXA_TIMEOUT instead of
 * growing the buffer. A single frame larger than the limit is still sent.
 * Connections made afterwards use it.
 *
 * @param kilobytes  the limit in kilobytes, at most 2097151; 0 restores the
 *                   default of 1024 (1 MiB).
 * @return VEXA_OK, or VEXA_INVALID_ARG for a value out of range.
 */
VEXA_API vexa_status vexa_SetOutgoingBufferLimit(int32_t kilobytes);
/** The outgoing buffer limit in bytes; -1 when the library cannot be opened. */
VEXA_API int32_t vexa_GetOutgoingBufferLimit(void);

/** Whether a fault-tolerant switch to another server is reported to the
 * connection's exception listener (with ::VEXA_SERVER_RECONNECTED); off by
 * default. Read at each switch.
 * @param flag ::VEXA_TRUE to report switches.
 * @return ::VEXA_OK. */
VEXA_API vexa_status vexa_setExceptionOnFTSwitch(vexa_bool flag);

/** The flag of vexa_setExceptionOnFTSwitch().
 * @param[out] flag the current flag.
 * @return ::VEXA_OK; ::VEXA_INVALID_ARG for a null @p flag. */
VEXA_API vexa_status vexa_getExceptionOnFTSwitch(vexa_bool* flag);

/** Bytes in the data area of a ::vexaXid. */
#define VEXA_XID_DATA_SIZE 128

/** An XA transaction identifier (X/Open layout). */
typedef struct vexaXid {
    int32_t formatID;     /**< format identifier; -1 means a null identifier */
    int32_t gtrid_length; /**< bytes of the global transaction ID at the start of @ref data */
    int32_t bqual_length; /**< bytes of the branch qualifier that follow it */
    char data[VEXA_XID_DATA_SIZE]; /**< the global transaction ID, then the branch qualifier */
} vexaXid;

#ifdef __cplusplus
}
#endif

#endif
