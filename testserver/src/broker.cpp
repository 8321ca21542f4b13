#include "broker.h"

namespace vexts {

std::shared_ptr<Broker> makeBroker() { return std::make_shared<Broker>(); }

bool Broker::clientIdTaken(const std::string& clientId, int64_t except) const {
    for (const auto& [conid, c] : connections)
        if (conid != except && c.liveLinks > 0 && c.clientId == clientId) return true;
    return false;
}

void Broker::forget(int64_t conid) {
    auto it = connections.find(conid);
    if (it == connections.end()) return;
    for (int64_t s : it->second.sessions) sessions.erase(s);
    for (auto t = tempDests.begin(); t != tempDests.end();) {
        if (t->second.conid == conid)
            t = tempDests.erase(t);
        else
            ++t;
    }
    connections.erase(it);
}

int64_t Broker::liveConnections() const {
    int64_t n = 0;
    for (const auto& [conid, c] : connections)
        if (c.liveLinks > 0) ++n;
    return n;
}

}  // namespace vexts
