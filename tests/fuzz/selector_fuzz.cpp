// Parser, checks and serializer on arbitrary selector texts: no crash, no leak,
// no unbounded recursion; every wire form the client writes must read back on
// the test server and evaluate.
#include "selector/evaluator.h"
#include "selector/selector.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

class FixedMessage : public testserver::MessageView {
public:
    testserver::SelectorValue header(testserver::HeaderField field) const override {
        if (field == testserver::HeaderField::Priority) return testserver::SelectorValue::of(int64_t{4});
        return testserver::SelectorValue::null();
    }
    testserver::SelectorValue property(std::string_view name) const override {
        if (name.empty()) return testserver::SelectorValue::null();
        switch (name[0] % 4) {
        case 0: return testserver::SelectorValue::of(int64_t{INT64_MAX});
        case 1: return testserver::SelectorValue::of(2.5);
        case 2: return testserver::SelectorValue::of(std::string_view("a_%b\xC3\xA9"));
        default: return testserver::SelectorValue::null();
        }
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<uint8_t> wire;
    if (vex::Selector_compile(text.c_str(), wire).has_value() || wire.empty()) return 0;
    const auto compiled = testserver::CompiledSelector::fromWire(wire.data(), wire.size());
    if (!compiled) std::abort();
    (void)compiled->evaluate(FixedMessage());
    return 0;
}
