/*
 * Reads JSON text into a json::Value tree and writes JSON strings, numbers and base64 text. parse
 * resets the Value and runs a Parser, a recursive-descent reader with one cursor, pos_. value
 * looks at the next character and hands off to object, array, string, literal or number; each
 * advances pos_ past what it read and recurses through value for nested items. The first failure
 * stores its message and offset, every caller returns false up the chain, and run turns the offset
 * into a line and column. writeString, writeNumber and base64 share no state with the Parser.
 */
#include "json.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace vexacli::json {

namespace {

// Deep enough for any sensible map body, shallow enough that a hostile file
// cannot exhaust the stack.
constexpr int kMaxDepth = 64;

// Used once per parse: the first failure is kept in why_ and never cleared. pos_ only moves
// forward, except where a failure steps it back to point at the fault.
class Parser {
public:
    explicit Parser(std::string_view text) : text_(text) {}

    // Succeeds only on exactly one value with optional white space around it. Example: for "1 2"
    // value reads 1 and skipSpace stops at offset 2, which is not the end, so the error is at
    // column 3.
    bool run(Value* out, std::string* error) {
        skipSpace();
        if (!value(out, 0)) return report(error);
        skipSpace();
        if (pos_ != text_.size()) {
            fail("unexpected text after the value");
            return report(error);
        }
        return true;
    }

private:
    std::string_view text_;
    size_t pos_ = 0;
    std::string why_;
    size_t failPos_ = 0;

    // Always returns false, so callers can write return fail(...). Keeping only the first message
    // means the innermost cause, recorded where the fault was found, is what reaches the user.
    bool fail(const char* why) {
        if (why_.empty()) {
            why_ = why;
            failPos_ = pos_;
        }
        return false;
    }

    bool report(std::string* error) {
        size_t line = 1, column = 1;
        for (size_t i = 0; i < failPos_ && i < text_.size(); ++i) {
            if (text_[i] == '\n') {
                ++line;
                column = 1;
            } else {
                ++column;
            }
        }
        if (error) *error = "line " + std::to_string(line) + ", column " + std::to_string(column) + ": " + why_;
        return false;
    }

    bool atEnd() const { return pos_ >= text_.size(); }
    char peek() const { return atEnd() ? '\0' : text_[pos_]; }

    void skipSpace() {
        while (!atEnd() && (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\n' || text_[pos_] == '\r'))
            ++pos_;
    }

    // The first letter already chose the word, and the rest must match. substr stops at the end,
    // so a cut-off "tru" compares unequal. Text after a whole word, as in "truex", is left for the
    // caller to reject.
    bool literal(std::string_view word) {
        if (text_.substr(pos_, word.size()) != word) return fail("unknown word");
        pos_ += word.size();
        return true;
    }

    // The top value has depth 0 and each container passes depth + 1 to its items, so an item at
    // depth 65 fails, which bounds the recursion. Any first character not handled here goes to
    // number, which reports "a value is expected".
    bool value(Value* out, int depth) {
        if (depth > kMaxDepth) return fail("nested too deeply");
        if (atEnd()) return fail("a value is missing");
        switch (peek()) {
            case '{': return object(out, depth);
            case '[': return array(out, depth);
            case '"': out->kind = Value::Kind::String; return string(&out->text);
            case 't': out->kind = Value::Kind::Boolean; out->boolean = true; return literal("true");
            case 'f': out->kind = Value::Kind::Boolean; out->boolean = false; return literal("false");
            case 'n': out->kind = Value::Kind::Null; return literal("null");
            default: return number(out);
        }
    }

    // Called with pos_ on '{'. Members are appended in document order, and duplicate names are all
    // kept. An empty object returns at once; after a comma the loop demands another name, so a
    // trailing comma fails.
    bool object(Value* out, int depth) {
        out->kind = Value::Kind::Object;
        ++pos_;
        skipSpace();
        if (peek() == '}') {
            ++pos_;
            return true;
        }
        for (;;) {
            skipSpace();
            if (peek() != '"') return fail("a member name in double quotes is expected");
            std::string name;
            if (!string(&name)) return false;
            skipSpace();
            if (peek() != ':') return fail("':' is expected after a member name");
            ++pos_;
            skipSpace();
            Value v;
            if (!value(&v, depth + 1)) return false;
            out->members.emplace_back(std::move(name), std::move(v));
            skipSpace();
            if (peek() == ',') {
                ++pos_;
                continue;
            }
            if (peek() == '}') {
                ++pos_;
                return true;
            }
            return fail("',' or '}' is expected");
        }
    }

    // Called with pos_ on '['. After a comma the loop demands another item, so "[1,]" reaches
    // number at ']' and fails with "a value is expected".
    bool array(Value* out, int depth) {
        out->kind = Value::Kind::Array;
        ++pos_;
        skipSpace();
        if (peek() == ']') {
            ++pos_;
            return true;
        }
        for (;;) {
            skipSpace();
            Value v;
            if (!value(&v, depth + 1)) return false;
            out->items.push_back(std::move(v));
            skipSpace();
            if (peek() == ',') {
                ++pos_;
                continue;
            }
            if (peek() == ']') {
                ++pos_;
                return true;
            }
            return fail("',' or ']' is expected");
        }
    }

    // Encodes one code point as 1 to 4 bytes. Example: U+00E9 gives 0xC0 | 3 = 0xC3, then 0x80 |
    // 0x29 = 0xA9. Callers pass at most U+10FFFF and no lone surrogate.
    static void appendUtf8(std::string& out, uint32_t cp) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }

    // Reads exactly four hex digits in either case, and the size check keeps the reads inside the
    // text. pos_ moves only on success, so an error points at the first digit. Example: "00e9"
    // gives 0xE9.
    bool hex4(uint32_t* out) {
        if (text_.size() - pos_ < 4) return fail("\\u needs four hexadecimal digits");
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) {
            char c = text_[pos_ + i];
            v <<= 4;
            if (c >= '0' && c <= '9') v |= static_cast<uint32_t>(c - '0');
            else if (c >= 'a' && c <= 'f') v |= static_cast<uint32_t>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') v |= static_cast<uint32_t>(c - 'A' + 10);
            else return fail("\\u needs four hexadecimal digits");
        }
        pos_ += 4;
        *out = v;
        return true;
    }

    // One UTF-8 sequence copied as it is; false on a byte that is not valid UTF-8.
    bool utf8(std::string* out) {
        auto b = static_cast<unsigned char>(text_[pos_]);
        int extra = 0;
        uint32_t cp = 0, min = 0;
        if (b >= 0xC2 && b <= 0xDF) extra = 1, cp = b & 0x1F, min = 0x80;
        else if (b >= 0xE0 && b <= 0xEF) extra = 2, cp = b & 0x0F, min = 0x800;
        else if (b >= 0xF0 && b <= 0xF4) extra = 3, cp = b & 0x07, min = 0x10000;
        else return fail("the text is not valid UTF-8");
        if (text_.size() - pos_ <= static_cast<size_t>(extra)) return fail("the text is not valid UTF-8");
        for (int i = 1; i <= extra; ++i) {
            auto c = static_cast<unsigned char>(text_[pos_ + i]);
            if ((c & 0xC0) != 0x80) return fail("the text is not valid UTF-8");
            cp = (cp << 6) | (c & 0x3F);
        }
        // Refuses overlong forms, values above U+10FFFF and encoded surrogates. Example: E0 80 80
        // decodes to 0, which is below the minimum of 0x800.
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return fail("the text is not valid UTF-8");
        out->append(text_.substr(pos_, static_cast<size_t>(extra) + 1));
        pos_ += static_cast<size_t>(extra) + 1;
        return true;
    }

    // Called with pos_ on the opening quote. Appends the decoded text to out and stops after the
    // closing quote. Raw bytes below 0x20 are refused, bytes from 0x80 go through utf8, and a
    // backslash starts an escape.
    bool string(std::string* out) {
        ++pos_;
        for (;;) {
            if (atEnd()) return fail("the string has no closing quote");
            auto c = static_cast<unsigned char>(text_[pos_]);
            if (c == '"') {
                ++pos_;
                return true;
            }
            if (c < 0x20) return fail("a control character must be escaped in a string");
            if (c >= 0x80) {
                if (!utf8(out)) return false;
                continue;
            }
            if (c != '\\') {
                *out += static_cast<char>(c);
                ++pos_;
                continue;
            }
            ++pos_;
            if (atEnd()) return fail("the string has no closing quote");
            char e = text_[pos_++];
            switch (e) {
                case '"': *out += '"'; break;
                case '\\': *out += '\\'; break;
                case '/': *out += '/'; break;
                case 'b': *out += '\b'; break;
                case 'f': *out += '\f'; break;
                case 'n': *out += '\n'; break;
                case 'r': *out += '\r'; break;
                case 't': *out += '\t'; break;
                case 'u': {
                    uint32_t cp = 0;
                    if (!hex4(&cp)) return false;
                    if (cp >= 0xDC00 && cp <= 0xDFFF) return fail("a low surrogate without its high surrogate");
                    if (cp >= 0xD800 && cp <= 0xDBFF) {
                        uint32_t low = 0;
                        if (text_.substr(pos_, 2) != "\\u") return fail("a high surrogate without its low surrogate");
                        pos_ += 2;
                        if (!hex4(&low)) return false;
                        if (low < 0xDC00 || low > 0xDFFF) return fail("a high surrogate without its low surrogate");
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                    }
                    appendUtf8(*out, cp);
                    break;
                }
                default: --pos_; return fail("unknown escape in a string");
            }
        }
    }

    bool digits() {
        size_t start = pos_;
        while (!atEnd() && peek() >= '0' && peek() <= '9') ++pos_;
        return pos_ > start;
    }

    // Follows the JSON number grammar: an optional '-', then a single 0 or a run starting with 1
    // to 9, then an optional fraction and exponent. A leading '+' is refused, and in "01" only the
    // 0 is read, leaving the 1 for the caller to reject.
    bool number(Value* out) {
        size_t start = pos_;
        if (peek() == '-') ++pos_;
        if (peek() == '0') {
            ++pos_;
        } else if (peek() >= '1' && peek() <= '9') {
            digits();
        } else {
            pos_ = start;
            return fail("a value is expected");
        }
        bool integral = true;
        if (peek() == '.') {
            ++pos_;
            integral = false;
            if (!digits()) return fail("digits are expected after '.'");
        }
        if (peek() == 'e' || peek() == 'E') {
            ++pos_;
            integral = false;
            if (peek() == '+' || peek() == '-') ++pos_;
            if (!digits()) return fail("digits are expected in the exponent");
        }
        // Every number gets a double, and one without fraction or exponent also becomes Integer
        // when it fits int64. Example: 9223372036854775808 overflows from_chars and stays a Number
        // of about 9.22e18, while -0 becomes Integer 0.
        std::string token(text_.substr(start, pos_ - start));
        errno = 0;
        out->number = std::strtod(token.c_str(), nullptr);
        out->kind = Value::Kind::Number;
        if (integral) {
            int64_t v = 0;
            auto r = std::from_chars(token.data(), token.data() + token.size(), v);
            if (r.ec == std::errc() && r.ptr == token.data() + token.size()) {
                out->kind = Value::Kind::Integer;
                out->integer = v;
            }
        }
        // Only a Number can be out of range here. "1e400" makes strtod return infinity, which is
        // refused with the cursor put back at the number's start.
        if (out->kind == Value::Kind::Number && !std::isfinite(out->number)) {
            pos_ = start;
            return fail("the number is out of range");
        }
        return true;
    }
};

}  // namespace

bool parse(std::string_view text, Value* out, std::string* error) {
    *out = Value{};
    return Parser(text).run(out, error);
}

void writeString(std::string& out, std::string_view text) {
    static const char kHex[] = "0123456789abcdef";
    out += '"';
    size_t i = 0;
    while (i < text.size()) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            switch (c) {
                case '"': out += "\\\""; break;
                case '\\': out += "\\\\"; break;
                case '\b': out += "\\b"; break;
                case '\f': out += "\\f"; break;
                case '\n': out += "\\n"; break;
                case '\r': out += "\\r"; break;
                case '\t': out += "\\t"; break;
                default:
                    if (c < 0x20 || c == 0x7F) {
                        out += "\\u00";
                        out += kHex[c >> 4];
                        out += kHex[c & 0xF];
                    } else {
                        out += static_cast<char>(c);
                    }
            }
            ++i;
            continue;
        }
        // A valid UTF-8 sequence is copied; anything else becomes U+FFFD.
        int extra = 0;
        uint32_t cp = 0, min = 0;
        if (c >= 0xC2 && c <= 0xDF) extra = 1, cp = c & 0x1F, min = 0x80;
        else if (c >= 0xE0 && c <= 0xEF) extra = 2, cp = c & 0x0F, min = 0x800;
        else if (c >= 0xF0 && c <= 0xF4) extra = 3, cp = c & 0x07, min = 0x10000;
        bool ok = extra > 0 && text.size() - i > static_cast<size_t>(extra);
        for (int k = 1; ok && k <= extra; ++k) {
            auto d = static_cast<unsigned char>(text[i + k]);
            if ((d & 0xC0) != 0x80) ok = false;
            cp = (cp << 6) | (d & 0x3F);
        }
        if (ok && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
        if (ok) {
            out.append(text.substr(i, static_cast<size_t>(extra) + 1));
            i += static_cast<size_t>(extra) + 1;
        } else {
            // Only the lead byte is replaced and i moves on by one, so the following bytes are
            // examined afresh. Example: C3 followed by '(' gives U+FFFD and then '('.
            out += "\xEF\xBF\xBD";
            ++i;
        }
    }
    out += '"';
}

// to_chars without a format gives the shortest text that reads back to the same double. Example:
// 2.0 prints as "2" and gains ".0", while 1e+20 already has an 'e' and is left as it is.
void writeNumber(std::string& out, double value) {
    if (std::isnan(value)) {
        out += "\"NaN\"";
        return;
    }
    if (std::isinf(value)) {
        out += value > 0 ? "\"Infinity\"" : "\"-Infinity\"";
        return;
    }
    char buffer[64];
    auto r = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string_view t(buffer, static_cast<size_t>(r.ptr - buffer));
    out += t;
    // Keep a double recognisable as one when it reads back ("2" would be an integer).
    if (t.find_first_of(".eE") == std::string_view::npos) out += ".0";
}

// Every three bytes become four characters. A leftover single byte gives two characters and "==",
// and two leftover bytes give three characters and "=". Example: "M" (0x4D) makes v = 0x4D0000,
// indexes 19 and 16, so the result is "TQ==".
std::string base64(const void* bytes, size_t length) {
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const auto* p = static_cast<const unsigned char*>(bytes);
    std::string out;
    out.reserve((length + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 2 < length; i += 3) {
        uint32_t v = (uint32_t{p[i]} << 16) | (uint32_t{p[i + 1]} << 8) | p[i + 2];
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    if (i < length) {
        uint32_t v = uint32_t{p[i]} << 16;
        if (i + 1 < length) v |= uint32_t{p[i + 1]} << 8;
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += i + 1 < length ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

}  // namespace vexacli::json
