// Creation references of session-family handles: dropped once, by the
// object's own close or by the close of what contains it, and remembered so
// that closing a handle again still succeeds.
#pragma once

#include <atomic>
#include <cstdint>

namespace vex {

// Drops the creation reference of `number` (of `kind`) unless `released` says it went already.
void _vexaHandle_releaseCreation(uint32_t number, int32_t kind, std::atomic<bool>& released);
// Whether `number` was closed that way (for a bounded number of recent handles).
bool _vexaHandle_wasClosed(uint32_t number);

}  // namespace vex
