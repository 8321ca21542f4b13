// The server's own byte layer for the fixed frames (hello, ping, flow
// response, frame header, bare success), written independently of the
// library's codec so that a bug shared by an encoder and its decoder cannot
// hide; property sections go through the library's stream encodings.
#pragma once

#include "testserver.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vexts::wire {

inline constexpr uint8_t kMagic[4] = {0x99, 0x55, 0xEE, 0xAA};
inline constexpr size_t kHeaderSize = 8;
inline constexpr uint32_t kMaxFrame = 256u * 1024 * 1024;

// Section tags.
inline constexpr uint8_t kTagHeaders = 22, kTagProps = 23, kTagBody = 24, kTagDelivery = 25,
                         kTagSequence = 26;

// Control kinds the server knows.
enum Kind : int {
    kSuccess = 10, kFailure = 11, kLogin = 12, kClose = 13, kStart = 14, kStop = 15,
    kCreateSession = 16, kCloseSession = 17, kFlowRequest = 30, kFlowResponse = 31,
    kDeleteTemp = 35, kSetClientId = 37, kCreateTemp = 45, kRenegotiateRequest = 55,
    kRenegotiateBegin = 56, kRenegotiateEnd = 57, kDropSsl = 58, kAsyncCommand = 88,
    kAcknowledge = 9, kRecover = 18, kCommit = 19, kRollback = 20, kCreateConsumer = 21, kCloseConsumer = 22,
    kCreateProducer = 23, kCloseProducer = 24, kUnsubscribe = 25, kStartDelivery = 27, kStopDelivery = 28,
    kReceiveSync = 29, kCreateBrowser = 32, kBrowse = 34,
};

inline void putU32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}
inline uint32_t getU32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}
inline void appendU32(std::vector<uint8_t>& out, uint32_t v) {
    uint8_t b[4];
    putU32(b, v);
    out.insert(out.end(), b, b + 4);
}

// What a client sends first (TCP mode): 0x7799AADD, 0, 0.
std::array<uint8_t, 12> clientHello();
// The server's 12 bytes: [first][protocol level][T].
std::array<uint8_t, 12> serverHello(int32_t first, int32_t level, int32_t t);
// The client's answer for a plain TCP link: [1][3][2*T/3], computed in 64 bits.
std::array<uint8_t, 12> clientAnswer(int32_t t, bool ssl = false);

std::array<uint8_t, 8> ping();
std::array<uint8_t, 9> flowResponse();
// Kind 10 with the request ID and nothing else (13 bytes).
std::array<uint8_t, 13> bareSuccess(int32_t requestId);
// Frame header for a frame of `total` bytes.
std::array<uint8_t, 8> header(uint32_t total);

// A control frame: header, kind, request ID and, when `props` is not empty,
// one properties section. `withEmptyProps` writes an empty section instead of none.
std::vector<uint8_t> controlFrame(int kind, int32_t requestId, const Props& props,
                                  bool withEmptyProps = false);
// Kind 11 with "err" and, when given, "desc".
std::vector<uint8_t> failure(int32_t requestId, int err, const std::optional<std::string>& desc);

// Property entries (name string + typed object) through the library's stream.
std::vector<uint8_t> encodeProps(const Props& props);
// Parses entries order-independently; false (with a reason) on a malformed section.
bool decodeProps(const uint8_t* data, size_t size, Props& out, std::string* why);

// Splits a whole frame (header included) into kind, request ID and sections.
// Accepts control frames with no section, an empty or full properties
// section, and a map body section.
bool parseFrame(const uint8_t* frame, size_t size, ReceivedFrame& out, std::string* why);

}  // namespace vexts::wire
