/*
 * Keeps the JNDI names of the admin state: each name binds either to a connection factory, held by
 * numeric id in Jndi::factories, or to a queue or topic. Several names may share one binding, and
 * a factory is erased when its last name is unbound. Commands validate request fields, change the
 * Jndi under the engine's lock and set out.changed. jndiLines writes the state as configuration
 * lines that readJndiLine reads back in the same order. The result is empty when the state equals
 * defaultJndi.
 */
#include "admin/jndi.h"

#include "admin/engine.h"

#include <algorithm>
#include <optional>

namespace vexts::admin {

namespace {

bool hasControl(const std::string& s) {
    // Bytes below 0x20 and DEL count as control characters; bytes of 0x80 and above are allowed.
    return std::any_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

const char* typeWord(int type) {
    return type == kFactoryTopic ? "topic" : type == kFactoryQueue ? "queue" : "generic";
}

std::optional<int> typeOfWord(const std::string& word) {
    if (word == "generic") return kFactoryGeneric;
    if (word == "queue") return kFactoryQueue;
    if (word == "topic") return kFactoryTopic;
    return std::nullopt;
}

// The request fields that are not properties of a factory.
bool notAProperty(const std::string& field) { return field == "name" || field == "xa" || field == "ft"; }

// ---------------------------------------------------------------------------
// Reply maps

OwnedMsg quotedList(const std::vector<std::string>& names) {
    // Keys run "a0" to "a{n-1}", followed by the count under "n".
    OwnedMsg m = newMapMessage();
    MapWriter w(m.get());
    int32_t n = 0;
    for (const auto& name : names) w.text(("a" + std::to_string(n++)).c_str(), name);
    w.int32("n", n);
    return m;
}

OwnedMsg factoryInfo(const Jndi& j, int id) {
    // `at` throws when the id is unknown; every caller passes the id of an existing binding.
    const FactoryConfig& f = j.factories.at(id);
    OwnedMsg m = newMapMessage();
    MapWriter w(m.get());
    w.int32("ft", f.type).boolean("xa", f.xa);
    // url and cid are always there, so that a client reading them finds a text.
    for (const char* text : {"url", "cid"}) {
        // A stored url or cid is written by writeProperties below; only a missing one gets an
        // empty text here.
        auto it = f.props.values.find(text);
        if (it == f.props.values.end()) w.text(text, "");
    }
    writeProperties(w, f.props);
    JndiBinding binding;
    binding.factory = id;
    // The "aset" list holds every name bound to this factory id.
    w.map("aset", quotedList(j.namesOf(binding)));
    return m;
}

OwnedMsg destinationInfo(const JndiBinding& b) {
    OwnedMsg m = newMapMessage();
    MapWriter(m.get()).int32("dt", b.destType).text("dn", b.dest);
    return m;
}

OwnedMsg objectInfo(const Jndi& j, const JndiBinding& b) {
    return b.kind == kJndiFactory ? factoryInfo(j, b.factory) : destinationInfo(b);
}

// ---------------------------------------------------------------------------
// The commands

std::string requireName(const Fields& body, const char* field, const char* what) {
    // Names must be non-empty, at most 255 bytes and free of control characters; anything else is
    // refused before the state is touched.
    auto name = body.text(field);
    if (!name || name->empty()) throw AdminError(VEXA_INVALID_ARG, std::string(what) + " not specified");
    if (name->size() > 255 || hasControl(*name))
        throw AdminError(VEXA_INVALID_NAME, std::string("invalid ") + what + " '" + *name + "'");
    return *name;
}

std::string jndiNotFound(const std::string& name) { return "JNDI name '" + name + "' not found"; }

void requireFree(const Jndi& j, const std::string& name) {
    if (j.names.count(name)) throw AdminError(VEXA_ALREADY_EXISTS, "JNDI name '" + name + "' already exists");
}

void createJndiname(State& state, const Request& req, Outcome& out) {
    std::string alias = requireName(req.body, "alias", "JNDI name");
    // A missing "at" reads as -1 and is refused as an invalid object type.
    int64_t at = req.body.integer("at").value_or(-1);
    JndiBinding binding;
    if (at == kJndiDestination) {
        int64_t dt = req.body.integer("dt").value_or(0);
        if (dt != kQueue && dt != kTopic) throw AdminError(VEXA_INVALID_ARG, "invalid destination type");
        std::string dn = requireName(req.body, "dn", "destination name");
        // Wildcard characters are refused, so a JNDI name always points at one concrete
        // destination.
        if (!validDestinationName(dn) || dn.find_first_of("*>") != std::string::npos)
            throw AdminError(VEXA_INVALID_NAME, "invalid destination name '" + dn + "'");
        binding.kind = kJndiDestination;
        binding.destType = static_cast<int>(dt);
        binding.dest = dn;
    } else if (at == 5) {
        // The alias copies the target's binding, so it shares the same factory id or destination,
        // and namesOf groups the two names together.
        std::string target = requireName(req.body, "name", "JNDI name");
        auto it = state.jndi.names.find(target);
        if (it == state.jndi.names.end()) throw AdminError(VEXA_NOT_FOUND, jndiNotFound(target));
        binding = it->second;
    } else {
        throw AdminError(VEXA_INVALID_ARG, "invalid JNDI object type");
    }
    // Uniqueness is checked after the target is validated, so a bad target is reported before a
    // duplicate alias.
    requireFree(state.jndi, alias);
    state.jndi.names.emplace(alias, binding);
    out.changed = true;
}

void deleteJndiname(State& state, const Request& req, Outcome& out) {
    std::string alias = requireName(req.body, "alias", "JNDI name");
    if (!state.jndi.names.count(alias)) throw AdminError(VEXA_NOT_FOUND, jndiNotFound(alias));
    // When this was a factory's last name, unbind also erases the factory.
    state.jndi.unbind(alias);
    out.props.emplace_back("found", true);
    out.changed = true;
}

void showJndiname(State& state, const Request& req, Outcome& out) {
    std::string alias = requireName(req.body, "alias", "JNDI name");
    auto it = state.jndi.names.find(alias);
    out.props.emplace_back("found", it != state.jndi.names.end());
    if (it == state.jndi.names.end()) return;
    std::vector<std::string> others = state.jndi.namesOf(it->second);
    // The reply's "aset" lists only the other names bound to the same object.
    std::erase(others, alias);
    MapWriter(out.body.get())
        .int32("at", it->second.kind)
        .map("obj", objectInfo(state.jndi, it->second))
        .map("aset", quotedList(others));
}

// Whether a name's object passes the filter of show jndinames.
bool jndiFilter(const Jndi& j, const JndiBinding& b, int64_t filter) {
    // Filters 0 to 4 select all names, topic destinations, queue destinations, all destinations
    // and all factories; 6 and 7 select topic and queue factories.
    switch (filter) {
        case 0:
            return true;
        case 1:
            return b.kind == kJndiDestination && b.destType == kTopic;
        case 2:
            return b.kind == kJndiDestination && b.destType == kQueue;
        case 3:
            return b.kind == kJndiDestination;
        case 4:
            return b.kind == kJndiFactory;
        case 6:
            return b.kind == kJndiFactory && j.factories.at(b.factory).type == kFactoryTopic;
        case 7:
            return b.kind == kJndiFactory && j.factories.at(b.factory).type == kFactoryQueue;
        default:
            throw AdminError(VEXA_INVALID_ARG, "invalid JNDI name filter " + std::to_string(filter));
    }
}

void showJndinames(State& state, const Request& req, Outcome& out) {
    int64_t filter = req.body.integer("at").value_or(0);
    MapWriter w(out.body.get());
    int32_t n = 0;
    for (const auto& [name, binding] : state.jndi.names) {
        if (!jndiFilter(state.jndi, binding, filter)) continue;
        OwnedMsg entry = newMapMessage();
        MapWriter(entry.get())
            .text("alias", name)
            .int32("at", binding.kind)
            .map("obj", objectInfo(state.jndi, binding));
        // Entries are keyed "a0" onward in the map's iteration order, and "n" gives how many
        // passed the filter.
        w.map(("a" + std::to_string(n++)).c_str(), std::move(entry));
    }
    w.int32("n", n);
}

void createFactory(State& state, const Request& req, Outcome& out) {
    std::string name = requireName(req.body, "name", "factory name");
    int64_t type = req.body.integer("ft").value_or(-1);
    if (type != kFactoryGeneric && type != kFactoryQueue && type != kFactoryTopic)
        throw AdminError(VEXA_INVALID_ARG, "invalid factory type");
    FactoryConfig f;
    f.type = static_cast<int>(type);
    f.xa = req.body.boolean("xa").value_or(false);
    // Properties are parsed before the duplicate-name check, so a bad property is reported even
    // when the name is taken. The fields name, xa and ft are not read as properties.
    applyPropertyUpdate(f.props, readPropertyUpdate(req.body, PropertyOwner::Factory, notAProperty), PropertyChange::Add);
    requireFree(state.jndi, name);
    // The factory gets the next id and is bound under `name`.
    state.jndi.addFactory(name, std::move(f));
    out.changed = true;
}

// The factory `name` is bound to, or null when it names none; with `strict`
// a name bound to a destination is refused.
FactoryConfig* factoryNamed(State& state, const std::string& name, bool strict) {
    // Returns a pointer into factories, which stays valid only until a factory is added or erased.
    auto it = state.jndi.names.find(name);
    if (it == state.jndi.names.end()) return nullptr;
    if (it->second.kind != kJndiFactory) {
        if (strict) throw AdminError(VEXA_ILLEGAL_STATE, "'" + name + "' is not a ConnectionFactory name");
        return nullptr;
    }
    return &state.jndi.factories.at(it->second.factory);
}

void deleteFactory(State& state, const Request& req, Outcome& out) {
    std::string name = requireName(req.body, "name", "factory name");
    if (factoryNamed(state, name, true) == nullptr)
        throw AdminError(VEXA_NOT_FOUND, "ConnectionFactory '" + name + "' not found");
    // The factory goes with every name bound to it.
    JndiBinding binding = state.jndi.names.at(name);
    for (const std::string& other : state.jndi.namesOf(binding)) state.jndi.unbind(other);
    out.props.emplace_back("found", true);
    out.changed = true;
}

void showFactory(State& state, const Request& req, Outcome& out) {
    std::string name = requireName(req.body, "name", "factory name");
    // Non-strict lookup, so a name bound to a destination answers found false instead of failing.
    bool found = factoryNamed(state, name, false) != nullptr;
    out.props.emplace_back("found", found);
    if (found) MapWriter(out.body.get()).map("factory", factoryInfo(state.jndi, state.jndi.names.at(name).factory));
}

void showFactories(State& state, const Request& req, Outcome& out) {
    // A missing filter reads as 4, all factories; 6, 7 and 8 select topic, queue and generic
    // factories.
    int64_t filter = req.body.integer("at").value_or(4);
    std::optional<int> type;
    if (filter == 6) type = kFactoryTopic;
    else if (filter == 7) type = kFactoryQueue;
    else if (filter == 8) type = kFactoryGeneric;
    else if (filter != 4) throw AdminError(VEXA_INVALID_ARG, "invalid factory filter " + std::to_string(filter));
    MapWriter w(out.body.get());
    int32_t n = 0;
    for (const auto& [id, f] : state.jndi.factories) {
        if (type && f.type != *type) continue;
        // Entries are keyed "f0" onward, in factory id order.
        w.map(("f" + std::to_string(n++)).c_str(), factoryInfo(state.jndi, id));
    }
    w.int32("n", n);
}

void changeFactory(State& state, const Request& req, Outcome& out, PropertyChange change) {
    std::string name = requireName(req.body, "name", "factory name");
    // Properties are parsed before the lookup, so a malformed update fails even when the name is
    // unbound.
    PropertyUpdate update = readPropertyUpdate(req.body, PropertyOwner::Factory, notAProperty);
    FactoryConfig* f = factoryNamed(state, name, true);
    out.props.emplace_back("found", f != nullptr);
    if (f == nullptr) return;
    // The update is applied to a copy so that out.changed is set only when the result differs; for
    // example, a Set that repeats the current values changes nothing.
    PropertySet changed = f->props;
    applyPropertyUpdate(changed, update, change);
    if (!(changed == f->props)) out.changed = true;
    f->props = std::move(changed);
}

}  // namespace

std::vector<std::string> Jndi::namesOf(const JndiBinding& binding) const {
    std::vector<std::string> out;
    for (const auto& [name, b] : names) {
        // Factory bindings match on id, destination bindings on type and name.
        bool same = b.kind == binding.kind &&
                    (b.kind == kJndiFactory ? b.factory == binding.factory
                                            : b.destType == binding.destType && b.dest == binding.dest);
        if (same) out.push_back(name);
    }
    return out;
}

void Jndi::addFactory(const std::string& name, FactoryConfig f) {
    // Ids come from a counter that only increases, so an erased factory's id is never reused.
    int id = nextFactory++;
    factories.emplace(id, std::move(f));
    JndiBinding b;
    b.factory = id;
    // Assignment overwrites an existing binding; the callers check first that the name is free.
    names[name] = b;
}

void Jndi::unbind(const std::string& name) {
    auto it = names.find(name);
    // Unbinding an unknown name does nothing.
    if (it == names.end()) return;
    JndiBinding b = it->second;
    names.erase(it);
    // The factory goes only when no other name still points at its id.
    if (b.kind == kJndiFactory && namesOf(b).empty()) factories.erase(b.factory);
}

Jndi defaultJndi() {
    Jndi j;
    for (auto [name, type] : {std::pair{"ConnectionFactory", kFactoryGeneric},
                              std::pair{"QueueConnectionFactory", kFactoryQueue},
                              std::pair{"TopicConnectionFactory", kFactoryTopic}}) {
        FactoryConfig f;
        f.type = type;
        // No host: a client looking the factory up puts the server's own in.
        f.props.values["url"] = std::string("tcp://7222");
        j.addFactory(name, std::move(f));
    }
    return j;
}

std::vector<std::vector<std::string>> jndiLines(const Jndi& j) {
    std::vector<std::vector<std::string>> lines;
    // A state equal to the defaults writes no lines, so reading an empty file gives the defaults
    // back.
    if (j == defaultJndi()) return lines;
    // This line comes first so that readJndiLine clears the default names before the lines that
    // follow; without it the default factory names would clash with the factory lines.
    lines.push_back({"jndi", "replace"});
    std::map<std::string, bool> written;
    for (const auto& [id, f] : j.factories) {
        JndiBinding b;
        b.factory = id;
        std::vector<std::string> names = j.namesOf(b);
        if (names.empty()) continue;
        // Each factory is written once under its first name, with xa right after the type word,
        // where readJndiLine expects it.
        std::vector<std::string> words{"factory", names.front(), typeWord(f.type)};
        if (f.xa) words.emplace_back("xa");
        for (auto& word : propertyWords(f.props)) words.push_back(std::move(word));
        lines.push_back(std::move(words));
        written[names.front()] = true;
    }
    // Each further name after the name it shares its object with.
    for (const auto& [name, b] : j.names) {
        if (written.count(name)) continue;
        if (b.kind == kJndiFactory) {
            // Aliases of a factory name its first name, the one its factory line uses.
            lines.push_back({"jndiname", name, "factory", j.namesOf(b).front()});
        } else {
            lines.push_back({"jndiname", name, b.destType == kTopic ? "topic" : "queue", b.dest});
        }
    }
    return lines;
}

bool readJndiLine(const std::vector<std::string>& words, Jndi& j, bool* known, std::string* why) {
    *known = true;
    // Expects at least one word. *known is cleared only for keys this reader does not handle,
    // which still return true.
    const std::string& key = words.front();
    auto bad = [&](const std::string& reason) {
        *why = reason;
        return false;
    };
    if (key == "jndi") {
        if (words.size() != 2 || words[1] != "replace") return bad("bad jndi line");
        // Resets to an empty Jndi, dropping the defaults and anything read before this line.
        j = Jndi{};
        return true;
    }
    if (key == "factory") {
        if (words.size() < 3) return bad("bad factory line");
        const std::string& name = words[1];
        auto type = typeOfWord(words[2]);
        if (!type || name.empty() || name.size() > 255 || hasControl(name)) return bad("bad factory line");
        if (j.names.count(name)) return bad("JNDI name defined twice");
        FactoryConfig f;
        f.type = *type;
        for (size_t i = 3; i < words.size(); ++i) {
            const std::string& w = words[i];
            // xa is taken only as the first word after the type; anywhere else it is read as a
            // property.
            if (w == "xa" && i == 3) {
                f.xa = true;
                continue;
            }
            if (!readPropertyWord(w, PropertyOwner::Factory, f.props)) return bad("invalid factory property '" + w + "'");
        }
        j.addFactory(name, std::move(f));
        return true;
    }
    if (key == "jndiname") {
        if (words.size() != 4) return bad("bad jndiname line");
        const std::string& name = words[1];
        if (name.empty() || name.size() > 255 || hasControl(name)) return bad("bad jndiname line");
        if (j.names.count(name)) return bad("JNDI name defined twice");
        JndiBinding b;
        if (words[2] == "factory") {
            auto it = j.names.find(words[3]);
            if (it == j.names.end() || it->second.kind != kJndiFactory) return bad("unknown factory name");
            // Copies the factory's binding, so the new name shares its id.
            b = it->second;
        } else if (words[2] == "topic" || words[2] == "queue") {
            if (!validDestinationName(words[3]) || words[3].find_first_of("*>") != std::string::npos)
                return bad("invalid destination name");
            b.kind = kJndiDestination;
            b.destType = words[2] == "topic" ? kTopic : kQueue;
            b.dest = words[3];
        } else {
            return bad("bad jndiname line");
        }
        j.names.emplace(name, b);
        return true;
    }
    *known = false;
    return true;
}

// Builds a destination binding so that namesOf finds the names bound to exactly this type and
// name.
OwnedMsg jndiNamesOf(const State& state, int type, const std::string& dest) {
    JndiBinding b;
    b.kind = kJndiDestination;
    b.destType = type;
    b.dest = dest;
    return quotedList(state.jndi.namesOf(b));
}

void addJndiCommands(CommandTable& table) {
    table[140] = createJndiname;
    table[141] = deleteJndiname;
    table[142] = showJndiname;
    table[143] = showJndinames;
    table[150] = createFactory;
    table[151] = deleteFactory;
    table[152] = showFactory;
    table[153] = showFactories;
    // Codes 155, 156 and 157 share one handler and add, remove or set factory properties.
    table[155] = [](State& s, const Request& r, Outcome& o) { changeFactory(s, r, o, PropertyChange::Add); };
    table[156] = [](State& s, const Request& r, Outcome& o) { changeFactory(s, r, o, PropertyChange::Remove); };
    table[157] = [](State& s, const Request& r, Outcome& o) { changeFactory(s, r, o, PropertyChange::Set); };
}

}  // namespace vexts::admin
