#include "transport/proxy.h"

#include "foundation/error.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

namespace vex {

uint16_t vexaProxyInfo::hostPort() const { return ntohs(port); }

vexa_status _vexaLink_ResolveHost(const std::string& host, uint32_t* address) {
    if (host == "localhost") {
        *address = htonl(INADDR_LOOPBACK);
        return VEXA_OK;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* result = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &result) == 0 && result != nullptr) {
        *address = reinterpret_cast<sockaddr_in*>(result->ai_addr)->sin_addr.s_addr;
        freeaddrinfo(result);
        return VEXA_OK;
    }
    in_addr parsed{};
    if (inet_pton(AF_INET, host.c_str(), &parsed) == 1) {
        *address = parsed.s_addr;
        return VEXA_OK;
    }
    return VEXA_INVALID_HOSTNAME;
}

vexa_status _vexaProxyInfo_Set(vexaProxyInfo& proxy, const char* host, uint32_t address, uint16_t port,
                               const char* user, const char* password) {
    if (host != nullptr) {
        proxy.host = host;
        proxy.address = 0;
    }
    if (user != nullptr) proxy.user = user;
    if (password != nullptr) proxy.password.emplace(password);
    if (address != 0) proxy.address = address;
    if (port != 0) proxy.port = htons(port);
    if (proxy.host && (proxy.address == 0 || proxy.address == 0xFFFFFFFFu)) {
        uint32_t resolved = 0;
        if (_vexaLink_ResolveHost(*proxy.host, &resolved) != VEXA_OK) {
            _vexaLocalErrorString_Write("_vexaProxyInfo_Set", "Invalid proxy host %s", proxy.host->c_str());
            return VEXA_INVALID_HOSTNAME;
        }
        proxy.address = resolved;
    }
    return VEXA_OK;
}

}  // namespace vex
