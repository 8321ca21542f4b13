#include "broker.h"

#include "admin/engine.h"

namespace vexts {

std::shared_ptr<Broker> makeBroker() { return admin::withAdminEngine(std::make_shared<Broker>()); }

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

namespace vexts {

std::vector<DestTraffic> brokerDestinations(Broker& broker) {
    std::lock_guard lock(broker.mu);
    std::vector<DestTraffic> out;
    for (const auto& [name, t] : broker.tempDests) {
        DestTraffic d;
        d.name = name;
        d.type = t.type;
        d.temporary = true;
        out.push_back(std::move(d));
    }
    return out;
}

DestTraffic brokerDestination(Broker& broker, const std::string& name, int type) {
    for (auto& d : brokerDestinations(broker))
        if (d.name == name && d.type == type) return d;
    DestTraffic d;
    d.name = name;
    d.type = type;
    return d;
}

int64_t brokerPurge(Broker&, const std::string&, int) { return 0; }

void brokerDropDestination(Broker& broker, const std::string& name, int type) {
    std::lock_guard lock(broker.mu);
    auto it = broker.tempDests.find(name);
    if (it != broker.tempDests.end() && it->second.type == type) broker.tempDests.erase(it);
}

BrokerTotals brokerTotals(Broker& broker) {
    std::lock_guard lock(broker.mu);
    BrokerTotals t;
    t.connections = broker.liveConnections();
    t.sessions = static_cast<int64_t>(broker.sessions.size());
    return t;
}

}  // namespace vexts
