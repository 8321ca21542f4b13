// Attaching a selector to a create-consumer or browse request: its wire form
// as "selbytes" and the text as the application gave it as "selector".
#include "foundation/error.h"
#include "message/message.h"
#include "selector/selector.h"
#include "vexa/msg.h"

namespace vex {

namespace {

vexa_status attach(const char* function, vexaMsg request, const char* text) {
    if (text == nullptr || *text == '\0') return VEXA_OK;
    vexa_status st = VEXA_OK;
    std::vector<uint8_t> wire;
    if (!_vexaMsg_isValid(request)) {
        st = VEXA_INVALID_MSG;
    } else if (Selector_compile(text, wire).has_value()) {
        // The error record of a bad selector is not kept: the caller only reports the status.
        st = VEXA_INVALID_SELECTOR;
    } else if (!wire.empty()) {
        st = _vexaMsg_setBytesProperty(request, "selbytes", wire.data(), static_cast<uint32_t>(wire.size()), true);
    }
    if (st == VEXA_OK) st = vexaMsg_SetStringProperty(request, "selector", text);
    if (st != VEXA_OK) _vexaLocalErrorString_Write(function, nullptr);
    return st;
}

}  // namespace

vexa_status _vexaSession_processSelector(vexaMsg request, const char* text) {
    return attach("_vexaSession_processSelector", request, text);
}

vexa_status _vexa_ProcessSelector(const char* text, vexaMsg message) {
    return attach("_vexa_ProcessSelector", message, text);
}

}  // namespace vex
