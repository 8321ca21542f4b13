// The server as a whole: info (i, show server), show config, show buffers
// and set server.
#include "commands/builders.h"
#include "console/dialogue.h"
#include "console/shell.h"
#include "text/fields.h"
#include "text/format.h"
#include "text/output.h"
#include "text/grammar.h"
#include "text/words.h"

#include "vexa/internal/mangle.h"
#include "vexa/internal/text.h"
#include "vexa/status.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <vector>

namespace {

// An absent string field reads as empty text, so callers never handle null.
std::string text(vexaMsg map, const char* name) {
  const char* value = admin_string(map, name);
  return value != nullptr ? value : "";
}

// True whenever the field exists, whatever its type or value.
bool present(vexaMsg map, const char* name) { return admin_field(map, name).has_value(); }

// ---- info -----------------------------------------------------------------------

const char* stateText(std::optional<std::int64_t> state) {
  // A missing state counts as 0 and so shows as unknown, as does any value outside 2 to 5.
  switch (state.value_or(0)) {
    case 2:
      return "standby";
    case 3:
      return "fault tolerant standby";
    case 4:
      return "active";
    case 5:
      return "shutting down";
    default:
      return "unknown";
  }
}

// Only exactly 1 takes the singular, so zero reads as "0 minutes".
const char* plural(std::int64_t n, const char* one, const char* many) { return n == 1 ? one : many; }

// stime and ctime are in milliseconds, as the division by 60000 per minute shows. Without both of
// them, no Uptime line is printed.
void printUptime(vexaMsg reply) {
  std::optional<std::int64_t> start = admin_number(reply, "stime");
  std::optional<std::int64_t> now = admin_number(reply, "ctime");
  if (!start || !now) return;
  // Clocks that run backwards, or times too far apart to subtract, are a
  // broken reply: show them as no uptime or the longest one.
  std::int64_t d = 0;
  // When the subtraction overflows, the sign of the true difference decides the result: a later
  // now gives INT64_MAX and an earlier one gives 0.
  if (__builtin_sub_overflow(*now, *start, &d)) d = *now > *start ? INT64_MAX : 0;
  if (d < 0) d = 0;
  // Worked example: d = 90061000 gives m = 1501, days = 1, hours = 25 % 24 = 1 and minutes = 1,
  // shown as "1 day 1 hour 1 minute".
  std::int64_t m = d / 60000;
  std::int64_t days = m / 1440;
  std::int64_t hours = (m / 60) % 24;
  std::int64_t minutes = m % 60;
  auto part = [](std::int64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + plural(n, one, many);
  };
  std::string text;
  // The largest nonzero unit picks the form, and the smaller units are kept even when they are 0,
  // as in "2 days 0 hours 5 minutes".
  if (days != 0) {
    text = part(days, "day", "days") + " " + part(hours, "hour", "hours") + " " + part(minutes, "minute", "minutes");
  } else if (hours != 0) {
    text = part(hours, "hour", "hours") + " " + part(minutes, "minute", "minutes");
  } else if (minutes != 0) {
    text = part(minutes, "minute", "minutes");
  } else {
    // Under a minute, only whole seconds are shown, always in the plural; for example, d = 1500
    // gives "1 seconds".
    text = std::to_string(d / 1000) + " seconds";
  }
  // The JSON gets the raw milliseconds, while the text gets the words.
  admin_out_field(" Uptime:                   ", admin_shown_number(d, text));
}

// A size and its limit: {"Used": bytes, "Limit": bytes or null}.
void printLimit(const char* label, std::int64_t used, std::int64_t limit) {
  // A limit of 0 means no limit: the text leaves out "out of" and the JSON Limit is null.
  std::string text = admin_size_text(used);
  if (limit != 0) text += " out of " + admin_byte_text(limit);
  JsonValue json = admin_json_object(
      {{"Used", JsonValue::number(used)}, {"Limit", limit != 0 ? JsonValue::number(limit) : JsonValue()}});
  admin_out_field(label, Shown{text, json});
}

// ---- show config -------------------------------------------------------------------

enum LineFlags { kPlain = 0, kSize = 1, kPresent = 2 };

// In JSON each section is an object of its settings, keyed by its name.
bool sectionOpen = false;

// section and endSection share sectionOpen so that each section's JSON object is closed exactly
// once. section closes the previous object before opening its own, and admin_print_config calls
// endSection at the end to close the last one.
void endSection() {
  if (sectionOpen) admin_out_end_object();
  sectionOpen = false;
}

void section(const char* name) {
  std::string header = std::string("# ") + name + " ------------------------------------------------------";
  // Headers are cut to 65 characters, so a long name loses its dashes first and then its own tail.
  if (header.size() > 65) header.resize(65);
  admin_out_printf("%s\n", header.c_str());
  endSection();
  admin_out_begin_object(name);
  sectionOpen = true;
}

void valueLine(const std::string& display, const Shown& value) {
  char prefix[64];
  // The name is padded to 32 columns. Both the padded prefix and the plain name are passed to
  // admin_out_field.
  std::snprintf(prefix, sizeof prefix, "  %-32s = ", display.c_str());
  admin_out_field(prefix, display, value);
}

void valueLine(const std::string& display, const std::string& value) { valueLine(display, admin_shown(value)); }

// The text of a configuration value by its own type.
std::string valueText(const vexaMsgField& field, bool size) {
  char buffer[64];
  switch (field.type) {
    case VEXA_FIELD_TYPE_UTF8:
      return field.data.utf8Value != nullptr ? field.data.utf8Value : "";
    case VEXA_FIELD_TYPE_BOOL:
      return field.data.boolValue ? "enabled" : "disabled";
    case VEXA_FIELD_TYPE_BYTE:
      return std::to_string(field.data.byteValue);
    case VEXA_FIELD_TYPE_WCHAR:
      return std::to_string(field.data.wcharValue);
    case VEXA_FIELD_TYPE_SHORT:
      return std::to_string(field.data.shortValue);
    case VEXA_FIELD_TYPE_INT:
      return std::to_string(field.data.intValue);
    case VEXA_FIELD_TYPE_LONG:
      // Only long values honour the size flag and go through admin_byte_text; other integer types
      // always print as plain digits.
      return size ? admin_byte_text(field.data.longValue) : std::to_string(field.data.longValue);
    case VEXA_FIELD_TYPE_FLOAT:
      // Float and double values show two decimals; for example, 2.5 prints as 2.50.
      std::snprintf(buffer, sizeof buffer, "%.2f", static_cast<double>(field.data.floatValue));
      return buffer;
    case VEXA_FIELD_TYPE_DOUBLE:
      std::snprintf(buffer, sizeof buffer, "%.2f", field.data.doubleValue);
      return buffer;
    // Any other field type gives empty text.
    default:
      return "";
  }
}

void line(vexaMsg map, const char* key, const std::string& display, int flags = kPlain) {
  std::optional<vexaMsgField> field = admin_field(map, key);
  // With kPresent, an absent key drops the whole line. Without it, the line is printed with empty
  // text and a JSON null.
  if (!field && (flags & kPresent) != 0) return;
  if (!field) {
    valueLine(display, admin_shown_null(""));
    return;
  }
  std::string text = valueText(*field, (flags & kSize) != 0);
  switch (field->type) {
    case VEXA_FIELD_TYPE_BOOL:
      valueLine(display, admin_shown_bool(field->data.boolValue != 0, text));
      break;
    case VEXA_FIELD_TYPE_BYTE:
    case VEXA_FIELD_TYPE_WCHAR:
    case VEXA_FIELD_TYPE_SHORT:
    case VEXA_FIELD_TYPE_INT:
    case VEXA_FIELD_TYPE_LONG:
      // For every integer width, the JSON number is read with admin_long over the same key instead
      // of from the field union.
      valueLine(display, admin_shown_number(admin_long(map, key), text));
      break;
    case VEXA_FIELD_TYPE_FLOAT:
    case VEXA_FIELD_TYPE_DOUBLE:
      // Decimals reuse their two-decimal text as JSON, so the JSON holds the rounded value.
      valueLine(display, Shown{text, JsonValue::decimal(text)});
      break;
    default:
      valueLine(display, admin_shown(text));
  }
}

// The key itself is used as the display name.
void line(vexaMsg map, const char* key, int flags = kPlain) { line(map, key, key, flags); }

// Trusted or issuer certificates: a count and numbered names.
void certificateLines(vexaMsg map, const char* base, const std::string& display) {
  // The count is stored under n plus base, and the entries under base plus an index. For example,
  // nssltrst = 2 is followed by ssltrst0 and ssltrst1.
  std::string countKey = std::string("n") + base;
  std::int64_t count = admin_long(map, countKey.c_str());
  // A count beyond the map's own fields names entries that cannot be there:
  // a broken reply must not print lines for ever.
  int status = 0;
  std::optional<std::vector<std::string>> names = admin_field_names(map, status);
  // If the field names cannot be listed, the count becomes 0 and one empty line is printed.
  // Otherwise a count of 1000 in a map of 12 fields prints at most 12 entries.
  count = std::min<std::int64_t>(count, names ? static_cast<std::int64_t>(names->size()) : 0);
  if (count <= 0) {
    valueLine(display, "");
    return;
  }
  // Every entry is printed under the same display name, one line per certificate.
  for (std::int64_t i = 0; i < count; ++i) {
    std::string key = base + std::to_string(i);
    line(map, key.c_str(), display);
  }
}

// SSL lines; an empty prefix gives the server's own form.
void sslLines(vexaMsg map, const std::string& prefix) {
  // The server form omits the verify, expected-hostname and auth-only lines and uses ssl_server_
  // names for identity, issuer, key and ciphers. Only the server form prints ssl_crl_path.
  bool server = prefix.empty();
  certificateLines(map, "ssltrst", prefix + "ssl_trusted");
  if (!server) {
    line(map, "sslver", prefix + "ssl_verify_host");
    line(map, "sslverhn", prefix + "ssl_verify_hostname");
    line(map, "sslexphn", prefix + "ssl_expected_hostname");
    line(map, "sslau", prefix + "ssl_auth_only");
  }
  line(map, "ssliden", server ? "ssl_server_identity" : prefix + "ssl_identity");
  certificateLines(map, "ssliss", server ? "ssl_server_issuer" : prefix + "ssl_issuer");
  line(map, "sslpk", server ? "ssl_server_key" : prefix + "ssl_private_key");
  line(map, "sslcip", server ? "ssl_server_ciphers" : prefix + "ssl_ciphers");
  line(map, "sslrensize", prefix + "ssl_renegotiate_size", kSize | kPresent);
  line(map, "sslrenint", prefix + "ssl_renegotiate_interval", kSize | kPresent);
  if (server) line(map, "sslcrlpath", "ssl_crl_path");
  // The CRL update interval keeps its unprefixed display name in both forms.
  line(map, "sslcrlivl", "ssl_crl_update_interval", kSize | kPresent);
  line(map, "sslegd", prefix + "ssl_rand_egd", kPresent);
  line(map, "sslrfile", prefix + "ssl_rand_file", kPresent);
}

void userAuthLine(vexaMsg reply) {
  std::string value;
  int count = 0;
  // Keys run userauth0, userauth1, and so on until one is missing. Kinds 1, 2 and 3 map to ldap,
  // system and local; for example, kinds 2 then 3 give "system,local".
  for (;; ++count) {
    std::string key = "userauth" + std::to_string(count);
    std::optional<std::int64_t> kind = admin_number(reply, key.c_str());
    if (!kind) break;
    const char* name = *kind == 1 ? "ldap" : *kind == 2 ? "system" : *kind == 3 ? "local" : nullptr;
    // An unknown kind drops the whole line, including any names already gathered.
    if (name == nullptr) return;
    if (count > 0) value += ',';
    value += name;
  }
  // If userauth0 is absent, no line is printed at all.
  if (count > 0) valueLine("user_auth", value);
}

void npsendLine(vexaMsg reply) {
  // Index 0 is a placeholder so that modes 1 to 5 index the array directly; any other mode prints
  // empty text.
  static constexpr const char* kModes[] = {"", "always", "never", "temp_dest", "auth", "temp_auth"};
  std::int64_t mode = admin_long(reply, "npsend_mode");
  valueLine("npsend_check_mode", mode >= 1 && mode <= 5 ? kModes[mode] : "");
}

void traceLine(vexaMsg reply, const char* key, const char* display) {
  vexaMsg map = admin_map(reply, key);
  if (map == nullptr) return;
  // The nested map carries set, add and remove under s, a and r, the same keys
  // admin_build_set_server writes for trace parameters. If any of the three is missing, the line
  // is skipped.
  std::optional<std::int64_t> set = admin_number(map, "s");
  std::optional<std::int64_t> add = admin_number(map, "a");
  std::optional<std::int64_t> remove = admin_number(map, "r");
  if (!set || !add || !remove) return;
  vex::vexTraceItemsChange change;
  // Each value is narrowed to 32 bits for the trace change.
  change.set = static_cast<std::uint32_t>(*set);
  change.add = static_cast<std::uint32_t>(*add);
  change.remove = static_cast<std::uint32_t>(*remove);
  valueLine(display, admin_trace_text(change, 299));
}

void clientTraceLine(vexaMsg reply) {
  std::optional<std::int64_t> level = admin_number(reply, "clitrc");
  if (!level) return;
  // Level 0 is disabled, 1 is stdout and every other level is stderr. The optional user, client id
  // and connection id follow in that order, each only when present.
  std::string value = *level == 0   ? "disabled"
                      : *level == 1 ? "enabled, target=stdout"
                                    : "enabled, target=stderr";
  if (const char* user = admin_string(reply, "clitrcuser")) value += std::string(",user=") + user;
  if (const char* id = admin_string(reply, "clitrcclientid")) value += std::string(",clientid=") + id;
  if (std::optional<std::int64_t> conn = admin_number(reply, "clitrcconnid")) {
    value += ",connid=" + std::to_string(*conn);
  }
  valueLine("client_trace", value);
}

// ---- set server ------------------------------------------------------------------

constexpr std::size_t kTokenSize = 320;
// Buffer sizes for one token, for a parameter name and for the mangled password block.
constexpr std::size_t kParameterNameSize = 64;
constexpr std::size_t kValueLimit = 255;
constexpr std::size_t kMangledSize = 400;

// The kind decides how admin_build_set_server parses a value and which field type it writes.
enum class Kind { Size, Boolean, Count, Int, Password, Trace, ClientTrace, Detail };

struct Parameter {
  const char* name;
  const char* field;
  Kind kind;
  std::int64_t minimum;          // for whole numbers
  const char* error;             // null: "Error: invalid value of <name>"
  const char* prompt;            // passwords
};

// Each entry is matched by name with admin_same_word, and field is the request key that gets
// written. A minimum of LLONG_MIN or INT_MIN sets no lower bound beyond the type's own.
constexpr Parameter kParameters[] = {
    {"max_msg_memory", "mm", Kind::Size, 0, "Error: invalid value of maximum memory", nullptr},
    {"msg_swapping", "msgswap", Kind::Boolean, 0, nullptr, nullptr},
    {"authorization", "authorization", Kind::Boolean, 0, "Error: invalid value of authorization", nullptr},
    {"track_message_ids", "trackmsgids", Kind::Boolean, 0, "Error: invalid value of track_message_ids",
     nullptr},
    {"track_correlation_ids", "trackcorids", Kind::Boolean, 0,
     "Error: invalid value of track_correlation_ids", nullptr},
    {"password", "pswd", Kind::Password, 0, nullptr, "Enter server password: "},
    {"ssl_password", "sslpswd", Kind::Password, 0, nullptr, "Enter SSL password: "},
    {"ft_ssl_password", "ftsslpswd", Kind::Password, 0, nullptr, "Enter FT SSL password: "},
    {"log_trace", "logtrace", Kind::Trace, 0, "Error: Invalid trace parameters", nullptr},
    {"console_trace", "contrace", Kind::Trace, 0, "Error: Invalid trace parameters", nullptr},
    {"client_trace", "clitrace", Kind::ClientTrace, 0, nullptr, nullptr},
    {"socket_blind_read_size", "sbrs", Kind::Size, 0, nullptr, nullptr},
    {"socket_receive_buffer_size", "srbs", Kind::Size, 0, nullptr, nullptr},
    {"socket_send_buffer_size", "ssbs", Kind::Size, 0, nullptr, nullptr},
    {"max_disk_batch_size", "mdbs", Kind::Size, 0, nullptr, nullptr},
    {"max_disk_batch_count", "mdbc", Kind::Count, LLONG_MIN, "Error: invalid value of max disk batch count",
     nullptr},
    {"socket_accounting", "sockacnt", Kind::Int, INT_MIN, nullptr, nullptr},
    {"statistics", "stat", Kind::Boolean, 0, nullptr, nullptr},
    {"server_rate_interval", "srvrate", Kind::Int, 1, nullptr, nullptr},
    {"rate_interval", "rate", Kind::Int, 0, nullptr, nullptr},
    {"statistics_cleanup_interval", "cleanup", Kind::Int, 0, nullptr, nullptr},
    {"detailed_statistics", "detail", Kind::Detail, 0, "Error: Invalid value of detailed_statistics", nullptr},
    {"max_stat_memory", "statmax", Kind::Size, 0, nullptr, nullptr},
};

// Prints the parameter's own message, or a generic one naming it, and returns VEXA_EXCEPTION for
// the builder to pass on.
int valueError(const Parameter& parameter) {
  if (parameter.error != nullptr) {
    std::puts(parameter.error);
  } else {
    std::printf("Error: invalid value of %s\n", parameter.name);
  }
  return VEXA_EXCEPTION;
}

// Reads a whole number within [minimum, maximum]; no bound below when the
// minimum is the type's own.
bool wholeNumber(const char* value, std::int64_t minimum, std::int64_t maximum, std::int64_t& out) {
  // Empty text, trailing characters, any errno set by strtoll and values outside the bounds are
  // all refused. For example, "12x" fails, and 0 fails for server_rate_interval, whose minimum is
  // 1.
  if (*value == '\0') return false;
  errno = 0;
  char* end = nullptr;
  long long number = std::strtoll(value, &end, 10);
  if (errno != 0 || end == value || *end != '\0') return false;
  if (number < minimum || number > maximum) return false;
  out = number;
  return true;
}

}  // namespace

std::vector<std::string> admin_server_property_words() {
  std::vector<std::string> words;
  // Gives one completion word per table entry, with "=" appended, such as "max_msg_memory=".
  for (const Parameter& parameter : kParameters) words.push_back(std::string(parameter.name) + "=");
  return words;
}

int admin_write_password_field(const char* field, const char* prompt, const char* value, vexaMsg request) {
  // A value of 256 characters or more is refused before copying, so the copy below always keeps
  // the whole text along with its terminator.
  if (std::strlen(value) >= 256) return VEXA_INVALID_ARG;
  std::array<char, 256> password{};
  std::strncpy(password.data(), value, password.size() - 1);
  // An empty value means prompting twice for the password, unless shell().scriptMode is set; in
  // script mode the empty password is passed on as it is.
  if (password[0] == '\0' && !shell().scriptMode) {
    std::array<char, 256> again{};
    int rc = admin_read_secret(prompt, password.data(), password.size());
    if (rc == 0) rc = admin_read_secret("Confirm password: ", again.data(), again.size());
    bool same = rc == 0 && std::strcmp(password.data(), again.data()) == 0;
    // The confirmation copy is wiped on every path, and the password is also wiped before each
    // error return.
    admin_wipe(std::span<char>(again));
    if (rc != 0) {
      admin_wipe(std::span<char>(password));
      std::puts("Error: could not enter password");
      return VEXA_EXCEPTION;
    }
    if (!same) {
      admin_wipe(std::span<char>(password));
      std::puts("Error: passwords do not match");
      return VEXA_EXCEPTION;
    }
  }
  std::array<unsigned char, kMangledSize> block{};
  std::size_t size = 0;
  int rc = VEXA_OK;
  // Only a non-empty password is mangled. An empty one leaves size at 0 and writes an empty bytes
  // field.
  if (password[0] != '\0') rc = vex::_vexa_ManglePassword(password.data(), block.data(), block.size(), &size);
  if (rc == VEXA_OK) rc = vexaMapMsg_SetBytes(request, field, block.data(), static_cast<std::uint32_t>(size));
  // The plain text and the mangled block are both wiped, whether or not the write succeeded.
  admin_wipe(std::span<char>(password));
  OPENSSL_cleanse(block.data(), block.size());
  if (rc != VEXA_OK) {
    admin_out_of_memory(rc);
    return VEXA_NO_MEMORY;
  }
  return 0;
}


// ---- Builders ---------------------------------------------------------------------

int admin_build_plain(const CommandSpec& spec, const char*, int&, vexaMsg request) {
  // Only the command code is written. A failure returns VEXA_EXCEPTION without printing any
  // message.
  return admin_set_code(request, spec.code) == VEXA_OK ? 0 : VEXA_EXCEPTION;
}

int admin_build_show_buffers(const CommandSpec& spec, const char*, int&, vexaMsg request) {
  int rc = admin_set_code(request, spec.code);
  return rc == VEXA_OK ? 0 : admin_out_of_memory(rc);
}

int admin_build_set_server(const CommandSpec& spec, const char* rest, int& id, vexaMsg request) {
  // id starts at 57 and becomes 86 once a client_trace parameter has been read;
  // admin_print_set_server picks its message from it.
  id = 57;
  int written = 0;
  const char* cursor = rest;
  char token[kTokenSize];
  // Tokens are split on spaces, and each one must hold a single name=value pair.
  while (cursor != nullptr) {
    // The start of the token is kept so that client_trace can reread from its own name.
    const char* tokenStart = cursor;
    int rc = vex::_parse_GetNextToken(&cursor, ' ', token, sizeof token);
    if (rc == VEXA_NOT_FOUND) break;
    if (rc != VEXA_OK) {
      std::puts("Error: Syntax error");
      return VEXA_EXCEPTION;
    }
    // Empty tokens, such as those from doubled spaces, are skipped.
    if (token[0] == '\0') continue;
    const char* pair = token;
    char name[kParameterNameSize];
    char value[kTokenSize];
    if (vex::_parse_GetNameValue(&pair, name, sizeof name, value, sizeof value) != VEXA_OK) {
      std::puts("Error: Syntax error");
      return VEXA_EXCEPTION;
    }
    if (name[0] == '\0') {
      std::puts("Error: Missing parameter name");
      return VEXA_EXCEPTION;
    }
    const Parameter* parameter = nullptr;
    for (const Parameter& candidate : kParameters) {
      // Searches the whole table; when no entry matches, the command ends with an error.
      if (admin_same_word(name, candidate.name)) parameter = &candidate;
    }
    if (parameter == nullptr) {
      std::printf("Error: invalid parameter '%s'\n", name);
      return VEXA_EXCEPTION;
    }
    // Passwords are handled before the length check and the empty-value skip because an empty
    // value means prompting for it. Each password counts as written.
    if (parameter->kind == Kind::Password) {
      rc = admin_write_password_field(parameter->field, parameter->prompt, value, request);
      if (rc != 0) return rc;
      ++written;
      continue;
    }
    // Values over 255 characters are refused as syntax errors, even though the buffer could hold
    // more.
    if (std::strlen(value) > kValueLimit) {
      std::puts("Error: Syntax error");
      return VEXA_EXCEPTION;
    }
    // For any other kind, an empty value is ignored and not counted. So a command whose only
    // parameter is "statistics=" ends with "No parameters specified".
    if (value[0] == '\0') continue;

    std::int64_t number = 0;
    bool flag = false;
    switch (parameter->kind) {
      case Kind::Size:
        // Sizes are parsed by _getBytesValue and written as longs.
        if (vex::_getBytesValue(value, &number) != VEXA_OK) return valueError(*parameter);
        rc = vexaMapMsg_SetLong(request, parameter->field, number);
        break;
      case Kind::Boolean:
        if (admin_read_boolean(value, flag) != VEXA_OK) return valueError(*parameter);
        rc = vexaMapMsg_SetBoolean(request, parameter->field, flag ? VEXA_TRUE : VEXA_FALSE);
        break;
      case Kind::Count:
        // Counts accept the full 64-bit range.
        if (!wholeNumber(value, parameter->minimum, LLONG_MAX, number)) return valueError(*parameter);
        rc = vexaMapMsg_SetLong(request, parameter->field, number);
        break;
      case Kind::Int:
        // The INT_MAX upper bound keeps the number within the range of the int32 cast below.
        if (!wholeNumber(value, parameter->minimum, INT_MAX, number)) return valueError(*parameter);
        rc = vexaMapMsg_SetInt(request, parameter->field, static_cast<std::int32_t>(number));
        break;
      case Kind::Detail: {
        std::int32_t flags = 0;
        if (admin_read_detailed_statistics(value, flags) != VEXA_OK) return valueError(*parameter);
        rc = vexaMapMsg_SetInt(request, parameter->field, flags);
        break;
      }
      case Kind::Trace: {
        vex::vexTraceItemsChange change;
        if (admin_read_trace_list(value, change) != VEXA_OK) return valueError(*parameter);
        vexaMsg nested = nullptr;
        rc = vexaMapMsg_Create(&nested);
        // The trace change is sent as a nested map with s, a and r. On any failure it is destroyed
        // here; on success it is left with the request.
        if (rc == VEXA_OK) rc = vexaMapMsg_SetLong(nested, "s", change.set);
        if (rc == VEXA_OK) rc = vexaMapMsg_SetLong(nested, "a", change.add);
        if (rc == VEXA_OK) rc = vexaMapMsg_SetLong(nested, "r", change.remove);
        if (rc == VEXA_OK) rc = vexaMapMsg_SetMapMsg(request, parameter->field, nested, VEXA_TRUE);
        if (rc != VEXA_OK && nested != nullptr) vexaMsg_Destroy(nested);
        break;
      }
      case Kind::ClientTrace: {
        // The specification starts at this parameter and runs on over the
        // pairs after it. Read from the start of the whole text instead, a
        // client_trace after other parameters would take their values as its
        // own (or read the same pairs again and again).
        ClientTrace trace;
        const char* from = tokenStart;
        std::string error = admin_read_client_trace(from, trace);
        if (!error.empty()) {
          std::printf("Error: %s\n", error.c_str());
          return VEXA_EXCEPTION;
        }
        // The outer loop resumes where the client trace reading stopped, so its pairs are not read
        // a second time as parameters.
        cursor = from;
        vexaMsg nested = nullptr;
        rc = vexaMapMsg_Create(&nested);
        if (rc == VEXA_OK) rc = vexaMapMsg_SetBoolean(nested, "e", trace.enabled ? VEXA_TRUE : VEXA_FALSE);
        if (rc == VEXA_OK && trace.hasTarget) rc = vexaMapMsg_SetString(nested, "t", trace.target.c_str());
        if (rc == VEXA_OK && trace.hasUser) rc = vexaMapMsg_SetString(nested, "u", trace.user.c_str());
        if (rc == VEXA_OK && trace.hasClientId) rc = vexaMapMsg_SetString(nested, "c", trace.clientId.c_str());
        // The connection id is written only when it is positive.
        if (rc == VEXA_OK && trace.connId > 0) rc = vexaMapMsg_SetLong(nested, "o", trace.connId);
        if (rc == VEXA_OK) rc = vexaMapMsg_SetMapMsg(request, parameter->field, nested, VEXA_TRUE);
        if (rc != VEXA_OK && nested != nullptr) vexaMsg_Destroy(nested);
        id = 86;
        break;
      }
      case Kind::Password:
        break;
    }
    // Any setter failure ends the command through admin_out_of_memory.
    if (rc != VEXA_OK) return admin_out_of_memory(rc);
    ++written;
  }
  // written counts passwords and non-empty values; a count of zero means there is nothing to send.
  if (written == 0) {
    std::puts("No parameters specified");
    return VEXA_EXCEPTION;
  }
  // The code is written last, after all the parameters.
  int rc = admin_set_code(request, spec.code);
  return rc == VEXA_OK ? 0 : admin_out_of_memory(rc);
}

// ---- Printers ---------------------------------------------------------------------

int admin_print_set_server(vexaMsg, vexaMsg reply, int id) {
  // A failed reply returns VEXA_EXCEPTION instead of the reply's status.
  if (admin_reply_failed(admin_reply_status(reply))) return VEXA_EXCEPTION;
  if (id == 86) {
    admin_echo("Server state changed but this command does not change configuration files\n");
  } else {
    admin_echo("Server parameters have been changed\n");
  }
  return 0;
}

int admin_print_info(vexaMsg, vexaMsg reply, int) {
  if (admin_reply_failed(admin_reply_status(reply))) return VEXA_EXCEPTION;
  // count shows a long as a plain number. size adds admin_size_text as the text, while the JSON
  // keeps the bytes.
  auto count = [&](const char* field) { return admin_shown_number(admin_long(reply, field)); };
  auto size = [&](const char* field) {
    std::int64_t bytes = admin_long(reply, field);
    return admin_shown_number(bytes, admin_size_text(bytes));
  };
  std::string version = text(reply, "version");
  bool wide = admin_bool(reply, "64bit").value_or(false);
  std::int64_t build = admin_long(reply, "vbuild");
  // For example, server s1 with 64-bit set and build 3 gives "s1 (version: X (64-bit) V3)", where
  // X is the version text. A build of 0 is left out.
  std::string server = text(reply, "server") + " (version: " + version;
  if (wide) server += " (64-bit)";
  if (build != 0) server += " V" + std::to_string(build);
  server += ")";
  // The text shows the combined line, while the JSON keeps only the server name; version, 64-bit
  // and build follow as JSON-only fields.
  admin_out_field(" Server:                   ", admin_shown_text(text(reply, "server"), server));
  admin_out_json_field("Version", admin_shown(version));
  admin_out_json_field("64-bit", admin_shown_bool(wide, ""));
  admin_out_json_field("Build", build != 0 ? admin_shown_number(build) : admin_shown_null(""));
  if (std::optional<std::int64_t> pid = admin_number(reply, "pid")) {
    admin_out_field(" Process Id:               ", admin_shown_number(*pid));
  }
  std::optional<std::int64_t> state = admin_number(reply, "state");
  admin_out_field(" State:                    ", admin_shown(stateText(state)));
  // A backup server is shown only in state 4, which stateText calls active, and only if the reply
  // names one.
  if (state.value_or(0) == 4) {
    if (const char* backup = admin_string(reply, "ftbackup")) {
      admin_out_field(" Backup Server:            ", admin_shown(backup));
    }
  }
  // Each line shows the total, dynamic and temporary counts, as in "10 (3 dynamic, 2 temporary)",
  // with all three also in the JSON.
  auto destinations = [&](const char* prefix, const char* all, const char* dynamic, const char* temporary) {
    std::int64_t n = admin_long(reply, all);
    std::int64_t d = admin_long(reply, dynamic);
    std::int64_t t = admin_long(reply, temporary);
    std::string shown = std::to_string(n) + " (" + std::to_string(d) + " dynamic, " + std::to_string(t) + " temporary)";
    admin_out_field(prefix, Shown{shown, admin_json_object({{"Count", JsonValue::number(n)},
                                                            {"Dynamic", JsonValue::number(d)},
                                                            {"Temporary", JsonValue::number(t)}})});
  };
  destinations(" Topics:                   ", "topicnum", "dyntnum", "tmptnum");
  destinations(" Queues:                   ", "queuenum", "dynqnum", "tmpqnum");
  if (std::optional<std::int64_t> connections = admin_number(reply, "connnum")) {
    std::optional<std::int64_t> maximum = admin_number(reply, "maxconns");
    // A maximum that is absent or below 1 counts as unlimited: the text has no "of N maximum" and
    // the JSON Maximum is null.
    bool limited = maximum && *maximum >= 1;
    std::string shown = std::to_string(*connections);
    if (limited) shown += " of " + std::to_string(*maximum) + " maximum";
    admin_out_field(" Connections:              ",
                    Shown{shown, admin_json_object({{"Count", JsonValue::number(*connections)},
                                                    {"Maximum", limited ? JsonValue::number(*maximum) : JsonValue()}})});
  }
  admin_out_field(" Sessions:                 ", count("sessnum"));
  admin_out_field(" Producers:                ", count("prodnum"));
  admin_out_field(" Consumers:                ", count("consnum"));
  admin_out_field(" Durables:                 ", count("durablenum"));
  // The log size appears only when logsize is present; a logmaxsize of 0 means no limit.
  if (std::optional<std::int64_t> logSize = admin_number(reply, "logsize")) {
    printLimit(" Log File Size:            ", *logSize, admin_long(reply, "logmaxsize"));
  }
  admin_out_field(" Pending Messages:         ", count("pendcount"));
  admin_out_field(" Pending Message Size:     ", size("pendsize"));
  printLimit(" Message Memory Usage:     ", admin_long(reply, "msgmem"), admin_long(reply, "maxmsgmem"));
  admin_out_field(" Message Memory Pooled:    ", size("msgmempooled"));
  admin_out_field(" Synchronous Storage:      ", size("syncsize"));
  admin_out_field(" Asynchronous Storage:     ", size("asyncsize"));
  bool fsync = admin_bool(reply, "enabfsync").value_or(false);
  admin_out_field(" Fsync for Sync Storage:   ", admin_shown_bool(fsync, fsync ? "enabled" : "disabled"));

  // The rates line up their numbers and sizes in columns of their own.
  std::string inCount = std::to_string(admin_long(reply, "inrm"));
  std::string outCount = std::to_string(admin_long(reply, "outrm"));
  std::string inSize = admin_size_text(admin_long(reply, "inrb"));
  std::string outSize = admin_size_text(admin_long(reply, "outrb"));
  // The widths come from the longer of the inbound and outbound texts so that both rate lines
  // align. For example, counts 1200 and 5 pad the 5 to 4 characters.
  int countWidth = static_cast<int>(std::max(inCount.size(), outCount.size()));
  int sizeWidth = static_cast<int>(std::max(inSize.size(), outSize.size()));
  auto padded = [](const std::string& value, int width) {
    // Pads on the right only; a value already at or past the width is left as it is.
    return value + std::string(static_cast<std::size_t>(std::max(0, width - static_cast<int>(value.size()))), ' ');
  };
  auto rate = [&](const char* prefix, const char* msgs, const char* bytes, const std::string& n,
                  const std::string& b) {
    std::string shown = padded(n, countWidth) + " msgs/sec,  " + padded(b, sizeWidth) + " per second";
    // The JSON holds the raw message and byte rates, not the padded text.
    admin_out_field(prefix, Shown{shown, admin_json_object({{"Msgs", JsonValue::number(admin_long(reply, msgs))},
                                                            {"Bytes", JsonValue::number(admin_long(reply, bytes))}})});
  };
  rate(" Inbound Message Rate:     ", "inrm", "inrb", inCount, inSize);
  rate(" Outbound Message Rate:    ", "outrm", "outrb", outCount, outSize);
  std::string readRate = admin_size_text(admin_long(reply, "dbrb"));
  std::string writeRate = admin_size_text(admin_long(reply, "dbwb"));
  // The disk read and write rates are padded to a shared width so that the two lines align.
  int diskWidth = static_cast<int>(std::max(readRate.size(), writeRate.size()));
  admin_out_field(" Disk Read Rate:           ",
                  admin_shown_number(admin_long(reply, "dbrb"), padded(readRate, diskWidth) + " per second"));
  admin_out_field(" Disk Write Rate:          ",
                  admin_shown_number(admin_long(reply, "dbwb"), padded(writeRate, diskWidth) + " per second"));
  printUptime(reply);

  std::int64_t clientTrace = admin_long(reply, "clitrc");
  // The Client Trace line appears only at level 1 or above. Only the first present of user, client
  // id and connection id is named as the filter.
  if (clientTrace >= 1) {
    std::string filter;
    if (const char* user = admin_string(reply, "clitrcuser")) {
      filter = std::string("user=") + user;
    } else if (const char* id = admin_string(reply, "clitrcclientid")) {
      filter = std::string("clientid=") + id;
    } else if (std::optional<std::int64_t> conn = admin_number(reply, "clitrcconnid")) {
      filter = "connid=" + std::to_string(*conn);
    }
    // Level 1 is stdout; any higher level is stderr.
    const char* target = clientTrace == 1 ? "stdout" : "stderr";
    admin_out_field(" Client Trace:             ",
                    Shown{std::string("enabled target=") + target + " " + filter,
                          admin_json_object({{"Target", JsonValue::string(target)},
                                             {"Filter", filter.empty() ? JsonValue() : JsonValue::string(filter)}})});
  }
  return 0;
}

int admin_print_config(vexaMsg, vexaMsg reply, int) {
  if (admin_reply_failed(admin_reply_status(reply))) return VEXA_EXCEPTION;
  // The main configuration file line appears only when the reply carries config, and it comes
  // before any section.
  if (const char* config = admin_string(reply, "config")) {
    admin_out_printf("# Main configuration file: '%s'\n", config);
    admin_out_json_field("Main configuration file", admin_shown(config));
  }
  // Sections are opened in this order, and each section call closes the previous JSON object.
  section("server name");
  line(reply, "server");
  section("configuration files");
  for (const char* key : {"users", "groups", "topics", "queues", "acl_list", "factories", "routes", "bridges",
                          "transports", "kavdxcm", "durables"}) {
    line(reply, key);
  }
  section("server database");
  line(reply, "store");
  line(reply, "storemin", "store_minimum", kSize);
  line(reply, "storemins", "store_minimum_sync", kSize | kPresent);
  line(reply, "storemina", "store_minimum_async", kSize | kPresent);
  line(reply, "storetr", "store_truncate");
  line(reply, "storecrc", "store_crc");
  section("listen ports");
  // Listen ports run listen0, listen1, and so on until the first missing key, each printed under
  // the display name listen.
  for (int i = 0;; ++i) {
    std::string key = "listen" + std::to_string(i);
    if (!present(reply, key.c_str())) break;
    line(reply, key.c_str(), "listen");
  }
  section("settings");
  line(reply, "maxconns", "max_connections");
  line(reply, "maxmsgmem", "max_msg_memory", kSize);
  line(reply, "reservemem", "reserve_memory", kSize);
  line(reply, "msgpoolblocksize", "msg_pool_block_size", kPresent);
  line(reply, "msgpoolsize", "msg_pool_size", kPresent);
  line(reply, "msgswap", "msg_swapping");
  line(reply, "enabfsync", "use_fsync");
  line(reply, "authorization");
  userAuthLine(reply);
  line(reply, "routing");
  line(reply, "rrrate", "route_recover_interval", kSize);
  line(reply, "rrcount", "route_recover_count");
  line(reply, "flow_control");
  npsendLine(reply);
  line(reply, "shbs", "server_heartbeat_server");
  line(reply, "stms", "server_timeout_server_connection");
  line(reply, "chbs", "client_heartbeat_server");
  line(reply, "stmc", "server_timeout_client_connection");
  line(reply, "shbc", "server_heartbeat_client");
  line(reply, "ctms", "client_timeout_server_connection");
  section("message tracking");
  line(reply, "trackmsgids", "track_message_ids");
  line(reply, "trackcorids", "track_correlation_ids");
  section("server tracing parameters");
  line(reply, "logfile");
  line(reply, "logmaxsize", "logfile_max_size", kSize);
  traceLine(reply, "logtrace", "log_trace");
  traceLine(reply, "contrace", "console_trace");
  clientTraceLine(reply);
  section("statistics settings");
  line(reply, "srvrate", "server_rate_interval");
  line(reply, "statistics");
  // detstat is printed only when present, using the text from admin_detailed_statistics_text.
  if (std::optional<std::int64_t> detail = admin_number(reply, "detstat")) {
    valueLine("detailed_statistics", admin_detailed_statistics_text(static_cast<std::int32_t>(*detail)));
  }
  line(reply, "statrate", "rate_interval");
  line(reply, "statclean", "statistics_cleanup_interval");
  line(reply, "maxstat", "max_stat_memory", kSize);
  section("fault-tolerant setup");
  line(reply, "ft_active");
  line(reply, "ft_heartbeat");
  line(reply, "ft_activation");
  line(reply, "ftrecontime", "ft_reconnect_timeout");
  line(reply, "ft_failover_reread");
  // The FT SSL lines use the ft_ prefix and stay inside the fault-tolerant section.
  if (vexaMsg ftSsl = admin_map(reply, "ftSSL")) sslLines(ftSsl, "ft_");
  section("external transport setup");
  line(reply, "dxtport", "kavdx_transports");
  line(reply, "qktport", "kavqk_transports");
  // The server SSL and LDAP sections are printed only when their nested maps exist.
  if (vexaMsg ssl = admin_map(reply, "SSL")) {
    section("server SSL setup");
    line(ssl, "ssldhsize", "ssl_dh_size");
    line(ssl, "sslclientcert", "ssl_require_client_cert");
    line(ssl, "sslusecertname", "ssl_use_cert_username");
    line(ssl, "sslcertspecname", "ssl_cert_user_specname");
    sslLines(ssl, "");
  }
  if (vexaMsg ldap = admin_map(reply, "LDAP")) {
    section("server LDAP setup");
    static constexpr std::pair<const char*, const char*> kLdap[] = {
        {"ldapurl", "ldap_url"},
        {"ldapprinc", "ldap_principal"},
        {"ldapuclass", "ldap_user_class"},
        {"ldapunmatr", "ldap_user_attribute"},
        {"ldapubasedn", "ldap_user_base_dn"},
        {"ldapuscope", "ldap_user_scope"},
        {"ldapunmfilt", "ldap_user_filter"},
        {"ldapalufilt", "ldap_all_users_filter"},
        {"ldapgbasedn", "ldap_group_base_dn"},
        {"ldapgscope", "ldap_group_scope"},
        {"ldapgnmfilt", "ldap_group_filter"},
        {"ldapalgfilt", "ldap_all_groups_filter"},
        {"ldapsgclass", "ldap_static_group_class"},
        {"ldapsgnmatr", "ldap_static_group_attribute"},
        {"ldapsmematr", "ldap_static_member_attribute"},
        {"ldapsgmfilt", "ldap_static_group_member_filter"},
        {"ldapdgclass", "ldap_dynamic_group_class"},
        {"ldapdgnmatr", "ldap_dynamic_group_attribute"},
        {"ldapdmuatr", "ldap_dynamic_member_url_attribute"},
        {"ldapcache", "ldap_cache_enabled"},
        {"ldapcttl", "ldap_cache_ttl"},
        {"ldapconntp", "ldap_conn_type"},
        {"ldapcafile", "ldap_tls_cacert_file"},
        {"ldapcadir", "ldap_tls_cacert_dir"},
        {"ldapcert", "ldap_tls_cert_file"},
        {"ldapkey", "ldap_tls_key_file"},
        {"ldapcipher", "ldap_tls_ciphers"},
        {"ldaprand", "ldap_tls_rand_file"},
    };
    // Each LDAP key is printed under its configuration name, and an absent key prints with empty
    // text.
    for (const auto& [key, display] : kLdap) line(ldap, key, display);
  }
  // Closes the JSON object of the last section that was opened.
  endSection();
  return 0;
}

int admin_print_buffers(vexaMsg, vexaMsg reply, int) {
  if (admin_reply_failed(admin_reply_status(reply))) return VEXA_EXCEPTION;
  // Values right-aligned in nine columns; counts end with two blanks.
  auto aligned = [](std::int64_t value, const std::string& text) {
    // Every value is right-aligned in nine columns, and the JSON keeps the number.
    char cell[64];
    std::snprintf(cell, sizeof cell, "%9s", text.c_str());
    return admin_shown_number(value, cell);
  };
  auto count = [&](const char* field) {
    std::int64_t value = admin_long(reply, field);
    // Counts get two trailing blanks before alignment, so 512 becomes four blanks, then 512, then
    // two blanks.
    return aligned(value, std::to_string(value) + "  ");
  };
  auto bytes = [&](const char* field) {
    std::int64_t value = admin_long(reply, field);
    return aligned(value, admin_byte_text(value));
  };
  admin_out_field(" Message Pool Size:          ", count("mpls"));
  admin_out_field(" Socket Blind Read Size:     ", bytes("sbrs"));
  admin_out_field(" Socket Receive Buffer Size: ", bytes("srbs"));
  admin_out_field(" Socket Send Buffer Size:    ", bytes("ssbs"));
  admin_out_field(" Maximum Disk Batch Size:    ", bytes("mdbs"));
  admin_out_field(" Maximum Disk Batch Count:   ", count("mdbc"));
  return 0;
}
