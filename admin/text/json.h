// A small JSON value for the shell's machine-readable output: built in the
// order a printer shows its fields, written as one line.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class JsonValue {
 public:
  enum class Kind { Null, Number, Bool, String, Array, Object };

  JsonValue() = default;
  static JsonValue number(std::int64_t value);
  static JsonValue boolean(bool value);
  // A number with a fraction, from its decimal digits ("12.5", "2.5e-07"); text that is
  // not such a number gives null.
  static JsonValue decimal(const std::string& digits);
  static JsonValue string(std::string text);
  static JsonValue array();
  static JsonValue object();

  Kind kind() const { return kind_; }
  bool isContainer() const { return kind_ == Kind::Array || kind_ == Kind::Object; }

  // Appends to an array; returns the element added.
  JsonValue& push(JsonValue value);
  // Appends a member to an object and returns it. A label already used gets
  // " 2", " 3", ... so that no field hides another.
  JsonValue& set(const std::string& label, JsonValue value);
  // The member of an object, or null.
  const JsonValue* find(std::string_view label) const;
  std::size_t size() const { return kind_ == Kind::Array ? items_.size() : members_.size(); }

  // The value as JSON text on one line.
  std::string dump() const;

 private:
  void write(std::string& out) const;

  Kind kind_ = Kind::Null;
  std::int64_t number_ = 0;
  bool flag_ = false;
  std::string text_;
  std::vector<JsonValue> items_;
  std::vector<std::pair<std::string, JsonValue>> members_;
};

// `text` as a JSON string with its quotes: well-formed UTF-8 passes through,
// control characters and quotes are escaped, and each byte that is not part
// of well-formed UTF-8 becomes \u00XX.
std::string admin_json_quote(std::string_view text);
