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

// The status code of a proxy's answer once its status line has arrived
// ("HTTP/x.y NNN ..."), else -1.
int _vexaLink_ProxyRespCode(const char* bytes, size_t length);
// Whether the answer's header block is complete (a blank line arrived).
bool _vexaLink_ProxyHeaderDone(const char* bytes, size_t length);
// RFC 2045 base64 with padding.
std::string _vexa_BytesToPaddedBase64String(const unsigned char* bytes, size_t length);

// Asks the HTTP proxy on the connected socket `fd` for a tunnel to
// host:port, with basic authentication when a user is given. VEXA_OK once
// the proxy answered 200; VEXA_INVALID_PROXY_USER for 407, otherwise
// VEXA_SERVER_NOT_CONNECTED ("Proxy response code %d"); VEXA_IO_FAILED when
// the socket fails or the proxy closes before its answer is complete.
vexa_status _vexaLink_ProxyConnect(int fd, const std::string& host, uint16_t port, const std::string* user,
                                   const char* password);

// Each given text replaces the stored one (a new host clears the address); a
// non-zero address and a non-zero port (host byte order) replace the stored
// ones. Then a host without an address is resolved. A failure keeps the
// changes made before it.
vexa_status _vexaProxyInfo_Set(vexaProxyInfo& proxy, const char* host, uint32_t address, uint16_t port,
                               const char* user, const char* password);

}  // namespace vex
