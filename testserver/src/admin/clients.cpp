// The clients attached to the broker and its durable subscriptions: show and
// delete connections, show consumers, and create, show, purge and delete
// durables. Every answer is read from the broker's live state under its lock.
#include "admin/clients.h"
#include "admin/engine.h"
#include "broker.h"
#include "server.h"

#include "selector/selector.h"

#include <algorithm>
#include <cctype>

namespace vexts::admin {

namespace {

// Connection type a showConnections request uses to list only admin connections; a queue or topic
// type leaves admin connections out.
constexpr int kSystemConnections = 999;

// Host names compare without ASCII case; the lengths are compared first so std::equal never reads
// past the end of b.
bool sameNoCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Text for a connection's type in the listing: 1 is Queue, 2 is Topic, and any other value, 0
// included, reads Generic.
std::string typeText(int connType) {
    switch (connType) {
        case 1:
            return "Queue";
        case 2:
            return "Topic";
        default:
            return "Generic";
    }
}

// Field name of a numbered entry, e.g. key("c", 3) gives "c3".
std::string key(const char* prefix, size_t i) { return prefix + std::to_string(i); }

// The prefetch a consumer of this destination works with: its own setting,
// else the nearest wildcard parent's, else the server default; -1 is none.
int64_t prefetchOf(const State& state, int type, const std::string& name) {
    const auto& configured = state.dests.of(type);
    // A configured entry whose prefetch is 0 has no value of its own and falls through to the
    // wildcard search.
    if (auto own = configured.find(name); own != configured.end() && own->second.prefetch != 0)
        return own->second.prefetch;
    const DestConfig* best = nullptr;
    size_t bestWeight = 0;
    for (const auto& [pattern, cfg] : configured) {
        // Skips the exact entry already tried, entries without a prefetch and patterns that do not
        // cover the name.
        if (pattern == name || cfg.prefetch == 0 || !wildcardMatch(pattern, name)) continue;
        // Nearer parents weigh more, two per dot; e.g. for a.b.c the pattern a.b.* weighs 4 and >
        // weighs 0, so a.b.* wins. Only a strictly greater weight replaces the best, so on a tie
        // the first pattern in map order stays.
        size_t weight = static_cast<size_t>(std::count(pattern.begin(), pattern.end(), '.')) * 2 +
                        (pattern.find_first_of("*>") == std::string::npos ? 1 : 0);
        if (best == nullptr || weight > bestWeight) {
            best = &cfg;
            bestWeight = weight;
        }
    }
    if (best != nullptr) return best->prefetch;
    // Nothing configured for the name or any parent: the server default of its kind.
    return type == kTopic ? kDefaultTopicPrefetch : kDefaultQueuePrefetch;
}

// Count and total body bytes of held messages; both overloads add one to count and msg->bodySize
// to bytes for each entry.
struct Held {
    int64_t count = 0, bytes = 0;
    void add(const MessageList& list) {
        for (const auto& [k, e] : list) {
            count++;
            bytes += e.msg->bodySize;
        }
    }
    void add(const std::map<uint64_t, Entry>& entries) {
        for (const auto& [k, e] : entries) {
            count++;
            bytes += e.msg->bodySize;
        }
    }
};

// One consumer row, or the row of a durable subscription nobody is attached to.
struct ConsumerRow {
    // id, conid and sessid stay 0 in the row of an unattached durable, which is why showConsumer
    // can never match such a row.
    int64_t id = 0, conid = 0, sessid = 0;
    std::string user, dest, durable, selector;
    int type = kQueue;
    bool hasSelector = false, noLocal = false, active = false, started = false;
    int64_t prefetch = 0, inFlight = 0;
    Held sent, pending;
    int64_t uptime = 0, sinceSent = 0, sinceAcked = 0, totalSent = 0, totalAcked = 0;
    int16_t ackMode = 0;
};

// Session acknowledge mode for the listing: 0 when the session is gone, -2 for XA and -1 for
// transacted. XA is tested first, so a session that is both reads -2.
int16_t ackModeOf(const Broker& b, int64_t sessid) {
    auto s = b.sessions.find(sessid);
    if (s == b.sessions.end()) return 0;
    if (s->second.xa) return -2;
    if (s->second.transacted) return -1;
    return static_cast<int16_t>(s->second.ackMode);
}

// Milliseconds since a timestamp. A timestamp of 0 or less means never and gives 0, and a negative
// gap is clamped to 0; e.g. now 5000 and then 3000 give 2000.
int64_t since(int64_t now, int64_t then) { return then <= 0 ? 0 : std::max<int64_t>(0, now - then); }

// Under the broker's lock.
std::vector<ConsumerRow> consumerRows(const State& state, Broker& b) {
    std::vector<ConsumerRow> rows;
    int64_t now = wallMillis();
    // First one row per consumer, then one row per durable with no consumer; a durable with a
    // consumer shows up only through that consumer's row.
    for (auto& [id, c] : b.consumers) {
        ConsumerRow r;
        r.id = id;
        r.conid = c.conid;
        r.sessid = c.sessid;
        // A consumer whose connection is no longer in the table keeps an empty user and started
        // false.
        auto conn = b.connections.find(c.conid);
        if (conn != b.connections.end()) {
            r.user = conn->second.user;
            r.started = conn->second.started;
        }
        r.dest = c.dest;
        r.type = c.destType;
        r.durable = c.durable ? c.durable->name : std::string();
        r.selector = c.selectorText;
        r.hasSelector = !c.selectorText.empty() || !c.selbytes.empty();
        r.noLocal = c.noLocal;
        r.active = c.active;
        r.prefetch = prefetchOf(state, c.destType, c.dest);
        r.inFlight = c.inFlight;
        // sent holds what the consumer received and has not yet acknowledged.
        r.sent.add(c.unacked);
        // Only topic consumers report a pending backlog, taken from their source list when there
        // is one; for queue consumers pending stays zero.
        if (c.destType == kTopic) {
            if (MessageList* list = c.source()) r.pending.add(*list);
        }
        r.uptime = since(now, c.createdMs);
        r.sinceSent = since(now, c.lastSentMs);
        r.sinceAcked = since(now, c.lastAckMs);
        r.totalSent = c.totalSent;
        r.totalAcked = c.totalAcked;
        r.ackMode = ackModeOf(b, c.sessid);
        rows.push_back(std::move(r));
    }
    for (auto& [k, d] : b.durables) {
        // Durables with a consumer were already listed above through that consumer.
        if (d.consumer != 0) continue;
        ConsumerRow r;
        r.dest = d.topic;
        r.type = kTopic;
        r.durable = d.name;
        r.selector = d.selectorText;
        r.hasSelector = !d.selectorText.empty() || !d.selbytes.empty();
        r.noLocal = d.noLocal;
        r.prefetch = prefetchOf(state, kTopic, d.topic);
        // An unattached durable has nothing delivered, only its pending messages.
        r.pending.add(d.pending);
        rows.push_back(std::move(r));
    }
    return rows;
}

// One consumer's map. detail adds the destination type dt and the selector text, for showConsumer;
// the listing leaves both out. The fields cnc, ctp, tr, tz and ts are always written with fixed
// values.
OwnedMsg consumerEntry(const ConsumerRow& r, bool detail) {
    OwnedMsg m = newMapMessage();
    MapWriter w(m.get());
    w.int64("cid", r.id).int64("connID", r.conid).int64("sid", r.sessid).text("un", r.user).text("dn", r.dest);
    if (detail) w.int32("dt", r.type);
    if (!r.durable.empty()) w.text("durn", r.durable);
    w.boolean("cnc", false)
        .int64("pre", r.prefetch)
        .int64("wpn", r.inFlight)
        .int64("snt", r.sent.count)
        .int64("sns", r.sent.bytes)
        .int64("pcn", r.pending.count)
        .int64("psz", r.pending.bytes)
        .int64("upt", r.uptime)
        .int64("lst", r.sinceSent)
        .int64("lac", r.sinceAcked)
        .int64("nst", r.totalSent)
        .int64("nac", r.totalAcked)
        .shortv("akm", r.ackMode)
        .shortv("ctp", 0)
        .boolean("str", r.started)
        .boolean("hsel", r.hasSelector)
        .boolean("nl", r.noLocal)
        .boolean("act", r.active)
        .boolean("td", !r.durable.empty())
        .boolean("tr", false)
        .boolean("tz", false)
        .boolean("ts", false);
    if (detail) w.text("sel", r.selector);
    return m;
}

// ---- connections ----

void showConnections(State&, const Request& req, Outcome& out) {
    // An empty host or user, or type 0, turns that filter off.
    std::string host = req.body.text("host").value_or("");
    std::string user = req.body.text("username").value_or("");
    int64_t type = req.body.integer("dt").value_or(0);
    // Only 0, queue, topic or the system type are accepted; anything else is refused before the
    // lock is taken.
    if (type != 0 && type != kQueue && type != kTopic && type != kSystemConnections)
        throw AdminError(VEXA_INVALID_ARG, "Invalid connection type " + std::to_string(type));
    Broker& b = req.call.broker;
    std::vector<OwnedMsg> entries;
    {
        std::lock_guard lock(b.mu);
        int64_t now = wallMillis();
        // Temporary destinations are counted per owning connection in one pass, before the loop
        // that writes each connection's ttc and tqc.
        std::map<int64_t, std::pair<int32_t, int32_t>> temps;  // conid -> (topics, queues)
        for (const auto& [name, t] : b.tempDests) {
            auto& n = temps[t.conid];
            (t.type == kTopic ? n.first : n.second)++;
        }
        for (const auto& [conid, c] : b.connections) {
            // Connections without a live link are not listed.
            if (c.liveLinks == 0) continue;
            // The host filter matches the host name without regard to case, or the address
            // exactly.
            if (!host.empty() && !sameNoCase(host, c.host) && host != c.address) continue;
            if (!user.empty() && user != c.user) continue;
            // Type 999 keeps only admin connections, queue or topic keeps non-admin connections of
            // that type, and 0 keeps all.
            if (type == kSystemConnections ? !c.admin : (type != 0 && (c.admin || c.connType != type))) continue;
            int32_t producers = 0, consumers = 0;
            // Session ids no longer in the broker's session table add nothing to the producer and
            // consumer counts.
            for (int64_t s : c.sessions) {
                auto it = b.sessions.find(s);
                if (it == b.sessions.end()) continue;
                producers += static_cast<int32_t>(it->second.producers.size());
                consumers += static_cast<int32_t>(it->second.consumers.size());
            }
            OwnedMsg m = newMapMessage();
            MapWriter w(m.get());
            w.int64("connID", conid)
                .text("clientID", c.clientId)
                .text("host", c.host)
                .text("ipaddr", c.address)
                .text("userName", c.user)
                .text("cltype", c.clientType)
                .text("connType", typeText(c.connType))
                .int32("cs", static_cast<int32_t>(c.sessions.size()))
                .int32("cp", producers)
                .int32("cc", consumers)
                .int32("ttc", temps[conid].first)
                .int32("tqc", temps[conid].second)
                .shortv("vmajor", c.vmajor)
                .shortv("vminor", c.vminor)
                .shortv("vupdate", c.vupdate)
                .shortv("vbuild", c.vbuild)
                .int64("stime", c.startMs)
                .int64("ctime", now)
                .boolean("started", c.started)
                .boolean("xa", c.xa)
                .boolean("ft", c.faultTolerant)
                .boolean("admin", c.admin)
                .byte("ssl", c.ssl ? 1 : 0);
            entries.push_back(std::move(m));
        }
    }
    // The reply is written after the lock is released, as c0, c1, ... with their count in n.
    MapWriter w(out.body.get());
    w.int32("n", static_cast<int32_t>(entries.size()));
    for (size_t i = 0; i < entries.size(); ++i) w.map(key("c", i).c_str(), std::move(entries[i]));
}

void deleteConnection(State&, const Request& req, Outcome& out) {
    std::optional<int64_t> id = req.body.integer("connID");
    if (!id) throw AdminError(VEXA_INVALID_ARG, "Connection ID not specified");
    if (*id == req.call.conid)
        throw AdminError(VEXA_ILLEGAL_STATE, "Cannot delete the connection this request came on");
    Broker& b = req.call.broker;
    // The link is taken as a shared_ptr under the lock, and shutdown runs only after the lock is
    // released.
    std::shared_ptr<Link> link;
    {
        std::lock_guard lock(b.mu);
        auto it = b.connections.find(*id);
        // An unknown connection, or one with no live link, answers found=false rather than raising
        // an error.
        if (it == b.connections.end() || it->second.liveLinks == 0) {
            out.props.emplace_back("found", false);
            return;
        }
        link = it->second.link.lock();
        b.deletedConnections.insert(*id);
        // What its consumers held goes back to the queues and durables now.
        b.forget(*id);
    }
    // The client sees its link end, as when the server drops it.
    if (link) link->shutdown();
    out.props.emplace_back("found", true);
}

// ---- consumers ----

bool consumerWanted(const ConsumerRow& r, const Request& req) {
    // Filters for the consumer listing; a filter that is absent, zero or empty lets every row
    // through. The name filter only applies with a nonzero dt, and it matches the exact name or
    // works as a wildcard pattern. durb keeps only durable rows.
    if (std::optional<int64_t> type = req.body.integer("dt"); type && *type != 0) {
        std::string name = req.body.text("dn").value_or("");
        if (r.type != *type || (!name.empty() && name != r.dest && !wildcardMatch(name, r.dest))) return false;
    }
    if (std::optional<std::string> user = req.body.text("user"); user && !user->empty() && *user != r.user) return false;
    if (std::optional<int64_t> conid = req.body.integer("connid"); conid && *conid != 0 && *conid != r.conid)
        return false;
    if (req.body.boolean("durb").value_or(false) && r.durable.empty()) return false;
    return true;
}

void showConsumers(State& state, const Request& req, Outcome& out) {
    std::vector<ConsumerRow> rows;
    {
        Broker& b = req.call.broker;
        std::lock_guard lock(b.mu);
        // Rows are gathered under the lock; filtering and writing them happen after the lock is
        // released.
        rows = consumerRows(state, b);
    }
    MapWriter w(out.body.get());
    int32_t topics = 0, queues = 0;
    for (const ConsumerRow& r : rows) {
        if (!consumerWanted(r, req)) continue;
        // Topic and queue entries are numbered separately, as tc0, tc1, ... and qc0, qc1, ..., and
        // their counts go in tn and qn.
        int32_t& n = r.type == kTopic ? topics : queues;
        w.map(key(r.type == kTopic ? "tc" : "qc", static_cast<size_t>(n)).c_str(), consumerEntry(r, false));
        n++;
    }
    w.int32("tn", topics).int32("qn", queues);
}

void showConsumer(State& state, const Request& req, Outcome& out) {
    std::optional<int64_t> id = req.body.integer("consID");
    if (!id) throw AdminError(VEXA_INVALID_ARG, "Consumer ID not specified");
    std::optional<ConsumerRow> found;
    {
        Broker& b = req.call.broker;
        std::lock_guard lock(b.mu);
        // Unattached durable rows have id 0, so the r.id != 0 test keeps them from matching.
        for (ConsumerRow& r : consumerRows(state, b))
            if (r.id != 0 && r.id == *id) found = std::move(r);
    }
    out.props.emplace_back("found", found.has_value());
    if (found) MapWriter(out.body.get()).map("cons", consumerEntry(*found, true));
}

// ---- durables ----

// The durable a request names (under the broker's lock): its own client ID
// when one is given, else the one without a client ID, else the only one of
// that name.
Broker::Durable* findDurable(Broker& b, const std::string& name, const std::optional<std::string>& clientId) {
    if (clientId && !clientId->empty()) {
        auto it = b.durables.find({*clientId, name});
        return it == b.durables.end() ? nullptr : &it->second;
    }
    // With no client ID given, the durable stored under an empty client ID takes precedence over a
    // search by name alone.
    if (auto it = b.durables.find({std::string(), name}); it != b.durables.end()) return &it->second;
    Broker::Durable* only = nullptr;
    // A name held under several client IDs is refused rather than guessed; e.g. (A, d) and (B, d)
    // with no client ID in the request throw, unless (empty, d) also exists, because then the
    // lookup above already returned it.
    for (auto& [k, d] : b.durables) {
        if (d.name != name) continue;
        if (only != nullptr)
            throw AdminError(VEXA_INVALID_ARG, "Durable '" + name + "' exists for several client IDs, name one");
        only = &d;
    }
    return only;
}

// An empty name counts as missing, as for an absent one.
std::string durableName(const Request& req) {
    std::string name = req.body.text("name").value_or("");
    if (name.empty()) throw AdminError(VEXA_INVALID_ARG, "Durable name not specified");
    return name;
}

// nm and ps count pending plus delivered-but-unacknowledged messages, and nd counts only the
// delivered ones; e.g. 3 pending and 2 unacknowledged give nm 5 and nd 2. A durable whose consumer
// id is missing from the table still reads online, but with nothing delivered and no user.
void writeDurable(Broker& b, const Broker::Durable& d, MapWriter& w) {
    Held pending, delivered;
    pending.add(d.pending);
    std::string user;
    if (d.consumer != 0) {
        if (auto c = b.consumers.find(d.consumer); c != b.consumers.end()) {
            delivered.add(c->second.unacked);
            if (auto conn = b.connections.find(c->second.conid); conn != b.connections.end()) user = conn->second.user;
        }
    }
    w.text("tn", d.topic)
        .text("name", d.name)
        .text("clientID", d.clientId)
        .text("username", user)
        .text("selector", d.selectorText)
        .int64("ci", d.consumer)
        .int64("nm", pending.count + delivered.count)
        .int64("nd", delivered.count)
        .int64("ps", pending.bytes + delivered.bytes)
        .boolean("online", d.consumer != 0)
        .boolean("nolocal", d.noLocal)
        .boolean("dyn", d.dynamic);
}

void showDurables(State&, const Request& req, Outcome& out) {
    // An absent or empty tn lists every durable; otherwise a durable's topic must equal it or
    // match it as a wildcard pattern.
    std::optional<std::string> pattern = req.body.text("tn");
    Broker& b = req.call.broker;
    std::vector<OwnedMsg> entries;
    {
        std::lock_guard lock(b.mu);
        for (auto& [k, d] : b.durables) {
            if (pattern && !pattern->empty() && *pattern != d.topic && !wildcardMatch(*pattern, d.topic)) continue;
            OwnedMsg m = newMapMessage();
            MapWriter w(m.get());
            writeDurable(b, d, w);
            entries.push_back(std::move(m));
        }
    }
    MapWriter w(out.body.get());
    w.int32("n", static_cast<int32_t>(entries.size()));
    for (size_t i = 0; i < entries.size(); ++i) w.map(key("d", i).c_str(), std::move(entries[i]));
}

void showDurable(State&, const Request& req, Outcome& out) {
    std::string name = durableName(req);
    Broker& b = req.call.broker;
    // The lock stays held while the reply is written, because d points into the broker's durable
    // table.
    std::lock_guard lock(b.mu);
    Broker::Durable* d = findDurable(b, name, req.body.text("clientID"));
    out.props.emplace_back("found", d != nullptr);
    if (d == nullptr) return;
    MapWriter w(out.body.get());
    writeDurable(b, *d, w);
}

// Checks a durable's topic and selector; the compiled selector, or throws.
std::string checkedDurable(const DurableConfig& c) {
    // The topic must be a valid name with no wildcard and must not be temporary. The returned
    // string holds the compiled selector bytes, and it is empty when there is no selector.
    if (c.name.empty()) throw AdminError(VEXA_INVALID_ARG, "Durable name not specified");
    if (!validDestinationName(c.topic) || c.topic.find_first_of("*>") != std::string::npos)
        throw AdminError(VEXA_INVALID_DESTINATION, "Invalid topic name '" + c.topic + "'");
    if (c.topic.rfind("$TMP$.", 0) == 0)
        throw AdminError(VEXA_INVALID_DESTINATION, "A durable cannot subscribe to temporary topic '" + c.topic + "'");
    std::vector<uint8_t> wire;
    if (!c.selector.empty()) {
        if (auto failure = vex::Selector_compile(c.selector.c_str(), wire))
            throw AdminError(VEXA_INVALID_SELECTOR, "Invalid selector: " + failure->message);
    }
    return std::string(wire.begin(), wire.end());
}

// Under the broker's lock: creates the durable, or makes the one of that
// client ID and name static. Whether it existed and whether it was dynamic.
std::pair<bool, bool> placeStatic(Broker& b, const DurableConfig& c, const std::string& selbytes) {
    // On an existing durable, try_emplace leaves its topic, selector and noLocal as they were;
    // only dynamic is cleared. promoted is read before that clear.
    auto [it, added] = b.durables.try_emplace({c.clientId, c.name});
    Broker::Durable& d = it->second;
    bool promoted = !added && d.dynamic;
    d.dynamic = false;
    if (!added) return {true, promoted};
    d.clientId = c.clientId;
    d.name = c.name;
    d.topic = c.topic;
    d.selectorText = c.selector;
    d.selbytes = selbytes;
    // The selector object is rebuilt from the wire bytes that checkedDurable produced.
    if (!selbytes.empty())
        d.selector = testserver::CompiledSelector::fromWire(reinterpret_cast<const uint8_t*>(selbytes.data()),
                                                            selbytes.size());
    d.noLocal = c.noLocal;
    b.dest(kTopic, c.topic);
    return {false, false};
}

void createDurable(State&, const Request& req, Outcome& out) {
    DurableConfig c;
    c.topic = req.body.text("topic").value_or("");
    c.name = durableName(req);
    c.clientId = req.body.text("clientID").value_or("");
    c.selector = req.body.text("selector").value_or("");
    c.noLocal = req.body.boolean("nolocal").value_or(false);
    if (req.body.boolean("route").value_or(false))
        throw AdminError(VEXA_INVALID_ARG, "This server has no routes for a routed durable");
    // Validated before the lock is taken, so a bad topic or selector throws without touching the
    // broker.
    std::string selbytes = checkedDurable(c);
    Broker& b = req.call.broker;
    std::pair<bool, bool> result;
    {
        std::lock_guard lock(b.mu);
        result = placeStatic(b, c, selbytes);
    }
    auto [exists, promoted] = result;
    // The configuration changes only when a durable was added or a dynamic one became static; e.g.
    // a second create of a static durable answers exists=true and promoted=false, and leaves
    // changed false.
    out.changed = !exists || promoted;
    out.props.emplace_back("exists", exists);
    out.props.emplace_back("promoted", promoted);
    out.props.emplace_back("name", c.name);
}

void deleteDurable(State&, const Request& req, Outcome& out) {
    std::string name = durableName(req);
    Broker& b = req.call.broker;
    std::lock_guard lock(b.mu);
    Broker::Durable* d = findDurable(b, name, req.body.text("clientID"));
    if (d == nullptr) throw AdminError(VEXA_NOT_FOUND, "Durable '" + name + "' not found");
    if (d->consumer != 0) throw AdminError(VEXA_ILLEGAL_STATE, "Durable '" + name + "' is in use");
    // Only removing a static durable changes the configuration, because dynamic ones are not kept
    // in it.
    out.changed = !d->dynamic;
    // Erased under the durable's own client ID and name, which may differ from the request's when
    // findDurable resolved a name alone.
    b.durables.erase({d->clientId, d->name});
}

void purgeDurable(State&, const Request& req, Outcome&) {
    std::string name = durableName(req);
    std::optional<std::string> clientId = req.body.text("cientID");
    if (!clientId) clientId = req.body.text("clientID");
    Broker& b = req.call.broker;
    std::lock_guard lock(b.mu);
    // Only the durable's pending backlog is cleared; messages its consumer holds unacknowledged
    // stay with that consumer.
    Broker::Durable* d = findDurable(b, name, clientId);
    if (d == nullptr) throw AdminError(VEXA_NOT_FOUND, "Durable '" + name + "' not found");
    // What a subscriber holds unacknowledged is its own until it acknowledges or returns it.
    d->pending.clear();
}

void deleteAllDurables(State&, const Request& req, Outcome& out) {
    Broker& b = req.call.broker;
    std::lock_guard lock(b.mu);
    // Durables in use are counted and kept, and all the others are erased. The error about the
    // kept ones is thrown only after the loop, so the erasures stand even when the command reports
    // an error.
    int64_t kept = 0;
    for (auto it = b.durables.begin(); it != b.durables.end();) {
        if (it->second.consumer != 0) {
            ++kept;
            ++it;
        } else {
            // changed becomes true once any static durable is erased, and stays true.
            out.changed = out.changed || !it->second.dynamic;
            it = b.durables.erase(it);
        }
    }
    if (kept > 0)
        throw AdminError(VEXA_ILLEGAL_STATE,
                         std::to_string(kept) + (kept == 1 ? " durable is" : " durables are") + " in use and kept");
}

}  // namespace

// Static durables only, as the words of a line in the form clients.h gives; dynamic ones are
// skipped, and no word is quoted here.
std::vector<std::vector<std::string>> staticDurableLines(Broker& broker) {
    std::vector<std::vector<std::string>> lines;
    std::lock_guard lock(broker.mu);
    for (const auto& [k, d] : broker.durables) {
        if (d.dynamic) continue;
        std::vector<std::string> words{"durable", d.topic, d.name};
        if (!d.clientId.empty()) words.push_back("clientid=" + d.clientId);
        if (!d.selectorText.empty()) words.push_back("selector=" + d.selectorText);
        if (d.noLocal) words.emplace_back("nolocal");
        lines.push_back(std::move(words));
    }
    return lines;
}

// The first two words are the topic and the name; the remaining words may come in any order, and a
// repeated clientid= or selector= keeps the last. Validation goes through checkedDurable, whose
// message becomes why, and out is changed only on success.
bool readDurableWords(const std::vector<std::string>& words, DurableConfig* out, std::string* why) {
    if (words.size() < 2) {
        *why = "a durable needs a topic and a name";
        return false;
    }
    DurableConfig c;
    c.topic = words[0];
    c.name = words[1];
    for (size_t i = 2; i < words.size(); ++i) {
        const std::string& w = words[i];
        if (w == "nolocal") {
            c.noLocal = true;
        } else if (w.rfind("clientid=", 0) == 0) {
            // 9 is the length of both clientid= and selector=.
            c.clientId = w.substr(9);
        } else if (w.rfind("selector=", 0) == 0) {
            c.selector = w.substr(9);
        } else {
            *why = "unknown durable property";
            return false;
        }
    }
    try {
        checkedDurable(c);
    } catch (const AdminError& e) {
        *why = e.what();
        return false;
    }
    *out = std::move(c);
    return true;
}

// A durable that fails checkedDurable throws out of the loop; the lock is released, and durables
// placed before it remain.
void addStaticDurables(Broker& broker, const std::vector<DurableConfig>& durables) {
    std::lock_guard lock(broker.mu);
    for (const DurableConfig& c : durables) placeStatic(broker, c, checkedDurable(c));
}

// Registers the handlers of the durable, connection and consumer commands under their request
// codes.
void addClientCommands(CommandTable& table) {
    table[30] = showDurables;
    table[31] = showDurable;
    table[32] = purgeDurable;
    table[33] = deleteDurable;
    table[34] = deleteAllDurables;
    table[100] = showConnections;
    table[101] = deleteConnection;
    table[211] = createDurable;
    table[225] = showConsumer;
    table[226] = showConsumers;
}

}  // namespace vexts::admin
