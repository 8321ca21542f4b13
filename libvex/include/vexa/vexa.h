/* The client library's public interface: include this one header. */
#ifndef VEXA_VEXA_H
#define VEXA_VEXA_H

#include "vexa/status.h"

#endif
