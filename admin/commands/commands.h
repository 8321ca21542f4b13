// The command table: every verb and sub-command the server carries out, with
// the command id (the shell's own number: confirmation and printer) and the
// request code (the `code` property the server dispatches on).
#pragma once

#include "text/fields.h"

#include "vexa/msg.h"

#include <span>

struct CommandSpec;

// Fills `request` from the rest of the command line; `id` starts as the
// spec's command id and may be changed. 0, or a status after printing the
// reason.
using Builder = int (*)(const CommandSpec& spec, const char* rest, int& id, vexaMsg request);

// Prints a reply; 0 or a status.
using Printer = int (*)(vexaMsg request, vexaMsg reply, int id);

struct CommandSpec {
  const char* name;  // the command as typed, for tables and tests
  int id;
  int code;
  bool confirm;     // asks "Are you sure" in interactive mode
  int kind;         // builder's own variant (destination type, flags)
  Builder build;    // null: not part of this build
};

// Every command of the table, in table order.
std::span<const CommandSpec* const> admin_command_specs();

// The one line printed for a command whose builder is not part of this build.
inline constexpr const char* kUnsupportedCommand = "Error: this command is not supported by this build";

// Builds the request of a command line. 0 with the message and the command
// id, or VEXA_EXCEPTION after printing why; no message is left on failure.
int admin_build_request(const char* line, int& id, MessagePtr& request);

// Writes the request code into `request`.
int admin_set_code(vexaMsg request, int code);

bool admin_needs_confirmation(int id);

// The response printer of a command id, or null (prints nothing).
Printer admin_printer(int id);
