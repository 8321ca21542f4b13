/* Per-thread error context: the last failure's text and stack trace. */
#ifndef VEXA_ERRCTX_H
#define VEXA_ERRCTX_H

#include "vexa/types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Gets or creates the calling thread's context (nested Create/Close pairs on
 * one thread share it) and opens the library. */
VEXA_API vexa_status vexaErrorContext_Create(vexaErrorContext* context);
/* Drops the reference taken by the matching Create. */
VEXA_API vexa_status vexaErrorContext_Close(vexaErrorContext context);
/* The calling thread's texts; 0 means the calling thread's own context. The
 * text stays valid until the next library call on this thread. */
VEXA_API vexa_status vexaErrorContext_GetLastErrorString(vexaErrorContext context, const char** text);
VEXA_API vexa_status vexaErrorContext_GetLastErrorStackTrace(vexaErrorContext context, const char** text);

#ifdef __cplusplus
}
#endif

#endif
