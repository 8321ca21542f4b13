/*
 * Holds a connection factory's settings (type, server URL, client ID and a table of named integer
 * properties), each guarded by the factory mutex, and builds connections from them. The URL is
 * split at '|' into load-balancing entries, and that list is cached until the URL is set again.
 * Creating a connection tries every entry through the caller's step callbacks, compares each new
 * connection with the one kept so far by the server's figures, and closes the loser, so at most
 * one connection comes back to the caller.
 */
#include "transport/factory.h"

#include "foundation/error.h"

#include <random>

namespace vex {

// A linear search keeps insertion order: a known name is updated in place, and a new one is
// appended at the end.
void FactoryProperties::set(std::string_view name, int64_t value) {
    for (auto& [key, stored] : entries_) {
        if (key == name) {
            stored = value;
            return;
        }
    }
    entries_.emplace_back(std::string(name), value);
}

std::optional<int64_t> FactoryProperties::get(std::string_view name) const {
    for (const auto& [key, value] : entries_) {
        if (key == name) return value;
    }
    return std::nullopt;
}

// Renders entries in insertion order as "name=value" pairs joined by commas, for example
// "a=1,b=2", and gives an empty string for an empty table.
std::string FactoryProperties::toString() const {
    std::string text;
    for (const auto& [key, value] : entries_) {
        if (!text.empty()) text += ',';
        text += key;
        text += '=';
        text += std::to_string(value);
    }
    return text;
}

// Any type outside 0..5 renders as the empty string, the same text as type 0.
const char* _vexaCFImpl_typeText(int32_t type) {
    static const char* const kTexts[] = {"", "Queue", "Topic", "XA", "XAQueue", "XATopic"};
    return type >= 0 && type <= 5 ? kTexts[type] : "";
}

// The range is checked before the already-set test. Type 0 counts as unset, so setting 0 leaves
// the type open for one later nonzero value.
vexa_status vexaCFImpl::setType(int32_t value, const char* caller) {
    std::lock_guard lock(mutex);
    if (value < 0 || value > 5) {
        _vexaLocalErrorString_Write(caller, "Invalid type");
        return VEXA_INVALID_ARG;
    }
    if (type != 0) {
        _vexaLocalErrorString_Write(caller, "connection factory type already set.");
        return VEXA_EXCEPTION;
    }
    type = value;
    return VEXA_OK;
}

vexa_status vexaCFImpl::setServerURL(const char* text, const char* caller) {
    std::lock_guard lock(mutex);
    // The URL counts as already set as soon as it differs from the default.
    if (url != kDefaultServerURL) {
        _vexaLocalErrorString_Write(caller, "Server URL already set");
        return VEXA_EXCEPTION;
    }
    // A null URL is accepted and changes nothing.
    if (text == nullptr) return VEXA_OK;
    std::string_view value(text);
    // The admin prefix is stripped and only sets the admin flag. A text that is just the prefix
    // becomes the default URL with admin set.
    bool administrative = value.substr(0, std::string_view(kAdminURLPrefix).size()) == kAdminURLPrefix;
    if (administrative) value.remove_prefix(std::string_view(kAdminURLPrefix).size());
    std::string newURL = value.empty() && administrative ? std::string(kDefaultServerURL) : std::string(value);
    // Drops the cached entry list so that loadBalancingEntries splits the new URL.
    loadBalanceList.reset();
    url = std::move(newURL);
    if (administrative) admin = 1;
    return VEXA_OK;
}

vexa_status vexaCFImpl::setClientID(const char* text, const char* caller) {
    std::lock_guard lock(mutex);
    if (clientID) {
        _vexaLocalErrorString_Write(caller, "client ID already set.");
        return VEXA_EXCEPTION;
    }
    // A null client ID is accepted and leaves the ID unset, so a later call may still set it.
    if (text != nullptr) clientID = text;
    return VEXA_OK;
}

vexa_status vexaCFImpl::setMetric(int32_t metric, const char* caller) {
    if (metric < VEXA_METRIC_NONE || metric > VEXA_METRIC_BYTES) {
        _vexaLocalErrorString_Write(caller, "invalid metric");
        return VEXA_INVALID_ARG;
    }
    // Stored in the property table under kFactoryMetric, where _vexaCFImpl_isBetter reads it back.
    setProperty(kFactoryMetric, metric);
    return VEXA_OK;
}

void vexaCFImpl::setProperty(const char* name, int32_t value) {
    std::lock_guard lock(mutex);
    // The table is created on the first property, so toString shows "NULL" until then.
    if (!properties) properties.emplace();
    properties->set(name, value);
}

const std::vector<std::string>& vexaCFImpl::loadBalancingEntries() {
    std::lock_guard lock(mutex);
    // Built once per URL. Splitting at every '|' always yields at least one entry: "a|b" gives
    // {"a","b"}, "a|" gives {"a",""}, and "" gives {""}.
    if (!loadBalanceList) {
        std::vector<std::string> entries;
        std::string_view rest(url);
        while (true) {
            size_t bar = rest.find('|');
            entries.emplace_back(rest.substr(0, bar));
            if (bar == std::string_view::npos) break;
            rest.remove_prefix(bar + 1);
        }
        loadBalanceList = std::move(entries);
    }
    return *loadBalanceList;
}

std::string vexaCFImpl::toString() const {
    std::lock_guard lock(mutex);
    // Built piece by piece without any fixed-size buffer: URLs and client IDs
    // are caller input of any length.
    std::string text = _vexaCFImpl_typeText(type);
    text += "ConnectionFactory[URL=";
    text += url;
    text += ";clientID=";
    text += clientID ? *clientID : "NULL";
    text += ";Properties=";
    text += properties ? properties->toString() : "NULL";
    text += "]";
    if (ssl) text += ssl.get()->toString();
    return text;
}

bool _vexaCFImpl_randomBit() {
    static std::mutex mutex;
    // One generator for the whole process, seeded once and shared behind the static mutex. Each
    // call is a fair coin.
    static std::mt19937 generator{std::random_device{}()};
    std::lock_guard lock(mutex);
    return std::bernoulli_distribution(0.5)(generator);
}

bool _vexaCFImpl_isBetter(vexaCFImpl& settings, const vexaConnectStep& step, vexaConnection candidate,
                          vexaConnection kept) {
    // With nothing kept yet, any candidate wins, and its figures are not read.
    if (kept == 0) return true;
    vexaServerFigures candidateFigures;
    if (step.figures(candidate, candidateFigures) != VEXA_OK) {
        _vexaLocalErrorString_Write("_vexaCFImpl_isBetter", "Invalid Canidate Connection.");
        return false;
    }
    // A candidate whose server major version is 3 or lower is judged by the coin alone, without
    // reading the kept connection's figures.
    if (candidateFigures.majorVersion <= 3) return _vexaCFImpl_randomBit();
    vexaServerFigures keptFigures;
    if (step.figures(kept, keptFigures) != VEXA_OK) {
        _vexaLocalErrorString_Write("_vexaCFImpl_isBetter", "Invalid Pick Connection.");
        return false;
    }
    int64_t metric = VEXA_METRIC_NONE;
    {
        std::lock_guard lock(settings.mutex);
        // A metric applies only to a load-balanced factory. It defaults to connection count, and
        // the property table may override it. Otherwise the metric stays NONE and the kept
        // connection always wins.
        if (settings.isLoadBalanced()) {
            metric = VEXA_METRIC_CONNECTIONS;
            if (settings.properties) metric = settings.properties->get(kFactoryMetric).value_or(metric);
        }
    }
    int64_t candidateValue = 0;
    int64_t keptValue = 0;
    if (metric == VEXA_METRIC_CONNECTIONS) {
        candidateValue = candidateFigures.connections;
        keptValue = keptFigures.connections;
    } else if (metric == VEXA_METRIC_BYTES) {
        candidateValue = candidateFigures.bytes;
        keptValue = keptFigures.bytes;
    } else {
        return false;
    }
    // Lower is better, and a zero or negative value never wins. For example, a candidate with 5
    // connections beats a kept one with 8, but a candidate reporting 0 does not.
    return candidateValue > 0 && candidateValue < keptValue;
}

vexa_status _vexaCFImpl_createConnection(vexaCFImpl& settings, const vexaConnectStep& step, vexaConnection& out,
                                         const char* user, const char* password, SSLParamsRef ssl,
                                         const char* privateKeyPassword, bool sslMaker) {
    std::lock_guard lock(settings.mutex);
    // The entry list is never empty, so the loop always runs at least once.
    const std::vector<std::string> entries = settings.loadBalancingEntries();
    // The factory's SSL parameters and their key password are used only when the caller passed
    // none.
    if (!ssl && settings.ssl) {
        ssl = settings.ssl;
        privateKeyPassword = ssl.get()->password.c_str();
    }
    vexaConnection kept = 0;
    vexaConnection candidate = 0;
    vexa_status status = VEXA_OK;
    try {
        for (size_t i = 0; i < entries.size(); ++i) {
            vexaConnectRequest request;
            request.entry = entries[i];
            request.settings = &settings;
            request.user = user;
            request.password = password;
            request.ssl = ssl;
            request.privateKeyPassword = privateKeyPassword;
            request.sslMaker = sslMaker;
            candidate = 0;
            status = step.create(request, candidate);
            if (status != VEXA_OK) {
                // A failure is hidden while another entry may still succeed, or
                // once a connection is kept.
                if (entries.size() == 1 || (i + 1 == entries.size() && kept == 0)) {
                    _vexaLocalErrorString_Write("_vexaCFImpl_createConnection", nullptr);
                    return status;
                }
                continue;
            }
            // The loser is closed at once, so only one open connection is held across iterations.
            if (_vexaCFImpl_isBetter(settings, step, candidate, kept)) {
                if (kept != 0) step.close(kept);
                kept = candidate;
            } else {
                step.close(candidate);
            }
            candidate = 0;
        }
    } catch (...) {
        // Nothing this call made may outlive its failure.
        if (candidate != 0 && candidate != kept) step.close(candidate);
        if (kept != 0) step.close(kept);
        throw;
    }
    // Reached only with a kept connection: whenever the last entry succeeds, or nothing fails
    // last, an earlier success was kept.
    out = kept;
    return VEXA_OK;
}

}  // namespace vex
