/*
 * Builds JSON values of six kinds and writes them as one-line text. The factory functions set the
 * kind and its single payload. Arrays and objects grow in place through push and set, which return
 * a reference to the added child so the caller can fill it. Objects keep their members in
 * insertion order and rename repeated labels. write recurses through the children, and every
 * string and key goes through admin_json_quote, which keeps well-formed UTF-8 and escapes the rest
 * byte by byte.
 */
#include "text/json.h"

#include <cctype>
#include <cstdio>

namespace {

// Length of the well-formed UTF-8 sequence at `at`, or 0.
std::size_t sequenceLength(std::string_view text, std::size_t at) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(at);
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  // Lead bytes 0xC0, 0xC1 and 0xF5 and up fall to the final else and give 0. So does a
  // continuation byte 0x80–0xBF used as a lead.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text gives 0. For example, a lone 0xE2 as the last byte.
  if (at + length > text.size()) return 0;
  // Only the second byte has the narrowed range. For example, E0 9F 80 fails here because 0x9F is
  // below 0xA0.
  if (byte(at + 1) < low || byte(at + 1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) return 0;
  }
  return length;
}

void escapeByte(std::string& out, unsigned char byte) {
  char code[8];
  std::snprintf(code, sizeof code, "\\u%04x", byte);
  out += code;
}

}  // namespace

JsonValue JsonValue::number(std::int64_t value) {
  JsonValue v;
  v.kind_ = Kind::Number;
  v.number_ = value;
  return v;
}

JsonValue JsonValue::boolean(bool value) {
  JsonValue v;
  v.kind_ = Kind::Bool;
  v.flag_ = value;
  return v;
}

JsonValue JsonValue::decimal(const std::string& digits) {
  // -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
  auto digit = [&](std::size_t i) { return i < digits.size() && std::isdigit(static_cast<unsigned char>(digits[i])); };
  std::size_t i = digits.starts_with('-') ? 1 : 0;
  std::size_t start = i;
  while (digit(i)) ++i;
  // A leading zero is allowed only on its own. "0" and "-0.5" pass, but "012" scans three digits
  // starting with '0' and fails.
  bool whole = i > start && (digits[start] != '0' || i == start + 1);
  if (whole && i < digits.size() && digits[i] == '.') {
    std::size_t fraction = ++i;
    while (digit(i)) ++i;
    whole = i > fraction;
  }
  if (whole && i < digits.size() && (digits[i] == 'e' || digits[i] == 'E')) {
    ++i;
    if (i < digits.size() && (digits[i] == '+' || digits[i] == '-')) ++i;
    std::size_t exponent = i;
    while (digit(i)) ++i;
    whole = i > exponent;
  }
  JsonValue v;
  // A missing part or leftover text gives the default null. "1." has an empty fraction and "1e" an
  // empty exponent. "-0.5e+3" scans all seven characters and is kept verbatim in text_.
  if (!whole || i != digits.size()) return v;
  v.kind_ = Kind::Number;
  v.text_ = digits;
  return v;
}

JsonValue JsonValue::string(std::string text) {
  JsonValue v;
  v.kind_ = Kind::String;
  v.text_ = std::move(text);
  return v;
}

JsonValue JsonValue::array() {
  JsonValue v;
  v.kind_ = Kind::Array;
  return v;
}

JsonValue JsonValue::object() {
  JsonValue v;
  v.kind_ = Kind::Object;
  return v;
}

JsonValue& JsonValue::push(JsonValue value) {
  items_.push_back(std::move(value));
  // The reference points into items_ and stays valid only until that vector next grows.
  return items_.back();
}

JsonValue& JsonValue::set(const std::string& label, JsonValue value) {
  std::string key = label;
  // Each candidate is checked against the whole member list. Setting "id" three times yields "id",
  // "id 2" and "id 3".
  for (int n = 2; find(key) != nullptr; ++n) key = label + " " + std::to_string(n);
  members_.emplace_back(std::move(key), std::move(value));
  return members_.back().second;
}

const JsonValue* JsonValue::find(std::string_view label) const {
  for (const auto& member : members_) {
    if (member.first == label) return &member.second;
  }
  return nullptr;
}

std::string JsonValue::dump() const {
  std::string out;
  write(out);
  return out;
}

void JsonValue::write(std::string& out) const {
  switch (kind_) {
    case Kind::Null:
      out += "null";
      break;
    case Kind::Number:
      // A non-empty text_ marks a value made by decimal, which is written exactly as given.
      out += text_.empty() ? std::to_string(number_) : text_;
      break;
    case Kind::Bool:
      out += flag_ ? "true" : "false";
      break;
    case Kind::String:
      out += admin_json_quote(text_);
      break;
    case Kind::Array:
      out += '[';
      for (std::size_t i = 0; i < items_.size(); ++i) {
        if (i > 0) out += ", ";
        items_[i].write(out);
      }
      out += ']';
      break;
    case Kind::Object:
      out += '{';
      for (std::size_t i = 0; i < members_.size(); ++i) {
        if (i > 0) out += ", ";
        out += admin_json_quote(members_[i].first);
        out += ": ";
        members_[i].second.write(out);
      }
      out += '}';
      break;
  }
}

std::string admin_json_quote(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    auto byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x80) {
      std::size_t length = sequenceLength(text, i);
      if (length == 0) {
        escapeByte(out, byte);
        ++i;
      } else {
        out.append(text.substr(i, length));
        i += length;
      }
      continue;
    }
    switch (byte) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (byte < 0x20 || byte == 0x7F) {
          escapeByte(out, byte);
        } else {
          out += static_cast<char>(byte);
        }
    }
    ++i;
  }
  out += '"';
  return out;
}
