// The conversation with one server: connect, disconnect, teardown and the
// exception listener. The shell's side (prompts, limits, messages, state)
// lives here; the library objects a conversation is made of sit behind
// ServerLink (server/link.h).
#pragma once

#include "server/link.h"

#include "vexa/status.h"

// url, user and password may be null or empty (absent).
int admin_connect(const char* url, const char* user, const char* password, bool noPrompt);
int admin_disconnect();
// Closes the conversation under the request lock.
int admin_teardown();

// The library reports a lost connection, or a move to a backup server
// (VEXA_SERVER_RECONNECTED).
void admin_on_exception(vexa_status status);

// The words of `connect`/`c` (noPrompt false) and `cc` (noPrompt true).
int admin_connect_command(const char* rest, bool noPrompt);
