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

vexa_status vexaConnection_Create(vexaConnection* connection, const char* url, const char* clientId,
                                  const char* user, const char* password);
vexa_status vexaQueueConnection_Create(vexaQueueConnection* connection, const char* url, const char* clientId,
                                       const char* user, const char* password);
vexa_status vexaConnection_CreateSSL(vexaConnection* connection, const char* url, const char* clientId,
                                     const char* user, const char* password, vexaSSLParams params,
                                     const char* privateKeyPassword);
vexa_status vexaQueueConnection_CreateSSL(vexaQueueConnection* connection, const char* url, const char* clientId,
                                          const char* user, const char* password, vexaSSLParams params,
                                          const char* privateKeyPassword);

vexa_status vexaConnection_Start(vexaConnection connection);
vexa_status vexaConnection_Stop(vexaConnection connection);
/* Closing twice succeeds; the handle stops resolving after the first close. */
vexa_status vexaConnection_Close(vexaConnection connection);

vexa_status vexaConnection_GetClientId(vexaConnection connection, const char** clientId);
vexa_status vexaConnection_SetClientId(vexaConnection connection, const char* clientId);
vexa_status vexaConnection_SetExceptionListener(vexaConnection connection, vexaExceptionListener listener,
                                                void* closure);
vexa_status vexaConnection_GetExceptionListener(vexaConnection connection, vexaExceptionListener* listener,
                                                void** closure);
/* A new "tcp://host:port" or "ssl://host:port" text that the caller frees with
 * free(); null when the connection is closed. */
vexa_status vexaConnection_GetActiveURL(vexaConnection connection, char** url);
vexa_status vexaConnection_GetMetaData(vexaConnection connection, vexaConnectionMetaData* metaData);

vexa_status vexaConnectionMetaData_GetVEXMajorVersion(vexaConnectionMetaData metaData, int32_t* version);
vexa_status vexaConnectionMetaData_GetVEXMinorVersion(vexaConnectionMetaData metaData, int32_t* version);
vexa_status vexaConnectionMetaData_GetVEXVersion(vexaConnectionMetaData metaData, const char** version);
vexa_status vexaConnectionMetaData_GetVEXProviderName(vexaConnectionMetaData metaData, const char** name);
vexa_status vexaConnectionMetaData_GetProviderMajorVersion(vexaConnectionMetaData metaData, int32_t* version);
vexa_status vexaConnectionMetaData_GetProviderMinorVersion(vexaConnectionMetaData metaData, int32_t* version);
/* Valid until the next call on the same metadata. */
vexa_status vexaConnectionMetaData_GetProviderVersion(vexaConnectionMetaData metaData, const char** version);

#ifdef __cplusplus
}
#endif

#endif
