// Checks shared by the body-specific entry points.
#pragma once

#include "message/message.h"

namespace vex {

// Valid message of the given body type, with its received body lifted.
vexa_status _vexaMsg_checkBody(vexaMsg m, uint32_t bodyType);
// Records the null out-pointer text and returns VEXA_INVALID_ARG.
vexa_status _vexaMsg_nullValue();

}  // namespace vex
