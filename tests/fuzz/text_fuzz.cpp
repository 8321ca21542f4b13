// Fuzzes the line readers (words, tokens, name=value pairs), the size, time and
// number readers, the 64-character decoder and the "$man$" reader with
// arbitrary lines. Besides the sanitizers, it checks that every reader moves
// its cursor forward, and that whatever the decoder accepts codes back to the
// same text.

#include "vexa/internal/mangle.h"
#include "vexa/internal/text.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace vex;

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

// Runs a reader over the whole line; the cursor must stay inside the line and
// move forward on every success, so the loop ends.
template <typename Read>
void readAll(const std::string& line, Read read) {
    const char* cursor = line.c_str();
    const char* end = line.c_str() + line.size();
    for (size_t steps = 0; steps <= line.size() + 1; ++steps) {
        const char* before = cursor;
        vexa_status status = read(&cursor);
        if (status != VEXA_OK || cursor == nullptr) return;
        check(cursor >= line.c_str() && cursor <= end);
        check(cursor > before || *cursor == '\0');
        if (cursor == before) {
            // At the end: the next read must end the line.
            read(&cursor);
            check(cursor == nullptr);
            return;
        }
    }
    std::abort();
}

void decodeBack(const std::string& text, Base64Alphabet alphabet) {
    std::vector<unsigned char> bytes(3 * text.size() / 4 + 3);
    size_t length = 0;
    if (_vexa_Base64StringToBytes(text.c_str(), bytes.data(), bytes.size(), &length, alphabet) != VEXA_OK) return;
    if (length == 0) {
        check(text.empty());
        return;
    }
    std::vector<char> again(4 * length / 3 + 5);
    size_t count = 0;
    check(_vexa_BytesToBase64String(bytes.data(), length, again.data(), again.size(), &count, alphabet) == VEXA_OK);
    check(std::string(again.data(), count) == text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // The first byte picks buffer sizes and the token separator; the rest is the line.
    uint8_t control = data[0];
    std::string line(reinterpret_cast<const char*>(data + 1), size - 1);
    line = line.c_str();  // a C text ends at its first NUL
    size_t small = 1 + control % 24;
    char separator = "," " =;:"[control % 5];

    std::vector<char> a(small), b(small + 7);
    readAll(line, [&](const char** c) { return _parse_GetNextWord(c, a.data(), a.size()); });
    readAll(line, [&](const char** c) { return _parse_GetNextToken(c, separator, a.data(), a.size()); });
    readAll(line, [&](const char** c) {
        size_t nameLength = 0;
        vexa_status s = _parse_GetNameValueEx(c, a.data(), a.size(), b.data(), b.size(), &nameLength);
        if (s == VEXA_OK) check(nameLength == std::strlen(a.data()) && nameLength < a.size());
        return s;
    });

    std::string copy = line;
    _parse_RemoveQuotes(copy.data());
    check(std::strlen(copy.c_str()) <= line.size());
    (void)_parse_strtrim(line.c_str());
    (void)_parse_IsCommentLine(line.c_str());

    int64_t value = 0;
    if (_getBytesValue(line.c_str(), &value) == VEXA_OK) check(value >= 0);
    if (_getTimeValue(line.c_str(), &value) == VEXA_OK) check(value >= 0);
    if (_getNumericValue(line.c_str(), &value) == VEXA_OK) check(value >= INT32_MIN && value <= INT32_MAX);
    (void)_stringToIntRange(line.c_str(), 10, &value, 0, 1000);
    char text[48];
    _parse_buildBytesValue(text, sizeof text, value);
    _parse_buildTimeValue(text, sizeof text, value);

    decodeBack(line, Base64Alphabet::Standard);
    decodeBack(line, Base64Alphabet::Dash);

    std::string mangled = std::string(kMangledPrefix) + line;
    std::vector<char> password(mangled.size() + 1);
    (void)_vexa_ReadMangledPassword(mangled.c_str(), password.data(), password.size());
    return 0;
}
