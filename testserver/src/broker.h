// The broker: state that outlives one socket and may be shared by several
// listeners (a fault-tolerant pair reconnects into the same logical
// connection). Every member is guarded by `mu`.
#pragma once

#include "admin_hook.h"
#include "testserver.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>

namespace vexts {

class Broker {
public:
    struct Connection {
        int64_t conid = 0;
        std::string user;
        std::string clientId;
        bool started = false;
        std::set<int64_t> sessions;
        int liveLinks = 0;  // sockets currently logged in as this connection
    };
    struct Session {
        int64_t conid = 0;
        bool transacted = false;
        int ackMode = 1;
        int type = 0;  // 0 generic, 1 queue, 2 topic
        bool xa = false;
    };
    struct TempDest {
        int type = 1;  // 1 queue, 2 topic
        int64_t conid = 0;
        int64_t sessid = 0;
    };

    std::mutex mu;
    std::unordered_map<std::string, std::string> users;
    std::map<int64_t, Connection> connections;
    std::map<int64_t, Session> sessions;
    std::map<std::string, TempDest> tempDests;
    int64_t nextConid = 1;
    int64_t nextSession = 1;
    uint64_t bytesIn = 0;
    // Handles messages sent to "$sys.admin"; unset, such a message is refused.
    AdminHandler adminHandler;

    // Under mu: whether another live connection holds this client ID.
    bool clientIdTaken(const std::string& clientId, int64_t except) const;
    // Under mu: forgets a connection with its sessions and temporary destinations.
    void forget(int64_t conid);
    // Under mu: the number of connections with a live socket.
    int64_t liveConnections() const;
};

}  // namespace vexts
