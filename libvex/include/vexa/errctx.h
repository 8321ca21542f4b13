/** @file
 * The per-thread error context: the text and stack trace of the last failure.
 *
 * @par Error handling
 * A thread that wants to know why a call failed makes itself a context once
 * with vexaErrorContext_Create() and, after a failing call, reads
 * vexaErrorContext_GetLastErrorString() (a time-stamped sentence from the
 * function that failed, innermost) and vexaErrorContext_GetLastErrorStackTrace()
 * (the library functions the failure passed through, innermost first, one a
 * line). Every public call clears both texts first, so they always describe
 * the thread's last call. The library's own threads (link readers,
 * dispatchers, workers) have contexts of their own.
 *
 * @code
 * vexaErrorContext errors = 0;
 * vexaErrorContext_Create(&errors);
 * if (vexaConnection_Create(&connection, url, NULL, user, password) != VEXA_OK) {
 *     const char* why = NULL;
 *     vexaErrorContext_GetLastErrorString(errors, &why);
 *     fprintf(stderr, "connect failed: %s\n", why);
 * }
 * vexaErrorContext_Close(errors);
 * @endcode
 */
#ifndef VEXA_ERRCTX_H
#define VEXA_ERRCTX_H

#include "vexa/types.h"

#ifdef __cplusplus
extern "C" {
#endif

/** Gets or creates the calling thread's error context, and opens the library.
 *
 * Nested Create/Close pairs on one thread share one context; it lives until
 * the last matching vexaErrorContext_Close().
 *
 * @param[out] context the calling thread's context handle.
 * @return ::VEXA_OK; ::VEXA_INVALID_ARG for a null @p context;
 *         ::VEXA_NO_MEMORY; ::VEXA_INIT_FAILURE when the library cannot open.
 *
 * Any thread; each thread gets its own context. */
VEXA_API vexa_status vexaErrorContext_Create(vexaErrorContext* context);

/** Drops the reference taken by the matching vexaErrorContext_Create().
 *
 * @param context a context of the calling thread.
 * @return ::VEXA_OK; ::VEXA_INVALID_ARG for 0 or a handle that is not an error context. */
VEXA_API vexa_status vexaErrorContext_Close(vexaErrorContext context);

/** The text of the calling thread's last failure.
 *
 * @param context the calling thread's context, or 0 for it.
 * @param[out] text "YYYY-MM-DD hh:mm:ss: message" of the innermost failure, or an
 *        empty text after a successful call. It points into the context: valid
 *        until the next library call on this thread; do not free it.
 * @return ::VEXA_OK; ::VEXA_INVALID_ARG for a null @p text, or for another
 *         thread's context (then @p text is "Invalid vexaErrorContext");
 *         ::VEXA_NOT_INITIALIZED when the thread has no context (@p text null). */
VEXA_API vexa_status vexaErrorContext_GetLastErrorString(vexaErrorContext context, const char** text);

/** The library functions the calling thread's last failure passed through.
 *
 * @param context the calling thread's context, or 0 for it.
 * @param[out] text one function name a line, innermost first; empty after a
 *        successful call. Valid until the next library call on this thread.
 * @return as vexaErrorContext_GetLastErrorString(). */
VEXA_API vexa_status vexaErrorContext_GetLastErrorStackTrace(vexaErrorContext context, const char** text);

#ifdef __cplusplus
}
#endif

#endif
