// The test server's reader of selector wire forms on arbitrary bytes, then
// evaluation of whatever it accepts.
#include "selector/evaluator.h"

#include <cstdint>
#include <string>

namespace {

class FixedMessage : public testserver::MessageView {
public:
    testserver::SelectorValue header(testserver::HeaderField field) const override {
        if (field == testserver::HeaderField::DeliveryMode) return testserver::SelectorValue::of(int64_t{2});
        // Every header except DeliveryMode yields INT64_MIN, an edge value for negation and
        // arithmetic overflow.
        return testserver::SelectorValue::of(int64_t{INT64_MIN});
    }
    testserver::SelectorValue property(std::string_view name) const override {
        // The value depends on the name's length mod 5, so a two-letter name gets negative zero;
        // the cases give null, -1, -0.0, a string holding LIKE wildcards and non-ASCII bytes, or
        // true.
        switch (name.size() % 5) {
        case 0: return testserver::SelectorValue::null();
        case 1: return testserver::SelectorValue::of(int64_t{-1});
        case 2: return testserver::SelectorValue::of(-0.0);
        case 3: return testserver::SelectorValue::of(std::string_view("%_\xE2\x82\xAC"));
        default: return testserver::SelectorValue::of(true);
        }
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string why;
    // A null result means the bytes were rejected; only accepted wire forms get evaluated.
    const auto compiled = testserver::CompiledSelector::fromWire(data, size, &why);
    if (compiled) (void)compiled->evaluate(FixedMessage());
    return 0;
}
