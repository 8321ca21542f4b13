/*
 * Turns one SSL name=value word of a connection factory or route command into request fields, and
 * prints the SSL fields of a shown object as aligned "label = value" lines. A single table maps
 * each keyword to its request field name, the kind of value it takes and whether it is limited to
 * factories or to routes. admin_read_ssl_parameter looks the keyword up in that table, checks the
 * target, converts the value by kind and writes it through RequestFields. It prints why a word was
 * refused and returns a status. admin_print_ssl_lines reads the same field names back from a reply
 * object in a fixed display order.
 */
#include "commands/ssl_parameters.h"

#include "commands/builders.h"
#include "text/fields.h"
#include "text/format.h"
#include "text/grammar.h"
#include "text/output.h"
#include "text/words.h"

#include "vexa/internal/text.h"
#include "vexa/status.h"

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <string>

namespace {

// The kind decides how the value is converted. Text is stored as given. List appends to a counted
// series of indexed fields. Flag and Trace are read as booleans. Bytes is a 64-bit size checked
// against the row's minimum. Password is prompted for or cleared.
enum class Kind { Text, List, Flag, Trace, Bytes, Password };

// One row of the parameter table: the keyword the user types, the request field it fills, how its
// value is read, and whether only factories or only routes may use it.
struct SslParameter {
  const char* keyword;
  const char* field;
  Kind kind;
  std::int64_t minimum;  // Bytes: the lowest value other than 0
  bool factoryOnly;
  bool routeOnly;
};

// Only ssl_vendor is factory-only and only ssl_password is route-only; every other keyword is
// accepted for both targets. Only the two renegotiate rows carry a nonzero minimum.
constexpr SslParameter kParameters[] = {
    {"ssl_vendor", "sslvdr", Kind::Text, 0, true, false},
    {"ssl_trusted", "ssltrst", Kind::List, 0, false, false},
    {"ssl_issuer", "ssliss", Kind::List, 0, false, false},
    {"ssl_identity", "ssliden", Kind::Text, 0, false, false},
    {"ssl_private_key", "sslpk", Kind::Text, 0, false, false},
    {"ssl_expected_hostname", "sslexphn", Kind::Text, 0, false, false},
    {"ssl_ciphers", "sslcip", Kind::Text, 0, false, false},
    {"ssl_rand_egd", "sslegd", Kind::Text, 0, false, false},
    {"ssl_crl_path", "sslcrlpath", Kind::Text, 0, false, false},
    {"ssl_crl_update_interval", "sslcrlivl", Kind::Bytes, 0, false, false},
    {"ssl_auth_only", "sslau", Kind::Flag, 0, false, false},
    {"ssl_verify_host", "sslver", Kind::Flag, 0, false, false},
    {"ssl_verify_hostname", "sslverhn", Kind::Flag, 0, false, false},
    {"ssl_trace", "ssltr", Kind::Trace, 0, false, false},
    {"ssl_renegotiate_size", "sslrensize", Kind::Bytes, 65536, false, false},
    {"ssl_renegotiate_interval", "sslrenint", Kind::Bytes, 15, false, false},
    {"ssl_password", "sslpsw", Kind::Password, 0, false, true},
};

// Prints the message shared by every bad value and returns VEXA_INVALID_FIELD, so each value check
// can end with a single return.
int outOfRange() {
  std::puts("Error: Syntax error or value out of range");
  return VEXA_INVALID_FIELD;
}

}  // namespace

int admin_read_ssl_parameter(RequestFields& fields, vexaMsg request, SslTarget target, const char* name,
                             const char* value, bool removing) {
  const SslParameter* parameter = nullptr;
  // The scan does not stop at a match, so the last matching row would win; with distinct keywords,
  // at most one row matches.
  for (const SslParameter& p : kParameters) {
    if (admin_same_word(name, p.keyword)) parameter = &p;
  }
  // An unknown keyword and a keyword used on the wrong target get the same message, for example
  // ssl_password on a factory.
  if (parameter == nullptr || (parameter->factoryOnly && target != SslTarget::Factory) ||
      (parameter->routeOnly && target != SslTarget::Route)) {
    std::printf("Error: parameter '%s' is invalid or can not be specified\n", name);
    return VEXA_INVALID_FIELD;
  }
  switch (parameter->kind) {
    case Kind::Text:
      fields.string(parameter->field, value);
      break;
    case Kind::List: {
      // Each occurrence takes the next index; the count says how many there are.
      std::string count = std::string("n") + parameter->field;
      // The count is read back from the request itself, so repeated words accumulate. If the
      // request already counts 2 trusted files, this word is stored as ssltrst2 and nssltrst
      // becomes 3.
      std::int32_t n = admin_int(request, count.c_str()) + 1;
      fields.integer(count.c_str(), n);
      fields.string((parameter->field + std::to_string(n - 1)).c_str(), value);
      break;
    }
    case Kind::Flag:
    case Kind::Trace: {
      // A Trace word with an empty value adds no field at all. An empty Flag value still goes to
      // admin_read_boolean and is refused if that fails.
      if (parameter->kind == Kind::Trace && value[0] == '\0') break;
      bool flag = false;
      if (admin_read_boolean(value, flag) != VEXA_OK) return outOfRange();
      fields.boolean(parameter->field, flag);
      break;
    }
    case Kind::Bytes: {
      std::int64_t number = 0;
      // An empty value skips parsing and leaves number at 0, so the field is written as 0.
      if (value[0] != '\0' && vex::_getBytesValue(value, &number) != VEXA_OK) return outOfRange();
      // 0 is always allowed, whatever the minimum. ssl_renegotiate_size=1000 is refused because it
      // is below 65536, and ssl_renegotiate_interval=10 is refused because it is below 15.
      if (number != 0 && number < parameter->minimum) return outOfRange();
      if (number < 0) return outOfRange();
      fields.longValue(parameter->field, number);
      break;
    }
    case Kind::Password: {
      // Removing a password writes a zero-length byte field instead of prompting. kNone is static,
      // so the pointer passed to fields.bytes stays valid.
      if (removing) {
        static const unsigned char kNone = 0;
        fields.bytes(parameter->field, &kNone, 0);
        break;
      }
      // If an earlier write has already failed, the prompt is skipped and the failure is reported
      // as out of memory below.
      if (fields.status() != VEXA_OK) break;
      int rc = admin_write_password_field(parameter->field, "Enter SSL password: ", value, request);
      if (rc == VEXA_INVALID_ARG) std::puts("Error: password too long");
      // A nonzero return from the password writer is passed back as is, without the out-of-memory
      // check that follows.
      if (rc != 0) return rc;
      break;
    }
  }
  // A non-OK status left on the fields after the writes is reported as out of memory and returned
  // to the caller.
  if (fields.status() != VEXA_OK) {
    std::puts("Error: out of memory");
    return fields.status();
  }
  return 0;
}

namespace {

// Pads the label to 28 columns and adds " = ". The longest label, " ssl_renegotiate_interval", is
// 25 characters, so the prefix fits well within its 64-byte buffer.
void line(const char* label, const Shown& value) {
  char prefix[64];
  std::snprintf(prefix, sizeof prefix, "%-28s = ", label);
  admin_out_field(prefix, value);
}

void line(const char* label, const std::string& text) { line(label, admin_shown(text)); }

// A null or empty string prints nothing, so unset text parameters produce no line.
void textLine(vexaMsg object, const char* label, const char* field) {
  // A file parameter the server sends as a nested map (file contents) is not shown.
  const char* text = admin_string(object, field);
  if (text != nullptr && text[0] != '\0') line(label, text);
}

// One line per file in text; one array in JSON.
void listLines(vexaMsg object, const char* label, const char* field) {
  // The count comes from the "n"-prefixed field and the entries from field0 onward. Empty entries
  // are skipped, and the JSON array is written only when at least one file was listed.
  std::int32_t count = admin_int(object, (std::string("n") + field).c_str());
  JsonValue files = JsonValue::array();
  for (std::int32_t i = 0; i < count; ++i) {
    const char* text = admin_string(object, (field + std::to_string(i)).c_str());
    if (text == nullptr || text[0] == '\0') continue;
    admin_out_printf("%-28s = %s\n", label, text);
    files.push(JsonValue::string(text));
  }
  if (files.size() != 0) admin_out_json_field(admin_out_label(label), Shown{"", files});
}

void flagLine(vexaMsg object, const char* label, const char* field) {
  // An absent flag prints nothing; a present one shows "enabled" or "disabled" beside its boolean
  // value.
  std::optional<bool> flag = admin_bool(object, field);
  if (flag) line(label, admin_shown_bool(*flag, *flag ? "enabled" : "disabled"));
}

}  // namespace

// The display order is fixed and differs from the table order. Renegotiate values of 0 are left
// out, and only the size gets a byte-unit text next to its number.
void admin_print_ssl_lines(vexaMsg object) {
  textLine(object, " ssl_vendor", "sslvdr");
  listLines(object, " ssl_trusted", "ssltrst");
  flagLine(object, " ssl_verify_host", "sslver");
  flagLine(object, " ssl_verify_hostname", "sslverhn");
  textLine(object, " ssl_expected_hostname", "sslexphn");
  flagLine(object, " ssl_auth_only", "sslau");
  textLine(object, " ssl_identity", "ssliden");
  listLines(object, " ssl_issuer", "ssliss");
  textLine(object, " ssl_private_key", "sslpk");
  textLine(object, " ssl_ciphers", "sslcip");
  std::int64_t size = admin_long(object, "sslrensize");
  if (size != 0) line(" ssl_renegotiate_size", admin_shown_number(size, admin_byte_text(size)));
  std::int64_t interval = admin_long(object, "sslrenint");
  if (interval != 0) line(" ssl_renegotiate_interval", admin_shown_number(interval));
  textLine(object, " ssl_rand_egd", "sslegd");
}
