// Bridges from a source destination to target destinations, each target with
// an optional selector, kept in the configuration file. This server keeps
// them as configuration only: it does not copy messages along them.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace vexts::admin {

using BridgeEnd = std::pair<int, std::string>;  // (1 queue or 2 topic, name)
// The targets of each source, with their selectors.
using Bridges = std::map<BridgeEnd, std::map<BridgeEnd, std::string>>;

// "bridge source=TYPE:NAME target=TYPE:NAME [selector=TEXT]"
std::vector<std::vector<std::string>> bridgeLines(const Bridges& bridges);
// Reads one configuration line; `known` is false for lines of others.
bool readBridgeLine(const std::vector<std::string>& words, Bridges& bridges, bool* known, std::string* why);

}  // namespace vexts::admin
