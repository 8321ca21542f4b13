/*
 * Handles the destination admin commands and the destination lines of the configuration file.
 * Configured destinations live in state.dests, one table per kind. View merges them with the
 * broker's live traffic and temporary destinations into one table ordered by name, and writes each
 * entry with flags and values inherited from configured wildcard parents. readDestinationWords and
 * destinationWords turn a DestConfig into config words and back, and applyProperties applies
 * request fields; both paths end in invalidProperties. Each command builds a fresh View, and
 * commands that alter the configuration tables set out.changed.
 */
#include "admin/destinations.h"

#include "admin/engine.h"
#include "broker.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <optional>

namespace vexts::admin {

namespace {

// Splits a name at every dot and keeps empty elements; e.g. a..b gives a, an empty element and b,
// and an empty name gives one empty element.
std::vector<std::string> elements(const std::string& name) {
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        size_t dot = name.find('.', start);
        out.push_back(name.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
        if (dot == std::string::npos) return out;
        start = dot + 1;
    }
}

bool equalNoCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

bool hasControl(const std::string& s) {
    // Bytes below 0x20 and DEL count as control characters.
    return std::any_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

const char* kindName(int type) { return type == kTopic ? "Topic" : "Queue"; }

}  // namespace

// Matches element by element: * stands for exactly one element, and > as the last element stands
// for one or more remaining elements. E.g. a.> matches a.b and a.b.c but not a, and a.* matches
// a.b but not a.b.c. A > that is not last is compared as plain text.
bool wildcardMatch(const std::string& pattern, const std::string& name) {
    std::vector<std::string> p = elements(pattern), n = elements(name);
    for (size_t i = 0; i < p.size(); ++i) {
        if (p[i] == ">" && i + 1 == p.size()) return n.size() > i;
        if (i >= n.size()) return false;
        if (p[i] != "*" && p[i] != n[i]) return false;
    }
    return p.size() == n.size();
}

bool validDestinationName(const std::string& name) {
    // Names are 1 to 254 bytes with no control characters. Every element must be non-empty, > may
    // appear only as the last element, and * or > only as a whole element; e.g. a.b*, a..b and
    // a.>.c are all refused.
    if (name.empty() || name.size() > 254 || hasControl(name)) return false;
    std::vector<std::string> e = elements(name);
    for (size_t i = 0; i < e.size(); ++i) {
        const std::string& x = e[i];
        if (x.empty()) return false;
        if (x == ">" && i + 1 != e.size()) return false;
        if (x != "*" && x != ">" && x.find_first_of("*>") != std::string::npos) return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Configuration file words

std::vector<std::string> destinationWords(const DestConfig& d) {
    // Writes only what differs from the defaults, in a fixed order that readDestinationWords reads
    // back; false flags and zero values are left out.
    std::vector<std::string> w{d.type == kTopic ? "topic" : "queue", d.name};
    auto flag = [&](bool on, const char* word) {
        if (on) w.emplace_back(word);
    };
    auto value = [&](int64_t v, const char* word) {
        if (v != 0) w.push_back(std::string(word) + "=" + std::to_string(v));
    };
    flag(d.secure, "secure");
    flag(d.failsafe, "failsafe");
    flag(d.global, "global");
    flag(d.exclusive, "exclusive");
    flag(d.senderName, "sender_name");
    flag(d.senderNameEnforced, "sender_name_enforced");
    // Trace bit 2 marks body tracing and is written as trace=body.
    if (d.trace != 0) w.emplace_back((d.trace & 2) ? "trace=body" : "trace");
    value(d.maxBytes, "maxbytes");
    value(d.maxMsgs, "maxmsgs");
    if (d.overflowPolicy != 0)
        w.push_back(std::string("overflowPolicy=") + (d.overflowPolicy == 1 ? "discardOld" : "rejectIncoming"));
    value(d.flowControl, "flowControl");
    // prefetch -1 means none, and expiration -1 stands for an explicit 0. readDestinationWords
    // maps expiration=0 back to -1, so a stored 0 keeps meaning not set.
    if (d.prefetch == -1) w.emplace_back("prefetch=none");
    value(d.prefetch > 0 ? d.prefetch : 0, "prefetch");
    value(d.maxRedelivery, "maxRedelivery");
    if (d.expiration == -1) w.emplace_back("expiration=0");
    value(d.expiration > 0 ? d.expiration : 0, "expiration");
    for (const auto& t : d.imports) w.push_back("import=" + t);
    for (const auto& t : d.exports) w.push_back("export=" + t);
    return w;
}

namespace {

// The whole text must be a decimal integer within [low, high]; e.g. 12x, an empty text, or 0 with
// low 1 are refused.
bool readNumber(const std::string& text, int64_t low, int64_t high, int64_t* out) {
    int64_t v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || v < low || v > high) return false;
    *out = v;
    return true;
}

// Empty items and items equal without regard to case are dropped, so the first spelling in the
// list wins.
void addListItem(std::vector<std::string>& list, const std::string& item) {
    if (item.empty()) return;
    for (const auto& x : list)
        if (equalNoCase(x, item)) return;
    list.push_back(item);
}

// Checks a destination's properties as a whole; the reason when refused.
std::optional<std::string> invalidProperties(const DestConfig& d) {
    if (d.type == kTopic && d.exclusive) return "exclusive is a queue property";
    if (d.type == kTopic && d.maxRedelivery != 0) return "topics do not support maxRedelivery";
    if (d.type == kTopic && d.prefetch == -1) return "topics do not support prefetch=none";
    if (d.type == kQueue && !d.exports.empty()) return "queues do not support export";
    if (d.senderName && d.senderNameEnforced) return "sender_name and sender_name_enforced exclude each other";
    if (d.maxBytes < 0 || d.maxMsgs < 0 || d.flowControl < 0) return "limits must not be negative";
    if (d.overflowPolicy < 0 || d.overflowPolicy > 2) return "invalid overflowPolicy";
    if (d.prefetch < -1) return "invalid prefetch";
    if (d.maxRedelivery < 0) return "invalid maxRedelivery";
    if (d.expiration < -1) return "invalid expiration";
    // trace is 0 for off, 1 for on and 3 for on with body; 2 on its own is refused.
    if (d.trace != 0 && d.trace != 1 && d.trace != 3) return "invalid trace";
    for (const auto* list : {&d.imports, &d.exports})
        for (const auto& t : *list)
            if (hasControl(t)) return "invalid transport name";
    return std::nullopt;
}

}  // namespace

// Each word is key or key=value. A flag given a value such as secure=1, an unknown key, or a
// number outside its range fails with the whole word in why. A repeated key overwrites the earlier
// one, except import and export, which add to their lists.
bool readDestinationWords(int type, const std::vector<std::string>& words, DestConfig* out, std::string* why) {
    if (words.empty() || !validDestinationName(words[0])) {
        *why = "invalid destination name";
        return false;
    }
    DestConfig d;
    d.name = words[0];
    d.type = type;
    for (size_t i = 1; i < words.size(); ++i) {
        const std::string& w = words[i];
        size_t eq = w.find('=');
        std::string key = w.substr(0, eq), val = eq == std::string::npos ? "" : w.substr(eq + 1);
        bool hasValue = eq != std::string::npos;
        int64_t n = 0;
        bool ok = true;
        if (!hasValue && key == "secure") d.secure = true;
        else if (!hasValue && key == "failsafe") d.failsafe = true;
        else if (!hasValue && key == "global") d.global = true;
        else if (!hasValue && key == "exclusive") d.exclusive = true;
        else if (!hasValue && key == "sender_name") d.senderName = true;
        else if (!hasValue && key == "sender_name_enforced") d.senderNameEnforced = true;
        else if (!hasValue && key == "trace") d.trace = 1;
        else if (key == "trace" && val == "body") d.trace = 3;
        else if (key == "maxbytes" && (ok = readNumber(val, 1, INT64_MAX, &n))) d.maxBytes = n;
        else if (key == "maxmsgs" && (ok = readNumber(val, 1, INT64_MAX, &n))) d.maxMsgs = n;
        else if (key == "flowControl" && (ok = readNumber(val, 1, INT64_MAX, &n))) d.flowControl = n;
        else if (key == "overflowPolicy" && val == "discardOld") d.overflowPolicy = 1;
        else if (key == "overflowPolicy" && val == "rejectIncoming") d.overflowPolicy = 2;
        else if (key == "prefetch" && val == "none") d.prefetch = -1;
        else if (key == "prefetch" && (ok = readNumber(val, 1, INT32_MAX, &n))) d.prefetch = static_cast<int32_t>(n);
        else if (key == "maxRedelivery" && (ok = readNumber(val, 1, INT32_MAX, &n)))
            d.maxRedelivery = static_cast<int32_t>(n);
        else if (key == "expiration" && (ok = readNumber(val, 0, INT64_MAX, &n))) d.expiration = n == 0 ? -1 : n;
        else if (key == "import" && hasValue && !val.empty()) addListItem(d.imports, val);
        else if (key == "export" && hasValue && !val.empty()) addListItem(d.exports, val);
        else ok = false;
        // A failed readNumber has already set ok to false, so the word falls through every later
        // test and is reported here.
        if (!ok) {
            *why = "invalid property '" + w + "'";
            return false;
        }
    }
    // Rules that span several properties are checked after every word is read, so word order does
    // not matter.
    if (auto bad = invalidProperties(d)) {
        *why = *bad;
        return false;
    }
    *out = std::move(d);
    return true;
}

// ---------------------------------------------------------------------------
// What the server knows of the destinations of one kind right now

namespace {

// One destination in the view: its configuration if there is one, its live traffic if the broker
// reports it, and the owning connection if it is temporary.
struct Known {
    std::string name;
    const DestConfig* config = nullptr;
    std::optional<DestTraffic> traffic;
    int64_t ownerConid = 0;

    bool temporary() const { return traffic && traffic->temporary; }
    // Dynamic means known to the broker, without configuration, and not temporary.
    bool dynamic() const { return config == nullptr && !temporary(); }
    // Bit of the listing's permType: 1 temporary, 2 static, 4 dynamic.
    int kindBit() const { return temporary() ? 1 : config ? 2 : 4; }
};

class View {
public:
    // Configured names are added first, then the broker's destinations of this type except the
    // admin queue, merged by name. brokerDestinations is called before the broker lock is taken
    // here; the lock is then held only to look up temporary owners.
    View(const State& state, Broker& broker, int type) : state_(state), type_(type) {
        for (const auto& [name, cfg] : state.dests.of(type)) known_[name].config = &cfg;
        for (auto& t : brokerDestinations(broker)) {
            if (t.type != type || t.name == kAdminQueue) continue;
            Known& k = known_[t.name];
            k.traffic = std::move(t);
        }
        std::lock_guard lock(broker.mu);
        for (auto& [name, k] : known_) {
            k.name = name;
            auto it = broker.tempDests.find(name);
            // ownerConid stays 0 when the temporary destination is no longer in tempDests.
            if (k.temporary() && it != broker.tempDests.end()) k.ownerConid = it->second.conid;
        }
    }

    const Known* find(const std::string& name) const {
        auto it = known_.find(name);
        return it == known_.end() ? nullptr : &it->second;
    }
    const std::map<std::string, Known>& all() const { return known_; }

    // The configured wildcard destinations above `name`, nearest first.
    std::vector<const DestConfig*> parents(const std::string& name) const {
        std::vector<const DestConfig*> out;
        for (const auto& [n, cfg] : state_.dests.of(type_))
            if (n != name && wildcardMatch(n, name)) out.push_back(&cfg);
        // Nearest first means more elements, then more literal elements; e.g. for a.b.c the order
        // is a.b.* (3, 2), a.*.* (3, 1), a.> (2, 1) and > (1, 0). stable_sort keeps map order
        // among equal weights.
        auto weight = [](const DestConfig* d) {
            auto e = elements(d->name);
            auto literal = std::count_if(e.begin(), e.end(), [](const std::string& x) { return x != "*" && x != ">"; });
            return std::pair<size_t, long>(e.size(), literal);
        };
        std::stable_sort(out.begin(), out.end(),
                         [&](const DestConfig* a, const DestConfig* b) { return weight(a) > weight(b); });
        return out;
    }

    // props gets bit 1 for a temporary destination and bit 2 for a configured one. Each flag sets
    // its bit when it is on here or on any parent, and also sets the next bit when it comes only
    // from a parent; e.g. secure set only on a parent sets bits 13 and 14. Exclusive is reported
    // only for queues.
    void writeInfo(const Known& k, MapWriter& w) const {
        const DestConfig* own = k.config;
        std::vector<const DestConfig*> up = parents(k.name);
        int32_t props = 0, propsex = 0;
        if (k.temporary()) props |= 1 << 1;
        if (own != nullptr) props |= 1 << 2;
        auto flag = [&](bool DestConfig::*member, int setBit) {
            bool mine = own != nullptr && own->*member;
            bool inherited = std::any_of(up.begin(), up.end(), [&](const DestConfig* p) { return p->*member; });
            if (mine || inherited) props |= 1 << setBit;
            if (!mine && inherited) props |= 1 << (setBit + 1);
        };
        if (type_ == kQueue) flag(&DestConfig::exclusive, 7);
        flag(&DestConfig::failsafe, 9);
        flag(&DestConfig::global, 11);
        flag(&DestConfig::secure, 13);
        flag(&DestConfig::senderName, 24);
        flag(&DestConfig::senderNameEnforced, 26);
        // A valued property: this destination's own value, else the nearest parent's.
        auto value = [&](auto DestConfig::*member, int32_t& bits, int bit) {
            using T = std::remove_reference_t<decltype(own->*member)>;
            // A value of 0 counts as unset both here and on parents, so a parent's value shows
            // through; its bit marks the value as taken from a parent.
            if (own != nullptr && own->*member != 0) return static_cast<T>(own->*member);
            for (const DestConfig* p : up)
                if (p->*member != 0) {
                    bits |= 1 << bit;
                    return static_cast<T>(p->*member);
                }
            return T{0};
        };
        int64_t mb = value(&DestConfig::maxBytes, props, 17);
        int32_t pf = value(&DestConfig::prefetch, props, 18);
        // With no prefetch anywhere, the default of the kind is shown and marked with the
        // inherited bit 18.
        if (pf == 0) {
            pf = type_ == kTopic ? kDefaultTopicPrefetch : kDefaultQueuePrefetch;
            props |= 1 << 18;
        }
        int64_t fcs = value(&DestConfig::flowControl, propsex, 0);
        int32_t mrd = type_ == kQueue ? value(&DestConfig::maxRedelivery, propsex, 1) : 0;
        int8_t mtr = value(&DestConfig::trace, propsex, 2);
        int64_t expy = value(&DestConfig::expiration, propsex, 3);
        int64_t mm = value(&DestConfig::maxMsgs, propsex, 4);
        int32_t op = value(&DestConfig::overflowPolicy, propsex, 5);

        // A destination without live traffic reports zero counts.
        DestTraffic t = k.traffic.value_or(DestTraffic{});
        w.text("dn", k.name).int32("props", props).int32("propsex", propsex);
        w.int32("cc", static_cast<int32_t>(t.consumers)).int32("cd", static_cast<int32_t>(t.durables));
        w.int64("nm", t.pendingCount).int64("ps", t.pendingSize);
        if (type_ == kQueue) w.int64("npm", t.outCount);
        w.int64("mb", mb).int64("mm", mm).int32("op", op).int64("fcs", fcs).int32("pf", pf);
        if (type_ == kQueue) w.int32("mrd", mrd);
        w.byte("mtr", mtr).int64("expy", expy);
        if (k.temporary()) w.int64("crid", k.ownerConid);
        if (type_ == kTopic) w.int64("inct", t.inCount).int64("insz", t.inSize).int64("outct", t.outCount).int64("outsz", t.outSize);
        writeList(w, "implist", own, up, &DestConfig::imports);
        if (type_ == kTopic) writeList(w, "explist", own, up, &DestConfig::exports);
    }

private:
    // Uses this destination's own list when it is not empty, else the nearest parent's non-empty
    // list with inh true. It is written as t0, t1, ... under field, and nothing is written when no
    // list applies.
    static void writeList(MapWriter& w, const char* field, const DestConfig* own, const std::vector<const DestConfig*>& up,
                          std::vector<std::string> DestConfig::*member) {
        const std::vector<std::string>* list = nullptr;
        bool inherited = false;
        if (own != nullptr && !(own->*member).empty()) {
            list = &(own->*member);
        } else {
            for (const DestConfig* p : up)
                if (!(p->*member).empty()) {
                    list = &(p->*member);
                    inherited = true;
                    break;
                }
        }
        if (list == nullptr) return;
        OwnedMsg m = newMapMessage();
        MapWriter lw(m.get());
        lw.boolean("inh", inherited);
        for (size_t i = 0; i < list->size(); ++i) lw.text(("t" + std::to_string(i)).c_str(), (*list)[i]);
        w.map(field, std::move(m));
    }

    const State& state_;
    int type_;
    std::map<std::string, Known> known_;
};

// ---------------------------------------------------------------------------
// Reading requests

int requireType(const Fields& body) {
    // dt must be queue or topic; a missing dt or any other value is refused.
    auto dt = body.integer("dt");
    if (!dt || (*dt != kQueue && *dt != kTopic)) throw AdminError(VEXA_INVALID_ARG, "invalid destination type");
    return static_cast<int>(*dt);
}

std::string requireName(const Fields& body) {
    auto dn = body.text("dn");
    if (!dn || dn->empty()) throw AdminError(VEXA_INVALID_ARG, "destination name not specified");
    return *dn;
}

// Reads t0, t1, ... up to the first missing index, so a gap ends the list; empty items and items
// equal without case are dropped.
std::vector<std::string> readList(const Fields& m) {
    std::vector<std::string> out;
    for (int i = 0;; ++i) {
        auto t = m.text(("t" + std::to_string(i)).c_str());
        if (!t) return out;
        addListItem(out, *t);
    }
}

// Applies the property fields of a create or property request: op 0 sets
// (the request states the whole set), 1 adds what is named, -1 clears it.
void applyProperties(const Fields& body, int op, DestConfig& d) {
    auto flag = [&](const char* field, bool DestConfig::*member) {
        // With op -1, any flag field present clears its flag, whatever value it carries.
        if (auto v = body.boolean(field)) d.*member = op < 0 ? false : *v;
    };
    flag("secure", &DestConfig::secure);
    flag("failsafe", &DestConfig::failsafe);
    flag("global", &DestConfig::global);
    flag("exclusive", &DestConfig::exclusive);
    flag("sname", &DestConfig::senderName);
    flag("snameenf", &DestConfig::senderNameEnforced);
    auto number = [&](const char* field, auto DestConfig::*member) {
        using T = std::remove_reference_t<decltype(d.*member)>;
        if (auto v = body.integer(field)) {
            // A value outside the range of the member's type is refused rather than narrowed.
            if (*v < std::numeric_limits<T>::min() || *v > std::numeric_limits<T>::max())
                throw AdminError(VEXA_INVALID_ARG, std::string("invalid value of '") + field + "'");
            d.*member = op < 0 ? T{0} : static_cast<T>(*v);
        }
    };
    number("mtr", &DestConfig::trace);
    number("mb", &DestConfig::maxBytes);
    number("mm", &DestConfig::maxMsgs);
    number("op", &DestConfig::overflowPolicy);
    number("fcs", &DestConfig::flowControl);
    number("pf", &DestConfig::prefetch);
    number("mrd", &DestConfig::maxRedelivery);
    number("expy", &DestConfig::expiration);
    auto list = [&](const char* field, std::vector<std::string> DestConfig::*member) {
        auto m = body.map(field);
        if (!m) return;
        std::vector<std::string> items = readList(*m);
        auto& target = d.*member;
        // op 0 replaces the list and 1 adds new items. With -1, an empty list clears the whole
        // list, and otherwise only the named items are removed, compared without case.
        if (op == 0) {
            target = items;
        } else if (op > 0) {
            for (const auto& x : items) addListItem(target, x);
        } else if (items.empty()) {
            target.clear();
        } else {
            std::erase_if(target, [&](const std::string& x) {
                return std::any_of(items.begin(), items.end(), [&](const std::string& y) { return equalNoCase(x, y); });
            });
        }
    };
    list("implist", &DestConfig::imports);
    list("explist", &DestConfig::exports);
    // The combined result is checked last, after every field has been applied.
    if (auto bad = invalidProperties(d)) throw AdminError(VEXA_INVALID_ARG, *bad);
}

std::string notFound(int type, const std::string& name) {
    return std::string(kindName(type)) + " '" + name + "' not found";
}

// ---------------------------------------------------------------------------
// The commands

void showOne(State& state, const Request& req, Outcome& out) {
    int type = requireType(req.body);
    std::string name = requireName(req.body);
    View view(state, req.call.broker, type);
    const Known* k = view.find(name);
    out.props.emplace_back("found", k != nullptr);
    if (k == nullptr) return;
    MapWriter w(out.body.get());
    view.writeInfo(*k, w);
    w.map("aset", jndiNamesOf(state, type, name));
}

void showMany(State& state, const Request& req, Outcome& out) {
    int type = requireType(req.body);
    // The default pattern > matches every name, and permType defaults to 7, which covers all three
    // kinds.
    std::string pattern = req.body.text("pattern").value_or(">");
    int64_t kinds = req.body.integer("permType").value_or(7);
    View view(state, req.call.broker, type);
    MapWriter w(out.body.get());
    for (const auto& [name, k] : view.all()) {
        // Entries whose kind bit is missing from permType are hidden; e.g. permType 2 lists only
        // static destinations.
        if (!(kinds & k.kindBit()) || !wildcardMatch(pattern, name)) continue;
        OwnedMsg entry = newMapMessage();
        MapWriter ew(entry.get());
        view.writeInfo(k, ew);
        w.map(name.c_str(), std::move(entry));
    }
}

void create(State& state, const Request& req, Outcome& out) {
    int type = requireType(req.body);
    std::string name = requireName(req.body);
    // Besides the usual name rules, names starting with $TMP$ or $sys. cannot be created.
    if (!validDestinationName(name) || name.rfind("$TMP$", 0) == 0 || name.rfind("$sys.", 0) == 0)
        throw AdminError(VEXA_INVALID_NAME, "invalid destination name '" + name + "'");
    auto& table = state.dests.of(type);
    if (table.count(name)) throw AdminError(VEXA_ALREADY_EXISTS, std::string(kindName(type)) + " '" + name + "' already exists");
    DestConfig d;
    d.name = name;
    d.type = type;
    // create applies the request in add mode (op 1) to an empty configuration.
    applyProperties(req.body, 1, d);
    View view(state, req.call.broker, type);
    const Known* live = view.find(name);
    // promoted is true when the name is already live as a dynamic destination before its
    // configuration entry is added.
    bool promoted = live != nullptr && live->dynamic();
    table.emplace(name, std::move(d));
    MapWriter(out.body.get()).boolean("promoted", promoted);
    out.changed = true;
}

void changeProperties(State& state, const Request& req, Outcome& out) {
    int type = requireType(req.body);
    std::string name = requireName(req.body);
    // pop defaults to 0, which replaces the whole property set.
    int64_t op = req.body.integer("pop").value_or(0);
    if (op < -1 || op > 1) throw AdminError(VEXA_INVALID_ARG, "invalid property operation");
    auto& table = state.dests.of(type);
    auto it = table.find(name);
    out.props.emplace_back("found", it != table.end());
    if (it == table.end()) return;
    DestConfig d;
    if (op == 0) {
        d.name = name;
        d.type = type;
    } else {
        d = it->second;
    }
    // d is a copy, or a fresh entry for op 0, so a throw from applyProperties leaves the stored
    // configuration untouched.
    applyProperties(req.body, static_cast<int>(op), d);
    // changed is set only when the result differs from what was stored.
    if (!(d == it->second)) out.changed = true;
    it->second = std::move(d);
}

void purgeOne(State& state, const Request& req, Outcome& out) {
    int type = requireType(req.body);
    std::string name = requireName(req.body);
    View view(state, req.call.broker, type);
    if (view.find(name) == nullptr) throw AdminError(VEXA_NOT_FOUND, notFound(type, name));
    // Any destination the view knows can be purged, whether configured, live or temporary.
    brokerPurge(req.call.broker, name, type);
    out.props.emplace_back("found", true);
}

void purgeAll(State& state, const Request& req, Outcome&) {
    int type = requireType(req.body);
    std::string pattern = req.body.text("pattern").value_or(">");
    View view(state, req.call.broker, type);
    // Temporary destinations that match the pattern are purged too, whereas deleteAll skips them.
    for (const auto& [name, k] : view.all())
        if (wildcardMatch(pattern, name)) brokerPurge(req.call.broker, name, type);
}

// Removes a destination that is not temporary; whether it was configured.
bool remove(State& state, Broker& broker, const Known& k, int type) {
    // The broker drops the destination whether or not it was configured; the return value tells
    // whether a configuration entry went with it, and only that changes the file.
    brokerDropDestination(broker, k.name, type);
    return state.dests.of(type).erase(k.name) > 0;
}

void deleteOne(State& state, const Request& req, Outcome& out) {
    int type = requireType(req.body);
    std::string name = requireName(req.body);
    View view(state, req.call.broker, type);
    const Known* k = view.find(name);
    if (k == nullptr) throw AdminError(VEXA_NOT_FOUND, notFound(type, name));
    if (k->temporary())
        throw AdminError(VEXA_NOT_PERMITTED, std::string("cannot delete temporary ") + (type == kTopic ? "topic" : "queue") +
                                                 " '" + name + "'");
    if (remove(state, req.call.broker, *k, type)) out.changed = true;
    out.props.emplace_back("found", true);
}

void deleteAll(State& state, const Request& req, Outcome& out) {
    int type = requireType(req.body);
    std::string pattern = req.body.text("pattern").value_or(">");
    View view(state, req.call.broker, type);
    bool found = false;
    for (const auto& [name, k] : view.all()) {
        // Temporary destinations are never removed here; found becomes true when any non-temporary
        // name matches.
        if (k.temporary() || !wildcardMatch(pattern, name)) continue;
        found = true;
        if (remove(state, req.call.broker, k, type)) out.changed = true;
    }
    out.props.emplace_back("found", found);
}

}  // namespace

// Registers the destination command handlers under their request codes.
void addDestinationCommands(CommandTable& table) {
    table[10] = showOne;
    table[12] = showMany;
    table[13] = changeProperties;
    table[14] = purgeOne;
    table[15] = purgeAll;
    table[16] = deleteOne;
    table[17] = deleteAll;
    table[18] = create;
}

}  // namespace vexts::admin
