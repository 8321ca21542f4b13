// The commands the loop hands a line to: the shell's own, which need no
// server, and those that need the open connection. They report back through
// their result only, so that they never call into the loop.
#pragma once

#include <optional>
#include <span>

// What a command tells the loop: nullopt reads the next line, a value ends
// the loop with that result.
using LoopResult = std::optional<int>;

// A command the shell runs itself; `rest` is the line after the verb (null
// when the line ended with the verb).
struct LocalCommand {
  const char* verb;
  LoopResult (*run)(const char* rest);
};

// The shell's own commands, in the order they are compared.
std::span<const LocalCommand> admin_local_commands();

// Runs a command that needs the open connection: the few the shell handles
// itself, and every other one as a request to the server.
LoopResult admin_connected_command(const char* verb, const char* rest, const char* line);

// Sends a command to the server and handles its reply.
LoopResult admin_run_request(const char* line);

// End of the script (end of file or an exit command in script mode).
void admin_script_end();

// A script stops at a syntax error: prints the line and returns 43.
LoopResult admin_script_syntax_error();
