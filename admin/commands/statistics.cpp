// Statistics: show stat producers, consumers, topic, queue and route.
#include "commands/builders.h"
#include "commands/request_fields.h"
#include "console/shell.h"
#include "text/fields.h"
#include "text/format.h"
#include "text/output.h"
#include "text/words.h"

#include "vexa/internal/text.h"
#include "vexa/status.h"

#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Destination type codes written as "dt" in requests and read back from replies; kindLetter maps
// them to "Q" and "T".
constexpr int kQueue = 1;
constexpr int kTopic = 2;

// Command ids that select consumers over producers and topics over queues; any other id takes the
// producer or queue path.
constexpr int kConsumersCommand = 111;
constexpr int kTopicCommand = 112;

// Buffer sizes include the terminating byte, which is why each limit is one less than its size.
constexpr std::size_t kWordSize = 300;        // words: at most 299 characters
constexpr std::size_t kOptionSize = 50;       // total/wide after a destination: at most 49
constexpr std::size_t kParamNameSize = 32;    // name of name=value: at most 31
constexpr std::size_t kParamValueSize = 256;  // value: at most 255
// Destination and route names are cut to this many characters in text rows; JSON rows keep the
// whole name.
constexpr std::size_t kRowNameLimit = 299;
// Floors for the name column widths of the client and route tables and of the destination table.
constexpr int kMinDestinationColumn = 12;
constexpr int kMinStatNameColumn = 16;

// Splits a name=value word; false when it cannot be split or the name is empty.
bool splitParameter(const char* word, std::string& name, std::string& value) {
  const char* cursor = word;
  char key[kParamNameSize];
  char text[kParamValueSize];
  // A parse failure and an empty name print the same message. The caller then returns
  // VEXA_EXCEPTION.
  if (vex::_parse_GetNameValue(&cursor, key, sizeof key, text, sizeof text) != VEXA_OK || key[0] == '\0') {
    std::puts("Error: Invalid parameters");
    return false;
  }
  name = key;
  value = text;
  return true;
}

// Prints the refused name and returns VEXA_EXCEPTION, so callers can end with a single return.
int invalidParameter(const std::string& name) {
  std::printf("Error: Ivalild parameter %s\n", name.c_str());
  return VEXA_EXCEPTION;
}

}  // namespace

// ---- Builders -------------------------------------------------------------------

int admin_build_stat_clients(const CommandSpec& spec, const char* rest, int&, vexaMsg request) {
  // dt stays 0 until a topic= or queue= word is seen; 0 means no destination filter is sent.
  int dt = 0;
  std::string dn;
  std::string user;
  std::int64_t connection = 0;
  bool total = false;
  while (rest != nullptr) {
    char word[kWordSize];
    // A word that cannot be read ends the list.
    if (admin_next_word(rest, word, sizeof word) != 0 || word[0] == '\0') break;
    if (admin_same_word(word, "total")) {
      total = true;
      continue;
    }
    std::string name;
    std::string value;
    // A word that is neither "total" nor name=value ends the whole command with an error, not just
    // the list.
    if (!splitParameter(word, name, value)) return VEXA_EXCEPTION;
    bool topic = admin_same_word(name.c_str(), "topic");
    bool queue = admin_same_word(name.c_str(), "queue");
    bool isUser = admin_same_word(name.c_str(), "user");
    bool isConnection = admin_same_word(name.c_str(), "connection");
    // The name is checked before the value, so "foo=" is refused even though its value is empty.
    if (!topic && !queue && !isUser && !isConnection) return invalidParameter(name);
    // An empty value is accepted but sets no filter, for example "user=".
    if (value.empty()) continue;
    if (topic || queue) {
      // Only one destination filter is kept: "queue=a topic=b" ends as topic b.
      dt = topic ? kTopic : kQueue;
      dn = value;
    } else if (isUser) {
      user = value;
    } else {
      std::int64_t number = 0;
      // A number that does not read leaves the filter off.
      if (vex::_stringToIntRange(value.c_str(), 10, &number, vex::kNoBound, vex::kNoBound) == VEXA_OK) {
        connection = number;
      }
    }
  }
  RequestFields fields(request);
  // The name goes out only together with its type, and only when a topic or queue filter was
  // given.
  if (dt != 0) {
    fields.integer("dt", dt);
    fields.string("dn", dn);
  }
  if (!user.empty()) fields.string("user", user);
  // A connection of 0 is not sent, so "connection=0" filters nothing.
  if (connection != 0) fields.longValue("connid", connection);
  if (total) fields.boolProperty("total", true);
  return fields.finish(spec.code);
}

// id is the command id and picks the destination type written as dt.
int admin_build_stat_destination(const CommandSpec& spec, const char* rest, int& id, vexaMsg request) {
  char pattern[kWordSize];
  // The destination pattern is required and must be the first word.
  if (admin_next_word(rest, pattern, sizeof pattern) != 0 || pattern[0] == '\0') {
    std::puts("Error: Destination name not specified or too long");
    return VEXA_EXCEPTION;
  }
  bool total = false;
  bool wide = false;
  while (rest != nullptr) {
    char word[kOptionSize];
    // Unlike the client builder, a word that cannot be read here, such as one of 50 characters or
    // more, is a syntax error rather than the end of the list.
    if (admin_next_word(rest, word, sizeof word) != 0) {
      std::puts("Error: Invalid syntax");
      return VEXA_EXCEPTION;
    }
    if (word[0] == '\0') break;
    if (admin_same_word(word, "total")) {
      total = true;
    } else if (admin_same_word(word, "wide")) {
      wide = true;
    } else {
      std::puts("Error: Invalid syntax");
      return VEXA_EXCEPTION;
    }
  }
  RequestFields fields(request);
  // kTopicCommand selects topics; every other id is sent as a queue request.
  fields.integer("dt", id == kTopicCommand ? kTopic : kQueue);
  fields.string("pattern", pattern);
  if (total) fields.boolProperty("total", true);
  if (wide) fields.boolProperty("wide", true);
  return fields.finish(spec.code);
}

int admin_build_stat_route(const CommandSpec& spec, const char* rest, int&, vexaMsg request) {
  char name[kWordSize];
  if (admin_next_word(rest, name, sizeof name) != 0 || name[0] == '\0') {
    std::puts("Error: Route name not specified or too long");
    return VEXA_EXCEPTION;
  }
  bool total = false;
  bool wide = false;
  while (rest != nullptr) {
    char word[kWordSize];
    // A word that cannot be read ends the options quietly, as in the client builder.
    if (admin_next_word(rest, word, sizeof word) != 0 || word[0] == '\0') break;
    if (admin_same_word(word, "total")) {
      total = true;
      continue;
    }
    if (admin_same_word(word, "wide")) {
      wide = true;
      continue;
    }
    // Route statistics take no filter.
    std::string key;
    std::string value;
    // Any name=value word is refused. The first message names the key; a word that does not split
    // gets the generic parse message instead.
    if (!splitParameter(word, key, value)) return VEXA_EXCEPTION;
    return invalidParameter(key);
  }
  RequestFields fields(request);
  fields.string("name", name);
  if (total) fields.boolProperty("total", true);
  if (wide) fields.boolProperty("wide", true);
  return fields.finish(spec.code);
}

// ---- Printers ---------------------------------------------------------------------

namespace {

// Gives an empty string for a missing field, so widths and comparisons need no null checks.
std::string text(vexaMsg map, const char* name) {
  const char* value = admin_string(map, name);
  return value != nullptr ? value : "";
}

// A reply without a readable "rate" property counts as 0, which turns the rate columns off.
std::int64_t rateOf(vexaMsg reply) {
  std::int64_t rate = 0;
  if (vexaMsg_GetLongProperty(reply, "rate", &rate) != VEXA_OK) return 0;
  return rate;
}

std::string cut(std::string value, std::size_t limit) {
  if (value.size() > limit) value.resize(limit);
  return value;
}

// Whole texts: a 64-bit count takes up to 20 characters and a size text more.
std::string number(std::int64_t value) { return std::to_string(value); }
// Byte counts are shown through admin_size_text, while message counts are shown as plain decimal.
std::string size(std::int64_t value) { return admin_size_text(value); }

// Used whenever an expected nested map cannot be read; it reports VEXA_NO_MEMORY through
// admin_out_error.
int outOfMemory() {
  admin_out_error(VEXA_NO_MEMORY, "Out of memory");
  return VEXA_EXCEPTION;
}

// The nested maps "<prefix>0".."<prefix>count-1" of `map`; false when one is missing.
bool collect(vexaMsg map, char prefix, std::int64_t count, std::vector<vexaMsg>& out) {
  // Output is cleared first, so a false result leaves only the maps read before the missing one.
  out.clear();
  for (std::int64_t i = 0; i < count; ++i) {
    char key[32];
    // Keys are the prefix letter followed by the index, for example 'c' and 3 give "c3".
    std::snprintf(key, sizeof key, "%c%" PRId64, prefix, i);
    vexaMsg entry = admin_map(map, key);
    // Stops at the first missing map; callers treat this as out of memory.
    if (entry == nullptr) return false;
    out.push_back(entry);
  }
  return true;
}

// Messages, bytes and their rates per second.
struct Figures {
  // Each field is read with admin_long, so a field missing from the map contributes whatever
  // admin_long returns for it.
  std::int64_t count = 0;
  std::int64_t bytes = 0;
  std::int64_t rateCount = 0;
  std::int64_t rateBytes = 0;

  // Sums field by field; used to build the <total> row of a wildcard destination listing.
  void add(const Figures& other) {
    count += other.count;
    bytes += other.bytes;
    rateCount += other.rateCount;
    rateBytes += other.rateBytes;
  }
};

// The four counters of a producer or consumer, or one direction ("in", "out")
// of a destination or route.
Figures figures(vexaMsg map, const char* direction = "") {
  // The direction is prepended to each field name: "in" reads inmct, inmsz, inrm and inrb, while
  // the empty default reads mct, msz, rm and rb.
  std::string d = direction;
  return {admin_long(map, (d + "mct").c_str()), admin_long(map, (d + "msz").c_str()),
          admin_long(map, (d + "rm").c_str()), admin_long(map, (d + "rb").c_str())};
}

// ---- Producers and consumers ----

class ClientTable {
 public:
  // Widths are character counts for the user, connection and destination columns; rates adds the
  // two rate columns.
  ClientTable(int userWidth, int connWidth, int destWidth, bool rates)
      : userWidth_(userWidth), connWidth_(connWidth), destWidth_(destWidth), rates_(rates) {}

  // The first header line places "Total Count" and "Rate/Second" over their column pairs using the
  // same widths as the rows.
  void header() const {
    if (rates_) {
      admin_out_printf("%-*s %*s  %s  %-*s %19s %16s\n", userWidth_, "", connWidth_, "", "", destWidth_, "",
                       "Total Count  ", "Rate/Second  ");
    } else {
      admin_out_printf("%-*s %*s  %s  %-*s %19s\n", userWidth_, "", connWidth_, "", "", destWidth_, "",
                       "Total Count  ");
    }
    // Both rate titles are always passed, but line prints them only when rates are on.
    line("User", "Conn", "T", "Destination", {"Msgs", "Size   ", "Msgs", "Size   "});
  }

  // A row; a breakdown row leaves the user and connection empty (null).
  void row(const std::string& user, const std::string& conn, const char* kind, const std::string& dest,
           const Figures& f) const {
    // Every row writes its text line and then one JSON object with the same values.
    line(user, conn, kind, dest, {number(f.count), size(f.bytes), number(f.rateCount), size(f.rateBytes)});
    admin_out_begin_object();
    admin_out_json_field("User", admin_shown(user));
    // An empty connection, as on a breakdown row, becomes a JSON null; otherwise the decimal text
    // is parsed back into a number.
    admin_out_json_field("Conn", conn.empty() ? admin_shown_null("") : admin_shown_number(std::stoll(conn)));
    admin_out_json_field("T", admin_shown(kind));
    admin_out_json_field("Destination", admin_shown(dest));
    admin_out_json_field("Msgs", admin_shown_number(f.count));
    admin_out_json_field("Size", admin_shown_number(f.bytes));
    // The JSON rate fields follow the same switch as the text columns.
    if (rates_) {
      admin_out_json_field("Rate Msgs", admin_shown_number(f.rateCount));
      admin_out_json_field("Rate Size", admin_shown_number(f.rateBytes));
    }
    admin_out_end_object();
  }

 private:
  // values must hold four entries, because indexes 2 and 3 are read whenever rates are on.
  void line(const std::string& user, const std::string& conn, const char* kind, const std::string& dest,
            const std::vector<std::string>& values) const {
    admin_out_printf("%-*s %*s  %s  %-*s %9s %9s", userWidth_, user.c_str(), connWidth_, conn.c_str(), kind,
                     destWidth_, dest.c_str(), values[0].c_str(), values[1].c_str());
    // The rate-of-messages column is 6 wide and the rate-of-bytes column is 9, matching the
    // header's 16-wide "Rate/Second" block.
    if (rates_) admin_out_printf(" %6s %9s", values[2].c_str(), values[3].c_str());
    admin_out_text("\n");
  }

  int userWidth_;
  int connWidth_;
  int destWidth_;
  bool rates_;
};

// Any type other than topic or queue is shown as "-".
const char* kindLetter(std::int64_t dt) { return dt == kTopic ? "T" : dt == kQueue ? "Q" : "-"; }

// The longest `dn` of the maps "<prefix>0".. up to the first missing one.
std::size_t longestBreakdownName(vexaMsg entry, char prefix) {
  // Counts up from 0 until a map is missing, since the count field is not consulted here.
  std::size_t longest = 0;
  for (int i = 0;; ++i) {
    vexaMsg map = admin_map(entry, (prefix + std::to_string(i)).c_str());
    if (map == nullptr) return longest;
    longest = std::max(longest, text(map, "dn").size());
  }
}

}  // namespace

// Flow: check the reply, gather the client maps "c0".., sort them by connection, size the columns
// over all entries and their breakdowns, then print one row per client, each followed by its
// per-destination breakdown rows.
int admin_print_stat_clients(vexaMsg, vexaMsg reply, int id) {
  ReplyStatus result = admin_reply_status(reply);
  if (admin_reply_failed(result)) return VEXA_EXCEPTION;
  bool consumers = id == kConsumersCommand;
  std::int32_t count = admin_int(reply, "n");
  admin_out_begin_list(nullptr);
  // With no clients, the message goes inside the list so that JSON output still gets an empty
  // list.
  if (count <= 0) {
    admin_out_text(consumers ? "No consumers found\n" : "No producers found\n");
    admin_out_end_list();
    return 0;
  }
  std::vector<vexaMsg> entries;
  if (!collect(reply, 'c', count, entries)) return outOfMemory();
  // stable_sort keeps the reply order for entries that admin_before_by_connection does not order.
  std::stable_sort(entries.begin(), entries.end(), admin_before_by_connection);
  bool rates = rateOf(reply) != 0;
  std::size_t userWidth = 0;
  // Starting at 999 sets a floor of three digits on the connection column. With connection 12345
  // as the largest, the column is 5+1 = 6 wide; with only small ids, it is 3+1 = 4.
  std::int64_t largest = 999;
  std::size_t destWidth = 0;
  for (vexaMsg entry : entries) {
    userWidth = std::max(userWidth, text(entry, "un").size());
    largest = std::max(largest, admin_long(entry, "connID"));
    destWidth = std::max({destWidth, text(entry, "dn").size(), longestBreakdownName(entry, 't'),
                          longestBreakdownName(entry, 'q')});
  }
  int connWidth = static_cast<int>(std::to_string(largest).size()) + 1;
  ClientTable table(static_cast<int>(userWidth), connWidth,
                    std::max(kMinDestinationColumn, static_cast<int>(destWidth) + 1), rates);
  table.header();
  for (vexaMsg entry : entries) {
    std::string user = text(entry, "un");
    // A client with no user name is shown as <nobody>.
    if (user.empty()) user = "<nobody>";
    std::string conn = std::to_string(admin_long(entry, "connID"));
    std::int64_t dt = admin_long(entry, "dt");
    table.row(user, conn, kindLetter(dt), text(entry, "dn"), figures(entry));
    // Reads a client's nested destination maps under prefix, up to the count stored in its count
    // field. It sorts them by destination and prints one row each, repeating the owner's user and
    // connection only when asked.
    auto breakdown = [&](char prefix, const char* count, const char* kind, bool repeatOwner) {
      std::vector<vexaMsg> maps;
      if (!collect(entry, prefix, admin_long(entry, count), maps)) return false;
      std::stable_sort(maps.begin(), maps.end(), admin_before_by_destination);
      for (vexaMsg map : maps) {
        table.row(repeatOwner ? user : "", repeatOwner ? conn : "", kind, text(map, "dn"), figures(map));
      }
      return true;
    };
    bool read = true;
    if (consumers) {
      bool topic = dt == kTopic;
      // A consumer lists only the destinations of its own type, and repeats its owner on each row
      // when rates are off.
      read = breakdown(topic ? 't' : 'q', topic ? "tn" : "qn", kindLetter(dt), !rates);
    } else {
      // A producer lists topics before queues and leaves the owner blank on its breakdown rows;
      // the queue list is read only if the topic list was read.
      read = breakdown('t', "tn", "T", false) && breakdown('q', "qn", "Q", false);
    }
    // Returns at the first client whose breakdown could not be read, with the list left open.
    if (!read) return outOfMemory();
  }
  admin_out_end_list();
  return 0;
}

namespace {

// ---- Destinations and routes ----

class StatTable {
 public:
  // width is the name column. wide shows inbound and outbound side by side, and rates adds rate
  // columns to each direction.
  StatTable(int width, bool wide, bool rates) : width_(width), wide_(wide), rates_(rates) {}

  // The label is kept for the JSON field that names each later row, so header must run before row.
  void header(const std::string& label) {
    label_ = label;
    const char* blank = "   ";
    if (!wide_ && !rates_) {
      admin_out_printf("%-*s %-19s\n", width_, blank, "     Total Count");
    } else if (!wide_) {
      admin_out_printf("%-*s %-19s %-16s\n", width_, blank, "     Total Count", "  Rate/Second");
    } else if (!rates_) {
      admin_out_printf("%-*s %-19s %-19s\n", width_, blank, "      In-Total", "      Out-Total");
    } else {
      admin_out_printf("%-*s %-19s %-16s %-19s %-16s\n", width_, blank, "      In-Total", "   In-Rate",
                       "      Out-Total", "   Out-Rate");
    }
    std::vector<std::string> titles;
    // Wide output repeats the titles for the outbound set: 4 titles without rates and 8 with them.
    for (int set = 0; set < (wide_ ? 2 : 1); ++set) {
      titles.insert(titles.end(), {"Msgs", "Size   "});
      if (rates_) titles.insert(titles.end(), {"Msgs", "Size   "});
    }
    line(label, titles);
  }

  void row(const std::string& name, const Figures& first, const Figures& second) const {
    std::vector<std::string> values;
    for (const Figures* f : {&first, &second}) {
      // Without wide, the second set is ignored, which is why non-wide callers pass an empty
      // Figures or a repeated direction.
      if (f == &second && !wide_) break;
      values.push_back(number(f->count));
      values.push_back(size(f->bytes));
      if (rates_) {
        values.push_back(number(f->rateCount));
        values.push_back(size(f->rateBytes));
      }
    }
    // The text row cuts the name to 299 characters; the JSON field below keeps the full name.
    line(cut(name, kRowNameLimit), values);
    // Wide rows carry both directions: "In Msgs", "Out Msgs", ...
    admin_out_begin_object();
    admin_out_json_field(label_, admin_shown(name));
    for (const Figures* f : {&first, &second}) {
      if (f == &second && !wide_) break;
      // Non-wide rows get plain names like "Msgs", while wide rows prefix them with "In " or "Out
      // ".
      std::string prefix = !wide_ ? "" : f == &first ? "In " : "Out ";
      admin_out_json_field(prefix + "Msgs", admin_shown_number(f->count));
      admin_out_json_field(prefix + "Size", admin_shown_number(f->bytes));
      if (rates_) {
        admin_out_json_field(prefix + "Rate Msgs", admin_shown_number(f->rateCount));
        admin_out_json_field(prefix + "Rate Size", admin_shown_number(f->rateBytes));
      }
    }
    admin_out_end_object();
  }

 private:
  // The name is left-aligned in width columns, and each value is right-aligned in a 9-wide field,
  // or a 6-wide field for rate-of-messages values.
  void line(const std::string& name, const std::vector<std::string>& values) const {
    admin_out_printf("%-*s", width_, name.c_str());
    for (std::size_t i = 0; i < values.size(); ++i) {
      // With rates each set is messages, bytes, rate of messages, rate of bytes.
      int width = rates_ && i % 4 == 2 ? 6 : 9;
      admin_out_printf(" %*s", width, values[i].c_str());
    }
    admin_out_text("\n");
  }

  std::string label_;
  int width_;
  bool wide_;
  bool rates_;
};

// Whether the pattern names more than one destination: one of its elements is
// exactly "*" or ">" (a pattern with an empty element has none).
bool hasWildcard(const std::string& pattern) {
  // Examples: "a.*" and "a.>" are wildcards, "a.b" is not, and "a..*" gives false because of its
  // empty middle element, even though it contains "*".
  bool wildcard = false;
  std::size_t start = 0;
  for (;;) {
    std::size_t dot = pattern.find('.', start);
    std::string element = pattern.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    // An empty pattern also gives false, because its single element is empty.
    if (element.empty()) return false;
    if (element == "*" || element == ">") wildcard = true;
    if (dot == std::string::npos) return wildcard;
    start = dot + 1;
  }
}

}  // namespace

// Flow: read the options from the request, list the destination names in the reply, sort them,
// size the name column and add up wildcard totals, then print either one wide table or separate
// inbound and outbound tables.
int admin_print_stat_destination(vexaMsg request, vexaMsg reply, int id) {
  ReplyStatus result = admin_reply_status(reply);
  bool rates = rateOf(reply) != 0;
  // An absent wide property means a narrow table.
  bool wide = admin_bool_property(request, "wide").value_or(false);
  const char* patternText = admin_string(request, "pattern");
  // A request without a pattern is shown as ">".
  std::string pattern = patternText != nullptr ? patternText : ">";
  bool wildcard = hasWildcard(pattern);
  const char* kind = id == kTopicCommand ? "topic" : "queue";
  std::string label = id == kTopicCommand ? "Topic Name" : "Queue Name";
  // The reply is checked only after the request options are read; a failed reply returns before
  // anything is printed.
  if (admin_reply_failed(result)) return VEXA_EXCEPTION;
  int status = VEXA_OK;
  // Each field name of the reply is a destination name whose map holds its figures.
  std::optional<std::vector<std::string>> listed = admin_field_names(reply, status);
  if (!listed) {
    if (status == VEXA_NO_MEMORY) return outOfMemory();
    std::printf("Error accessing response: %s\n", vexaStatus_GetText(static_cast<vexa_status>(status)));
    return VEXA_EXCEPTION;
  }
  std::vector<std::string>& names = *listed;
  // An empty reply is not an error: the message goes inside the list and 0 is returned.
  if (names.empty()) {
    admin_out_begin_list(nullptr);
    admin_out_printf("No %ss found matching pattern '%s'\n", kind, pattern.c_str());
    admin_out_end_list();
    return 0;
  }
  admin_sort_destination_names(names);
  int width = kMinStatNameColumn;
  Figures inTotal;
  Figures outTotal;
  for (const std::string& name : names) {
    // The name column is one wider than the longest name and at least 16.
    width = std::max(width, static_cast<int>(name.size()) + 1);
    vexaMsg map = admin_map(reply, name.c_str());
    // Totals are summed only for wildcard patterns, the only case that prints a <total> row.
    if (wildcard && map != nullptr) {
      inTotal.add(figures(map, "in"));
      outTotal.add(figures(map, "out"));
    }
  }
  StatTable table(width, wide, rates);
  // Prints a row for every listed name that has a map, reading the two given directions from it.
  auto rows = [&](const char* first, const char* second) {
    for (const std::string& name : names) {
      vexaMsg map = admin_map(reply, name.c_str());
      if (map != nullptr) table.row(name, figures(map, first), figures(map, second));
    }
  };
  // Wide output is a single list whose rows carry both directions.
  if (wide) {
    admin_out_begin_list(nullptr);
    table.header(label);
    if (wildcard) table.row("<total>", inTotal, outTotal);
    rows("in", "out");
    admin_out_end_list();
    return 0;
  }
  // Two tables: in JSON {"Inbound": [...], "Outbound": [...]}.
  admin_out_printf("Inbound statistics for %s '%s':\n", kind, names.back().c_str());
  admin_out_begin_list("Inbound");
  table.header(label);
  // The narrow tables use one direction per row, so the second figures are left empty or repeated.
  if (wildcard) table.row("<total>", inTotal, {});
  rows("in", "in");
  admin_out_end_list();
  admin_out_printf("Outbound statistics for %s '%s':\n", kind, names.back().c_str());
  admin_out_begin_list("Outbound");
  table.header(label);
  if (wildcard) table.row("<total>", outTotal, {});
  rows("out", "out");
  admin_out_end_list();
  return 0;
}

int admin_print_stat_route(vexaMsg request, vexaMsg reply, int) {
  ReplyStatus result = admin_reply_status(reply);
  // A reply without a "found" property counts as found.
  bool found = admin_bool_property(reply, "found").value_or(true);
  bool rates = rateOf(reply) != 0;
  bool wide = admin_bool_property(request, "wide").value_or(false);
  std::string name = text(request, "name");
  vexaMsg route = admin_map(reply, "r0");
  // Not found is checked before the general failure test. It covers a VEXA_NOT_FOUND status, or an
  // OK reply that says not found or lacks "r0", and it returns 0 rather than an error.
  if (result.status == VEXA_NOT_FOUND || (result.status == VEXA_OK && (!found || route == nullptr))) {
    if (admin_out_gathering()) {
      admin_out_failure(VEXA_NOT_FOUND, "Route '" + name + "' not found");
    } else {
      admin_echo("Route '%s' not found\n", name.c_str());
    }
    return 0;
  }
  // Any other failure returns before the route's stats are read.
  if (admin_reply_failed(result)) return VEXA_EXCEPTION;
  vexaMsg stats = admin_map(route, "stats");
  std::vector<vexaMsg> topics;
  std::vector<vexaMsg> queues;
  // The route's per-destination maps are "t0".. and "q0".., counted by tn and qn inside its stats
  // map.
  if (!collect(stats, 't', admin_long(stats, "tn"), topics) || !collect(stats, 'q', admin_long(stats, "qn"), queues)) {
    return outOfMemory();
  }
  std::stable_sort(topics.begin(), topics.end(), admin_before_by_destination);
  std::stable_sort(queues.begin(), queues.end(), admin_before_by_destination);
  std::size_t longest = 0;
  for (const auto* list : {&topics, &queues}) {
    for (vexaMsg map : *list) longest = std::max(longest, text(map, "dn").size());
  }
  // The 7 extra characters make room for the "Topic: " or "Queue: " prefix that label adds. With
  // names of at most 12 characters, the column is 12+7 = 19 wide.
  int width = std::max(kMinDestinationColumn, static_cast<int>(longest)) + 7;
  StatTable table(width, wide, rates);
  auto label = [](const char* prefix, vexaMsg map) {
    const char* dn = admin_string(map, "dn");
    return std::string(prefix) + ": " + (dn != nullptr ? dn : "???");
  };
  // Rows of the destinations whose `countField` is above 0 (every one when wide).
  auto rows = [&](const char* first, const char* second, const char* countField) {
    for (const auto& [prefix, list] : {std::pair{"Topic", &topics}, std::pair{"Queue", &queues}}) {
      for (vexaMsg map : *list) {
        // In the narrow tables, destinations with no messages in that direction are skipped, for
        // example a queue whose outmct is 0 in the Outbound table.
        if (countField == nullptr || admin_long(map, countField) > 0) {
          table.row(label(prefix, map), figures(map, first), figures(map, second));
        }
      }
    }
  };
  if (wide) {
    admin_out_begin_list(nullptr);
    table.header("Destination");
    // The route's own figures form the <total> row, so it is printed even when no destination
    // passes the filter.
    table.row("<total>", figures(route, "in"), figures(route, "out"));
    rows("in", "out", nullptr);
    admin_out_end_list();
    return 0;
  }
  admin_out_printf("Inbound statistics for route '%s':\n", name.c_str());
  admin_out_begin_list("Inbound");
  table.header("Destination");
  // The inbound table shows only destinations with inmct above 0, and the outbound table only
  // those with outmct above 0.
  table.row("<total>", figures(route, "in"), {});
  rows("in", "in", "inmct");
  admin_out_end_list();
  admin_out_printf("Outbound statistics for route '%s':\n", name.c_str());
  admin_out_begin_list("Outbound");
  table.header("Destination");
  table.row("<total>", figures(route, "out"), {});
  rows("out", "out", "outmct");
  admin_out_end_list();
  return 0;
}
