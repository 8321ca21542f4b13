/* SSL parameters and SSL trace switches. */
#ifndef VEXA_SSL_H
#define VEXA_SSL_H

#include "vexa/types.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
}
#endif

#endif
