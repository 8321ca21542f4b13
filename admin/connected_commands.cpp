// The commands that need an open connection but are the shell's own:
// disconnect, shutdown (its questions), commit and whoami.
#include "dialogue.h"
#include "loop.h"
#include "session.h"
#include "shell.h"
#include "words.h"

#include <cstdio>

namespace {

LoopResult runDisconnect(const char*) {
  ShellState& s = shell();
  // In script mode any pending changes are committed with a warning first, and the uncommitted
  // flag is cleared even when nothing was pending.
  if (s.scriptMode) {
    if (s.uncommitted) {
      std::puts("Warning: disconnect command while not commited, committing now...");
      admin_commit();
    }
    s.uncommitted = false;
  }
  // The disconnect happens only when admin_offer_commit(true) returns 0.
  if (admin_offer_commit(true) == 0) admin_disconnect();
  return std::nullopt;
}

LoopResult runShutdown(const char* line) {
  ShellState& s = shell();
  // Script mode asks no question. Interactively, a refused or unreadable answer aborts before
  // anything is sent.
  if (s.scriptMode) {
    if (s.uncommitted) {
      std::puts("Warning: shutdown command while not commited, committing now...");
      admin_commit();
      s.uncommitted = false;
    }
  } else if (!admin_confirm("Are you sure you want to shutdown the server (yes,no): ")) {
    std::puts("Command aborted");
    return std::nullopt;
  }
  if (admin_offer_commit(true) != 0) return std::nullopt;
  // The flag is set before the line goes to the server.
  s.shutdownExpected = true;
  return admin_server_link()->request(line);
}

LoopResult runCommit(const char*) {
  admin_commit();
  return std::nullopt;
}

LoopResult runWhoAmI(const char*) {
  admin_print_time();
  if (shell().currentUser.empty()) {
    std::puts("You are not connected");
  } else {
    std::printf("You are '%s'\n", shell().currentUser.c_str());
  }
  return std::nullopt;
}

struct ConnectedCommand {
  const char* verb;
  LoopResult (*run)(const char* line);
  // Whether a shutdownExpected flag set by an earlier shutdown survives when this verb is
  // dispatched.
  bool keepsShutdownExpected;
};

constexpr ConnectedCommand kConnectedCommands[] = {
    {"disconnect", runDisconnect, true},
    {"shutdown", runShutdown, true},
    {"commit", runCommit, false},
    {"whoami", runWhoAmI, false},
};

}  // namespace

// The verb is matched with admin_same_word against the table, and the first match wins. Unmatched
// verbs clear shutdownExpected and go to the server as the whole line. The second parameter is
// unused.
LoopResult admin_connected_command(const char* verb, const char*, const char* line) {
  for (const ConnectedCommand& command : kConnectedCommands) {
    if (!admin_same_word(verb, command.verb)) continue;
    if (!command.keepsShutdownExpected) shell().shutdownExpected = false;
    return command.run(line);
  }
  shell().shutdownExpected = false;
  return admin_server_link()->request(line);
}
