// Creation references of session-family handles.
#include "client/handles.h"

#include "foundation/handles.h"

#include <deque>
#include <mutex>
#include <unordered_set>

namespace vex {

namespace {

struct Closed {
    std::mutex mutex;
    std::unordered_set<uint32_t> set;
    std::deque<uint32_t> order;
};
Closed& closed() {
    static auto* c = new Closed;
    return *c;
}

void remember(uint32_t number) {
    auto& c = closed();
    std::lock_guard<std::mutex> g(c.mutex);
    if (!c.set.insert(number).second) return;
    c.order.push_back(number);
    if (c.order.size() > 65536) {
        c.set.erase(c.order.front());
        c.order.pop_front();
    }
}

}  // namespace

void _vexaHandle_releaseCreation(uint32_t number, int32_t kind, std::atomic<bool>& released) {
    if (number == 0 || released.exchange(true)) return;
    vexaObjectId* h = nullptr;
    if (_vexaObjectId_GetEx(number, kind, &h, false) != VEXA_OK) return;
    remember(number);
    _vexaObjectId_ReleaseEx(h, false);  // the creation reference
    _vexaObjectId_ReleaseEx(h, false);  // the lookup's
}

bool _vexaHandle_wasClosed(uint32_t number) {
    auto& c = closed();
    std::lock_guard<std::mutex> g(c.mutex);
    return c.set.count(number) != 0;
}

}  // namespace vex
