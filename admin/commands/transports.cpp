// Transports to the maker's other messaging products, and the DXCM listeners
// and ledger.
#include "commands/builders.h"
#include "commands/request_fields.h"
#include "console/shell.h"
#include "text/fields.h"
#include "text/output.h"
#include "text/words.h"

#include "vexa/status.h"

#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

namespace {

// This id tells the shared listener printer that the command was a create. Any other id is handled
// as a delete.
constexpr int kCreateListener = 104;
// Each buffer holds up to 255 characters plus the terminator.
constexpr std::size_t kNameSize = 256;  // transport names, listener words and patterns: at most 255
// Type codes as they appear in the reply's type fields. kindName turns them into labels, and
// anything else shows as "UNKNOWN".
constexpr int kDx = 1;
constexpr int kDxcm = 2;
constexpr int kQk = 3;

// A missing field reads as an empty string, so callers can concatenate the result freely.
std::string text(vexaMsg map, const char* name) {
  const char* value = admin_string(map, name);
  return value != nullptr ? value : "";
}

const char* kindName(std::int64_t type) {
  switch (type) {
    case kDx:
      return "DX";
    case kDxcm:
      return "DXCM";
    case kQk:
      return "QK";
    default:
      return "UNKNOWN";
  }
}

// Reads one word and advances rest past it. An empty or unreadable word prints the error, and the
// caller returns VEXA_EXCEPTION.
bool readTransportName(const char*& rest, char (&name)[kNameSize]) {
  if (admin_next_word(rest, name, sizeof name) == 0 && name[0] != '\0') return true;
  std::puts("Error: Transport name not specified or too long");
  return false;
}

}  // namespace

// ---- Builders -------------------------------------------------------------------

int admin_build_show_transports(const CommandSpec& spec, const char*, int&, vexaMsg request) {
  // The listing takes no arguments. It sends only a details property set to false.
  RequestFields fields(request);
  fields.boolProperty("details", false);
  return fields.finish(spec.code);
}

int admin_build_show_transport(const CommandSpec& spec, const char* rest, int&, vexaMsg request) {
  char name[kNameSize];
  if (!readTransportName(rest, name)) return VEXA_EXCEPTION;
  RequestFields fields(request);
  fields.string("tport", name);
  return fields.finish(spec.code);
}

int admin_build_dxcm_listener(const CommandSpec& spec, const char* rest, int&, vexaMsg request) {
  // The words start zeroed, so any word not read stays empty.
  char words[3][kNameSize] = {};
  const char* failures[3] = {"Invalid first argument (transport or name)", "Invalid second argument (name or subject)",
                             "Invalid third argument (subject)"};
  int count = 0;
  // The first two words are required. A missing third word ends parsing only when it is truly
  // absent. A malformed or too-long third word (INVALID_FIELD or INSUFFICIENT_BUFFER) is refused.
  // A null rest counts as absent.
  for (int i = 0; i < 3; ++i) {
    int rc = rest != nullptr ? admin_next_word(rest, words[i], sizeof words[i]) : VEXA_NOT_FOUND;
    bool missing = rc != 0 || words[i][0] == '\0';
    if (missing && (i < 2 || rc == VEXA_INVALID_FIELD || rc == VEXA_INSUFFICIENT_BUFFER)) {
      std::puts(failures[i]);
      return VEXA_INVALID_ARG;
    }
    if (missing) break;
    ++count;
  }
  RequestFields fields(request);
  // The last two words are always name and subject. "t1 L1 a.b" sends tport t1, name L1 and dest
  // a.b, while "L1 a.b" sends only name and dest. count is at least 2 here.
  if (count == 3) fields.string("tport", words[0]);
  fields.string("name", words[count - 2]);
  fields.string("dest", words[count - 1]);
  return fields.finish(spec.code);
}

int admin_build_show_ledger(const CommandSpec& spec, const char* rest, int&, vexaMsg request) {
  char name[kNameSize];
  if (!readTransportName(rest, name)) return VEXA_EXCEPTION;
  char pattern[kNameSize] = {};
  // The subject pattern is optional and defaults to ">". A word that cannot be read is refused.
  if (rest != nullptr && admin_next_word(rest, pattern, sizeof pattern) != 0) {
    std::puts("Invalid dxcm subject pattern");
    return VEXA_EXCEPTION;
  }
  RequestFields fields(request);
  fields.stringProperty("tport", name);
  fields.stringProperty("pattern", pattern[0] != '\0' ? pattern : ">");
  return fields.finish(spec.code);
}

// ---- Printers ---------------------------------------------------------------------

int admin_print_listener_result(vexaMsg request, vexaMsg reply, int id) {
  ReplyStatus result = admin_reply_status(reply);
  std::string who;
  // The label comes from the request. It reads "'t1' 'L1' 'a.b'", with the transport part omitted
  // when none was sent.
  if (admin_string(request, "tport") != nullptr) who = "'" + text(request, "tport") + "' ";
  who += "'" + text(request, "name") + "' '" + text(request, "dest") + "'";
  const char* what = who.c_str();
  if (id == kCreateListener) {
    if (result.status == VEXA_OK) {
      admin_echo("dxcmlistener %s has been created\n", what);
      return 0;
    }
    if (result.status == VEXA_ALREADY_EXISTS) {
      std::printf("Error: dxcmlistener %s already exists\n", what);
      return result.status;
    }
  } else {
    if (result.status == VEXA_OK) {
      // A delete that returns OK but found false prints "not found" and still returns 0. A
      // NOT_FOUND status instead prints an error and returns the status.
      if (admin_bool_property(reply, "found").value_or(true)) {
        admin_echo("dxcmlistener %s has been deleted\n", what);
      } else {
        admin_echo("dxcmlistener %s not found\n", what);
      }
      return 0;
    }
    if (result.status == VEXA_NOT_FOUND) {
      admin_echo("Error: dxcmlistener %s not found\n", what);
      return result.status;
    }
  }
  // Any other status, for create or delete, prints the server's error text.
  std::printf("Error: %s\n", result.err.c_str());
  return result.status;
}

int admin_print_transports(vexaMsg, vexaMsg reply, int) {
  ReplyStatus result = admin_reply_status(reply);
  if (admin_reply_failed(result)) return result.status;
  std::vector<std::pair<std::string, std::int64_t>> transports;
  // Transports arrive as tport_0, tport_1, and so on. Reading stops at the first missing index,
  // and each type comes from the matching type_ field.
  for (int i = 0;; ++i) {
    const char* name = admin_string(reply, ("tport_" + std::to_string(i)).c_str());
    if (name == nullptr) break;
    transports.emplace_back(name, admin_long(reply, ("type_" + std::to_string(i)).c_str()));
  }
  admin_out_begin_list(nullptr);
  // An empty result still opens and closes the list, so JSON output gets an empty array.
  if (transports.empty()) {
    admin_out_text("No transports found\n");
    admin_out_end_list();
    return 0;
  }
  // Transports are ordered by byte-wise name and then by type code.
  std::stable_sort(transports.begin(), transports.end(), [](const auto& a, const auto& b) {
    int order = std::strcmp(a.first.c_str(), b.first.c_str());
    return order != 0 ? order < 0 : a.second < b.second;
  });
  // The column is at least 15 wide, enough for the "Transport name" heading, and grows to fit the
  // longest name.
  int width = 15;
  for (const auto& t : transports) width = std::max(width, static_cast<int>(t.first.size()));
  admin_out_printf("  %-*s %s\n", width, "Transport name", "Type");
  for (const auto& [name, type] : transports) {
    admin_out_printf("  %-*s %s\n", width, name.c_str(), kindName(type));
    // Each row also becomes an object holding the same two values.
    admin_out_begin_object();
    admin_out_json_field("Transport name", admin_shown(name));
    admin_out_json_field("Type", admin_shown(kindName(type)));
    admin_out_end_object();
  }
  admin_out_end_list();
  return 0;
}

namespace {

void line(const char* label, const Shown& value) {
  char prefix[64];
  // The label is padded to 32 columns and followed by " = ", so the values line up.
  std::snprintf(prefix, sizeof prefix, "%-32s = ", label);
  admin_out_field(prefix, value);
}

void line(const char* label, const std::string& value) { line(label, admin_shown(value)); }

Shown flagShown(bool on) { return admin_shown_bool(on, on ? "enabled" : "disabled"); }

// A missing flag field shows as "disabled".
Shown enabled(vexaMsg map, const char* field) { return flagShown(admin_bool(map, field).value_or(false)); }

// Only codes 1, 2 and 22 have names. Any other code shows as "Unknown".
std::string deliveryMode(std::int64_t mode) {
  switch (mode) {
    case 1:
      return "NON_PERSISTENT";
    case 2:
      return "PERSISTENT";
    case 22:
      return "RELIABLE";
    default:
      return "Unknown";
  }
}

// The name of a numbered choice, or "unknown".
std::string choice(vexaMsg map, const char* field, std::initializer_list<const char*> names) {
  // The default of -1 makes a missing field "unknown". Otherwise the value indexes names, so dm=2
  // gives "gmd_all". Values past the end are also "unknown".
  std::int64_t value = admin_long(map, field, -1);
  if (value < 0 || value >= static_cast<std::int64_t>(names.size())) return "unknown";
  return *(names.begin() + value);
}

}  // namespace

int admin_print_transport(vexaMsg request, vexaMsg reply, int) {
  ReplyStatus result = admin_reply_status(reply);
  if (admin_reply_failed(result)) return VEXA_EXCEPTION;
  std::string name = text(request, "tport");
  // Here a missing "found" means not found, unlike the other printers. The failure is reported
  // through admin_out_failure, yet 0 is returned.
  if (!admin_bool_property(reply, "found").value_or(false)) {
    admin_out_failure(VEXA_NOT_FOUND, "Transport '" + name + "' not found");
    return 0;
  }
  std::int64_t type = admin_long(reply, "type");
  line(" Transport", name);
  line(" Type", kindName(type));
  line(" Topic Import Delivery Mode", deliveryMode(admin_long(reply, "ti")));
  line(" Queue Import Delivery Mode", deliveryMode(admin_long(reply, "qi")));
  // Bit 0 of ef is headers and bit 1 is properties, so ef=3 shows both as enabled.
  std::int64_t exports = admin_long(reply, "ef");
  line(" Export Headers", flagShown((exports & 1) != 0));
  line(" Export Properties", flagShown((exports & 2) != 0));
  if (type == kDxcm) {
    line(" Parent Transport", text(reply, "rn"));
    line(" KAVDX CM Name", text(reply, "cn"));
    line(" KAVDX CM Ledger", text(reply, "ln"));
    line(" KAVDX CM Sync Ledger", enabled(reply, "sl"));
    line(" KAVDX CM Request Old", enabled(reply, "ro"));
    vexaMsgField field{};
    double limit = 0;
    // The limit is used only when "dt" is a double. Any other type leaves it at 0.
    if (vexaMapMsg_GetField(reply, "dt", &field) == VEXA_OK && field.type == VEXA_FIELD_TYPE_DOUBLE) {
      limit = field.data.doubleValue;
    }
    // Seconds with three decimals: in JSON, milliseconds.
    char seconds[64];
    std::snprintf(seconds, sizeof seconds, "%.3f", limit);
    // The text shows seconds to three decimals, and JSON gets milliseconds rounded half away from
    // zero. A limit of 0.25 shows "0.250" and 250.
    line(" KAVDX CM Default Time Limit", admin_shown_number(static_cast<std::int64_t>(limit * 1000.0 + (limit < 0 ? -0.5 : 0.5)), seconds));
    line(" KAVDX CM Explicit Config Only", enabled(reply, "ec"));
  } else if (type == kDx) {
    line(" KAVDX Service", text(reply, "s"));
    line(" KAVDX Network", text(reply, "n"));
    line(" KAVDX Daemon", text(reply, "d"));
  } else if (type == kQk) {
    line(" KAVQK Server Names", text(reply, "sn"));
    line(" KAVQK Project", text(reply, "p"));
    line(" KAVQK Username", text(reply, "u"));
    line(" KAVQK Delivery Mode", choice(reply, "dm", {"best_effort", "gmd_some", "gmd_all", "ordered"}));
    line(" KAVQK Load Balancing Mode", choice(reply, "lb", {"none", "round_robin", "weighted", "sorted"}));
    line(" KAVQK Override LB Mode", enabled(reply, "olb"));
    line(" KAVQK GMD File Delete", enabled(reply, "gd"));
    line(" KAVQK Subscribe Mode", choice(reply, "sm", {"exact", "all"}));
    line(" KAVQK Import QK Headers", choice(reply, "ish", {"none", "type_num", "all"}));
    line(" KAVQK Preserve GMD", choice(reply, "pm", {"never", "always", "receivers"}));
  }
  return 0;
}

int admin_print_listeners(vexaMsg, vexaMsg reply, int) {
  ReplyStatus result = admin_reply_status(reply);
  if (admin_reply_failed(result)) return result.status;
  std::vector<std::tuple<std::string, std::string, std::string>> listeners;
  // Listener fields have no underscore (tport0, name0, dest0). Reading stops at the first index
  // missing any one of the three.
  for (int i = 0;; ++i) {
    std::string n = std::to_string(i);
    const char* transport = admin_string(reply, ("tport" + n).c_str());
    const char* name = admin_string(reply, ("name" + n).c_str());
    const char* subject = admin_string(reply, ("dest" + n).c_str());
    if (transport == nullptr || name == nullptr || subject == nullptr) break;
    listeners.emplace_back(transport, name, subject);
  }
  admin_out_begin_list(nullptr);
  if (listeners.empty()) {
    admin_out_text("No dxcm listeners found\n");
    admin_out_end_list();
    return 0;
  }
  // Tuples sort by transport, then by name, then by subject.
  std::stable_sort(listeners.begin(), listeners.end());
  int transportWidth = 15;
  // The minimum widths fit the headings "Transport name" and "Listener name". Both grow to fit the
  // longest entry.
  int nameWidth = 18;
  for (const auto& [transport, name, subject] : listeners) {
    transportWidth = std::max(transportWidth, static_cast<int>(transport.size()));
    nameWidth = std::max(nameWidth, static_cast<int>(name.size()));
  }
  admin_out_printf("  %-*s %-*s %s\n", transportWidth, "Transport name", nameWidth, "Listener name", "Subject");
  for (const auto& [transport, name, subject] : listeners) {
    admin_out_printf("  %-*s %-*s %s\n", transportWidth, transport.c_str(), nameWidth, name.c_str(), subject.c_str());
    admin_out_begin_object();
    admin_out_json_field("Transport name", admin_shown(transport));
    admin_out_json_field("Listener name", admin_shown(name));
    admin_out_json_field("Subject", admin_shown(subject));
    admin_out_end_object();
  }
  admin_out_end_list();
  return 0;
}

int admin_print_ledger(vexaMsg, vexaMsg reply, int) {
  // The ledger reply keeps its status as a property. Without it the reply is treated as malformed.
  std::optional<std::int32_t> status = admin_int_property(reply, "status");
  if (!status) {
    admin_out_failure(VEXA_EXCEPTION, "Malformed response from server");
    return VEXA_EXCEPTION;
  }
  // A non-zero status is reported with the server's err text and returned as the command result.
  if (*status != 0) {
    const char* err = admin_string_property(reply, "err");
    admin_out_failure(*status, err != nullptr ? err : "");
    return *status;
  }
  const char* patternText = admin_string_property(reply, "pattern");
  std::string pattern = patternText != nullptr ? patternText : "<unknown>";
  int rc = VEXA_OK;
  // Each field of the reply that is itself a map is taken as one subject. Other fields are
  // skipped.
  std::optional<std::vector<std::string>> names = admin_field_names(reply, rc);
  if (!names) {
    admin_out_error(rc, vexaStatus_GetText(static_cast<vexa_status>(rc)));
    return rc;
  }
  std::vector<vexaMsg> subjects;
  for (const std::string& field : *names) {
    vexaMsg subject = admin_map(reply, field.c_str());
    if (subject != nullptr) subjects.push_back(subject);
  }
  // In JSON an array of subjects, each with its listeners.
  admin_out_begin_list(nullptr);
  if (subjects.empty()) {
    // When no subject matches, the pattern is echoed: the one the server reports, or "<unknown>".
    admin_out_printf("No dxcm subjects found matching pattern '%s'\n", pattern.c_str());
    admin_out_end_list();
    return 0;
  }
  // Subjects are ordered byte-wise by their "s" name.
  std::stable_sort(subjects.begin(), subjects.end(),
                   [](vexaMsg a, vexaMsg b) { return std::strcmp(text(a, "s").c_str(), text(b, "s").c_str()) < 0; });
  for (vexaMsg subject : subjects) {
    admin_out_begin_object();
    auto lastSent = static_cast<std::uint64_t>(admin_long(subject, "ls"));
    auto stored = static_cast<unsigned>(admin_int(subject, "tm"));
    auto size = static_cast<unsigned>(admin_int(subject, "ts"));
    admin_out_field(" Subject: ", admin_shown(text(subject, "s")));
    // Sequence numbers are unsigned 64-bit: beyond the signed range JSON has
    // their decimal digits as a number all the same.
    admin_out_field("   seq num of last sent msg:   ",
                    Shown{std::to_string(lastSent), JsonValue::decimal(std::to_string(lastSent))});
    admin_out_field("   total msgs stored:          ", admin_shown_number(stored, std::to_string(stored) + " msgs"));
    admin_out_field("   total size:                 ", admin_shown_number(size, std::to_string(size) + " bytes"));
    admin_out_text("   listeners:\n");
    admin_out_begin_list("listeners");
    struct Listener {
      std::string name;
      std::uint64_t confirmed;
      bool marked;
    };
    std::vector<Listener> listeners;
    // Listeners arrive as n_0, lc_0, d_0, and so on. Reading stops at the first missing name, and
    // a missing mark counts as unmarked.
    for (int i = 0;; ++i) {
      std::string n = std::to_string(i);
      const char* name = admin_string(subject, ("n_" + n).c_str());
      if (name == nullptr) break;
      listeners.push_back({name, static_cast<std::uint64_t>(admin_long(subject, ("lc_" + n).c_str())),
                           admin_bool(subject, ("d_" + n).c_str()).value_or(false)});
    }
    // A subject with no listeners still closes its empty list and then its object, in that order,
    // before moving to the next subject.
    if (listeners.empty()) {
      admin_out_text("     <no dxcmlisteners found>\n");
      admin_out_end_list();
      admin_out_end_object();
      continue;
    }
    std::stable_sort(listeners.begin(), listeners.end(),
                     [](const Listener& a, const Listener& b) { return std::strcmp(a.name.c_str(), b.name.c_str()) < 0; });
    int width = 25;
    for (const Listener& l : listeners) width = std::max(width, static_cast<int>(l.name.size()));
    // Both header columns match the row layout below. The sequence-number column is fixed at 17
    // wide.
    admin_out_printf("     %-*s %-*s\n", width, "name", 17, "last conf seq num");
    for (const Listener& l : listeners) {
      // A marked listener is flagged with "*" in the margin before its name.
      admin_out_printf("   %s %-*s %*" PRIu64 "\n", l.marked ? "*" : " ", width, l.name.c_str(), 17, l.confirmed);
      admin_out_begin_object();
      admin_out_json_field("marked", admin_shown_bool(l.marked, ""));
      admin_out_json_field("name", admin_shown(l.name));
      admin_out_json_field("last conf seq num",
                           Shown{"", JsonValue::decimal(std::to_string(l.confirmed))});
      admin_out_end_object();
    }
    admin_out_end_list();
    admin_out_end_object();
  }
  admin_out_end_list();
  return 0;
}
