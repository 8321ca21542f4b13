// The JSON reader and writer of the vexa client.
#include "json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace json = vexacli::json;

namespace {

// Returns what writeString appends to an empty string: the text quoted and escaped.
std::string written(std::string_view text) {
    std::string out;
    json::writeString(out, text);
    return out;
}

TEST(VexaJsonWrite, EscapesQuotesBackslashesAndEveryControlCharacter) {
    EXPECT_EQ(written("a\"b\\c"), R"("a\"b\\c")");
    EXPECT_EQ(written("\n\r\t\b\f"), R"("\n\r\t\b\f")");
    EXPECT_EQ(written(std::string("\x01\x1f\x7f", 3)), R"("\u0001\u001f\u007f")");
    EXPECT_EQ(written(std::string("a\0b", 3)), R"("a\u0000b")");
}

TEST(VexaJsonWrite, KeepsValidUtf8AndReplacesInvalidBytes) {
    // Valid two-byte and four-byte sequences pass through unchanged.
    EXPECT_EQ(written("caf\xc3\xa9 \xf0\x9f\x98\x80"), "\"caf\xc3\xa9 \xf0\x9f\x98\x80\"");
    const char* replacement = "\xef\xbf\xbd";
    struct Case {
        std::string in;
        std::string out;
    } cases[] = {
        {"\xff", std::string("\"") + replacement + "\""},
        {"\xc3", std::string("\"") + replacement + "\""},                              // cut short
        {"\xc0\xaf", std::string("\"") + replacement + replacement + "\""},            // overlong
        {"\xed\xa0\x80", std::string("\"") + replacement + replacement + replacement + "\""},  // a surrogate
        {"a\xe2\x82", std::string("\"a") + replacement + replacement + "\""},
    };
    // In every case here each byte of a bad sequence becomes one U+FFFD: the three bytes of the
    // encoded surrogate give three, the cut-short E2 82 gives two.
    for (const auto& c : cases) EXPECT_EQ(written(c.in), c.out) << c.in;
}

TEST(VexaJsonWrite, WrittenStringsReadBack) {
    std::string all;
    // Bytes 1 to 127 put the quote, the backslash and every control character but NUL through
    // writing and parsing, followed by one two-byte and one four-byte UTF-8 sequence.
    for (int c = 1; c < 128; ++c) all += static_cast<char>(c);
    all += "\xc3\xa9\xf0\x9f\x98\x80";
    json::Value v;
    std::string why;
    ASSERT_TRUE(json::parse(written(all), &v, &why)) << why;
    EXPECT_EQ(v.text, all);
}

TEST(VexaJsonWrite, NumbersReadBackExactly) {
    // Each written form, including the smallest subnormal 5e-324 and 1e300, must parse back to the
    // same double.
    for (double d : {0.1, -2.5, 1e300, 5e-324, 123456789.0, -0.0}) {
        std::string out;
        json::writeNumber(out, d);
        json::Value v;
        std::string why;
        ASSERT_TRUE(json::parse(out, &v, &why)) << out << ": " << why;
        EXPECT_EQ(v.kind, json::Value::Kind::Number) << out;
        EXPECT_EQ(v.number, d) << out;
    }
    std::string out;
    json::writeNumber(out, std::numeric_limits<double>::quiet_NaN());
    json::writeNumber(out, -std::numeric_limits<double>::infinity());
    // writeNumber appends, so the two outputs join; NaN and -Infinity have no JSON number form and
    // are written as quoted strings.
    EXPECT_EQ(out, "\"NaN\"\"-Infinity\"");
}

TEST(VexaJsonWrite, Base64) {
    EXPECT_EQ(json::base64("", 0), "");
    // Base64 with '=' padding: one input byte gives two characters and two pads, two bytes give
    // three characters and one pad.
    EXPECT_EQ(json::base64("f", 1), "Zg==");
    EXPECT_EQ(json::base64("fo", 2), "Zm8=");
    EXPECT_EQ(json::base64("foo", 3), "Zm9v");
    // The literal holds a NUL, so its length is passed explicitly; 00 01 FF encodes to AAH/.
    EXPECT_EQ(json::base64("\x00\x01\xff", 3), "AAH/");
}

TEST(VexaJsonRead, ObjectsKeepTheirOrderAndTypes) {
    json::Value v;
    std::string why;
    ASSERT_TRUE(json::parse(R"( {"z": 1, "a": [true, null, -0.5e1], "m": {"s": "x\u00e9\ud83d\ude00"},
                               "big": 9223372036854775807, "huge": 9223372036854775808} )",
                            &v, &why))
        << why;
    ASSERT_EQ(v.kind, json::Value::Kind::Object);
    // members is a vector of name-value pairs in source order, so "z" stays first rather than
    // being sorted.
    ASSERT_EQ(v.members.size(), 5u);
    EXPECT_EQ(v.members[0].first, "z");
    EXPECT_EQ(v.members[0].second.kind, json::Value::Kind::Integer);
    // An exponent makes a Number, not an Integer: -0.5e1 reads as -5.0.
    EXPECT_EQ(v.members[1].second.items[2].number, -5.0);
    EXPECT_EQ(v.members[1].second.items[1].kind, json::Value::Kind::Null);
    EXPECT_EQ(v.members[2].second.members[0].second.text, "x\xc3\xa9\xf0\x9f\x98\x80");
    // 9223372036854775807 is the largest int64_t and still reads as an Integer; one more turns the
    // next member into a double.
    EXPECT_EQ(v.members[3].second.integer, std::numeric_limits<int64_t>::max());
    // Past 64 bits a whole number is still a number, as a double.
    EXPECT_EQ(v.members[4].second.kind, json::Value::Kind::Number);
}

TEST(VexaJsonRead, RefusesMalformedTextWithItsPlace) {
    struct Case {
        const char* text;
        const char* error;
    } cases[] = {
        {"", "line 1, column 1: a value is missing"},
        {"{\"a\":1,}", "line 1, column 8: a member name in double quotes is expected"},
        {"[1,\n 2", "line 2, column 3: ',' or ']' is expected"},
        {"{\"a\" 1}", "line 1, column 6: ':' is expected after a member name"},
        {"01", "line 1, column 2: unexpected text after the value"},
        {"1.", "line 1, column 3: digits are expected after '.'"},
        {"1e", "line 1, column 3: digits are expected in the exponent"},
        {"1e999", "line 1, column 1: the number is out of range"},
        {"\"a\nb\"", "line 1, column 3: a control character must be escaped in a string"},
        {"\"\\x\"", "line 1, column 3: unknown escape in a string"},
        {"\"\\u12g4\"", "line 1, column 4: \\u needs four hexadecimal digits"},
        {"\"\\ud800\"", "line 1, column 8: a high surrogate without its low surrogate"},
        {"\"\\udc00\"", "line 1, column 8: a low surrogate without its high surrogate"},
        {"\"\xff\"", "line 1, column 2: the text is not valid UTF-8"},
        {"\"abc", "line 1, column 5: the string has no closing quote"},
        {"tru", "line 1, column 1: unknown word"},
        {"nul", "line 1, column 1: unknown word"},
        {"[] []", "line 1, column 4: unexpected text after the value"},
        {"+1", "line 1, column 1: a value is expected"},
    };
    for (const auto& c : cases) {
        json::Value v;
        std::string why;
        EXPECT_FALSE(json::parse(c.text, &v, &why)) << c.text;
        EXPECT_EQ(why, c.error) << c.text;
    }
}

TEST(VexaJsonRead, DeepNestingIsRefusedNotACrash) {
    std::string deep(100000, '[');
    json::Value v;
    std::string why;
    // 100000 open brackets must fail with a message instead of being followed that deep.
    EXPECT_FALSE(json::parse(deep, &v, &why));
    EXPECT_NE(why.find("nested too deeply"), std::string::npos) << why;
    std::string fine = std::string(60, '[') + std::string(60, ']');
    // 60 levels stay within the depth limit, and the same Value and message string are reused
    // after the failure.
    EXPECT_TRUE(json::parse(fine, &v, &why)) << why;
}

}  // namespace
