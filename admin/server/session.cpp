/*
 * Opens, closes and watches the shell's server connection. admin_connect first settles any open
 * connection, then gathers user and password from arguments or prompts. It creates and opens the
 * link with a '<$admin>:' prefixed URL, wipes the passwords, records the active URL and prompt,
 * and sends 'info' to see that the server answers. Failures after the create go through
 * admin_teardown, which closes the link under the request lock and wipes the line buffers. The
 * exception listener runs on a library thread and either follows a reconnect to a backup or closes
 * the conversation.
 */
#include "server/session.h"

#include "console/dialogue.h"
#include "console/shell.h"
#include "server/exchange.h"
#include "server/ssl_options.h"
#include "text/words.h"

#include "vexa/errctx.h"
#include "vexa/status.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <span>

namespace {

constexpr const char* kDefaultUrl = "tcp://localhost:7222";
constexpr std::size_t kMaxUrl = 489;
constexpr std::size_t kPasswordSize = 512;
constexpr std::size_t kLoginNameSize = 256;
constexpr std::size_t kConnectionUrlSize = 500;

bool empty(const char* text) { return text == nullptr || *text == '\0'; }

void setPrompt(const std::string& url) {
  std::string prompt = url + "> ";
  // Keeps room for a terminator within kPromptSize: at most 255 characters.
  if (prompt.size() > kPromptSize - 1) prompt.resize(kPromptSize - 1);
  admin_set_prompt(prompt);
}

void printOpenFailure(OpenStep step, vexa_status status) {
  int code = static_cast<int>(status);
  switch (step) {
    case OpenStep::Session:
      std::printf("Connect failed: can not create queue session, error=%d\n", code);
      break;
    case OpenStep::Start:
      std::printf("Error: failed to start connection, error=%d\n", code);
      break;
    case OpenStep::TemporaryQueue:
      std::printf("Error: failed to create temporary queue, error=%d\n", code);
      break;
    case OpenStep::Receiver:
      std::printf("Error: could not create reply receiver, error=%d\n", code);
      break;
    case OpenStep::Sender:
      // At the sender step an authorization failure is shown as a login failure.
      if (status == VEXA_NOT_PERMITTED || status == VEXA_SECURITY_EXCEPTION) {
        std::puts("Error: invalid user name, invalid password or access denied");
      } else {
        std::printf("Error: could not create sender, error=%d\n", code);
      }
      break;
  }
}

void printCreateFailure(const char* url, vexa_status status) {
  switch (status) {
    case VEXA_ILLEGAL_STATE:
      std::printf("Failed connect to '%s': server is in standby mode\n", url);
      break;
    case VEXA_EXCEPTION:
      std::printf("Failed connect to '%s': server not available\n", url);
      break;
    case VEXA_SECURITY_EXCEPTION:
      std::printf("Failed connect to '%s': invalid user or password\n", url);
      break;
    case VEXA_SERVER_LIMIT:
      std::printf("Failed connect to '%s': server resources not available\n", url);
      break;
    default:
      std::printf("Failed connect to '%s': error=%d, message=%s\n", url, static_cast<int>(status),
                  vexaStatus_GetText(status));
      // A refused certificate: the library's text says why.
      if (status >= VEXA_INVALID_CERT && status <= VEXA_SSL_ERROR) {
        const char* text = nullptr;
        // Only the text from 'Failed to connect' onward is printed; when it is absent nothing more
        // is shown.
        const char* why = vexaErrorContext_GetLastErrorString(0, &text) == VEXA_OK && text != nullptr
                              ? std::strstr(text, "Failed to connect")
                              : nullptr;
        if (why != nullptr) std::printf("Error: %s\n", why);
      }
      break;
  }
}

// Closes the library objects and forgets the connection, under the request
// lock so that no exchange is cut in half.
void closeConversation() {
  ShellState& s = shell();
  std::lock_guard lock(admin_request_lock());
  if (ServerLink* link = admin_server_link()) link->close();
  s.connected = false;
  s.uncommitted = false;
  admin_set_prompt("> ");
}

// Asks whether to leave the open connection for `url`; 0 when the old one is
// gone and the connect may go on, 1 when already there, else a status.
int leaveOpenConnection(const char* url) {
  ShellState& s = shell();
  std::string activeUrl = admin_active_url();
  // Connecting again to the active URL is not an error: 1 lets admin_connect return 0 without
  // touching the connection.
  if (activeUrl == url) {
    std::printf("Already connected to '%s'\n", url);
    return 1;
  }
  // A script may not switch servers; stdout is flushed before the stderr line so the two messages
  // stay in order.
  if (s.scriptMode) {
    std::printf("Error: already connected to %s.\n", activeUrl.c_str());
    std::fflush(stdout);
    std::fprintf(stderr,
                 "Error: Error in script, line %d. Illegal to connect while already connected.\n",
                 s.lineCounter);
    return VEXA_NOT_PERMITTED;
  }
  char question[4200];
  std::snprintf(question, sizeof question,
                "Are you sure you want to disconnect from '%s' and connect to '%s' (yes,no)? ",
                activeUrl.empty() ? "???" : activeUrl.c_str(), url);
  if (!admin_confirm(question)) {
    std::puts("Command aborted");
    return VEXA_NOT_PERMITTED;
  }
  if (s.uncommitted) std::puts("Warning: committing changes now...");
  // Declining the commit lets the switch go on with the changes left behind, while a failed commit
  // stops the connect.
  if (admin_offer_commit(true) != 0) return VEXA_NOT_PERMITTED;
  admin_disconnect();
  return 0;
}

}  // namespace

int admin_connect(const char* url, const char* user, const char* password, bool noPrompt) {
  ShellState& s = shell();
  if (empty(url)) url = kDefaultUrl;
  if (s.connected) {
    int rc = leaveOpenConnection(url);
    if (rc == 1) return 0;
    if (rc != 0) return rc;
  }
  // A new connect clears the expectation of an earlier shutdown, so losses on this connection are
  // reported again.
  s.shutdownExpected = false;
  if (std::strlen(url) > kMaxUrl) {
    std::puts("Error: server URL is too long");
    return VEXA_EXCEPTION;
  }
  // Said before any password is asked for or sent.
  admin_ssl_warn_unverified(url);

  // An explicit user wins; otherwise the remembered default, which a typed login name may still
  // replace below.
  std::string chosenUser = empty(user) ? s.defaultUser : std::string(user);
  std::array<char, kLoginNameSize> loginName{};
  std::array<char, kPasswordSize> passwordBuffer{};
  bool havePassword = !empty(password);
  if (havePassword) {
    // Copying at most size minus one into a zeroed buffer keeps the last byte zero, so a longer
    // password is cut to 511 characters and stays terminated.
    std::strncpy(passwordBuffer.data(), password, passwordBuffer.size() - 1);
  } else if (!s.scriptMode && !noPrompt) {
    int rc = 0;
    if (empty(user)) {
      char prompt[kDefaultUserSize + 32];
      std::snprintf(prompt, sizeof prompt, "Login name (%s): ", s.defaultUser.c_str());
      rc = admin_read_line(prompt, loginName.data(), loginName.size());
    }
    if (rc == 0) rc = admin_read_secret("Password: ", passwordBuffer.data(), passwordBuffer.size());
    // Failing to read the login name or the password ends the process, after wiping what was read
    // of the password.
    if (rc != 0) {
      admin_wipe(std::span<char>(passwordBuffer));
      std::puts("Error: unable to get the password");
      admin_exit(-2);
    }
    havePassword = true;
  }
  // The SSL key password serves one create: it is wiped below, so a later connect passes null
  // unless it is set again.
  const char* keyPassword = s.sslPassword[0] != '\0' ? s.sslPassword.data() : nullptr;

  std::string connectionUrl = std::string("<$admin>:") + url;
  // With the nine-character prefix a URL of the accepted 489 characters makes 498, within the 499
  // kept here.
  if (connectionUrl.size() > kConnectionUrlSize - 1) connectionUrl.resize(kConnectionUrlSize - 1);
  if (loginName[0] != '\0') chosenUser = loginName.data();
  // The remembered default is cut to 399 characters, which the login prompt buffer can show.
  s.defaultUser = chosenUser.substr(0, kDefaultUserSize - 1);

  ServerLink* link = admin_server_link();
  // Without a library side no server can be reached.
  vexa_status status = link == nullptr
                           ? VEXA_EXCEPTION
                           : link->create(connectionUrl, chosenUser,
                                          havePassword ? passwordBuffer.data() : nullptr,
                                          admin_ssl_params(), keyPassword);
  // Wiped whether or not the create succeeded, before any early return.
  admin_wipe(std::span<char>(s.sslPassword));
  admin_wipe(std::span<char>(passwordBuffer));
  s.currentUser.clear();
  if (status != VEXA_OK) {
    printCreateFailure(url, status);
    admin_teardown();
    return status;
  }

  OpenStep step = OpenStep::Session;
  status = link->open(step);
  if (status != VEXA_OK) {
    printOpenFailure(step, status);
    admin_teardown();
    return status;
  }

  std::string activeUrl;
  status = link->activeUrl(activeUrl);
  if (status != VEXA_OK) {
    std::puts("Error: out of memory");
    admin_teardown();
    // A connect that ends not connected is a failure, so a script stops here.
    return VEXA_NO_MEMORY;
  }
  admin_set_active_url(activeUrl);
  setPrompt(activeUrl);
  s.currentUser = chosenUser;
  // Marked connected before 'info' so the exception listener reacts to a loss during it;
  // requestSequence restarts at 0, so the first request carries arseq 1.
  s.connected = true;
  ++s.connectionCount;
  s.uncommitted = false;
  s.requestSequence = 0;

  MessagePtr reply;
  int rc = admin_request("info", nullptr, nullptr, &reply);
  if (rc != 0 || !reply) {
    std::puts("Error: could not connect to the server");
    admin_teardown();
    // Also a failure when only the reply was missing: nothing is connected.
    return rc != 0 ? rc : VEXA_EXCEPTION;
  }
  // The server's `changed` says whether its configuration already held unsaved changes when the
  // shell connected.
  if (std::optional<bool> changed = admin_bool_property(reply.get(), "changed")) {
    s.uncommitted = *changed;
  }
  admin_echo("Connected to: %s\n", activeUrl.c_str());
  admin_print_time();
  return 0;
}

int admin_teardown() {
  closeConversation();
  // The lines typed on this connection may have carried passwords.
  admin_wipe_line_buffers();
  return 0;
}

int admin_disconnect() {
  ShellState& s = shell();
  if (!s.connected) {
    std::puts("Not connected");
    return 0;
  }
  admin_teardown();
  // Read after the teardown, which resets the prompt but leaves the active URL for this message.
  std::printf("Disconnected from %s\n", admin_active_url().c_str());
  admin_set_active_url("");
  s.shutdownExpected = false;
  return 0;
}

void admin_on_exception(vexa_status status) {
  ShellState& s = shell();
  // Exceptions while not connected, or after a shutdown was expected, are ignored.
  if (!s.connected || s.shutdownExpected) return;
  // The old URL is kept for the message below: the library's new one
  // replaces it first.
  std::string oldUrl = admin_active_url();
  if (status == VEXA_SERVER_RECONNECTED) {
    admin_set_active_url("");
    std::string newUrl;
    ServerLink* link = admin_server_link();
    // Any failure to learn the new URL falls through to the disconnect below.
    if (link != nullptr && link->activeUrl(newUrl) == VEXA_OK && !newUrl.empty()) {
      admin_set_active_url(newUrl);
      setPrompt(newUrl);
      std::printf("\nReconnected to backup, %s\n", newUrl.c_str());
      // The prompt is printed again because the message broke the line the user may be typing on.
      std::fputs(admin_prompt().c_str(), stdout);
      std::fflush(stdout);
      return;
    }
  }
  // The main thread may be reading a line: its buffers stay as they are.
  closeConversation();
  std::printf("\nDisconnected from %s\n", oldUrl.c_str());
  admin_set_active_url("");
  std::fputs("\n> ", stdout);
  std::fflush(stdout);
}

int admin_connect_command(const char* rest, bool noPrompt) {
  const char* cursor = rest;
  std::array<char, 2048> url{};
  std::array<char, 256> user{};
  std::array<char, 512> password{};
  // `cc` reads the same words but uses only the URL.
  int rc = admin_next_word(cursor, url.data(), url.size());
  if (rc == 0) rc = admin_next_word(cursor, user.data(), user.size());
  if (rc == 0) rc = admin_next_word(cursor, password.data(), password.size());
  if (rc != 0 && rc != VEXA_NOT_FOUND) {
    admin_wipe(std::span<char>(password));
    std::puts("Error: invalid parameters");
    return VEXA_EXCEPTION;
  }
  // With noPrompt the user is fixed to 'admin' and no password is passed or asked for.
  rc = noPrompt ? admin_connect(url.data(), "admin", nullptr, true)
                : admin_connect(url.data(), user.data(), password.data(), false);
  // The typed password is wiped on every path once the connect returns.
  admin_wipe(std::span<char>(password));
  return rc;
}
