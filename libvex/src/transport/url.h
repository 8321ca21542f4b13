// Server URLs: one parsed URL, the comma-separated fault-tolerant list and the
// printable full form used in error texts.
#pragma once

#include "vexa/status.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vex {

// Protocol codes carried by a parsed URL.
enum : int32_t {
    VEXA_URL_TCP = 1,
    VEXA_URL_SSL = 2,
    VEXA_URL_HTTP = 3,
    VEXA_URL_HTTPS = 4,
    VEXA_URL_NAMING = 10,
    VEXA_URL_TCP2 = 12,
};

// The URL a factory and a connection use when none is given.
inline constexpr const char* kDefaultServerURL = "tcp://localhost:7222";

struct vexaURL {
    std::string text;       // as written in the list (trimmed), scheme included
    int32_t protocol = 0;
    std::string host;
    uint16_t port = 0;      // network byte order
    uint32_t address = 0;   // IPv4, filled in when the link resolves the host

    uint16_t hostPort() const;  // the port in host byte order
};

// The local host's name, determined once per process.
const std::string& _vexa_localHostName();

// Upper-case protocol name of a code ("TCP", "SSL", ...), or null for an unknown code.
const char* _vexaURL_protocolName(int32_t protocol);

// Parses one URL; a null text means the default URL. On failure `out` is unchanged.
vexa_status _vexaURL_parse(vexaURL& out, const char* text);

// Parses a comma-separated list of URLs; a null text means the default URL.
// Blank items are skipped; the first bad item fails the whole list; an empty
// result gives VEXA_INVALID_NAME. `out` is replaced only on success.
vexa_status _vexaURL_parseMultiple(const char* text, std::vector<vexaURL>& out);

vexaURL _vexaURL_clone(const vexaURL& url);

// "TCP://host:7222": protocol name, host and decimal port.
vexa_status _vexaURL_getFullURL(const vexaURL& url, std::string& out);

}  // namespace vex
