// The conversation with one server: connect, disconnect, teardown, commit.
// The shell's side (prompts, limits, messages, state) lives here; the
// library objects a conversation is made of sit behind ServerLink.
#pragma once

#include "vexa/ssl.h"
#include "vexa/status.h"

#include <memory>
#include <optional>
#include <string>

// The library side of a server conversation.
class ServerLink {
 public:
  virtual ~ServerLink() = default;

  // Creates the connection to `url` (already carrying the administrative
  // prefix); the SSL parameters serve SSL URLs only. Returns the library's
  // status.
  virtual vexa_status create(const std::string& url, const std::string& user,
                             const char* password, vexaSSLParams sslParams,
                             const char* keyPassword) = 0;

  // Sets up what requests travel on and sends the first request; prints its
  // own failures. Fills the active URL on success.
  virtual int start(std::string& activeUrl) = 0;

  // Sends the command line as a request and handles the reply; nullopt lets
  // the loop go on, a value ends the loop with it.
  virtual std::optional<int> request(const char* line) = 0;

  // Drops what the previous command left (request and reply).
  virtual void release() = 0;

  // Commits the server's configuration. 0 or a status.
  virtual int commit() = 0;

  // Closes every library object silently.
  virtual void close() = 0;
};

// Installs the library side of server conversations.
void admin_install_server_link(std::unique_ptr<ServerLink> link);
ServerLink* admin_server_link();

// url, user and password may be null or empty (absent).
int admin_connect(const char* url, const char* user, const char* password, bool noPrompt);
int admin_disconnect();
int admin_teardown();
int admin_commit();

// The words of `connect`/`c` (noPrompt false) and `cc` (noPrompt true).
int admin_connect_command(const char* rest, bool noPrompt);
