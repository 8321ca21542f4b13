#include "admin/jndi.h"

#include "admin/engine.h"

#include <algorithm>
#include <charconv>
#include <optional>

namespace vexts::admin {

namespace {

enum class FieldKind { Text, Number, Flag, List };

// One factory property as requests, replies and the configuration file name it.
struct FactoryField {
    const char* field;
    FieldKind kind;
    const char* word;  // the shell's keyword, for error texts
    int64_t minimum;   // numbers: the lowest value other than 0 (0: any not negative)
};

constexpr FactoryField kFactoryFields[] = {
    {"url", FieldKind::Text, "url", 0},
    {"cid", FieldKind::Text, "clientID", 0},
    {"metric", FieldKind::Number, "metric", 0},
    {"conatt", FieldKind::Number, "connect_attempt_count", 0},
    {"condly", FieldKind::Number, "connect_attempt_delay", 0},
    {"contmout", FieldKind::Number, "connect_attempt_timeout", 0},
    {"reconatt", FieldKind::Number, "reconnect_attempt_count", 0},
    {"recondly", FieldKind::Number, "reconnect_attempt_delay", 0},
    {"recontmout", FieldKind::Number, "reconnect_attempt_timeout", 0},
    {"sslvdr", FieldKind::Text, "ssl_vendor", 0},
    {"ssltrst", FieldKind::List, "ssl_trusted", 0},
    {"ssliss", FieldKind::List, "ssl_issuer", 0},
    {"ssliden", FieldKind::Text, "ssl_identity", 0},
    {"sslpk", FieldKind::Text, "ssl_private_key", 0},
    {"sslexphn", FieldKind::Text, "ssl_expected_hostname", 0},
    {"sslcip", FieldKind::Text, "ssl_ciphers", 0},
    {"sslegd", FieldKind::Text, "ssl_rand_egd", 0},
    {"sslcrlpath", FieldKind::Text, "ssl_crl_path", 0},
    {"sslcrlivl", FieldKind::Number, "ssl_crl_update_interval", 0},
    {"sslau", FieldKind::Flag, "ssl_auth_only", 0},
    {"sslver", FieldKind::Flag, "ssl_verify_host", 0},
    {"sslverhn", FieldKind::Flag, "ssl_verify_hostname", 0},
    {"ssltr", FieldKind::Flag, "ssl_trace", 0},
    {"sslrensize", FieldKind::Number, "ssl_renegotiate_size", 65536},
    {"sslrenint", FieldKind::Number, "ssl_renegotiate_interval", 15},
};

const FactoryField* findField(const std::string& name) {
    for (const FactoryField& f : kFactoryFields)
        if (name == f.field) return &f;
    return nullptr;
}

std::vector<std::string>& listOf(FactoryConfig& f, const std::string& field) {
    return field == "ssltrst" ? f.trusted : f.issuers;
}

bool hasControl(const std::string& s) {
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

// Checks a value against its field; the reason when refused.
std::optional<std::string> invalidValue(const FactoryField& f, const FactoryValue& v) {
    if (f.kind != FieldKind::Number) return std::nullopt;
    int64_t n = std::get<int64_t>(v);
    std::string bad = std::string("invalid value of ") + f.word;
    if (std::string(f.field) == "metric") return n == 1 || n == 2 ? std::nullopt : std::optional(bad);
    if (n < 0 || (n != 0 && n < f.minimum)) return bad;
    if (f.field != std::string("sslcrlivl") && f.field != std::string("sslrensize") &&
        f.field != std::string("sslrenint") && n > INT32_MAX)
        return bad;
    return std::nullopt;
}

// The changes a request asks for: the fields it names with their values, and
// the entries of the two file lists.
struct FactoryUpdate {
    std::map<std::string, FactoryValue> values;
    std::map<std::string, std::vector<std::string>> lists;
};

FactoryUpdate readUpdate(const Fields& body) {
    FactoryUpdate u;
    for (const std::string& name : body.names()) {
        if (name == "name" || name == "xa" || name == "ft") continue;
        const FactoryField* f = findField(name);
        if (f == nullptr) {
            // The entries of a file list: "ssltrst0".., counted by "nssltrst".
            for (const char* list : {"ssltrst", "ssliss"}) {
                std::string base = list;
                if (name == "n" + base) f = findField(base);
                if (name.size() > base.size() && name.compare(0, base.size(), base) == 0 &&
                    std::all_of(name.begin() + static_cast<std::ptrdiff_t>(base.size()), name.end(),
                                [](char c) { return c >= '0' && c <= '9'; }))
                    f = findField(base);
            }
            if (f == nullptr) throw AdminError(VEXA_INVALID_ARG, "invalid factory property '" + name + "'");
            continue;
        }
        switch (f->kind) {
            case FieldKind::Text: {
                auto text = body.text(f->field);
                if (!text) throw AdminError(VEXA_INVALID_ARG, "invalid type of field '" + name + "'");
                if (hasControl(*text)) throw AdminError(VEXA_INVALID_ARG, std::string("invalid value of ") + f->word);
                u.values[name] = *text;
                break;
            }
            case FieldKind::Number:
                u.values[name] = *body.integer(f->field);
                break;
            case FieldKind::Flag:
                u.values[name] = *body.boolean(f->field);
                break;
            case FieldKind::List:
                throw AdminError(VEXA_INVALID_ARG, "invalid factory property '" + name + "'");
        }
        if (auto bad = invalidValue(*f, u.values[name])) throw AdminError(VEXA_INVALID_ARG, *bad);
    }
    for (const char* list : {"ssltrst", "ssliss"}) {
        std::string base = list;
        int64_t count = body.integer(("n" + base).c_str()).value_or(0);
        if (count < 0 || count > 1000) throw AdminError(VEXA_INVALID_ARG, "invalid count of " + base);
        for (int64_t i = 0; i < count; ++i) {
            auto entry = body.text((base + std::to_string(i)).c_str());
            if (!entry) throw AdminError(VEXA_INVALID_ARG, "missing field '" + base + std::to_string(i) + "'");
            if (hasControl(*entry)) throw AdminError(VEXA_INVALID_ARG, "invalid value of " + base);
            u.lists[base].push_back(*entry);
        }
    }
    return u;
}

// Values that mean "not set" are not kept: empty texts and zero numbers.
void dropUnset(FactoryConfig& f) {
    std::erase_if(f.values, [](const auto& entry) {
        const FactoryValue& v = entry.second;
        if (const auto* text = std::get_if<std::string>(&v)) return text->empty();
        if (const auto* number = std::get_if<int64_t>(&v)) return *number == 0;
        return false;
    });
}

enum class Change { Add, Set, Remove };

void apply(FactoryConfig& f, const FactoryUpdate& u, Change change) {
    if (change == Change::Set) {
        f.values.clear();
        f.trusted.clear();
        f.issuers.clear();
    }
    for (const auto& [name, value] : u.values) {
        if (change == Change::Remove)
            f.values.erase(name);
        else
            f.values[name] = value;
    }
    for (const auto& [name, entries] : u.lists) {
        std::vector<std::string>& list = listOf(f, name);
        for (const std::string& entry : entries) {
            if (change == Change::Remove) {
                if (entry.empty())
                    list.clear();
                else
                    std::erase(list, entry);
            } else if (!entry.empty() && std::find(list.begin(), list.end(), entry) == list.end()) {
                list.push_back(entry);
            }
        }
    }
    dropUnset(f);
}

// ---------------------------------------------------------------------------
// Reply maps

OwnedMsg quotedList(const std::vector<std::string>& names) {
    OwnedMsg m = newMapMessage();
    MapWriter w(m.get());
    int32_t n = 0;
    for (const auto& name : names) w.text(("a" + std::to_string(n++)).c_str(), name);
    w.int32("n", n);
    return m;
}

OwnedMsg factoryInfo(const Jndi& j, int id) {
    const FactoryConfig& f = j.factories.at(id);
    OwnedMsg m = newMapMessage();
    MapWriter w(m.get());
    w.int32("ft", f.type).boolean("xa", f.xa);
    // url and cid are always there, so that a client reading them finds a text.
    for (const char* text : {"url", "cid"}) {
        auto it = f.values.find(text);
        w.text(text, it == f.values.end() ? "" : std::get<std::string>(it->second));
    }
    for (const auto& [name, value] : f.values) {
        if (name == "url" || name == "cid") continue;
        const FactoryField* d = findField(name);
        if (const auto* text = std::get_if<std::string>(&value)) w.text(name.c_str(), *text);
        if (const auto* flag = std::get_if<bool>(&value)) w.boolean(name.c_str(), *flag);
        if (const auto* number = std::get_if<int64_t>(&value)) {
            bool wide = name == "sslcrlivl" || name == "sslrensize" || name == "sslrenint";
            if (wide || d == nullptr)
                w.int64(name.c_str(), *number);
            else
                w.int32(name.c_str(), static_cast<int32_t>(*number));
        }
    }
    for (const char* list : {"ssltrst", "ssliss"}) {
        const std::vector<std::string>& entries = list == std::string("ssltrst") ? f.trusted : f.issuers;
        if (entries.empty()) continue;
        for (size_t i = 0; i < entries.size(); ++i) w.text((list + std::to_string(i)).c_str(), entries[i]);
        w.int32(("n" + std::string(list)).c_str(), static_cast<int32_t>(entries.size()));
    }
    JndiBinding binding;
    binding.factory = id;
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
    int64_t at = req.body.integer("at").value_or(-1);
    JndiBinding binding;
    if (at == kJndiDestination) {
        int64_t dt = req.body.integer("dt").value_or(0);
        if (dt != kQueue && dt != kTopic) throw AdminError(VEXA_INVALID_ARG, "invalid destination type");
        std::string dn = requireName(req.body, "dn", "destination name");
        if (!validDestinationName(dn) || dn.find_first_of("*>") != std::string::npos)
            throw AdminError(VEXA_INVALID_NAME, "invalid destination name '" + dn + "'");
        binding.kind = kJndiDestination;
        binding.destType = static_cast<int>(dt);
        binding.dest = dn;
    } else if (at == 5) {
        std::string target = requireName(req.body, "name", "JNDI name");
        auto it = state.jndi.names.find(target);
        if (it == state.jndi.names.end()) throw AdminError(VEXA_NOT_FOUND, jndiNotFound(target));
        binding = it->second;
    } else {
        throw AdminError(VEXA_INVALID_ARG, "invalid JNDI object type");
    }
    requireFree(state.jndi, alias);
    state.jndi.names.emplace(alias, binding);
    out.changed = true;
}

void deleteJndiname(State& state, const Request& req, Outcome& out) {
    std::string alias = requireName(req.body, "alias", "JNDI name");
    if (!state.jndi.names.count(alias)) throw AdminError(VEXA_NOT_FOUND, jndiNotFound(alias));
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
    std::erase(others, alias);
    MapWriter(out.body.get())
        .int32("at", it->second.kind)
        .map("obj", objectInfo(state.jndi, it->second))
        .map("aset", quotedList(others));
}

// Whether a name's object passes the filter of show jndinames.
bool jndiFilter(const Jndi& j, const JndiBinding& b, int64_t filter) {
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
    apply(f, readUpdate(req.body), Change::Add);
    requireFree(state.jndi, name);
    state.jndi.addFactory(name, std::move(f));
    out.changed = true;
}

// The factory `name` is bound to, or null when it names none; with `strict`
// a name bound to a destination is refused.
FactoryConfig* factoryNamed(State& state, const std::string& name, bool strict) {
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
    bool found = factoryNamed(state, name, false) != nullptr;
    out.props.emplace_back("found", found);
    if (found) MapWriter(out.body.get()).map("factory", factoryInfo(state.jndi, state.jndi.names.at(name).factory));
}

void showFactories(State& state, const Request& req, Outcome& out) {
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
        w.map(("f" + std::to_string(n++)).c_str(), factoryInfo(state.jndi, id));
    }
    w.int32("n", n);
}

void changeFactory(State& state, const Request& req, Outcome& out, Change change) {
    std::string name = requireName(req.body, "name", "factory name");
    FactoryUpdate update = readUpdate(req.body);
    FactoryConfig* f = factoryNamed(state, name, true);
    out.props.emplace_back("found", f != nullptr);
    if (f == nullptr) return;
    FactoryConfig changed = *f;
    apply(changed, update, change);
    if (!(changed == *f)) out.changed = true;
    *f = std::move(changed);
}

// ---------------------------------------------------------------------------
// Configuration file words

std::string valueText(const FactoryValue& v) {
    if (const auto* text = std::get_if<std::string>(&v)) return *text;
    if (const auto* flag = std::get_if<bool>(&v)) return *flag ? "true" : "false";
    return std::to_string(std::get<int64_t>(v));
}

bool readValue(const FactoryField& f, const std::string& text, FactoryValue* out) {
    switch (f.kind) {
        case FieldKind::Text:
        case FieldKind::List:
            *out = text;
            return !hasControl(text);
        case FieldKind::Flag:
            if (text != "true" && text != "false") return false;
            *out = text == "true";
            return true;
        case FieldKind::Number: {
            int64_t n = 0;
            auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
            if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return false;
            *out = n;
            return !invalidValue(f, *out);
        }
    }
    return false;
}

}  // namespace

std::vector<std::string> Jndi::namesOf(const JndiBinding& binding) const {
    std::vector<std::string> out;
    for (const auto& [name, b] : names) {
        bool same = b.kind == binding.kind &&
                    (b.kind == kJndiFactory ? b.factory == binding.factory
                                            : b.destType == binding.destType && b.dest == binding.dest);
        if (same) out.push_back(name);
    }
    return out;
}

void Jndi::addFactory(const std::string& name, FactoryConfig f) {
    int id = nextFactory++;
    factories.emplace(id, std::move(f));
    JndiBinding b;
    b.factory = id;
    names[name] = b;
}

void Jndi::unbind(const std::string& name) {
    auto it = names.find(name);
    if (it == names.end()) return;
    JndiBinding b = it->second;
    names.erase(it);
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
        f.values["url"] = std::string("tcp://7222");
        j.addFactory(name, std::move(f));
    }
    return j;
}

std::vector<std::vector<std::string>> jndiLines(const Jndi& j) {
    std::vector<std::vector<std::string>> lines;
    if (j == defaultJndi()) return lines;
    lines.push_back({"jndi", "replace"});
    std::map<std::string, bool> written;
    for (const auto& [id, f] : j.factories) {
        JndiBinding b;
        b.factory = id;
        std::vector<std::string> names = j.namesOf(b);
        if (names.empty()) continue;
        std::vector<std::string> words{"factory", names.front(), typeWord(f.type)};
        if (f.xa) words.emplace_back("xa");
        for (const auto& [field, value] : f.values) words.push_back(field + "=" + valueText(value));
        for (const auto& t : f.trusted) words.push_back("ssltrst=" + t);
        for (const auto& t : f.issuers) words.push_back("ssliss=" + t);
        lines.push_back(std::move(words));
        written[names.front()] = true;
    }
    // Each further name after the name it shares its object with.
    for (const auto& [name, b] : j.names) {
        if (written.count(name)) continue;
        if (b.kind == kJndiFactory) {
            lines.push_back({"jndiname", name, "factory", j.namesOf(b).front()});
        } else {
            lines.push_back({"jndiname", name, b.destType == kTopic ? "topic" : "queue", b.dest});
        }
    }
    return lines;
}

bool readJndiLine(const std::vector<std::string>& words, Jndi& j, bool* known, std::string* why) {
    *known = true;
    const std::string& key = words.front();
    auto bad = [&](const std::string& reason) {
        *why = reason;
        return false;
    };
    if (key == "jndi") {
        if (words.size() != 2 || words[1] != "replace") return bad("bad jndi line");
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
            if (w == "xa" && i == 3) {
                f.xa = true;
                continue;
            }
            size_t eq = w.find('=');
            const FactoryField* d = eq == std::string::npos ? nullptr : findField(w.substr(0, eq));
            FactoryValue v;
            if (d == nullptr || !readValue(*d, w.substr(eq + 1), &v)) return bad("invalid factory property '" + w + "'");
            if (d->kind == FieldKind::List)
                listOf(f, d->field).push_back(std::get<std::string>(v));
            else
                f.values[d->field] = v;
        }
        dropUnset(f);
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
    table[155] = [](State& s, const Request& r, Outcome& o) { changeFactory(s, r, o, Change::Add); };
    table[156] = [](State& s, const Request& r, Outcome& o) { changeFactory(s, r, o, Change::Remove); };
    table[157] = [](State& s, const Request& r, Outcome& o) { changeFactory(s, r, o, Change::Set); };
}

}  // namespace vexts::admin
