// A small JSON reader and writer for the command-line client: map bodies are
// read from JSON, and received messages are written as one JSON object a line.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vexacli::json {

// A parsed JSON value. Objects keep their members in document order (a map
// body keeps the order in which its fields were written).
struct Value {
    enum class Kind { Null, Boolean, Integer, Number, String, Array, Object };
    Kind kind = Kind::Null;
    bool boolean = false;
    int64_t integer = 0;  // Integer: a number without fraction or exponent that fits 64 bits
    double number = 0;    // Number (and Integer, as a double)
    std::string text;     // String, as UTF-8
    std::vector<Value> items;                            // Array
    std::vector<std::pair<std::string, Value>> members;  // Object
};

// Parses exactly one JSON text (RFC 8259), surrounding white space allowed.
// On failure returns false and sets `error` to "line L, column C: what".
bool parse(std::string_view text, Value* out, std::string* error);

// Appends `text` as a JSON string: quotes, escapes for '"', '\\' and every
// control character, and U+FFFD for each byte that is not valid UTF-8, so the
// output is always valid JSON whatever the message held.
void writeString(std::string& out, std::string_view text);
// Appends a double in its shortest form that reads back to the same value;
// JSON has no NaN or infinity, so those are written as the strings "NaN",
// "Infinity" and "-Infinity".
void writeNumber(std::string& out, double value);
// Base64 (RFC 4648, with padding) of bytes that have no text form.
std::string base64(const void* bytes, size_t length);

}  // namespace vexacli::json
