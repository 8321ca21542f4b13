// The commands that need an open connection but are the shell's own:
// disconnect, shutdown (its questions), commit and whoami.
#include "console/dialogue.h"
#include "console/shell.h"
#include "server/exchange.h"
#include "server/session.h"
#include "shell/local_commands.h"
#include "text/output.h"
#include "text/words.h"

#include <cstdio>

namespace {

// The id admin_request reports when the request builder answered the command itself, so no reply
// is handled.
constexpr int kAnsweredLocally = 999;
// The id under which a shutdown request comes back; when it comes with no reply, the conversation
// is torn down.
constexpr int kShutdownCommand = 76;

LoopResult runDisconnect(const char*) {
  ShellState& s = shell();
  // In a script, changes not yet committed are committed before disconnecting, and the flag is
  // cleared even when nothing was pending.
  if (s.scriptMode) {
    if (s.uncommitted) {
      std::puts("Warning: disconnect command while not commited, committing now...");
      admin_commit();
    }
    s.uncommitted = false;
  }
  // The connection is closed only when admin_offer_commit returns 0.
  if (admin_offer_commit(true) == 0) admin_disconnect();
  return std::nullopt;
}

LoopResult runShutdown(const char* line) {
  ShellState& s = shell();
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
  // The shutdown request is sent only when admin_offer_commit returns 0, and shutdownExpected is
  // set before it goes out.
  if (admin_offer_commit(true) != 0) return std::nullopt;
  s.shutdownExpected = true;
  return admin_run_request(line);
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
  // When false, the command clears shell().shutdownExpected before it runs.
  bool keepsShutdownExpected;
};

constexpr ConnectedCommand kConnectedCommands[] = {
    {"disconnect", runDisconnect, true},
    {"shutdown", runShutdown, true},
    {"commit", runCommit, false},
    {"whoami", runWhoAmI, false},
};

}  // namespace

LoopResult admin_connected_command(const char* verb, const char*, const char* line) {
  for (const ConnectedCommand& command : kConnectedCommands) {
    if (!admin_same_word(verb, command.verb)) continue;
    if (!command.keepsShutdownExpected) shell().shutdownExpected = false;
    return command.run(line);
  }
  // Any other verb is sent to the server as a request and clears shutdownExpected.
  shell().shutdownExpected = false;
  return admin_run_request(line);
}

LoopResult admin_run_request(const char* line) {
  ShellState& s = shell();
  int id = 0;
  MessagePtr request;
  MessagePtr reply;
  int rc = admin_request(line, &id, &request, &reply);
  admin_out_status(rc);
  // The builder answered the command itself.
  if (id == kAnsweredLocally) return std::nullopt;
  // A failed request ends a script with VEXA_EXCEPTION even when errors are ignored; ignoreErrors
  // applies only to a failing reply below.
  if (rc != 0) {
    if (s.scriptMode) return VEXA_EXCEPTION;
    return std::nullopt;
  }
  if (id == kShutdownCommand && !reply) {
    // Nothing is left to commit once the server is gone, so the flag is cleared before the
    // conversation is torn down.
    s.uncommitted = false;
    admin_teardown();
    std::puts("Disconnected due to server shutdown");
    return std::nullopt;
  }
  admin_print_time();
  rc = admin_handle_reply(request.get(), id, reply.get());
  admin_out_status(rc);
  if (rc != 0 && s.scriptMode && !s.ignoreErrors) return VEXA_EXCEPTION;
  return std::nullopt;
}
