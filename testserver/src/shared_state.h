// Broker state in a file, for test servers in separate processes that act as
// one fault-tolerant server: the active one writes its whole state after every
// request it serves (before the reply leaves, so nothing a client was told is
// done can be lost), and a standby that takes over reads it back. The clients'
// connections, sessions, consumers with the messages they hold, queues,
// durable subscriptions, temporary destinations and prepared transactions
// carry over; statistics and live links do not.
#pragma once

#include <string>

namespace vexts {

class Broker;

// Writes the state (the broker's mutex held) to `path`, replacing the file in
// one step. False with a reason.
bool saveBrokerState(const Broker& broker, const std::string& path, std::string* why);

// Reads the state into `broker` (the broker's mutex held), replacing what it
// held. A missing file is an empty state. Connections that would not come
// back (not fault-tolerant) are forgotten, returning their messages. False
// with a reason when the file cannot be read or is damaged.
bool loadBrokerState(Broker& broker, const std::string& path, std::string* why);

}  // namespace vexts
