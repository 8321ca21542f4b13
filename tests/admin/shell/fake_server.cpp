/*
 * Turns request and reply messages into one-line text that tests can compare as strings. Each
 * field reads "name:type=value", fields are joined by single spaces, and a nested map message is
 * described in braces. For a request, the properties come first, then " | ", then the map fields.
 * fieldText and describeMap call each other to handle nesting.
 */
#include "fake_server.h"

#include <cinttypes>

namespace admintest {

namespace {

std::string fieldText(const vexaMsgField& field) {
  // 64 bytes hold "bytes[" plus the digits of any unsigned size.
  char buffer[64];
  switch (field.type) {
    case VEXA_FIELD_TYPE_BOOL:
      return std::string("bool=") + (field.data.boolValue ? "true" : "false");
    case VEXA_FIELD_TYPE_BYTE:
      return "byte=" + std::to_string(field.data.byteValue);
    case VEXA_FIELD_TYPE_SHORT:
      return "short=" + std::to_string(field.data.shortValue);
    case VEXA_FIELD_TYPE_INT:
      return "int=" + std::to_string(field.data.intValue);
    case VEXA_FIELD_TYPE_LONG:
      return "long=" + std::to_string(field.data.longValue);
    case VEXA_FIELD_TYPE_UTF8:
      // A null string prints as an empty value.
      return std::string("str=") + (field.data.utf8Value ? field.data.utf8Value : "");
    case VEXA_FIELD_TYPE_BYTES:
      std::snprintf(buffer, sizeof buffer, "bytes[%u]", field.size);
      return buffer;
    case VEXA_FIELD_TYPE_MSG:
      return "{" + describeMap(field.data.msgValue) + "}";
    // Any other type prints as its number, such as "type9".
    default:
      return "type" + std::to_string(field.type);
  }
}

}  // namespace

std::string describeMap(vexaMsg map) {
  std::string text;
  vexaMsgEnum names = nullptr;
  // If the field names cannot be read, the text is "<no map>".
  if (vexaMapMsg_GetMapNames(map, &names) != VEXA_OK) return "<no map>";
  const char* name = nullptr;
  while (vexaMsgEnum_GetNextName(names, &name) == VEXA_OK && name != nullptr) {
    vexaMsgField field{};
    vexaMapMsg_GetField(map, name, &field);
    if (!text.empty()) text += ' ';
    text += std::string(name) + ":" + fieldText(field);
  }
  vexaMsgEnum_Destroy(names);
  return text;
}

std::string describeRequest(vexaMsg request) {
  std::string text;
  vexaMsgEnum names = nullptr;
  // If the property names cannot be listed, the part before " | " stays empty, but the map fields
  // are still described.
  if (vexaMsg_GetPropertyNames(request, &names) == VEXA_OK) {
    const char* name = nullptr;
    while (vexaMsgEnum_GetNextName(names, &name) == VEXA_OK && name != nullptr) {
      vexaMsgField field{};
      vexaMsg_GetProperty(request, name, &field);
      if (!text.empty()) text += ' ';
      text += std::string(name) + ":" + fieldText(field);
    }
    vexaMsgEnum_Destroy(names);
  }
  return text + " | " + describeMap(request);
}

}  // namespace admintest
