// Configured topics and queues with their properties, wildcard inheritance,
// and the destination commands (show, list, create, delete, properties, purge).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace vexts::admin {

inline constexpr int kQueue = 1;
inline constexpr int kTopic = 2;

// The properties of one configured destination. Zero means "not set" for the
// valued ones (a parent's value or the server default then applies);
// `expiration` -1 is an explicit zero and `prefetch` -1 is "none".
struct DestConfig {
    std::string name;
    int type = kQueue;
    bool secure = false, failsafe = false, global = false, exclusive = false;
    bool senderName = false, senderNameEnforced = false;
    int8_t trace = 0;  // bit 0 trace, bit 1 with body
    int64_t maxBytes = 0, maxMsgs = 0, flowControl = 0, expiration = 0;
    int32_t overflowPolicy = 0, prefetch = 0, maxRedelivery = 0;
    std::vector<std::string> imports, exports;

    bool operator==(const DestConfig&) const = default;
};

struct Destinations {
    std::map<std::string, DestConfig> queues, topics;

    std::map<std::string, DestConfig>& of(int type) { return type == kTopic ? topics : queues; }
    const std::map<std::string, DestConfig>& of(int type) const { return type == kTopic ? topics : queues; }
};

// Server defaults for a prefetch nobody set.
inline constexpr int32_t kDefaultQueuePrefetch = 5;
inline constexpr int32_t kDefaultTopicPrefetch = 64;

// Whether `name` falls under `pattern`: "*" stands for one element, a final
// ">" for one or more; other elements compare exactly.
bool wildcardMatch(const std::string& pattern, const std::string& name);
// A destination name the server accepts: dot-separated non-empty elements of
// at most 254 characters in all, "*" and ">" only as whole elements, ">" last.
bool validDestinationName(const std::string& name);

// The configuration file form: "queue NAME [PROPERTY]..." / "topic ...".
std::vector<std::string> destinationWords(const DestConfig& d);
// Reads the words after "queue" or "topic"; false with a reason.
bool readDestinationWords(int type, const std::vector<std::string>& words, DestConfig* out, std::string* why);

}  // namespace vexts::admin
