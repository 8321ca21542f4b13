// Transports to the maker's other messaging products (DX, DXCM and QK), as
// the configuration file names them, and the DXCM listeners. This server
// reaches no such product: transports carry nothing and the DXCM ledger
// shows the listeners' subjects with nothing sent or stored.
#pragma once

#include <map>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

namespace vexts::admin {

struct TransportConfig {
    int type = 0;  // 1 DX, 2 DXCM, 3 QK
    // The settings by their reply field (ti, qi, ef, rn, cn, ...).
    std::map<std::string, std::variant<bool, int64_t, double, std::string>> settings;

    bool operator==(const TransportConfig&) const = default;
};

using Transports = std::map<std::string, TransportConfig>;
// (transport, listener name, subject); the transport is empty when none was named.
using DxcmListeners = std::vector<std::tuple<std::string, std::string, std::string>>;

// "transport NAME type=dx|dxcm|qk [FIELD=VALUE]..." and "dxcmlistener
// [transport=T] NAME SUBJECT".
std::vector<std::vector<std::string>> transportLines(const Transports& transports, const DxcmListeners& listeners);
bool readTransportLine(const std::vector<std::string>& words, Transports& transports, DxcmListeners& listeners,
                       bool* known, std::string* why);

}  // namespace vexts::admin
