/* Connections and their metadata. */
#ifndef VEXA_CONN_H
#define VEXA_CONN_H

#include "vexa/types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Called on the link's reader thread when the connection is lost (or, when
 * asked for, after a switch to another server). */
typedef void (*vexaExceptionListener)(vexaConnection connection, vexa_status status, void* closure);

VEXA_API vexa_status vexaConnection_Create(vexaConnection* connection, const char* url, const char* clientId,
                                  const char* user, const char* password);
VEXA_API vexa_status vexaQueueConnection_Create(vexaQueueConnection* connection, const char* url, const char* clientId,
                                       const char* user, const char* password);
VEXA_API vexa_status vexaConnection_CreateSSL(vexaConnection* connection, const char* url, const char* clientId,
                                     const char* user, const char* password, vexaSSLParams params,
                                     const char* privateKeyPassword);
VEXA_API vexa_status vexaQueueConnection_CreateSSL(vexaQueueConnection* connection, const char* url, const char* clientId,
                                          const char* user, const char* password, vexaSSLParams params,
                                          const char* privateKeyPassword);

VEXA_API vexa_status vexaConnection_Start(vexaConnection connection);
VEXA_API vexa_status vexaConnection_Stop(vexaConnection connection);
/* Closing twice succeeds; the handle stops resolving after the first close. */
VEXA_API vexa_status vexaConnection_Close(vexaConnection connection);

VEXA_API vexa_status vexaConnection_GetClientId(vexaConnection connection, const char** clientId);
VEXA_API vexa_status vexaConnection_SetClientId(vexaConnection connection, const char* clientId);
VEXA_API vexa_status vexaConnection_SetExceptionListener(vexaConnection connection, vexaExceptionListener listener,
                                                void* closure);
VEXA_API vexa_status vexaConnection_GetExceptionListener(vexaConnection connection, vexaExceptionListener* listener,
                                                void** closure);
/* A new "tcp://host:port" or "ssl://host:port" text that the caller frees with
 * free(); null when the connection is closed. */
VEXA_API vexa_status vexaConnection_GetActiveURL(vexaConnection connection, char** url);
VEXA_API vexa_status vexaConnection_GetMetaData(vexaConnection connection, vexaConnectionMetaData* metaData);

VEXA_API vexa_status vexaConnectionMetaData_GetVEXMajorVersion(vexaConnectionMetaData metaData, int32_t* version);
VEXA_API vexa_status vexaConnectionMetaData_GetVEXMinorVersion(vexaConnectionMetaData metaData, int32_t* version);
VEXA_API vexa_status vexaConnectionMetaData_GetVEXVersion(vexaConnectionMetaData metaData, const char** version);
VEXA_API vexa_status vexaConnectionMetaData_GetVEXProviderName(vexaConnectionMetaData metaData, const char** name);
VEXA_API vexa_status vexaConnectionMetaData_GetProviderMajorVersion(vexaConnectionMetaData metaData, int32_t* version);
VEXA_API vexa_status vexaConnectionMetaData_GetProviderMinorVersion(vexaConnectionMetaData metaData, int32_t* version);
/* Valid until the next call on the same metadata. */
VEXA_API vexa_status vexaConnectionMetaData_GetProviderVersion(vexaConnectionMetaData metaData, const char** version);

#ifdef __cplusplus
}
#endif

#endif
