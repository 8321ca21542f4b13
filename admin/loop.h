// The command loop: reads command lines, runs the shell's own commands and
// hands every other command to the server conversation.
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

// 0 with the command text, VEXA_NOT_FOUND at the end of the script,
// VEXA_IO_FAILED when reading fails, VEXA_INVALID_FIELD for a line that was
// refused (too long, NUL byte, not UTF-8) after its message was printed.
int admin_read_command(const char** command);

// Runs until an exit command or the end of input; 0, or the failure.
int admin_loop();

// End of the script (end of file or an exit command in script mode).
void admin_script_end();

// A script stops at a syntax error: prints the line and returns 43.
LoopResult admin_script_syntax_error();
