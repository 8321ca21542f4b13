/*
 * Provides bounded C-string copying and formatting, cursor-driven readers for words, separated
 * tokens and name=value pairs with quote handling, conversion of numbers with byte and time units
 * in both directions, and encoding and decoding of 64-character codings in two alphabets. The
 * readers share one protocol: the caller passes a cursor that each call moves past what it read,
 * and a null cursor marks the end. Unit parsing goes through firstWord and scaledValue with a
 * per-kind factor function. The build functions write text in units that the same parsers read
 * back.
 */
#include "vexa/internal/text.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string_view>
#include <strings.h>

namespace vex {

// ---- Bounded text -------------------------------------------------------

size_t _vexa_StringCopy(char* destination, size_t size, const char* source, size_t length) {
    // A size of 0 leaves no room even for the terminator, so nothing is written and the result is
    // 0.
    if (destination == nullptr || size == 0) return 0;
    if (source == nullptr) {
        destination[0] = '\0';
        return 0;
    }
    // A length of 0 means the whole source; otherwise at most length characters are taken. For
    // source "hello" with length 3 and size 10 the copy is "hel" and the result is 3; with size 3
    // it is clipped to "he" and the result is 2.
    size_t n = length == 0 ? std::strlen(source) : strnlen(source, length);
    if (n > size - 1) n = size - 1;
    std::memcpy(destination, source, n);
    destination[n] = '\0';
    return n;
}

size_t _vexa_StringCat(char* destination, size_t size, const char* source, size_t length) {
    if (destination == nullptr || size == 0) return 0;
    // The length is bounded by size, so an unterminated buffer is never read past its end.
    size_t used = strnlen(destination, size);
    if (used == size) {
        // Not terminated within the buffer: end it rather than run past it.
        destination[size - 1] = '\0';
        return 0;
    }
    // The copy goes into the space left after the existing text, and the return value counts only
    // the appended characters. Destination "ab" in a 5-byte buffer plus source "cdef" gives "abcd"
    // and returns 2.
    return _vexa_StringCopy(destination + used, size - used, source, length);
}

int _vexa_vsnprintf(char* out, size_t size, const char* format, va_list args) {
    if (out == nullptr || size == 0 || format == nullptr) return 0;
    // vsnprintf returns the length the full output would have had, which can exceed the space
    // available.
    int n = std::vsnprintf(out, size, format, args);
    if (n < 0) {
        out[0] = '\0';
        return 0;
    }
    // The result is clamped to the characters actually stored. Formatting "hello" into 4 bytes
    // gives n = 5, stores "hel" and returns 3.
    return static_cast<size_t>(n) >= size ? static_cast<int>(size - 1) : n;
}

int _vexa_snprintf(char* out, size_t size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    // The argument list is consumed once, here, and closed straight after.
    int n = _vexa_vsnprintf(out, size, format, args);
    va_end(args);
    return n;
}

int _vexa_strcasecmp(const char* a, const char* b) { return strcasecmp(a, b); }

int _vexa_strncasecmp(const char* a, const char* b, size_t n) { return strncasecmp(a, b, n); }

// ---- Line reading -------------------------------------------------------

bool _parse_IsWhitespace(char c) {
    // These are the same six characters that isspace accepts in the C locale, but the test does
    // not depend on the current locale.
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string _parse_strtrim(const char* text) {
    if (text == nullptr) return {};
    // Only the two ends are trimmed; white space inside the text is kept. A null text gives an
    // empty string.
    std::string_view v(text);
    while (!v.empty() && _parse_IsWhitespace(v.front())) v.remove_prefix(1);
    while (!v.empty() && _parse_IsWhitespace(v.back())) v.remove_suffix(1);
    return std::string(v);
}

const char* _parse_SkipWhitespace(const char* pointer) {
    if (pointer == nullptr) return nullptr;
    while (*pointer != '\0' && *pointer != '\n' && _parse_IsWhitespace(*pointer)) ++pointer;
    return pointer;
}

char* _parse_SkipWhitespace(char* pointer) {
    return const_cast<char*>(_parse_SkipWhitespace(static_cast<const char*>(pointer)));
}

bool _parse_IsCommentLine(const char* line) {
    // Null, blank and whitespace-only lines count as comments, just like lines whose first visible
    // character is '#' or ';', so callers can skip all of them with one test.
    if (line == nullptr) return true;
    char c = *_parse_SkipWhitespace(line);
    return c == '\0' || c == '\n' || c == '\r' || c == '#' || c == ';';
}

bool _parse_HasWhitespace(const char* text) {
    if (text == nullptr) return false;
    for (; *text != '\0'; ++text)
        if (_parse_IsWhitespace(*text)) return true;
    return false;
}

void _parse_RemoveQuotes(char* text) {
    if (text == nullptr || text[0] != '"') return;
    size_t n = std::strlen(text);
    // The opening quote goes, and a final one unless it is the opening quote itself.
    size_t end = (n >= 2 && text[n - 1] == '"') ? n - 1 : n;
    size_t out = 0;
    for (size_t i = 1; i < end; ++i) {
        text[out++] = text[i];
        if (text[i] == '"' && i + 1 < end && text[i + 1] == '"') ++i;
    }
    text[out] = '\0';
}

namespace {

// Unlike _parse_SkipWhitespace, this also crosses newlines.
const char* skipAllWhitespace(const char* p) {
    while (*p != '\0' && _parse_IsWhitespace(*p)) ++p;
    return p;
}

// Finds the end of an item that stops at `stop(c)` outside quotes. Returns
// null for an unclosed quote.
template <typename Stop>
const char* scanQuoted(const char* p, Stop stop) {
    // A quoted stretch jumps straight to its closing quote, so stop characters inside quotes do
    // not end the item. With a whitespace stop, "b c" x ends after the closing quote rather than
    // at the space.
    while (*p != '\0' && !stop(*p)) {
        if (*p == '"') {
            const char* close = std::strchr(p + 1, '"');
            if (close == nullptr) return nullptr;
            p = close;
        }
        ++p;
    }
    return p;
}

vexa_status copyItem(const char* begin, size_t length, char* out, size_t size) {
    // A length equal to size leaves no room for the terminator. The check comes before any write,
    // so out keeps the empty string the caller's reader set.
    if (length >= size) return VEXA_INSUFFICIENT_BUFFER;
    std::memcpy(out, begin, length);
    out[length] = '\0';
    // Quotes are removed only after the item is copied, so the unquoting never touches the rest of
    // the line.
    _parse_RemoveQuotes(out);
    return VEXA_OK;
}

// The word and token readers: skip white space, find the end outside quotes,
// copy and unquote. A token also loses trailing white space, and the cursor
// steps over its separator.
template <typename Stop>
vexa_status readItem(const char** cursor, char* out, size_t size, Stop stop, bool token) {
    if (cursor == nullptr || out == nullptr || size == 0) return VEXA_INVALID_ARG;
    out[0] = '\0';
    // A null cursor means an earlier call already reached the end.
    if (*cursor == nullptr) return VEXA_NOT_FOUND;
    const char* begin = skipAllWhitespace(*cursor);
    // When only white space is left, the call still succeeds with an empty item and sets the
    // cursor to null, so the following call returns VEXA_NOT_FOUND.
    if (*begin == '\0') {
        *cursor = nullptr;
        return VEXA_OK;
    }
    const char* end = scanQuoted(begin, stop);
    // On an unclosed quote the cursor stays where it was and the output stays empty.
    if (end == nullptr) return VEXA_INVALID_FIELD;
    const char* last = end;
    if (token)
        while (last > begin && _parse_IsWhitespace(last[-1])) --last;
    vexa_status status = copyItem(begin, static_cast<size_t>(last - begin), out, size);
    // A word leaves the cursor on the white space after it. A token's cursor steps past the
    // separator, or becomes null at the end of the text. For "a , b" split on ',', the first token
    // is "a" with trailing space trimmed and the cursor left at " b"; the second is "b" and the
    // cursor becomes null. On failure the cursor is not moved.
    if (status == VEXA_OK) *cursor = !token ? end : (*end == '\0' ? nullptr : end + 1);
    return status;
}

}  // namespace

vexa_status _parse_GetNextWord(const char** cursor, char* word, size_t size) {
    return readItem(cursor, word, size, _parse_IsWhitespace, false);
}

vexa_status _parse_GetNextToken(const char** cursor, char separator, char* token, size_t size) {
    // The separator is captured by the lambda so that it can act as the stop test, just as
    // _parse_IsWhitespace does for words.
    return readItem(cursor, token, size, [separator](char c) { return c == separator; }, true);
}

vexa_status _parse_GetNameValueEx(const char** cursor, char* name, size_t nameSize, char* value,
                                  size_t valueSize, size_t* nameLength) {
    if (cursor == nullptr || name == nullptr || value == nullptr || nameSize == 0 || valueSize == 0)
        return VEXA_INVALID_ARG;
    name[0] = '\0';
    value[0] = '\0';
    // All outputs are cleared first, so every failure leaves empty strings behind.
    if (nameLength != nullptr) *nameLength = 0;
    if (*cursor == nullptr) return VEXA_NOT_FOUND;
    const char* begin = skipAllWhitespace(*cursor);
    if (*begin == '\0') {
        *cursor = nullptr;
        // Unlike the word and token readers, a whitespace-only rest returns VEXA_NOT_FOUND at
        // once.
        return VEXA_NOT_FOUND;
    }
    // The search for '=' runs over the whole remaining text, not just the next word, so "a b = c"
    // gives the name "a b" once trailing white space is trimmed.
    const char* equals = std::strchr(begin, '=');
    if (equals == nullptr) {
        // The rest of the line is a name without a value.
        size_t n = std::strlen(begin);
        // Only one trailing newline is dropped; any other trailing white space stays in the name.
        if (n > 0 && begin[n - 1] == '\n') --n;
        if (n >= nameSize) return VEXA_INSUFFICIENT_BUFFER;
        std::memcpy(name, begin, n);
        name[n] = '\0';
        if (nameLength != nullptr) *nameLength = n;
        *cursor = begin + std::strlen(begin);
        return VEXA_OK;
    }
    const char* nameEnd = equals;
    while (nameEnd > begin && _parse_IsWhitespace(nameEnd[-1])) --nameEnd;
    size_t n = static_cast<size_t>(nameEnd - begin);
    // Sizes are checked before anything is written, and the value's size is checked below, so on
    // failure both outputs stay empty and the cursor does not move.
    if (n >= nameSize) return VEXA_INSUFFICIENT_BUFFER;

    const char* v = skipAllWhitespace(equals + 1);
    std::string text;
    const char* after;
    if (*v == '"') {
        const char* p = v + 1;
        while (*p != '\0' && !(*p == '"' && p[-1] != '\\')) ++p;
        if (*p == '\0') return VEXA_INVALID_FIELD;
        for (const char* q = v + 1; q < p; ++q) {
            // The quoted text "a\"b" yields a"b. A backslash that is not followed by a quote is
            // kept.
            if (*q == '\\' && q[1] == '"') continue;  // an escaped quote keeps only the quote
            text.push_back(*q);
        }
        after = p + 1;
    } else {
        const char* p = v;
        while (*p != '\0' && !_parse_IsWhitespace(*p)) ++p;
        text.assign(v, p);
        after = p;
    }
    if (text.size() >= valueSize) return VEXA_INSUFFICIENT_BUFFER;

    std::memcpy(name, begin, n);
    name[n] = '\0';
    std::memcpy(value, text.data(), text.size());
    value[text.size()] = '\0';
    if (nameLength != nullptr) *nameLength = n;
    *cursor = after;
    return VEXA_OK;
}

vexa_status _parse_GetNameValue(const char** cursor, char* name, size_t nameSize, char* value,
                                size_t valueSize) {
    return _parse_GetNameValueEx(cursor, name, nameSize, value, valueSize, nullptr);
}

// ---- Numbers with units -------------------------------------------------

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Reads a run of decimal digits into an unsigned 64-bit value; false when it
// does not fit.
bool readDigits(std::string_view digits, uint64_t* value) {
    uint64_t v = 0;
    for (char c : digits) {
        unsigned d = static_cast<unsigned>(c - '0');
        // This test equals v * 10 + d <= max using integer division, so the product is never
        // formed when it would overflow.
        if (v > (std::numeric_limits<uint64_t>::max() - d) / 10) return false;
        v = v * 10 + d;
    }
    *value = v;
    return true;
}

// The first word of a value, quotes removed.
bool firstWord(const char* text, std::string* word) {
    if (text == nullptr) return false;
    // The buffer is as large as the whole text, so the first word can never fail for lack of
    // space.
    std::string buffer(std::strlen(text) + 1, '\0');
    if (_parse_GetNextWord(&text, buffer.data(), buffer.size()) != VEXA_OK) return false;
    word->assign(buffer.c_str());
    return true;
}

vexa_status scaledValue(const std::string& word, uint64_t factorFromUnit(std::string_view, bool*),
                        int64_t* out) {
    size_t nd = 0;
    while (nd < word.size() && isDigit(word[nd])) ++nd;
    // At least one leading digit is required. No sign is accepted, so negative sizes and times are
    // rejected.
    if (nd == 0) return VEXA_INVALID_FIELD;
    std::string_view digits(word.data(), nd);
    bool known = false;
    // The unit must follow the digits directly. Because only the first word is read, "10 kb" gives
    // the word "10" and a factor of 1.
    uint64_t factor = factorFromUnit(std::string_view(word).substr(nd), &known);
    if (!known) return VEXA_INVALID_FIELD;
    uint64_t value = 0;
    if (!readDigits(digits, &value)) return VEXA_INVALID_FIELD;
    constexpr auto kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    // Dividing the limit by the factor catches overflow before multiplying. "8g" gives 8 x
    // 1073741824 = 8589934592, which fits.
    if (value > kMax / factor) return VEXA_INVALID_FIELD;
    *out = static_cast<int64_t>(value * factor);
    return VEXA_OK;
}

bool unitIs(std::string_view unit, const char* name) {
    // The whole unit has to match, ignoring case.
    return unit.size() == std::strlen(name) && strncasecmp(unit.data(), name, unit.size()) == 0;
}

bool startsWith(std::string_view unit, const char* prefix) {
    size_t n = std::strlen(prefix);
    return unit.size() >= n && strncasecmp(unit.data(), prefix, n) == 0;
}

uint64_t byteFactor(std::string_view unit, bool* known) {
    *known = true;
    // A bare number means bytes.
    if (unit.empty()) return 1;
    if (unitIs(unit, "k") || unitIs(unit, "kb")) return 1024ULL;
    if (unitIs(unit, "m") || unitIs(unit, "mb")) return 1048576ULL;
    if (unitIs(unit, "g") || unitIs(unit, "gb")) return 1073741824ULL;
    *known = false;
    return 1;
}

uint64_t timeFactor(std::string_view unit, bool* known) {
    *known = true;
    // A bare number means seconds, which is 1000 milliseconds.
    if (unit.empty()) return 1000;
    // Each unit is known by the first letters that set it apart.
    if (startsWith(unit, "ms")) return 1;
    if (startsWith(unit, "s")) return 1000;
    if (startsWith(unit, "mi")) return 60000;
    if (startsWith(unit, "h")) return 3600000;
    if (startsWith(unit, "d")) return 86400000;
    *known = false;
    return 1;
}

}  // namespace

vexa_status _getNumericValue(const char* text, int64_t* number) {
    if (text == nullptr || number == nullptr) return VEXA_INVALID_FIELD;
    const char* p = text;
    while (*p == ' ' || *p == '\t') ++p;
    bool negative = false;
    if (*p == '-') {
        negative = true;
        ++p;
    }
    std::string_view digits(p);
    if (digits.empty()) return VEXA_INVALID_FIELD;
    for (char c : digits)
        if (!isDigit(c)) return VEXA_INVALID_FIELD;
    uint64_t v = 0;
    if (!readDigits(digits, &v)) return VEXA_INVALID_FIELD;
    constexpr uint64_t kLimit = 2147483648ULL;  // a 32-bit long
    // The accepted range is -2147483648 to 2147483647.
    if (v > (negative ? kLimit : kLimit - 1)) return VEXA_INVALID_FIELD;
    // Zero is accepted only as the exact text "0", so "-0", "00" and " 0" are rejected.
    if (v == 0 && std::strcmp(text, "0") != 0) return VEXA_INVALID_FIELD;
    *number = negative ? -static_cast<int64_t>(v) : static_cast<int64_t>(v);
    return VEXA_OK;
}

vexa_status _getBytesValue(const char* text, int64_t* bytes) {
    std::string word;
    if (bytes == nullptr || !firstWord(text, &word)) return VEXA_INVALID_FIELD;
    int64_t value = 0;
    vexa_status status = scaledValue(word, byteFactor, &value);
    if (status != VEXA_OK) return status;
    // As with plain numbers, zero must be written as "0", so "0kb" is rejected. The time reader
    // below has no such test, so it accepts "0s".
    if (value == 0 && word != "0") return VEXA_INVALID_FIELD;
    *bytes = value;
    return VEXA_OK;
}

vexa_status _getTimeValue(const char* text, int64_t* milliseconds) {
    std::string word;
    if (milliseconds == nullptr || !firstWord(text, &word)) return VEXA_INVALID_FIELD;
    return scaledValue(word, timeFactor, milliseconds);
}

vexa_status _stringToIntRange(const char* text, int base, int64_t* number, int64_t minimum, int64_t maximum) {
    if (number == nullptr) return VEXA_INVALID_ARG;
    *number = 0;
    // Base 0 lets strtoll choose the base from a prefix such as 0x. Base 1 and bases above 36 are
    // not valid for strtoll.
    if (text == nullptr || base < 0 || base == 1 || base > 36) return VEXA_INVALID_ARG;
    char* end = nullptr;
    errno = 0;
    long long v = std::strtoll(text, &end, base);
    // The whole text must be consumed, although strtoll itself skips leading white space. A value
    // outside long long sets ERANGE.
    if (end == text || *end != '\0' || errno == ERANGE) return VEXA_INVALID_ARG;
    // Passing kNoBound turns off that bound.
    if (minimum != kNoBound && v < minimum) return VEXA_INVALID_ARG;
    if (maximum != kNoBound && v > maximum) return VEXA_INVALID_ARG;
    *number = v;
    return VEXA_OK;
}

vexa_status _parse_buildBytesValue(char* out, size_t size, int64_t bytes) {
    if (out == nullptr || size == 0) return VEXA_INVALID_ARG;
    constexpr int64_t kKB = 1024, kMB = kKB * 1024, kGB = kMB * 1024;
    // The largest unit that divides exactly is chosen, and the result reads back through
    // _getBytesValue. 3145728 becomes "3MB"; 1536 is not a whole number of KB, so it is written as
    // "1536".
    if (bytes == 0)
        _vexa_snprintf(out, size, "0");
    else if (bytes % kGB == 0)
        _vexa_snprintf(out, size, "%lldGB", static_cast<long long>(bytes / kGB));
    else if (bytes % kMB == 0)
        _vexa_snprintf(out, size, "%lldMB", static_cast<long long>(bytes / kMB));
    else if (bytes % kKB == 0)
        _vexa_snprintf(out, size, "%lldKB", static_cast<long long>(bytes / kKB));
    else
        _vexa_snprintf(out, size, "%lld", static_cast<long long>(bytes));
    return VEXA_OK;
}

vexa_status _parse_buildTimeValue(char* out, size_t size, int64_t milliseconds) {
    if (out == nullptr || size == 0) return VEXA_INVALID_ARG;
    auto v = static_cast<long long>(milliseconds);
    // The value is written in the largest unit that divides it exactly, and the unit names read
    // back through the prefixes in timeFactor. 90000 is a whole number of seconds but not of
    // minutes, giving "90sec"; 7200000 gives "2hour".
    if (v == 0)
        _vexa_snprintf(out, size, "0");
    else if (v % 1000 != 0)
        _vexa_snprintf(out, size, "%llimsec", v);
    else if (v % 60000 != 0)
        _vexa_snprintf(out, size, "%llisec", v / 1000);
    else if (v % 3600000 != 0)
        _vexa_snprintf(out, size, "%llimin", v / 60000);
    else if (v % 86400000 != 0)
        _vexa_snprintf(out, size, "%llihour", v / 3600000);
    else
        _vexa_snprintf(out, size, "%lliday", v / 86400000);
    return VEXA_OK;
}

// ---- 64-character codings -----------------------------------------------

namespace {

// The two alphabets differ only in their last character.
constexpr char kStandard[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kDash[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+-";

const char* alphabetOf(Base64Alphabet alphabet) {
    return alphabet == Base64Alphabet::Dash ? kDash : kStandard;
}

// The 6-bit value of a character, or -1 outside the alphabet.
int valueOf(char c, Base64Alphabet alphabet) {
    // Values 0 to 62 are shared by both alphabets, so only the character for 63 depends on the
    // alphabet chosen.
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == alphabetOf(alphabet)[63]) return 63;
    return -1;
}

// Each 3 bytes need 4 characters, plus room for the tail and the terminator. Three bytes need at
// least 9.
bool encodeSizeFits(size_t length, size_t size) { return size >= (4 * length) / 3 + 5; }

// Writes the full 3-byte groups; returns the number of characters written.
size_t encodeGroups(const unsigned char* bytes, size_t length, char* out, const char* table) {
    size_t o = 0;
    for (size_t i = 0; i + 3 <= length; i += 3) {
        // The three bytes form one 24-bit value, most significant byte first, which is then cut
        // into four 6-bit indices from the top down.
        unsigned long v = (static_cast<unsigned long>(bytes[i]) << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        out[o++] = table[(v >> 18) & 63];
        out[o++] = table[(v >> 12) & 63];
        out[o++] = table[(v >> 6) & 63];
        out[o++] = table[v & 63];
    }
    return o;
}

}  // namespace

// Exactly count characters are written, least significant 6 bits first, with no terminator.
void _vexa_to64(char* out, unsigned long value, int count, Base64Alphabet alphabet) {
    const char* table = alphabetOf(alphabet);
    for (int i = 0; i < count; ++i) {
        out[i] = table[value & 63];
        value >>= 6;
    }
}

vexa_status _vexa_BytesToBase64String(const unsigned char* bytes, size_t length, char* out, size_t size,
                                      size_t* count, Base64Alphabet alphabet) {
    if (bytes == nullptr || out == nullptr || count == nullptr || length == 0) return VEXA_INVALID_ARG;
    if (!encodeSizeFits(length, size)) return VEXA_INSUFFICIENT_BUFFER;
    const char* table = alphabetOf(alphabet);
    size_t o = encodeGroups(bytes, length, out, table);
    size_t rest = length % 3;
    const unsigned char* tail = bytes + length - rest;
    // The unpadded tail holds its bits right-aligned. One byte gives its top 2 bits and then its
    // low 6 bits, so byte 255 gives indices 3 and 63. Two bytes give 4 + 6 + 6 bits. The decoder
    // below expects this layout.
    if (rest == 1) {
        out[o++] = table[tail[0] >> 6];
        out[o++] = table[tail[0] & 63];
    } else if (rest == 2) {
        unsigned v = (static_cast<unsigned>(tail[0]) << 8) | tail[1];
        out[o++] = table[v >> 12];
        out[o++] = table[(v >> 6) & 63];
        out[o++] = table[v & 63];
    }
    out[o] = '\0';
    *count = o;
    return VEXA_OK;
}

vexa_status _vexa_BytesToPaddedBase64String(const unsigned char* bytes, size_t length, char* out,
                                            size_t size, size_t* count) {
    if (bytes == nullptr || out == nullptr || count == nullptr || length == 0) return VEXA_INVALID_ARG;
    if (!encodeSizeFits(length, size)) return VEXA_INSUFFICIENT_BUFFER;
    size_t o = encodeGroups(bytes, length, out, kStandard);
    size_t rest = length % 3;
    const unsigned char* tail = bytes + length - rest;
    // The padded form left-aligns the tail bits and fills the group to 4 characters with '='. One
    // byte becomes two characters followed by "==".
    if (rest != 0) {
        unsigned long v = static_cast<unsigned long>(tail[0]) << 16;
        if (rest == 2) v |= static_cast<unsigned long>(tail[1]) << 8;
        out[o++] = kStandard[(v >> 18) & 63];
        out[o++] = kStandard[(v >> 12) & 63];
        out[o++] = rest == 2 ? kStandard[(v >> 6) & 63] : '=';
        out[o++] = '=';
    }
    out[o] = '\0';
    *count = o;
    return VEXA_OK;
}

vexa_status _vexa_Base64StringToBytes(const char* text, unsigned char* out, size_t size, size_t* length,
                                      Base64Alphabet alphabet) {
    if (text == nullptr || out == nullptr || length == nullptr) return VEXA_INVALID_ARG;
    size_t n = std::strlen(text);
    // The space check comes before validation. An 8-character text needs at least 9 bytes.
    if (size < (3 * n) / 4 + 3) return VEXA_INSUFFICIENT_BUFFER;
    // A length of 1 modulo 4 leaves 6 bits, which cannot hold a whole byte.
    if (n % 4 == 1) return VEXA_INVALID_FIELD;
    // Check every character before writing anything.
    for (size_t i = 0; i < n; ++i)
        if (valueOf(text[i], alphabet) < 0) return VEXA_INVALID_FIELD;
    size_t rest = n % 4;
    const char* tail = text + n - rest;
    unsigned v0 = rest > 0 ? static_cast<unsigned>(valueOf(tail[0], alphabet)) : 0;
    // The final characters hold 8 or 16 right-aligned bits; more is not a coding of ours.
    if ((rest == 2 && v0 > 3) || (rest == 3 && v0 > 15)) return VEXA_INVALID_FIELD;
    size_t o = 0;
    for (size_t i = 0; i + 4 <= n; i += 4) {
        unsigned long v = 0;
        for (size_t k = 0; k < 4; ++k) v = (v << 6) | static_cast<unsigned>(valueOf(text[i + k], alphabet));
        out[o++] = static_cast<unsigned char>(v >> 16);
        out[o++] = static_cast<unsigned char>(v >> 8);
        out[o++] = static_cast<unsigned char>(v);
    }
    if (rest == 2) {
        // The tail is rebuilt right-aligned, mirroring the unpadded encoder.
        out[o++] = static_cast<unsigned char>((v0 << 6) | static_cast<unsigned>(valueOf(tail[1], alphabet)));
    } else if (rest == 3) {
        unsigned v = (v0 << 12) | (static_cast<unsigned>(valueOf(tail[1], alphabet)) << 6) |
                     static_cast<unsigned>(valueOf(tail[2], alphabet));
        out[o++] = static_cast<unsigned char>(v >> 8);
        out[o++] = static_cast<unsigned char>(v);
    }
    *length = o;
    return VEXA_OK;
}

}  // namespace vex
