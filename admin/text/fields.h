// Reading and writing the fields of admin requests and replies: message
// ownership, typed reads that treat an absent field as the caller's default,
// and the status and error text every reply carries.
#pragma once

#include "vexa/msg.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

struct MessageDeleter {
  void operator()(vexaMsg message) const {
    if (message != nullptr) vexaMsg_Destroy(message);
  }
};
using MessagePtr = std::unique_ptr<std::remove_pointer_t<vexaMsg>, MessageDeleter>;

// A field of a map body (the reply itself or a nested map), when present.
std::optional<vexaMsgField> admin_field(vexaMsg map, const char* name);
// The value of an integral field (boolean, byte, char, short, int, long).
std::optional<std::int64_t> admin_number(vexaMsg map, const char* name);
// An integral field, or `absent` when the field is missing or not a number.
std::int64_t admin_long(vexaMsg map, const char* name, std::int64_t absent = 0);
std::int32_t admin_int(vexaMsg map, const char* name, std::int32_t absent = 0);
std::optional<bool> admin_bool(vexaMsg map, const char* name);
// A string field, or null.
const char* admin_string(vexaMsg map, const char* name);
// A nested map field, or null; it belongs to `map`.
vexaMsg admin_map(vexaMsg map, const char* name);
// The names of a map body's fields in their order; nullopt when the
// enumeration fails (the status goes to `status`).
std::optional<std::vector<std::string>> admin_field_names(vexaMsg map, int& status);

// Message properties.
std::optional<std::int32_t> admin_int_property(vexaMsg message, const char* name);
std::optional<bool> admin_bool_property(vexaMsg message, const char* name);
const char* admin_string_property(vexaMsg message, const char* name);

// `status` (VEXA_EXCEPTION when absent) and `err` ("<reason not known>" when
// absent) of a reply, as every printer reads them.
struct ReplyStatus {
  int status;
  std::string err;
};
ReplyStatus admin_reply_status(vexaMsg reply);
// Prints "Error: <err>" for a failed reply; true when the reply failed.
bool admin_reply_failed(const ReplyStatus& reply);

// "Error: Out of memory" for a request field that could not be written;
// returns the status.
int admin_out_of_memory(int status);
