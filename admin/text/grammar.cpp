/*
 * Reads and writes command argument values: boolean words, trace item lists, detailed statistics
 * flags and the client trace specification. eachItem splits comma-separated text into trimmed,
 * non-empty items. traceItem and traceName map between trace item names and bits through the
 * library's vexTraceItemNames table, and appendMask writes a mask's names in kTraceOrder. Each
 * reader resets its output first. The list readers return a status code, while the client trace
 * reader returns an empty text or the reason for refusal.
 */
#include "text/grammar.h"

#include "text/words.h"

#include "vexa/internal/text.h"
#include "vexa/status.h"

#include <cstring>
#include <span>
#include <vector>

namespace {

constexpr const char* kTrueWords[] = {"true", "enable", "enabled", "yes", "on"};
constexpr const char* kFalseWords[] = {"false", "disable", "disabled", "no", "none", "off"};

// Trace items in the order a change is written.
constexpr std::uint32_t kTraceOrder[] = {
    vex::VEXA_TRACE_INFO,         vex::VEXA_TRACE_WARNING,       vex::VEXA_TRACE_LIMITS,
    vex::VEXA_TRACE_ACL,          vex::VEXA_TRACE_ROUTE,         vex::VEXA_TRACE_ROUTE_DEBUG,
    vex::VEXA_TRACE_ADMIN,        vex::VEXA_TRACE_CONFIG,        vex::VEXA_TRACE_SSL,
    vex::VEXA_TRACE_SSL_DEBUG,    vex::VEXA_TRACE_CONNECT,       vex::VEXA_TRACE_CONNECT_ERROR,
    vex::VEXA_TRACE_PRODCONS,     vex::VEXA_TRACE_DEST,          vex::VEXA_TRACE_MSG,
    vex::VEXA_TRACE_FLOW,         vex::VEXA_TRACE_DXADV,         vex::VEXA_TRACE_TX,
    vex::VEXA_TRACE_QK,           vex::VEXA_TRACE_MEMORY,        vex::VEXA_TRACE_MEMORY_DEBUG,
    vex::VEXA_TRACE_LDAP_DEBUG,   vex::VEXA_TRACE_AUTH,
};

struct Flag {
  const char* name;
  std::int32_t bit;
};
constexpr Flag kDetailFlags[] = {{"PRODUCERS", 0x2}, {"CONSUMERS", 0x4}, {"ROUTES", 0x8}};

bool oneOf(const char* text, std::span<const char* const> words) {
  for (const char* word : words) {
    if (admin_same_word(text, word)) return true;
  }
  return false;
}

std::uint32_t traceItem(const char* name) {
  // The table ends at an entry with a null name. An unknown name gives 0, which callers take to
  // mean "not found"; if a name matches more than one entry, the first wins.
  for (const vex::vexTraceItemName* item = vex::vexTraceItemNames; item->name != nullptr; ++item) {
    if (admin_same_word(name, item->name)) return item->bits;
  }
  return 0;
}

const char* traceName(std::uint32_t bit) {
  for (const vex::vexTraceItemName* item = vex::vexTraceItemNames; item->name != nullptr; ++item) {
    if (item->bits == bit) return item->name;
  }
  // An unknown bit gives an empty name.
  return "";
}

// Reads the comma-separated items of `text` one by one.
template <typename Each>
bool eachItem(const char* text, Each each) {
  // The item buffer is as long as the whole text plus a terminator, so any single token fits.
  std::vector<char> item(std::strlen(text) + 1, '\0');
  const char* cursor = text;
  while (cursor != nullptr) {
    int rc = vex::_parse_GetNextToken(&cursor, ',', item.data(), item.size());
    // VEXA_NOT_FOUND ends the list normally, and any other error fails it. Items that are empty
    // after trimming are skipped, so "a,,b" reads a and b; a callback returning false stops the
    // reading.
    if (rc == VEXA_NOT_FOUND) break;
    if (rc != VEXA_OK) return false;
    std::string trimmed = vex::_parse_strtrim(item.data());
    if (trimmed.empty()) continue;
    if (!each(trimmed)) return false;
  }
  return true;
}

void appendMask(std::string& text, std::uint32_t mask, const char* prefix) {
  if (mask == 0) return;
  auto add = [&](const char* name) {
    if (!text.empty()) text += ',';
    text += prefix;
    text += name;
  };
  // A mask exactly equal to VEXA_TRACE_DEFAULT is written as the single name DEFAULT instead of
  // its separate items.
  if (mask == vex::VEXA_TRACE_DEFAULT) {
    add("DEFAULT");
    return;
  }
  // Names follow kTraceOrder, not the order they were typed in, and bits not listed there are not
  // written.
  for (std::uint32_t bit : kTraceOrder) {
    if ((mask & bit) != 0) add(traceName(bit));
  }
}

}  // namespace

bool admin_is_true_word(const char* text) { return oneOf(text, kTrueWords); }
bool admin_is_false_word(const char* text) { return oneOf(text, kFalseWords); }

int admin_read_boolean(const char* text, bool& value) {
  // Null text, empty text and any false word all read as false.
  if (text == nullptr || *text == '\0' || admin_is_false_word(text)) {
    value = false;
    return VEXA_OK;
  }
  if (admin_is_true_word(text)) {
    value = true;
    return VEXA_OK;
  }
  return VEXA_INVALID_FIELD;
}

int admin_read_trace_list(const char* text, vex::vexTraceItemsChange& change) {
  // Every field of the change starts at zero. When an unknown item is met, the bits read before it
  // remain in `change`, and the change is not normalised.
  change = {};
  bool known = eachItem(text, [&](const std::string& item) {
    std::uint32_t* mask = &change.set;
    const char* name = item.c_str();
    // Example: "INFO" goes to set, "+SSL" to add and "-ACL" to remove.
    if (*name == '+') {
      mask = &change.add;
      ++name;
    } else if (*name == '-') {
      mask = &change.remove;
      ++name;
    }
    std::uint32_t bits = traceItem(name);
    // An unknown name, or a bare "+" or "-", gives 0 and refuses the whole list.
    if (bits == 0) return false;
    *mask |= bits;
    return true;
  });
  if (!known) return VEXA_NOT_PERMITTED;
  vex::_vexTraceItems_Normalize(&change);
  return VEXA_OK;
}

std::string admin_trace_text(const vex::vexTraceItemsChange& change, std::size_t limit) {
  std::string text;
  // Written as set, then add, then remove; the cut at `limit` may fall inside a name.
  appendMask(text, change.set, "");
  appendMask(text, change.add, "+");
  appendMask(text, change.remove, "-");
  if (text.size() > limit) text.resize(limit);
  return text;
}

int admin_read_detailed_statistics(const char* text, std::int32_t& flags) {
  flags = 0;
  bool none = false;
  bool valid = eachItem(text, [&](const std::string& item) {
    // NONE may be repeated but cannot be combined with other flags: "NONE,ROUTES" is refused.
    // Empty text gives 0 and VEXA_OK.
    if (admin_same_word(item.c_str(), "NONE")) {
      none = true;
      return true;
    }
    for (const Flag& flag : kDetailFlags) {
      if (admin_same_word(item.c_str(), flag.name)) {
        flags |= flag.bit;
        return true;
      }
    }
    return false;
  });
  // On failure the flags are reset to 0, so no partial result is left.
  if (!valid || (none && flags != 0)) {
    flags = 0;
    return VEXA_INVALID_FIELD;
  }
  return VEXA_OK;
}

std::string admin_detailed_statistics_text(std::int32_t flags) {
  // Names follow the table order, so 0xC gives "CONSUMERS,ROUTES".
  if (flags == 0) return "NONE";
  std::string text;
  for (const Flag& flag : kDetailFlags) {
    if ((flags & flag.bit) == 0) continue;
    if (!text.empty()) text += ',';
    text += flag.name;
  }
  return text;
}

std::string admin_read_client_trace(const char*& cursor, ClientTrace& trace) {
  trace = {};
  char name[64];
  char value[256];
  // The first pair is required and its value must be a boolean word; the pair's name is not
  // checked.
  if (vex::_parse_GetNameValue(&cursor, name, sizeof name, value, sizeof value) != VEXA_OK) {
    return "invalid input";
  }
  if (admin_read_boolean(value, trace.enabled) != VEXA_OK) {
    return "invalid client_trace enable/disable value";
  }
  bool haveFilter = false;
  // At most two further pairs are read, and anything after them stays in `cursor`.
  for (int pair = 0; pair < 2 && cursor != nullptr; ++pair) {
    int rc = vex::_parse_GetNameValue(&cursor, name, sizeof name, value, sizeof value);
    if (rc == VEXA_NOT_FOUND) break;
    if (rc != VEXA_OK) return "invalid input";
    // Any further pair is refused once tracing is disabled, including a target.
    if (!trace.enabled) return "no filters allowed when disabling client_trace";
    if (value[0] == '\0') return "missing value";
    if (admin_same_word(name, "target")) {
      if (!admin_same_word(value, "stdout") && !admin_same_word(value, "stderr")) {
        return "invalid target value";
      }
      // Within the two pairs a repeated target overwrites the earlier one, but only one of user,
      // clientid and connid may be given.
      trace.target = value;
      trace.hasTarget = true;
      continue;
    }
    bool user = admin_same_word(name, "user");
    bool clientId = admin_same_word(name, "clientid");
    bool connId = admin_same_word(name, "connid");
    if (!user && !clientId && !connId) {
      return "invalid argument";
    }
    if (haveFilter) return "only one filter is allowed";
    haveFilter = true;
    // A connid value is read in base 10 with no bounds into trace.connId.
    if (user) {
      trace.user = value;
      trace.hasUser = true;
    } else if (clientId) {
      trace.clientId = value;
      trace.hasClientId = true;
    } else if (vex::_stringToIntRange(value, 10, &trace.connId, vex::kNoBound, vex::kNoBound) !=
               VEXA_OK) {
      return "invalid connid value";
    }
  }
  // An empty text means the specification was accepted.
  return {};
}
