// Routes to other servers as this server is configured with them: their URL,
// zone, SSL parameters and topic selectors, kept in the configuration file.
// This server does not connect them: every route shows as not connected and
// carries no messages.
#pragma once

#include "admin/properties.h"

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace vexts::admin {

struct RouteConfig {
    PropertySet props;  // url, zoneName, zoneType and the SSL parameters
    // The selector of each topic, by (outgoing, topic).
    std::map<std::pair<bool, std::string>, std::string> selectors;
    bool suspended = false;  // not kept across a restart
    int64_t createdMs = 0;

    bool operator==(const RouteConfig& o) const { return props == o.props && selectors == o.selectors; }
};

using Routes = std::map<std::string, RouteConfig>;

// "route NAME FIELD=VALUE... EXPT:TOPIC=SELECTOR... IMPT:TOPIC=SELECTOR..."
std::vector<std::vector<std::string>> routeLines(const Routes& routes);
// Reads one configuration line; `known` is false for lines of others.
bool readRouteLine(const std::vector<std::string>& words, Routes& routes, bool* known, std::string* why);

}  // namespace vexts::admin
