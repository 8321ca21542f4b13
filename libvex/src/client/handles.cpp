// Creation references of session-family handles.
#include "client/handles.h"

#include "foundation/closed_numbers.h"
#include "foundation/handles.h"

namespace vex {

namespace {

// Never destroyed: handles may be closed while the process exits.
vexaClosedNumbers& closed() {
    static auto* c = new vexaClosedNumbers;
    return *c;
}

}  // namespace

void _vexaHandle_releaseCreation(uint32_t number, int32_t kind, std::atomic<bool>& released) {
    if (number == 0 || released.exchange(true)) return;
    vexaObjectId* h = nullptr;
    if (_vexaObjectId_GetEx(number, kind, &h, false) != VEXA_OK) return;
    closed().remember(number);
    _vexaObjectId_ReleaseEx(h, false);  // the creation reference
    _vexaObjectId_ReleaseEx(h, false);  // the lookup's
}

bool _vexaHandle_wasClosed(uint32_t number) {
    return closed().contains(number);
}

}  // namespace vex
