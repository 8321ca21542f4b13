// Selector texts and their outcome: the checked and folded tree, or the failure text.
#include "selector/selector.h"
#include "tree_printer.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// One table row: the selector text handed to seltest::outcome and the exact string it must return,
// which is a printed tree, "none" when no tree is built, or "error: " followed by the failure
// message.
struct OutcomeCase {
    const char* selector;
    const char* outcome;
};

// gtest finds this overload by argument-dependent lookup in the same namespace and uses it to name
// a failing parameter, so only the selector text is shown rather than the struct's raw bytes.
void PrintTo(const OutcomeCase& c, std::ostream* os) { *os << c.selector; }

// A fixture with no state. Each INSTANTIATE_TEST_SUITE_P below adds a named group of rows to the
// same IsExpected test.
class SelectorOutcome : public ::testing::TestWithParam<OutcomeCase> {};

// Each row runs create and then buildTree through outcome, so one row checks parsing, type
// checking and folding together. The streamed selector labels any failure.
TEST_P(SelectorOutcome, IsExpected) {
    EXPECT_EQ(seltest::outcome(GetParam().selector), GetParam().outcome) << GetParam().selector;
}

// Rows that pin operator binding. OR is looser than AND, chains of AND and OR nest to the right,
// and - and / chain to the left. BETWEEN takes its own inner AND before the outer AND does. A
// minus before a number stays part of one literal (a * -5), while a minus before a name becomes a
// unary node, and in "-a * b" that node sits above the product. Outer whitespace and extra
// parentheses leave no trace in the tree.
INSTANTIATE_TEST_SUITE_P(Precedence, SelectorOutcome, ::testing::Values(
    OutcomeCase{"  color = 'red'  ", "(= color 'red')"},
    OutcomeCase{"a = 1 OR b = 2 AND c = 3", "(OR (= a 1) (AND (= b 2) (= c 3)))"},
    OutcomeCase{"a = 1 AND b = 2 OR c = 3", "(OR (AND (= a 1) (= b 2)) (= c 3))"},
    OutcomeCase{"a = 1 OR b = 2 OR c = 3", "(OR (= a 1) (OR (= b 2) (= c 3)))"},
    OutcomeCase{"x BETWEEN 1 AND 5 AND y = 2", "(AND (ANDb (>=b x 1) (<=b x 5)) (= y 2))"},
    OutcomeCase{"y = 2 AND x BETWEEN a AND b + 1", "(AND (= y 2) (ANDb (>=b x a) (<=b x (+ b 1))))"},
    OutcomeCase{"NOT a = 1 AND b", "(AND (NOT (= a 1)) b)"},
    OutcomeCase{"NOT NOT a", "(NOT (NOT a))"},
    OutcomeCase{"TRUE = (a = b)", "(= TRUE (= a b))"},
    OutcomeCase{"a - b - c = 0", "(= (- (- a b) c) 0)"},
    OutcomeCase{"a / b * c = 1", "(= (* (/ a b) c) 1)"},
    OutcomeCase{"a + b * c = 1", "(= (+ a (* b c)) 1)"},
    OutcomeCase{"(a + b) * c = 1", "(= (* (+ a b) c) 1)"},
    OutcomeCase{"a * -b = 1", "(= (* a (- b)) 1)"},
    OutcomeCase{"a * -5 = 1", "(= (* a -5) 1)"},
    OutcomeCase{"-a + b = 1", "(= (+ (- a) b) 1)"},
    OutcomeCase{"-a * b = 1", "(= (- (* a b)) 1)"},
    OutcomeCase{"a-1=0", "(= (- a 1) 0)"},
    OutcomeCase{"a = -1", "(= a -1)"},
    OutcomeCase{"(a) - 1 = 0", "(= (- a 1) 0)"},
    OutcomeCase{"a - -5 = 0", "(= (- a -5) 0)"},
    OutcomeCase{"a + 1", "(+ a 1)"},
    OutcomeCase{"((a = 1))", "(= a 1)"},
    OutcomeCase{"(a = 1) AND (b = 2 OR c = 3)", "(AND (= a 1) (OR (= b 2) (= c 3)))"}));

// Rows for tokens. A doubled quote inside a string stands for one quote. Keywords match in any
// case, while names such as ORDER or andrew that only begin with a keyword stay identifiers.
// JMSPriority and JMSType gain their #id only when spelled exactly, so jmspriority stays plain.
// Hex (0x or 0X), octal with a leading 0 and an L or l suffix fold as integers, and the 64-bit
// extremes survive as written. Doubles print through %g with a d suffix, so 1.5e2 shows as 150d.
// Empty text, blank text and "()" build no tree.
INSTANTIATE_TEST_SUITE_P(Lexical, SelectorOutcome, ::testing::Values(
    OutcomeCase{"s = 'it''s'", "(= s 'it's')"},
    OutcomeCase{"s = ''''", "(= s ''')"},
    OutcomeCase{"s = ''", "(= s '')"},
    OutcomeCase{"jmspriority = 4", "(= jmspriority 4)"},
    OutcomeCase{"JMSPriority = 4", "(= JMSPriority#2 4)"},
    OutcomeCase{"JMSXState > 1", "(> JMSXState#28 1)"},
    OutcomeCase{"JMSType = 'x'", "(= JMSType#6 'x')"},
    OutcomeCase{"JMSRedelivered = TRUE", "(= JMSRedelivered TRUE)"},
    OutcomeCase{"ORDER = 1 AND Notes = 2 AND INTEREST = 3 AND andrew = 4 AND isnull = 5",
                "(AND (= ORDER 1) (AND (= Notes 2) (AND (= INTEREST 3) (AND (= andrew 4) (= isnull 5)))))"},
    OutcomeCase{"nOt a = 1 aNd b Is NuLl", "(AND (NOT (= a 1)) (IS b NULL))"},
    OutcomeCase{"$a_1 = _b$", "(= $a_1 _b$)"},
    OutcomeCase{"0x1F = 31", "TRUE"},
    OutcomeCase{"0X1f = 31", "TRUE"},
    OutcomeCase{"017 = 15", "TRUE"},
    OutcomeCase{"10L = 10", "TRUE"},
    OutcomeCase{"10l = 10", "TRUE"},
    OutcomeCase{"-0x1F = -31", "TRUE"},
    OutcomeCase{"x = 0x7FFFFFFFFFFFFFFF", "(= x 9223372036854775807)"},
    OutcomeCase{"x = -9223372036854775808", "(= x -9223372036854775808)"},
    OutcomeCase{"x > 1.5e2", "(> x 150d)"},
    OutcomeCase{"x > 1E-1", "(> x 0.1d)"},
    OutcomeCase{"x > .5", "(> x 0.5d)"},
    OutcomeCase{"x > 5.", "(> x 5d)"},
    OutcomeCase{"x > +2.5e+1", "(> x 25d)"},
    OutcomeCase{"x\t=\n1", "(= x 1)"},
    OutcomeCase{"", "none"},
    OutcomeCase{" \t ", "none"},
    OutcomeCase{"()", "none"}));

// Rows for the special operators. NOT LIKE, NOT IN and IS NOT each become one node marked with !,
// and NOT BETWEEN becomes an OR of < and > that carries the b marker. The @1 on a LIKE pattern is
// the index of the escape character within the pattern: in a\_% the backslash sits at index 1.
// 'abc' does not contain the escape, so it gets no @. A lone identifier becomes identifier = TRUE.
INSTANTIATE_TEST_SUITE_P(Operations, SelectorOutcome, ::testing::Values(
    OutcomeCase{"name LIKE 'a\\_%' ESCAPE '\\'", "(LIKE name 'a\\_%'@1)"},
    OutcomeCase{"name LIKE 'abc' ESCAPE '\\'", "(LIKE name 'abc')"},
    OutcomeCase{"name NOT LIKE 'a!%' ESCAPE '!'", "(LIKE! name 'a!%'@1)"},
    OutcomeCase{"x IN ('a', 'b')", "(IN x ['a','b'])"},
    OutcomeCase{"x IN ('a')", "(IN x ['a'])"},
    OutcomeCase{"x NOT IN ('a','b','c')", "(IN! x ['a','b','c'])"},
    OutcomeCase{"JMSType IS NULL", "(IS JMSType#6 NULL)"},
    OutcomeCase{"a IS NOT NULL", "(IS! a NULL)"},
    OutcomeCase{"NOT a IS NULL", "(NOT (IS a NULL))"},
    OutcomeCase{"flag", "(= flag TRUE)"},
    OutcomeCase{"(flag)", "(= flag TRUE)"},
    OutcomeCase{"TRUE", "TRUE"},
    OutcomeCase{"x NOT BETWEEN 1 AND 5", "(ORb (<b x 1) (>b x 5))"},
    OutcomeCase{"x + 1 BETWEEN a AND 2 * b", "(ANDb (>=b (+ x 1) a) (<=b (+ x 1) (* 2 b)))"},
    OutcomeCase{"a + NULL > 1", "(> (+ a NULL) 1)"}));

// Rows for constant folding. Comparisons between literals collapse to TRUE or FALSE, and string
// equality is case sensitive. Integer division truncates toward zero, so -7 / 2 gives -3, and an
// integer mixed with a double gives a double, so 1.5 * 2 prints as 3d. An integer step that would
// leave the 64-bit range is not folded and stays in the tree, while the same sum written with a
// double does fold. A TRUE or FALSE operand of AND or OR either drops out or absorbs the whole
// node. In "5 BETWEEN x AND 10" the constant upper test folds to TRUE and only the lower
// comparison remains.
INSTANTIATE_TEST_SUITE_P(Folding, SelectorOutcome, ::testing::Values(
    OutcomeCase{"1 + 2 = 3", "TRUE"},
    OutcomeCase{"1 + 2.5 = 3.5", "TRUE"},
    OutcomeCase{"2 > 3 OR color = 'red'", "(= color 'red')"},
    OutcomeCase{"'abc' = 'abc'", "TRUE"},
    OutcomeCase{"'abc' = 'ABC'", "FALSE"},
    OutcomeCase{"'a' <> 'b'", "TRUE"},
    OutcomeCase{"TRUE = FALSE", "FALSE"},
    OutcomeCase{"TRUE <> FALSE", "TRUE"},
    OutcomeCase{"7 / 2 = 3", "TRUE"},
    OutcomeCase{"-7 / 2 = -3", "TRUE"},
    OutcomeCase{"7.0 / 2 = 3.5", "TRUE"},
    OutcomeCase{"2 * 3 - 1 >= 5", "TRUE"},
    OutcomeCase{"1 < 1.5", "TRUE"},
    OutcomeCase{"x = 2 * 3", "(= x 6)"},
    OutcomeCase{"x = 1.5 * 2", "(= x 3d)"},
    OutcomeCase{"x = -(2)", "(= x (- 2))"},
    OutcomeCase{"9223372036854775806 + 1 = 9223372036854775807", "TRUE"},
    OutcomeCase{"-9223372036854775808 / -1 = 1", "(= (/ -9223372036854775808 -1) 1)"},
    OutcomeCase{"9223372036854775807 + 1 > 0", "(> (+ 9223372036854775807 1) 0)"},
    OutcomeCase{"-9223372036854775808 - 1 < 0", "(< (- -9223372036854775808 1) 0)"},
    OutcomeCase{"4611686018427387904 * 2 > 0", "(> (* 4611686018427387904 2) 0)"},
    OutcomeCase{"9223372036854775807.0 + 1 > 0", "TRUE"},
    OutcomeCase{"TRUE AND flag", "(= flag TRUE)"},
    OutcomeCase{"FALSE OR a = 1", "(= a 1)"},
    OutcomeCase{"a = 1 AND TRUE", "(= a 1)"},
    OutcomeCase{"a = 1 AND FALSE", "FALSE"},
    OutcomeCase{"a = 1 OR TRUE", "TRUE"},
    OutcomeCase{"'x' AND FALSE", "FALSE"},
    OutcomeCase{"NOT TRUE", "FALSE"},
    OutcomeCase{"NOT NOT FALSE", "FALSE"},
    OutcomeCase{"NOT (1 = 2)", "TRUE"},
    OutcomeCase{"5 BETWEEN 1 AND 10", "TRUE"},
    OutcomeCase{"5 NOT BETWEEN 1 AND 10", "FALSE"},
    OutcomeCase{"5 BETWEEN x AND 10", "(>=b 5 x)"},
    OutcomeCase{"1 = 1 AND 2 = 2", "TRUE"}));

// The message shared by every generic syntax failure. The more specific syntax failures below
// append a colon and a detail to this same text.
constexpr const char* kSyntax = "error: Invalid selector syntax";

// Rows for rejected selectors, each with the first message it reports. Unterminated strings and
// parenthesis mismatches have their own texts. Chained comparisons, dangling operators, a lone
// literal, arithmetic with no comparison, malformed numbers and integers beyond the 64-bit range
// give the generic syntax text. Type errors are reported by category: arithmetic on strings,
// booleans or NULL; comparisons of unlike types; logical operators on non-booleans; and BETWEEN,
// IS, IN or LIKE on unsuitable operands, including some header names on the left.
INSTANTIATE_TEST_SUITE_P(Failures, SelectorOutcome, ::testing::Values(
    OutcomeCase{"color = 'red", "error: String literal not terminated"},
    OutcomeCase{"color = 'it''", "error: String literal not terminated"},
    OutcomeCase{"(a = 1", "error: Missing closing parenthesis"},
    OutcomeCase{"((a = 1) AND b", "error: Missing closing parenthesis"},
    OutcomeCase{"a = 1)", "error: Unbalanced closing parenthesis"},
    OutcomeCase{"a < b < c", kSyntax},
    OutcomeCase{"a = b <> c", kSyntax},
    OutcomeCase{"a =", kSyntax},
    OutcomeCase{"= a", kSyntax},
    OutcomeCase{"a <", kSyntax},
    OutcomeCase{"a +", kSyntax},
    OutcomeCase{"a # 1", kSyntax},
    OutcomeCase{"a = 1 OR", kSyntax},
    OutcomeCase{"AND a = 1", kSyntax},
    OutcomeCase{"NOT", kSyntax},
    OutcomeCase{"a = NOT b", kSyntax},
    OutcomeCase{"a b = 1", kSyntax},
    OutcomeCase{"a + -b = 1", kSyntax},
    OutcomeCase{"a = 1 ESCAPE", kSyntax},
    OutcomeCase{"5", kSyntax},
    OutcomeCase{"'abc'", kSyntax},
    OutcomeCase{"NULL", kSyntax},
    OutcomeCase{"1 + 2", kSyntax},
    OutcomeCase{"018 = 1", kSyntax},
    OutcomeCase{"0x = 1", kSyntax},
    OutcomeCase{"0x1.5 = 1", kSyntax},
    OutcomeCase{"0x1FL = 31", kSyntax},
    OutcomeCase{"1e = 1", kSyntax},
    OutcomeCase{"1e+ = 1", kSyntax},
    OutcomeCase{". = 1", kSyntax},
    OutcomeCase{"1a = 1", kSyntax},
    OutcomeCase{"x = 'a'b", kSyntax},
    OutcomeCase{"9223372036854775808 = x", kSyntax},
    OutcomeCase{"-9223372036854775809 = x", kSyntax},
    OutcomeCase{"0x8000000000000000 = x", kSyntax},
    OutcomeCase{"x = 0xFFFFFFFFFFFFFFFFFF", kSyntax},
    OutcomeCase{"x = 01777777777777777777777", kSyntax},
    OutcomeCase{"x IN (1, 2)", kSyntax},
    OutcomeCase{"x IN (1)", kSyntax},
    OutcomeCase{"x IN 'a'", kSyntax},
    OutcomeCase{"x IN ('a' 'b')", kSyntax},
    OutcomeCase{"x IN ('a',)", kSyntax},
    OutcomeCase{"x IN ()", "error: Invalid selector syntax: illegal IN operation"},
    OutcomeCase{"5 IN ('a')", "error: Invalid selector syntax: illegal IN operation"},
    OutcomeCase{"a IS 5", "error: Invalid selector syntax: illegal IS operation"},
    OutcomeCase{"5 IS NULL", "error: Invalid selector syntax: illegal IS operation"},
    OutcomeCase{"a IS NOT", "error: Invalid selector syntax: illegal IS operation"},
    OutcomeCase{"name LIKE 5", "error: Invalid selector syntax: illegal LIKE operation"},
    OutcomeCase{"'a' LIKE 'a'", "error: Invalid selector syntax: illegal LIKE operation"},
    OutcomeCase{"name LIKE 'a' ESCAPE", "error: Invalid selector syntax: missing escape character"},
    OutcomeCase{"name LIKE 'a' ESCAPE 5", "error: Invalid selector syntax: missing escape character"},
    OutcomeCase{"name LIKE 'a' ESCAPE '\\\\'",
                "error: Invalid selector syntax: escape character must be a literal string of length 1"},
    OutcomeCase{"name LIKE 'a' ESCAPE ''",
                "error: Invalid selector syntax: escape character must be a literal string of length 1"},
    OutcomeCase{"price / 0 > 1", "error: Division by zero"},
    OutcomeCase{"price / 0.0 > 1", "error: Division by zero"},
    OutcomeCase{"price + 'a' > 1", "error: Invalid arithmetic operation, selector is always false"},
    OutcomeCase{"(a = 1) * 2 > 1", "error: Invalid arithmetic operation, selector is always false"},
    OutcomeCase{"NULL + a > 1", "error: Arithmetic with NULL detected, selector is always false"},
    OutcomeCase{"a * NULL > 1", "error: Arithmetic with NULL detected, selector is always false"},
    OutcomeCase{"-NULL > 1", "error: Arithmetic with NULL detected, selector is always false"},
    OutcomeCase{"color > 'red'", "error: Invalid comparison operation"},
    OutcomeCase{"a = NULL", "error: Invalid comparison operation"},
    OutcomeCase{"JMSType = 5", "error: Invalid comparison operation"},
    OutcomeCase{"TRUE < FALSE", "error: Invalid comparison operation"},
    OutcomeCase{"5 = 'a'", "error: Invalid comparison operation"},
    OutcomeCase{"a + 1 = TRUE", "error: Invalid comparison operation"},
    OutcomeCase{"NULL = a", kSyntax},
    OutcomeCase{"NULL < a", kSyntax},
    OutcomeCase{"a = 1 AND 5", "error: Invalid logical operation"},
    OutcomeCase{"a OR 'x'", "error: Invalid logical operation"},
    OutcomeCase{"'a' BETWEEN 1 AND 2", "error: Invalid logical operation"},
    OutcomeCase{"x BETWEEN 1", "error: Invalid syntax of BETWEEN operation"},
    OutcomeCase{"x BETWEEN 'a' AND 'b'", "error: Invalid operand of BETWEEN operation"},
    OutcomeCase{"x BETWEEN 1 AND NULL", "error: Invalid operand of BETWEEN operation"},
    OutcomeCase{"x NOT BETWEEN NULL AND 1", "error: Invalid operand of BETWEEN operation"},
    OutcomeCase{"NOT (x BETWEEN 1 AND NULL)", "error: Invalid operand of BETWEEN operation"},
    OutcomeCase{"JMSPriority IS NULL", "error: Invalid left side of IS operator"},
    OutcomeCase{"JMSPriority IN ('a')", "error: Invalid left side of IN operator"},
    OutcomeCase{"JMSPriority LIKE 'a'", "error: Invalid left side of LIKE operator"}));

// Error positions count from 1 in the text after the leading blanks are trimmed. In "  a = 'x" the
// trimmed text is "a = 'x" and the unterminated quote is its fifth character, hence 5. Create
// accepts "  (a = 1" because the parenthesis check happens only in buildTree, which reports
// position 1 and leaves selector->tree empty.
TEST(SelectorErrors, PositionIsOneBasedInTrimmedText) {
    std::unique_ptr<vex::Selector> selector;
    auto error = vex::Selector_create("  a = 'x", selector);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->position, 5);
    ASSERT_FALSE(vex::Selector_create("  (a = 1", selector).has_value());
    error = vex::Selector_buildTree(*selector);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->message, "Missing closing parenthesis");
    EXPECT_EQ(error->position, 1);
    EXPECT_FALSE(selector->tree);
}

// Builds the long inputs below by appending piece count times; a count of 0 gives an empty string.
std::string repeat(std::string_view piece, int count) {
    std::string out;
    for (int i = 0; i < count; ++i) out += piece;
    return out;
}

// Deep nesting fails cleanly instead of exhausting the stack.
TEST(SelectorDepth, DeepSelectorsFailCleanly) {
    // Five shapes, each nested 100000 levels deep: parentheses, a NOT chain, a + chain, an OR
    // chain and stacked unary minus. Each shape takes a different nesting path, and every one must
    // come back as the plain syntax error instead of crashing.
    const std::string deep[] = {
        repeat("(", 100000) + "a = 1" + repeat(")", 100000),
        repeat("NOT ", 100000) + "a",
        "a" + repeat(" + a", 100000) + " > 1",
        repeat("a = 1 OR ", 100000) + "a = 1",
        repeat("-", 100000) + "a > 1",
    };
    // substr(0, 40) keeps the failure label short, since each of these texts runs to hundreds of
    // kilobytes.
    for (const std::string& text : deep) {
        std::vector<uint8_t> wire;
        const auto error = vex::Selector_compile(text.c_str(), wire);
        ASSERT_TRUE(error.has_value()) << text.substr(0, 40);
        EXPECT_EQ(error->message, "Invalid selector syntax");
    }
}

// 400 parentheses and 900 levels of NOT or OR must still compile, so whatever rejects the deep
// cases above has to allow at least these depths. All three calls write into one wire vector, and
// the last check confirms the final compile produced bytes.
TEST(SelectorDepth, ModeratelyDeepSelectorsWork) {
    std::vector<uint8_t> wire;
    EXPECT_FALSE(vex::Selector_compile((repeat("(", 400) + "a = 1" + repeat(")", 400)).c_str(), wire));
    EXPECT_FALSE(vex::Selector_compile((repeat("NOT ", 900) + "a").c_str(), wire));
    EXPECT_FALSE(vex::Selector_compile((repeat("a = 1 OR ", 900) + "a = 1").c_str(), wire));
    EXPECT_FALSE(wire.empty());
}

}  // namespace
