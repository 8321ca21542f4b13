/* Messages: header fields, properties, the five body types and printing. */
#ifndef VEXA_MSG_H
#define VEXA_MSG_H

#include "vexa/types.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
}
#endif

#endif
