/* Connection factories and server URLs. */
#ifndef VEXA_FACTORY_H
#define VEXA_FACTORY_H

#include "vexa/types.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
}
#endif

#endif
