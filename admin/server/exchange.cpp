/*
 * Carries admin commands to the server and back. A request is built from the command line, stamped
 * with the next `arseq` and the reply destination, and sent through the installed ServerLink. Its
 * reply is awaited under the request lock, and replies with another sequence number are dropped.
 * admin_handle_reply checks the permission status and runs the command's printer. The `changed`
 * property of handled and commit replies keeps the shell's uncommitted flag current.
 */
#include "server/exchange.h"

#include "commands/commands.h"
#include "console/dialogue.h"
#include "console/shell.h"
#include "server/link.h"
#include "text/output.h"

#include "vexa/status.h"

#include <chrono>
#include <cstdio>

namespace {

// A remaining wait at or below this many milliseconds is treated as used up.
constexpr std::int32_t kDeliveryRetryMs = 10;

std::int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Numbers the request and names the reply destination; `save` only with
// autocommit, never on a commit.
int stamp(ServerLink& link, vexaMsg request, bool save) {
  ShellState& s = shell();
  // Pre-increment: requestSequence afterwards equals the number this request carries, which is
  // what the callers then wait for.
  int rc = vexaMsg_SetIntProperty(request, "arseq", ++s.requestSequence);
  if (rc == VEXA_OK) rc = link.setReplyTo(request);
  if (rc == VEXA_OK && save) rc = vexaMsg_SetBooleanProperty(request, "save", VEXA_TRUE);
  return rc;
}

void noteChanged(vexaMsg reply) {
  // A reply without a `changed` property leaves the flag as it was.
  if (std::optional<bool> changed = admin_bool_property(reply, "changed")) {
    shell().uncommitted = *changed;
  }
}

}  // namespace

std::mutex& admin_request_lock() {
  static std::mutex lock;
  return lock;
}

int admin_wait_reply(MessagePtr& reply, int expected) {
  ServerLink* link = admin_server_link();
  if (link == nullptr) return VEXA_ILLEGAL_STATE;
  // One budget for the whole wait, shrunk by stale replies: with 30000 ms, a stale reply after 200
  // ms leaves 29800 for the next receive.
  std::int64_t remaining = shell().timeoutMs;
  for (;;) {
    std::int64_t started = nowMs();
    vexaMsg received = nullptr;
    vexa_status rc = link->receive(received, remaining);
    if (rc != VEXA_OK) return rc;
    MessagePtr message(received);
    std::optional<std::int32_t> sequence = admin_int_property(received, "arseq");
    if (!sequence || *sequence == expected) {
      reply = std::move(message);
      return VEXA_OK;
    }
    // A stale reply to an earlier request. The time it took always counts, so
    // a stream of stale replies cannot keep the wait alive for ever.
    remaining -= nowMs() - started;
    if (remaining <= kDeliveryRetryMs) return VEXA_TIMEOUT;
  }
}

int admin_request(const char* line, int* commandId, MessagePtr* request, MessagePtr* reply) {
  ShellState& s = shell();
  // Outputs are cleared first, so on any failure the caller sees 0 and empty messages.
  if (commandId != nullptr) *commandId = 0;
  if (request != nullptr) request->reset();
  if (reply != nullptr) reply->reset();

  int id = 0;
  MessagePtr message;
  int rc = admin_build_request(line, id, message);
  if (rc != 0) return rc;
  if (commandId != nullptr) *commandId = id;

  // Confirmation is asked only interactively and only when the caller wants the command id; a
  // refusal returns before anything is sent.
  if (!s.scriptMode && commandId != nullptr && admin_needs_confirmation(id) &&
      !admin_confirm("Are you sure (yes,no)? ")) {
    std::puts("Command aborted");
    return VEXA_NOT_PERMITTED;
  }

  ServerLink* link = admin_server_link();
  if (link == nullptr) return VEXA_ILLEGAL_STATE;
  // The lock spans stamping, sending and waiting, so the awaited sequence number belongs to this
  // request and the teardown cannot close the link between send and reply.
  std::unique_lock lock(admin_request_lock());
  rc = stamp(*link, message.get(), s.autocommit);
  if (rc == VEXA_OK) rc = link->send(message.get());
  if (rc != VEXA_OK) {
    lock.unlock();
    std::printf("Error: failed to send admin request, error=%d\n", rc);
    return rc;
  }

  MessagePtr answer;
  rc = admin_wait_reply(answer, s.requestSequence);
  lock.unlock();
  if (rc != VEXA_OK) {
    if (rc == VEXA_NOT_PERMITTED || rc == VEXA_SECURITY_EXCEPTION) return rc;
    if (rc == VEXA_TIMEOUT) {
      if (!s.shutdownExpected) std::puts("Error: time out waiting for server response");
      return rc;
    }
    // A server that was told to shut down goes away without a reply; any
    // other command fails with the status.
    return s.shutdownExpected ? 0 : rc;
  }
  if (request != nullptr) *request = std::move(message);
  if (reply != nullptr) *reply = std::move(answer);
  return 0;
}

int admin_quiet_request(const char* line, MessagePtr& reply) {
  reply.reset();
  int id = 0;
  MessagePtr message;
  int rc = admin_build_request(line, id, message);
  if (rc != 0) return rc;
  ServerLink* link = admin_server_link();
  // Unlike admin_request it also refuses when the shell is not marked connected, and the lock
  // stays held through the wait until the function returns.
  if (link == nullptr || !shell().connected) return VEXA_ILLEGAL_STATE;
  std::unique_lock lock(admin_request_lock());
  rc = stamp(*link, message.get(), false);
  if (rc == VEXA_OK) rc = link->send(message.get());
  if (rc == VEXA_OK) rc = admin_wait_reply(reply, shell().requestSequence);
  return rc;
}

int admin_handle_reply(vexaMsg request, int commandId, vexaMsg reply) {
  if (reply == nullptr) return 0;
  noteChanged(reply);
  std::int32_t status = 0;
  int rc = vexaMsg_GetIntProperty(reply, "status", &status);
  if (rc != VEXA_OK) return rc;
  // Denied commands print the server's `err` text, or a default, and return the status instead of
  // running the printer.
  if (status == VEXA_NOT_PERMITTED || status == VEXA_SECURITY_EXCEPTION) {
    const char* err = admin_string_property(reply, "err");
    admin_out_error(status, err != nullptr ? err : "Not authorized to execute command.");
    return status;
  }
  Printer printer = admin_printer(commandId);
  return printer == nullptr ? 0 : printer(request, reply, commandId);
}

int admin_commit() {
  ShellState& s = shell();
  ServerLink* link = admin_server_link();
  if (link == nullptr || !s.connected) return VEXA_ILLEGAL_STATE;
  int id = 0;
  MessagePtr request;
  // Built like any command, but the `arseq` is set here directly and no `save` property is added.
  int rc = admin_build_request("commit", id, request);
  if (rc != 0) return rc;
  rc = link->setReplyTo(request.get());
  if (rc != VEXA_OK) {
    std::puts("Error: out of memory");
    return rc;
  }

  std::unique_lock lock(admin_request_lock());
  rc = vexaMsg_SetIntProperty(request.get(), "arseq", ++s.requestSequence);
  if (rc == VEXA_OK) rc = link->send(request.get());
  request.reset();
  if (rc != VEXA_OK) {
    lock.unlock();
    std::printf("Error: failed to send admin request, error=%s\n",
                vexaStatus_GetText(static_cast<vexa_status>(rc)));
    return rc;
  }
  MessagePtr reply;
  rc = admin_wait_reply(reply, s.requestSequence);
  lock.unlock();
  if (rc != VEXA_OK || !reply) {
    std::puts("Error: did not receive valid server response");
    return VEXA_EXCEPTION;
  }
  std::optional<std::int32_t> status = admin_int_property(reply.get(), "status");
  if (!status) {
    std::puts("Error: no error code returned from the server");
    return VEXA_EXCEPTION;
  }
  // Applied whenever the reply carries a status, whether the commit succeeded or failed.
  noteChanged(reply.get());
  if (*status == VEXA_OK) {
    admin_echo("Configuration has been saved\n");
  } else {
    const char* err = admin_string_property(reply.get(), "err");
    std::printf("Error: commit has failed: %s\n", err != nullptr ? err : "<reason unknown>");
  }
  return *status;
}

int admin_offer_commit(bool ask) {
  ShellState& s = shell();
  if (!s.uncommitted) return 0;
  // A script cannot be asked, so uncommitted changes stop it.
  if (s.scriptMode) return VEXA_NOT_PERMITTED;
  if (ask) {
    if (!admin_confirm(
            "Warning: configuration changes have not been committed.\n"
            "Do you want to commit them now? (yes,no): ")) {
      // Declining is not a failure: the changes stay uncommitted and the caller goes on.
      return 0;
    }
  }
  if (admin_commit() != 0) return VEXA_NOT_PERMITTED;
  // The commit reported success but the reply's `changed` still says unsaved, which is treated as
  // a failure.
  if (s.uncommitted) {
    std::puts("Error: server error: configuration not saved after successfull commit");
    return VEXA_NOT_PERMITTED;
  }
  return 0;
}
