/** @file
 * The client library's public interface: include this one header.
 */
/** @mainpage libvex: the vexa client library
 *
 * A C client for JMS-style message servers: connection factories,
 * connections, sessions, producers, consumers, queue browsers, queues and
 * topics (also temporary ones), durable subscriptions, local transactions,
 * five message body types, message selectors, SSL and fault-tolerant
 * reconnection. Include vexa/vexa.h (or, from C++17, the header-only wrapper
 * vexa/vexa.hpp) and link with `pkg-config --libs vexa` or the CMake targets
 * `vexa::vex` (shared) and `vexa::vex_static`.
 *
 * @section model Object model
 *
 *     connection factory ──► connection ──► session ──► producer / consumer / browser
 *
 * Each arrow is a creating call, and each object is closed or destroyed by its
 * own call; closing a parent closes what it made. Objects are 32-bit handles,
 * messages are pointers. See vexa/types.h for ownership, and the headers of
 * each area: vexa/factory.h, vexa/conn.h, vexa/session.h, vexa/producer.h,
 * vexa/consumer.h, vexa/destination.h, vexa/msg.h, vexa/ssl.h, vexa/globals.h.
 *
 * @section threads Threading
 * The library starts these threads: one reader thread per connection (reads
 * the link, completes requests, hands messages to sessions, reconnects, calls
 * the exception listener); one dispatcher thread per session that has message
 * listeners (runs the listeners, one message at a time); and a few shared
 * threads while connections are open (pings, heartbeat checks, batched
 * acknowledgements, connect time-outs, SSL renegotiation). Every function may
 * be called from any thread; calls on one object are serialised. A session and
 * what it made are meant for one thread at a time: the application's, or the
 * session's dispatcher once it has listeners. See vexa/conn.h and vexa/consumer.h.
 *
 * @section errors Error handling
 * Every function returns a ::vexa_status (::VEXA_OK is 0) and never throws.
 * The calling thread's error context (vexa/errctx.h) holds the text and the
 * stack trace of its last failure. See vexa/status.h.
 *
 * @section version Versions
 * ::VEXA_VERSION_STRING (vexa/version.h) is the version of this release of the
 * library and its package; vexa_Version() reports the version of the product
 * interface it speaks for, "4.4.1".
 */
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
