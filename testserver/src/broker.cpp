#include "broker.h"
#include "server.h"

#include "admin/engine.h"

#include "message/stream.h"

#include <algorithm>
#include <cstdio>

namespace vexts {

namespace {
constexpr const char* kUndelivered = "$sys.undelivered";
}

std::shared_ptr<Broker> makeBroker() { return admin::withAdminEngine(std::make_shared<Broker>()); }

std::shared_ptr<Link> linkOf(Broker& b, int64_t conid) {
    auto it = b.connections.find(conid);
    return it == b.connections.end() ? nullptr : it->second.link.lock();
}

bool Broker::clientIdTaken(const std::string& clientId, int64_t except) const {
    for (const auto& [conid, c] : connections)
        if (conid != except && c.liveLinks > 0 && c.clientId == clientId) return true;
    return false;
}

int64_t Broker::liveConnections() const {
    int64_t n = 0;
    for (const auto& [conid, c] : connections)
        if (c.liveLinks > 0) ++n;
    return n;
}

void Broker::forget(int64_t conid) {
    auto it = connections.find(conid);
    if (it == connections.end()) return;
    std::vector<int64_t> ids(it->second.sessions.begin(), it->second.sessions.end());
    for (int64_t s : ids) closeSession(s);
    std::vector<std::pair<int, std::string>> temps;
    for (auto t = tempDests.begin(); t != tempDests.end();) {
        if (t->second.conid == conid) {
            temps.emplace_back(t->second.type, t->first);
            t = tempDests.erase(t);
        } else {
            ++t;
        }
    }
    for (auto& [type, name] : temps) dropDest(type, name);
    connections.erase(conid);
}

Broker::Dest& Broker::dest(int type, const std::string& name) {
    auto [it, added] = dests.try_emplace({type, name});
    if (added) {
        it->second.name = name;
        it->second.type = type;
    }
    return it->second;
}

Broker::Dest* Broker::findDest(int type, const std::string& name) {
    auto it = dests.find({type, name});
    return it == dests.end() ? nullptr : &it->second;
}

bool Broker::deliverable(const Consumer& c) const {
    if (!c.active || c.held) return false;
    if (!c.noPrefetch && window > 0 && c.inFlight >= window) return false;
    auto it = connections.find(c.conid);
    if (it == connections.end() || !it->second.started || it->second.liveLinks == 0) return false;
    return !it->second.link.expired();
}

bool Broker::matches(const Consumer& c, const StoredMessage& m, const Entry& e) const {
    if (c.noLocal && m.conid == c.conid) return false;
    if (c.selector) {
        StoredView view(*e.msg, e.deliveryCount);
        if (!c.selector->matches(view)) return false;
    }
    return true;
}

namespace {

// Whether the session of a consumer keeps what it is sent until acknowledged.
bool keepsUnacked(const Broker& b, const Broker::Consumer& c) {
    auto s = b.sessions.find(c.sessid);
    return s == b.sessions.end() || s->second.transacted || s->second.xa || s->second.ackMode != 22;
}

// Whether an unacknowledged message may already have been seen by the
// application: in client acknowledge and transacted sessions it may, and in
// dups-ok sessions too, because the explicit dups-ok mode is sent as plain
// dups-ok and leaves seen messages unacknowledged. In auto mode everything
// seen has been acknowledged before the client closes or recovers.
bool seenUnacked(const Broker& b, const Broker::Consumer& c) {
    auto s = b.sessions.find(c.sessid);
    return s != b.sessions.end() &&
           (s->second.transacted || s->second.xa || s->second.ackMode == 2 || s->second.ackMode == 3);
}

// The request ID a delivery carries and the consumer's flow accounting.
int32_t account(Broker& b, Broker::Consumer& c) {
    if (c.noPrefetch) {
        c.active = false;
        return c.activation < 0 ? c.activation : -1;
    }
    ++c.inFlight;
    if (b.window > 0 && !c.creditAsked && c.inFlight >= std::max<int64_t>(1, b.window / 2)) {
        c.creditAsked = true;
        return static_cast<int32_t>(c.inFlight);
    }
    return 0;
}

bool asksCredit(const Broker& b, const Broker::Consumer& c) {
    return b.window > 0 && !c.creditAsked && c.inFlight + 1 >= std::max<int64_t>(1, b.window / 2);
}

void countOut(Broker& b, const Broker::Consumer& c, const StoredMessage& m) {
    if (c.d) {
        c.d->outCount++;
        c.d->outSize += m.bodySize;
    }
    (void)b;
}

}  // namespace

void Broker::deliver(Consumer& c, Entry entry) {
    auto link = linkOf(*this, c.conid);
    if (!link) return;
    int32_t rid = account(*this, c);
    thread_local std::vector<uint8_t> buf;
    buf.clear();
    appendDelivery(buf, *entry.msg, rid, c.sessid, entry.deliveryCount, &c.id, 1, entry.msg->seq);
    link->write(buf);
    countOut(*this, c, *entry.msg);
    if (keepsUnacked(*this, c)) c.unacked.emplace(entry.msg->seq, std::move(entry));
}

void Broker::expire(MessageList& list) {
    int64_t now = nowMillis();
    for (auto it = list.begin(); it != list.end();) {
        if (!it->second.msg->expired(now)) {
            ++it;
            continue;
        }
        Entry e = std::move(it->second);
        it = list.erase(it);
        if ((e.msg->flags & kFlagPreserveUndelivered) != 0) {
            Dest& u = dest(1, kUndelivered);
            u.pending.emplace(keyOf(*e.msg), std::move(e));
        }
    }
}

void Broker::pump(Dest& d) {
    if (d.type == 2) {
        for (int64_t id : d.consumers) {
            auto c = consumers.find(id);
            if (c != consumers.end()) pumpConsumer(c->second);
        }
        return;
    }
    if (d.consumers.empty() || d.pending.empty()) return;
    bool undelivered = d.name == kUndelivered;
    int64_t now = nowMillis();
    for (auto it = d.pending.begin(); it != d.pending.end();) {
        if (!undelivered && it->second.msg->expired(now)) {
            Entry e = std::move(it->second);
            it = d.pending.erase(it);
            if ((e.msg->flags & kFlagPreserveUndelivered) != 0) {
                Dest& u = dest(1, kUndelivered);
                u.pending.emplace(keyOf(*e.msg), std::move(e));
                pump(u);
            }
            continue;
        }
        Consumer* chosen = nullptr;
        bool anyRoom = false;
        size_t n = d.consumers.size();
        for (size_t k = 0; k < n; ++k) {
            auto c = consumers.find(d.consumers[(d.next + k) % n]);
            if (c == consumers.end() || !deliverable(c->second)) continue;
            anyRoom = true;
            if (!matches(c->second, *it->second.msg, it->second)) continue;
            chosen = &c->second;
            d.next = (d.next + k + 1) % n;
            break;
        }
        if (!anyRoom) break;
        if (!chosen) {
            ++it;
            continue;
        }
        Entry e = std::move(it->second);
        it = d.pending.erase(it);
        deliver(*chosen, std::move(e));
    }
}

void Broker::pumpConsumer(Consumer& c) {
    if (c.destType == 1 && !c.durable) {
        if (c.d) pump(*c.d);
        return;
    }
    MessageList* list = c.source();
    if (!list) return;
    int64_t now = nowMillis();
    for (auto it = list->begin(); it != list->end() && deliverable(c);) {
        Entry e = std::move(it->second);
        it = list->erase(it);
        if (e.msg->expired(now)) continue;
        deliver(c, std::move(e));
    }
}

void Broker::pumpConnection(int64_t conid) {
    std::set<Dest*> queues;
    for (auto& [id, c] : consumers) {
        if (c.conid != conid) continue;
        if (c.destType == 1 && !c.durable) {
            if (c.d) queues.insert(c.d);
        } else {
            pumpConsumer(c);
        }
    }
    for (Dest* d : queues) pump(*d);
}

void Broker::route(const std::shared_ptr<StoredMessage>& m) {
    if (m->destType != 1 && m->destType != 2) return;
    Dest& d = dest(m->destType, m->destName);
    d.inCount++;
    d.inSize += m->bodySize;
    Entry fresh{m, 0};
    if (d.type == 1) {
        d.pending.emplace(keyOf(*m), fresh);
        pump(d);
        return;
    }
    // Subscribers that can take the message now share one frame per connection.
    std::map<int64_t, std::vector<Consumer*>> now;
    std::vector<Consumer*> later;
    for (int64_t id : d.consumers) {
        auto ci = consumers.find(id);
        if (ci == consumers.end()) continue;
        Consumer& c = ci->second;
        if (!matches(c, *m, fresh)) continue;
        MessageList* list = c.source();
        if (!list) continue;
        if (list->empty() && deliverable(c) && !c.noPrefetch && !asksCredit(*this, c)) {
            now[c.conid].push_back(&c);
        } else {
            list->emplace(keyOf(*m), fresh);
            later.push_back(&c);
        }
    }
    for (auto& [key, sub] : durables) {
        if (sub.consumer != 0 || sub.topic != d.name) continue;
        bool ok = true;
        if (!sub.selbytes.empty()) {
            auto sel = testserver::CompiledSelector::fromWire(reinterpret_cast<const uint8_t*>(sub.selbytes.data()),
                                                              sub.selbytes.size());
            StoredView view(*m, 0);
            ok = sel && sel->matches(view);
        }
        if (ok) sub.pending.emplace(keyOf(*m), fresh);
    }
    for (auto& [conid, group] : now) {
        auto link = linkOf(*this, conid);
        if (!link) continue;
        std::vector<int64_t> ids;
        for (Consumer* c : group) {
            account(*this, *c);
            ids.push_back(c->id);
            countOut(*this, *c, *m);
            if (keepsUnacked(*this, *c)) c->unacked.emplace(m->seq, fresh);
        }
        thread_local std::vector<uint8_t> buf;
        buf.clear();
        appendDelivery(buf, *m, 0, group.front()->sessid, 0, ids.data(), ids.size(), m->seq);
        link->write(buf);
    }
    for (Consumer* c : later) pumpConsumer(*c);
}

void Broker::giveBack(Consumer& c, std::map<uint64_t, Entry>& entries, bool redelivered) {
    MessageList* list = c.source();
    if (list) {
        for (auto& [seq, e] : entries) {
            if (redelivered) e.deliveryCount++;
            list->emplace(keyOf(*e.msg), std::move(e));
        }
    }
    entries.clear();
}

bool Broker::acknowledge(const std::string& seqs) {
    vex::Stream s = vex::Stream::parser(seqs.data(), seqs.size());
    while (s.remaining() > 0) {
        int64_t consid, seq;
        if (s.readVarLong(&consid) != VEXA_OK || s.readVarLong(&seq) != VEXA_OK) return false;
        auto c = consumers.find(consid);
        if (c != consumers.end()) c->second.unacked.erase(static_cast<uint64_t>(seq));
    }
    return true;
}

void Broker::recoverSession(int64_t sessid) {
    auto s = sessions.find(sessid);
    if (s == sessions.end()) return;
    std::vector<int64_t> ids(s->second.consumers.begin(), s->second.consumers.end());
    for (int64_t id : ids) {
        auto c = consumers.find(id);
        if (c == consumers.end()) continue;
        // The client empties its queues: everything in flight comes back.
        giveBack(c->second, c->second.unacked, true);
        c->second.inFlight = 0;
        c->second.creditAsked = false;
        c->second.held = true;
    }
}

void Broker::releaseSession(int64_t sessid) {
    auto s = sessions.find(sessid);
    if (s == sessions.end()) return;
    std::vector<int64_t> ids(s->second.consumers.begin(), s->second.consumers.end());
    for (int64_t id : ids) {
        auto c = consumers.find(id);
        if (c != consumers.end()) c->second.held = false;
    }
    for (int64_t id : ids) {
        auto c = consumers.find(id);
        if (c != consumers.end()) pumpConsumer(c->second);
    }
}

void Broker::closeConsumer(int64_t consid, const std::string* dlist) {
    auto ci = consumers.find(consid);
    if (ci == consumers.end()) return;
    Consumer& c = ci->second;
    std::set<uint64_t> listed;
    if (dlist) {
        for (size_t at = 0; at + 8 <= dlist->size(); at += 8) {
            uint64_t v = 0;
            for (size_t k = 0; k < 8; ++k) v = (v << 8) | static_cast<uint8_t>((*dlist)[at + k]);
            listed.insert(v);
        }
    }
    bool seen = seenUnacked(*this, c);
    for (auto& [seq, e] : c.unacked)
        if (dlist ? listed.count(seq) > 0 : seen) e.deliveryCount++;
    Dest* d = c.d;
    Durable* durable = c.durable;
    if (c.destType == 1 || durable) giveBack(c, c.unacked, false);
    if (durable) durable->consumer = 0;
    if (d) d->consumers.erase(std::remove(d->consumers.begin(), d->consumers.end(), consid), d->consumers.end());
    auto s = sessions.find(c.sessid);
    if (s != sessions.end()) s->second.consumers.erase(consid);
    consumers.erase(ci);
    if (d && d->type == 1) pump(*d);
}

void Broker::closeSession(int64_t sessid) {
    auto s = sessions.find(sessid);
    if (s == sessions.end()) return;
    std::vector<int64_t> ids(s->second.consumers.begin(), s->second.consumers.end());
    for (int64_t id : ids) closeConsumer(id, nullptr);
    producers -= static_cast<int64_t>(s->second.producers.size());
    auto c = connections.find(s->second.conid);
    if (c != connections.end()) c->second.sessions.erase(sessid);
    sessions.erase(s);
}

void Broker::dropDest(int type, const std::string& name) {
    auto it = dests.find({type, name});
    if (it == dests.end()) return;
    for (auto& [id, c] : consumers)
        if (c.d == &it->second) c.d = nullptr;
    dests.erase(it);
}

void Broker::credit(int64_t consid, int64_t count) {
    auto c = consumers.find(consid);
    if (c == consumers.end()) return;
    c->second.inFlight = std::max<int64_t>(0, c->second.inFlight - std::max<int64_t>(0, count));
    c->second.creditAsked = false;
    pumpConsumer(c->second);
}

// ---- what the admin engine reads ----

namespace {

DestTraffic trafficOf(Broker& b, const Broker::Dest& d) {
    DestTraffic t;
    t.name = d.name;
    t.type = d.type;
    t.temporary = b.tempDests.count(d.name) > 0;
    t.consumers = static_cast<int64_t>(d.consumers.size());
    auto add = [&](const MessageList& list) {
        for (const auto& [key, e] : list) {
            t.pendingCount++;
            t.pendingSize += e.msg->bodySize;
            if (e.msg->deliveryMode == 2) t.pendingPersistent++;
        }
    };
    if (d.type == 1) {
        add(d.pending);
        for (int64_t id : d.consumers) {
            auto c = b.consumers.find(id);
            if (c == b.consumers.end()) continue;
            for (const auto& [seq, e] : c->second.unacked) {
                t.pendingCount++;
                t.pendingSize += e.msg->bodySize;
                if (e.msg->deliveryMode == 2) t.pendingPersistent++;
            }
        }
    } else {
        for (const auto& [key, sub] : b.durables) {
            if (sub.topic != d.name) continue;
            t.durables++;
            add(sub.pending);
        }
    }
    t.inCount = d.inCount;
    t.inSize = d.inSize;
    t.outCount = d.outCount;
    t.outSize = d.outSize;
    return t;
}

}  // namespace

std::vector<DestTraffic> brokerDestinations(Broker& broker) {
    std::lock_guard lock(broker.mu);
    for (auto& [key, t] : broker.tempDests) broker.dest(t.type, key);
    std::vector<DestTraffic> out;
    for (auto& [key, d] : broker.dests) {
        if (d.type == 1) broker.expire(d.pending);
        out.push_back(trafficOf(broker, d));
    }
    return out;
}

DestTraffic brokerDestination(Broker& broker, const std::string& name, int type) {
    std::lock_guard lock(broker.mu);
    Broker::Dest* d = broker.findDest(type, name);
    if (!d) {
        DestTraffic t;
        t.name = name;
        t.type = type;
        t.temporary = broker.tempDests.count(name) > 0;
        return t;
    }
    if (d->type == 1) broker.expire(d->pending);
    return trafficOf(broker, *d);
}

int64_t brokerPurge(Broker& broker, const std::string& name, int type) {
    std::lock_guard lock(broker.mu);
    int64_t n = 0;
    if (type == 1) {
        if (Broker::Dest* d = broker.findDest(1, name)) {
            n = static_cast<int64_t>(d->pending.size());
            d->pending.clear();
        }
    } else {
        for (auto& [key, sub] : broker.durables) {
            if (sub.topic != name) continue;
            n += static_cast<int64_t>(sub.pending.size());
            sub.pending.clear();
        }
    }
    return n;
}

void brokerDropDestination(Broker& broker, const std::string& name, int type) {
    std::lock_guard lock(broker.mu);
    auto it = broker.tempDests.find(name);
    if (it != broker.tempDests.end() && it->second.type == type) broker.tempDests.erase(it);
    broker.dropDest(type, name);
}

BrokerTotals brokerTotals(Broker& broker) {
    std::lock_guard lock(broker.mu);
    BrokerTotals t;
    t.connections = broker.liveConnections();
    t.sessions = static_cast<int64_t>(broker.sessions.size());
    t.producers = broker.producers;
    t.consumers = static_cast<int64_t>(broker.consumers.size());
    t.durables = static_cast<int64_t>(broker.durables.size());
    for (auto& [key, d] : broker.dests) {
        DestTraffic one = trafficOf(broker, d);
        t.pendingCount += one.pendingCount;
        t.pendingSize += one.pendingSize;
        t.inCount += one.inCount;
        t.inSize += one.inSize;
        t.outCount += one.outCount;
        t.outSize += one.outSize;
    }
    return t;
}

}  // namespace vexts
