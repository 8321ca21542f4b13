/*
 * Exercises the text helpers that read command and configuration lines. Covered are word and token
 * readers that move a cursor forward, a name=value reader, trimming and comment checks, bounded
 * copy, concatenate and format calls, parsers for byte sizes, times and plain integers, the
 * builders that go the other way, and a 64-character coding with two alphabets and an optional
 * padded form. Most tests are tables of input and expected result. The readers share checkReads,
 * which always uses a 16-byte buffer so the 15-versus-16-character limit shows in the tables. The
 * number parsers share checkValues, which seeds the output so untouched results on failure can be
 * seen.
 */
#include "vexa/internal/text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace vex;

namespace {

// ---- Words and tokens ---------------------------------------------------

struct ReadCase {
    const char* line;
    std::vector<std::string> items;  // items read with VEXA_OK, in order
    vexa_status last;                // status of the read after them
};

// Reads items until one fails or the cursor becomes null; checks the items,
// then the final status.
template <typename Reader>
void checkReads(const ReadCase& c, Reader read) {
    // SCOPED_TRACE adds the input line to every failure reported while this case runs.
    SCOPED_TRACE(std::string("line: [") + c.line + "]");
    const char* cursor = c.line;
    std::vector<std::string> got;
    vexa_status status = VEXA_OK;
    // Sixteen bytes is the limit the tables are built around: a 15-character item fits with its
    // terminator, and a 16-character item must fail with VEXA_INSUFFICIENT_BUFFER.
    char buffer[16];
    // The guard stops after 50 reads even if a reader neither fails nor nulls the cursor. A broken
    // reader then fails the expectations instead of hanging the test.
    for (int guard = 0; guard < 50; ++guard) {
        status = read(&cursor, buffer, sizeof buffer);
        // A failing read ends the list; its status is the one the case's last field checks.
        if (status != VEXA_OK) break;
        got.emplace_back(buffer);
        // A null cursor marks the end of input. One more read is made so the table also fixes what
        // reading past the end returns.
        if (cursor == nullptr) {
            status = read(&cursor, buffer, sizeof buffer);
            break;
        }
    }
    EXPECT_EQ(got, c.items);
    EXPECT_EQ(status, c.last);
}

// An empty word read with VEXA_OK comes before the final VEXA_NOT_FOUND, so an empty or all-blank
// line yields one empty item. Inside quotes a doubled quote stands for one quote character. An
// unclosed quote makes the read fail after the words before it.
TEST(TextWords, TableOfLines) {
    const ReadCase cases[] = {
        {"", {""}, VEXA_NOT_FOUND},
        {" \t\r\n ", {""}, VEXA_NOT_FOUND},
        {"create queue q1", {"create", "queue", "q1", ""}, VEXA_NOT_FOUND},
        {"  lead   trail  \n", {"lead", "trail", ""}, VEXA_NOT_FOUND},
        {"\"a b\" c", {"a b", "c", ""}, VEXA_NOT_FOUND},
        {"\"say \"\"hi\"\"\"", {"say \"hi\"", ""}, VEXA_NOT_FOUND},
        {"\"\"", {"", ""}, VEXA_NOT_FOUND},
        // A quoted part in the middle of a word keeps the word whole and its quotes.
        {"ab\"c d\"e f", {"ab\"c d\"e", "f", ""}, VEXA_NOT_FOUND},
        {"ok \"open", {"ok"}, VEXA_INVALID_FIELD},
        // 15 characters fit a 16-byte buffer, 16 do not.
        {"123456789012345 x", {"123456789012345", "x", ""}, VEXA_NOT_FOUND},
        {"1234567890123456", {}, VEXA_INSUFFICIENT_BUFFER},
    };
    // The lambda fits _parse_GetNextWord to the reader signature checkReads expects.
    for (const auto& c : cases)
        checkReads(c, [](const char** cur, char* b, size_t n) { return _parse_GetNextWord(cur, b, n); });
}

// On an unclosed quote the read fails and the cursor stays at the start of the line. A null cursor
// reads as VEXA_NOT_FOUND. A writable char* cursor works too, and after a word the cursor stops on
// the separating blank rather than past it.
TEST(TextWords, FailureLeavesCursorAndNullCursorIsNotFound) {
    const char* line = "\"unclosed";
    const char* cursor = line;
    char word[32];
    EXPECT_EQ(_parse_GetNextWord(&cursor, word, sizeof word), VEXA_INVALID_FIELD);
    EXPECT_EQ(cursor, line);
    cursor = nullptr;
    EXPECT_EQ(_parse_GetNextWord(&cursor, word, sizeof word), VEXA_NOT_FOUND);
    char writable[] = "one two";
    char* wc = writable;
    ASSERT_EQ(_parse_GetNextWord(&wc, word, sizeof word), VEXA_OK);
    EXPECT_STREQ(word, "one");
    EXPECT_STREQ(wc, " two");
}

// Tokens split only on the separator. Blanks inside a token stay ("a b") and blanks around it are
// dropped. Empty tokens before, between or after separators come back as empty strings, and a
// quoted token may contain the separator. Unlike words, no extra empty item follows the last
// token. In the last row "123456789012345 " fits because its trailing blank is trimmed, while the
// next token has 16 characters and overflows.
TEST(TextTokens, TableOfLines) {
    const ReadCase cases[] = {
        {"", {""}, VEXA_NOT_FOUND},
        {"   ", {""}, VEXA_NOT_FOUND},
        {"DEFAULT,+SSL,-ACL", {"DEFAULT", "+SSL", "-ACL"}, VEXA_NOT_FOUND},
        {" a b , c ,d", {"a b", "c", "d"}, VEXA_NOT_FOUND},
        {",x", {"", "x"}, VEXA_NOT_FOUND},
        {"x,", {"x", ""}, VEXA_NOT_FOUND},
        {"x,,y", {"x", "", "y"}, VEXA_NOT_FOUND},
        {"\"a,b\",c", {"a,b", "c"}, VEXA_NOT_FOUND},
        {"a,\"b", {"a"}, VEXA_INVALID_FIELD},
        {"123456789012345 ,1234567890123456", {"123456789012345"}, VEXA_INSUFFICIENT_BUFFER},
    };
    for (const auto& c : cases)
        checkReads(c, [](const char** cur, char* b, size_t n) { return _parse_GetNextToken(cur, ',', b, n); });
}

// With a blank as the separator, two blanks in a row between a=1 and b=2 produce no empty token,
// and reading the last token leaves the cursor null.
TEST(TextTokens, BlankSeparator) {
    const char* cursor = "a=1  b=2";
    char token[16];
    ASSERT_EQ(_parse_GetNextToken(&cursor, ' ', token, sizeof token), VEXA_OK);
    EXPECT_STREQ(token, "a=1");
    ASSERT_EQ(_parse_GetNextToken(&cursor, ' ', token, sizeof token), VEXA_OK);
    EXPECT_STREQ(token, "b=2");
    EXPECT_EQ(cursor, nullptr);
}

// ---- name=value ---------------------------------------------------------

struct NameValueCase {
    const char* line;
    vexa_status status;
    const char* name;
    const char* value;
    const char* rest;  // where the cursor stands afterwards (null: null cursor)
};

// A backslash before a quote inside a quoted value escapes it, and a backslash before any other
// character is kept. A line with no '=' is all name, inner blanks included. On success the cursor
// stops before the next pair. On a quote or size failure it stays at the line start, and on a
// blank line it becomes null. The 16-character value and the 16-character name both overflow.
TEST(TextNameValue, TableOfLines) {
    const NameValueCase cases[] = {
        {"name = \"a \\\"b\\\" c\" rest", VEXA_OK, "name", "a \"b\" c", " rest"},
        {"maxbytes=10KB secure", VEXA_OK, "maxbytes", "10KB", " secure"},
        {"  n=  v", VEXA_OK, "n", "v", ""},
        {"n=", VEXA_OK, "n", "", ""},
        {"=v", VEXA_OK, "", "v", ""},
        {"flag\n", VEXA_OK, "flag", "", ""},
        {"two words", VEXA_OK, "two words", "", ""},
        {"p=\"a\\b\"", VEXA_OK, "p", "a\\b", ""},
        {"p=\"open", VEXA_INVALID_FIELD, "", "", "p=\"open"},
        {"", VEXA_NOT_FOUND, "", "", nullptr},
        {" \t\n", VEXA_NOT_FOUND, "", "", nullptr},
        {"n=123456789012345", VEXA_OK, "n", "123456789012345", ""},
        {"n=1234567890123456", VEXA_INSUFFICIENT_BUFFER, "", "", "n=1234567890123456"},
        {"n123456789012345=1", VEXA_INSUFFICIENT_BUFFER, "", "", "n123456789012345=1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("line: [") + c.line + "]");
        const char* cursor = c.line;
        // The outputs start as "junk" and the length as 99, so the table proves that failures
        // reset them to empty strings and 0 rather than leaving them as they were.
        char name[16] = "junk", value[16] = "junk";
        size_t nameLength = 99;
        EXPECT_EQ(_parse_GetNameValueEx(&cursor, name, sizeof name, value, sizeof value, &nameLength), c.status);
        EXPECT_STREQ(name, c.name);
        EXPECT_STREQ(value, c.value);
        // nameLength must match the name actually written, which is 0 whenever the read fails.
        EXPECT_EQ(nameLength, std::strlen(c.name));
        if (c.rest == nullptr)
            EXPECT_EQ(cursor, nullptr);
        else
            EXPECT_STREQ(cursor, c.rest);
    }
}

// The short form without a name length walks every pair in turn. It accepts blanks around '=',
// gives a bare name an empty value, and ends with a null cursor that then reads as VEXA_NOT_FOUND.
TEST(TextNameValue, ReadsPairsUntilTheEnd) {
    const char* cursor = "a=1 b = \"x y\" c";
    char name[16], value[16];
    std::vector<std::string> got;
    while (_parse_GetNameValue(&cursor, name, sizeof name, value, sizeof value) == VEXA_OK)
        got.push_back(std::string(name) + "|" + value);
    EXPECT_EQ(got, (std::vector<std::string>{"a|1", "b|x y", "c|"}));
    EXPECT_EQ(cursor, nullptr);
    EXPECT_EQ(_parse_GetNameValue(&cursor, name, sizeof name, value, sizeof value), VEXA_NOT_FOUND);
}

// ---- Small line helpers -------------------------------------------------

TEST(TextLineHelpers, TrimSkipCommentQuotes) {
    // Trimming strips blanks, tabs and line ends from both sides, and an all-blank input gives an
    // empty result. Skipping whitespace passes blanks and tabs but stops at a newline.
    EXPECT_EQ(_parse_strtrim(" \t a b \r\n"), "a b");
    EXPECT_EQ(_parse_strtrim("   "), "");
    EXPECT_STREQ(_parse_SkipWhitespace("  \t x"), "x");
    EXPECT_STREQ(_parse_SkipWhitespace("  \n x"), "\n x");

    // A line counts as a comment if it is empty or blank, or if its first non-blank character is
    // '#' or ';'. A '#' later in the line does not make it one.
    for (const char* line : {"", "   ", "\n", " \r\n", "# note", "  ; note"}) EXPECT_TRUE(_parse_IsCommentLine(line)) << line;
    for (const char* line : {"echo on", " x # y"}) EXPECT_FALSE(_parse_IsCommentLine(line)) << line;

    EXPECT_TRUE(_parse_HasWhitespace("a b"));
    EXPECT_TRUE(_parse_HasWhitespace("a\tb"));
    EXPECT_FALSE(_parse_HasWhitespace("ab"));

    // Quote removal edits the string in place. It strips the surrounding quotes and turns a
    // doubled quote inside them into one. A lone or unclosed opening quote is just dropped, and an
    // unquoted string is left as it is, even with doubled quotes in it.
    const std::pair<const char*, const char*> quotes[] = {
        {"\"a b\"", "a b"}, {"\"a\"\"b\"", "a\"b"}, {"plain", "plain"}, {"\"", ""}, {"\"open", "open"}, {"a\"\"b", "a\"\"b"},
    };
    for (const auto& [in, out] : quotes) {
        std::string s = in;
        _parse_RemoveQuotes(s.data());
        EXPECT_STREQ(s.c_str(), out) << in;
    }
}

// A 6-byte buffer holds at most 5 characters. StringCopy returns the number of characters written:
// 5 when "abcdefgh" is cut off, or the non-zero last argument's limit of 2. StringCat adds what
// fits, so "xyz" brings "ab" to 5, and a full buffer takes nothing and returns 0. A zero-size
// destination copies nothing. _vexa_snprintf returns the length written, not the length wanted:
// "12-abcdef" comes out as "12-ab" and returns 5.
TEST(TextBounded, CopyCatFormat) {
    char b[6];
    EXPECT_EQ(_vexa_StringCopy(b, sizeof b, "abcdefgh", 0), 5u);
    EXPECT_STREQ(b, "abcde");
    EXPECT_EQ(_vexa_StringCopy(b, sizeof b, "abcdefgh", 2), 2u);
    EXPECT_STREQ(b, "ab");
    EXPECT_EQ(_vexa_StringCat(b, sizeof b, "xyz", 0), 3u);
    EXPECT_STREQ(b, "abxyz");
    EXPECT_EQ(_vexa_StringCat(b, sizeof b, "q", 0), 0u);
    EXPECT_STREQ(b, "abxyz");
    EXPECT_EQ(_vexa_StringCopy(b, 0, "abc", 0), 0u);
    EXPECT_EQ(_vexa_snprintf(b, sizeof b, "%d-%s", 12, "abcdef"), 5);
    EXPECT_STREQ(b, "12-ab");
    EXPECT_EQ(_vexa_snprintf(b, sizeof b, "%d", 7), 1);
    // The case-insensitive compares ignore case only; different lengths still differ, and the n
    // form looks at the first 4 characters alone.
    EXPECT_EQ(_vexa_strcasecmp("QUEUE", "queue"), 0);
    EXPECT_NE(_vexa_strcasecmp("queue", "queues"), 0);
    EXPECT_EQ(_vexa_strncasecmp("SHOWx", "showy", 4), 0);
}

// ---- Numbers with units -------------------------------------------------

struct ValueCase {
    const char* text;
    vexa_status status;
    int64_t value;  // -1: left as it was
};

// Seeds each output with -1 first, so a row expecting -1 together with an error proves the reader
// wrote nothing when it failed.
template <size_t N>
void checkValues(const ValueCase (&cases)[N], vexa_status (*reader)(const char*, int64_t*)) {
    for (const auto& c : cases) {
        int64_t v = -1;
        EXPECT_EQ(reader(c.text, &v), c.status) << "[" << c.text << "]";
        EXPECT_EQ(v, c.value) << "[" << c.text << "]";
    }
}

// Units are powers of 1024, case-insensitive, with or without the trailing b: 10KB is 10 * 1024 =
// 10240. Leading blanks and one pair of quotes are skipped, and reading stops at a blank, so "  7
// trailing words" gives 7. Overflow fails: 8589934591g is (2^33 - 1) * 2^30, just under INT64_MAX,
// while 8589934592g reaches 2^63. Leading zeros, a unit on zero, signs, unknown suffixes and a
// missing number also fail.
TEST(TextValues, Bytes) {
    const ValueCase cases[] = {
        {"10KB", VEXA_OK, 10240},
        {"2g", VEXA_OK, 2147483648LL},
        {"0", VEXA_OK, 0},
        {"64KB", VEXA_OK, 65536},
        {"64kb", VEXA_OK, 65536},
        {"64k", VEXA_OK, 65536},
        {"65536", VEXA_OK, 65536},
        {"3Mb", VEXA_OK, 3145728},
        {"1GB", VEXA_OK, 1073741824},
        {"  7 trailing words", VEXA_OK, 7},
        {"\"5k\"", VEXA_OK, 5120},
        {"9223372036854775807", VEXA_OK, INT64_MAX},
        {"8589934591g", VEXA_OK, 8589934591LL * 1073741824LL},
        {"9223372036854775808", VEXA_INVALID_FIELD, -1},
        {"8589934592g", VEXA_INVALID_FIELD, -1},
        {"99999999999g", VEXA_INVALID_FIELD, -1},
        {"99999999999999999999999", VEXA_INVALID_FIELD, -1},
        {"10x", VEXA_INVALID_FIELD, -1},
        {"10kbx", VEXA_INVALID_FIELD, -1},
        {"00", VEXA_INVALID_FIELD, -1},
        {"0kb", VEXA_INVALID_FIELD, -1},
        {"-1", VEXA_INVALID_FIELD, -1},
        {"kb", VEXA_INVALID_FIELD, -1},
        {"", VEXA_INVALID_FIELD, -1},
        {"   ", VEXA_INVALID_FIELD, -1},
        {"\"5k", VEXA_INVALID_FIELD, -1},
    };
    checkValues(cases, _getBytesValue);
}

// Results are milliseconds, and a bare number means seconds, so "5" gives 5000. Accepted suffixes
// are msec or ms, sec, min or minutes, hour or h, and days, in any case, but "m" alone fails.
// 9223372036854775sec times 1000 still fits in int64_t, while 9223372036854776sec goes past
// INT64_MAX and fails.
TEST(TextValues, Time) {
    const ValueCase cases[] = {
        {"5", VEXA_OK, 5000},
        {"250msec", VEXA_OK, 250},
        {"250ms", VEXA_OK, 250},
        {"2minutes", VEXA_OK, 120000},
        {"10min", VEXA_OK, 600000},
        {"10", VEXA_OK, 10000},
        {"3SEC", VEXA_OK, 3000},
        {"1hour", VEXA_OK, 3600000},
        {"2h", VEXA_OK, 7200000},
        {"2days", VEXA_OK, 172800000},
        {"0", VEXA_OK, 0},
        {"9223372036854775807msec", VEXA_OK, INT64_MAX},
        {"9223372036854775sec", VEXA_OK, 9223372036854775000LL},
        {"9223372036854776sec", VEXA_INVALID_FIELD, -1},
        {"99999999999999day", VEXA_INVALID_FIELD, -1},
        {"5x", VEXA_INVALID_FIELD, -1},
        {"5m", VEXA_INVALID_FIELD, -1},
        {"-5", VEXA_INVALID_FIELD, -1},
        {"sec", VEXA_INVALID_FIELD, -1},
        {"", VEXA_INVALID_FIELD, -1},
        {" \t", VEXA_INVALID_FIELD, -1},
    };
    checkValues(cases, _getTimeValue);
}

// This reader takes only the 32-bit range, -2147483648 to 2147483647, and one step past either end
// fails. Zero must be written exactly as "0", so "00", "-0" and " 0" fail. Trailing blanks, stray
// characters and a lone sign fail too.
TEST(TextValues, Numeric) {
    const ValueCase cases[] = {
        {"42", VEXA_OK, 42},
        {"  -17", VEXA_OK, -17},
        {"0", VEXA_OK, 0},
        {"2147483647", VEXA_OK, 2147483647},
        {"-2147483648", VEXA_OK, -2147483648LL},
        {"2147483648", VEXA_INVALID_FIELD, -1},
        {"-2147483649", VEXA_INVALID_FIELD, -1},
        {"99999999999999999999", VEXA_INVALID_FIELD, -1},
        {" 0", VEXA_INVALID_FIELD, -1},
        {"00", VEXA_INVALID_FIELD, -1},
        {"-0", VEXA_INVALID_FIELD, -1},
        {"12 ", VEXA_INVALID_FIELD, -1},
        {"1a", VEXA_INVALID_FIELD, -1},
        {"-", VEXA_INVALID_FIELD, -1},
        {"", VEXA_INVALID_FIELD, -1},
        {"   ", VEXA_INVALID_FIELD, -1},
    };
    checkValues(cases, _getNumericValue);
}

TEST(TextValues, IntRange) {
    struct Case {
        const char* text;
        int base;
        int64_t min, max;
        vexa_status status;
        int64_t value;
    };
    const Case cases[] = {
        {"42", 10, kNoBound, kNoBound, VEXA_OK, 42},
        {"-5", 10, kNoBound, kNoBound, VEXA_OK, -5},
        {"ff", 16, 0, 255, VEXA_OK, 255},
        {"100", 10, 1, 100, VEXA_OK, 100},
        {"101", 10, 1, 100, VEXA_INVALID_ARG, 0},
        {"0", 10, 1, kNoBound, VEXA_INVALID_ARG, 0},
        {"12x", 10, kNoBound, kNoBound, VEXA_INVALID_ARG, 0},
        {"", 10, kNoBound, kNoBound, VEXA_INVALID_ARG, 0},
        {"99999999999999999999", 10, kNoBound, kNoBound, VEXA_INVALID_ARG, 0},
        {"9223372036854775807", 10, kNoBound, kNoBound, VEXA_OK, INT64_MAX},
    };
    for (const auto& c : cases) {
        int64_t v = 77;
        EXPECT_EQ(_stringToIntRange(c.text, c.base, &v, c.min, c.max), c.status) << c.text;
        EXPECT_EQ(v, c.value) << c.text;
    }
}

// The builders choose the largest unit that divides the value exactly. 2048 is 2 * 1024 and prints
// "2KB", 1536 is not a multiple of 1024 and stays plain, and 1048576 + 1024 is 1025 * 1024, so it
// prints "1025KB". Nothing is larger than GB, so 2^40 prints "1024GB". Times work the same way up
// to day: 90000 ms is not a whole minute and prints "90sec", 5400000 prints "90min", and 90000000
// prints "25hour".
TEST(TextValues, BuildTexts) {
    const std::pair<int64_t, const char*> bytes[] = {
        {0, "0"}, {1536, "1536"}, {2048, "2KB"}, {3145728, "3MB"}, {1073741824, "1GB"},
        {1024LL * 1073741824LL, "1024GB"}, {1023, "1023"}, {1048576 + 1024, "1025KB"},
    };
    char out[32];
    for (const auto& [v, text] : bytes) {
        ASSERT_EQ(_parse_buildBytesValue(out, sizeof out, v), VEXA_OK);
        EXPECT_STREQ(out, text) << v;
    }
    const std::pair<int64_t, const char*> times[] = {
        {0, "0"}, {90000, "90sec"}, {3600000, "1hour"}, {172800000, "2day"}, {1500, "1500msec"},
        {120000, "2min"}, {5400000, "90min"}, {90000000, "25hour"},
    };
    for (const auto& [v, text] : times) {
        ASSERT_EQ(_parse_buildTimeValue(out, sizeof out, v), VEXA_OK);
        EXPECT_STREQ(out, text) << v;
    }
    // A 3-byte buffer holds 2 characters, so "3MB" is cut to "3M" and the call still returns
    // VEXA_OK.
    char small[3];
    ASSERT_EQ(_parse_buildBytesValue(small, sizeof small, 3145728), VEXA_OK);
    EXPECT_STREQ(small, "3M");
}

// ---- 64-character codings -----------------------------------------------

std::string encode(const std::string& bytes, Base64Alphabet alphabet) {
    // Sizes the output with the 4 * n / 3 + 5 rule the encoder enforces, which is checked below.
    // It expects success and expects the returned count to equal the string length, so the count
    // leaves out the terminator.
    std::vector<char> out(4 * bytes.size() / 3 + 5);
    size_t count = 0;
    EXPECT_EQ(_vexa_BytesToBase64String(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                                        out.data(), out.size(), &count, alphabet),
              VEXA_OK);
    EXPECT_EQ(count, std::strlen(out.data()));
    return out.data();
}

// Without padding, each whole group of 3 bytes becomes 4 characters, and a final 1 or 2 bytes
// become 2 or 3 characters. The two alphabets differ only where the standard one writes '/', which
// the dash alphabet writes as '-'; '+' is the same in both.
TEST(TextBase64, UnpaddedEncodingVectors) {
    struct Case {
        std::string bytes;
        const char* standard;
        const char* dash;
    };
    const Case cases[] = {
        {"\xFF", "D/", "D-"},  // values 3 and 63
        {"\xFF\xFF", "P//", "P--"},
        {"\xFF\xFF\xFF", "////", "----"},
        {"Man", "TWFu", "TWFu"},
        {"Ma", "E1h", "E1h"},  // 0x4D61 right-aligned: 4, 53, 33
        {"M", "BN", "BN"},
        {std::string("\0\0\0\x01", 4), "AAAAAB", "AAAAAB"},
        {"\xFB\xEF", "Pvv", "Pvv"},
        {"\xFB\xFF\xBF", "+/+/", "+-+-"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(encode(c.bytes, Base64Alphabet::Standard), c.standard);
        EXPECT_EQ(encode(c.bytes, Base64Alphabet::Dash), c.dash);
    }
}

// Padded output fills the last group to 4 characters with '=', so 1 byte gives two characters plus
// "==". The size rule is exact: 12 bytes of room fail for 6 input bytes and 13 succeed, even
// though only 8 characters and a terminator are written.
TEST(TextBase64, PaddedEncodingAndSizeRules) {
    const std::pair<const char*, const char*> cases[] = {
        {"user:pass", "dXNlcjpwYXNz"}, {"a", "YQ=="}, {"ab", "YWI="}, {"abc", "YWJj"}, {"\xFB\xFF", "+/8="},
    };
    for (const auto& [in, out] : cases) {
        char text[32];
        size_t count = 0;
        ASSERT_EQ(_vexa_BytesToPaddedBase64String(reinterpret_cast<const unsigned char*>(in), std::strlen(in), text,
                                                  sizeof text, &count),
                  VEXA_OK);
        EXPECT_STREQ(text, out);
        EXPECT_EQ(count, std::strlen(out));
    }
    const unsigned char six[6] = {1, 2, 3, 4, 5, 6};
    char text[16];
    size_t count = 0;
    // 4 * 6 / 3 + 5 = 13.
    EXPECT_EQ(_vexa_BytesToBase64String(six, 6, text, 12, &count, Base64Alphabet::Standard), VEXA_INSUFFICIENT_BUFFER);
    EXPECT_EQ(_vexa_BytesToBase64String(six, 6, text, 13, &count, Base64Alphabet::Standard), VEXA_OK);
    // The padded encoder also refuses a 12-byte buffer for 6 input bytes.
    EXPECT_EQ(_vexa_BytesToPaddedBase64String(six, 6, text, 12, &count), VEXA_INSUFFICIENT_BUFFER);
    // An empty input and a null byte pointer are both refused rather than producing an empty
    // string.
    EXPECT_EQ(_vexa_BytesToBase64String(six, 0, text, 13, &count, Base64Alphabet::Standard), VEXA_INVALID_ARG);
    EXPECT_EQ(_vexa_BytesToBase64String(nullptr, 6, text, 13, &count, Base64Alphabet::Standard), VEXA_INVALID_ARG);

    char four[4] = {};
    // _vexa_to64 writes the given number of characters starting from the low 6 bits. The value
    // packs 63, 1 and 2 into successive 6-bit fields, which come out in that order as "/BC".
    _vexa_to64(four, 0x3F | (1 << 6) | (2 << 12), 3, Base64Alphabet::Standard);
    EXPECT_EQ(std::string(four, 3), "/BC");
}

// Decoding accepts only characters of the chosen alphabet and no padding, so '=', a blank or bytes
// outside the alphabet fail. A final 2 or 3 characters give 1 or 2 bytes, and a single leftover
// character fails. A final group whose unused low bits are not zero fails. An empty string decodes
// to zero bytes.
TEST(TextBase64, DecodingTable) {
    struct Case {
        const char* text;
        Base64Alphabet alphabet;
        vexa_status status;
        std::string bytes;
    };
    const Case cases[] = {
        {"D-", Base64Alphabet::Dash, VEXA_OK, "\xFF"},
        {"D/", Base64Alphabet::Standard, VEXA_OK, "\xFF"},
        {"P--", Base64Alphabet::Dash, VEXA_OK, "\xFF\xFF"},
        {"TWFu", Base64Alphabet::Dash, VEXA_OK, "Man"},
        {"AAAAAB", Base64Alphabet::Dash, VEXA_OK, std::string("\0\0\0\x01", 4)},
        {"", Base64Alphabet::Dash, VEXA_OK, ""},
        {"D/", Base64Alphabet::Dash, VEXA_INVALID_FIELD, ""},    // "/" is not in the dash alphabet
        {"D-", Base64Alphabet::Standard, VEXA_INVALID_FIELD, ""},
        {"TWF=", Base64Alphabet::Standard, VEXA_INVALID_FIELD, ""},
        {"TWFuT", Base64Alphabet::Dash, VEXA_INVALID_FIELD, ""},  // dangling single character
        {"T", Base64Alphabet::Dash, VEXA_INVALID_FIELD, ""},
        {"TW u", Base64Alphabet::Dash, VEXA_INVALID_FIELD, ""},
        {"TW\xC3\xA9", Base64Alphabet::Dash, VEXA_INVALID_FIELD, ""},
        {"E-", Base64Alphabet::Dash, VEXA_INVALID_FIELD, ""},     // more than 8 bits in a final pair
        {"Q--", Base64Alphabet::Dash, VEXA_INVALID_FIELD, ""},    // more than 16 bits in a final triple
    };
    for (const auto& c : cases) {
        unsigned char out[32];
        // Filling the output with 0xAA first lets a failing case prove that not even the first
        // byte was written.
        std::memset(out, 0xAA, sizeof out);
        size_t length = 99;
        EXPECT_EQ(_vexa_Base64StringToBytes(c.text, out, sizeof out, &length, c.alphabet), c.status) << c.text;
        if (c.status == VEXA_OK)
            EXPECT_EQ(std::string(reinterpret_cast<char*>(out), length), c.bytes) << c.text;
        else
            EXPECT_EQ(out[0], 0xAA) << c.text;
    }
    unsigned char out[8];
    size_t length = 0;
    // 3 * 8 / 4 + 3 = 9.
    EXPECT_EQ(_vexa_Base64StringToBytes("TWFuTWFu", out, 8, &length, Base64Alphabet::Dash), VEXA_INSUFFICIENT_BUFFER);
}

// Grows the input one byte at a time up to 70 bytes, so each remainder 0, 1 and 2 comes up many
// times, and sends every length through both alphabets. The expected length is 4 per whole group
// plus remainder + 1 for a partial one: 5 bytes give 4 + 3 = 7 characters. The decode buffer
// follows the decoder's 3 * len / 4 + 3 rule.
TEST(TextBase64, RoundTripsEveryLength) {
    std::string bytes;
    for (int n = 1; n <= 70; ++n) {
        bytes.push_back(static_cast<char>(n * 37 + 11));
        for (auto alphabet : {Base64Alphabet::Standard, Base64Alphabet::Dash}) {
            std::string text = encode(bytes, alphabet);
            EXPECT_EQ(text.size(), 4 * (bytes.size() / 3) + (bytes.size() % 3 ? bytes.size() % 3 + 1 : 0));
            std::vector<unsigned char> out(3 * text.size() / 4 + 3);
            size_t length = 0;
            ASSERT_EQ(_vexa_Base64StringToBytes(text.c_str(), out.data(), out.size(), &length, alphabet), VEXA_OK);
            EXPECT_EQ(std::string(reinterpret_cast<char*>(out.data()), length), bytes);
        }
    }
}

}  // namespace
