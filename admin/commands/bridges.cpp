// Bridges: create, delete and show the bridges from one destination to others.
#include "commands/builders.h"
#include "commands/request_fields.h"
#include "console/shell.h"
#include "text/fields.h"
#include "text/output.h"
#include "text/words.h"

#include "vexa/internal/text.h"
#include "vexa/status.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Destination type codes. They are sent in the "st"/"tt" fields and compared against each reply
// entry's "dt".
constexpr int kQueue = 1;
constexpr int kTopic = 2;
// Command id of create bridge. It also picks which messages admin_print_bridge_result prints.
constexpr int kCreateBridge = 140;

constexpr std::size_t kWordSize = 32256;      // bridge words: at most 32255 characters
constexpr std::size_t kKeySize = 16;          // name of name=value and the type: at most 15
constexpr std::size_t kDestinationSize = 255; // destination names: at most 254
constexpr std::size_t kFilterNameSize = 32;   // type= of show bridges: at most 31
constexpr std::size_t kFilterValueSize = 256; // and its value: at most 255
// Buffer for the single words of show bridges and show bridge. A word of 256 characters or more
// makes admin_next_word fail, and the builder then reports invalid parameters.
constexpr std::size_t kPatternSize = 256;
// The name column is never narrower than this, so the "Source Name" and "Target Name" headings
// always fit.
constexpr int kMinNameColumn = 15;

// "topic"/"t" 2, "queue"/"q" 1, anything else 0.
int destinationType(const std::string& word) {
  if (admin_same_word(word.c_str(), "topic") || admin_same_word(word.c_str(), "t")) return kTopic;
  if (admin_same_word(word.c_str(), "queue") || admin_same_word(word.c_str(), "q")) return kQueue;
  return 0;
}

// Splits at the first "="; false when it is missing or a part is out of bounds.
bool split(const std::string& word, std::size_t keyLimit, std::size_t valueLimit, std::string& key,
           std::string& value) {
  // Only the first "=" splits the word, so later ones stay in the value: "selector=a=b" gives key
  // "selector" and value "a=b". An empty key is accepted here; callers that need a name check for
  // it themselves.
  std::size_t equals = word.find('=');
  if (equals == std::string::npos) return false;
  key = word.substr(0, equals);
  value = word.substr(equals + 1);
  return key.size() <= keyLimit && value.size() <= valueLimit;
}

// A bridge end "<type>:<name>" or "<type>=<name>".
bool readEnd(std::string value, int& type, std::string& name) {
  // Only the first ':' becomes '='. `value` is taken by copy, so the caller's word is not changed.
  // Example: "topic:orders" becomes "topic=orders", giving type 2 and name "orders". The type word
  // may be up to 15 characters and the name up to 254.
  std::size_t colon = value.find(':');
  if (colon != std::string::npos) value[colon] = '=';
  std::string kind;
  if (!split(value, kKeySize - 1, kDestinationSize - 1, kind, name)) return false;
  type = destinationType(kind);
  return type != 0 && !kind.empty() && !name.empty();
}

}  // namespace

// ---- Builders -------------------------------------------------------------------

int admin_build_bridge(const CommandSpec& spec, const char* rest, int& id, vexaMsg request) {
  // Create is told apart from delete by the command id alone. Only create accepts `selector`; for
  // any other id a `selector=` word is a syntax error.
  bool create = id == kCreateBridge;
  std::vector<char> word(kWordSize);
  // Field writes that fail are not checked inside the loop. `fields.status()` is read once after
  // parsing, so syntax errors are still found first.
  RequestFields fields(request);
  // One flag per parameter kind. They catch duplicates, and after the loop they show whether
  // source and target were given.
  bool source = false;
  bool target = false;
  bool selector = false;
  while (rest != nullptr) {
    if (admin_next_word(rest, word.data(), word.size()) != 0) {
      std::puts("Error: syntax error or parameter too long");
      return VEXA_EXCEPTION;
    }
    // An empty word means the end of the line.
    if (word[0] == '\0') break;
    std::string key;
    std::string value;
    // The key may be at most 15 characters and must not be empty. The value bound cannot be
    // exceeded, because the whole word already fit in kWordSize.
    if (!split(word.data(), kKeySize - 1, kWordSize, key, value) || key.empty()) {
      std::puts("Error: syntax error");
      return VEXA_EXCEPTION;
    }
    // Here "t" means target. In destinationType the same letter means topic.
    bool isSource = admin_same_word(key.c_str(), "source") || admin_same_word(key.c_str(), "s");
    bool isTarget = admin_same_word(key.c_str(), "target") || admin_same_word(key.c_str(), "t");
    bool isSelector = create && admin_same_word(key.c_str(), "selector");
    if (!isSource && !isTarget && !isSelector) {
      std::puts("Error: syntax error");
      return VEXA_EXCEPTION;
    }
    // The three key tests cannot overlap, so `seen` refers to the flag of the one kind that
    // matched.
    bool& seen = isSource ? source : isTarget ? target : selector;
    if (seen) {
      std::printf("Error: duplicate %s parameter\n", isSource ? "source" : isTarget ? "target" : "selector");
      return VEXA_EXCEPTION;
    }
    seen = true;
    if (isSelector) {
      // A quoted selector loses its quotes.
      std::vector<char> selectorText(value.begin(), value.end());
      // A vector built from the string has no terminator, and _parse_RemoveQuotes edits a C string
      // in place. The NUL is added first for that reason.
      selectorText.push_back('\0');
      vex::_parse_RemoveQuotes(selectorText.data());
      fields.string("sel", selectorText.data());
      continue;
    }
    int type = 0;
    std::string name;
    if (!readEnd(value, type, name)) {
      std::printf("Error: syntax error in %s destination parameter\n", isSource ? "source" : "target");
      return VEXA_EXCEPTION;
    }
    // Source ends go to "st"/"sn" and target ends to "tt"/"tn". A repeated end was already
    // rejected, so each pair is written at most once.
    fields.integer(isSource ? "st" : "tt", type);
    fields.string(isSource ? "sn" : "tn", name);
  }
  // A failed field write is reported before any missing-parameter error, with the text of its
  // status.
  if (fields.status() != VEXA_OK) {
    std::printf("Error: unable to build request: %s\n", vexaStatus_GetText(static_cast<vexa_status>(fields.status())));
    return fields.status();
  }
  // When both ends are missing, only the missing source is reported.
  if (!source) {
    std::puts("Error: source destination not specified");
    return VEXA_EXCEPTION;
  }
  if (!target) {
    std::puts("Error: target destination not specified");
    return VEXA_EXCEPTION;
  }
  return fields.finish(spec.code);
}

// The words are an optional "type=<topic|queue>" first, then an optional name pattern. The command
// id is not used.
int admin_build_show_bridges(const CommandSpec& spec, const char* rest, int&, vexaMsg request) {
  char word[kPatternSize];
  if (admin_next_word(rest, word, sizeof word) != 0) {
    std::puts("Error: Invalid parameters");
    return VEXA_EXCEPTION;
  }
  int type = 0;
  // The first five characters are compared as a separate string, so a word shorter than five
  // characters is always taken as the pattern. Example: "type=q" gives key "type", value "q" and
  // type 1. A bare "type=" has an empty value, destinationType returns 0, and the word is
  // rejected.
  if (std::strlen(word) >= 5 && admin_same_word(std::string(word, 5).c_str(), "type=")) {
    std::string key;
    std::string value;
    if (!split(word, kFilterNameSize - 1, kFilterValueSize - 1, key, value) || key.empty()) {
      std::puts("Error: Invalid parameters");
      return VEXA_EXCEPTION;
    }
    type = destinationType(value);
    if (type == 0) {
      std::puts("Error: Invalid 'type' parameter");
      return VEXA_EXCEPTION;
    }
    // After a type filter, the next word, if any, becomes the pattern.
    if (admin_next_word(rest, word, sizeof word) != 0) {
      std::puts("Error: Invalid parameters");
      return VEXA_EXCEPTION;
    }
  }
  RequestFields fields(request);
  // The type property is always sent; 0 means no type filter.
  fields.intProperty("type", type);
  if (word[0] != '\0') fields.stringProperty("pattern", word);
  return fields.finish(spec.code);
}

// Both the type and the destination name are required. The name travels in the same "pattern"
// property that show bridges uses.
int admin_build_show_bridge(const CommandSpec& spec, const char* rest, int&, vexaMsg request) {
  char kind[kPatternSize];
  if (admin_next_word(rest, kind, sizeof kind) != 0 || kind[0] == '\0') {
    std::puts("Error: Missing 'type' parameter");
    return VEXA_EXCEPTION;
  }
  int type = destinationType(kind);
  if (type == 0) {
    std::puts("Error: Invalid 'type' parameter");
    return VEXA_EXCEPTION;
  }
  char name[kPatternSize];
  if (admin_next_word(rest, name, sizeof name) != 0 || name[0] == '\0') {
    std::puts("Error: Missing 'destination-name' parameter");
    return VEXA_EXCEPTION;
  }
  RequestFields fields(request);
  fields.intProperty("type", type);
  fields.stringProperty("pattern", name);
  return fields.finish(spec.code);
}

// ---- Printers ---------------------------------------------------------------------

int admin_print_bridge_result(vexaMsg, vexaMsg reply, int id) {
  // For create, only VEXA_OK counts as success; any other status, including VEXA_NOT_FOUND, falls
  // through to the error line.
  ReplyStatus result = admin_reply_status(reply);
  if (id == kCreateBridge && result.status == VEXA_OK) {
    admin_echo("Bridge has been created\n");
    return 0;
  }
  if (id != kCreateBridge && (result.status == VEXA_OK || result.status == VEXA_NOT_FOUND)) {
    // A reply without "found" counts as found. VEXA_NOT_FOUND prints "Bridge not found" but is
    // still returned as the status, while an OK reply that says not found returns 0.
    if (result.status == VEXA_OK && admin_bool_property(reply, "found").value_or(true)) {
      admin_echo("Bridge has been deleted\n");
    } else {
      admin_echo("Bridge not found\n");
    }
    return result.status;
  }
  std::printf("Error: %s\n", result.err.c_str());
  return result.status;
}

namespace {

// The entries "bridge0".. up to the first missing one, by name (byte-wise), then kind.
std::vector<vexaMsg> bridgeEntries(vexaMsg reply, int& width) {
  std::vector<vexaMsg> entries;
  // Entries are read as "bridge0", "bridge1", … and reading stops at the first missing index, so
  // entries after a gap are not shown.
  for (int i = 0;; ++i) {
    vexaMsg entry = admin_map(reply, ("bridge" + std::to_string(i)).c_str());
    if (entry == nullptr) break;
    entries.push_back(entry);
  }
  auto name = [](vexaMsg entry) {
    const char* dn = admin_string(entry, "dn");
    return std::string(dn != nullptr ? dn : "");
  };
  // Entries sort by "dn" byte-wise, with a missing name counted as "". Ties go by "dt" ascending,
  // which puts queues (1) before topics (2). The stable sort keeps server order for entries equal
  // in both.
  std::stable_sort(entries.begin(), entries.end(), [&](vexaMsg a, vexaMsg b) {
    int order = std::strcmp(name(a).c_str(), name(b).c_str());
    return order != 0 ? order < 0 : admin_int(a, "dt") < admin_int(b, "dt");
  });
  // The width is the byte length of the longest name, but at least kMinNameColumn. Example: names
  // of 8 and 20 bytes give 20.
  width = kMinNameColumn;
  for (vexaMsg entry : entries) width = std::max(width, static_cast<int>(name(entry).size()));
  return entries;
}

// Any "dt" other than 1, including a missing one, is shown as "T".
const char* kindLetter(vexaMsg entry) { return admin_int(entry, "dt") == kQueue ? "Q" : "T"; }

std::string text(vexaMsg map, const char* name) {
  const char* value = admin_string(map, name);
  return value != nullptr ? value : "";
}

}  // namespace

int admin_print_bridges(vexaMsg, vexaMsg reply, int) {
  ReplyStatus result = admin_reply_status(reply);
  if (admin_reply_failed(result)) return result.status;
  int width = 0;
  std::vector<vexaMsg> entries = bridgeEntries(reply, width);
  // The list is opened before the empty check, so "No bridges found" sits inside it and the list
  // is closed on both paths.
  admin_out_begin_list(nullptr);
  if (entries.empty()) {
    admin_out_text("No bridges found\n");
    admin_out_end_list();
    return 0;
  }
  // The two leading spaces stand above each row's kind letter and the space after it.
  admin_out_printf("  %-*s %14s %14s\n", width, "Source Name", "Queue Targets", "Topic Targets");
  for (vexaMsg entry : entries) {
    // Each entry is written twice: once as a text row, and once as an object of named fields
    // carrying the same values.
    admin_out_printf("%s %-*s %14d %14d\n", kindLetter(entry), width, text(entry, "dn").c_str(), admin_int(entry, "qc"),
                     admin_int(entry, "tc"));
    admin_out_begin_object();
    admin_out_json_field("Type", admin_shown(kindLetter(entry)));
    admin_out_json_field("Source Name", admin_shown(text(entry, "dn")));
    admin_out_json_field("Queue Targets", admin_shown_number(admin_int(entry, "qc")));
    admin_out_json_field("Topic Targets", admin_shown_number(admin_int(entry, "tc")));
    admin_out_end_object();
  }
  admin_out_end_list();
  return 0;
}

int admin_print_bridge(vexaMsg, vexaMsg reply, int) {
  ReplyStatus result = admin_reply_status(reply);
  if (admin_reply_failed(result)) return result.status;
  int width = 0;
  std::vector<vexaMsg> entries = bridgeEntries(reply, width);
  if (entries.empty()) {
    // An empty result is a reported not-found failure, but the function still returns 0.
    admin_out_failure(VEXA_NOT_FOUND, "Bridge not found");
    return 0;
  }
  admin_out_printf(" %-*s %4s  %s\n", width, "Target Name", "Type", "Selector");
  admin_out_begin_list(nullptr);
  for (vexaMsg entry : entries) {
    // Each entry here is a bridge target: "dn" is its name, "dt" its type, and "sel" its selector,
    // empty when none.
    admin_out_printf(" %-*s %4s  %s\n", width, text(entry, "dn").c_str(), kindLetter(entry), text(entry, "sel").c_str());
    admin_out_begin_object();
    admin_out_json_field("Target Name", admin_shown(text(entry, "dn")));
    admin_out_json_field("Type", admin_shown(kindLetter(entry)));
    admin_out_json_field("Selector", admin_shown(text(entry, "sel")));
    admin_out_end_object();
  }
  admin_out_end_list();
  return 0;
}
