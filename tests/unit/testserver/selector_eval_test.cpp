// The test server's selector evaluator: JMS semantics with three-valued logic,
// reading only the wire form the client sends.
#include "selector/evaluator.h"
#include "selector/message_view.h"
#include "selector/selector.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <vector>

namespace {

using testserver::CompiledSelector;
using testserver::HeaderField;
using testserver::MessageView;
using testserver::SelectorResult;
using testserver::SelectorValue;

// A message made of plain maps; strings are owned here and viewed by the values.
class TestMessage : public MessageView {
public:
    // Replaces any earlier value stored under the same name.
    TestMessage& set(const std::string& name, SelectorValue value) {
        values_[name] = value;
        return *this;
    }
    // The text is kept in texts_ and the value views that copy. std::map nodes do not move when
    // other names are added, so the view stays valid for the message's life.
    TestMessage& set(const std::string& name, const char* text) {
        texts_[name] = text;
        values_[name] = SelectorValue::of(std::string_view(texts_[name]));
        return *this;
    }
    TestMessage& header(HeaderField field, SelectorValue value) {
        headers_[field] = value;
        return *this;
    }
    // A header that was never set reads as null, which is how JMSCorrelationID IS NULL becomes
    // true for the sample.
    SelectorValue header(HeaderField field) const override {
        const auto it = headers_.find(field);
        return it == headers_.end() ? SelectorValue::null() : it->second;
    }
    // A missing name gives null, so "missing" and the explicitly null "n" behave alike. The lookup
    // builds a std::string because the map is keyed by std::string.
    SelectorValue property(std::string_view name) const override {
        const auto it = values_.find(std::string(name));
        return it == values_.end() ? SelectorValue::null() : it->second;
    }

private:
    std::map<std::string, std::string> texts_;
    std::map<std::string, SelectorValue> values_;
    std::map<HeaderField, SelectorValue> headers_;
};

// Built once on first use and shared, read-only, by every parameterised case. It holds an int 5
// and a double 2.5, the int64 extremes, quoted and UTF-8 text, a null, an "other" value and a set
// of headers.
const TestMessage& sample() {
    static const TestMessage message = [] {
        TestMessage m;
        // Property u holds "héllo", where é takes two UTF-8 bytes; the LIKE cases use it to tell
        // characters from bytes.
        m.set("a", SelectorValue::of(int64_t{5}))
            .set("b", SelectorValue::of(2.5))
            .set("zero", SelectorValue::of(int64_t{0}))
            .set("s", "red")
            .set("t", "it's")
            .set("name", "a_%b")
            .set("u", "h\xC3\xA9llo")
            .set("flag", SelectorValue::of(true))
            .set("n", SelectorValue::null())
            .set("o", SelectorValue::other())
            .set("big", SelectorValue::of(std::numeric_limits<int64_t>::max()))
            .set("min", SelectorValue::of(std::numeric_limits<int64_t>::min()))
            .set("JMSXDeliveryCount", SelectorValue::of(int64_t{1}))
            .header(HeaderField::DeliveryMode, SelectorValue::of(int64_t{2}))
            .header(HeaderField::Priority, SelectorValue::of(int64_t{4}))
            .header(HeaderField::MessageID, SelectorValue::of(std::string_view("ID:1")))
            .header(HeaderField::Timestamp, SelectorValue::of(int64_t{1000}))
            .header(HeaderField::Type, SelectorValue::of(std::string_view("order")))
            .header(HeaderField::Redelivered, SelectorValue::of(false))
            .header(HeaderField::Expiration, SelectorValue::of(int64_t{0}));
        return m;
    }();
    return message;
}

// Short names keep the case tables compact.
constexpr SelectorResult T = SelectorResult::True;
constexpr SelectorResult F = SelectorResult::False;
constexpr SelectorResult U = SelectorResult::Unknown;

struct EvalCase {
    const char* selector;
    SelectorResult expected;
};
// Lets gtest print a failing case as its selector text instead of raw bytes.
void PrintTo(const EvalCase& c, std::ostream* os) { *os << c.selector; }

// The text goes through the client's compiler to the wire form and back through the server's
// reader, so each case tests both sides. The checks are non-fatal; a selector that cannot be read
// back yields U, and its case then fails unless U was expected.
SelectorResult evaluate(const char* text, const MessageView& message) {
    std::vector<uint8_t> wire;
    const auto error = vex::Selector_compile(text, wire);
    // gtest builds the streamed message only when the check fails, so error->message is reached
    // only when an error is present.
    EXPECT_FALSE(error.has_value()) << text << ": " << error->message;
    std::string why;
    const auto compiled = CompiledSelector::fromWire(wire.data(), wire.size(), &why);
    EXPECT_TRUE(compiled.has_value()) << text << ": " << why;
    return compiled ? compiled->evaluate(message) : U;
}

class SelectorEvaluation : public ::testing::TestWithParam<EvalCase> {};

TEST_P(SelectorEvaluation, GivesExpectedTruth) {
    EXPECT_EQ(evaluate(GetParam().selector, sample()), GetParam().expected) << GetParam().selector;
}

// Unknown propagates as in SQL: F AND U is F, T OR U is T, and NOT U stays U. For example,
// "missing = 5 AND a = 6" is F because a = 6 is already false.
INSTANTIATE_TEST_SUITE_P(ThreeValued, SelectorEvaluation, ::testing::Values(
    EvalCase{"a = 5", T}, EvalCase{"a <> 5", F},
    EvalCase{"missing = 5", U}, EvalCase{"missing <> 5", U}, EvalCase{"n = 5", U},
    EvalCase{"NOT missing = 5", U}, EvalCase{"NOT a = 5", F}, EvalCase{"NOT flag", F},
    EvalCase{"missing = 5 AND a = 5", U}, EvalCase{"missing = 5 AND a = 6", F},
    EvalCase{"a = 6 AND missing = 5", F},
    EvalCase{"missing = 5 OR a = 5", T}, EvalCase{"missing = 5 OR a = 6", U},
    EvalCase{"NOT (missing = 5 OR a = 6)", U}, EvalCase{"NOT (missing = 5 AND a = 6)", T},
    EvalCase{"s = 'red' AND (a > 4 OR missing = 1)", T},
    EvalCase{"1 = 1", T}, EvalCase{"FALSE", F}, EvalCase{"flag", T},
    // A value that is not boolean selects nothing.
    EvalCase{"a + 1", U}, EvalCase{"NOT a", U}, EvalCase{"a", F}, EvalCase{"a AND flag", U}));

// Ints and doubles compare by value, so a = 5.0 holds. big > 9.2e18 compares the largest int64,
// about 9.223e18, against a double.
INSTANTIATE_TEST_SUITE_P(Comparisons, SelectorEvaluation, ::testing::Values(
    EvalCase{"a = 5.0", T}, EvalCase{"b > 2", T}, EvalCase{"a < b", F}, EvalCase{"b <= 2.5", T},
    EvalCase{"big > 9.2e18", T}, EvalCase{"min < -9.2e18", T},
    // Unlike types compare false, not unknown.
    EvalCase{"s = 5", F}, EvalCase{"s <> 5", F}, EvalCase{"a = 'red'", F}, EvalCase{"a <> 'red'", F},
    EvalCase{"flag = 'true'", F}, EvalCase{"flag = 1", F}, EvalCase{"s > 1", F},
    EvalCase{"o = 5", F}, EvalCase{"o IS NULL", F},
    EvalCase{"flag = TRUE", T}, EvalCase{"s = 'red'", T}, EvalCase{"s = 'RED'", F}, EvalCase{"t = 'it''s'", T},
    EvalCase{"a BETWEEN 1 AND 10", T}, EvalCase{"a NOT BETWEEN 1 AND 10", F}, EvalCase{"b BETWEEN 2 AND 3", T},
    EvalCase{"missing BETWEEN 1 AND 10", U}, EvalCase{"missing NOT BETWEEN 1 AND 10", U},
    EvalCase{"a BETWEEN missing AND 10", U}, EvalCase{"a NOT BETWEEN missing AND 1", T}));

// Integer division truncates toward zero: -5 / 2 gives -2 and 5 / 2 gives 2, while 5 / 2.0 gives
// 2.5. Integer division by zero is unknown, yet b / zero > 1 is expected true.
INSTANTIATE_TEST_SUITE_P(Arithmetic, SelectorEvaluation, ::testing::Values(
    EvalCase{"a + 1 = 6", T}, EvalCase{"a * b = 12.5", T}, EvalCase{"a / 2 = 2", T},
    EvalCase{"-a / 2 = -2", T}, EvalCase{"a / 2.0 = 2.5", T}, EvalCase{"-a = -5", T}, EvalCase{"+a = 5", T},
    EvalCase{"a - b * 2 = 0", T}, EvalCase{"a / zero > 1", U}, EvalCase{"b / zero > 1", T},
    EvalCase{"missing + 1 > 0", U}, EvalCase{"s + 1 > 0", U}, EvalCase{"a + missing > 0", U},
    // Integer overflow continues in double precision instead of wrapping.
    EvalCase{"big + 1 > 0", T}, EvalCase{"min - 1 < 0", T}, EvalCase{"big * 2 > 0", T},
    EvalCase{"min * -1 > 0", T}, EvalCase{"min / -1 > 0", T}, EvalCase{"-min > 0", T},
    EvalCase{"-9223372036854775808 / -1 > 0", T}, EvalCase{"big + 1 = 9.223372036854775808e18", T}));

// In LIKE, _ takes exactly one character and % any run. "red" fails 'red_' but matches '%%d', and
// "héllo" matches 'h_llo' but not 'h__llo', so _ counts characters, not UTF-8 bytes.
INSTANTIATE_TEST_SUITE_P(NullInLike, SelectorEvaluation, ::testing::Values(
    EvalCase{"missing IS NULL", T}, EvalCase{"n IS NULL", T}, EvalCase{"a IS NULL", F},
    EvalCase{"missing IS NOT NULL", F}, EvalCase{"a IS NOT NULL", T},
    EvalCase{"s IN ('red', 'blue')", T}, EvalCase{"s NOT IN ('red')", F}, EvalCase{"s IN ('x')", F},
    EvalCase{"s NOT IN ('x', 'y')", T}, EvalCase{"missing IN ('x')", U}, EvalCase{"missing NOT IN ('x')", U},
    EvalCase{"a IN ('5')", F}, EvalCase{"a NOT IN ('5')", F},
    EvalCase{"s LIKE 'r%'", T}, EvalCase{"s LIKE 'r_d'", T}, EvalCase{"s LIKE '_'", F}, EvalCase{"s LIKE '%'", T},
    EvalCase{"s LIKE '%e%'", T}, EvalCase{"s LIKE '%%d'", T}, EvalCase{"s LIKE 'red_'", F},
    EvalCase{"s LIKE 'RED'", F}, EvalCase{"s NOT LIKE 'b%'", T}, EvalCase{"s NOT LIKE 'r%'", F},
    EvalCase{"t LIKE 'it''s'", T}, EvalCase{"u LIKE 'h_llo'", T}, EvalCase{"u LIKE 'h__llo'", F},
    EvalCase{"name LIKE 'a\\_\\%b' ESCAPE '\\'", T}, EvalCase{"name LIKE 'a\\_x%' ESCAPE '\\'", F},
    EvalCase{"name LIKE 'a!_!%b' ESCAPE '!'", T}, EvalCase{"name LIKE '%!%%' ESCAPE '!'", T},
    EvalCase{"s LIKE '%!%%' ESCAPE '!'", F}, EvalCase{"name LIKE 'a_%' ESCAPE '!'", T},
    EvalCase{"missing LIKE 'a%'", U}, EvalCase{"missing NOT LIKE 'a%'", U}, EvalCase{"a LIKE '5'", F}));

// The sample stores JMSDeliveryMode as int 2, which is expected to equal 'PERSISTENT'.
// JMSXDeliveryCount is read here as an ordinary property.
INSTANTIATE_TEST_SUITE_P(Headers, SelectorEvaluation, ::testing::Values(
    EvalCase{"JMSPriority > 3", T}, EvalCase{"JMSPriority = 4", T},
    EvalCase{"JMSDeliveryMode = 'PERSISTENT'", T}, EvalCase{"JMSDeliveryMode = 'NON_PERSISTENT'", F},
    EvalCase{"JMSMessageID = 'ID:1'", T}, EvalCase{"JMSTimestamp >= 1000", T},
    EvalCase{"JMSCorrelationID IS NULL", T}, EvalCase{"JMSCorrelationID = 'x'", U},
    EvalCase{"JMSType = 'order'", T}, EvalCase{"JMSType LIKE 'ord%'", T},
    EvalCase{"JMSRedelivered = FALSE", T}, EvalCase{"JMSRedelivered", F},
    EvalCase{"JMSExpiration = 0", T}, EvalCase{"JMSXDeliveryCount = 1", T}));

// One message is reused and its header overwritten three times: int 1 must equal 'NON_PERSISTENT',
// int 22 must equal 'RELIABLE', and a string header compares as text.
TEST(SelectorEvaluatorHeaders, DeliveryModeNames) {
    TestMessage message;
    message.header(HeaderField::DeliveryMode, SelectorValue::of(int64_t{1}));
    EXPECT_EQ(evaluate("JMSDeliveryMode = 'NON_PERSISTENT'", message), T);
    message.header(HeaderField::DeliveryMode, SelectorValue::of(int64_t{22}));
    EXPECT_EQ(evaluate("JMSDeliveryMode = 'RELIABLE'", message), T);
    message.header(HeaderField::DeliveryMode, SelectorValue::of(std::string_view("PERSISTENT")));
    EXPECT_EQ(evaluate("JMSDeliveryMode = 'PERSISTENT'", message), T);
}

// Prepends the body's size as a 4-byte big-endian length, so a 3-byte body gets 00 00 00 03 in
// front. This is the outer framing the reader checks against the buffer size.
std::vector<uint8_t> withLength(std::vector<uint8_t> body) {
    const auto n = static_cast<uint32_t>(body.size());
    body.insert(body.begin(), {static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16),
                               static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)});
    return body;
}

TEST(SelectorWireReader, RefusesMalformedWire) {
    // 2000 nested NOT operations around one operand, twice the depth the next test shows the
    // client can build, followed by 2000 zero bytes.
    std::vector<uint8_t> deep;
    for (int i = 0; i < 2000; ++i) deep.insert(deep.end(), {0x02, 0x2A, 0x00});
    deep.insert(deep.end(), {0x01, 0x1F});
    deep.insert(deep.end(), 2000, 0x00);

    // The first two inputs are too short to hold a length, and the third claims 3 bytes where only
    // 2 follow.
    const std::vector<std::vector<uint8_t>> bad = {
        {},
        {0x00, 0x00},
        {0x00, 0x00, 0x00, 0x03, 0x01, 0x1F},        // length past the end
        withLength({0x01, 0x1F, 0x00}),              // bytes after the expression
        withLength({0x00}),                          // no expression
        withLength({0x05}),                          // unknown operand kind
        withLength({0x01, 0x63}),                    // unknown value type
        withLength({0x01, 0x17, 0x00}),              // list as the whole selector
        withLength({0x02, 0x06, 0x00, 0x01, 0x1F}),  // truncated operation
        withLength({0x02, 0x06, 0x00, 0x01, 0x1F, 0x00}),         // = without right operand
        withLength({0x02, 0x63, 0x00, 0x01, 0x1F, 0x01, 0x1F}),   // unknown operator
        withLength({0x02, 0x06, 0x08, 0x01, 0x1F, 0x01, 0x1F}),   // unknown flag
        withLength({0x02, 0x06, 0x01, 0x01, 0x1F, 0x01, 0x1F}),   // negated =
        withLength({0x02, 0x2A, 0x00, 0x01, 0x1F, 0x01, 0x1F}),   // NOT with two operands
        withLength({0x02, 0x2B, 0x00, 0x01, 0x1F, 0x01, 0x1F}),   // IS without NULL
        withLength({0x02, 0x2C, 0x00, 0x01, 0x1F, 0x01, 0x1F}),   // IN without a list
        withLength({0x02, 0x06, 0x00, 0x01, 0x17, 0x00, 0x01, 0x1F}),  // list outside IN
        withLength({0x02, 0x2E, 0x00, 0x01, 0x1F, 0x01, 0x03, 0, 0, 0, 0, 0, 0, 0, 0}),  // LIKE without pattern
        withLength({0x02, 0x2E, 0x00, 0x01, 0x1F, 0x01, 0x02, 0x05, 0x02, 'a', 0x00, 0x00, 0x01}),  // escape past end
        withLength({0x01, 0x02, 0x01, 0x05, 'a', 0x00}),          // string shorter than its length
        withLength({0x01, 0x01, 0x01, 0x00, 0x00, 0x00}),         // null identifier name
        withLength({0x02, 0x2C, 0x00, 0x01, 0x1F, 0x01, 0x17, 0xDF, 0xFF, 0xFF, 0xFF}),  // huge list count
        withLength({0x01, 0x03, 0x00}),                           // truncated integer
        withLength(deep),
    };
    // Each input must both be refused and come with a non-empty reason; the case index identifies
    // a failure.
    for (size_t i = 0; i < bad.size(); ++i) {
        std::string why;
        EXPECT_FALSE(CompiledSelector::fromWire(bad[i].data(), bad[i].size(), &why).has_value()) << "case " << i;
        EXPECT_FALSE(why.empty()) << "case " << i;
    }
    // A null buffer of size zero is refused even when no reason pointer is given.
    EXPECT_FALSE(CompiledSelector::fromWire(nullptr, 0).has_value());
}

TEST(SelectorWireReader, ReadsTheDeepestTreeTheClientBuilds) {
    std::string text;
    for (int i = 0; i < 998; ++i) text += "NOT ";
    text += "flag";
    std::vector<uint8_t> wire;
    ASSERT_FALSE(vex::Selector_compile(text.c_str(), wire).has_value());
    const auto compiled = CompiledSelector::fromWire(wire.data(), wire.size());
    ASSERT_TRUE(compiled.has_value());
    // 998 is even, so the NOTs cancel out and the result is flag's own value.
    EXPECT_EQ(compiled->evaluate(sample()), T);  // an even number of NOTs over flag = TRUE
    text = "NOT " + text;
    EXPECT_TRUE(vex::Selector_compile(text.c_str(), wire).has_value());

    // The rewrite of BETWEEN puts its value one level deeper: 996 NOTs, AND,
    // the comparison, the unary minus and a make 1000 levels.
    std::string between;
    // -a is -5, which is outside 1 to 10, so BETWEEN is false. The even count of 996 NOTs leaves
    // it false.
    for (int i = 0; i < 996; ++i) between += "NOT ";
    between += "-a BETWEEN 1 AND 10";
    ASSERT_FALSE(vex::Selector_compile(between.c_str(), wire).has_value());
    const auto rewritten = CompiledSelector::fromWire(wire.data(), wire.size());
    ASSERT_TRUE(rewritten.has_value());
    EXPECT_EQ(rewritten->evaluate(sample()), F);
}

}  // namespace
