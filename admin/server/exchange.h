// The admin request exchange: every command the server carries out is a map
// message sent to the administration queue, answered by a reply that carries
// the request's sequence number.
#pragma once

#include "text/fields.h"

#include "vexa/msg.h"

#include <mutex>

// Held from just before a request is sent until its reply came or the wait
// failed; the teardown takes it too, so the exception listener never closes
// the handles in the middle of an exchange.
std::mutex& admin_request_lock();

// Builds the command, asks for confirmation where the command needs it,
// sends the request and waits for its reply. `commandId` and `request` may be
// null; the reply is always awaited. 0 with the reply (none only when a
// shutdown took the server away), or a status after printing the reason.
int admin_request(const char* line, int* commandId, MessagePtr* request, MessagePtr* reply);

// Sends a command without asking, saving or printing anything (builders may
// still print why a line is refused) and waits for its reply within the
// command time-out. 0 with the reply, or a status.
int admin_quiet_request(const char* line, MessagePtr& reply);

// Waits for the reply carrying `expected` (or no sequence number at all);
// replies to earlier requests are dropped. 0 or the receive's status
// (VEXA_TIMEOUT when the time ran out).
int admin_wait_reply(MessagePtr& reply, int expected);

// The checks every reply goes through, then the command's printer.
int admin_handle_reply(vexaMsg request, int commandId, vexaMsg reply);

// Asks the server to save its configuration. 0 or a status.
int admin_commit();

// Offers to commit uncommitted changes (asking first when `ask`); 0 when the
// caller may go on, VEXA_NOT_PERMITTED when it must stop.
int admin_offer_commit(bool ask);
