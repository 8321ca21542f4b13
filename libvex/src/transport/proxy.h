// HTTP proxy settings of a factory, copied into every connection made from it.
// Links of such a connection open their TCP connection to the proxy.
#pragma once

#include "ssl/secure.h"
#include "vexa/status.h"

#include <cstdint>
#include <optional>
#include <string>

namespace vex {

struct vexaProxyInfo {
    std::optional<std::string> host;
    uint32_t address = 0;  // IPv4 in network byte order; 0 or 0xFFFFFFFF: not resolved
    uint16_t port = 0;     // network byte order; 0: not set
    std::optional<std::string> user;
    std::optional<SecretText> password;

    uint16_t hostPort() const;
};

// Resolves a host name to an IPv4 address in network byte order: the loopback
// name maps straight to 127.0.0.1, otherwise a name lookup, then a dotted
// address. VEXA_INVALID_HOSTNAME when neither works.
vexa_status _vexaLink_ResolveHost(const std::string& host, uint32_t* address);

// Each given text replaces the stored one (a new host clears the address); a
// non-zero address and a non-zero port (host byte order) replace the stored
// ones. Then a host without an address is resolved. A failure keeps the
// changes made before it.
vexa_status _vexaProxyInfo_Set(vexaProxyInfo& proxy, const char* host, uint32_t address, uint16_t port,
                               const char* user, const char* password);

}  // namespace vex
