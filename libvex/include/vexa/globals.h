/* Library open and close, library-wide settings and XA transaction identifiers. */
#ifndef VEXA_GLOBALS_H
#define VEXA_GLOBALS_H

#include "vexa/types.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
}
#endif

#endif
