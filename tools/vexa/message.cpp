/*
 * Turns command-line options and texts into messages of the vexa C API, and turns received
 * messages back into JSON or raw output. readMessageSpec collects the options, bodies and property
 * assignments into a MessageSpec. It tries each property and each map body on a throwaway message,
 * so a mistake stops the command before anything is sent; buildMessage then makes one message from
 * the spec for each body. Map bodies pass from a json::Value through fillMap, setArray and
 * streamFromJson into nested map and stream messages. Output runs the other way through
 * appendField, appendMap and appendStream, which messageJson and writeBody share.
 */
#include "message.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <limits>
#include <sstream>

#include "json.h"

namespace vexacli {

namespace {

// Options shared by the commands that send messages. lines takes no value, and the defaults named
// here are the ones readMessageSpec applies.
const std::vector<Option> kMessageOptions = {
    {"queue", "NAME", "send to this queue"},
    {"topic", "NAME", "send to this topic"},
    {"body", "TYPE", "body type: text (default), bytes, or map (a JSON object)"},
    {"file", "FILE", "read the body from FILE ('-' for standard input) instead of TEXT"},
    {"lines", nullptr, "one message per line of the input"},
    {"p", "NAME[:TYPE]=VALUE", "set a property; TYPE is string, boolean, byte, short, int, long, float or double"},
    {"correlation", "ID", "correlation ID"},
    {"replyto", "DEST", "reply-to destination (NAME, queue:NAME or topic:NAME)"},
    {"priority", "N", "priority, 0 to 9 (default 4)"},
    {"ttl", "MS", "time to live in milliseconds (default 0: never expires)"},
    {"delivery", "MODE", "persistent (default), non_persistent or reliable"},
    {"jmstype", "TYPE", "the message's type header"},
    {"count", "N", "send each message N times (default 1)"},
};

// Reads to the end of the stream byte for byte; istreambuf_iterator skips no white space.
std::string readAll(std::istream& in) {
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Gives one entry per line, with one trailing '\r' removed, so CRLF input gives the same lines. A
// final newline adds no empty line, but blank lines inside the text are kept. Example:
// "a\r\n\nb\n" gives "a", "" and "b"; empty text gives no lines.
std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::string line;
    std::istringstream in(text);
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// Accepts an optional leading '+', which from_chars alone refuses. The whole text must be read and
// the value must lie in [low, high]. Example: "+127" fits a byte, while "128" and " 5" do not, and
// "+" alone fails because from_chars then sees nothing.
bool parseInteger(const std::string& text, int64_t low, int64_t high, int64_t* out) {
    int64_t v = 0;
    const char* begin = text.data();
    if (!text.empty() && text[0] == '+') ++begin;
    auto r = std::from_chars(begin, text.data() + text.size(), v);
    if (text.empty() || r.ec != std::errc() || r.ptr != text.data() + text.size() || v < low || v > high)
        return false;
    *out = v;
    return true;
}

// Decides whether an untyped property becomes a double. The text may hold only digits, signs, '.',
// 'e' and 'E', must contain at least one digit, and must be read whole by strtod with no range
// error. This keeps out words strtod would accept, such as "inf" or "nan". Example: "1.5e3"
// passes, while "1e999" sets ERANGE and stays a string.
bool looksDecimal(const std::string& text) {
    if (text.empty() || text.find_first_not_of("0123456789+-.eE") != std::string::npos) return false;
    if (text.find_first_of("0123456789") == std::string::npos) return false;
    char* end = nullptr;
    errno = 0;
    std::strtod(text.c_str(), &end);
    return *end == '\0' && errno == 0;
}

void checkMsg(vexa_status status, const std::string& doing) { check(status, doing); }

void fillMap(vexaMsg map, const json::Value& object, const std::string& path);

// A JSON array that is not all numbers becomes a nested stream.
vexaMsg streamFromJson(const json::Value& array, const std::string& path) {
    // Items are written in array order. An Integer that fits 32 bits becomes an int and a larger
    // one a long; an object becomes a nested map and an array a nested stream, and each nested
    // message is destroyed after it is written. path gains "[]" per level, so errors read like
    // "a.b[]".
    vexaMsg stream = nullptr;
    checkMsg(vexaStreamMsg_Create(&stream), "creating a stream");
    for (const auto& item : array.items) {
        vexa_status s = VEXA_OK;
        switch (item.kind) {
            case json::Value::Kind::Boolean: s = vexaStreamMsg_WriteBoolean(stream, item.boolean ? VEXA_TRUE : VEXA_FALSE); break;
            case json::Value::Kind::Integer:
                s = item.integer >= INT32_MIN && item.integer <= INT32_MAX
                        ? vexaStreamMsg_WriteInt(stream, static_cast<int32_t>(item.integer))
                        : vexaStreamMsg_WriteLong(stream, item.integer);
                break;
            case json::Value::Kind::Number: s = vexaStreamMsg_WriteDouble(stream, item.number); break;
            case json::Value::Kind::String: s = vexaStreamMsg_WriteString(stream, item.text.c_str()); break;
            case json::Value::Kind::Object: {
                vexaMsg nested = nullptr;
                checkMsg(vexaMapMsg_Create(&nested), "creating a map");
                fillMap(nested, item, path + "[]");
                s = vexaStreamMsg_WriteMapMsg(stream, nested);
                vexaMsg_Destroy(nested);
                break;
            }
            case json::Value::Kind::Array: {
                vexaMsg nested = streamFromJson(item, path + "[]");
                s = vexaStreamMsg_WriteStreamMsg(stream, nested);
                vexaMsg_Destroy(nested);
                break;
            }
            // Null has no stream field; the stream is destroyed before the error is thrown.
            case json::Value::Kind::Null:
                vexaMsg_Destroy(stream);
                throw Failure("map body: " + path + " holds null, which a message cannot carry");
        }
        // The stream is destroyed before check turns the status into an error that names the path.
        if (s != VEXA_OK) {
            vexaMsg_Destroy(stream);
            check(s, "map body: " + path);
        }
    }
    return stream;
}

// Picks one array type from all items. If every item is an Integer in int32 range, it gives an int
// array; if every item is an Integer, a long array; if every item is an Integer or Number, a
// double array from their double values; anything else becomes a stream. Example: [1, 2.5] gives
// doubles 1.0 and 2.5, [1, 5000000000] gives longs, and [] gives an empty stream, since both flags
// start false when there are no items.
void setArray(vexaMsg map, const std::string& name, const json::Value& array, const std::string& path) {
    bool integers = !array.items.empty(), numbers = !array.items.empty(), small = true;
    for (const auto& item : array.items) {
        if (item.kind != json::Value::Kind::Integer) integers = false;
        if (item.kind != json::Value::Kind::Integer && item.kind != json::Value::Kind::Number) numbers = false;
        if (item.kind == json::Value::Kind::Integer && (item.integer < INT32_MIN || item.integer > INT32_MAX))
            small = false;
    }
    auto count = static_cast<int32_t>(array.items.size());
    if (integers && small) {
        std::vector<int32_t> v;
        for (const auto& item : array.items) v.push_back(static_cast<int32_t>(item.integer));
        check(vexaMapMsg_SetIntArray(map, name.c_str(), v.data(), count), "map body: " + path);
    } else if (integers) {
        std::vector<int64_t> v;
        for (const auto& item : array.items) v.push_back(item.integer);
        check(vexaMapMsg_SetLongArray(map, name.c_str(), v.data(), count), "map body: " + path);
    } else if (numbers) {
        std::vector<double> v;
        for (const auto& item : array.items) v.push_back(item.number);
        check(vexaMapMsg_SetDoubleArray(map, name.c_str(), v.data(), count), "map body: " + path);
    } else {
        vexaMsg stream = streamFromJson(array, path);
        check(vexaMapMsg_SetStreamMsg(map, name.c_str(), stream, VEXA_TRUE), "map body: " + path);
    }
}

// Sets one field per member, in document order. where is the dotted path used in errors: "a" at
// the top, "a.b" inside a. A nested object is filled completely before it is set, and destroyed if
// filling throws; a null member throws at once.
void fillMap(vexaMsg map, const json::Value& object, const std::string& path) {
    for (const auto& [name, v] : object.members) {
        std::string where = path.empty() ? name : path + "." + name;
        const char* n = name.c_str();
        switch (v.kind) {
            case json::Value::Kind::Null: throw Failure("map body: " + where + " is null, which a map cannot hold");
            case json::Value::Kind::Boolean:
                check(vexaMapMsg_SetBoolean(map, n, v.boolean ? VEXA_TRUE : VEXA_FALSE), "map body: " + where);
                break;
            case json::Value::Kind::Integer:
                check(v.integer >= INT32_MIN && v.integer <= INT32_MAX
                          ? vexaMapMsg_SetInt(map, n, static_cast<int32_t>(v.integer))
                          : vexaMapMsg_SetLong(map, n, v.integer),
                      "map body: " + where);
                break;
            case json::Value::Kind::Number: check(vexaMapMsg_SetDouble(map, n, v.number), "map body: " + where); break;
            case json::Value::Kind::String:
                check(vexaMapMsg_SetString(map, n, v.text.c_str()), "map body: " + where);
                break;
            case json::Value::Kind::Object: {
                vexaMsg nested = nullptr;
                check(vexaMapMsg_Create(&nested), "creating a map");
                try {
                    fillMap(nested, v, where);
                } catch (...) {
                    vexaMsg_Destroy(nested);
                    throw;
                }
                check(vexaMapMsg_SetMapMsg(map, n, nested, VEXA_TRUE), "map body: " + where);
                break;
            }
            case json::Value::Kind::Array: setArray(map, name, v, where); break;
        }
    }
}

// ---- JSON output ----

void appendMap(std::string& out, vexaMsg map);
void appendStream(std::string& out, vexaMsg stream);

// Formats a float from its own shortest text, so 0.1f prints as 0.1 rather than the digits of its
// widened double. NaN and infinity go to writeNumber for its quoted names, and ".0" marks a whole
// value as non-integer, as writeNumber does.
void appendFloat(std::string& out, float value) {
    char buffer[48];
    auto r = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string_view t(buffer, static_cast<size_t>(r.ptr - buffer));
    if (t == "nan" || t == "-nan" || t == "inf" || t == "-inf") {
        json::writeNumber(out, static_cast<double>(value));
        return;
    }
    out += t;
    if (t.find_first_of(".eE") == std::string_view::npos) out += ".0";
}

// Writes a JSON array: floats go through appendFloat, doubles through writeNumber and integer
// types through std::to_string.
template <typename T>
void appendArray(std::string& out, const T* items, uint32_t count) {
    out += '[';
    for (uint32_t i = 0; i < count; ++i) {
        if (i) out += ',';
        if constexpr (std::is_same_v<T, float>) appendFloat(out, items[i]);
        else if constexpr (std::is_same_v<T, double>) json::writeNumber(out, items[i]);
        else out += std::to_string(items[i]);
    }
    out += ']';
}

// Gives the type names written under propertyTypes; the scalar ones are the same words setProperty
// accepts as :TYPE.
const char* fieldTypeName(uint8_t type) {
    switch (type) {
        case VEXA_FIELD_TYPE_NULL: return "null";
        case VEXA_FIELD_TYPE_BOOL: return "boolean";
        case VEXA_FIELD_TYPE_BYTE: return "byte";
        case VEXA_FIELD_TYPE_WCHAR: return "char";
        case VEXA_FIELD_TYPE_SHORT: return "short";
        case VEXA_FIELD_TYPE_INT: return "int";
        case VEXA_FIELD_TYPE_LONG: return "long";
        case VEXA_FIELD_TYPE_FLOAT: return "float";
        case VEXA_FIELD_TYPE_DOUBLE: return "double";
        case VEXA_FIELD_TYPE_UTF8: return "string";
        case VEXA_FIELD_TYPE_BYTES: return "bytes";
        case VEXA_FIELD_TYPE_MSG: return "map";
        case VEXA_FIELD_TYPE_STREAM_MSG: return "stream";
        case VEXA_FIELD_TYPE_SHORT_ARRAY: return "short[]";
        case VEXA_FIELD_TYPE_INT_ARRAY: return "int[]";
        case VEXA_FIELD_TYPE_LONG_ARRAY: return "long[]";
        case VEXA_FIELD_TYPE_FLOAT_ARRAY: return "float[]";
        case VEXA_FIELD_TYPE_DOUBLE_ARRAY: return "double[]";
        default: return "unknown";
    }
}

// Writes one field as a JSON value: numbers plainly, a wide character as its number, a string
// escaped (or null when absent), bytes as a base64 string, maps and streams nested, arrays element
// by element, and any other type as null.
void appendField(std::string& out, const vexaMsgField& f) {
    switch (f.type) {
        case VEXA_FIELD_TYPE_BOOL: out += f.data.boolValue ? "true" : "false"; break;
        case VEXA_FIELD_TYPE_BYTE: out += std::to_string(f.data.byteValue); break;
        case VEXA_FIELD_TYPE_WCHAR: out += std::to_string(f.data.wcharValue); break;
        case VEXA_FIELD_TYPE_SHORT: out += std::to_string(f.data.shortValue); break;
        case VEXA_FIELD_TYPE_INT: out += std::to_string(f.data.intValue); break;
        case VEXA_FIELD_TYPE_LONG: out += std::to_string(f.data.longValue); break;
        case VEXA_FIELD_TYPE_FLOAT: appendFloat(out, f.data.floatValue); break;
        case VEXA_FIELD_TYPE_DOUBLE: json::writeNumber(out, f.data.doubleValue); break;
        case VEXA_FIELD_TYPE_UTF8:
            if (f.data.utf8Value == nullptr) out += "null";
            else json::writeString(out, f.data.utf8Value);
            break;
        case VEXA_FIELD_TYPE_BYTES: json::writeString(out, json::base64(f.data.bytesValue, f.size)); break;
        case VEXA_FIELD_TYPE_MSG: appendMap(out, f.data.msgValue); break;
        case VEXA_FIELD_TYPE_STREAM_MSG: appendStream(out, f.data.msgValue); break;
        case VEXA_FIELD_TYPE_SHORT_ARRAY: appendArray(out, f.data.shortArray, f.count); break;
        case VEXA_FIELD_TYPE_INT_ARRAY: appendArray(out, f.data.intArray, f.count); break;
        case VEXA_FIELD_TYPE_LONG_ARRAY: appendArray(out, f.data.longArray, f.count); break;
        case VEXA_FIELD_TYPE_FLOAT_ARRAY: appendArray(out, f.data.floatArray, f.count); break;
        case VEXA_FIELD_TYPE_DOUBLE_ARRAY: appendArray(out, f.data.doubleArray, f.count); break;
        default: out += "null";
    }
}

// A null map or a failed name enumeration gives "{}". A field that cannot be read is skipped, and
// first keeps commas only between written members. The enumeration is destroyed once reading ends.
void appendMap(std::string& out, vexaMsg map) {
    out += '{';
    vexaMsgEnum names = nullptr;
    if (map != nullptr && vexaMapMsg_GetMapNames(map, &names) == VEXA_OK) {
        const char* name = nullptr;
        bool first = true;
        while (vexaMsgEnum_GetNextName(names, &name) == VEXA_OK && name != nullptr) {
            vexaMsgField f{};
            if (vexaMapMsg_GetField(map, name, &f) != VEXA_OK) continue;
            if (!first) out += ',';
            first = false;
            json::writeString(out, name);
            out += ':';
            appendField(out, f);
        }
        vexaMsgEnum_Destroy(names);
    }
    out += '}';
}

// Resets the stream before reading so that reading starts at its first field, then reads until
// ReadField fails. Each field is freed after it is written, and the stream is reset once more at
// the end. A null stream or a failed reset gives "[]".
void appendStream(std::string& out, vexaMsg stream) {
    out += '[';
    if (stream != nullptr && vexaStreamMsg_Reset(stream) == VEXA_OK) {
        bool first = true;
        for (;;) {
            vexaMsgField f{};
            if (vexaStreamMsg_ReadField(stream, &f) != VEXA_OK) break;
            if (!first) out += ',';
            first = false;
            appendField(out, f);
            vexaStreamMsg_FreeField(&f);
        }
        vexaStreamMsg_Reset(stream);
    }
    out += ']';
}

// Starts with a comma, so it assumes a member already precedes it; messageJson always writes
// bodyType first. A destination whose type or name cannot be read is written as "".
void appendDestination(std::string& out, const char* key, vexaDestination d) {
    out += ",\"";
    out += key;
    out += "\":";
    json::writeString(out, destinationText(d));
}

}  // namespace

const std::vector<Option>& messageOptions() { return kMessageOptions; }

// Validates everything before returning: body type, priority 0 to 9 (default 4), a non-negative
// time to live, delivery mode, each property, the bodies and, for map bodies, their JSON. Anything
// wrong throws UsageError or Failure before any message is built.
MessageSpec readMessageSpec(const Args& args) {
    MessageSpec spec;
    spec.bodyType = args.get("body", "text");
    if (spec.bodyType != "text" && spec.bodyType != "bytes" && spec.bodyType != "map")
        throw UsageError("unknown body type '" + spec.bodyType + "' (text, bytes or map)");
    spec.properties = args.all("p");
    spec.haveCorrelationId = args.has("correlation");
    spec.correlationId = args.get("correlation");
    spec.jmsType = args.get("jmstype");
    if (args.has("replyto")) {
        spec.haveReplyTo = true;
        spec.replyTo = parseDestinationName(args.get("replyto"));
    }
    spec.priority = static_cast<int32_t>(args.integer("priority", 4, 0, 9));
    spec.timeToLive = args.integer("ttl", 0, 0, std::numeric_limits<int64_t>::max());
    spec.deliveryMode = parseDeliveryMode(args.get("delivery", "persistent"));
    for (const auto& p : spec.properties) {
        // Checked before anything is sent, so that a bad one sends nothing.
        vexaMsg probe = nullptr;
        // Each property is applied to a throwaway message, which is destroyed whether setProperty
        // succeeds or throws.
        check(vexaMsg_Create(&probe), "creating a message");
        try {
            setProperty(probe, p);
        } catch (...) {
            vexaMsg_Destroy(probe);
            throw;
        }
        vexaMsg_Destroy(probe);
    }

    const auto& texts = args.positional();
    // Texts and -file exclude each other. With neither, -file defaults to '-' and the body is read
    // from standard input.
    if (!texts.empty() && args.has("file")) throw UsageError("give message texts or -file, not both");
    if (!texts.empty()) {
        spec.bodies = texts;
    } else {
        std::string input;
        std::string file = args.get("file", "-");
        if (file == "-") {
            input = readAll(std::cin);
        } else {
            std::ifstream in(file, std::ios::binary);
            if (!in) throw Failure("cannot read " + file + ": " + std::strerror(errno));
            input = readAll(in);
        }
        // With -lines every line becomes its own body, blank lines included. Nothing is stripped
        // here, because splitLines already drops the line endings.
        if (args.has("lines")) {
            spec.bodies = splitLines(input);
        } else {
            // A text body read from a file or a pipe loses its final newline, as `echo` adds one.
            if (spec.bodyType != "bytes" && !input.empty() && input.back() == '\n') input.pop_back();
            // Only a bytes body keeps its final newline; text and map bodies lose one.
            spec.bodies.push_back(input);
        }
    }
    // The whole list repeats, rather than each body in place: bodies a and b with count 2 give a,
    // b, a, b.
    int64_t count = args.integer("count", 1, 1, 1000000000);
    if (count > 1) {
        std::vector<std::string> repeated;
        for (int64_t i = 0; i < count; ++i)
            for (const auto& b : spec.bodies) repeated.push_back(b);
        spec.bodies.swap(repeated);
    }
    if (spec.bodyType == "map") {
        for (const auto& b : spec.bodies) vexaMsg_Destroy(mapFromJson(b));  // refuse bad JSON before sending
    }
    return spec;
}

// Splits at the first '=', so the value may contain '='. The type is taken after the last ':' of
// the name, so the name may contain ':'. Example: "a:b:int=5" gives name "a:b", type int and value
// 5, and "x=a=b" gives value "a=b".
void setProperty(vexaMsg message, const std::string& assignment) {
    size_t eq = assignment.find('=');
    if (eq == std::string::npos || eq == 0) throw UsageError("a property is given as NAME[:TYPE]=VALUE, not '" + assignment + "'");
    std::string name = assignment.substr(0, eq), value = assignment.substr(eq + 1), type;
    if (size_t colon = name.rfind(':'); colon != std::string::npos) {
        type = name.substr(colon + 1);
        name = name.substr(0, colon);
    }
    if (name.empty()) throw UsageError("a property name is empty in '" + assignment + "'");
    // Without a type, the value picks one, in this order: true or false is a boolean, an int32 an
    // int, an int64 a long, decimal-looking text a double, and anything else a string. Example:
    // "n=3000000000" is a long, "v=1.5" a double and "v=1e999" a string.
    if (type.empty()) {
        int64_t i = 0;
        if (value == "true" || value == "false") type = "boolean";
        else if (parseInteger(value, INT32_MIN, INT32_MAX, &i)) type = "int";
        else if (parseInteger(value, INT64_MIN, INT64_MAX, &i)) type = "long";
        else if (looksDecimal(value)) type = "double";
        else type = "string";
    }
    const char* n = name.c_str();
    std::string bad = "property " + name + ": '" + value + "' is no " + type;
    int64_t i = 0;
    vexa_status s = VEXA_OK;
    if (type == "string") {
        s = vexaMsg_SetStringProperty(message, n, value.c_str());
    } else if (type == "boolean" || type == "bool") {
        if (value != "true" && value != "false") throw UsageError(bad + " (true or false)");
        s = vexaMsg_SetBooleanProperty(message, n, value == "true" ? VEXA_TRUE : VEXA_FALSE);
    } else if (type == "byte") {
        if (!parseInteger(value, INT8_MIN, INT8_MAX, &i)) throw UsageError(bad);
        s = vexaMsg_SetByteProperty(message, n, static_cast<int8_t>(i));
    } else if (type == "short") {
        if (!parseInteger(value, INT16_MIN, INT16_MAX, &i)) throw UsageError(bad);
        s = vexaMsg_SetShortProperty(message, n, static_cast<int16_t>(i));
    } else if (type == "int") {
        if (!parseInteger(value, INT32_MIN, INT32_MAX, &i)) throw UsageError(bad);
        s = vexaMsg_SetIntProperty(message, n, static_cast<int32_t>(i));
    } else if (type == "long") {
        if (!parseInteger(value, INT64_MIN, INT64_MAX, &i)) throw UsageError(bad);
        s = vexaMsg_SetLongProperty(message, n, i);
    } else if (type == "float" || type == "double") {
        char* end = nullptr;
        errno = 0;
        double d = std::strtod(value.c_str(), &end);
        if (value.empty() || *end != '\0' || errno != 0) throw UsageError(bad);
        s = type == "float" ? vexaMsg_SetFloatProperty(message, n, static_cast<float>(d))
                            : vexaMsg_SetDoubleProperty(message, n, d);
    } else {
        throw UsageError("property " + name + ": unknown type '" + type +
                         "' (string, boolean, byte, short, int, long, float, double)");
    }
    // A status the API refuses becomes a UsageError carrying check's message, so main reports it
    // as a command-line mistake with a -help hint.
    if (s != VEXA_OK) {
        try {
            check(s, "property " + name);
        } catch (const Failure& f) {
            throw UsageError(f.what());
        }
    }
}

// The top level must be a JSON object; arrays and scalars are refused. The caller owns the
// returned map, and readMessageSpec destroys its trial maps at once.
vexaMsg mapFromJson(const std::string& text) {
    json::Value v;
    std::string why;
    if (!json::parse(text, &v, &why)) throw Failure("the map body is not valid JSON: " + why);
    if (v.kind != json::Value::Kind::Object) throw Failure("the map body must be a JSON object");
    vexaMsg map = nullptr;
    check(vexaMapMsg_Create(&map), "creating a map message");
    try {
        fillMap(map, v, "");
    } catch (...) {
        vexaMsg_Destroy(map);
        throw;
    }
    return map;
}

// Creates the body, then applies the properties, correlation ID, type and reply-to from the spec;
// the properties were already tried in readMessageSpec. A bytes body takes body.size() bytes, and
// a text body goes through c_str. If applying headers or properties throws, the message is
// destroyed; otherwise the caller owns it.
vexaMsg buildMessage(const MessageSpec& spec, const std::string& body) {
    vexaMsg m = nullptr;
    if (spec.bodyType == "map") {
        m = mapFromJson(body);
    } else if (spec.bodyType == "bytes") {
        check(vexaBytesMsg_Create(&m), "creating a bytes message");
        check(vexaBytesMsg_SetBytes(m, body.data(), static_cast<uint32_t>(body.size())), "setting the body");
    } else {
        check(vexaTextMsg_Create(&m), "creating a text message");
        check(vexaTextMsg_SetText(m, body.c_str()), "setting the text");
    }
    try {
        for (const auto& p : spec.properties) setProperty(m, p);
        if (spec.haveCorrelationId) check(vexaMsg_SetCorrelationID(m, spec.correlationId.c_str()), "correlation ID");
        if (!spec.jmsType.empty()) check(vexaMsg_SetType(m, spec.jmsType.c_str()), "message type");
        if (spec.haveReplyTo) {
            // The destination is destroyed before its status is checked, so a failed SetReplyTo
            // does not leak it.
            vexaDestination d = makeDestination(spec.replyTo);
            vexa_status s = vexaMsg_SetReplyTo(m, d);
            vexaDestination_Destroy(d);
            check(s, "reply-to destination");
        }
    } catch (...) {
        vexaMsg_Destroy(m);
        throw;
    }
    return m;
}

// Writes "topic:" for a topic and "queue:" for any other type. A null destination or a failed type
// or name lookup gives an empty string. Names are read into a 1024-byte buffer.
std::string destinationText(vexaDestination destination) {
    int32_t type = 0;
    char name[1024] = "";
    if (destination == 0 || vexaDestination_GetType(destination, &type) != VEXA_OK ||
        vexaDestination_GetName(destination, name, sizeof name) != VEXA_OK)
        return "";
    return (type == VEXA_DESTINATION_TOPIC ? "topic:" : "queue:") + std::string(name);
}

// The caller owns the returned destination and must destroy it, as buildMessage does.
vexaDestination makeDestination(const DestinationName& name) {
    vexaDestination d = 0;
    check(vexaDestination_Create(&d, name.type, name.name.c_str()), "destination " + name.text());
    return d;
}

// Builds one line of JSON with bodyType first, then each header the API returns, skipping any
// whose getter fails or yields null, then properties, propertyTypes and body. A body type not
// named here is written as "message".
std::string messageJson(vexaMsg m) {
    std::string out = "{";
    vexaMsgType bodyType = VEXA_MESSAGE_TYPE_MESSAGE;
    vexaMsg_GetBodyType(m, &bodyType);
    const char* typeName = bodyType == VEXA_MESSAGE_TYPE_TEXT     ? "text"
                           : bodyType == VEXA_MESSAGE_TYPE_BYTES  ? "bytes"
                           : bodyType == VEXA_MESSAGE_TYPE_MAP    ? "map"
                           : bodyType == VEXA_MESSAGE_TYPE_STREAM ? "stream"
                           : bodyType == VEXA_MESSAGE_TYPE_OBJECT ? "object"
                                                                  : "message";
    out += "\"bodyType\":\"";
    out += typeName;
    out += '"';
    vexaDestination d = 0;
    if (vexaMsg_GetDestination(m, &d) == VEXA_OK && d != 0) appendDestination(out, "destination", d);
    const char* text = nullptr;
    if (vexaMsg_GetMessageID(m, &text) == VEXA_OK && text != nullptr) {
        out += ",\"messageID\":";
        json::writeString(out, text);
    }
    int64_t n = 0;
    if (vexaMsg_GetTimestamp(m, &n) == VEXA_OK) out += ",\"timestamp\":" + std::to_string(n);
    text = nullptr;
    if (vexaMsg_GetCorrelationID(m, &text) == VEXA_OK && text != nullptr) {
        out += ",\"correlationID\":";
        json::writeString(out, text);
    }
    d = 0;
    if (vexaMsg_GetReplyTo(m, &d) == VEXA_OK && d != 0) appendDestination(out, "replyTo", d);
    int32_t i = 0;
    // i is reused: it holds the delivery mode first, then the priority.
    if (vexaMsg_GetDeliveryMode(m, &i) == VEXA_OK) out += ",\"deliveryMode\":\"" + std::string(deliveryModeName(i)) + "\"";
    if (vexaMsg_GetPriority(m, &i) == VEXA_OK) out += ",\"priority\":" + std::to_string(i);
    if (vexaMsg_GetExpiration(m, &n) == VEXA_OK) out += ",\"expiration\":" + std::to_string(n);
    vexa_bool redelivered = VEXA_FALSE;
    if (vexaMsg_GetRedelivered(m, &redelivered) == VEXA_OK)
        out += std::string(",\"redelivered\":") + (redelivered ? "true" : "false");
    text = nullptr;
    if (vexaMsg_GetType(m, &text) == VEXA_OK && text != nullptr) {
        out += ",\"type\":";
        json::writeString(out, text);
    }
    // Values and their types side by side: plain values for tools like jq,
    // the types so that nothing is lost (an int and a long print alike).
    std::string values = "{", types = "{";
    vexaMsgEnum names = nullptr;
    if (vexaMsg_GetPropertyNames(m, &names) == VEXA_OK) {
        const char* name = nullptr;
        bool first = true;
        while (vexaMsgEnum_GetNextName(names, &name) == VEXA_OK && name != nullptr) {
            vexaMsgField f{};
            if (vexaMsg_GetProperty(m, name, &f) != VEXA_OK) continue;
            if (!first) {
                values += ',';
                types += ',';
            }
            first = false;
            json::writeString(values, name);
            json::writeString(types, name);
            values += ':';
            types += ':';
            appendField(values, f);
            json::writeString(types, fieldTypeName(f.type));
        }
        vexaMsgEnum_Destroy(names);
    }
    // values and types were opened but not closed, so their braces are added here. Example: a
    // property n holding int 5 gives "properties":{"n":5},"propertyTypes":{"n":"int"}.
    out += ",\"properties\":" + values + "},\"propertyTypes\":" + types + "}";
    out += ",\"body\":";
    // Text bodies become JSON strings, bytes and object bodies become base64 strings, maps and
    // streams become nested JSON, and anything else or a failed read becomes null.
    switch (bodyType) {
        case VEXA_MESSAGE_TYPE_TEXT: {
            const char* t = nullptr;
            if (vexaTextMsg_GetText(m, &t) == VEXA_OK && t != nullptr) json::writeString(out, t);
            else out += "null";
            break;
        }
        case VEXA_MESSAGE_TYPE_BYTES: {
            const void* bytes = nullptr;
            uint32_t length = 0;
            if (vexaBytesMsg_GetBytes(m, &bytes, &length) == VEXA_OK) json::writeString(out, json::base64(bytes, length));
            else out += "null";
            break;
        }
        case VEXA_MESSAGE_TYPE_OBJECT: {
            const void* bytes = nullptr;
            uint32_t length = 0;
            if (vexaObjectMsg_GetObjectBytes(m, &bytes, &length) == VEXA_OK) json::writeString(out, json::base64(bytes, length));
            else out += "null";
            break;
        }
        case VEXA_MESSAGE_TYPE_MAP: appendMap(out, m); break;
        case VEXA_MESSAGE_TYPE_STREAM: appendStream(out, m); break;
        default: out += "null";
    }
    out += '}';
    return out;
}

// Writes only the body, as plain output: text with a newline, bytes exactly as received with no
// newline added, maps and streams as one JSON line, and other types through vexaMsg_PrintFile.
void writeBody(vexaMsg m, FILE* out) {
    vexaMsgType bodyType = VEXA_MESSAGE_TYPE_MESSAGE;
    vexaMsg_GetBodyType(m, &bodyType);
    if (bodyType == VEXA_MESSAGE_TYPE_TEXT) {
        const char* t = nullptr;
        vexaTextMsg_GetText(m, &t);
        std::fprintf(out, "%s\n", t != nullptr ? t : "");
    } else if (bodyType == VEXA_MESSAGE_TYPE_BYTES) {
        const void* bytes = nullptr;
        uint32_t length = 0;
        if (vexaBytesMsg_GetBytes(m, &bytes, &length) == VEXA_OK && length > 0) std::fwrite(bytes, 1, length, out);
    } else if (bodyType == VEXA_MESSAGE_TYPE_MAP || bodyType == VEXA_MESSAGE_TYPE_STREAM) {
        std::string text;
        if (bodyType == VEXA_MESSAGE_TYPE_MAP) appendMap(text, m);
        else appendStream(text, m);
        std::fprintf(out, "%s\n", text.c_str());
    } else {
        vexaMsg_PrintFile(m, out);
    }
}

}  // namespace vexacli
