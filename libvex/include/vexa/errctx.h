/* Per-thread error context: the last failure's text and stack trace. */
#ifndef VEXA_ERRCTX_H
#define VEXA_ERRCTX_H

#include "vexa/types.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
}
#endif

#endif
