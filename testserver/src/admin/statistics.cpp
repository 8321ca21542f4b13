// Statistics: what producers sent, what consumers were given and what went in
// and out of each destination, as the broker counted it. Totals are always
// kept; rates come with them when statistics are enabled with a rate
// interval, and the per-destination breakdown of producers and consumers when
// the detailed statistics ask for it.
#include "admin/engine.h"
#include "broker.h"

namespace vexts::admin {

namespace {

constexpr int64_t kDetailProducers = 0x2;
constexpr int64_t kDetailConsumers = 0x4;

// The rate interval in milliseconds, or 0 when the server collects no rates.
int64_t rateInterval(const State& state) {
    if (state.settings.number("statistics") == 0) return 0;
    return std::max<int64_t>(0, state.settings.number("rate_interval")) * 1000;
}

// The four counters of one tally, under a prefix ("", "in", "out").
void writeTally(MapWriter& w, const std::string& prefix, const Broker::Tally& t, int64_t intervalMs, int64_t now) {
    auto [rm, rb] = intervalMs > 0 ? t.rate(now, intervalMs) : std::pair<int64_t, int64_t>{0, 0};
    w.int64((prefix + "mct").c_str(), t.count)
        .int64((prefix + "msz").c_str(), t.size)
        .int64((prefix + "rm").c_str(), rm)
        .int64((prefix + "rb").c_str(), rb);
}

// Which producers or consumers a request asks for.
struct ClientFilter {
    int destType = 0;
    std::string dest;
    std::optional<std::string> user;
    int64_t conid = 0;

    explicit ClientFilter(const Fields& body) {
        if (body.has("dn")) {
            destType = static_cast<int>(body.integer("dt").value_or(0));
            if (destType != kQueue && destType != kTopic) throw AdminError(VEXA_INVALID_ARG, "invalid destination type");
            dest = *body.text("dn");
        }
        user = body.text("user");
        conid = body.integer("connid").value_or(0);
    }

    bool accepts(int64_t id, const std::string& who, int type, const std::string& name) const {
        if (conid != 0 && id != conid) return false;
        if (user && who != *user) return false;
        if (destType != 0 && (type != destType || (name != dest && !wildcardMatch(dest, name)))) return false;
        return true;
    }
};

// One "c%d" entry: who, where, the counters and, when asked for, the breakdown
// ("t%d" and "q%d" maps counted by `tn` and `qn`).
template <typename Breakdown>
OwnedMsg clientEntry(const Broker& b, int64_t conid, int type, const std::string& dest, const Broker::Tally& sent,
                     const Breakdown* breakdown, int64_t intervalMs, int64_t now) {
    OwnedMsg m = newMapMessage();
    MapWriter w(m.get());
    auto c = b.connections.find(conid);
    w.int64("connID", conid).text("un", c == b.connections.end() ? "" : c->second.user);
    w.int32("dt", type).text("dn", dest);
    writeTally(w, "", sent, intervalMs, now);
    if (breakdown == nullptr) return m;
    int32_t counts[3] = {0, 0, 0};
    for (const auto& [key, tally] : *breakdown) {
        const auto& [destType, name] = key;
        OwnedMsg entry = newMapMessage();
        MapWriter ew(entry.get());
        ew.text("dn", name);
        writeTally(ew, "", tally, intervalMs, now);
        char prefix = destType == kTopic ? 't' : 'q';
        w.map((prefix + std::to_string(counts[destType]++)).c_str(), std::move(entry));
    }
    w.int32("tn", counts[kTopic]).int32("qn", counts[kQueue]);
    return m;
}

void clientStatistics(State& state, const Request& req, Outcome& out, bool consumers) {
    ClientFilter filter(req.body);
    int64_t intervalMs = rateInterval(state);
    bool detailed = (state.settings.number("detailed_statistics") & (consumers ? kDetailConsumers : kDetailProducers)) != 0 &&
                    !req.props.boolean("total").value_or(false);
    Broker& b = req.call.broker;
    int64_t now = steadyMillis();
    MapWriter w(out.body.get());
    int32_t n = 0;
    std::lock_guard lock(b.mu);
    if (intervalMs > 0) b.statIntervalMs = intervalMs;
    auto add = [&](OwnedMsg entry) { w.map(("c" + std::to_string(n++)).c_str(), std::move(entry)); };
    if (consumers) {
        for (const auto& [id, c] : b.consumers) {
            auto conn = b.connections.find(c.conid);
            std::string user = conn == b.connections.end() ? "" : conn->second.user;
            if (!filter.accepts(c.conid, user, c.destType, c.dest)) continue;
            add(clientEntry(b, c.conid, c.destType, c.dest, c.sent, detailed ? &c.sentTo : nullptr, intervalMs, now));
        }
    } else {
        for (const auto& [id, p] : b.producerTable) {
            auto conn = b.connections.find(p.conid);
            std::string user = conn == b.connections.end() ? "" : conn->second.user;
            if (!filter.accepts(p.conid, user, p.destType, p.dest)) continue;
            add(clientEntry(b, p.conid, p.destType, p.dest, p.sent, detailed ? &p.sentTo : nullptr, intervalMs, now));
        }
    }
    w.int32("n", n);
    out.props.emplace_back("rate", intervalMs / 1000);
}

void destinationStatistics(State& state, const Request& req, Outcome& out) {
    int64_t type = req.body.integer("dt").value_or(0);
    if (type != kQueue && type != kTopic) throw AdminError(VEXA_INVALID_ARG, "invalid destination type");
    std::string pattern = req.body.text("pattern").value_or(">");
    int64_t intervalMs = rateInterval(state);
    Broker& b = req.call.broker;
    int64_t now = steadyMillis();
    // Configured destinations count too, before any traffic made them live.
    std::map<std::string, std::pair<Broker::Tally, Broker::Tally>> shown;
    for (const auto& [name, config] : state.dests.of(static_cast<int>(type)))
        if (name.find_first_of("*>") == std::string::npos && wildcardMatch(pattern, name)) shown[name];
    {
        std::lock_guard lock(b.mu);
        if (intervalMs > 0) b.statIntervalMs = intervalMs;
        for (const auto& [key, d] : b.dests) {
            if (key.first != type || !wildcardMatch(pattern, d.name)) continue;
            shown[d.name] = {d.in, d.out};
        }
    }
    MapWriter w(out.body.get());
    for (const auto& [name, tallies] : shown) {
        OwnedMsg entry = newMapMessage();
        MapWriter ew(entry.get());
        writeTally(ew, "in", tallies.first, intervalMs, now);
        writeTally(ew, "out", tallies.second, intervalMs, now);
        w.map(name.c_str(), std::move(entry));
    }
    out.props.emplace_back("rate", intervalMs / 1000);
}

// Routes carry no messages on this server (it never connects them): a
// configured route's figures are all 0.
void routeStatistics(State& state, const Request& req, Outcome& out) {
    auto name = req.body.text("name");
    if (!name || name->empty()) throw AdminError(VEXA_INVALID_ARG, "route name not specified");
    bool found = state.routes.count(*name) > 0;
    int64_t intervalMs = rateInterval(state);
    out.props.emplace_back("found", found);
    out.props.emplace_back("rate", intervalMs / 1000);
    if (!found) return;
    OwnedMsg route = newMapMessage();
    MapWriter rw(route.get());
    Broker::Tally none;
    writeTally(rw, "in", none, intervalMs, 0);
    writeTally(rw, "out", none, intervalMs, 0);
    OwnedMsg stats = newMapMessage();
    MapWriter(stats.get()).int32("tn", 0).int32("qn", 0);
    rw.map("stats", std::move(stats));
    MapWriter(out.body.get()).map("r0", std::move(route));
}

}  // namespace

void addStatisticsCommands(CommandTable& table) {
    table[160] = [](State& s, const Request& r, Outcome& o) { clientStatistics(s, r, o, false); };
    table[161] = [](State& s, const Request& r, Outcome& o) { clientStatistics(s, r, o, true); };
    table[162] = destinationStatistics;
    table[163] = routeStatistics;
}

}  // namespace vexts::admin
