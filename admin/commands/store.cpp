// The server's housekeeping: compact, show db, rotatelog, updatecrl, fail and
// the hidden show E4VEX.
#include "commands/builders.h"
#include "commands/request_fields.h"
#include "console/shell.h"
#include "text/fields.h"
#include "text/format.h"
#include "text/output.h"
#include "text/words.h"

#include "vexa/internal/mangle.h"
#include "vexa/internal/text.h"
#include "vexa/status.h"

#include <cctype>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>

namespace {

// Store codes act as bit flags: show db tests the 1 bit and the 2 bit separately, so kBothStores
// (1|2) prints both sections, while compact only ever sends 1 or 2.
constexpr int kSynchronous = 1;
constexpr int kAsynchronous = 2;
constexpr int kBothStores = 3;

// Any store word that admin_next_word does not read with a 0 result is reported as "Store type not
// specified" instead of being cut short.
constexpr std::size_t kStoreWordSize = 256;
constexpr std::size_t kTokenSize = 256;       // fail tokens: at most 255 characters
constexpr std::size_t kParamNameSize = 128;   // their names: at most 127
constexpr std::size_t kParamValueSize = 256;  // their values: at most 255
constexpr std::size_t kMarkLimit = 127;
constexpr std::size_t kMangledLimit = 511;
// 102.4 bytes is a tenth of 1024. Free space under it is shown as 0% free and 100% used in
// printStore.
constexpr double kNoFreeSpace = 102.4;  // below 0.1 Kb free counts as none

// 1 or 2 for a store word in any case, 0 for anything else.
int storeOf(const char* word) {
  // The synchronous words are tried first. A single letter is enough: "s" gives 1 and "a" gives 2.
  for (const char* sync : {"synchronous", "sync", "s"}) {
    if (admin_same_word(word, sync)) return kSynchronous;
  }
  for (const char* async : {"asynchronous", "async", "a"}) {
    if (admin_same_word(word, async)) return kAsynchronous;
  }
  return 0;
}

// Prints the rejected word and returns VEXA_EXCEPTION, so a builder can return this call directly.
int invalidStore(const char* word) {
  std::printf("Error: Invalid store '%s'\n", word);
  return VEXA_EXCEPTION;
}

// puts adds the newline, so messages passed here carry none of their own.
int refuse(const char* message) {
  std::puts(message);
  return VEXA_EXCEPTION;
}

}  // namespace

// ---- Builders -------------------------------------------------------------------

int admin_build_compact(const CommandSpec& spec, const char* rest, int&, vexaMsg request) {
  char word[kStoreWordSize];
  // The store word is required. An empty remainder or an unreadable word refuses the command
  // before anything is written into the request.
  if (admin_next_word(rest, word, sizeof word) != 0 || word[0] == '\0') return refuse("Error: Store type not specified");
  int store = storeOf(word);
  if (store == 0) return invalidStore(word);
  // Whatever follows the store word is read as the time limit. For "compact sync 60", store is 1
  // and time is 60. A null or non-numeric remainder only warns, and time is sent as 0.
  std::int64_t seconds = 0;
  if (rest == nullptr || vex::_getNumericValue(rest, &seconds) != VEXA_OK) {
    std::puts("Warning: no time limit on compaction specified");
    seconds = 0;
  }
  // Fields are written only after all checks pass, so a refused command leaves the request
  // untouched.
  RequestFields fields(request);
  fields.integer("store", store);
  fields.longValue("time", seconds);
  return fields.finish(spec.code);
}

int admin_build_show_db(const CommandSpec& spec, const char* rest, int&, vexaMsg request) {
  char word[kStoreWordSize];
  // With no word the request asks for both stores (3). A word that is present must name one store.
  int store = kBothStores;
  if (admin_next_word(rest, word, sizeof word) == 0 && word[0] != '\0') {
    store = storeOf(word);
    if (store == 0) return invalidStore(word);
  }
  RequestFields fields(request);
  fields.integer("store", store);
  return fields.finish(spec.code);
}

// updatecrl takes no arguments, so the remainder is ignored and only the command code is set.
// Failing to set it is reported as out of memory.
int admin_build_updatecrl(const CommandSpec& spec, const char*, int&, vexaMsg request) {
  if (admin_set_code(request, spec.code) != VEXA_OK) {
    std::puts("Error: out of memory");
    return VEXA_NO_MEMORY;
  }
  return 0;
}

namespace {

// The defaults are chosen so validation can tell what was given. Mode 0 means unset, which a set
// request rejects. Iterations and failures start at 1, so they may be omitted. Type 0 is
// "default", -1 is "abort", and positive values are explicit types.
struct FailMark {
  std::string name;
  bool cancel = false;
  std::int32_t mode = 0;
  std::int32_t step = 0;
  std::int32_t maxStep = 0;
  std::int32_t iterations = 1;
  std::int32_t failures = 1;
  std::int32_t type = 0;
};

// A whole decimal number of 32 bits.
bool decimal(const std::string& text, std::int32_t& value) {
  int number = 0;
  // The range passed to admin_read_int keeps the number within 32 bits. On failure value is left
  // as it was.
  if (!admin_read_int(text.c_str(), INT32_MIN, INT32_MAX, number)) return false;
  value = number;
  return true;
}

// One name=value parameter of fail; an empty text, or the refusal.
std::string readFailParameter(const std::string& name, const std::string& value, FailMark& mark) {
  // Names match through admin_same_word. A parameter given twice is not refused; the later one
  // overwrites the earlier.
  auto is = [&](const char* word) { return admin_same_word(name.c_str(), word); };
  if (is("cancel")) {
    if (!value.empty()) return "Error: syntax error";
    mark.cancel = true;
  } else if (is("mark")) {
    // Mark names must be 1 to 127 characters and are upper-cased, so "mark=abc" sends "ABC".
    // admin_print_fail later echoes this upper-cased form.
    if (value.empty() || value.size() > kMarkLimit) return "Error: mark name is missing or too long";
    mark.name = value;
    for (char& c : mark.name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  } else if (is("mode")) {
    // An empty or unrecognised mode value falls through to the error.
    if (admin_same_word(value.c_str(), "count")) {
      mark.mode = 1;
    } else if (admin_same_word(value.c_str(), "time")) {
      mark.mode = 2;
    } else {
      return "Error: invalid iteration mode allowed 'time' or 'count'";
    }
  } else if (is("step")) {
    if (value.empty()) return "Error: iteration step not specified";
    if (!decimal(value, mark.step)) return "Error: invalid value of iteration step";
  } else if (is("maxstep") || is("iter") || is("fail")) {
    // An empty value here is accepted silently and keeps the default, so "iter=" leaves iterations
    // at 1.
    if (value.empty()) return "";
    // One branch serves three names. Both the target field and the error message are chosen by
    // testing the name again.
    std::int32_t& target = is("maxstep") ? mark.maxStep : is("iter") ? mark.iterations : mark.failures;
    if (!decimal(value, target)) {
      return is("maxstep") ? "Error: invalid value of max iter step"
             : is("iter")  ? "Error: invalid value of iterations count"
                           : "Error: invalid value of fail count";
    }
  } else if (is("type")) {
    if (value.empty()) return "";
    if (admin_same_word(value.c_str(), "default")) {
      mark.type = 0;
    } else if (admin_same_word(value.c_str(), "abort")) {
      mark.type = -1;
    } else if (!decimal(value, mark.type) || mark.type <= 0) {
      return "Error: invalid value of type";
    }
  } else {
    // An unknown name refuses the whole command and quotes the name back.
    return "Error: invalid parameter '" + name + "'";
  }
  return "";
}

}  // namespace

int admin_build_fail(const CommandSpec& spec, const char* rest, int&, vexaMsg request) {
  FailMark mark;
  // The loop ends only when the tokenizer leaves rest null, once the text is used up.
  while (rest != nullptr) {
    char token[kTokenSize];
    if (vex::_parse_GetNextToken(&rest, ' ', token, sizeof token) != VEXA_OK) return refuse("Error: Syntax error");
    // Repeated spaces produce empty tokens, which are skipped.
    if (token[0] == '\0') continue;  // blanks between tokens
    const char* cursor = token;
    char name[kParamNameSize];
    char value[kParamValueSize];
    // Each token is split into a name and a value. A bare "cancel" yields an empty value, which
    // readFailParameter requires for that name.
    if (vex::_parse_GetNameValue(&cursor, name, sizeof name, value, sizeof value) != VEXA_OK) {
      return refuse("Error: Syntax error");
    }
    if (name[0] == '\0') return refuse("Error: Missing parameter name");
    std::string refusal = readFailParameter(name, value, mark);
    if (!refusal.empty()) return refuse(refusal.c_str());
  }
  // A mark name is needed both for setting and for cancelling.
  if (mark.name.empty()) return refuse("Error: mark name not specified");
  if (!mark.cancel) {
    // Setting needs a mode and a positive step. maxstep may stay 0, but if it is positive it must
    // be at least step: step=5 with maxstep=3 is refused, while maxstep=5 passes.
    if (mark.mode == 0 || mark.step <= 0 || mark.maxStep < 0 || mark.iterations <= 0 || mark.failures <= 0) {
      return refuse("Error: not all required parameters are specified or some are invalid");
    }
    if (mark.maxStep > 0 && mark.maxStep < mark.step) return refuse("Error: max step must be greater than step");
  } else if (mark.mode != 0 || mark.step != 0 || mark.maxStep != 0 || mark.iterations > 1 || mark.failures > 1 ||
             mark.type != 0) {
    return refuse("Error: must not specify values if cancel is requested");
  }
  RequestFields fields(request);
  // A cancel request carries only the mark name and the cancel flag. The iteration fields go only
  // with a set request.
  fields.string("mnm", mark.name);
  fields.boolean("can", mark.cancel);
  if (!mark.cancel) {
    fields.integer("im", mark.mode);
    fields.integer("is", mark.step);
    fields.integer("ms", mark.maxStep);
    fields.integer("ic", mark.iterations);
    fields.integer("fc", mark.failures);
    fields.integer("ft", mark.type);
  }
  return fields.finish(spec.code);
}

// ---- Printers ---------------------------------------------------------------------

int admin_print_compact(vexaMsg, vexaMsg reply, int) {
  ReplyStatus result = admin_reply_status(reply);
  // admin_reply_failed reports the failure, and the reply's own status is returned.
  if (admin_reply_failed(result)) return result.status;
  const char* oldSize = admin_string(reply, "oldSize");
  const char* newSize = admin_string(reply, "newSize");
  // timedOut selects the message, and "compacted" fills in the percentage. Sizes missing from the
  // reply show as "<unknown>".
  admin_echo(admin_int(reply, "timedOut") != 0
                 ? "Compaction ended due to time limit. Old file size = %s, new file size = %s, %d%% size reduction\n"
                 : "Compaction complete. Old file size = %s, new file size = %s, %d%% size reduction\n",
             oldSize != nullptr ? oldSize : "<unknown>", newSize != nullptr ? newSize : "<unknown>",
             admin_int(reply, "compacted"));
  return 0;
}

namespace {

// The suffix is appended to each field name, so 'S' reads "filesizeS". Only the asynchronous store
// has the swapped counts.
void printStore(vexaMsg reply, char suffix, bool swapped) {
  auto field = [&](const char* name) { return admin_long(reply, (std::string(name) + suffix).c_str()); };
  std::int64_t fileSize = field("filesize");
  std::int64_t freeSpace = field("freespace");
  std::int64_t usedSpace = field("usedspace");
  // For example, freeSpace 50 makes free 0, so freeShare is 0 and usedShare is 100 whatever
  // usedspace says. The byte figure printed for free space is still the raw 50.
  double free = static_cast<double>(freeSpace) < kNoFreeSpace ? 0.0 : static_cast<double>(freeSpace);
  // A file of no size has no room left: nothing of it is free and all of it is used.
  double freeShare = fileSize > 0 ? free * 100.0 / static_cast<double>(fileSize) : 0.0;
  // With fileSize 1000, free 250 and used 750, the shares come out as 25.0 and 75.0. Otherwise
  // used is forced to 100.
  double usedShare = fileSize <= 0 || free <= 0.0
                         ? 100.0
                         : static_cast<double>(usedSpace) * 100.0 / static_cast<double>(fileSize);
  auto size = [](std::int64_t bytes) { return admin_shown_number(bytes, admin_size_text(bytes)); };
  // A share of the file: the bytes, and in JSON the percentage beside them.
  auto share = [](const char* prefix, const char* label, std::int64_t bytes, double percent) {
    char text[64];
    // The text form combines the size text with a one-decimal percent, for example "2 Kb (25.0%)".
    // snprintf cuts it at 63 characters.
    std::snprintf(text, sizeof text, "%s (%.1f%%)", admin_size_text(bytes).c_str(), percent);
    admin_out_field(prefix, admin_shown_number(bytes, text));
    char rounded[32];
    // JSON gets the percentage as a separate field with the same one-decimal rounding, as a
    // decimal value rather than a string.
    std::snprintf(rounded, sizeof rounded, "%.1f", percent);
    admin_out_json_field(std::string(label) + " Percent", Shown{rounded, JsonValue::decimal(rounded)});
  };
  admin_out_field(" File Size:                ", size(fileSize));
  share(" Free Space:               ", "Free Space", freeSpace, freeShare);
  share(" Used Space:               ", "Used Space", usedSpace, usedShare);
  admin_out_field(" Message Count:            ", admin_shown_number(field("msgcount")));
  admin_out_field(" Message Size:             ", size(field("msgbytes")));
  if (!swapped) return;
  admin_out_field(" Swapped Count:            ", admin_shown_number(field("swappedcount")));
  admin_out_field(" Swapped Size:             ", size(field("swappedbytes")));
}

}  // namespace

int admin_print_db(vexaMsg request, vexaMsg reply, int) {
  // The store choice is read back from the request the builder filled, not from the reply. If it
  // is missing, VEXA_NOT_FOUND is returned before the reply is looked at.
  std::optional<std::int64_t> store = admin_number(request, "store");
  if (!store) {
    std::puts("Error getting store type");
    return VEXA_NOT_FOUND;
  }
  if (admin_reply_failed(admin_reply_status(reply))) return VEXA_EXCEPTION;
  // With store 3 both sections print, and the asynchronous one is preceded by a blank line.
  if ((*store & kSynchronous) != 0) {
    admin_out_text("Synchronous DB:\n");
    admin_out_begin_object("Synchronous DB");
    printStore(reply, 'S', false);
    admin_out_end_object();
  }
  if ((*store & kAsynchronous) != 0) {
    admin_out_text("\nAsynchronous DB:\n");
    admin_out_begin_object("Asynchronous DB");
    printStore(reply, 'A', true);
    admin_out_end_object();
  }
  return 0;
}

int admin_print_rotatelog(vexaMsg, vexaMsg reply, int) {
  ReplyStatus result = admin_reply_status(reply);
  // A missing "found" counts as found, so only an explicit false means logging is off.
  bool found = admin_bool_property(reply, "found").value_or(true);
  // A NOT_FOUND status also means logging is off. In that case NOT_FOUND is returned, whereas OK
  // with found false returns OK.
  if ((result.status == VEXA_OK && !found) || result.status == VEXA_NOT_FOUND) {
    admin_echo("Log file is not enabled\n");
  } else if (result.status == VEXA_OK) {
    admin_echo("Log file has been rotated\n");
  } else {
    // Any other failure is printed by admin_reply_failed, and its status is returned below.
    admin_reply_failed(result);
  }
  return result.status;
}

int admin_print_updatecrl(vexaMsg, vexaMsg reply, int) {
  ReplyStatus result = admin_reply_status(reply);
  if (result.status == VEXA_OK) {
    admin_echo("Certificate Revocation Lists have been updated\n");
    return 0;
  }
  // NOT_FOUND here means the server has no CRL files configured.
  if (result.status == VEXA_NOT_FOUND) {
    std::puts("Error: server does not have any CRL files specified");
    return VEXA_NOT_FOUND;
  }
  admin_reply_failed(result);
  return VEXA_EXCEPTION;
}

int admin_print_fail(vexaMsg request, vexaMsg reply, int) {
  ReplyStatus result = admin_reply_status(reply);
  // The name echoed is the upper-cased one the builder put into the request.
  const char* name = admin_string(request, "mnm");
  bool found = admin_bool_property(reply, "found").value_or(true);
  // Both an OK reply with found false and a NOT_FOUND status print "not found" and return
  // VEXA_NOT_FOUND.
  if ((result.status == VEXA_OK && !found) || result.status == VEXA_NOT_FOUND) {
    admin_echo("Failmark '%s' not found\n", name != nullptr ? name : "");
    return VEXA_NOT_FOUND;
  }
  if (admin_reply_failed(result)) return result.status;
  // The reply's cancel flag decides the message. If the flag is absent, the mark is reported as
  // set.
  bool cancelled = admin_bool_property(reply, "cancel").value_or(false);
  admin_echo(cancelled ? "Failmark '%s' has been cancelled\n" : "Failmark '%s' has been set\n",
             name != nullptr ? name : "");
  return 0;
}

int admin_print_e4vex(vexaMsg, vexaMsg reply, int) {
  // A refused request is said as such rather than shown as nothing.
  ReplyStatus result = admin_reply_status(reply);
  // A non-OK status counts as a refusal only when the reply carries a status property. Otherwise
  // the code goes on to look for "who".
  if (result.status != VEXA_OK && admin_int_property(reply, "status")) {
    admin_reply_failed(result);
    return result.status;
  }
  const char* who = admin_string(reply, "who");
  // If the reply has no "who", nothing is printed and the command succeeds.
  if (who == nullptr) return 0;
  // "who" is limited to 511 characters before the prefix is added.
  std::string mangled = "$man$" + std::string(who).substr(0, kMangledLimit);
  char text[512];
  vexa_status rc = vex::_vexa_ReadMangledPassword(mangled.c_str(), text, sizeof text);
  if (rc != VEXA_OK) {
    std::printf("Error: %s\n", vexaStatus_GetText(rc));
    return rc;
  }
  // When output is being gathered, the text becomes the "Text" field of one object. Otherwise it
  // is echoed as a line.
  if (admin_out_gathering()) {
    admin_out_begin_object();
    admin_out_json_field("Text", admin_shown_text(text, text));
    admin_out_end_object();
  } else {
    admin_echo("%s\n", text);
  }
  // The buffer holding the text is zeroed once it has been shown.
  admin_wipe(std::span<char>(text, sizeof text));
  return 0;
}
