// Reading and writing the map messages of admin requests and replies through
// the client library's public message API.
#pragma once

#include "vexa/msg.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

namespace vexts::admin {

struct MsgDeleter {
    void operator()(vexaMsg m) const;
};
using OwnedMsg = std::unique_ptr<std::remove_pointer_t<vexaMsg>, MsgDeleter>;

// A new, empty map message; throws std::bad_alloc when the library has no memory.
OwnedMsg newMapMessage();
// A deep, writeable copy (properties and body).
OwnedMsg copyMessage(vexaMsg m);

// A request the server cannot carry out: the reply gets this status and text.
struct AdminError : std::runtime_error {
    int status;
    AdminError(int s, const std::string& text) : std::runtime_error(text), status(s) {}
};

// Read-only access to the fields of a map body, or to a message's properties.
// A field of the wrong type for the reader is refused with an AdminError
// (status 20) naming the field, so a malformed request is answered, not guessed.
class Fields {
public:
    static Fields body(vexaMsg m) { return Fields(m, false); }
    static Fields properties(vexaMsg m) { return Fields(m, true); }

    bool has(const char* name) const;
    // The public field type code, or nullopt when absent.
    std::optional<int> typeOf(const char* name) const;
    // Boolean, byte, char, short, int or long.
    std::optional<int64_t> integer(const char* name) const;
    std::optional<bool> boolean(const char* name) const;
    std::optional<std::string> text(const char* name) const;
    std::optional<std::string> bytes(const char* name) const;
    // A nested map message (body fields only).
    std::optional<Fields> map(const char* name) const;
    // Field names in the order they were set.
    std::vector<std::string> names() const;
    vexaMsg message() const { return msg_; }

private:
    Fields(vexaMsg m, bool props) : msg_(m), props_(props) {}
    bool get(const char* name, vexaMsgField* f) const;

    vexaMsg msg_;
    bool props_;
};

// Throws std::bad_alloc for VEXA_NO_MEMORY and std::runtime_error otherwise.
void check(int status, const char* what);

// Writes the fields of a map body.
class MapWriter {
public:
    explicit MapWriter(vexaMsg m) : msg_(m) {}
    MapWriter& boolean(const char* name, bool v);
    MapWriter& byte(const char* name, int8_t v);
    MapWriter& shortv(const char* name, int16_t v);
    MapWriter& int32(const char* name, int32_t v);
    MapWriter& int64(const char* name, int64_t v);
    MapWriter& real(const char* name, double v);
    MapWriter& text(const char* name, const std::string& v);
    MapWriter& bytes(const char* name, const std::string& v);
    // The map takes the nested message over.
    MapWriter& map(const char* name, OwnedMsg nested);
    vexaMsg message() const { return msg_; }

private:
    vexaMsg msg_;
};

}  // namespace vexts::admin
