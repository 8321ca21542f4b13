// The clients attached to the server and the durable subscriptions: show and
// delete connections, show consumers and one consumer, and create, delete,
// purge and show durables.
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

constexpr int kQueue = 1;
constexpr int kTopic = 2;
// Code sent in "dt" for `type=system` of show connections.
constexpr int kSystem = 999;

constexpr std::size_t kNameSize = 256;          // names: at most 255 characters
constexpr std::size_t kLongNameSize = 512;      // delete durable's name: at most 511
constexpr std::size_t kParamWordSize = 300;     // one show parameter word: at most 299
constexpr std::size_t kParamNameSize = 32;      // its name: at most 31
constexpr std::size_t kParamValueSize = 256;    // its value: at most 255
// Create durable options: one comma-separated item may be up to 2099 characters, its name up to 24
// and its value up to 2047.
constexpr std::size_t kPropertyTokenSize = 2100;
constexpr std::size_t kPropertyNameSize = 25;
constexpr std::size_t kPropertyValueSize = 2048;

// Sort orders of show consumers.
constexpr int kSortConn = 1;
constexpr int kSortUser = 2;
constexpr int kSortDest = 3;
// Messages order puts the consumers holding the most pending plus sent messages first, then orders
// as kSortDest. A sort of 0 means none was given, and the builder picks one.
constexpr int kSortMsgs = 4;

// The next blank-separated parameter split at "="; false at the end of the
// line. `bad` is set when the word cannot be read or has no name.
bool nextParameter(const char*& rest, char (&name)[kParamNameSize], char (&value)[kParamValueSize], bool& bad) {
  // A false return has three causes: the end of the line, an unreadable word, or a word without a
  // name. Callers check `bad` after their loop to tell the end from an error.
  bad = false;
  if (rest == nullptr) return false;
  char word[kParamWordSize];
  if (admin_next_word(rest, word, sizeof word) != 0) {
    bad = true;
    return false;
  }
  if (word[0] == '\0') return false;
  const char* cursor = word;
  // The word is split into a name of at most 31 characters and a value of at most 255.
  if (vex::_parse_GetNameValue(&cursor, name, sizeof name, value, sizeof value) != VEXA_OK || name[0] == '\0') {
    bad = true;
    return false;
  }
  return true;
}

// A decimal 64-bit id word: 0 when read, 1 when missing, 2 when invalid.
int readId(const char*& rest, std::int64_t& id) {
  char word[kNameSize];
  // Only a word too long for the buffer counts as invalid here. After that, an empty word means
  // missing, and any other word must parse as base 10 with no bounds. Example: "42" returns 0 and
  // sets `id` to 42.
  if (admin_next_word(rest, word, sizeof word) == VEXA_INSUFFICIENT_BUFFER) return 2;
  if (word[0] == '\0') return 1;
  if (vex::_stringToIntRange(word, 10, &id, vex::kNoBound, vex::kNoBound) != VEXA_OK) return 2;
  return 0;
}

// The optional client ID word (empty when absent); false when a word is there
// but too long or unreadable, since dropping it would name another durable.
bool optionalClientId(const char*& rest, std::string& clientId) {
  clientId.clear();
  // No remaining text is treated as no client ID, which is not an error.
  if (rest == nullptr) return true;
  char word[kNameSize];
  if (admin_next_word(rest, word, sizeof word) != 0) return false;
  clientId = word;
  return true;
}

// ---- Reply helpers -------------------------------------------------------------

std::string text(vexaMsg map, const char* name) {
  const char* value = admin_string(map, name);
  return value != nullptr ? value : "";
}

bool flag(vexaMsg map, const char* name) { return admin_bool(map, name).value_or(false); }

std::string number(std::int64_t value) { return std::to_string(value); }

// The nested maps "<prefix>0" .. "<prefix>n-1"; false when one is missing.
bool collectEntries(vexaMsg reply, const char* prefix, std::int64_t count, std::vector<vexaMsg>& entries) {
  entries.clear();
  for (std::int64_t i = 0; i < count; ++i) {
    std::string key = prefix + std::to_string(i);
    vexaMsg entry = admin_map(reply, key.c_str());
    if (entry == nullptr) return false;
    entries.push_back(entry);
  }
  return true;
}

// Widths are byte counts of the text.
int textWidth(const std::string& value) { return static_cast<int>(value.size()); }

// ---- Connections ----------------------------------------------------------------

enum ConnectionColumn {
  // Column keys start at 1 because a key of 0 ends each descriptor table.
  kConnKind = 1,
  kConnVersion,
  kConnId,
  kConnFlags,
  kConnStarted,
  kConnHost,
  kConnAddress,
  kConnUser,
  kConnClientId,
  kConnSessions,
  kConnProducers,
  kConnConsumers,
  kConnTempTopics,
  kConnTempQueues,
  kConnUptime,
};

// The entry with key 0 and a null title ends the table.
constexpr ColumnDescriptor kConnectionColumns[] = {
    {kConnKind, "L", 1, 2},          {kConnVersion, "Version", -9, 1},  {kConnId, "ID", -3, 1},
    {kConnFlags, "FSXT", 4, 2},      {kConnStarted, "S", 1, 2},         {kConnHost, "Host", -4, 1},
    {kConnAddress, "IP address", -10, 1}, {kConnUser, "User", -6, 1},   {kConnClientId, "ClientID", -8, 1},
    {kConnSessions, "Sess", 4, 1},   {kConnProducers, "Prod", 4, 1},    {kConnConsumers, "Cons", 4, 1},
    {kConnTempTopics, "TmpT", 4, 1}, {kConnTempQueues, "TmpQ", 4, 1},   {kConnUptime, "Uptime", 10, 1},
    {0, nullptr, 0, 0},
};

std::string hostText(const std::string& host) {
  return host.empty() || host == "0.0.0.0" ? "<recovered>" : host;
}

std::string firstChar(const std::string& value, const char* empty) {
  return value.empty() ? empty : value.substr(0, 1);
}

std::string versionText(vexaMsg entry) {
  // Example: major 8, minor 5, update 1 and build 3 give "8.5.1 V3". With build 0 the text is
  // "8.5.1".
  std::string version = number(admin_long(entry, "vmajor")) + "." + number(admin_long(entry, "vminor")) + "." +
                        number(admin_long(entry, "vupdate"));
  std::int64_t build = admin_long(entry, "vbuild");
  if (build != 0) version += " V" + number(build);
  return version;
}

std::string connectionFlags(vexaMsg entry) {
  // The four characters stand under the "FSXT" heading: "ft", then "ssl" above 0, then "xa", then
  // "A" for an admin connection or else the first letter of "connType" ("?" when empty). Example:
  // only "ft" set with connType "Java" gives "+--J".
  std::string flags;
  flags += flag(entry, "ft") ? '+' : '-';
  flags += admin_long(entry, "ssl") > 0 ? '+' : '-';
  flags += flag(entry, "xa") ? '+' : '-';
  flags += flag(entry, "admin") ? std::string("A") : firstChar(text(entry, "connType"), "?");
  return flags;
}

// A negative count means unknown, and it is shown as a null "?".
Shown countOrUnknown(std::int64_t value) { return value < 0 ? admin_shown_null("?") : admin_shown_number(value); }

// A host as the table shows it; one the server recovered has no name (null).
Shown host(const std::string& name) {
  std::string shown = hostText(name);
  return shown == "<recovered>" ? admin_shown_null(shown) : admin_shown(shown);
}

// ---- Consumers -------------------------------------------------------------------

enum ConsumerColumn {
  kConsId = 1,
  kConsConn,
  kConsSess,
  kConsUser,
  kConsType,
  kConsTopic,
  kConsQueue,
  kConsName,
  kConsTopicFlags,
  kConsQueueFlags,
  kConsPrefetch,
  kConsPrefetchDelivered,
  kConsSent,
  kConsSentSize,
  kConsPending,
  kConsPendingSize,
  kConsUptime,
  kConsLastSent,
  kConsLastAcked,
  kConsTotalSent,
  kConsTotalAcked,
};

// Upper heading row, parallel index by index to kConsumerColumns. The loop in printConsumerTable
// pairs the two tables by position, so both must list the same keys in the same order. A " " title
// means no heading above that column.
constexpr ColumnDescriptor kConsumerHeadings[] = {
    {kConsId, " ", 3, 1},          {kConsConn, " ", 4, 1},          {kConsSess, " ", 4, 1},
    {kConsUser, " ", -4, 1},       {kConsType, " ", 1, 1},          {kConsTopic, " ", -8, 1},
    {kConsQueue, " ", -8, 1},      {kConsName, " ", -4, 2},         {kConsTopicFlags, " ", 4, 1},
    {kConsQueueFlags, " ", 3, 1},  {kConsPrefetch, " ", 3, 1},      {kConsPrefetchDelivered, "Pre", 3, 1},
    {kConsSent, "Msgs", 4, 1},     {kConsSentSize, "Sent", 4, 1},   {kConsPending, "Pend", 4, 1},
    {kConsPendingSize, "Pend", 4, 1}, {kConsUptime, " ", 8, 1},     {kConsLastSent, "Last", 4, 1},
    {kConsLastAcked, "Last", 4, 1}, {kConsTotalSent, "Total", 5, 1}, {kConsTotalAcked, "Total", 5, 1},
    {0, nullptr, 0, 0},
};

constexpr ColumnDescriptor kConsumerColumns[] = {
    {kConsId, "Id", 3, 1},          {kConsConn, "Conn", 4, 1},        {kConsSess, "Sess", 4, 1},
    {kConsUser, "User", -4, 1},     {kConsType, "T", 1, 1},           {kConsTopic, "Topic", -8, 1},
    {kConsQueue, "Queue", -8, 1},   {kConsName, "Name", -4, 2},       {kConsTopicFlags, "SASN", 4, 1},
    {kConsQueueFlags, "SAS", 3, 1}, {kConsPrefetch, "Pre", 3, 1},     {kConsPrefetchDelivered, "Dlv", 3, 1},
    {kConsSent, "Sent", 4, 1},      {kConsSentSize, "Size", 4, 1},    {kConsPending, "Msgs", 4, 1},
    {kConsPendingSize, "Size", 4, 1}, {kConsUptime, "Uptime", 8, 1},  {kConsLastSent, "Sent", 4, 1},
    {kConsLastAcked, "Ackd", 4, 1}, {kConsTotalSent, "Sent", 5, 1},   {kConsTotalAcked, "Acked", 5, 1},
    {0, nullptr, 0, 0},
};

// A three-way comparison without subtraction, so extreme values cannot overflow.
int compareNumbers(std::int64_t a, std::int64_t b) { return a < b ? -1 : a > b ? 1 : 0; }

int compareUsers(vexaMsg a, vexaMsg b) {
  // Byte-wise comparison of the "un" user names, narrowed to -1, 0 or 1.
  int rc = std::strcmp(text(a, "un").c_str(), text(b, "un").c_str());
  return rc < 0 ? -1 : rc > 0 ? 1 : 0;
}

int compareDestinations(vexaMsg a, vexaMsg b) { return admin_compare_destination_names(text(a, "dn"), text(b, "dn")); }

// Pending plus sent messages, held at the largest number a server could mean.
std::int64_t messages(vexaMsg entry) {
  std::int64_t sum = 0;
  // An overflow is only possible when both counts have the same sign, so the sign of "pcn" gives
  // the direction to saturate. Example: pcn INT64_MAX plus snt 1 gives INT64_MAX.
  if (__builtin_add_overflow(admin_long(entry, "pcn"), admin_long(entry, "snt"), &sum)) {
    return admin_long(entry, "pcn") < 0 ? INT64_MIN : INT64_MAX;
  }
  return sum;
}

// The consumer order of show consumers. The id decides last: a server may
// repeat one, and the sort needs a consistent order even then.
int compareConsumers(vexaMsg a, vexaMsg b, int order) {
  std::int64_t idA = admin_long(a, "cid");
  std::int64_t idB = admin_long(b, "cid");
  int rc = 0;
  // `then` keeps the first nonzero result, so each later comparison only breaks ties left by the
  // earlier ones.
  auto then = [&](int next) {
    if (rc == 0) rc = next;
  };
  std::int64_t connA = admin_long(a, "connID");
  std::int64_t connB = admin_long(b, "connID");
  switch (order) {
    case kSortConn:
      then(compareNumbers(connA, connB));
      break;
    case kSortUser:
      then(compareUsers(a, b));
      then(compareDestinations(a, b));
      break;
    case kSortMsgs:
      // The comparison is negated so more messages sort first. It then falls through to order by
      // destination and connection, as kSortDest does.
      then(-compareNumbers(messages(a), messages(b)));
      [[fallthrough]];
    case kSortDest:
      then(compareDestinations(a, b));
      then(compareNumbers(connA, connB));
      break;
    // Unknown orders, and a missing one, sort by user and then connection.
    default:
      then(compareUsers(a, b));
      then(compareNumbers(connA, connB));
      break;
  }
  then(compareNumbers(idA, idB));
  return rc;
}

char ackLetter(vexaMsg entry) {
  // A consumer without a connection shows '-'. A connection consumer shows 'Z'. Otherwise the
  // acknowledge mode "akm" picks the letter; sessionText spells out the same codes.
  if (admin_long(entry, "connID") <= 0) return '-';
  if (flag(entry, "cnc")) return 'Z';
  switch (admin_long(entry, "akm")) {
    case -2:
      return 'X';
    case -1:
      return 'T';
    case 1:
      return 'A';
    case 3:
      return 'D';
    case 2:
      return 'C';
    case 22:
      return 'N';
    default:
      return '-';
  }
}

std::string consumerFlags(vexaMsg entry, bool topic) {
  // The letters stand under "SASN" for topics and "SAS" for queues: started, acknowledgement
  // letter, has a selector, and no-local for topics only. Example: a started topic consumer with
  // akm 1, no selector and no-local gives "+A-+".
  std::string flags;
  flags += flag(entry, "str") ? '+' : '-';
  flags += ackLetter(entry);
  flags += flag(entry, "hsel") ? '+' : '-';
  if (topic) flags += flag(entry, "nl") ? '+' : '-';
  return flags;
}

char consumerType(vexaMsg entry, bool topic) {
  // For topics, "td" and "tr" pick R, P, D or T. For queues, "tr" together with "ts" gives P, and
  // otherwise active consumers show Q and inactive ones q. consumerKind gives the same cases in
  // words.
  bool td = flag(entry, "td");
  bool tr = flag(entry, "tr");
  if (topic) {
    if (td && tr) return 'R';
    if (tr) return 'P';
    return td ? 'D' : 'T';
  }
  if (tr && flag(entry, "ts")) return 'P';
  return flag(entry, "act") ? 'Q' : 'q';
}

std::string destinationText(vexaMsg entry) {
  // A remote server in "rsv" is appended as "name@server".
  std::string name = text(entry, "dn");
  std::string server = text(entry, "rsv");
  return server.empty() ? name : name + "@" + server;
}

Shown bytes(std::int64_t count) { return admin_shown_number(count, admin_count_text(count)); }

// Milliseconds since an event, "-" (null) when there was none.
Shown duration(std::int64_t milliseconds) {
  // A "-" from admin_duration_text means there was no such event, so it becomes a null value
  // instead of a number.
  std::string text = admin_duration_text(milliseconds);
  return text == "-" ? admin_shown_null(text) : admin_shown_number(milliseconds, text);
}

void printConsumerTable(const std::vector<vexaMsg>& entries, bool topic, bool wide) {
  // `first` prints the upper heading row and `table` the column row and data. Visibility and
  // widths are set on `table` first and copied to `first` further down.
  ColumnTable first(kConsumerHeadings);
  ColumnTable table(kConsumerColumns);
  int destination = topic ? kConsTopic : kConsQueue;
  // These columns appear only with `_wide`. For topics, sent count and size are wide-only too, and
  // queue columns are hidden. For queues, the topic, topic flags, name and pending columns are
  // hidden.
  for (int key : {kConsSess, kConsPrefetch, kConsPrefetchDelivered, kConsLastSent, kConsLastAcked, kConsTotalSent,
                  kConsTotalAcked}) {
    table.setVisible(key, wide);
  }
  if (topic) {
    table.setVisible(kConsSent, wide);
    table.setVisible(kConsSentSize, wide);
    table.setVisible(kConsQueue, false);
    table.setVisible(kConsQueueFlags, false);
  } else {
    for (int key : {kConsTopic, kConsTopicFlags, kConsName, kConsPending, kConsPendingSize}) {
      table.setVisible(key, false);
    }
  }
  // The maxima start at 0, so negative values never widen a column.
  std::int64_t maxId = 0, maxConn = 0, maxSess = 0, maxPre = 0, maxDlv = 0, maxSent = 0, maxPend = 0;
  std::int64_t maxTotalSent = 0, maxTotalAcked = 0, maxSentSize = 0, maxPendSize = 0;
  int userWidth = 0, nameWidth = 0, destWidth = 0, serverWidth = 0;
  bool anyName = false, anyServer = false;
  for (vexaMsg entry : entries) {
    maxId = std::max(maxId, admin_long(entry, "cid"));
    maxConn = std::max(maxConn, admin_long(entry, "connID"));
    maxSess = std::max(maxSess, admin_long(entry, "sid"));
    maxPre = std::max(maxPre, admin_long(entry, "pre"));
    maxDlv = std::max(maxDlv, admin_long(entry, "wpn"));
    maxSent = std::max(maxSent, admin_long(entry, "snt"));
    maxPend = std::max(maxPend, admin_long(entry, "pcn"));
    maxTotalSent = std::max(maxTotalSent, admin_long(entry, "nst"));
    maxTotalAcked = std::max(maxTotalAcked, admin_long(entry, "nac"));
    maxSentSize = std::max(maxSentSize, admin_long(entry, "sns"));
    maxPendSize = std::max(maxPendSize, admin_long(entry, "psz"));
    userWidth = std::max(userWidth, textWidth(text(entry, "un")));
    std::string name = text(entry, "durn");
    anyName = anyName || !name.empty();
    nameWidth = std::max(nameWidth, textWidth(name));
    destWidth = std::max(destWidth, textWidth(text(entry, "dn")));
    std::string server = text(entry, "rsv");
    anyServer = anyServer || !server.empty();
    serverWidth = std::max(serverWidth, textWidth(server));
  }
  // The Name column is dropped for a topic table when no entry has a durable name.
  if (topic && !anyName) table.setVisible(kConsName, false);
  table.widenForNumber(kConsId, maxId);
  table.widenForNumber(kConsConn, maxConn);
  table.widenForNumber(kConsSess, maxSess);
  table.widenForNumber(kConsPrefetch, maxPre);
  table.widenForNumber(kConsPrefetchDelivered, maxDlv);
  table.widenForNumber(kConsSent, maxSent);
  table.widenForNumber(kConsPending, maxPend);
  table.widenForNumber(kConsTotalSent, maxTotalSent);
  table.widenForNumber(kConsTotalAcked, maxTotalAcked);
  table.widen(kConsUser, userWidth);
  table.widen(kConsName, nameWidth);
  // The name maximum and the server maximum may come from different entries. Example: "orders" (6)
  // with server "east" (4) gives 6 + 4 + 1 = 11.
  table.widen(destination, destWidth + (anyServer ? serverWidth + 1 : 0));
  table.widen(kConsSentSize, textWidth(admin_count_text(maxSentSize)));
  table.widen(kConsPendingSize, textWidth(admin_count_text(maxPendSize)));
  // Both tables are walked by the same index, relying on kConsumerHeadings and kConsumerColumns
  // being parallel.
  for (std::size_t i = 0; kConsumerColumns[i].key != 0; ++i) {
    const ColumnDescriptor& column = kConsumerColumns[i];
    first.setVisible(column.key, table.isVisible(column.key));
    first.widen(column.key, table.width(column.key));
    // A column under a heading is labelled by both ("Total Sent").
    std::string heading = kConsumerHeadings[i].title;
    if (heading != " ") table.setLabel(column.key, heading + " " + column.title);
  }
  first.printHeader();
  table.printHeader();
  for (vexaMsg entry : entries) {
    std::int64_t conn = admin_long(entry, "connID");
    std::int64_t session = admin_long(entry, "sid");
    table.setNumber(kConsId, admin_long(entry, "cid"));
    // A connection or session id of 0 means none and is shown as a null "-".
    table.setValue(kConsConn, conn == 0 ? admin_shown_null("-") : admin_shown_number(conn));
    table.setValue(kConsSess, session == 0 ? admin_shown_null("-") : admin_shown_number(session));
    table.setText(kConsUser, text(entry, "un"));
    table.setText(kConsType, std::string(1, consumerType(entry, topic)));
    table.setText(destination, destinationText(entry));
    table.setText(kConsName, text(entry, "durn"));
    table.setText(topic ? kConsTopicFlags : kConsQueueFlags, consumerFlags(entry, topic));
    table.setNumber(kConsPrefetch, admin_long(entry, "pre"));
    table.setNumber(kConsPrefetchDelivered, admin_long(entry, "wpn"));
    table.setNumber(kConsSent, admin_long(entry, "snt"));
    table.setValue(kConsSentSize, bytes(admin_long(entry, "sns")));
    table.setNumber(kConsPending, admin_long(entry, "pcn"));
    table.setValue(kConsPendingSize, bytes(admin_long(entry, "psz")));
    // The uptime value is shown as the elapsed text from 0 to "upt".
    table.setValue(kConsUptime, admin_shown_number(admin_long(entry, "upt"), admin_elapsed_text(0, admin_long(entry, "upt"))));
    table.setValue(kConsLastSent, duration(admin_long(entry, "lst")));
    table.setValue(kConsLastAcked, duration(admin_long(entry, "lac")));
    table.setNumber(kConsTotalSent, admin_long(entry, "nst"));
    table.setNumber(kConsTotalAcked, admin_long(entry, "nac"));
    table.printRow();
  }
}

std::string consumerKind(vexaMsg entry, bool topic) {
  // Sentence forms of the consumerType letters. "cnc" further separates connection consumers from
  // user subscribers and receivers.
  bool td = flag(entry, "td");
  bool tr = flag(entry, "tr");
  bool cnc = flag(entry, "cnc");
  if (topic) {
    if (td && tr) return "system durable for routed topic";
    if (tr) return "system subscriber for route's temporary topic";
    if (td) return cnc ? "durable topic connection consumer" : "user durable topic subscriber";
    return cnc ? "topic connection consumer" : "user non-durable topic subscriber";
  }
  if (tr && flag(entry, "ts")) return "system proxy receiver for remote queue receiver";
  if (flag(entry, "act")) return cnc ? "queue connection consumer" : "user queue receiver";
  return cnc ? "inactive queue connection consumer" : "inactive user queue receiver";
}

std::string sessionText(vexaMsg entry) {
  // The XA test comes before the connection consumer test. An XA connection consumer therefore
  // reads "XA session" here, while ackLetter shows it as 'Z'.
  std::int64_t mode = admin_long(entry, "akm");
  if (mode == -2) return "XA session";
  if (flag(entry, "cnc")) return "non-XA connection consumer";
  switch (mode) {
    case -1:
      return "transactional session";
    case 1:
      return "auto acknowledge";
    case 3:
      return "dups_ok acknowledge";
    case 2:
      return "client acknowledge";
    case 22:
      return "no acknowledge";
    default:
      return "unknown";
  }
}

// A line of the consumer view: the label padded to its column, then the value.
void line(const char* label, const Shown& value) {
  char prefix[64];
  // The label follows one space and is padded to 27 characters. A longer label is not padded, and
  // anything past 63 characters is cut by the buffer.
  std::snprintf(prefix, sizeof prefix, " %-27s", label);
  admin_out_field(prefix, value);
}

void line(const char* label, const std::string& value) { line(label, admin_shown(value)); }

void quotedLine(const char* label, const std::string& value) {
  // The raw value is kept as the field value, and only the shown text gains the quotes.
  line(label, admin_shown_text(value, "\"" + value + "\""));
}

void numberLine(const char* label, std::int64_t value) { line(label, admin_shown_number(value)); }

void sizeLine(const char* label, std::int64_t value) { line(label, admin_shown_number(value, admin_size_text(value))); }

void elapsedLine(const char* label, std::int64_t value) {
  line(label, admin_shown_number(value, admin_elapsed_text(0, value)));
}

}  // namespace

// ---- Builders -------------------------------------------------------------------

int admin_build_show_connections(const CommandSpec& spec, const char* rest, int&, vexaMsg request) {
  // Flag words only set a property when given. The "_" properties are read back from the request
  // by admin_print_connections to choose its columns.
  bool full = false, counts = false, version = false, address = false;
  std::string host, user;
  std::int32_t type = 0;
  char name[kParamNameSize];
  char value[kParamValueSize];
  bool bad = false;
  while (nextParameter(rest, name, value, bad)) {
    if (admin_same_word(name, "type")) {
      // A `type=` with an empty value is ignored and keeps any earlier type.
      if (value[0] == '\0') continue;
      if (admin_same_word(value, "topic") || admin_same_word(value, "t")) {
        type = kTopic;
      } else if (admin_same_word(value, "queue") || admin_same_word(value, "q")) {
        type = kQueue;
      } else if (admin_same_word(value, "system") || admin_same_word(value, "s")) {
        type = kSystem;
      } else {
        std::puts("Error: Invalid 'type' parameter");
        return VEXA_EXCEPTION;
      }
    } else if (admin_same_word(name, "host")) {
      host = value;
    } else if (admin_same_word(name, "user")) {
      user = value;
    } else if (admin_same_word(name, "version")) {
      version = true;
    } else if (admin_same_word(name, "address")) {
      address = true;
    } else if (admin_same_word(name, "counts")) {
      counts = true;
    } else if (admin_same_word(name, "full")) {
      full = true;
    } else {
      // Any parameter name not listed here rejects the whole command.
      std::printf("Error: Invalid parameter %s\n", name);
      return VEXA_EXCEPTION;
    }
  }
  // The loop also stops on a bad word, and this check tells that case from the end of the line.
  if (bad) {
    std::puts("Error: Invalid parameters");
    return VEXA_EXCEPTION;
  }
  RequestFields fields(request);
  if (full) fields.boolProperty("_sfl", true);
  if (counts) fields.boolProperty("_snum", true);
  if (version) fields.boolProperty("_scv", true);
  if (address) fields.boolProperty("_ipa", true);
  // Host and user are always sent, empty when not given. The type is always sent, 0 when not
  // given.
  fields.string("host", host.c_str());
  fields.string("username", user.c_str());
  fields.integer("dt", type);
  return fields.finish(spec.code);
}

int admin_build_delete_connection(const CommandSpec& spec, const char* rest, int&, vexaMsg request) {
  std::int64_t id = 0;
  // readId returns 1 for a missing word and 2 for one that is too long or not a number.
  switch (readId(rest, id)) {
    case 1:
      std::puts("Error: Connection ID not specified");
      return VEXA_EXCEPTION;
    case 2:
      std::puts("Error: Invalid connection ID");
      return VEXA_EXCEPTION;
    default:
      break;
  }
  RequestFields fields(request);
  fields.longValue("connID", id);
  return fields.finish(spec.code);
}

int admin_build_show_consumers(const CommandSpec& spec, const char* rest, int&, vexaMsg request) {
  std::int32_t type = 0;
  std::string destination, user;
  bool haveUser = false, durable = false, full = false;
  std::int64_t connection = 0;
  int sort = 0;
  char name[kParamNameSize];
  char value[kParamValueSize];
  bool bad = false;
  while (nextParameter(rest, name, value, bad)) {
    if (admin_same_word(name, "topic") || admin_same_word(name, "queue")) {
      // `topic=<name>` or `queue=<name>` sets both the type and the destination, and a later one
      // replaces an earlier one. An empty value is skipped.
      if (value[0] == '\0') continue;
      type = admin_same_word(name, "topic") ? kTopic : kQueue;
      destination = value;
    } else if (admin_same_word(name, "user")) {
      user = value;
      haveUser = true;
    } else if (admin_same_word(name, "connection")) {
      long long read = 0;
      // "%lld" reads a leading number, so "12abc" gives 12. A value with no leading number gives
      // 0, which is the same as no connection filter.
      connection = std::sscanf(value, "%lld", &read) == 1 ? read : 0;
    } else if (admin_same_word(name, "durable")) {
      durable = true;
    } else if (admin_same_word(name, "full")) {
      full = true;
    } else if (admin_same_word(name, "sort")) {
      if (admin_same_word(value, "conn")) {
        sort = kSortConn;
      } else if (admin_same_word(value, "user")) {
        sort = kSortUser;
      } else if (admin_same_word(value, "dest")) {
        sort = kSortDest;
      } else if (admin_same_word(value, "msgs")) {
        sort = kSortMsgs;
      } else {
        std::printf("Error: Ivalild value of sort: %s\n", value);
        return VEXA_EXCEPTION;
      }
    } else {
      std::printf("Error: Ivalild parameter %s\n", name);
      return VEXA_EXCEPTION;
    }
  }
  if (bad) {
    std::puts("Error: Invalid parameters");
    return VEXA_EXCEPTION;
  }
  // Without a sort parameter, a filtered listing sorts by destination and an unfiltered one by
  // connection. Example: "show consumers user=ann" gives kSortDest.
  if (sort == 0) sort = (connection != 0 || haveUser || type != 0) ? kSortDest : kSortConn;
  RequestFields fields(request);
  if (type != 0) {
    fields.integer("dt", type);
    fields.string("dn", destination.c_str());
  }
  if (haveUser) fields.string("user", user.c_str());
  if (connection != 0) fields.longValue("connid", connection);
  if (durable) fields.boolean("durb", true);
  // The "_wide" and "_sort" properties are read back by admin_print_consumers. Every request also
  // carries "getcons".
  fields.boolProperty("getcons", true);
  fields.boolProperty("_wide", full);
  fields.intProperty("_sort", sort);
  return fields.finish(spec.code);
}

int admin_build_show_consumer(const CommandSpec& spec, const char* rest, int&, vexaMsg request) {
  std::int64_t id = 0;
  switch (readId(rest, id)) {
    case 1:
      std::puts("Error: Consumer ID not specified");
      return VEXA_EXCEPTION;
    case 2:
      std::puts("Error: Invalid consumer ID");
      return VEXA_EXCEPTION;
    default:
      break;
  }
  RequestFields fields(request);
  fields.longValue("consID", id);
  return fields.finish(spec.code);
}

int admin_build_create_durable(const CommandSpec& spec, const char* rest, int&, vexaMsg request) {
  char topic[kNameSize];
  // The topic and the durable name are required words of at most 255 characters. Everything after
  // them is the comma-separated option list.
  if (admin_next_word(rest, topic, sizeof topic) != 0 || topic[0] == '\0') {
    std::puts("Error: Durable topic not specified or too long");
    return VEXA_EXCEPTION;
  }
  char name[kNameSize];
  if (rest == nullptr || admin_next_word(rest, name, sizeof name) != 0 || name[0] == '\0') {
    std::puts("Error: Durable name not specified or too long");
    return VEXA_EXCEPTION;
  }
  RequestFields fields(request);
  fields.string("topic", topic);
  fields.string("name", name);
  std::vector<char> token(kPropertyTokenSize, '\0');
  const char* cursor = rest;
  while (cursor != nullptr && fields.status() == VEXA_OK) {
    int rc = vex::_parse_GetNextToken(&cursor, ',', token.data(), token.size());
    // VEXA_NOT_FOUND from the tokenizer means no more items. An empty item, as between two
    // adjacent commas, also ends the options.
    if (rc == VEXA_NOT_FOUND) break;
    if (rc != VEXA_OK) {
      std::printf("Error: %s\n", vexaStatus_GetText(static_cast<vexa_status>(rc)));
      return rc;
    }
    std::string item = vex::_parse_strtrim(token.data());
    if (item.empty()) break;
    // `nolocal` and `route` are bare items. Every other item must be `name=value`.
    if (admin_same_word(item.c_str(), "nolocal")) {
      fields.boolean("nolocal", true);
      continue;
    }
    if (admin_same_word(item.c_str(), "route")) {
      fields.boolean("route", true);
      continue;
    }
    const char* pair = item.c_str();
    char key[kPropertyNameSize];
    std::vector<char> value(kPropertyValueSize, '\0');
    // The option name may be at most 24 characters and its value at most 2047.
    rc = vex::_parse_GetNameValue(&pair, key, sizeof key, value.data(), value.size());
    if (rc != VEXA_OK) {
      std::printf("Error: %s\n", vexaStatus_GetText(static_cast<vexa_status>(rc)));
      return rc;
    }
    // The name is trimmed before comparison, so blanks before the "=" are allowed.
    std::string keyword = vex::_parse_strtrim(key);
    if (admin_same_word(keyword.c_str(), "clientid")) {
      fields.string("clientID", value.data());
    } else if (admin_same_word(keyword.c_str(), "selector")) {
      fields.string("selector", value.data());
    } else {
      std::puts("Error: invalid properties");
      // An unknown option name returns VEXA_INVALID_ARG, not VEXA_EXCEPTION.
      return VEXA_INVALID_ARG;
    }
  }
  if (fields.status() != VEXA_OK) {
    std::printf("Error: %s\n", vexaStatus_GetText(static_cast<vexa_status>(fields.status())));
    return fields.status();
  }
  return fields.finish(spec.code);
}

// delete durable, purge durable, show durable.
int admin_build_one_durable(const CommandSpec& spec, const char* rest, int& id, vexaMsg request) {
  // Delete (16) allows a name of up to 511 characters; purge (15) and show (17) allow 255. Show
  // words its error message slightly differently.
  bool deleting = id == 16;
  bool purging = id == 15;
  std::vector<char> name(deleting ? kLongNameSize : kNameSize, '\0');
  if (admin_next_word(rest, name.data(), name.size()) != 0 || name[0] == '\0') {
    std::puts(id == 17 ? "Error: Durable name is not specified or too long"
                       : "Error: Durable name not specified or too long");
    return VEXA_EXCEPTION;
  }
  std::string clientId;
  if (!optionalClientId(rest, clientId)) {
    std::puts("Error: Client ID too long");
    return VEXA_EXCEPTION;
  }
  RequestFields fields(request);
  fields.string("name", name.data());
  // A client ID is written only when given, so without one the field is absent.
  if (!clientId.empty()) fields.string(purging ? "cientID" : "clientID", clientId.c_str());
  return fields.finish(spec.code);
}

int admin_build_show_durables(const CommandSpec& spec, const char* rest, int&, vexaMsg request) {
  char pattern[kNameSize];
  int rc = admin_next_word(rest, pattern, sizeof pattern);
  if (rc == VEXA_INSUFFICIENT_BUFFER) {
    std::puts("Error: Topic name too long");
    return VEXA_EXCEPTION;
  }
  // A pattern with an unclosed quote is a typing error, never "every topic".
  if (rc != 0) {
    std::puts("Error: Invalid topic name");
    return VEXA_EXCEPTION;
  }
  RequestFields fields(request);
  // Without a pattern no "tn" is sent. admin_print_durables reads that field to word its empty
  // message.
  if (pattern[0] != '\0') fields.string("tn", pattern);
  return fields.finish(spec.code);
}

// ---- Printers ---------------------------------------------------------------------

int admin_print_connections(vexaMsg request, vexaMsg reply, int) {
  // Any failed reply returns VEXA_EXCEPTION, whatever its own status.
  if (admin_reply_failed(admin_reply_status(reply))) return VEXA_EXCEPTION;
  std::int64_t count = admin_long(reply, "n");
  admin_out_begin_list(nullptr);
  if (count <= 0) {
    admin_out_text("No connections found\n");
    admin_out_end_list();
    return 0;
  }
  std::vector<vexaMsg> entries;
  // Entries are "c0" up to "c<n-1>". A missing one aborts the listing as out of memory.
  if (!collectEntries(reply, "c", count, entries)) {
    admin_out_error(VEXA_NO_MEMORY, "Out of memory");
    return VEXA_NO_MEMORY;
  }
  ColumnTable table(kConnectionColumns);
  std::int64_t maxId = 0, maxProducers = 0, maxConsumers = 0, maxTopics = 0, maxQueues = 0;
  int hostWidth = 0, addressWidth = 0, userWidth = 0, clientWidth = 0;
  for (vexaMsg entry : entries) {
    maxId = std::max(maxId, admin_long(entry, "connID"));
    maxProducers = std::max(maxProducers, admin_long(entry, "cp"));
    maxConsumers = std::max(maxConsumers, admin_long(entry, "cc"));
    maxTopics = std::max(maxTopics, admin_long(entry, "ttc"));
    maxQueues = std::max(maxQueues, admin_long(entry, "tqc"));
    hostWidth = std::max(hostWidth, textWidth(hostText(text(entry, "host"))));
    addressWidth = std::max(addressWidth, textWidth(hostText(text(entry, "ipaddr"))));
    std::string user = text(entry, "userName");
    // Widths use the same placeholders the rows print, "<nobody>" and "<recovered>", so the
    // columns fit.
    userWidth = std::max(userWidth, textWidth(user.empty() ? "<nobody>" : user));
    clientWidth = std::max(clientWidth, textWidth(text(entry, "clientID")));
  }
  std::stable_sort(entries.begin(), entries.end(), admin_before_by_connection);
  // `full` turns on every optional column: address, version and the four counts. The Sessions
  // column is always shown.
  bool full = admin_bool_property(request, "_sfl").value_or(false);
  bool counts = full || admin_bool_property(request, "_snum").value_or(false);
  table.setVisible(kConnAddress, full || admin_bool_property(request, "_ipa").value_or(false));
  table.setVisible(kConnVersion, full || admin_bool_property(request, "_scv").value_or(false));
  for (int key : {kConnProducers, kConnConsumers, kConnTempTopics, kConnTempQueues}) table.setVisible(key, counts);
  table.widenForNumber(kConnId, maxId);
  table.widenForNumber(kConnProducers, maxProducers);
  table.widenForNumber(kConnConsumers, maxConsumers);
  table.widenForNumber(kConnTempTopics, maxTopics);
  table.widenForNumber(kConnTempQueues, maxQueues);
  table.widen(kConnHost, hostWidth);
  table.widen(kConnAddress, addressWidth);
  table.widen(kConnUser, userWidth);
  table.widen(kConnClientId, clientWidth);
  table.printHeader();
  for (vexaMsg entry : entries) {
    std::string user = text(entry, "userName");
    std::int64_t start = admin_long(entry, "stime");
    std::string kind = firstChar(text(entry, "cltype"), "-");
    table.setValue(kConnKind, kind == "-" ? admin_shown_null(kind) : admin_shown(kind));
    table.setText(kConnVersion, versionText(entry));
    table.setNumber(kConnId, admin_long(entry, "connID"));
    table.setText(kConnFlags, connectionFlags(entry));
    table.setText(kConnStarted, flag(entry, "started") ? "+" : "-");
    table.setValue(kConnHost, host(text(entry, "host")));
    table.setValue(kConnAddress, host(text(entry, "ipaddr")));
    table.setValue(kConnUser, user.empty() ? admin_shown_null("<nobody>") : admin_shown(user));
    table.setText(kConnClientId, text(entry, "clientID"));
    table.setNumber(kConnSessions, admin_long(entry, "cs"));
    table.setNumber(kConnProducers, admin_long(entry, "cp"));
    table.setNumber(kConnConsumers, admin_long(entry, "cc"));
    table.setValue(kConnTempTopics, countOrUnknown(admin_long(entry, "ttc")));
    table.setValue(kConnTempQueues, countOrUnknown(admin_long(entry, "tqc")));
    std::int64_t now = admin_long(entry, "ctime");
    // Uptime is "ctime" minus "stime", kept at 0 or more. A start of 0 or less shows a null "-".
    // Example: stime 1000 and ctime 61000 give 60000, with its elapsed text.
    table.setValue(kConnUptime, start <= 0 ? admin_shown_null("-")
                                           : admin_shown_number(std::max<std::int64_t>(now - start, 0),
                                                                admin_elapsed_text(start, now)));
    table.printRow();
  }
  admin_out_end_list();
  return 0;
}

int admin_print_delete_connection(vexaMsg, vexaMsg reply, int) {
  ReplyStatus result = admin_reply_status(reply);
  // A reply without "found" counts as found.
  bool found = admin_bool_property(reply, "found").value_or(true);
  if (result.status == VEXA_OK && found) {
    admin_echo("Connection has been deleted\n");
    return 0;
  }
  // An OK reply that says not found returns 0, while VEXA_NOT_FOUND returns itself; both print the
  // same line.
  if (result.status == VEXA_OK || result.status == VEXA_NOT_FOUND) {
    admin_echo("Connection not found\n");
    return result.status;
  }
  std::printf("Error: %s\n", result.err.c_str());
  return result.status;
}

int admin_print_consumers(vexaMsg request, vexaMsg reply, int) {
  if (admin_reply_failed(admin_reply_status(reply))) return VEXA_EXCEPTION;
  // "tn" and "qn" are the topic and queue consumer counts. Their entries are "tc0".. and "qc0"..
  // respectively.
  std::int64_t topics = admin_long(reply, "tn");
  std::int64_t queues = admin_long(reply, "qn");
  admin_out_begin_list(nullptr);
  if (topics <= 0 && queues <= 0) {
    admin_out_text("No consumers found\n");
    admin_out_end_list();
    return 0;
  }
  std::vector<vexaMsg> topicEntries;
  std::vector<vexaMsg> queueEntries;
  if (!collectEntries(reply, "tc", std::max<std::int64_t>(topics, 0), topicEntries) ||
      !collectEntries(reply, "qc", std::max<std::int64_t>(queues, 0), queueEntries)) {
    admin_out_error(VEXA_NO_MEMORY, "Out of memory");
    return VEXA_NO_MEMORY;
  }
  int order = admin_int_property(request, "_sort").value_or(kSortConn);
  // std::sort is not stable. The id comparison last in compareConsumers is what keeps the order
  // fixed.
  auto before = [order](vexaMsg a, vexaMsg b) { return compareConsumers(a, b, order) < 0; };
  std::sort(topicEntries.begin(), topicEntries.end(), before);
  std::sort(queueEntries.begin(), queueEntries.end(), before);
  bool wide = admin_bool_property(request, "_wide").value_or(false);
  if (!topicEntries.empty()) printConsumerTable(topicEntries, true, wide);
  // Both tables sit in one list, with a blank line between them when both are printed.
  if (!topicEntries.empty() && !queueEntries.empty()) admin_out_text("\n");
  if (!queueEntries.empty()) printConsumerTable(queueEntries, false, wide);
  admin_out_end_list();
  return 0;
}

int admin_print_consumer(vexaMsg request, vexaMsg reply, int) {
  if (admin_reply_failed(admin_reply_status(reply))) return VEXA_EXCEPTION;
  // A reply without "found" counts as found. Not found prints a failure naming the consumer id
  // taken from the request, and returns 0.
  if (!admin_bool_property(reply, "found").value_or(true)) {
    admin_out_failure(VEXA_NOT_FOUND, "Consumer " + number(admin_long(request, "consID")) + " not found");
    return 0;
  }
  vexaMsg entry = admin_map(reply, "cons");
  if (entry == nullptr) {
    admin_out_failure(VEXA_EXCEPTION, "Malformed server response");
    return VEXA_EXCEPTION;
  }
  // Any "dt" other than 2 is printed as a queue consumer.
  bool topic = admin_long(entry, "dt") == kTopic;
  std::int64_t conn = admin_long(entry, "connID");
  std::string kind = consumerKind(entry, topic);
  line("Consumer:", admin_shown_number(admin_long(entry, "cid"), "id=" + number(admin_long(entry, "cid")) + ", " + kind));
  admin_out_json_field("Kind", admin_shown(kind));
  // A connection id of 0 means the consumer is not connected. Connection, session and user are
  // then shown as null placeholders.
  if (conn == 0) {
    line("Connection:", admin_shown_null("<not connected>"));
    line("Session:", admin_shown_null("<not connected>"));
    line("User name:", admin_shown_null("<not connected>"));
  } else {
    bool started = flag(entry, "str");
    line("Connection:", admin_shown_number(conn, "id=" + number(conn) + (started ? ", started" : ", not started")));
    admin_out_json_field("Started", admin_shown_bool(started, ""));
    std::int64_t session = admin_long(entry, "sid");
    line("Session:", admin_shown_number(session, "id=" + number(session) + ", acknowledgement: " + sessionText(entry)));
    admin_out_json_field("Acknowledgement", admin_shown(sessionText(entry)));
    quotedLine("User name:", text(entry, "un"));
  }
  if (topic) {
    line("Topic:", text(entry, "dn"));
    std::string durable = text(entry, "durn");
    if (!durable.empty()) quotedLine("Durable name:", durable);
  } else if (text(entry, "rsv").empty()) {
    line("Queue:", text(entry, "dn"));
  } else {
    line("Routed Queue:", destinationText(entry));
  }
  std::string selector = text(entry, "sel");
  if (selector.empty()) {
    line("Selector:", admin_shown_null("<none>"));
  } else {
    quotedLine("Selector:", selector);
  }
  std::int64_t prefetch = admin_long(entry, "pre");
  // A negative prefetch is shown as "none".
  line("Destination prefetch:", prefetch < 0 ? admin_shown_text("none", "none") : admin_shown_number(prefetch));
  numberLine("Prefetch delivered:", admin_long(entry, "wpn"));
  numberLine("Sent messages:", admin_long(entry, "snt"));
  sizeLine("Sent messages size:", admin_long(entry, "sns"));
  if (topic) {
    numberLine("Pending messages:", admin_long(entry, "pcn"));
    sizeLine("Pending messages size:", admin_long(entry, "psz"));
  }
  elapsedLine("Consumer uptime:", admin_long(entry, "upt"));
  elapsedLine("Elapsed since last sent:", admin_long(entry, "lst"));
  elapsedLine("Elapsed since last acked:", admin_long(entry, "lac"));
  numberLine("Total sent msgs:", admin_long(entry, "nst"));
  numberLine("Total acknowledged msgs:", admin_long(entry, "nac"));
  std::int64_t rateValue = 0;
  // The rate lines appear only when the reply carries a nonzero "rate" property. An absent or
  // unreadable property counts as 0.
  if (vexaMsg_GetLongProperty(reply, "rate", &rateValue) != VEXA_OK) rateValue = 0;
  if (rateValue != 0) {
    numberLine("Receive rate msgs/sec:", admin_long(entry, "rm"));
    sizeLine("Receive rate bytes/sec:", admin_long(entry, "rb"));
  }
  return 0;
}

int admin_print_durable_result(vexaMsg request, vexaMsg reply, int id) {
  ReplyStatus result = admin_reply_status(reply);
  std::string name = text(request, "name");
  // Id 124 gets the create messages, and a nonempty "name" in the reply replaces the requested
  // name. "exists" with "promoted" reports a promotion, "exists" alone an existing durable, and
  // neither a new one.
  if (id == 124) {
    if (result.status == VEXA_OK) {
      const char* replyName = admin_string_property(reply, "name");
      if (replyName != nullptr && replyName[0] != '\0') name = replyName;
      bool exists = admin_bool_property(reply, "exists").value_or(false);
      bool promoted = admin_bool_property(reply, "promoted").value_or(false);
      if (exists && promoted) {
        admin_echo("Durable '%s' had been created (promoted from dynamic)\n", name.c_str());
      } else if (exists) {
        admin_echo("Durable '%s' already exists\n", name.c_str());
      } else {
        admin_echo("Durable '%s' has been created\n", name.c_str());
      }
      return 0;
    }
  } else if (id == 37) {
    if (result.status == VEXA_OK) {
      admin_echo("All durable subscribers have been deleted\n");
      return 0;
    }
  } else {
    // Every other id is treated as delete (16) or purge. A missing "found" counts as found, and
    // VEXA_NOT_FOUND prints an error and returns its status.
    const char* done = id == 16 ? "deleted" : "purged";
    if (result.status == VEXA_OK) {
      if (admin_bool_property(reply, "found").value_or(true)) {
        admin_echo("Durable '%s' has been %s\n", name.c_str(), done);
      } else {
        admin_echo("Durable '%s' not found\n", name.c_str());
      }
      return 0;
    }
    if (result.status == VEXA_NOT_FOUND) {
      admin_echo("Error: Durable '%s' not found\n", name.c_str());
      return result.status;
    }
  }
  std::printf("Error: %s\n", result.err.c_str());
  return result.status;
}

int admin_print_durable(vexaMsg request, vexaMsg reply, int) {
  ReplyStatus result = admin_reply_status(reply);
  std::string clientId = text(request, "clientID");
  std::string name = text(request, "name");
  // The subscriber is named "clientID:name", or just the name when no client ID was given.
  const char* colon = clientId.empty() ? "" : ":";
  // Unlike the other printers, a missing "found" here counts as not found, so an OK reply without
  // it prints the not-found failure.
  bool found = admin_bool_property(reply, "found").value_or(false);
  if (result.status == VEXA_OK && found) {
    bool online = flag(reply, "online");
    std::string user = text(reply, "username");
    std::string selector = text(reply, "selector");
    bool noLocal = flag(reply, "nolocal");
    admin_out_field(" Durable Subscriber:  ", admin_shown(clientId + colon + name));
    admin_out_field(" Subscription name:   ", admin_shown(text(reply, "name")));
    admin_out_field(" Client ID:           ", admin_shown(text(reply, "clientID")));
    admin_out_field(" Topic:               ", admin_shown(text(reply, "tn")));
    admin_out_field(" Type:                ", admin_shown(flag(reply, "dyn") ? "dynamic" : "static"));
    admin_out_field(" Status:              ", admin_shown(online ? "online" : "offline"));
    admin_out_field(" Username:            ",
                    !online || user.empty() ? admin_shown_null("<offline>") : admin_shown(user));
    admin_out_field(" Consumer ID:         ", admin_shown_number(admin_long(reply, "ci")));
    admin_out_field(" No Local:            ", admin_shown_bool(noLocal, noLocal ? "enabled" : "disabled"));
    admin_out_field(" Selector:            ",
                    selector.empty() ? admin_shown_null("<none>") : admin_shown_text(selector, "\"" + selector + "\""));
    admin_out_field(" Pending Msgs:        ", admin_shown_number(admin_long(reply, "nm")));
    admin_out_field(" Delivered Msgs:      ", admin_shown_number(admin_long(reply, "nd")));
    std::int64_t size = admin_long(reply, "ps");
    admin_out_field(" Pending Msgs Size:   ", admin_shown_number(size, admin_size_text(size)));
    return 0;
  }
  if (result.status == VEXA_OK || result.status == VEXA_NOT_FOUND) {
    admin_out_failure(VEXA_NOT_FOUND, "Durable subscriber '" + clientId + colon + name + "' not found");
    return result.status;
  }
  admin_out_error(result.status, result.err);
  return result.status;
}

int admin_print_durables(vexaMsg request, vexaMsg reply, int) {
  if (admin_reply_failed(admin_reply_status(reply))) return VEXA_EXCEPTION;
  std::int64_t count = admin_long(reply, "n");
  admin_out_begin_list(nullptr);
  if (count <= 0) {
    const char* topic = admin_string(request, "tn");
    if (topic != nullptr) {
      admin_out_printf("No durables found for topic '%s'\n", topic);
    } else {
      admin_out_text("No durables found\n");
    }
    admin_out_end_list();
    return 0;
  }
  std::vector<vexaMsg> entries;
  // Entries are "d0" up to "d<n-1>". A missing one aborts the listing as out of memory.
  for (std::int64_t i = 0; i < count; ++i) {
    std::string key = "d" + std::to_string(i);
    vexaMsg entry = admin_map(reply, key.c_str());
    if (entry == nullptr) {
      admin_out_error(VEXA_NO_MEMORY, "Out of memory");
      return VEXA_NO_MEMORY;
    }
    entries.push_back(entry);
  }
  std::stable_sort(entries.begin(), entries.end(), admin_before_by_durable);
  auto who = [](vexaMsg entry) {
    std::string clientId = text(entry, "clientID");
    std::string name = text(entry, "name");
    return clientId.empty() ? name : clientId + ":" + name;
  };
  auto user = [](vexaMsg entry) {
    std::string name = text(entry, "username");
    return !flag(entry, "online") || name.empty() ? std::string("<offline>") : name;
  };
  // Durable and topic columns start at 10 and 12 characters and get one extra space past their
  // longest text. The user width counts "<offline>" only for empty user names.
  int durableWidth = 10, topicWidth = 12, userWidth = 0;
  for (vexaMsg entry : entries) {
    durableWidth = std::max(durableWidth, textWidth(who(entry)) + 1);
    topicWidth = std::max(topicWidth, textWidth(text(entry, "tn")) + 1);
    std::string name = text(entry, "username");
    userWidth = std::max(userWidth, textWidth(name.empty() ? "<offline>" : name));
  }
  // The three columns together are widened to at least 50 by giving the topic column the rest.
  // Example: durable 10 and user 9 with topic 12 total 31, so the topic column becomes 31.
  if (topicWidth + durableWidth + userWidth < 50) topicWidth = 50 - durableWidth - userWidth;
  auto row = [&](char marker, const std::string& topic, const std::string& durable, const std::string& person,
                 const std::string& messages, const std::string& size) {
    admin_out_printf("%c %-*s %-*s %-*s %7s %10s\n", marker, topicWidth, topic.c_str(), durableWidth,
                     durable.c_str(), userWidth, person.c_str(), messages.c_str(), size.c_str());
  };
  row(' ', "Topic Name", "Durable", "User", "Msgs", "Size   ");
  for (vexaMsg entry : entries) {
    // A dynamic durable is marked with '*' in front of its row.
    bool dynamic = flag(entry, "dyn");
    std::string person = user(entry);
    std::int64_t size = admin_long(entry, "ps");
    row(dynamic ? '*' : ' ', text(entry, "tn"), who(entry), person, number(admin_long(entry, "nm")),
        admin_size_text(size));
    admin_out_begin_object();
    admin_out_json_field("Dynamic", admin_shown_bool(dynamic, ""));
    admin_out_json_field("Topic Name", admin_shown(text(entry, "tn")));
    admin_out_json_field("Durable", admin_shown(who(entry)));
    admin_out_json_field("User", person == "<offline>" ? admin_shown_null(person) : admin_shown(person));
    admin_out_json_field("Msgs", admin_shown_number(admin_long(entry, "nm")));
    // The JSON size carries the raw byte count, and the text row shows admin_size_text.
    admin_out_json_field("Size", admin_shown_number(size, ""));
    admin_out_end_object();
  }
  admin_out_end_list();
  return 0;
}
