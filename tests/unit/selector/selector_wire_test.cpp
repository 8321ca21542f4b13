// Wire form of representative selectors, byte for byte.
#include "selector/selector.h"
#include "tree_printer.h"

#include <gtest/gtest.h>

namespace {

using seltest::bytes;
using V = std::vector<uint8_t>;

struct WireCase {
    const char* selector;
    std::vector<uint8_t> wire;
};

// An identifier operand without header id: kind 1, token 1, flags 1, type 0, id 0, name.
V ident(uint8_t length, std::string_view) { return V{0x01, 0x01, 0x01, 0x00, 0x00, length}; }

class SelectorWire : public ::testing::TestWithParam<WireCase> {};

TEST_P(SelectorWire, MatchesHandWrittenBytes) {
    std::vector<uint8_t> wire;
    const auto error = vex::Selector_compile(GetParam().selector, wire);
    ASSERT_FALSE(error.has_value()) << error->message;
    EXPECT_EQ(wire, GetParam().wire) << GetParam().selector;
}

const V kX = bytes({ident(2, "x"), "x", V{0x00}});
const V kA = bytes({ident(2, "a"), "a", V{0x00}});
const V kB = bytes({ident(2, "b"), "b", V{0x00}});

INSTANTIATE_TEST_SUITE_P(
    Trees, SelectorWire,
    ::testing::Values(
        // Folded to TRUE / FALSE: the length, operand kind 1, the literal.
        WireCase{"1 + 2 = 3", V{0x00, 0x00, 0x00, 0x02, 0x01, 0x1F}},
        WireCase{"FALSE", V{0x00, 0x00, 0x00, 0x02, 0x01, 0x20}},
        // A bare identifier is sent as identifier = TRUE.
        WireCase{"flag", bytes({V{0x00, 0x00, 0x00, 0x10, 0x02, 0x06, 0x00}, ident(5, "flag"), "flag",
                                V{0x00, 0x01, 0x1F}})},
        // Header identifier (type 5 number, id 2) and an integer literal.
        WireCase{"JMSPriority > 4", bytes({V{0x00, 0x00, 0x00, 0x1F, 0x02, 0x0C, 0x00},
                                           V{0x01, 0x01, 0x01, 0x05, 0x02, 0x0C}, "JMSPriority",
                                           V{0x00, 0x01, 0x03, 0, 0, 0, 0, 0, 0, 0, 0x04}})},
        // BETWEEN rewritten, flag 2 on all three operations.
        WireCase{"x BETWEEN 1 AND 5",
                 bytes({V{0x00, 0x00, 0x00, 0x2D, 0x02, 0x28, 0x02, 0x02, 0x0D, 0x02}, kX,
                        V{0x01, 0x03, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x02, 0x0B, 0x02}, kX,
                        V{0x01, 0x03, 0, 0, 0, 0, 0, 0, 0, 0x05}})},
        WireCase{"x NOT BETWEEN 1 AND 5",
                 bytes({V{0x00, 0x00, 0x00, 0x2D, 0x02, 0x29, 0x02, 0x02, 0x0A, 0x02}, kX,
                        V{0x01, 0x03, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x02, 0x0C, 0x02}, kX,
                        V{0x01, 0x03, 0, 0, 0, 0, 0, 0, 0, 0x05}})},
        // LIKE with an escape: string flags 5 and the 2-byte escape index.
        WireCase{"name LIKE 'a\\_%' ESCAPE '\\'",
                 bytes({V{0x00, 0x00, 0x00, 0x19, 0x02, 0x2E, 0x00}, ident(5, "name"), "name",
                        V{0x00, 0x01, 0x02, 0x05, 0x05}, "a\\_%", V{0x00, 0x00, 0x01}})},
        WireCase{"name NOT LIKE 'a%'", bytes({V{0x00, 0x00, 0x00, 0x15, 0x02, 0x2E, 0x01}, ident(5, "name"), "name",
                                              V{0x00, 0x01, 0x02, 0x01, 0x03}, "a%", V{0x00}})},
        // IN: a list value, 23, count, strings.
        WireCase{"color IN ('red', 'blue')",
                 bytes({V{0x00, 0x00, 0x00, 0x1D, 0x02, 0x2C, 0x00}, ident(6, "color"), "color",
                        V{0x00, 0x01, 0x17, 0x02, 0x04}, "red", V{0x00, 0x05}, "blue", V{0x00}})},
        WireCase{"color NOT IN ('red')", bytes({V{0x00, 0x00, 0x00, 0x17, 0x02, 0x2C, 0x01}, ident(6, "color"),
                                                "color", V{0x00, 0x01, 0x17, 0x01, 0x04}, "red", V{0x00}})},
        // IS NOT NULL: negated, the NULL token on the right.
        WireCase{"a IS NOT NULL", bytes({V{0x00, 0x00, 0x00, 0x0D, 0x02, 0x2B, 0x01}, kA, V{0x01, 0x1E}})},
        // NOT: its right operand absent; a string literal with a doubled quote.
        WireCase{"NOT (a <> 'it''s')", bytes({V{0x00, 0x00, 0x00, 0x18, 0x02, 0x2A, 0x00, 0x02, 0x07, 0x00}, kA,
                                              V{0x01, 0x02, 0x01, 0x05}, "it's", V{0x00, 0x00}})},
        // Unary minus over b, a double literal.
        WireCase{"a * -b > 1.5", bytes({V{0x00, 0x00, 0x00, 0x24, 0x02, 0x0C, 0x00, 0x02, 0x10, 0x00}, kA,
                                        V{0x02, 0x0F, 0x00}, kB,
                                        V{0x00, 0x01, 0x04, 0x3F, 0xF8, 0, 0, 0, 0, 0, 0}})},
        // - and / with their precedence, < .
        WireCase{"a - b / 2 < 0", bytes({V{0x00, 0x00, 0x00, 0x2D, 0x02, 0x0A, 0x00, 0x02, 0x0F, 0x00}, kA,
                                         V{0x02, 0x11, 0x00}, kB,
                                         V{0x01, 0x03, 0, 0, 0, 0, 0, 0, 0, 0x02, 0x01, 0x03, 0, 0, 0, 0, 0, 0, 0, 0x00}})},
        // Binary plus under >=.
        WireCase{"price + 2 >= 10", bytes({V{0x00, 0x00, 0x00, 0x26, 0x02, 0x0D, 0x00, 0x02, 0x0E, 0x00},
                                           ident(6, "price"), "price",
                                           V{0x00, 0x01, 0x03, 0, 0, 0, 0, 0, 0, 0, 0x02, 0x01, 0x03, 0, 0, 0, 0, 0,
                                             0, 0, 0x0A}})},
        // OR looser than AND; the most negative integer literal.
        WireCase{"a = 1 OR b <= -9223372036854775808",
                 bytes({V{0x00, 0x00, 0x00, 0x2D, 0x02, 0x29, 0x00, 0x02, 0x06, 0x00}, kA,
                        V{0x01, 0x03, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x02, 0x0B, 0x00}, kB,
                        V{0x01, 0x03, 0x80, 0, 0, 0, 0, 0, 0, 0}})},
        // An integer fold that would overflow is left for the server.
        WireCase{"-9223372036854775808 / -1 = 1",
                 V{0x00, 0x00, 0x00, 0x24, 0x02, 0x06, 0x00, 0x02, 0x11, 0x00, 0x01, 0x03, 0x80, 0, 0, 0, 0, 0, 0, 0,
                   0x01, 0x03, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x03, 0, 0, 0, 0, 0, 0, 0,
                   0x01}}));

TEST(SelectorWireForm, NoTreeGivesNoWire) {
    std::vector<uint8_t> wire{1, 2, 3};
    EXPECT_FALSE(vex::Selector_compile("   ", wire).has_value());
    EXPECT_TRUE(wire.empty());
    EXPECT_FALSE(vex::Selector_compile(nullptr, wire).has_value());
    EXPECT_TRUE(wire.empty());
}

TEST(SelectorWireForm, ExpressionType) {
    const auto typeOf = [](const char* text) {
        std::unique_ptr<vex::Selector> selector;
        EXPECT_FALSE(vex::Selector_create(text, selector).has_value());
        EXPECT_FALSE(vex::Selector_buildTree(*selector).has_value());
        return vex::Selector_getSelectorExpressionType(*selector);
    };
    EXPECT_EQ(typeOf("a = 1"), 22);
    EXPECT_EQ(typeOf("1 = 1"), 31);
    EXPECT_EQ(typeOf("1 = 2"), 32);
    EXPECT_EQ(typeOf(""), 0);
}

}  // namespace
