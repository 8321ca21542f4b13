// The seam between the broker (messages, consumers, destinations with their
// traffic) and the admin engine (requests sent to "$sys.admin", configured
// destinations, server settings, the configuration file).
//
// The broker hands every message addressed to the queue "$sys.admin" to the
// engine installed in `Broker::adminHandler` and delivers the replies it gets
// back to the request's reply-to destination. The engine reads live traffic
// through the broker functions below.
#pragma once

#include "vexa/msg.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace vexts {

class Broker;

inline constexpr const char* kAdminQueue = "$sys.admin";

struct AdminCall {
    Broker& broker;
    int64_t conid = 0;     // the requesting logical connection
    std::string user;      // its login user
    vexaMsg request = nullptr;  // the decoded request (map message), borrowed for the call
};

struct AdminReply {
    vexaMsg message = nullptr; // a map message; the broker owns it once returned
    int delayMs = 0;      // deliver after this long (late-reply faults)
};

struct AdminResult {
    std::vector<AdminReply> replies;  // usually one; none withholds; two duplicates
    bool closeLink = false;           // drop the requester's links once handled (shutdown)
};

using AdminHandler = std::function<AdminResult(const AdminCall&)>;

// What the broker knows of one destination's traffic.
struct DestTraffic {
    std::string name;
    int type = 1;                 // 1 queue, 2 topic
    bool temporary = false;
    int64_t consumers = 0;        // receivers or subscribers now
    int64_t durables = 0;         // durable subscriptions (topics)
    int64_t pendingCount = 0;     // messages held
    int64_t pendingSize = 0;      // their body bytes
    int64_t pendingPersistent = 0;
    int64_t inCount = 0, inSize = 0;    // received from producers since start
    int64_t outCount = 0, outSize = 0;  // delivered to consumers since start
};

// Totals over the whole broker.
struct BrokerTotals {
    int64_t connections = 0, sessions = 0, producers = 0, consumers = 0, durables = 0;
    int64_t pendingCount = 0, pendingSize = 0;
    // Client messages accepted from producers and delivered to consumers since
    // start; messages to the admin queue and the admin engine's replies are
    // not counted.
    int64_t inCount = 0, inSize = 0, outCount = 0, outSize = 0;
    // Per second over the last complete rate interval (0 before the first ends).
    int64_t inRate = 0, inByteRate = 0, outRate = 0, outByteRate = 0;
};

// Thread-safe; each takes the broker's lock itself.
std::vector<DestTraffic> brokerDestinations(Broker& broker);  // every destination with state
DestTraffic brokerDestination(Broker& broker, const std::string& name, int type);  // zeros when unknown
int64_t brokerPurge(Broker& broker, const std::string& name, int type);  // messages discarded
void brokerDropDestination(Broker& broker, const std::string& name, int type);
// `rateIntervalMs` above 0 sets the length of the rate interval (a change starts it afresh).
BrokerTotals brokerTotals(Broker& broker, int64_t rateIntervalMs = 0);

// The login users (name -> password): the table the login check reads. A user
// removed here keeps its open connections but cannot log in again.
std::map<std::string, std::string> brokerUsers(Broker& broker);
void brokerSetUser(Broker& broker, const std::string& name, const std::string& password);
bool brokerRemoveUser(Broker& broker, const std::string& name);  // false when there was none

}  // namespace vexts
