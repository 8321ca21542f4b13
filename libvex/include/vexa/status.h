/** @file
 * Status codes and the boolean type shared by every function of the library.
 *
 * @par Error handling
 * No function of the library throws or aborts: every function returns a
 * ::vexa_status (a few creators return a handle, 0 on failure), and results
 * come back through out-parameters. ::VEXA_OK (0) is success; a null
 * out-pointer gives ::VEXA_INVALID_ARG. "Not found" results (an empty
 * queue for vexaMsgConsumer_ReceiveNoWait(), an absent property) return
 * ::VEXA_NOT_FOUND and are not failures in the sense below.
 *
 * Each public call first clears the calling thread's error context (see
 * vexa/errctx.h). When it fails, the innermost library function records a
 * time-stamped sentence saying why, and every function on the way out adds its
 * name to the context's stack trace, innermost first. A thread sees the texts
 * of its own last call only, and only after it made itself a context with
 * vexaErrorContext_Create(). vexaStatus_GetText() gives the fixed English name
 * of any status.
 */
#ifndef VEXA_STATUS_H
#define VEXA_STATUS_H

#include "vexa/export.h"

#ifdef __cplusplus
extern "C" {
#endif

/** The result of every library call: ::VEXA_OK or the reason of a failure.
 * The comment of each value is the text vexaStatus_GetText() returns. */
typedef enum vexa_status {
    VEXA_OK = 0, /**< "OK" */
    VEXA_ILLEGAL_STATE = 1, /**< "Illegal state" */
    VEXA_INVALID_CLIENT_ID = 2, /**< "Invalid client ID" */
    VEXA_INVALID_DESTINATION = 3, /**< "Invalid destination" */
    VEXA_INVALID_SELECTOR = 4, /**< "Invalid selector" */
    VEXA_EXCEPTION = 5, /**< "Exception" */
    VEXA_SECURITY_EXCEPTION = 6, /**< "Security exception" */
    VEXA_MSG_EOF = 7, /**< "Message EOF" */
    VEXA_MSG_NOT_READABLE = 9, /**< "Message not readable" */
    VEXA_MSG_NOT_WRITEABLE = 10, /**< "Message not writable" */
    VEXA_SERVER_NOT_CONNECTED = 11, /**< "Server not connected" */
    VEXA_VERSION_MISMATCH = 12, /**< "Version mismatch" */
    VEXA_SUBJECT_COLLISION = 13, /**< "Subject collision" */
    VEXA_INVALID_PROTOCOL = 15, /**< "Invalid Protocol" */
    VEXA_INVALID_HOSTNAME = 17, /**< "Invalid hostname" */
    VEXA_INVALID_PORT = 18, /**< "Invalid port" */
    VEXA_NO_MEMORY = 19, /**< "No memory" */
    VEXA_INVALID_ARG = 20, /**< "Invalid argument" */
    VEXA_SERVER_LIMIT = 21, /**< "Server limit" */
    VEXA_MSG_DUPLICATE = 22, /**< "Duplicate message detected" */
    VEXA_NOT_PERMITTED = 27, /**< "Not permitted" */
    VEXA_SERVER_RECONNECTED = 28, /**< "Server reconnected" */
    VEXA_INVALID_NAME = 30, /**< "Invalid name" */
    VEXA_INVALID_TYPE = 31, /**< "Invalid type" */
    VEXA_INVALID_SIZE = 32, /**< "Invalid size" */
    VEXA_INVALID_COUNT = 33, /**< "Invalid count" */
    VEXA_NOT_FOUND = 35, /**< "Not found" */
    VEXA_ID_IN_USE = 36, /**< "ID in use" */
    VEXA_ID_CONFLICT = 37, /**< "ID conflict" */
    VEXA_CONVERSION_FAILED = 38, /**< "Conversion failed" */
    VEXA_INVALID_MSG = 42, /**< "Invalid message" */
    VEXA_INVALID_FIELD = 43, /**< "Invalid field" */
    VEXA_INVALID_INSTANCE = 44, /**< "Invalid instance" */
    VEXA_CORRUPT_MSG = 45, /**< "Corrupt message" */
    VEXA_PRODUCER_FAILED = 47, /**< "Producer Failed" */
    VEXA_TIMEOUT = 50, /**< "Timeout" */
    VEXA_INTR = 51, /**< "VEXA_INTR" */
    VEXA_DESTINATION_LIMIT_EXCEEDED = 52, /**< "Destination limit exceeded" */
    VEXA_MEM_LIMIT_EXCEEDED = 53, /**< "Memory limit exceeded" */
    VEXA_USER_INTR = 54, /**< "User interrupt" */
    VEXA_INVALID_QUEUE_GROUP = 63, /**< reserved; its text is "Unknown error code" */
    VEXA_INVALID_TIME_INTERVAL = 64, /**< "Invalid time interval" */
    VEXA_INVALID_IO_SOURCE = 65, /**< "Invalid IO source" */
    VEXA_INVALID_IO_CONDITION = 66, /**< reserved; its text is "Unknown error code" */
    VEXA_SOCKET_LIMIT = 67, /**< reserved; its text is "Unknown error code" */
    VEXA_OS_ERROR = 68, /**< "OS error" */
    VEXA_INSUFFICIENT_BUFFER = 70, /**< "Insufficient buffer" */
    VEXA_EOF = 71, /**< "EOF" */
    VEXA_INVALID_FILE = 72, /**< "Invalid file" */
    VEXA_FILE_NOT_FOUND = 73, /**< "File not found" */
    VEXA_IO_FAILED = 74, /**< "IO failed" */
    VEXA_NOT_FILE_OWNER = 80, /**< "Not file owner" */
    VEXA_ALREADY_EXISTS = 91, /**< "Already exists" */
    VEXA_INVALID_CONNECTION = 100, /**< "Invalid connection" */
    VEXA_INVALID_SESSION = 101, /**< "Invalid session" */
    VEXA_INVALID_CONSUMER = 102, /**< "Invalid consumer" */
    VEXA_INVALID_PRODUCER = 103, /**< "Invalid producer" */
    VEXA_INVALID_USER = 104, /**< "Invalid user" */
    VEXA_INVALID_GROUP = 105, /**< "Invalid group" */
    VEXA_TRANSACTION_FAILED = 106, /**< "Transaction failed" */
    VEXA_TRANSACTION_ROLLBACK = 107, /**< "Transaction rollback" */
    VEXA_TRANSACTION_RETRY = 108, /**< "Transient transaction failure, retry commit" */
    VEXA_INVALID_XARESOURCE = 109, /**< "Invalid xa resource" */
    VEXA_FT_SERVER_LACKS_TRANSACTION = 110, /**< "FT server lacks transaction" */
    VEXA_LDAP_ERROR = 120, /**< "LDAP error" */
    VEXA_INVALID_PROXY_USER = 121, /**< "Proxy authentication required" */
    VEXA_INVALID_CERT = 150, /**< "Invalid certificate" */
    VEXA_INVALID_CERT_NOT_YET = 151, /**< "Invalid certificate: certificate not yet valid" */
    VEXA_INVALID_CERT_EXPIRED = 152, /**< "Invalid certificate: certificate expired" */
    VEXA_INVALID_CERT_DATA = 153, /**< "Invalid certificate data or password" */
    VEXA_ALGORITHM_ERROR = 154, /**< "Algorithm error" */
    VEXA_SSL_ERROR = 155, /**< "SSL error" */
    VEXA_INVALID_PRIVATE_KEY = 156, /**< "Invalid private key or password" */
    VEXA_INVALID_ENCODING = 157, /**< "Invalid encoding" */
    VEXA_NOT_ENOUGH_RANDOM = 158, /**< "Not enough random data" */
    VEXA_NOT_INITIALIZED = 200, /**< "Not initialized" */
    VEXA_INIT_FAILURE = 201, /**< "Initialization failed" */
    VEXA_ARG_CONFLICT = 202, /**< "Conflicting arguments" */
    VEXA_SERVICE_NOT_FOUND = 210, /**< "Service not found" */
    VEXA_INVALID_CALLBACK = 211, /**< "Invalid callback" */
    VEXA_INVALID_QUEUE = 212, /**< "Invalid queue" */
    VEXA_INVALID_EVENT = 213, /**< "Invalid event" */
    VEXA_INVALID_SUBJECT = 214, /**< "Invalid subject" */
    VEXA_INVALID_DISPATCHER = 215, /**< "Invalid dispatcher" */
    VEXA_NOT_IMPLEMENTED = 255, /**< "Not implemented" */
} vexa_status;

/** The library's 32-bit boolean: arguments and results use it in place of C's bool. */
typedef enum vexa_bool {
    VEXA_FALSE = 0, /**< false */
    VEXA_TRUE = 1   /**< true */
} vexa_bool;

/** The fixed English text of a status, such as "Invalid argument".
 *
 * @param status any value, also one outside the enumeration.
 * @return static text, never freed and never null; "Unknown error code" for a
 *         value without a text (also negative values and values above 255).
 *
 * Any thread may call it at any time, also before the library is opened. */
VEXA_API const char* vexaStatus_GetText(vexa_status status);

#ifdef __cplusplus
}
#endif

#endif
