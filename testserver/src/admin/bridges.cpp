/*
 * Handles the admin requests that list, show, create and delete bridges, and reads and writes
 * bridge lines of the configuration file. State.bridges maps each source end (a kind and a
 * destination name) to its targets, and each target has a selector text. The handlers throw
 * AdminError on bad fields and set changed only when the map was altered. addBridgeCommands
 * registers them under codes 209, 210, 220 and 221. The words bridgeLines produces are the form
 * readBridgeLine parses.
 */
#include "admin/bridges.h"

#include "admin/engine.h"

#include <algorithm>
#include <optional>

namespace vexts::admin {

namespace {

bool hasControl(const std::string& s) {
    // The cast to unsigned char keeps bytes of 0x80 and above from being counted; only 0x00–0x1F
    // and DEL are treated as control bytes.
    return std::any_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

// One end of a bridge from its kind and name fields.
BridgeEnd readEnd(const Fields& body, const char* typeField, const char* nameField, const char* what) {
    // A missing type reads as 0 and fails the kind check. A missing name is reported as ''.
    int64_t type = body.integer(typeField).value_or(0);
    auto name = body.text(nameField);
    if (type != kQueue && type != kTopic) throw AdminError(VEXA_INVALID_ARG, std::string("invalid ") + what + " type");
    if (!name || !validDestinationName(*name))
        throw AdminError(VEXA_INVALID_NAME, std::string("invalid ") + what + " name '" + name.value_or("") + "'");
    return {static_cast<int>(type), *name};
}

std::string endText(const BridgeEnd& end) { return (end.first == kTopic ? "topic:" : "queue:") + end.second; }

std::optional<BridgeEnd> parseEnd(const std::string& text) {
    // Splits at the first colon, so "queue:a" gives kind "queue" and name "a".
    size_t colon = text.find(':');
    if (colon == std::string::npos) return std::nullopt;
    std::string kind = text.substr(0, colon), name = text.substr(colon + 1);
    if ((kind != "topic" && kind != "queue") || !validDestinationName(name)) return std::nullopt;
    return BridgeEnd{kind == "topic" ? kTopic : kQueue, name};
}

void createBridge(State& state, const Request& req, Outcome& out) {
    BridgeEnd source = readEnd(req.body, "st", "sn", "source");
    BridgeEnd target = readEnd(req.body, "tt", "tn", "target");
    std::string selector = req.body.text("sel").value_or("");
    if (hasControl(selector)) throw AdminError(VEXA_INVALID_ARG, "invalid selector");
    if (source == target) throw AdminError(VEXA_INVALID_ARG, "a bridge can not lead to its own source");
    auto& targets = state.bridges[source];
    // A pair that is already present is refused whatever its selector, and the stored selector is
    // kept.
    if (!targets.emplace(target, selector).second) throw AdminError(VEXA_ALREADY_EXISTS, "Bridge already exists");
    out.changed = true;
}

void deleteBridge(State& state, const Request& req, Outcome& out) {
    BridgeEnd source = readEnd(req.body, "st", "sn", "source");
    BridgeEnd target = readEnd(req.body, "tt", "tn", "target");
    auto it = state.bridges.find(source);
    bool found = it != state.bridges.end() && it->second.erase(target) > 0;
    // A source with no targets left is removed, so showBridges never lists it with zero counts. A
    // missing bridge is not an error: the reply carries found false.
    if (found && it->second.empty()) state.bridges.erase(it);
    out.props.emplace_back("found", found);
    if (found) out.changed = true;
}

void showBridges(State& state, const Request& req, Outcome& out) {
    int64_t type = req.props.integer("type").value_or(0);
    // Type 0 lists both kinds. The pattern, ">" by default, is matched against source names.
    if (type < 0 || type > 2) throw AdminError(VEXA_INVALID_ARG, "invalid bridge type");
    std::string pattern = req.props.text("pattern").value_or(">");
    MapWriter w(out.body.get());
    int n = 0;
    for (const auto& [source, targets] : state.bridges) {
        if ((type != 0 && source.first != type) || !wildcardMatch(pattern, source.second)) continue;
        int32_t queues = 0, topics = 0;
        for (const auto& [target, selector] : targets) (target.first == kQueue ? queues : topics)++;
        OwnedMsg entry = newMapMessage();
        MapWriter(entry.get()).text("dn", source.second).int32("dt", source.first).int32("qc", queues).int32("tc", topics);
        w.map(("bridge" + std::to_string(n++)).c_str(), std::move(entry));
    }
}

void showBridge(State& state, const Request& req, Outcome& out) {
    int64_t type = req.props.integer("type").value_or(0);
    auto name = req.props.text("pattern");
    // Here pattern is an exact source name, not a wildcard. An unknown source gives an empty body
    // rather than an error.
    if ((type != kQueue && type != kTopic) || !name) throw AdminError(VEXA_INVALID_ARG, "bridge source not specified");
    auto it = state.bridges.find({static_cast<int>(type), *name});
    if (it == state.bridges.end()) return;
    MapWriter w(out.body.get());
    int n = 0;
    for (const auto& [target, selector] : it->second) {
        OwnedMsg entry = newMapMessage();
        MapWriter(entry.get()).text("dn", target.second).int32("dt", target.first).text("sel", selector);
        w.map(("bridge" + std::to_string(n++)).c_str(), std::move(entry));
    }
}

}  // namespace

std::vector<std::vector<std::string>> bridgeLines(const Bridges& bridges) {
    std::vector<std::vector<std::string>> lines;
    for (const auto& [source, targets] : bridges) {
        for (const auto& [target, selector] : targets) {
            // Writes one line per source–target pair. Queue a to topic b with selector x>1 gives
            // bridge source=queue:a target=topic:b selector=x>1; an empty selector adds no word.
            std::vector<std::string> words{"bridge", "source=" + endText(source), "target=" + endText(target)};
            if (!selector.empty()) words.push_back("selector=" + selector);
            lines.push_back(std::move(words));
        }
    }
    return lines;
}

bool readBridgeLine(const std::vector<std::string>& words, Bridges& bridges, bool* known, std::string* why) {
    *known = words.front() == "bridge";
    if (!*known) return true;
    std::optional<BridgeEnd> source, target;
    std::string selector;
    for (size_t i = 1; i < words.size(); ++i) {
        const std::string& w = words[i];
        if (w.rfind("source=", 0) == 0 && !source) {
            source = parseEnd(w.substr(7));
            if (!source) break;
        } else if (w.rfind("target=", 0) == 0 && !target) {
            target = parseEnd(w.substr(7));
            if (!target) break;
        } else if (w.rfind("selector=", 0) == 0 && selector.empty()) {
            selector = w.substr(9);
        } else {
            // A repeated key or an unknown word clears source, so the check below fails the line.
            source.reset();
            break;
        }
    }
    if (!source || !target || *source == *target) {
        *why = "bad bridge line";
        return false;
    }
    // Bridges read from earlier lines stay in the map when a later line fails.
    if (!bridges[*source].emplace(*target, selector).second) {
        *why = "bridge defined twice";
        return false;
    }
    return true;
}

void addBridgeCommands(CommandTable& table) {
    table[209] = showBridges;
    table[210] = showBridge;
    table[220] = createBridge;
    table[221] = deleteBridge;
}

}  // namespace vexts::admin
