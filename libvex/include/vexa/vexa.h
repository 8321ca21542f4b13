/* The client library's public interface: include this one header. */
#ifndef VEXA_VEXA_H
#define VEXA_VEXA_H

#include "vexa/version.h"
#include "vexa/status.h"
#include "vexa/types.h"
#include "vexa/errctx.h"
#include "vexa/globals.h"
#include "vexa/msg.h"
#include "vexa/factory.h"
#include "vexa/ssl.h"
#include "vexa/conn.h"
#include "vexa/destination.h"
#include "vexa/session.h"
#include "vexa/producer.h"
#include "vexa/consumer.h"

#endif
