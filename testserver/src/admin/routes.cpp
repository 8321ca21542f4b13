/*
 * Carries out the administrative route commands over `state.routes` and reads and writes routes as
 * "route NAME ..." configuration lines. A route is a PropertySet together with selectors keyed by
 * (outgoing, topic), which travel in requests and in the file as "EXPT:topic" or "IMPT:topic"
 * fields. Create, change and the file reader all go through the property code for their values,
 * and every stored route keeps a URL. addRouteCommands binds each handler to its request code in
 * the command table.
 */
#include "admin/routes.h"

#include "admin/engine.h"
#include "broker.h"

#include <algorithm>
#include <optional>

namespace vexts::admin {

namespace {

const char kOutgoing[] = "EXPT:";
const char kIncoming[] = "IMPT:";

bool hasControl(const std::string& s) {
    return std::any_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

// "EXPT:topic" or "IMPT:topic": the direction and the topic.
std::optional<std::pair<bool, std::string>> selectorField(const std::string& field) {
    // The prefix must be followed by at least one character of topic. The first member of the pair
    // is true for "EXPT:" (outgoing); comparing pointers works because `prefix` is one of the two
    // arrays themselves.
    for (const char* prefix : {kOutgoing, kIncoming}) {
        std::string p = prefix;
        if (field.size() > p.size() && field.compare(0, p.size(), p) == 0) return std::pair{prefix == kOutgoing, field.substr(p.size())};
    }
    return std::nullopt;
}

// Given to readPropertyUpdate as its `ignore`, so the name and selector fields are not refused as
// unknown properties.
bool notAProperty(const std::string& field) { return field == "name" || selectorField(field).has_value(); }

std::string requireName(const Fields& body) {
    auto name = body.text("name");
    if (!name || name->empty()) throw AdminError(VEXA_INVALID_ARG, "route name not specified");
    // A name is 1 to 255 characters long, with no control characters, spaces, quotes or '='.
    // readRouteLine holds names from the file to the same rule.
    if (name->size() > 255 || hasControl(*name) || name->find_first_of(" \"=") != std::string::npos)
        throw AdminError(VEXA_INVALID_NAME, "invalid route name '" + *name + "'");
    return *name;
}

std::string notFound(const std::string& name) { return "Route '" + name + "' not found"; }

// The selectors a request names, checked.
std::map<std::pair<bool, std::string>, std::string> readSelectors(const Fields& body) {
    std::map<std::pair<bool, std::string>, std::string> out;
    for (const std::string& field : body.names()) {
        auto key = selectorField(field);
        if (!key) continue;
        const std::string& topic = key->second;
        // An '=' in the topic is refused because routeLines writes "EXPT:topic=selector" and
        // readRouteLine splits that word at its first '='.
        if (!validDestinationName(topic) || topic.find('=') != std::string::npos)
            throw AdminError(VEXA_INVALID_NAME, "invalid topic name '" + topic + "'");
        auto selector = body.text(field.c_str());
        if (!selector || hasControl(*selector))
            throw AdminError(VEXA_INVALID_ARG, "invalid selector of topic '" + topic + "'");
        out[*key] = *selector;
    }
    return out;
}

const std::string* urlOf(const PropertySet& p) {
    auto it = p.values.find("url");
    // Null when there is no url, or when the value under "url" is not text.
    return it == p.values.end() ? nullptr : std::get_if<std::string>(&it->second);
}

OwnedMsg routeInfo(const std::string& name, const RouteConfig& r) {
    OwnedMsg m = newMapMessage();
    MapWriter w(m.get());
    w.text("name", name);
    writeProperties(w, r.props);
    // A zone type of 0 is dropped from the set as unset, so it is written here to keep the field
    // in every reply.
    if (!r.props.values.count("zoneType")) w.shortv("zoneType", 0);
    // A route here is never connected: the active, stalled and connection id fields are fixed, and
    // only `suspended` reflects state.
    w.boolean("static", true).boolean("active", false).boolean("stalled", false).boolean("suspended", r.suspended);
    w.int64("connid", 0).int64("stime", r.createdMs).int64("ctime", wallMillis());
    int n = 0;
    // Selectors are written as "sel0", "sel1".. in map order, so every incoming (false) selector
    // comes before the outgoing ones.
    for (const auto& [key, selector] : r.selectors) {
        OwnedMsg entry = newMapMessage();
        MapWriter(entry.get()).text("topic", key.second).text("sel", selector).boolean("out", key.first);
        w.map(("sel" + std::to_string(n++)).c_str(), std::move(entry));
    }
    return m;
}

void createRoute(State& state, const Request& req, Outcome& out) {
    std::string name = requireName(req.body);
    RouteConfig r;
    applyPropertyUpdate(r.props, readPropertyUpdate(req.body, PropertyOwner::Route, notAProperty), PropertyChange::Add);
    r.selectors = readSelectors(req.body);
    // Checked after the merge, so a url given as empty text was already dropped and counts as
    // missing.
    if (urlOf(r.props) == nullptr) throw AdminError(VEXA_INVALID_ARG, "route URL not specified");
    // Every check on the request comes before the check for an existing name, so a bad request is
    // reported as such even when the name is taken.
    if (state.routes.count(name)) throw AdminError(VEXA_ALREADY_EXISTS, "Route '" + name + "' already exists");
    r.createdMs = wallMillis();
    state.routes.emplace(name, std::move(r));
    MapWriter(out.body.get()).boolean("promoted", false);
    out.changed = true;
}

void deleteRoute(State& state, const Request& req, Outcome& out) {
    std::string name = requireName(req.body);
    if (!state.routes.erase(name)) throw AdminError(VEXA_NOT_FOUND, notFound(name));
    out.props.emplace_back("found", true);
    out.changed = true;
}

void showRoutes(State& state, const Request&, Outcome& out) {
    MapWriter w(out.body.get());
    int32_t n = 0;
    // Entries "r0".. in name order, followed by their count under "n".
    for (const auto& [name, r] : state.routes) w.map(("r" + std::to_string(n++)).c_str(), routeInfo(name, r));
    w.int32("n", n);
}

void showRoute(State& state, const Request& req, Outcome& out) {
    std::string name = requireName(req.body);
    auto it = state.routes.find(name);
    // An unknown name is not an error here: the reply only says found=false and keeps its body.
    out.props.emplace_back("found", it != state.routes.end());
    if (it == state.routes.end()) return;
    OwnedMsg info = routeInfo(name, it->second);
    // The body is the route's own map.
    out.body = std::move(info);
}

void changeRoute(State& state, const Request& req, Outcome& out, PropertyChange change) {
    std::string name = requireName(req.body);
    PropertyUpdate update = readPropertyUpdate(req.body, PropertyOwner::Route, notAProperty);
    auto selectors = readSelectors(req.body);
    // The URL checks come before the lookup, so they apply even when the route does not exist.
    if (update.values.count("url")) {
        const auto* url = std::get_if<std::string>(&update.values["url"]);
        if (change == PropertyChange::Remove) throw AdminError(VEXA_INVALID_ARG, "the URL of a route can not be removed");
        if (url == nullptr || url->empty()) throw AdminError(VEXA_INVALID_ARG, "the URL of a route can not be empty");
    }
    auto it = state.routes.find(name);
    out.props.emplace_back("found", it != state.routes.end());
    if (it == state.routes.end()) return;
    // The update goes onto a copy, so the result can be compared with the stored route to decide
    // whether anything changed.
    RouteConfig changed = it->second;
    // Dereferencing is sound only because every stored route has a URL: creation and the file
    // reader insist on one, and this method puts it back.
    std::string url = *urlOf(changed.props);
    applyPropertyUpdate(changed.props, update, change);
    // A route always keeps its URL.
    if (urlOf(changed.props) == nullptr) changed.props.values["url"] = url;
    if (change == PropertyChange::Set) changed.selectors.clear();
    for (const auto& [key, selector] : selectors) {
        // Remove drops a selector by its direction and topic, whatever selector text the request
        // gives.
        if (change == PropertyChange::Remove)
            changed.selectors.erase(key);
        else
            changed.selectors[key] = selector;
    }
    // `changed` is raised only when something differs, so a request that repeats current values
    // does not mark the state as changed.
    if (!(changed == it->second)) out.changed = true;
    it->second = std::move(changed);
}

void suspendRoute(State& state, const Request& req, Outcome& out, bool suspend) {
    std::string name = requireName(req.body);
    auto it = state.routes.find(name);
    if (it == state.routes.end()) throw AdminError(VEXA_NOT_FOUND, notFound(name));
    // out.changed is left alone, and routeLines writes no suspension, so suspending or resuming a
    // route only affects the running state.
    it->second.suspended = suspend;
    out.props.emplace_back("found", true);
}

}  // namespace

std::vector<std::vector<std::string>> routeLines(const Routes& routes) {
    std::vector<std::vector<std::string>> lines;
    for (const auto& [name, r] : routes) {
        std::vector<std::string> words{"route", name};
        for (auto& word : propertyWords(r.props)) words.push_back(std::move(word));
        for (const auto& [key, selector] : r.selectors)
            words.push_back((key.first ? kOutgoing : kIncoming) + key.second + "=" + selector);
        lines.push_back(std::move(words));
    }
    return lines;
}

bool readRouteLine(const std::vector<std::string>& words, Routes& routes, bool* known, std::string* why) {
    *known = words.front() == "route";
    if (!*known) return true;
    auto bad = [&](const std::string& reason) {
        *why = reason;
        return false;
    };
    // At least a name and one further word are needed, since every route needs a url property
    // anyway.
    if (words.size() < 3) return bad("bad route line");
    const std::string& name = words[1];
    if (name.empty() || name.size() > 255 || hasControl(name) || name.find_first_of(" \"=") != std::string::npos)
        return bad("invalid route name");
    if (routes.count(name)) return bad("route defined twice");
    RouteConfig r;
    for (size_t i = 2; i < words.size(); ++i) {
        const std::string& w = words[i];
        size_t eq = w.find('=');
        // A word whose left side is a selector key is a selector; any other word, including one
        // without '=', must be a valid route property.
        auto key = eq == std::string::npos ? std::nullopt : selectorField(w.substr(0, eq));
        if (key) {
            if (!validDestinationName(key->second)) return bad("invalid route selector '" + w + "'");
            r.selectors[*key] = w.substr(eq + 1);
        } else if (!readPropertyWord(w, PropertyOwner::Route, r.props)) {
            return bad("invalid route property '" + w + "'");
        }
    }
    if (urlOf(r.props) == nullptr) return bad("route without url");
    // The creation time of a route read from the file is the time it was loaded.
    r.createdMs = wallMillis();
    routes.emplace(name, std::move(r));
    return true;
}

void addRouteCommands(CommandTable& table) {
    table[90] = showRoute;
    table[91] = showRoutes;
    table[92] = createRoute;
    table[93] = deleteRoute;
    // Codes 95, 96 and 97 share one handler and differ only in the kind of change: add, remove or
    // set.
    table[95] = [](State& s, const Request& r, Outcome& o) { changeRoute(s, r, o, PropertyChange::Add); };
    table[96] = [](State& s, const Request& r, Outcome& o) { changeRoute(s, r, o, PropertyChange::Remove); };
    table[97] = [](State& s, const Request& r, Outcome& o) { changeRoute(s, r, o, PropertyChange::Set); };
    table[212] = [](State& s, const Request& r, Outcome& o) { suspendRoute(s, r, o, true); };
    table[213] = [](State& s, const Request& r, Outcome& o) { suspendRoute(s, r, o, false); };
}

}  // namespace vexts::admin
