// The library objects a server conversation is made of, behind one
// interface, so that the exchange and the session share them without using
// each other, and tests can put a fake server in their place.
#pragma once

#include "vexa/msg.h"
#include "vexa/ssl.h"
#include "vexa/status.h"

#include <cstdint>
#include <memory>
#include <string>

// The objects a connection needs before requests can travel, in the order
// they are made.
enum class OpenStep { Session, Start, TemporaryQueue, Receiver, Sender };

// The library side of a server conversation: one queue connection, one
// session, a temporary queue with a receiver for the replies and a sender to
// the server's administration queue.
class ServerLink {
 public:
  virtual ~ServerLink() = default;

  // Creates the connection to `url` (already carrying the administrative
  // prefix); the SSL parameters serve SSL URLs only.
  virtual vexa_status create(const std::string& url, const std::string& user,
                             const char* password, vexaSSLParams sslParams,
                             const char* keyPassword) = 0;

  // Makes the session, registers admin_on_exception and starts the
  // connection, then the temporary queue, its receiver and the sender. On
  // failure `failed` names the step.
  virtual vexa_status open(OpenStep& failed) = 0;

  // The URL of the server the connection is on now.
  virtual vexa_status activeUrl(std::string& url) = 0;

  // Names the temporary queue as the reply destination of `request`.
  virtual vexa_status setReplyTo(vexaMsg request) = 0;

  // Sends `request` to the administration queue: reliable delivery,
  // priority 9, no expiry.
  virtual vexa_status send(vexaMsg request) = 0;

  // The next message on the temporary queue, waiting at most `timeoutMs`.
  virtual vexa_status receive(vexaMsg& reply, std::int64_t timeoutMs) = 0;

  // Closes every library object silently; closing twice does nothing.
  virtual void close() = 0;
};

// Installs the library side of server conversations.
void admin_install_server_link(std::unique_ptr<ServerLink> link);
ServerLink* admin_server_link();
// The library's own side: the real connection.
std::unique_ptr<ServerLink> admin_make_library_link();
