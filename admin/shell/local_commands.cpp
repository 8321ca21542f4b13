// The commands the shell runs without a server: help, the exit commands,
// the settings commands and connect.
#include "console/dialogue.h"
#include "console/shell.h"
#include "server/exchange.h"
#include "server/session.h"
#include "shell/help.h"
#include "shell/local_commands.h"
#include "text/output.h"
#include "text/words.h"

#include "vexa/status.h"

#include <climits>
#include <cstdio>

// Prints shell().lineCounter, which counts every line read, including skipped blank and comment
// lines, so it matches the line's number in the script file. The returned value ends admin_loop
// with that status.
LoopResult admin_script_syntax_error() {
  std::printf("Error: invalid command in the line %d\n", shell().lineCounter);
  return VEXA_INVALID_FIELD;
}

// Commits leftover changes only while a connection is open. Without one, the warning is all that
// is printed. admin_teardown runs in either case.
void admin_script_end() {
  ShellState& s = shell();
  if (s.uncommitted) {
    std::puts("Warning: command script did not commit changes before exiting");
    if (s.connected) {
      std::puts("Trying to commit now...");
      admin_commit();
    }
  }
  admin_teardown();
}

namespace {

// Size of the buffer a settings command's single argument is read into, passed to admin_next_word
// as its limit.
constexpr std::size_t kArgumentSize = 32;
// Smallest timeout in seconds that `timeout` accepts; it matches the error text in runTimeout.
constexpr int kMinimumTimeout = 5;

// A failed settings command: a script stops as for a syntax error.
LoopResult settingsFailed() {
  // Interactively the error message is all that happens and the loop reads the next line. In a
  // script the failure stops the run.
  if (shell().scriptMode) return admin_script_syntax_error();
  return std::nullopt;
}

enum class Switch { None, On, Off, Invalid };

// Reads the single argument of a settings command.
bool readArgument(const char* rest, char (&argument)[kArgumentSize]) {
  // VEXA_NOT_FOUND means the line had no argument, which counts as success with an empty argument.
  // Any other nonzero code is a failure.
  int rc = admin_next_word(rest, argument, sizeof argument);
  if (rc == VEXA_NOT_FOUND) {
    argument[0] = '\0';
    return true;
  }
  return rc == 0;
}

// None means a bare verb, which the settings commands treat as a query of the current value. On
// and Off come from the words compared by admin_same_word. Anything else, including an unreadable
// argument, is Invalid.
Switch readSwitch(const char* rest) {
  char argument[kArgumentSize] = {};
  if (!readArgument(rest, argument)) return Switch::Invalid;
  if (argument[0] == '\0') return Switch::None;
  if (admin_same_word(argument, "on")) return Switch::On;
  if (admin_same_word(argument, "off")) return Switch::Off;
  return Switch::Invalid;
}

LoopResult invalidParameter() {
  std::puts("Error: invalid parameter");
  return settingsFailed();
}

LoopResult runHelp(const char* rest) {
  admin_help(rest);
  return std::nullopt;
}

// In a script, exit runs the same end-of-script handling as end of file and stops the loop with 0.
LoopResult runExit(const char*) {
  if (shell().scriptMode) {
    admin_script_end();
    return 0;
  }
  // A nonzero result from admin_offer_commit keeps the shell running instead of exiting.
  if (admin_offer_commit(true) != 0) return std::nullopt;
  admin_echo("bye\n");
  return 0;
}

// Ignored in scripts. Once set, nothing in the shell clears expertMode.
LoopResult runExpertMode(const char*) {
  ShellState& s = shell();
  if (s.scriptMode) return std::nullopt;
  if (s.expertMode) {
    admin_echo("Already in expert mode.\n");
    return std::nullopt;
  }
  std::puts("WARNING: switched to expert mode, will not ask for confirmations.");
  std::puts("         Please do not enter unwanted delete, purge or shutdown commands.");
  std::puts("         To cancel expert mode you must quit admin tool and restart it.");
  s.expertMode = true;
  return std::nullopt;
}

LoopResult runEcho(const char* rest) {
  switch (readSwitch(rest)) {
    case Switch::None:
      std::puts(shell().echo ? "Echo is ON" : "Echo is OFF");
      return std::nullopt;
    case Switch::On:
      admin_set_echo(true);
      return std::nullopt;
    case Switch::Off:
      admin_set_echo(false);
      return std::nullopt;
    case Switch::Invalid:
      break;
  }
  return invalidParameter();
}

// Turning time mode on prints the time at once through admin_print_time.
LoopResult runTime(const char* rest) {
  ShellState& s = shell();
  switch (readSwitch(rest)) {
    case Switch::None:
      std::printf("Time mode is %s. Time=[%s]\n", s.timeMode ? "ON" : "OFF",
                  admin_time_text().c_str());
      return std::nullopt;
    case Switch::On:
      s.timeMode = true;
      admin_print_time();
      return std::nullopt;
    case Switch::Off:
      s.timeMode = false;
      admin_echo("Time mode is OFF.\n");
      return std::nullopt;
    case Switch::Invalid:
      break;
  }
  return invalidParameter();
}

LoopResult runAutocommit(const char* rest) {
  ShellState& s = shell();
  switch (readSwitch(rest)) {
    case Switch::None:
      std::puts(s.autocommit ? "Autocommit is ON" : "Autocommit is OFF");
      return std::nullopt;
    case Switch::On:
      s.autocommit = true;
      admin_echo("Autocommit is ON\n");
      return std::nullopt;
    case Switch::Off:
      s.autocommit = false;
      admin_echo("Autocommit is OFF\n");
      return std::nullopt;
    case Switch::Invalid:
      break;
  }
  return invalidParameter();
}

// The form of the query commands' output; switching prints nothing, so that
// a script's output stays one JSON document per query.
LoopResult runFormat(const char* rest) {
  // Same argument rules as readSwitch, with the words json and text in place of on and off.
  char argument[kArgumentSize] = {};
  if (!readArgument(rest, argument)) return invalidParameter();
  if (argument[0] == '\0') {
    std::puts(admin_json_format() ? "Format is JSON" : "Format is TEXT");
  } else if (admin_same_word(argument, "json")) {
    admin_set_json_format(true);
  } else if (admin_same_word(argument, "text")) {
    admin_set_json_format(false);
  } else {
    return invalidParameter();
  }
  return std::nullopt;
}

// With no argument it reports the stored milliseconds in whole seconds, for example 30000 as 30.
LoopResult runTimeout(const char* rest) {
  ShellState& s = shell();
  char argument[kArgumentSize] = {};
  if (!readArgument(rest, argument)) return invalidParameter();
  if (argument[0] == '\0') {
    std::printf("Timeout is %d seconds\n", static_cast<int>(s.timeoutMs / 1000));
    return std::nullopt;
  }
  int seconds = 0;
  // Values below 5 or that admin_read_int cannot parse are refused; INT_MAX is the only upper
  // bound.
  if (!admin_read_int(argument, kMinimumTimeout, INT_MAX, seconds)) {
    std::puts("Error: invalid value, allowed values are 5 seconds and more.");
    return settingsFailed();
  }
  // Widened before multiplying, so even INT_MAX seconds fits; for example 5 becomes 5000.
  s.timeoutMs = static_cast<std::int64_t>(seconds) * 1000;
  std::printf("Timeout set to %d seconds\n", seconds);
  return std::nullopt;
}

// A failed connect ends a script with VEXA_EXCEPTION. Interactively the shell keeps reading lines
// whatever the result.
LoopResult connectWith(const char* rest, bool noPrompt) {
  int rc = admin_connect_command(rest, noPrompt);
  if (rc != 0 && shell().scriptMode) return VEXA_EXCEPTION;
  return std::nullopt;
}

LoopResult runConnect(const char* rest) { return connectWith(rest, false); }
LoopResult runConnectNoPrompt(const char* rest) { return connectWith(rest, true); }

// admin_loop scans this table in order and takes the first verb that admin_same_word matches.
// Aliases share one handler, and any verb listed here never reaches the server.
constexpr LocalCommand kLocalCommands[] = {
    {"help", runHelp},
    {"h", runHelp},
    {"?", runHelp},
    {"exit", runExit},
    {"quit", runExit},
    {"q", runExit},
    {"end", runExit},
    {"bye", runExit},
    {"expertmode", runExpertMode},
    {"echo", runEcho},
    {"time", runTime},
    {"autocommit", runAutocommit},
    {"timeout", runTimeout},
    {"format", runFormat},
    {"connect", runConnect},
    {"c", runConnect},
    {"cc", runConnectNoPrompt},
};

}  // namespace

// The span views the static table, so it stays valid for the whole run.
std::span<const LocalCommand> admin_local_commands() { return kLocalCommands; }
