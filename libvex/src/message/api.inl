// Entry-point wrapper shared by the public message functions (included by message.h).
#pragma once

#include "foundation/error.h"

#include <new>

namespace vex {

struct ApiState {
    const char* function = nullptr;
    bool recorded = false;
};
ApiState& _vexaMsg_apiState();

template <class F>
vexa_status _vexaMsg_api(const char* function, F&& body) {
    _vexaLocalErrorStorage_Clear();
    ApiState& state = _vexaMsg_apiState();
    // Saved field by field: copying the record whole stalls on the narrow stores before it.
    const char* savedFunction = state.function;
    bool savedRecorded = state.recorded;
    state.function = function;
    state.recorded = false;
    vexa_status st;
    try {
        st = body();
    } catch (const std::bad_alloc&) {
        st = VEXA_NO_MEMORY;
    } catch (...) {
        st = VEXA_EXCEPTION;
    }
    // A missing name and the end of an enumeration are ordinary outcomes.
    if (st != VEXA_OK && st != VEXA_NOT_FOUND && !state.recorded) _vexaMsg_failStatus(st);
    state.function = savedFunction;
    state.recorded = savedRecorded;
    return st;
}

}  // namespace vex
