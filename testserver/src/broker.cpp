/*
 * Routes messages to queues and topics, delivers them to consumers under a prefetch window, and
 * takes them back on acknowledgement, recovery, resume or close. A message enters through route:
 * on a queue it waits in the destination's pending list for pump to pick a consumer in turn; on a
 * topic each subscriber gets it directly or in its own list, and detached durable subscriptions
 * keep a copy. deliver writes the frame and, if the session keeps unacknowledged messages, holds
 * the entry in the consumer's unacked map until acknowledge, giveBack or close settles it. The
 * Broker member functions here take no lock; the admin functions at the end take broker.mu
 * themselves.
 */
#include "broker.h"
#include "server.h"

#include "admin/engine.h"

#include "message/stream.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace vexts {

namespace {
// Messages flagged to be preserved go to this queue when discarded; what waits here never expires
// and is never moved here again.
constexpr const char* kUndelivered = "$sys.undelivered";
}

// Wall-clock milliseconds, used for the consumers' last-sent and last-acknowledged times.
int64_t wallMillis() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

int64_t steadyMillis() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::shared_ptr<Broker> makeBroker() { return admin::withAdminEngine(std::make_shared<Broker>()); }

// Null when the connection is unknown or its link has gone; callers then write nothing.
std::shared_ptr<Link> linkOf(Broker& b, int64_t conid) {
    auto it = b.connections.find(conid);
    return it == b.connections.end() ? nullptr : it->second.link.lock();
}

// Only connections with a live link hold their client ID; `except` lets a connection check an ID
// against all the others.
bool Broker::clientIdTaken(const std::string& clientId, int64_t except) const {
    for (const auto& [conid, c] : connections)
        if (conid != except && c.liveLinks > 0 && c.clientId == clientId) return true;
    return false;
}

// Connections without a live link stay in the table but are not counted.
int64_t Broker::liveConnections() const {
    int64_t n = 0;
    for (const auto& [conid, c] : connections)
        if (c.liveLinks > 0) ++n;
    return n;
}

// Sessions close first so their consumers give their unacknowledged messages back; the IDs are
// copied because closeSession removes each one from the set being walked.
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
    // Temporary destinations are dropped only after the scan, outside the loop over tempDests.
    for (auto& [type, name] : temps) dropDest(type, name);
    connections.erase(conid);
}

// Creates the destination on first use; name and type are set only then.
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

// Example: with window 10 a prefetching consumer holding 10 in flight is skipped until credit
// lowers inFlight; no-prefetch consumers ignore the window.
bool Broker::deliverable(const Consumer& c) const {
    if (!c.active || c.held) return false;
    if (!c.noPrefetch && window > 0 && c.inFlight >= window) return false;
    auto it = connections.find(c.conid);
    if (it == connections.end() || !it->second.started || it->second.liveLinks == 0) return false;
    return !it->second.link.expired();
}

// No-local compares connection IDs; the selector sees the entry's current delivery count.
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
    // Every session keeps what it is sent, except a plain session with ack mode 22; an unknown
    // session keeps too.
    return s == b.sessions.end() || s->second.transacted || s->second.xa || s->second.ackMode != 22;
}

// Whether an unacknowledged message may already have been seen by the
// application: in client acknowledge and transacted sessions it may, and in
// dups-ok sessions too, because the explicit dups-ok mode is sent as plain
// dups-ok and leaves seen messages unacknowledged. In auto mode everything
// seen has been acknowledged before the client closes or recovers.
bool seenUnacked(const Broker& b, const Broker::Consumer& c) {
    auto s = b.sessions.find(c.sessid);
    // An unknown session counts as not seen, unlike keepsUnacked.
    return s != b.sessions.end() &&
           (s->second.transacted || s->second.xa || s->second.ackMode == 2 || s->second.ackMode == 3);
}

// The request ID a delivery carries and the consumer's flow accounting.
int32_t account(Broker& b, Broker::Consumer& c) {
    // A no-prefetch consumer goes inactive after each message and the delivery carries its
    // negative activation, or -1. A prefetching one asks for credit once inFlight reaches half the
    // window: with window 10 the fifth delivery carries 5, later ones 0 until credit clears
    // creditAsked.
    c.totalSent++;
    c.lastSentMs = wallMillis();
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

// Tells ahead whether the next account would ask for credit (inFlight + 1), since the shared topic
// frame can only carry request ID 0.
bool asksCredit(const Broker& b, const Broker::Consumer& c) {
    return b.window > 0 && !c.creditAsked && c.inFlight + 1 >= std::max<int64_t>(1, b.window / 2);
}

void countDelivery(Broker& b, Broker::Consumer& c, const StoredMessage& m, std::chrono::steady_clock::time_point now,
                   int64_t nowMs) {
    // The destination's out count is kept only while the consumer still has its destination.
    if (c.d) c.d->out.add(m.bodySize, nowMs, b.statIntervalMs);
    c.sent.add(m.bodySize, nowMs, b.statIntervalMs);
    c.sentTo[{m.destType, m.destName}].add(m.bodySize, nowMs, b.statIntervalMs);
    b.countOut(m, now);
}

// Counts a routed message for the producer that sent it (see Producer).
void countProducer(Broker& b, const StoredMessage& m, int64_t now) {
    auto s = b.sessions.find(m.originSession);
    // Internal messages, and messages whose origin session is gone or belongs to another
    // connection, are not counted.
    if (m.internal || s == b.sessions.end() || s->second.conid != m.conid) return;
    Broker::Producer* chosen = nullptr;
    for (int64_t id : s->second.producers) {
        auto p = b.producerTable.find(id);
        if (p == b.producerTable.end()) continue;
        if (p->second.destType == m.destType && p->second.dest == m.destName) {
            chosen = &p->second;
            break;
        }
        // The first producer without a fixed destination is the fallback; an exact destination
        // match found later still wins.
        if (p->second.destType == 0 && chosen == nullptr) chosen = &p->second;
    }
    if (chosen == nullptr) return;
    chosen->sent.add(m.bodySize, now, b.statIntervalMs);
    chosen->sentTo[{m.destType, m.destName}].add(m.bodySize, now, b.statIntervalMs);
}

std::string describe(const StoredMessage& m) {
    std::string id = m.messageId ? std::string(*m.messageId) : "#" + std::to_string(m.seq);
    return "message " + id + (m.destType == 2 ? " on topic '" : " on queue '") + m.destName + "'";
}

}  // namespace

// A frame for one consumer, counted only once a link exists; the entry is kept under its sequence
// number when the session keeps unacknowledged messages.
void Broker::deliver(Consumer& c, Entry entry) {
    auto link = linkOf(*this, c.conid);
    if (!link) return;
    int32_t rid = account(*this, c);
    thread_local std::vector<uint8_t> buf;
    buf.clear();
    appendDelivery(buf, *entry.msg, rid, c.sessid, entry.deliveryCount, &c.id, 1, entry.msg->seq);
    link->write(buf);
    auto now = std::chrono::steady_clock::now();
    countDelivery(*this, c, *entry.msg, now,
                  std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count());
    if (entry.msg->flags & kFlagTrace)
        trace(*entry.msg, "delivered to consumer " + std::to_string(c.id) + " of connection " +
                              std::to_string(c.conid) + " (delivery count " + std::to_string(entry.deliveryCount) + ")");
    if (keepsUnacked(*this, c)) c.unacked.emplace(entry.msg->seq, std::move(entry));
}

// Only queues are swept; expired messages are collected first and discarded after the loop.
void Broker::expire(Dest& d) {
    // What waits on the undelivered queue never expires again.
    if (d.type != 1 || d.name == kUndelivered) return;
    int64_t now = nowMillis();
    std::vector<Entry> gone;
    for (auto it = d.pending.begin(); it != d.pending.end();) {
        if (!it->second.msg->expired(now)) {
            ++it;
            continue;
        }
        gone.push_back(std::move(it->second));
        it = d.pending.erase(it);
    }
    for (Entry& e : gone) discard(std::move(e), "expired");
}

void Broker::discard(Entry e, const char* why) {
    StoredMessage& m = *e.msg;
    // Example: a preserve-flagged message expiring on queue A moves to the undelivered queue; the
    // same message expiring there is dropped.
    bool keep = (m.flags & kFlagPreserveUndelivered) != 0 && !(m.destType == 1 && m.destName == kUndelivered);
    if (m.flags & kFlagTrace) trace(m, std::string(why) + (keep ? ", moved to " + std::string(kUndelivered) : ", dropped"));
    if (!keep) return;
    Dest& u = dest(1, kUndelivered);
    u.pending.emplace(keyOf(m), std::move(e));
    pump(u);
}

// Rates roll before the count, so this message falls into the current interval.
void Broker::countIn(const StoredMessage& m, std::chrono::steady_clock::time_point now) {
    if (m.internal) return;
    rollRates(now);
    traffic.inCount++;
    traffic.inSize += m.bodySize;
}

void Broker::countOut(const StoredMessage& m, std::chrono::steady_clock::time_point now) {
    if (m.internal) return;
    rollRates(now);
    traffic.outCount++;
    traffic.outSize += m.bodySize;
}

// Example with interval 1000: 5 counted in [0,1000), a message at 1500 sets the last count to 5,
// start to 1000, then count to 6. A message at 3700 after start 1000 finds two intervals passed,
// sets the last count to 0 and start to 3000.
void Broker::Tally::add(int64_t bytes, int64_t nowMs, int64_t intervalMs) {
    intervalMs = std::max<int64_t>(1, intervalMs);
    if (start_ < 0) start_ = nowMs;
    if (nowMs - start_ >= intervalMs) {
        // Everything counted since `start_` fell into the interval that has
        // just ended; when more than one passed, the latest was idle.
        bool idle = nowMs - start_ >= 2 * intervalMs;
        lastCount_ = idle ? 0 : count - startCount_;
        lastSize_ = idle ? 0 : size - startSize_;
        start_ += (nowMs - start_) / intervalMs * intervalMs;
        startCount_ = count;
        startSize_ = size;
    }
    count++;
    size += bytes;
}

// Per-second rate of the last complete interval, e.g. 5 messages over 1000 ms gives 5; zero when
// nothing was counted or two intervals passed idle.
std::pair<int64_t, int64_t> Broker::Tally::rate(int64_t nowMs, int64_t intervalMs) const {
    intervalMs = std::max<int64_t>(1, intervalMs);
    if (start_ < 0 || nowMs - start_ >= 2 * intervalMs) return {0, 0};
    int64_t messages = lastCount_, bytes = lastSize_;
    if (nowMs - start_ >= intervalMs) {
        // The current interval has ended without a message to close it.
        messages = count - startCount_;
        bytes = size - startSize_;
    }
    return {messages * 1000 / intervalMs, bytes * 1000 / intervalMs};
}

// Keeps interval boundaries aligned by moving start by whole intervals; the broker totals read
// rates.last.
void Broker::rollRates(std::chrono::steady_clock::time_point now) {
    auto interval = std::chrono::milliseconds(std::max<int64_t>(1, rates.intervalMs));
    if (now - rates.start < interval) return;
    // Everything counted since `start` fell into the interval that has just
    // ended; when more than one interval passed, the latest was idle.
    auto passed = (now - rates.start) / interval;
    if (passed == 1) {
        rates.last.inCount = traffic.inCount - rates.atStart.inCount;
        rates.last.inSize = traffic.inSize - rates.atStart.inSize;
        rates.last.outCount = traffic.outCount - rates.atStart.outCount;
        rates.last.outSize = traffic.outSize - rates.atStart.outSize;
    } else {
        rates.last = Traffic{};
    }
    rates.start += passed * interval;
    rates.atStart = traffic;
}

// The line goes to stderr and into traceLines, which keeps the latest kTraceLines and drops the
// oldest; body text stays empty when the message cannot be built.
void Broker::trace(StoredMessage& m, const std::string& event) {
    std::string line = describe(m) + " " + event;
    if (m.flags & kFlagTraceBody) {
        char text[2048] = "";
        if (vexaMsg msg = m.message()) (void)vexaMsg_PrintToBuffer(msg, text, sizeof text);
        line += ": ";
        line += text;
    }
    std::fprintf(stderr, "vexa-testserver: trace: %s\n", line.c_str());
    if (traceLines.size() >= kTraceLines) traceLines.pop_front();
    traceLines.push_back(std::move(line));
}

// Topics pump each subscriber's own list; queues hand out pending messages in key order,
// round-robin from d.next.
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
        // Expired messages are discarded on the way, except on the undelivered queue.
        if (!undelivered && it->second.msg->expired(now)) {
            Entry e = std::move(it->second);
            it = d.pending.erase(it);
            discard(std::move(e), "expired");
            continue;
        }
        Consumer* chosen = nullptr;
        bool anyRoom = false;
        size_t n = d.consumers.size();
        for (size_t k = 0; k < n; ++k) {
            auto c = consumers.find(d.consumers[(d.next + k) % n]);
            if (c == consumers.end() || !deliverable(c->second)) continue;
            anyRoom = true;
            // A consumer with room whose selector refuses the message still counts as room, so the
            // message is skipped and later ones may still go out.
            if (!matches(c->second, *it->second.msg, it->second)) continue;
            chosen = &c->second;
            // Example: three consumers, next 1, the one at index 2 takes it (k 1): next becomes 0.
            d.next = (d.next + k + 1) % n;
            break;
        }
        // No consumer can take anything now, so the walk stops.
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
    // A plain queue consumer has no list of its own, so its queue is pumped, which may also serve
    // the queue's other consumers.
    if (c.destType == 1 && !c.durable) {
        if (c.d) pump(*c.d);
        return;
    }
    MessageList* list = c.source();
    if (!list) return;
    int64_t now = nowMillis();
    // Drains the consumer's list in order while it may receive, discarding what has expired.
    for (auto it = list->begin(); it != list->end() && deliverable(c);) {
        Entry e = std::move(it->second);
        it = list->erase(it);
        if (e.msg->expired(now))
            discard(std::move(e), "expired");
        else
            deliver(c, std::move(e));
    }
}

void Broker::pumpConnection(int64_t conid) {
    // A set so that each queue is pumped once, however many of this connection's consumers it has.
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
    // Only queue (1) and topic (2) messages are routed.
    if (m->destType != 1 && m->destType != 2) return;
    Dest& d = dest(m->destType, m->destName);
    // One reading of the clock serves every count of this message.
    auto now = std::chrono::steady_clock::now();
    int64_t nowMs = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    // Counting comes before the expiry check, so a message that expired on arrival still counts as
    // received.
    d.in.add(m->bodySize, nowMs, statIntervalMs);
    countIn(*m, now);
    countProducer(*this, *m, nowMs);
    if (m->flags & kFlagTrace) {
        std::string from = "received from connection " + std::to_string(m->conid);
        if ((m->flags & kFlagDisableSender) == 0 && !m->user.empty()) from += " (user " + m->user + ")";
        trace(*m, from);
    }
    Entry fresh{m, 0};
    if (m->expiration > 0 && m->expired(nowMillis()) && !(d.type == 1 && d.name == kUndelivered)) {
        discard(fresh, "expired");
        return;
    }
    if (d.type == 1) {
        d.pending.emplace(keyOf(*m), std::move(fresh));
        pump(d);
        return;
    }
    // Subscribers that can take the message now share one frame per
    // connection: connections in ascending order, each one's subscribers in
    // the order they subscribed. The lists keep their room between messages.
    thread_local std::vector<std::pair<int64_t, Consumer*>> spareReady;
    thread_local std::vector<Consumer*> spareLater;
    std::vector<std::pair<int64_t, Consumer*>> ready;
    std::vector<Consumer*> later;
    ready.swap(spareReady);
    later.swap(spareLater);
    for (int64_t id : d.consumers) {
        auto ci = consumers.find(id);
        if (ci == consumers.end()) continue;
        Consumer& c = ci->second;
        if (!matches(c, *m, fresh)) continue;
        MessageList* list = c.source();
        if (!list) continue;
        // Only a subscriber with an empty list joins the shared frame, so it cannot overtake
        // messages it already holds; one about to ask credit or without prefetch goes through its
        // list instead.
        if (list->empty() && deliverable(c) && !c.noPrefetch && !asksCredit(*this, c)) {
            ready.emplace_back(c.conid, &c);
        } else {
            list->emplace(keyOf(*m), fresh);
            later.push_back(&c);
        }
    }
    if (!durables.empty()) {
        const std::string* senderClientId = nullptr;
        if (auto sender = connections.find(m->conid); sender != connections.end())
            senderClientId = &sender->second.clientId;
        for (auto& [key, sub] : durables) {
            // Only durable subscriptions with no consumer attached keep the message in their
            // pending list.
            if (sub.consumer != 0 || sub.topic != d.name) continue;
            // Away, a no-local subscription still skips what its own client sends.
            if (sub.noLocal && senderClientId && !senderClientId->empty() && *senderClientId == sub.clientId) continue;
            if (sub.selector) {
                StoredView view(*m, 0);
                if (!sub.selector->matches(view)) continue;
            }
            sub.pending.emplace(keyOf(*m), fresh);
        }
    }
    // Stable sort groups by connection and keeps subscription order within each group.
    std::stable_sort(ready.begin(), ready.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    thread_local std::vector<int64_t> ids;
    thread_local std::vector<uint8_t> buf;
    for (size_t at = 0; at < ready.size();) {
        int64_t conid = ready[at].first;
        size_t groupEnd = at;
        while (groupEnd < ready.size() && ready[groupEnd].first == conid) ++groupEnd;
        auto link = linkOf(*this, conid);
        if (!link) {
            at = groupEnd;
            continue;
        }
        ids.clear();
        // The frame carries the session of the group's first consumer and the IDs of every
        // consumer in the group.
        int64_t sessid = ready[at].second->sessid;
        for (; at < groupEnd; ++at) {
            Consumer* c = ready[at].second;
            account(*this, *c);
            ids.push_back(c->id);
            countDelivery(*this, *c, *m, now, nowMs);
            if (m->flags & kFlagTrace)
                trace(*m, "delivered to consumer " + std::to_string(c->id) + " of connection " + std::to_string(conid) +
                              " (delivery count 0)");
            if (keepsUnacked(*this, *c)) c->unacked.emplace(m->seq, fresh);
        }
        buf.clear();
        appendDelivery(buf, *m, 0, sessid, 0, ids.data(), ids.size(), m->seq);
        link->write(buf);
    }
    for (Consumer* c : later) pumpConsumer(*c);
    ready.clear();
    later.clear();
    // The cleared vectors go back to the thread-local spares, keeping their room for the next
    // message.
    ready.swap(spareReady);
    later.swap(spareLater);
}

// The entries are swapped out first, so the caller's map is left empty whatever happens to each
// one.
void Broker::giveBack(Consumer& c, std::map<uint64_t, Entry>& entries, bool redelivered) {
    MessageList* list = c.source();
    std::map<uint64_t, Entry> taken;
    taken.swap(entries);
    for (auto& [seq, e] : taken) {
        if (redelivered) e.deliveryCount++;
        // Without a list, queue messages are discarded (and may move to the undelivered queue);
        // topic messages are let go.
        if (list)
            list->emplace(keyOf(*e.msg), std::move(e));
        else if (c.destType == 1)
            discard(std::move(e), "undeliverable: its queue was deleted");
    }
}

// txok holds session IDs whose transactions continue; qcstate holds per consumer an ID, started,
// active and activation. Both are parsed fully before any change, so malformed input returns false
// with nothing altered.
bool Broker::resume(int64_t conid, const std::string& txok, const std::string& qcstate) {
    std::set<int64_t> continuing;
    vex::Stream tx = vex::Stream::parser(txok.data(), txok.size());
    while (tx.remaining() > 0) {
        int64_t id;
        if (tx.readVarLong(&id) != VEXA_OK) return false;
        continuing.insert(id);
    }
    struct State {
        bool started, active;
        int32_t activation;
    };
    std::map<int64_t, State> states;
    vex::Stream qc = vex::Stream::parser(qcstate.data(), qcstate.size());
    while (qc.remaining() > 0) {
        int64_t id;
        State st{};
        if (qc.readVarLong(&id) != VEXA_OK || qc.readBoolean(&st.started) != VEXA_OK ||
            qc.readBoolean(&st.active) != VEXA_OK || qc.readInt(&st.activation) != VEXA_OK)
            return false;
        states[id] = st;
    }
    auto conn = connections.find(conid);
    // An unknown connection is not an error.
    if (conn == connections.end()) return true;
    for (int64_t sessid : conn->second.sessions) {
        auto s = sessions.find(sessid);
        if (s == sessions.end() || !s->second.transacted || continuing.count(sessid)) continue;
        s->second.txSends.clear();
        // Transacted sessions not listed lose their pending sends.
        s->second.rolledBackBySwitch = true;
    }
    for (auto& [id, c] : consumers) {
        if (c.conid != conid) continue;
        auto st = states.find(id);
        if (st != states.end()) {
            if (c.noPrefetch) {
                c.active = st->second.active;
                // A non-negative activation becomes -1.
                c.activation = st->second.activation < 0 ? st->second.activation : -1;
            } else if (st->second.started) {
                c.active = true;
            }
        }
        // The client emptied its queues when the link broke: send again what it held.
        giveBack(c, c.unacked, true);
        c.inFlight = 0;
        c.creditAsked = false;
    }
    return true;
}

// Pairs of consumer ID and sequence; unknown pairs or other connections' consumers are ignored,
// and on malformed input the pairs before it stay applied.
bool Broker::acknowledge(int64_t conid, const std::string& seqs) {
    vex::Stream s = vex::Stream::parser(seqs.data(), seqs.size());
    while (s.remaining() > 0) {
        int64_t consid, seq;
        if (s.readVarLong(&consid) != VEXA_OK || s.readVarLong(&seq) != VEXA_OK) return false;
        auto c = consumers.find(consid);
        if (c != consumers.end() && c->second.conid == conid && c->second.unacked.erase(static_cast<uint64_t>(seq)) > 0) {
            c->second.totalAcked++;
            c->second.lastAckMs = wallMillis();
        }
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
        // Held consumers get nothing until releaseSession.
        c->second.held = true;
    }
}

void Broker::releaseSession(int64_t sessid) {
    auto s = sessions.find(sessid);
    if (s == sessions.end()) return;
    std::vector<int64_t> ids(s->second.consumers.begin(), s->second.consumers.end());
    // All consumers are released before any is pumped, so pumping a shared queue cannot skip a
    // consumer of this session that is still held.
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
        // Big-endian 8-byte sequence numbers; a trailing partial group is ignored. Example: bytes
        // 00 00 00 00 00 00 00 05 list sequence 5.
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
    // Queue and durable consumers return their messages without a further count; a plain topic
    // consumer's unacked messages go with it.
    if (c.destType == 1 || durable) giveBack(c, c.unacked, false);
    if (durable) durable->consumer = 0;
    if (d) d->consumers.erase(std::remove(d->consumers.begin(), d->consumers.end(), consid), d->consumers.end());
    auto s = sessions.find(c.sessid);
    if (s != sessions.end()) s->second.consumers.erase(consid);
    consumers.erase(ci);
    // The queue is pumped so its remaining consumers receive what came back.
    if (d && d->type == 1) pump(*d);
}

void Broker::closeSession(int64_t sessid) {
    auto s = sessions.find(sessid);
    if (s == sessions.end()) return;
    std::vector<int64_t> ids(s->second.consumers.begin(), s->second.consumers.end());
    for (int64_t id : ids) closeConsumer(id, nullptr);
    // The broker-wide producer count drops by this session's producers.
    producers -= static_cast<int64_t>(s->second.producers.size());
    for (int64_t id : s->second.producers) producerTable.erase(id);
    auto c = connections.find(s->second.conid);
    if (c != connections.end()) c->second.sessions.erase(sessid);
    sessions.erase(s);
}

void Broker::dropDest(int type, const std::string& name) {
    auto it = dests.find({type, name});
    if (it == dests.end()) return;
    // Consumers lose their pointer before the destination is erased, so none points into freed
    // memory.
    for (auto& [id, c] : consumers)
        if (c.d == &it->second) c.d = nullptr;
    MessageList left;
    // Deleting the undelivered queue itself gives up what it kept.
    if (!(type == 1 && name == kUndelivered)) left.swap(it->second.pending);
    dests.erase(it);
    // Discarding happens after the erase, and may recreate the undelivered queue through dest().
    for (auto& [key, e] : left) discard(std::move(e), "undeliverable: its queue was deleted");
}

void Broker::credit(int64_t consid, int64_t count) {
    auto c = consumers.find(consid);
    if (c == consumers.end()) return;
    // Example: inFlight 5 and credit 8 leave inFlight 0; a negative count credits nothing.
    c->second.inFlight = std::max<int64_t>(0, c->second.inFlight - std::max<int64_t>(0, count));
    c->second.creditAsked = false;
    pumpConsumer(c->second);
}

// ---- what the admin engine reads ----

namespace {

// A queue's pending counts include its consumers' unacknowledged messages; a topic's counts only
// its durable subscriptions' pending lists.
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
    t.inCount = d.in.count;
    t.inSize = d.in.size;
    t.outCount = d.out.count;
    t.outSize = d.out.size;
    return t;
}

}  // namespace

std::vector<DestTraffic> brokerDestinations(Broker& broker) {
    std::lock_guard lock(broker.mu);
    // Temporary destinations are created so they are listed even before any traffic.
    for (auto& [key, t] : broker.tempDests) broker.dest(t.type, key);
    std::vector<DestTraffic> out;
    for (auto& [key, d] : broker.dests) broker.expire(d);
    for (auto& [key, d] : broker.dests) out.push_back(trafficOf(broker, d));
    return out;
}

// An unknown destination yields zero counts and is not created.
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
    broker.expire(*d);
    return trafficOf(broker, *d);
}

// Messages are removed without discard or trace, so none moves to the undelivered queue; on topics
// only durable subscriptions are emptied, and unacknowledged messages stay.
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
    // The temporary entry goes only when its type matches.
    if (it != broker.tempDests.end() && it->second.type == type) broker.tempDests.erase(it);
    broker.dropDest(type, name);
}

BrokerTotals brokerTotals(Broker& broker, int64_t rateIntervalMs) {
    std::lock_guard lock(broker.mu);
    // A changed interval restarts the window from the current totals.
    if (rateIntervalMs > 0 && rateIntervalMs != broker.rates.intervalMs) {
        // A new interval starts afresh.
        broker.rates = Broker::RateWindow{};
        broker.rates.intervalMs = rateIntervalMs;
        broker.rates.atStart = broker.traffic;
    }
    broker.rollRates(std::chrono::steady_clock::now());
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
    }
    t.inCount = broker.traffic.inCount;
    t.inSize = broker.traffic.inSize;
    t.outCount = broker.traffic.outCount;
    t.outSize = broker.traffic.outSize;
    const Broker::Traffic& last = broker.rates.last;
    // Example: 250 messages in the last interval are 250/s with 1000 ms and 50/s with 5000 ms.
    auto perSecond = [&](int64_t n) { return n * 1000 / std::max<int64_t>(1, broker.rates.intervalMs); };
    t.inRate = perSecond(last.inCount);
    t.inByteRate = perSecond(last.inSize);
    t.outRate = perSecond(last.outCount);
    t.outByteRate = perSecond(last.outSize);
    return t;
}

}  // namespace vexts
