// Topics and queues: create, delete, purge, delete or purge all, the three
// property commands, and show one or a table of them.
#include "commands/builders.h"
#include "commands/request_fields.h"
#include "console/shell.h"
#include "text/fields.h"
#include "text/format.h"
#include "text/grammar.h"
#include "text/output.h"
#include "text/words.h"

#include "vexa/internal/text.h"
#include "vexa/status.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Destination type codes. They are written to the request as "dt" and used as a spec's kind;
// readers that find no "dt" fall back to kQueue.
constexpr int kQueue = 1;
constexpr int kTopic = 2;

constexpr std::size_t kNameSize = 255;    // names and patterns: at most 254 characters
constexpr std::size_t kFilterSize = 32;   // the show filter word: at most 31
constexpr std::size_t kTokenSize = 128;   // one property: at most 127
constexpr std::size_t kPartSize = 64;     // property name or value: at most 63
// The name column of the listing is never narrower than 33. It widens to the longest name plus
// one, so a 40-character name makes it 41.
constexpr int kMinNameColumn = 33;

// Any value other than kTopic prints "Queue", including an unknown code.
const char* typeWord(int dt) { return dt == kTopic ? "Topic" : "Queue"; }

// ---- Property lists --------------------------------------------------------

// The parsed property list; the initial values mean "not given".
struct DestProps {
  bool failsafe = false;
  bool secure = false;
  bool global = false;
  bool routed = false;
  bool exclusive = false;
  bool senderName = false;
  bool senderNameEnforced = false;
  // 0 means trace was not given. A bare "trace" stores 1 and "trace=body" stores 3; either is sent
  // as "mtr".
  std::uint8_t trace = 0;
  // -1 means not given. An empty "flowControl=" stores 1 through readBytes.
  std::int64_t flowControl = -1;
  // -1 means not given. An empty "maxbytes=" stores 0.
  std::int64_t maxBytes = -1;
  std::int64_t maxMsgs = -1;
  std::int32_t overflowPolicy = -1;
  // -2 marks "not given" because -1 already stands for prefetch=none, which is set by a false
  // word.
  std::int32_t prefetch = -2;
  std::int32_t maxRedelivery = -1;
  // Set as soon as the word import appears, even with an empty value, so an empty list can still
  // be sent.
  bool haveImports = false;
  std::vector<std::string> imports;
  // Set only for a non-empty export on a topic, because readValued refuses exports on queues and
  // ignores empty ones.
  bool haveExports = false;
  std::vector<std::string> exports;
  // 0 means not given. An explicit zero or an empty value is stored as -1, so it stays distinct
  // from absence.
  std::int64_t expiration = 0;
};

// Adds the comma-separated names of `value` to `list`, skipping empty ones
// and those already there (without regard to case).
bool addToList(const char* value, std::vector<std::string>& list) {
  // The buffer is the whole value plus its terminator, so no single comma-separated piece can
  // exceed it.
  std::vector<char> item(std::strlen(value) + 1, '\0');
  const char* cursor = value;
  // The loop stops at VEXA_NOT_FOUND; any other failed token fails the whole list. For example,
  // "a, B ,,A" adds "a" and "B" only.
  while (cursor != nullptr) {
    int rc = vex::_parse_GetNextToken(&cursor, ',', item.data(), item.size());
    if (rc == VEXA_NOT_FOUND) break;
    if (rc != VEXA_OK) return false;
    std::string name = vex::_parse_strtrim(item.data());
    if (name.empty()) continue;
    bool known = false;
    // Linear scan of the list; only one match is needed to treat the name as a duplicate.
    for (const std::string& existing : list) known = known || admin_same_word(existing.c_str(), name.c_str());
    if (!known) list.push_back(name);
  }
  return true;
}

// An empty value stores the caller's `empty` default instead of failing. maxbytes= gives 0 and
// flowControl= gives 1.
bool readBytes(const char* value, std::int64_t empty, std::int64_t& out) {
  if (*value == '\0') {
    out = empty;
    return true;
  }
  return vex::_getBytesValue(value, &out) == VEXA_OK;
}

// An empty value reads as 0. Otherwise the value is parsed in base 10 and must lie in [0,
// maximum].
bool readCount(const char* value, std::int64_t maximum, std::int64_t& out) {
  if (*value == '\0') {
    out = 0;
    return true;
  }
  return vex::_stringToIntRange(value, 10, &out, 0, maximum) == VEXA_OK;
}

// One name=value property; false when it is refused.
bool readValued(const char* name, const char* value, int dt, DestProps& props) {
  std::int64_t number = 0;
  if (admin_same_word(name, "maxbytes")) return readBytes(value, 0, props.maxBytes);
  if (admin_same_word(name, "maxmsgs")) return readCount(value, vex::kNoBound, props.maxMsgs);
  if (admin_same_word(name, "overflowPolicy")) {
    // An empty value or "default" gives 0, discardOld gives 1 and rejectIncoming gives 2. Any
    // other word refuses the property.
    if (*value == '\0' || admin_same_word(value, "default")) {
      props.overflowPolicy = 0;
    } else if (admin_same_word(value, "discardOld")) {
      props.overflowPolicy = 1;
    } else if (admin_same_word(value, "rejectIncoming")) {
      props.overflowPolicy = 2;
    } else {
      return false;
    }
    return true;
  }
  if (admin_same_word(name, "flowControl")) return readBytes(value, 1, props.flowControl);
  if (admin_same_word(name, "trace")) {
    if (*value == '\0') {
      props.trace = 1;
    } else if (admin_same_word(value, "body")) {
      props.trace = 3;
    } else {
      return false;
    }
    return true;
  }
  if (admin_same_word(name, "prefetch")) {
    // A false word means prefetch=none (-1). A true word is refused, because prefetch needs a
    // count or none.
    if (admin_is_false_word(value)) {
      props.prefetch = -1;
      return true;
    }
    if (admin_is_true_word(value) || !readCount(value, INT32_MAX, number)) return false;
    props.prefetch = static_cast<std::int32_t>(number);
    return true;
  }
  if (admin_same_word(name, "maxRedelivery")) {
    if (!readCount(value, INT32_MAX, number)) return false;
    props.maxRedelivery = static_cast<std::int32_t>(number);
    return true;
  }
  if (admin_same_word(name, "expiration")) {
    // number stays 0 for an empty value. A zero result, whether typed or empty, is then sent as -1
    // rather than dropped as "not given".
    if (*value != '\0' && vex::_getTimeValue(value, &number) != VEXA_OK) return false;
    props.expiration = number == 0 ? -1 : number;
    return true;
  }
  // Imports are accepted for both types. The flag is raised before parsing, so a failed list still
  // marks imports as given.
  if (admin_same_word(name, "import")) {
    props.haveImports = true;
    return addToList(value, props.imports);
  }
  if (admin_same_word(name, "export")) {
    // An empty export is accepted and ignored for both types. A non-empty one on a queue is
    // refused.
    if (*value == '\0') return true;
    if (dt == kQueue) return false;
    props.haveExports = true;
    return addToList(value, props.exports);
  }
  // Any name not handled above is refused.
  return false;
}

// Each word is bound to its DestProps member through a pointer to member. Queue-only words
// (exclusive, routed) are refused for topics instead of being ignored.
bool readFlag(const char* token, int dt, DestProps& props) {
  struct Flag {
    const char* word;
    bool DestProps::*field;
    bool queueOnly;
  };
  static constexpr Flag kFlags[] = {
      {"failsafe", &DestProps::failsafe, false},
      {"secure", &DestProps::secure, false},
      {"sender_name", &DestProps::senderName, false},
      {"sender_name_enforced", &DestProps::senderNameEnforced, false},
      {"global", &DestProps::global, false},
      {"exclusive", &DestProps::exclusive, true},
      {"routed", &DestProps::routed, true},
  };
  for (const Flag& flag : kFlags) {
    if (!admin_same_word(token, flag.word)) continue;
    if (flag.queueOnly && dt != kQueue) return false;
    props.*flag.field = true;
    return true;
  }
  return false;
}

// Recognises every flag word whatever the type. A queue-only word given on a topic therefore
// reaches readFlag and is refused there, instead of being parsed as name=value.
bool isFlagWord(const char* token) {
  static constexpr const char* kWords[] = {"failsafe", "secure", "sender_name", "sender_name_enforced",
                                           "global",   "exclusive", "routed"};
  for (const char* word : kWords) {
    if (admin_same_word(token, word)) return true;
  }
  return false;
}

// Reads "<name> [<property list>]". Prints the error line and returns false
// when anything is wrong.
bool readNameAndProps(const char* rest, int dt, std::string& name, DestProps& props) {
  char word[kNameSize];
  // The first word is the destination name. A failed or empty word fails the command before any
  // property is read.
  bool ok = admin_next_word(rest, word, sizeof word) == 0 && word[0] != '\0';
  if (ok) {
    name = word;
    const char* cursor = rest;
    char token[kTokenSize];
    // The rest of the line is split at commas, and each trimmed item is either a flag word or a
    // name=value pair.
    while (cursor != nullptr) {
      int rc = vex::_parse_GetNextToken(&cursor, ',', token, sizeof token);
      if (rc == VEXA_NOT_FOUND) break;
      if (rc != VEXA_OK) {
        ok = false;
        break;
      }
      std::string item = vex::_parse_strtrim(token);
      if (item.empty()) continue;
      if (isFlagWord(item.c_str())) {
        // ok is kept as the last operand, so parsing goes on through every later item and any
        // single failure still fails the command.
        ok = readFlag(item.c_str(), dt, props) && ok;
        continue;
      }
      const char* pair = item.c_str();
      char key[kPartSize];
      char value[kPartSize];
      // The key and the value each have a 64-byte buffer. A longer part fails the pair, and the
      // loop goes on to the next item.
      if (vex::_parse_GetNameValue(&pair, key, sizeof key, value, sizeof value) != VEXA_OK) {
        ok = false;
        continue;
      }
      ok = readValued(vex::_parse_strtrim(key).c_str(), value, dt, props) && ok;
    }
    // sender_name and sender_name_enforced cannot be named together.
    if (props.senderName && props.senderNameEnforced) ok = false;
  }
  // Every parse failure above ends in this one generic line.
  if (!ok) {
    std::printf("Error: Invalid %s name or parameters\n", dt == kTopic ? "topic" : "queue");
    return false;
  }
  // maxRedelivery is parsed for both types and refused for topics only here, after the generic
  // checks. prefetch=none gets the same treatment.
  if (dt == kTopic && props.maxRedelivery != -1) {
    std::puts("Error: Topic does not support maxredelivery property");
    return false;
  }
  if (dt == kTopic && props.prefetch == -1) {
    std::puts("Error: Topic does not support prefetch=none");
    return false;
  }
  return true;
}

// An import list given on the line is written even when it is empty. explist is written for topics
// only.
void writeLists(RequestFields& fields, const DestProps& props, int dt) {
  if (props.haveImports) fields.list("implist", props.imports);
  if (dt == kTopic && props.haveExports) fields.list("explist", props.exports);
}

// ---- Printing ---------------------------------------------------------------

bool bit(std::int64_t bits, int n) { return ((bits >> n) & 1) != 0; }

// Returns `absent` when the field is missing. The default for `absent` is the empty string.
std::string requestText(vexaMsg request, const char* name, const char* absent = "") {
  const char* text = admin_string(request, name);
  return text != nullptr ? text : absent;
}

// A request without "dt" is treated as a queue.
int requestType(vexaMsg request) { return admin_int(request, "dt", kQueue); }

// The property items of a detail line.
class Items {
 public:
  // A comma goes before every item after the first, and an inherited item gets a leading '*'. For
  // example, secure followed by inherited global gives "secure,*global".
  void add(const std::string& item, bool inherited) {
    text_ += text_.empty() && !any_ ? "" : ",";
    any_ = true;
    if (inherited) text_ += '*';
    text_ += item;
  }
  // The item is added only when bit `set` is on. Bit `inherited` decides the '*'.
  void flag(const char* name, std::int64_t props, int set, int inherited) {
    if (bit(props, set)) add(name, bit(props, inherited));
  }
  // Reads t0, t1, … until the first missing entry, skipping empty ones. For example, t0="a",
  // t1="", t2="b" adds import="a,b". Nothing is added unless t0 exists.
  void list(vexaMsg info, const char* key, const char* word) {
    vexaMsg map = admin_map(info, key);
    if (map == nullptr || admin_string(map, "t0") == nullptr) return;
    std::string item = std::string(word) + "=\"";
    bool first = true;
    for (int i = 0;; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "t%d", i);
      const char* value = admin_string(map, name);
      if (value == nullptr) break;
      if (*value == '\0') continue;
      if (!first) item += ',';
      item += value;
      first = false;
    }
    item += '"';
    add(item, admin_bool(map, "inh").value_or(false));
  }
  // "none" when nothing was added. admin_print_destination compares against this exact word.
  std::string text() const { return any_ ? text_ : "none"; }

 private:
  std::string text_;
  bool any_ = false;
};

std::string number(std::int64_t value) { return std::to_string(value); }

// Inheritance bits for these items come from "propsex": 4 for maxMsgs, 5 for overflowPolicy, 0 for
// flowControl, 2 for trace and 3 for expiration.
void commonItems(Items& items, vexaMsg info) {
  std::int64_t propsex = admin_long(info, "propsex");
  std::int64_t mm = admin_long(info, "mm");
  if (mm > 0) items.add("maxMsgs=" + number(mm), bit(propsex, 4));
  std::int64_t op = admin_long(info, "op");
  if (op != 0) {
    // An op other than 1 or 2 still prints, as "overflowPolicy=" with nothing after it.
    const char* policy = op == 1 ? "discardOld" : op == 2 ? "rejectIncoming" : "";
    items.add(std::string("overflowPolicy=") + policy, bit(propsex, 5));
  }
  std::int64_t fcs = admin_long(info, "fcs");
  // fcs 1 is printed bare, matching the builder's storing of 1 for a bare "flowControl". Larger
  // values print as a byte size.
  if (fcs == 1) {
    items.add("flowControl", bit(propsex, 0));
  } else if (fcs > 1) {
    items.add("flowControl=" + admin_byte_text(fcs), bit(propsex, 0));
  }
  auto mtr = static_cast<std::int8_t>(admin_long(info, "mtr"));
  // Bit value 2 marks body tracing, so the builder's 3 prints "trace=body" and its 1 prints
  // "trace".
  if (mtr > 0) items.add((mtr & 2) != 0 ? "trace=body" : "trace", bit(propsex, 2));
  std::int64_t expy = admin_long(info, "expy");
  // -1 is the builder's encoding of an explicit zero, so it prints back as "expiration=0".
  if (expy == -1) {
    items.add("expiration=0", bit(propsex, 3));
  } else if (expy > 0) {
    items.add("expiration=" + admin_time_text(expy), bit(propsex, 3));
  }
}

// Items come out in a fixed order. Topics get the export/import flag pairs, a prefetch only when
// it is non-negative, and both lists. Queues get exclusive, prefetch=none for -1, maxRedelivery
// and the import list only.
std::string propertyItems(vexaMsg info, int dt) {
  Items items;
  std::int64_t props = admin_long(info, "props");
  std::int64_t propsex = admin_long(info, "propsex");
  items.flag("secure", props, 13, 14);
  items.flag("sender_name", props, 24, 25);
  items.flag("sender_name_enforced", props, 26, 27);
  items.flag("failsafe", props, 9, 10);
  items.flag("global", props, 11, 12);
  items.flag("routed", props, 15, 16);
  std::int64_t pf = admin_long(info, "pf");
  std::int64_t mb = admin_long(info, "mb");
  if (dt == kTopic) {
    items.flag("kavdx_export", props, 3, 4);
    items.flag("kavdx_import", props, 5, 6);
    items.flag("kavdxcm_export", props, 20, 21);
    items.flag("kavdxcm_import", props, 22, 23);
    if (pf >= 0) items.add("prefetch=" + number(pf), bit(props, 18));
    if (mb > 0) items.add("maxBytes=" + admin_byte_text(mb), bit(props, 17));
    commonItems(items, info);
    items.list(info, "implist", "import");
    items.list(info, "explist", "export");
  } else {
    items.flag("exclusive", props, 7, 8);
    items.flag("kavdx_import", props, 5, 6);
    items.flag("kavdxcm_import", props, 22, 23);
    if (pf == -1) {
      items.add("prefetch=none", bit(props, 18));
    } else if (pf >= 0) {
      items.add("prefetch=" + number(pf), bit(props, 18));
    }
    std::int64_t mrd = admin_long(info, "mrd");
    if (mrd > 0) items.add("maxRedelivery=" + number(mrd), bit(propsex, 1));
    if (mb > 0) items.add("maxbytes=" + admin_byte_text(mb), bit(props, 17));
    commonItems(items, info);
    items.list(info, "implist", "import");
  }
  return items.text();
}

// The bridges of a destination: "queue=q1 selector=\"...\", ..." or
// "<none>"; in JSON an array of {"Type", "Name", "Selector"}.
Shown bridgeEntries(vexaMsg info) {
  std::string text;
  JsonValue list = JsonValue::array();
  for (int i = 0;; ++i) {
    char key[32];
    std::snprintf(key, sizeof key, "bridge%d", i);
    vexaMsg bridge = admin_map(info, key);
    if (bridge == nullptr) break;
    const char* kind = admin_int(bridge, "dt", kQueue) == kQueue ? "queue" : "topic";
    std::string name = requestText(bridge, "dn");
    std::string selector = requestText(bridge, "sel");
    text += i == 0 ? "" : ", ";
    text += kind;
    text += '=';
    text += name;
    if (!selector.empty()) text += " selector=\"" + selector + "\"";
    JsonValue entry = JsonValue::object();
    entry.set("Type", JsonValue::string(kind));
    entry.set("Name", JsonValue::string(name));
    entry.set("Selector", selector.empty() ? JsonValue() : JsonValue::string(selector));
    list.push(std::move(entry));
  }
  if (text.empty()) return admin_shown_null("<none>");
  return Shown{text, list};
}

// One flag character from a (set, inherited) pair.
char flagChar(bool set, bool inherited) {
  // '-' means not set, '*' means set by inheritance and '+' means set on the destination itself.
  if (!set) return '-';
  return inherited ? '*' : '+';
}

// A list map being present counts as set, whatever the bits say. Its own "inh" decides between '*'
// and '+'.
char listFlag(vexaMsg info, const char* key, bool set, bool inherited) {
  if (vexaMsg map = admin_map(info, key)) {
    return flagChar(true, admin_bool(map, "inh").value_or(false));
  }
  return flagChar(set, inherited);
}

// Nine characters in the order of the header word SNFGEIBCT or SNFGXIBCT. For example, secure set
// locally with global inherited and nothing else gives "+--*-----".
std::string rowFlags(vexaMsg info, int dt) {
  std::int64_t p = admin_long(info, "props");
  std::int64_t propsex = admin_long(info, "propsex");
  std::string flags;
  flags += flagChar(bit(p, 13), bit(p, 14));
  // Either sender-name variant lights the single second column.
  flags += flagChar(bit(p, 24) || bit(p, 26), bit(p, 25) || bit(p, 27));
  flags += flagChar(bit(p, 9), bit(p, 10));
  flags += flagChar(bit(p, 11), bit(p, 12));
  if (dt == kTopic) {
    flags += listFlag(info, "explist", bit(p, 3) || bit(p, 20), bit(p, 4) || bit(p, 21));
  } else {
    flags += flagChar(bit(p, 7), bit(p, 8));
  }
  flags += listFlag(info, "implist", bit(p, 5) || bit(p, 22), bit(p, 6) || bit(p, 23));
  flags += flagChar(bit(p, 28), bit(p, 29));
  flags += flagChar(admin_long(info, "fcs") != 0, bit(propsex, 0));
  flags += flagChar(admin_long(info, "mtr") != 0, bit(propsex, 2));
  return flags;
}

void printRow(const std::string& name, vexaMsg info, int dt, int width) {
  std::int64_t props = admin_long(info, "props");
  bool routed = bit(props, 15);
  // "R" marks a routed topic. A blank marks a destination with bit 2 set and bit 1 clear, the same
  // bits the detail view reads as static and temporary; every other row gets "*".
  const char* marker = (dt == kTopic && routed) ? "R" : (bit(props, 2) && !bit(props, 1)) ? " " : "*";
  // Routed destinations are shown as name@route, and the JSON name carries the same form.
  std::string shown = routed ? name + "@" + requestText(info, "route") : name;
  std::string flags = rowFlags(info, dt);
  Shown first;
  Shown second;
  Shown third = admin_shown_number(admin_long(info, "nm"));
  // Topics show consumers and durables. Queues show prefetch, with a trailing "*" when inherited,
  // and then receivers.
  if (dt == kTopic) {
    first = admin_shown_number(admin_long(info, "cc"));
    second = admin_shown_number(admin_long(info, "cd"));
  } else {
    std::int64_t pf = admin_long(info, "pf");
    const char* inherited = bit(props, 18) ? "*" : " ";
    first = pf == -1 ? admin_shown_text("none", std::string("none") + (bit(props, 18) ? "*" : ""))
                     : admin_shown_number(pf, number(pf) + inherited);
    second = admin_shown_number(admin_long(info, "cc"));
  }
  Shown size = admin_shown_number(admin_long(info, "ps"), admin_size_text(admin_long(info, "ps")));
  // Uses the same format as the header in admin_print_destination_list, so each value lines up
  // under its title at the caller's width.
  admin_out_printf("%s %-*s %9s %5s %5s %8s %10s\n", marker, width, shown.c_str(), flags.c_str(),
                   first.text.c_str(), second.text.c_str(), third.text.c_str(), size.text.c_str());
  admin_out_begin_object();
  // A blank marker becomes an empty string in JSON.
  admin_out_json_field("Mark", admin_shown(*marker == ' ' ? "" : marker));
  admin_out_json_field(dt == kTopic ? "Topic Name" : "Queue Name", admin_shown(shown));
  admin_out_json_field(dt == kTopic ? "SNFGEIBCT" : "SNFGXIBCT", admin_shown(flags));
  admin_out_json_field(dt == kTopic ? "Subs" : "Pre", first);
  admin_out_json_field(dt == kTopic ? "Durs" : "Rcvrs", second);
  admin_out_json_field("Msgs", third);
  admin_out_json_field("Size", size);
  admin_out_end_object();
}

}  // namespace

// The words a property list may hold, for completion. Valued words end in '='. The literal 1 is
// kQueue, which adds the queue-only flags.
std::vector<std::string> admin_destination_property_words(int dt) {
  std::vector<std::string> words = {"maxbytes=", "maxmsgs=",  "overflowPolicy=", "flowControl=", "trace=",
                                    "prefetch=", "maxRedelivery=", "expiration=", "import=",      "export="};
  for (const char* flag : {"failsafe", "secure", "sender_name", "sender_name_enforced", "global"}) words.push_back(flag);
  if (dt == 1) {
    words.push_back("exclusive");
    words.push_back("routed");
  }
  return words;
}

// ---- Builders -----------------------------------------------------------------

int admin_build_show_destinations(const CommandSpec& spec, const char* rest, int&, vexaMsg request) {
  // "dt" is always sent and "pattern" only when given. The filter word is read only after a
  // pattern: static gives 2, dynamic gives 4, notemp gives 6, and anything else is an error.
  RequestFields fields(request);
  fields.integer("dt", spec.kind);
  char pattern[kNameSize];
  if (admin_next_word(rest, pattern, sizeof pattern) == 0 && pattern[0] != '\0') {
    fields.string("pattern", pattern);
    char filter[kFilterSize];
    if (admin_next_word(rest, filter, sizeof filter) == 0 && filter[0] != '\0') {
      int permType = admin_same_word(filter, "static")    ? 2
                     : admin_same_word(filter, "dynamic") ? 4
                     : admin_same_word(filter, "notemp")  ? 6
                                                          : 0;
      if (permType == 0) {
        std::printf("Error: Invalid parameter: %s\n", filter);
        return VEXA_EXCEPTION;
      }
      fields.integer("permType", permType);
    }
  }
  return fields.finish(spec.code);
}

int admin_build_show_destination(const CommandSpec& spec, const char* rest, int&, vexaMsg request) {
  char name[kNameSize];
  // A missing name and a failed word read both print the same message.
  if (admin_next_word(rest, name, sizeof name) != 0 || name[0] == '\0') {
    std::puts("Error: Destination name not specified");
    return VEXA_EXCEPTION;
  }
  RequestFields fields(request);
  fields.integer("dt", spec.kind);
  fields.string("dn", name);
  return fields.finish(spec.code);
}

int admin_build_one_destination(const CommandSpec& spec, const char* rest, int&, vexaMsg request) {
  char name[kNameSize];
  // Shared by the create-less single-destination commands. It sends only the name and the type
  // from spec.kind.
  if (admin_next_word(rest, name, sizeof name) != 0 || name[0] == '\0') {
    std::printf("Error: %s name not specified or too long\n", typeWord(spec.kind));
    return VEXA_EXCEPTION;
  }
  RequestFields fields(request);
  fields.string("dn", name);
  fields.integer("dt", spec.kind);
  return fields.finish(spec.code);
}

int admin_build_all_destinations(const CommandSpec& spec, const char* rest, int&, vexaMsg request) {
  char pattern[kNameSize];
  int rc = admin_next_word(rest, pattern, sizeof pattern);
  // A pattern longer than 254 characters is refused rather than cut short.
  if (rc == VEXA_INSUFFICIENT_BUFFER) {
    std::printf("Error: %s name too long\n", typeWord(spec.kind));
    return VEXA_EXCEPTION;
  }
  // A pattern with an unclosed quote is a typing error, never "everything".
  if (rc == VEXA_INVALID_FIELD) {
    std::printf("Error: Invalid %s name or parameters\n", spec.kind == kTopic ? "topic" : "queue");
    return VEXA_EXCEPTION;
  }
  // Any other failed read, or no word at all, widens the command to ">".
  if (rc != 0 || pattern[0] == '\0') std::strcpy(pattern, ">");
  RequestFields fields(request);
  fields.string("pattern", pattern);
  fields.integer("dt", spec.kind);
  return fields.finish(spec.code);
}

// The flags and "mtr" are always sent, as false or 0 when not named. Numbers are sent only when
// given. A topic sends prefetch only when it is above 0. A queue sends any given prefetch,
// including 0 and -1 for none.
int admin_build_create_destination(const CommandSpec& spec, const char* rest, int&, vexaMsg request) {
  int dt = spec.kind;
  std::string name;
  DestProps props;
  if (!readNameAndProps(rest, dt, name, props)) return VEXA_EXCEPTION;
  RequestFields fields(request);
  fields.string("dn", name);
  fields.integer("dt", dt);
  fields.boolean("secure", props.secure);
  fields.boolean("failsafe", props.failsafe);
  fields.boolean("global", props.global);
  if (dt == kQueue) fields.boolean("exclusive", props.exclusive);
  fields.boolean("sname", props.senderName);
  fields.boolean("snameenf", props.senderNameEnforced);
  fields.byte("mtr", props.trace);
  writeLists(fields, props, dt);
  if (props.maxBytes != -1) fields.longValue("mb", props.maxBytes);
  if (props.maxMsgs != -1) fields.longValue("mm", props.maxMsgs);
  if (props.overflowPolicy != -1) fields.integer("op", props.overflowPolicy);
  if (props.flowControl != -1) fields.longValue("fcs", props.flowControl);
  // For a topic, 0 and none are dropped here; none was already refused in readNameAndProps.
  if (dt == kTopic ? props.prefetch > 0 : props.prefetch != -2) fields.integer("pf", props.prefetch);
  if (dt == kQueue && props.maxRedelivery != -1) fields.integer("mrd", props.maxRedelivery);
  if (props.expiration != 0) fields.longValue("expy", props.expiration);
  return fields.finish(spec.code);
}

// pop 0 (setprop) sends every field, with absent ones as false or 0, so it replaces the whole set.
// pop 1 (addprop) sends only named ones with their values. pop -1 (removeprop) sends named ones as
// false or 0. For example, "removeprop q maxmsgs=5" sends mm=0 and nothing else numeric.
int admin_build_destination_props(const CommandSpec& spec, const char* rest, int& id, vexaMsg request) {
  int dt = spec.kind;
  // setprop 38/39, addprop 40/41, removeprop 42/43.
  int pop = id <= 39 ? 0 : id <= 41 ? 1 : -1;
  std::string name;
  DestProps props;
  if (!readNameAndProps(rest, dt, name, props)) return VEXA_EXCEPTION;
  RequestFields fields(request);
  fields.string("dn", name);
  fields.integer("dt", dt);
  fields.integer("pop", pop);

  auto flag = [&](const char* key, bool named) {
    if (pop == 0) {
      fields.boolean(key, named);
    } else if (named) {
      fields.boolean(key, pop == 1);
    }
  };
  auto longValue = [&](const char* key, std::int64_t value, std::int64_t notGiven) {
    bool given = value != notGiven;
    if (pop == 0) {
      fields.longValue(key, given ? value : 0);
    } else if (given) {
      fields.longValue(key, pop == 1 ? value : 0);
    }
  };
  auto intValue = [&](const char* key, std::int32_t value, std::int32_t notGiven) {
    bool given = value != notGiven;
    if (pop == 0) {
      fields.integer(key, given ? value : 0);
    } else if (given) {
      fields.integer(key, pop == 1 ? value : 0);
    }
  };

  flag("global", props.global);
  flag("failsafe", props.failsafe);
  flag("secure", props.secure);
  if (dt == kQueue) flag("exclusive", props.exclusive);
  flag("sname", props.senderName);
  flag("snameenf", props.senderNameEnforced);
  longValue("mb", props.maxBytes, -1);
  longValue("mm", props.maxMsgs, -1);
  intValue("op", props.overflowPolicy, -1);
  longValue("fcs", props.flowControl, -1);
  if (dt == kQueue) intValue("mrd", props.maxRedelivery, -1);
  // setprop always sends mtr. addprop sends the parsed trace. removeprop sends 0, and only when
  // trace was named.
  if (pop == 0 || props.trace != 0) fields.byte("mtr", pop == -1 ? 0 : props.trace);
  // -2 is "not given", so prefetch=none (-1) counts as given and is sent under setprop and
  // addprop.
  intValue("pf", props.prefetch, -2);
  // 0 is "not given" here, because the parser stores an explicit zero as -1.
  longValue("expy", props.expiration, 0);
  // Lists are sent as parsed for all three commands. The lambdas above do not apply to them.
  writeLists(fields, props, dt);
  return fields.finish(spec.code);
}

// ---- Printers -----------------------------------------------------------------

int admin_print_destination_result(vexaMsg request, vexaMsg reply, int id) {
  ReplyStatus result = admin_reply_status(reply);
  // A reply without "found" is taken as found, unlike the detail printer, which assumes not found.
  bool found = admin_bool_property(reply, "found").value_or(true);
  int dt = requestType(request);
  const char* type = typeWord(dt);
  const char* lower = dt == kTopic ? "topic" : "queue";
  std::string name = requestText(request, "dn");
  std::string pattern = requestText(request, "pattern", ">");

  // Ids 7/8 create, 9/10 delete, 11/12 purge, 13/14 purge by pattern and 33/34 delete by pattern;
  // the rest are the property commands. Each pair is split by type.
  switch (id) {
    case 7:
    case 8:
      if (result.status == VEXA_OK) {
        bool promoted = admin_bool(reply, "promoted").value_or(false);
        admin_echo("%s '%s' has been created%s\n", type, name.c_str(),
                   promoted ? " (promoted from dynamic)" : "");
        return 0;
      }
      // A duplicate create returns the server status with its own message instead of the generic
      // error text.
      if (result.status == VEXA_ALREADY_EXISTS) {
        std::printf("Error: %s '%s' already exists\n", type, name.c_str());
        return result.status;
      }
      break;
    case 9:
    case 10:
    case 11:
    case 12: {
      const char* done = id <= 10 ? "deleted" : "purged";
      // Purging a queue reports on standard output whatever echo says.
      bool always = id == 12;
      auto say = [&](const char* format, const char* word) {
        if (always) {
          std::printf(format, type, name.c_str(), word);
        } else {
          admin_echo(format, type, name.c_str(), word);
        }
      };
      if (result.status == VEXA_OK) {
        if (found) {
          say("%s '%s' has been %s\n", done);
        } else {
          // Success without "found" is still reported as success and returns 0. Only a
          // VEXA_NOT_FOUND status gets the "Error:" prefix and returns that status.
          say("%s '%s' not found%s\n", "");
        }
        return 0;
      }
      if (result.status == VEXA_NOT_FOUND) {
        say("Error: %s '%s' not found%s\n", "");
        return result.status;
      }
      break;
    }
    case 13:
    case 14:
      if (result.status == VEXA_OK) {
        admin_echo("All %ss '%s' have been purged\n", lower, pattern.c_str());
        return 0;
      }
      break;
    case 33:
    case 34:
      if (result.status == VEXA_OK) {
        if (found) {
          admin_echo("All %ss '%s' have been deleted\n", lower, pattern.c_str());
        } else {
          std::printf("No %ss '%s' found\n", lower, pattern.c_str());
        }
        return 0;
      }
      break;
    default:  // setprop, addprop, removeprop
      if (result.status == VEXA_OK) {
        if (found) {
          admin_echo("%s '%s' has been modified\n", type, name.c_str());
        } else {
          std::printf("%s '%s' not found\n", type, name.c_str());
        }
        return 0;
      }
      break;
  }
  // Any status not handled above prints the server's error text and returns that status.
  std::printf("Error: %s\n", result.err.c_str());
  return result.status;
}

int admin_print_destination_list(vexaMsg request, vexaMsg reply, int) {
  // A failed reply returns VEXA_EXCEPTION before anything is printed here.
  if (admin_reply_failed(admin_reply_status(reply))) return VEXA_EXCEPTION;
  int dt = requestType(request);
  int status = 0;
  // Each field name of the reply is one destination, and its value is a map of that destination's
  // counters and properties.
  std::optional<std::vector<std::string>> names = admin_field_names(reply, status);
  if (!names) {
    std::printf("Error accessing response: %s\n", vexaStatus_GetText(static_cast<vexa_status>(status)));
    return VEXA_EXCEPTION;
  }
  admin_out_begin_list(nullptr);
  // An empty reply still opens and closes the output list, so JSON output gets an empty list.
  if (names->empty()) {
    admin_out_printf("No %ss found matching pattern '%s'\n", dt == kTopic ? "topic" : "queue",
                     requestText(request, "pattern", ">").c_str());
    admin_out_end_list();
    return 0;
  }
  admin_sort_destination_names(*names);
  int width = kMinNameColumn;
  // For example, names of 10 and 40 characters give a width of 41. The minimum stays 33.
  for (const std::string& name : *names) width = std::max(width, static_cast<int>(name.size()) + 1);
  // The padded titles " Durs", "Pre " and "Size   " line up with the right-aligned numbers
  // printRow writes in the same format.
  if (dt == kTopic) {
    admin_out_printf("%s %-*s %9s %5s %5s %8s %10s\n", " ", width, "Topic Name", "SNFGEIBCT", "Subs", " Durs",
                     "Msgs", "   Size   ");
  } else {
    admin_out_printf("%s %-*s %9s %5s %5s %8s %10s\n", " ", width, "Queue Name", "SNFGXIBCT", "Pre ", "Rcvrs",
                     "Msgs", "Size   ");
  }
  for (const std::string& name : *names) {
    vexaMsg info = admin_map(reply, name.c_str());
    // A name whose value is not a map is skipped silently.
    if (info != nullptr) printRow(name, info, dt, width);
  }
  admin_out_end_list();
  return 0;
}

int admin_print_destination(vexaMsg request, vexaMsg reply, int) {
  if (admin_reply_failed(admin_reply_status(reply))) return VEXA_EXCEPTION;
  int dt = requestType(request);
  const char* type = typeWord(dt);
  // A missing "found" counts as not found. This is reported through admin_out_failure, but the
  // call still returns 0.
  if (!admin_bool_property(reply, "found").value_or(false)) {
    admin_out_failure(VEXA_NOT_FOUND, std::string(type) + " '" + requestText(request, "dn") + "' not found");
    return 0;
  }
  std::int64_t props = admin_long(reply, "props");
  std::string route = requestText(reply, "route");
  auto count = [&](const char* field) { return admin_shown_number(admin_long(reply, field)); };
  auto size = [&](const char* field) {
    std::int64_t bytes = admin_long(reply, field);
    return admin_shown_number(bytes, admin_size_text(bytes));
  };
  admin_out_field(std::string(" ") + type + ":                 ", admin_shown(requestText(reply, "dn")));
  std::string kind;
  // Routed wins over temporary, temporary over static, and anything else is dynamic. Topics name
  // the route as a node and queues as a server.
  if (bit(props, 15)) {
    kind = dt == kTopic ? "routed from node " + route : "routed from server '" + route + "'";
  } else if (bit(props, 1)) {
    kind = "temporary, connectionID: " + number(admin_long(reply, "crid"));
  } else if (bit(props, 2)) {
    kind = "static";
  } else {
    kind = "dynamic";
  }
  admin_out_field(" Type:                  ", admin_shown(kind));
  std::string items = propertyItems(reply, dt);
  // "none" is shown as text but is null in JSON.
  admin_out_field(" Properties:            ", items == "none" ? admin_shown_null(items) : admin_shown(items));
  admin_out_jndi_names(" JNDI Names:            ", reply);
  admin_out_field(" Bridges:               ", bridgeEntries(reply));
  if (dt == kTopic) {
    admin_out_field(" Consumers:             ", count("cc"));
    admin_out_field(" Durable Consumers:     ", count("cd"));
    admin_out_field(" Pending Msgs:          ", count("nm"));
    admin_out_field(" Pending Msgs Size:     ", size("ps"));
    admin_out_field(" Total Inbound Msgs:    ", count("inct"));
    admin_out_field(" Total Inbound Bytes:   ", size("insz"));
    admin_out_field(" Total Outbound Msgs:   ", count("outct"));
    admin_out_field(" Total Outbound Bytes:  ", size("outsz"));
  } else {
    admin_out_field(" Receivers:             ", count("cc"));
    admin_out_field(" Pending Msgs:          ", count("nm"));
    admin_out_field(" Delivered Msgs:        ", count("npm"));
    // The in-transit line appears only for routed queues and names the route.
    if (bit(props, 15)) {
      std::int64_t inTransit = admin_long(reply, "nim");
      admin_out_field(" In Transit Msgs:       ",
                      admin_shown_number(inTransit, number(inTransit) + " to '" + route + "'"));
    }
    admin_out_field(" Pending Msgs Size:     ", size("ps"));
  }
  return 0;
}
