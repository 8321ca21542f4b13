// Writing the fields of an admin request in order, keeping the first failure.
#pragma once

#include "commands/commands.h"
#include "text/fields.h"

#include "vexa/vexa.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Wraps one request message with a sticky status. Each setter runs only while every earlier one
// has succeeded, so callers can write all their fields without checking each one and read the
// first failure once, through status() or finish().
class RequestFields {
 public:
  explicit RequestFields(vexaMsg message) : message_(message) {}

  void string(const char* name, const char* value) {
    if (rc_ == VEXA_OK) rc_ = vexaMapMsg_SetString(message_, name, value);
  }
  void string(const char* name, const std::string& value) { string(name, value.c_str()); }
  void integer(const char* name, std::int32_t value) {
    if (rc_ == VEXA_OK) rc_ = vexaMapMsg_SetInt(message_, name, value);
  }
  void longValue(const char* name, std::int64_t value) {
    if (rc_ == VEXA_OK) rc_ = vexaMapMsg_SetLong(message_, name, value);
  }
  void shortValue(const char* name, std::int16_t value) {
    if (rc_ == VEXA_OK) rc_ = vexaMapMsg_SetShort(message_, name, value);
  }
  void boolean(const char* name, bool value) {
    if (rc_ == VEXA_OK) rc_ = vexaMapMsg_SetBoolean(message_, name, value ? VEXA_TRUE : VEXA_FALSE);
  }
  void byte(const char* name, std::uint8_t value) {
    // The cast keeps the bit pattern, so an input of 200 goes out as the int8 value -56.
    if (rc_ == VEXA_OK) rc_ = vexaMapMsg_SetByte(message_, name, static_cast<std::int8_t>(value));
  }
  void bytes(const char* name, const unsigned char* data, std::size_t size) {
    if (rc_ == VEXA_OK) rc_ = vexaMapMsg_SetBytes(message_, name, data, static_cast<std::uint32_t>(size));
  }
  // A nested map of the texts under the keys t0, t1, ...
  void list(const char* name, const std::vector<std::string>& texts) {
    if (rc_ != VEXA_OK) return;
    // Builds a nested map, fills it and then attaches it under name. If any step fails, the nested
    // map is destroyed here; on success it is left with the message.
    vexaMsg nested = nullptr;
    rc_ = vexaMapMsg_Create(&nested);
    for (std::size_t i = 0; rc_ == VEXA_OK && i < texts.size(); ++i) {
      char key[32];
      // Thirty-two bytes hold the letter t plus any size_t written in decimal, which is at most 20
      // digits.
      std::snprintf(key, sizeof key, "t%zu", i);
      rc_ = vexaMapMsg_SetString(nested, key, texts[i].c_str());
    }
    if (rc_ == VEXA_OK) {
      rc_ = vexaMapMsg_SetMapMsg(message_, name, nested, VEXA_TRUE);
      if (rc_ == VEXA_OK) return;
    }
    if (nested != nullptr) vexaMsg_Destroy(nested);
  }
  void boolProperty(const char* name, bool value) {
    if (rc_ == VEXA_OK) rc_ = vexaMsg_SetBooleanProperty(message_, name, value ? VEXA_TRUE : VEXA_FALSE);
  }
  void stringProperty(const char* name, const char* value) {
    if (rc_ == VEXA_OK) rc_ = vexaMsg_SetStringProperty(message_, name, value);
  }
  void intProperty(const char* name, std::int32_t value) {
    if (rc_ == VEXA_OK) rc_ = vexaMsg_SetIntProperty(message_, name, value);
  }

  int status() const { return rc_; }
  // The code goes last, so that a request is complete or fails as a whole.
  int finish(int code) {
    // Returns 0, or admin_out_of_memory of the first failing status. That status may come from any
    // earlier setter or from setting the code itself.
    if (rc_ == VEXA_OK) rc_ = admin_set_code(message_, code);
    if (rc_ != VEXA_OK) return admin_out_of_memory(rc_);
    return 0;
  }

 private:
  vexaMsg message_;
  // Stays VEXA_OK until the first setter fails, and is never reset after that.
  int rc_ = VEXA_OK;
};
