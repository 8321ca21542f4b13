/*
 * Opens an HTTP CONNECT tunnel through a proxy on an already connected socket and holds the proxy
 * settings it needs. _vexaProxyInfo_Set stores the host, address, port and credentials and
 * resolves the host through _vexaLink_ResolveHost. _vexaLink_ProxyConnect builds the request,
 * adding a base64 basic-authentication line in storage that is wiped when freed, and sends all of
 * it. It then reads the answer until the status code and the blank line after the headers are in,
 * and maps the code to a status. The small parsers and the base64 encoder serve that exchange.
 */
#include "transport/proxy.h"

#include "foundation/error.h"
#include "ssl/secure.h"
#include "vexa/internal/text.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

namespace vex {

// The port is kept in network byte order; a stored htons(8080) comes back as 8080.
uint16_t vexaProxyInfo::hostPort() const { return ntohs(port); }

vexa_status _vexaLink_ResolveHost(const std::string& host, uint32_t* address) {
    // The loopback name is answered without a lookup.
    if (host == "localhost") {
        *address = htonl(INADDR_LOOPBACK);
        return VEXA_OK;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* result = nullptr;
    // Only the first IPv4 result is used, and it is copied before the list is freed.
    if (getaddrinfo(host.c_str(), nullptr, &hints, &result) == 0 && result != nullptr) {
        *address = reinterpret_cast<sockaddr_in*>(result->ai_addr)->sin_addr.s_addr;
        freeaddrinfo(result);
        return VEXA_OK;
    }
    // Used only when the lookup fails.
    in_addr parsed{};
    if (inet_pton(AF_INET, host.c_str(), &parsed) == 1) {
        *address = parsed.s_addr;
        return VEXA_OK;
    }
    return VEXA_INVALID_HOSTNAME;
}

// For "HTTP/1.1 407 Auth", the first word and the spaces after it are skipped, then "407" gives
// 407. Too few bytes so far, a non-digit, or a code under 100 such as "099" gives -1, and the
// caller keeps reading.
int _vexaLink_ProxyRespCode(const char* bytes, size_t length) {
    if (length < 5 || std::strncmp(bytes, "HTTP/", 5) != 0) return -1;
    size_t i = 0;
    while (i < length && !std::isspace(static_cast<unsigned char>(bytes[i]))) ++i;
    while (i < length && std::isspace(static_cast<unsigned char>(bytes[i]))) ++i;
    if (length - i < 3) return -1;
    int code = 0;
    for (size_t k = i; k < i + 3; ++k) {
        if (!std::isdigit(static_cast<unsigned char>(bytes[k]))) return -1;
        code = code * 10 + (bytes[k] - '0');
    }
    return code >= 100 ? code : -1;
}

// Ends on "\n\n" or "\n\r\n", so "\r\n\r\n" is found at its first '\n'. The scan starts over from
// the beginning on each call.
bool _vexaLink_ProxyHeaderDone(const char* bytes, size_t length) {
    for (size_t i = 0; i + 1 < length; ++i) {
        if (bytes[i] != '\n') continue;
        if (bytes[i + 1] == '\n') return true;
        if (i + 2 < length && bytes[i + 1] == '\r' && bytes[i + 2] == '\n') return true;
    }
    return false;
}

std::string _vexa_BytesToPaddedBase64String(const unsigned char* bytes, size_t length) {
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Each 3 input bytes become 4 characters. A 2-byte tail "Ma" gives n = 0x4D6100, which encodes
    // as "TWE=".
    for (size_t i = 0; i < length; i += 3) {
        uint32_t n = static_cast<uint32_t>(bytes[i]) << 16;
        if (i + 1 < length) n |= static_cast<uint32_t>(bytes[i + 1]) << 8;
        if (i + 2 < length) n |= bytes[i + 2];
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += i + 1 < length ? kAlphabet[(n >> 6) & 63] : '=';
        out += i + 2 < length ? kAlphabet[n & 63] : '=';
    }
    return out;
}

namespace {

constexpr size_t kProxyBuffer = 4096;

vexa_status proxySend(int fd, const char* bytes, size_t length) {
    while (length > 0) {
        // MSG_NOSIGNAL stops a closed peer from raising SIGPIPE. Short sends are retried from the
        // point where they stopped, and a send of zero bytes counts as a failure.
        ssize_t n = ::send(fd, bytes, length, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return VEXA_IO_FAILED;
        bytes += n;
        length -= static_cast<size_t>(n);
    }
    return VEXA_OK;
}

// Reads until the status code and then the whole header block are in, or the buffer is full.
vexa_status proxyGetResponse(int fd, char* buffer, size_t size, int* code) {
    size_t used = 0;
    *code = -1;
    // If the buffer fills before the blank line, this still returns VEXA_OK, with the code -1 if
    // no status line was parsed. The caller then reports "Proxy response code -1".
    while (used < size) {
        // Checked before recv, so a complete answer never waits for more bytes.
        if (*code >= 0 && _vexaLink_ProxyHeaderDone(buffer, used)) break;
        ssize_t n = ::recv(fd, buffer + used, size - used, 0);
        if (n < 0 && errno == EINTR) continue;
        // A proxy that closes before its answer is complete fails the exchange.
        if (n <= 0) return VEXA_IO_FAILED;
        used += static_cast<size_t>(n);
        // The code is parsed only until it is found, then kept.
        if (*code < 0) *code = _vexaLink_ProxyRespCode(buffer, used);
    }
    return VEXA_OK;
}

}  // namespace

vexa_status _vexaLink_ProxyConnect(int fd, const std::string& host, uint16_t port, const std::string* user,
                                   const char* password) {
    static const char* const kName = "_vexaLink_ProxyConnect";
    static constexpr std::string_view kAuthorization = "Proxy-Authorization: Basic ";
    char buffer[kProxyBuffer];
    std::string head;
    int n = std::snprintf(buffer, sizeof buffer, "CONNECT %s:%d HTTP/1.1\r\n", host.c_str(), port);
    // A host too long for the 4096-byte line is reported as an invalid host name.
    if (n < 0 || static_cast<size_t>(n) >= sizeof buffer) return VEXA_INVALID_HOSTNAME;
    head += buffer;
    n = std::snprintf(buffer, sizeof buffer, "Host: %s:%d\r\n", host.c_str(), port);
    if (n < 0 || static_cast<size_t>(n) >= sizeof buffer) return VEXA_INVALID_HOSTNAME;
    head += buffer;
    head += "User-Agent: KAVROVEX/4.4.1\r\n";
    // The request may carry the credentials: it is built once, in storage
    // that is wiped before it is freed, at its full size from the start.
    std::vector<char, WipingAllocator<char>> request;
    if (user == nullptr) {
        // The reserve covers the closing CRLF, so the later push_backs never reallocate.
        request.reserve(head.size() + 2);
        request.assign(head.begin(), head.end());
    } else {
        char credentials[256];
        // A null password is sent as empty. A "user:password" text of 256 bytes or more is wiped
        // and rejected.
        n = std::snprintf(credentials, sizeof credentials, "%s:%s", user->c_str(), password != nullptr ? password : "");
        if (n < 0 || static_cast<size_t>(n) >= sizeof credentials) {
            _vexaSecure_wipe(credentials, sizeof credentials);
            return VEXA_INSUFFICIENT_BUFFER;
        }
        // Room for the encoder, which also writes a NUL and asks for a few bytes more.
        size_t room = (4 * static_cast<size_t>(n)) / 3 + 5;
        // The extra 4 bytes are the CRLF after the credentials and the closing CRLF.
        request.reserve(head.size() + kAuthorization.size() + room + 4);
        request.assign(head.begin(), head.end());
        request.insert(request.end(), kAuthorization.begin(), kAuthorization.end());
        size_t at = request.size();
        request.resize(at + room);
        size_t count = 0;
        vexa_status encoded = _vexa_BytesToPaddedBase64String(reinterpret_cast<const unsigned char*>(credentials),
                                                               static_cast<size_t>(n), request.data() + at, room,
                                                               &count);
        // The credentials are wiped whether the encoding succeeded or not.
        _vexaSecure_wipe(credentials, sizeof credentials);
        if (encoded != VEXA_OK) return encoded;
        request.resize(at + count);
        request.push_back('\r');
        request.push_back('\n');
    }
    request.push_back('\r');
    request.push_back('\n');
    vexa_status st = proxySend(fd, request.data(), request.size());
    if (st != VEXA_OK) return st;
    int code = -1;
    // The send buffer is reused to hold the answer.
    if ((st = proxyGetResponse(fd, buffer, sizeof buffer, &code)) != VEXA_OK) return st;
    if (code == 200) return VEXA_OK;
    _vexaLocalErrorString_Write(kName, "Proxy response code %d", code);
    return code == 407 ? VEXA_INVALID_PROXY_USER : VEXA_SERVER_NOT_CONNECTED;
}

vexa_status _vexaProxyInfo_Set(vexaProxyInfo& proxy, const char* host, uint32_t address, uint16_t port,
                               const char* user, const char* password) {
    if (host != nullptr) {
        proxy.host = host;
        // A new host clears the address so that it is resolved again below, unless a non-zero
        // address is also given.
        proxy.address = 0;
    }
    if (user != nullptr) proxy.user = user;
    if (password != nullptr) proxy.password.emplace(password);
    if (address != 0) proxy.address = address;
    if (port != 0) proxy.port = htons(port);
    // 0xFFFFFFFF is treated as unresolved, like 0.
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
