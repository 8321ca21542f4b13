// The server's housekeeping as the admin commands see it: the sizes of the
// two store files and the failure marks set by administrators.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace vexts::admin {

// Store kinds: the synchronous file holds the persistent messages of failsafe
// destinations, the asynchronous file every other persistent message.
inline constexpr int kSyncStore = 1;
inline constexpr int kAsyncStore = 2;

// Store files grow by whole blocks and give space back only when compacted.
inline constexpr int64_t kStoreBlock = 1024 * 1024;

struct FailMark {
    int32_t mode = 0, step = 0, maxStep = 0, iterations = 0, failures = 0, type = 0;
};

struct Housekeeping {
    int64_t fileSize[3] = {0, kStoreBlock, kStoreBlock};  // by store kind
    std::map<std::string, FailMark> failMarks;            // by mark name
    int64_t logRotations = 0;
    int64_t crlReloads = 0;
};

}  // namespace vexts::admin
