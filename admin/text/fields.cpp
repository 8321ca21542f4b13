/*
 * Reads typed values from the map bodies and properties of vexa messages and reports a missing or
 * mistyped field as nullopt or null instead of failing. admin_field fetches a raw field, and the
 * internal integral helper widens every integral field kind to int64; admin_number, admin_long and
 * admin_int are built on the two. The property readers call vexaMsg_GetProperty directly, and
 * admin_reply_status combines two of them into a ReplyStatus that admin_reply_failed passes to
 * admin_out_error.
 */
#include "text/fields.h"

#include "text/output.h"

#include "vexa/status.h"

#include <cstdio>

std::optional<vexaMsgField> admin_field(vexaMsg map, const char* name) {
  // A null map returns nullopt without calling the library.
  if (map == nullptr) return std::nullopt;
  vexaMsgField field{};
  if (vexaMapMsg_GetField(map, name, &field) != VEXA_OK) return std::nullopt;
  return field;
}

namespace {

// Booleans become 1 or 0. Strings, maps and every other type give nullopt, so callers treat them
// like an absent field.
std::optional<std::int64_t> integral(const vexaMsgField& field) {
  switch (field.type) {
    case VEXA_FIELD_TYPE_BOOL:
      return field.data.boolValue ? 1 : 0;
    case VEXA_FIELD_TYPE_BYTE:
      return field.data.byteValue;
    case VEXA_FIELD_TYPE_WCHAR:
      return field.data.wcharValue;
    case VEXA_FIELD_TYPE_SHORT:
      return field.data.shortValue;
    case VEXA_FIELD_TYPE_INT:
      return field.data.intValue;
    case VEXA_FIELD_TYPE_LONG:
      return field.data.longValue;
    default:
      return std::nullopt;
  }
}

}  // namespace

std::optional<std::int64_t> admin_number(vexaMsg map, const char* name) {
  std::optional<vexaMsgField> field = admin_field(map, name);
  if (!field) return std::nullopt;
  return integral(*field);
}

std::int64_t admin_long(vexaMsg map, const char* name, std::int64_t absent) {
  return admin_number(map, name).value_or(absent);
}

std::int32_t admin_int(vexaMsg map, const char* name, std::int32_t absent) {
  // The 64-bit value is narrowed by the cast; the `absent` default passes through unchanged.
  return static_cast<std::int32_t>(admin_number(map, name).value_or(absent));
}

std::optional<bool> admin_bool(vexaMsg map, const char* name) {
  std::optional<vexaMsgField> field = admin_field(map, name);
  // Only a field typed boolean counts: an integer field holding 1 gives nullopt here, although
  // admin_number would read it.
  if (!field || field->type != VEXA_FIELD_TYPE_BOOL) return std::nullopt;
  return field->data.boolValue != VEXA_FALSE;
}

const char* admin_string(vexaMsg map, const char* name) {
  std::optional<vexaMsgField> field = admin_field(map, name);
  if (!field || field->type != VEXA_FIELD_TYPE_UTF8) return nullptr;
  // A null string pointer is reported as empty text, so a null return means only that the field is
  // absent or not a string.
  return field->data.utf8Value != nullptr ? field->data.utf8Value : "";
}

vexaMsg admin_map(vexaMsg map, const char* name) {
  std::optional<vexaMsgField> field = admin_field(map, name);
  if (!field || field->type != VEXA_FIELD_TYPE_MSG) return nullptr;
  return field->data.msgValue;
}

std::optional<std::vector<std::string>> admin_field_names(vexaMsg map, int& status) {
  vexaMsgEnum names = nullptr;
  status = vexaMapMsg_GetMapNames(map, &names);
  if (status != VEXA_OK) return std::nullopt;
  std::vector<std::string> result;
  const char* name = nullptr;
  // Collection stops at the first non-OK result or null name. On success the enumeration is
  // destroyed, and `status` has already been set to VEXA_OK.
  while (vexaMsgEnum_GetNextName(names, &name) == VEXA_OK && name != nullptr) {
    result.emplace_back(name);
  }
  vexaMsgEnum_Destroy(names);
  return result;
}

std::optional<std::int32_t> admin_int_property(vexaMsg message, const char* name) {
  vexaMsgField field{};
  if (vexaMsg_GetProperty(message, name, &field) != VEXA_OK) return std::nullopt;
  std::optional<std::int64_t> value = integral(field);
  // integral accepts boolean, long and wchar fields, but this reader refuses them and keeps only
  // byte, short and int properties.
  if (!value || field.type == VEXA_FIELD_TYPE_BOOL || field.type == VEXA_FIELD_TYPE_LONG ||
      field.type == VEXA_FIELD_TYPE_WCHAR) {
    return std::nullopt;
  }
  return static_cast<std::int32_t>(*value);
}

std::optional<bool> admin_bool_property(vexaMsg message, const char* name) {
  vexaMsgField field{};
  if (vexaMsg_GetProperty(message, name, &field) != VEXA_OK || field.type != VEXA_FIELD_TYPE_BOOL) {
    return std::nullopt;
  }
  return field.data.boolValue != VEXA_FALSE;
}

const char* admin_string_property(vexaMsg message, const char* name) {
  vexaMsgField field{};
  if (vexaMsg_GetProperty(message, name, &field) != VEXA_OK || field.type != VEXA_FIELD_TYPE_UTF8) {
    return nullptr;
  }
  return field.data.utf8Value != nullptr ? field.data.utf8Value : "";
}

ReplyStatus admin_reply_status(vexaMsg reply) {
  // The two defaults are replaced independently: a reply with `status` but no `err` keeps "<reason
  // not known>".
  ReplyStatus result{VEXA_EXCEPTION, "<reason not known>"};
  if (std::optional<std::int32_t> status = admin_int_property(reply, "status")) result.status = *status;
  if (const char* err = admin_string_property(reply, "err")) result.err = err;
  return result;
}

bool admin_reply_failed(const ReplyStatus& reply) {
  if (reply.status == VEXA_OK) return false;
  admin_out_error(reply.status, reply.err);
  return true;
}

// The status is passed through so that a caller can write `return admin_out_of_memory(rc);`.
int admin_out_of_memory(int status) {
  std::puts("Error: Out of memory");
  return status;
}
