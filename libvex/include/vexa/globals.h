/* Library open and close, library-wide settings and XA transaction identifiers. */
#ifndef VEXA_GLOBALS_H
#define VEXA_GLOBALS_H

#include "vexa/types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The library opens itself on first use; vexa_Open/vexa_Close pairs count,
 * and the last vexa_Close tears the library-wide state down. A vexa_Close
 * without a vexa_Open tears it down at once. */
VEXA_API vexa_status vexa_Open(void);
VEXA_API vexa_status vexa_Close(void);
/* The library's version text, "4.4.1". */
VEXA_API const char* vexa_Version(void);
VEXA_API vexa_status vexa_Sleep(int32_t milliseconds);

/* Settings. Setters refuse a negative value with VEXA_INVALID_ARG; getters
 * return -1 when the library cannot be opened. Buffer sizes are set in
 * kilobytes (at most 2097151) and read in bytes. */
VEXA_API vexa_status vexa_SetSocketReceiveBufferSize(int32_t kilobytes);
VEXA_API vexa_status vexa_SetSocketSendBufferSize(int32_t kilobytes);
VEXA_API int32_t vexa_GetSocketReceiveBufferSize(void);
VEXA_API int32_t vexa_GetSocketSendBufferSize(void);
VEXA_API vexa_status vexa_SetConnectAttemptCount(int32_t count);
VEXA_API vexa_status vexa_SetConnectAttemptDelay(int32_t milliseconds);
VEXA_API vexa_status vexa_SetConnectAttemptTimeout(int32_t milliseconds);
VEXA_API vexa_status vexa_SetReconnectAttemptCount(int32_t count);
VEXA_API vexa_status vexa_SetReconnectAttemptDelay(int32_t milliseconds);
VEXA_API vexa_status vexa_SetReconnectAttemptTimeout(int32_t milliseconds);
VEXA_API int32_t vexa_GetConnectAttemptCount(void);
VEXA_API int32_t vexa_GetConnectAttemptDelay(void);
VEXA_API int32_t vexa_GetConnectAttemptTimeout(void);
VEXA_API int32_t vexa_GetReconnectAttemptCount(void);
VEXA_API int32_t vexa_GetReconnectAttemptDelay(void);
VEXA_API int32_t vexa_GetReconnectAttemptTimeout(void);
/* Whether a fault-tolerant switch to another server is reported to the
 * connection's exception listener. */
VEXA_API vexa_status vexa_setExceptionOnFTSwitch(vexa_bool flag);
VEXA_API vexa_status vexa_getExceptionOnFTSwitch(vexa_bool* flag);

/* An XA transaction identifier (X/Open layout): the global transaction ID
 * followed by the branch qualifier in data, gtrid_length + bqual_length
 * bytes in use, at most VEXA_XID_DATA_SIZE. */
#define VEXA_XID_DATA_SIZE 128
typedef struct vexaXid {
  int32_t formatID;
  int32_t gtrid_length;
  int32_t bqual_length;
  char data[VEXA_XID_DATA_SIZE];
} vexaXid;

#ifdef __cplusplus
}
#endif

#endif
