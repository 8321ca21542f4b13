// What the selector evaluator needs to know about a message: its header fields
// and its typed properties. The broker adapts its own messages to this view.
#pragma once

#include <cstdint>
#include <string_view>

namespace testserver {

// A value as selectors see it. Integers stand for byte, short, int and long
// properties, Double for float and double; Other is a property of a type a
// selector cannot compare (char, bytes, map, arrays).
struct SelectorValue {
    enum class Kind { Null, Boolean, Integer, Double, String, Other };
    Kind kind = Kind::Null;
    bool boolean = false;
    int64_t integer = 0;
    double real = 0;
    std::string_view text;  // valid while the message and the view live

    static SelectorValue null() { return {}; }
    static SelectorValue of(bool v) { return {Kind::Boolean, v, 0, 0, {}}; }
    static SelectorValue of(int64_t v) { return {Kind::Integer, false, v, 0, {}}; }
    static SelectorValue of(double v) { return {Kind::Double, false, 0, v, {}}; }
    static SelectorValue of(std::string_view v) { return {Kind::String, false, 0, 0, v}; }
    static SelectorValue other() { return {Kind::Other, false, 0, 0, {}}; }
};

enum class HeaderField {
    DeliveryMode,   // the mode code (1, 2 or 22) as an Integer, or its name as a String
    Priority,       // Integer
    MessageID,      // String, Null when unset
    Timestamp,      // Integer, milliseconds
    CorrelationID,  // String, Null when unset
    Type,           // String, Null when unset
    Redelivered,    // Boolean
    Expiration,     // Integer, milliseconds
};

class MessageView {
public:
    virtual ~MessageView() = default;
    virtual SelectorValue header(HeaderField field) const = 0;
    // Null for a missing property (and for one set to null).
    virtual SelectorValue property(std::string_view name) const = 0;
};

}  // namespace testserver
