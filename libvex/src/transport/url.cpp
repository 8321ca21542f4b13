/*
 * Turns server URL text into vexaURL records and back into printable form. parseOne picks the
 * scheme from a case-insensitive prefix table, splits host from port, and fills the record only
 * after every check passes. _vexaURL_parseMultiple runs it on each trimmed comma-separated item
 * and keeps all of them or none. Each failure writes a message through _vexaLocalErrorString_Write
 * before returning its status, and the local host name used for a missing host is looked up once
 * per process.
 */
#include "transport/url.h"

#include "foundation/error.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstring>
#include <mutex>
#include <string_view>

namespace vex {
namespace {

// One table entry holds the lower-case prefix including "://", the protocol code it yields, and
// the port used when the URL names none.
struct Scheme {
    std::string_view prefix;
    int32_t protocol;
    const char* defaultPort;
};

// Tried in this order; matched without regard to case.
constexpr Scheme kSchemes[] = {
    {"tcp://", VEXA_URL_TCP, "7222"},          {"tcp2://", VEXA_URL_TCP2, "7222"},
    {"ssl://", VEXA_URL_SSL, "7243"},          {"http://", VEXA_URL_HTTP, "7222"},
    {"https://", VEXA_URL_HTTPS, "7222"},      {"kavjmsnaming://", VEXA_URL_NAMING, "7222"},
};

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
    }
    return true;
}

// Reads a decimal number the way atoi does (leading blanks, a sign, digits),
// saturating instead of overflowing.
long long readDecimal(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    long long value = 0;
    // Reading stops at the first non-digit, so "7222x" gives 7222 and an empty or digitless text
    // gives 0; once value reaches LLONG_MAX / 10 further digits are skipped, leaving a large value
    // that the port check rejects.
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        if (value < LLONG_MAX / 10) value = value * 10 + (text[i] - '0');
    }
    return negative ? -value : value;
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    return text;
}

vexa_status parseOne(vexaURL& out, std::string_view text) {
    const Scheme* scheme = nullptr;
    for (const Scheme& s : kSchemes) {
        if (startsWithNoCase(text, s.prefix)) {
            scheme = &s;
            break;
        }
    }
    std::string_view rest = text;
    int32_t protocol = VEXA_URL_TCP;
    const char* defaultPort = "7222";
    if (scheme != nullptr) {
        rest.remove_prefix(scheme->prefix.size());
        protocol = scheme->protocol;
        defaultPort = scheme->defaultPort;
    } else if (text.find("://") != std::string_view::npos) {
        _vexaLocalErrorString_Write("_vexaURL_parse", "Invalid protocol in URL '%.*s'",
                                    static_cast<int>(text.size()), text.data());
        return VEXA_INVALID_PROTOCOL;
    }

    std::string host;
    std::string_view portText;
    size_t colon = rest.find(':');
    if (rest.empty()) {
        host = _vexa_localHostName();
        portText = defaultPort;
    } else if (colon != std::string_view::npos) {
        if (colon == 0) {
            _vexaLocalErrorString_Write("_vexaURL_parse", "Invalid host name in URL '%.*s'",
                                        static_cast<int>(text.size()), text.data());
            return VEXA_INVALID_HOSTNAME;
        }
        host.assign(rest.substr(0, colon));
        portText = rest.substr(colon + 1);
    } else if (readDecimal(rest) != 0 && rest.find('.') == std::string_view::npos) {
        host = _vexa_localHostName();
        portText = rest;
    } else {
        host.assign(rest);
        portText = defaultPort;
    }

    long long port = readDecimal(portText);
    // Only 1 to 65535 pass; negative, too large and unreadable ports, including the empty port of
    // "srv:", fold to 0 and fail.
    if (port < 0 || port >= 65536) port = 0;
    if (port == 0) {
        _vexaLocalErrorString_Write("_vexaURL_parse", "Invalid port in URL '%.*s'",
                                    static_cast<int>(text.size()), text.data());
        return VEXA_INVALID_PORT;
    }
    // Nothing in out is written before this point, so every failure leaves it unchanged.
    out.text.assign(text);
    out.protocol = protocol;
    out.host = std::move(host);
    out.port = htons(static_cast<uint16_t>(port));
    out.address = 0;
    return VEXA_OK;
}

}  // namespace

uint16_t vexaURL::hostPort() const { return ntohs(port); }

const std::string& _vexa_localHostName() {
    static std::string name;
    static std::once_flag once;
    // The buffer is zeroed and gethostname gets one byte less than its size, so the name always
    // ends in a terminator; a failed or empty lookup falls back to "localhost".
    std::call_once(once, [] {
        char buffer[256] = {};
        if (gethostname(buffer, sizeof buffer - 1) != 0 || buffer[0] == '\0') {
            std::strcpy(buffer, "localhost");
        }
        name = buffer;
    });
    return name;
}

const char* _vexaURL_protocolName(int32_t protocol) {
    switch (protocol) {
        case VEXA_URL_TCP: return "TCP";
        case VEXA_URL_SSL: return "SSL";
        case VEXA_URL_HTTP: return "HTTP";
        case VEXA_URL_HTTPS: return "HTTPS";
        case VEXA_URL_NAMING: return "kavjmsnaming";
        case VEXA_URL_TCP2: return "TCP2";
        default: return nullptr;
    }
}

vexa_status _vexaURL_parse(vexaURL& out, const char* text) {
    return parseOne(out, text == nullptr ? std::string_view(kDefaultServerURL) : std::string_view(text));
}

vexa_status _vexaURL_parseMultiple(const char* text, std::vector<vexaURL>& out) {
    // The whole text is parsed whatever its length: cutting it could turn the
    // last URL into a different, still valid one.
    std::string_view rest = text == nullptr ? std::string_view(kDefaultServerURL) : std::string_view(text);
    std::vector<vexaURL> urls;
    while (true) {
        size_t comma = rest.find(',');
        // substr with npos takes the rest of the text, so the last item needs no trailing comma;
        // blank items, as in "a,,b", trim to empty and are skipped.
        std::string_view item = trim(rest.substr(0, comma));
        if (!item.empty()) {
            vexaURL url;
            vexa_status status = parseOne(url, item);
            // The first bad item ends the parse with its status; items already parsed are dropped
            // and out keeps its old contents.
            if (status != VEXA_OK) {
                _vexaLocalErrorString_Write("_vexaURL_parseMultiple", nullptr);
                return status;
            }
            urls.push_back(std::move(url));
        }
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    if (urls.empty()) {
        _vexaLocalErrorString_Write("_vexaURL_parseMultiple", "No URL found in '%s'",
                                    text == nullptr ? kDefaultServerURL : text);
        return VEXA_INVALID_NAME;
    }
    out = std::move(urls);
    return VEXA_OK;
}

vexaURL _vexaURL_clone(const vexaURL& url) { return url; }

vexa_status _vexaURL_getFullURL(const vexaURL& url, std::string& out) {
    const char* name = _vexaURL_protocolName(url.protocol);
    if (name == nullptr) {
        _vexaLocalErrorString_Write("_vexaURL_getFullURL", "Invalid protocol %d", url.protocol);
        return VEXA_INVALID_PROTOCOL;
    }
    out = std::string(name) + "://" + url.host + ":" + std::to_string(url.hostPort());
    return VEXA_OK;
}

}  // namespace vex
