/*
 * Keeps the admin state's transport definitions and DXCM listeners. It reads them from "transport"
 * and "dxcmlistener" configuration lines, writes them back as lines of the same form, and answers
 * the show, create and delete listener commands. A transport is a type from 1 to 3, spelled by
 * kTypeWords, plus field settings checked against kFields for that type. Listeners are (transport,
 * name, subject) triples, sorted again after each insert. Create and delete set out.changed, while
 * the show commands only read the state.
 */
#include "admin/transports.h"

#include "admin/engine.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>

namespace vexts::admin {

namespace {

// How a setting's text is parsed and which variant alternative holds it: Text a string, Flag a
// bool, Int an int64_t, Real a double.
enum class Kind { Text, Int, Flag, Real };

struct TransportField {
    const char* field;
    Kind kind;
    int type;  // the transport kind it belongs to; 0: all
};

// Type 0 fields are valid on every transport; the others are valid only on the transport type with
// that number, e.g. "sl" only on type 2 (dxcm).
constexpr TransportField kFields[] = {
    {"ti", Kind::Int, 0},   {"qi", Kind::Int, 0},   {"ef", Kind::Int, 0},   {"rn", Kind::Text, 2},
    {"cn", Kind::Text, 2},  {"ln", Kind::Text, 2},  {"sl", Kind::Flag, 2},  {"ro", Kind::Flag, 2},
    {"dt", Kind::Real, 2},  {"ec", Kind::Flag, 2},  {"s", Kind::Text, 1},   {"n", Kind::Text, 1},
    {"d", Kind::Text, 1},   {"sn", Kind::Text, 3},  {"p", Kind::Text, 3},   {"u", Kind::Text, 3},
    {"dm", Kind::Int, 3},   {"lb", Kind::Int, 3},   {"olb", Kind::Flag, 3}, {"gd", Kind::Flag, 3},
    {"sm", Kind::Int, 3},   {"ish", Kind::Int, 3},  {"pm", Kind::Int, 3},
};

// Indexed by transport type; index 0 is empty, so no "type=" word maps to type 0.
const char* kTypeWords[] = {"", "dx", "dxcm", "qk"};

bool hasControl(const std::string& s) {
    // Control means bytes below 0x20 and DEL; the cast makes bytes from 0x80 upward count as
    // ordinary.
    return std::any_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

bool validWord(const std::string& s) { return !s.empty() && s.size() <= 255 && !hasControl(s); }

void showTransports(State& state, const Request&, Outcome& out) {
    MapWriter w(out.body.get());
    int n = 0;
    for (const auto& [name, t] : state.transports) {
        // Pairs "tport_N"/"type_N" are numbered from 0 in the iteration order of state.transports.
        w.text(("tport_" + std::to_string(n)).c_str(), name).int32(("type_" + std::to_string(n)).c_str(), t.type);
        ++n;
    }
}

void showTransport(State& state, const Request& req, Outcome& out) {
    auto name = req.body.text("tport");
    if (!name || name->empty()) throw AdminError(VEXA_INVALID_ARG, "transport name not specified");
    auto it = state.transports.find(*name);
    out.props.emplace_back("found", it != state.transports.end());
    if (it == state.transports.end()) return;
    MapWriter w(out.body.get());
    w.int32("type", it->second.type);
    for (const auto& [field, value] : it->second.settings) {
        const char* f = field.c_str();
        std::visit(
            [&](const auto& v) {
                using V = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<V, bool>) w.boolean(f, v);
                else if constexpr (std::is_same_v<V, int64_t>) w.int32(f, static_cast<int32_t>(v));
                else if constexpr (std::is_same_v<V, double>) w.real(f, v);
                else w.text(f, v);
            },
            value);
    }
}

// The listener a request names; the transport, when named, must be a DXCM one.
std::tuple<std::string, std::string, std::string> requireListener(const State& state, const Fields& body) {
    std::string transport = body.text("tport").value_or("");
    std::string name = body.text("name").value_or("");
    std::string subject = body.text("dest").value_or("");
    if (!validWord(name) || !validWord(subject)) throw AdminError(VEXA_INVALID_ARG, "listener name or subject not specified");
    // Only a request that carries tport has it checked; an absent tport becomes the empty word,
    // meaning a listener on no named transport.
    if (body.has("tport")) {
        auto it = state.transports.find(transport);
        if (it == state.transports.end()) throw AdminError(VEXA_NOT_FOUND, "Transport '" + transport + "' not found");
        if (it->second.type != 2) throw AdminError(VEXA_INVALID_ARG, "Transport '" + transport + "' is not a DXCM transport");
    }
    return {transport, name, subject};
}

void createListener(State& state, const Request& req, Outcome& out) {
    auto listener = requireListener(state, req.body);
    // Duplicates are whole triples, so the same name under another transport or subject is a
    // separate listener.
    if (std::find(state.listeners.begin(), state.listeners.end(), listener) != state.listeners.end())
        throw AdminError(VEXA_ALREADY_EXISTS, "dxcmlistener already exists");
    state.listeners.push_back(listener);
    // Sorting after each insert keeps show output and saved lines in triple order.
    std::sort(state.listeners.begin(), state.listeners.end());
    out.changed = true;
}

void deleteListener(State& state, const Request& req, Outcome& out) {
    auto listener = requireListener(state, req.body);
    auto it = std::find(state.listeners.begin(), state.listeners.end(), listener);
    if (it == state.listeners.end()) throw AdminError(VEXA_NOT_FOUND, "dxcmlistener not found");
    state.listeners.erase(it);
    // "found" is only ever true here, because a missing listener throws above.
    out.props.emplace_back("found", true);
    out.changed = true;
}

void showListeners(State& state, const Request&, Outcome& out) {
    MapWriter w(out.body.get());
    int n = 0;
    for (const auto& [transport, name, subject] : state.listeners) {
        std::string i = std::to_string(n++);
        w.text(("tport" + i).c_str(), transport).text(("name" + i).c_str(), name).text(("dest" + i).c_str(), subject);
    }
}

// The subjects of a DXCM transport's listeners: nothing was ever sent on them.
void showLedger(State& state, const Request& req, Outcome& out) {
    // Arguments come from the request properties, not the body. A missing tport becomes the empty
    // word and fails the lookup as not found.
    std::string transport = req.props.text("tport").value_or("");
    std::string pattern = req.props.text("pattern").value_or(">");
    out.props.emplace_back("pattern", pattern);
    auto it = state.transports.find(transport);
    if (it == state.transports.end()) throw AdminError(VEXA_NOT_FOUND, "Transport '" + transport + "' not found");
    if (it->second.type != 2) throw AdminError(VEXA_INVALID_ARG, "Transport '" + transport + "' is not a DXCM transport");
    // Groups listener names by subject. Each subject gets zero counters, and each name i gets
    // "n_i", lc_i 0 and d_i false.
    std::map<std::string, std::vector<std::string>> subjects;
    for (const auto& [t, name, subject] : state.listeners)
        if (t == transport && wildcardMatch(pattern, subject)) subjects[subject].push_back(name);
    MapWriter w(out.body.get());
    for (const auto& [subject, names] : subjects) {
        OwnedMsg entry = newMapMessage();
        MapWriter ew(entry.get());
        ew.text("s", subject).int64("ls", 0).int32("tm", 0).int32("ts", 0);
        for (size_t i = 0; i < names.size(); ++i) {
            std::string n = std::to_string(i);
            ew.text(("n_" + n).c_str(), names[i]).int64(("lc_" + n).c_str(), 0).boolean(("d_" + n).c_str(), false);
        }
        w.map(subject.c_str(), std::move(entry));
    }
}

std::string settingText(const std::variant<bool, int64_t, double, std::string>& v) {
    // Flags are written as "true"/"false", the only words readTransportLine accepts for them.
    // Reals use %.17g, so strtod reads back the same double.
    if (const auto* flag = std::get_if<bool>(&v)) return *flag ? "true" : "false";
    if (const auto* number = std::get_if<int64_t>(&v)) return std::to_string(*number);
    if (const auto* real = std::get_if<double>(&v)) {
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "%.17g", *real);
        return buffer;
    }
    return std::get<std::string>(v);
}

}  // namespace

// Transports come first because a listener line naming a transport is rejected unless that
// transport was read earlier. Example: a DXCM transport "a" with sl=true gives the words
// transport, a, type=dxcm, sl=true.
std::vector<std::vector<std::string>> transportLines(const Transports& transports, const DxcmListeners& listeners) {
    std::vector<std::vector<std::string>> lines;
    for (const auto& [name, t] : transports) {
        std::vector<std::string> words{"transport", name, std::string("type=") + kTypeWords[t.type]};
        for (const auto& [field, value] : t.settings) words.push_back(field + "=" + settingText(value));
        lines.push_back(std::move(words));
    }
    for (const auto& [transport, name, subject] : listeners) {
        std::vector<std::string> words{"dxcmlistener"};
        // An empty transport is left out, matching the optional first word readTransportLine
        // takes.
        if (!transport.empty()) words.push_back("transport=" + transport);
        words.push_back(name);
        words.push_back(subject);
        lines.push_back(std::move(words));
    }
    return lines;
}

// words must not be empty, since front() is read unguarded. Lines of other kinds return true with
// *known false, so the caller can hand them to another reader.
bool readTransportLine(const std::vector<std::string>& words, Transports& transports, DxcmListeners& listeners,
                       bool* known, std::string* why) {
    const std::string& key = words.front();
    *known = key == "transport" || key == "dxcmlistener";
    if (!*known) return true;
    auto bad = [&](const std::string& reason) {
        *why = reason;
        return false;
    };
    if (key == "dxcmlistener") {
        std::vector<std::string> rest(words.begin() + 1, words.end());
        std::string transport;
        // rfind at position 0 tests the prefix, and substr(10) drops the ten characters of
        // "transport=". The count check runs first, so operator[] never inserts a transport.
        if (!rest.empty() && rest.front().rfind("transport=", 0) == 0) {
            transport = rest.front().substr(10);
            rest.erase(rest.begin());
            if (!transports.count(transport) || transports[transport].type != 2) return bad("unknown DXCM transport");
        }
        // Exactly a name and a subject must remain after the optional transport word.
        if (rest.size() != 2 || !validWord(rest[0]) || !validWord(rest[1])) return bad("bad dxcmlistener line");
        listeners.emplace_back(transport, rest[0], rest[1]);
        std::sort(listeners.begin(), listeners.end());
        return true;
    }
    // The name must be a valid word and not already defined.
    if (words.size() < 3 || !validWord(words[1]) || transports.count(words[1])) return bad("bad transport line");
    TransportConfig t;
    for (int type = 1; type <= 3; ++type)
        if (words[2] == std::string("type=") + kTypeWords[type]) t.type = type;
    if (t.type == 0) return bad("bad transport type");
    for (size_t i = 3; i < words.size(); ++i) {
        const std::string& w = words[i];
        size_t eq = w.find('=');
        // A word without '=' yields npos and is rejected below; "x=" gives empty text, which only
        // Text fields accept.
        std::string field = w.substr(0, eq), text = eq == std::string::npos ? "" : w.substr(eq + 1);
        const TransportField* f = nullptr;
        for (const TransportField& d : kFields)
            if (field == d.field && (d.type == 0 || d.type == t.type)) f = &d;
        if (f == nullptr || eq == std::string::npos || hasControl(text)) return bad("invalid transport setting '" + w + "'");
        switch (f->kind) {
            case Kind::Text:
                t.settings[field] = text;
                break;
            case Kind::Flag:
                if (text != "true" && text != "false") return bad("invalid transport setting '" + w + "'");
                t.settings[field] = text == "true";
                break;
            case Kind::Int: {
                int64_t n = 0;
                auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
                // The whole text must be decimal digits in 0..INT32_MAX: "+5", "-1" and
                // "2147483648" all fail.
                if (text.empty() || ec != std::errc() || end != text.data() + text.size() || n < 0 || n > INT32_MAX)
                    return bad("invalid transport setting '" + w + "'");
                t.settings[field] = n;
                break;
            }
            case Kind::Real: {
                char* end = nullptr;
                double d = std::strtod(text.c_str(), &end);
                // strtod also accepts leading spaces and forms like "1e3" or "inf"; only trailing
                // characters make the text fail.
                if (text.empty() || *end != '\0') return bad("invalid transport setting '" + w + "'");
                t.settings[field] = d;
                break;
            }
        }
    }
    // Nothing is stored until every field has passed, so a bad line leaves transports unchanged.
    transports.emplace(words[1], std::move(t));
    return true;
}

// Command numbers of the listener and transport handlers.
void addTransportCommands(CommandTable& table) {
    table[203] = createListener;
    table[204] = deleteListener;
    table[205] = showLedger;
    table[206] = showListeners;
    table[207] = showTransports;
    table[208] = showTransport;
}

}  // namespace vexts::admin
