/*
 * Turns numbers into display texts, orders reply entries and destination names, prints JNDI name
 * lists and lays out ColumnTable rows. Destination names are split into dot-separated elements by
 * splitName, and only names that pass its limits are compared element by element; invalid names
 * sort after valid ones. A ColumnTable is built from a descriptor array ending at key 0. Callers
 * hide or widen columns, call printHeader, and then for each row set its cells and call printRow.
 * printHeader clears every cell, so it must come before the first row's cells are set.
 */
#include "text/format.h"

#include "text/fields.h"

#include "vexa/internal/text.h"
#include "vexa/status.h"

#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <strings.h>

namespace {

std::string printed(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string printed(const char* format, ...) {
  // Output longer than 127 characters is truncated by vsnprintf; the formats used in this file
  // stay well below that.
  char buffer[128];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  return buffer;
}

}  // namespace

std::string admin_size_text(std::int64_t bytes) {
  // Example: 1536 bytes gives "1.5 Kb". For 5242880 bytes the Kb value is 5120, which is not below
  // 1024, so the MB branch gives "5.0 MB". Anything from 1024 MB up is shown in GB.
  long double value = static_cast<long double>(bytes) / 1024.0L;
  if (value < 1024.0L) return printed("%.1Lf Kb", value);
  value = static_cast<long double>(bytes) / 1048576.0L;
  if (value < 1024.0L) return printed("%.1Lf MB", value);
  return printed("%.1Lf GB", static_cast<long double>(bytes) / 1073741824.0L);
}

std::string admin_byte_text(std::int64_t bytes) {
  char buffer[100];
  vex::_parse_buildBytesValue(buffer, sizeof buffer, bytes);
  return buffer;
}

std::string admin_time_text(std::int64_t milliseconds) {
  char buffer[100];
  vex::_parse_buildTimeValue(buffer, sizeof buffer, milliseconds);
  return buffer;
}

// Integer division truncates at each step. For example, 90000 ms gives s=90 and "90s", and 1500000
// ms gives s=1500, then m=25 and "25m". Values below 1000 are printed as bare milliseconds with no
// unit.
std::string admin_duration_text(std::int64_t ms) {
  if (ms <= 0) return "-";
  if (ms < 1000) return printed("%" PRId64, ms);
  std::int64_t s = ms / 1000;
  if (s < 1000) return printed("%" PRId64 "s", s);
  std::int64_t m = s / 60;
  if (m < 1000) return printed("%" PRId64 "m", m);
  std::int64_t h = m / 60;
  if (h < 1000) return printed("%" PRId64 "h", h);
  return "999h";
}

std::string admin_elapsed_text(std::int64_t start, std::int64_t end) {
  // Equal or reversed times both show as zero.
  if (end <= start) return "0.000";
  // Unsigned: the difference of any two times a server may send fits.
  std::uint64_t d = static_cast<std::uint64_t>(end) - static_cast<std::uint64_t>(start);
  // Example: d=1234 gives "1.234".
  if (d < 60000) return printed("%" PRIu64 ".%03" PRIu64, d / 1000, d % 1000);
  // Rounds to the nearest second, with a remainder of exactly 500 rounding down. Example:
  // d=3723600 gives 3723+1=3724 and "1:02:04". Hours are not limited to two digits.
  std::uint64_t seconds = d / 1000 + (d % 1000 + 499) / 1000;
  return printed("%" PRIu64 ":%02" PRIu64 ":%02" PRIu64, seconds / 3600, (seconds / 60) % 60,
                 seconds % 60);
}

// Each step divides by 1024, rounding to the nearest value. For example, n=1000 gives
// (1511)/1024=1 and "1K", and n=1537 gives 2048/1024=2 and "2K". Zero and negative counts print as
// "0".
std::string admin_count_text(std::int64_t n) {
  if (n <= 0) return "0";
  if (n < 1000) return printed("%" PRId64, n);
  std::int64_t k = (n + 511) / 1024;
  if (k < 1000) return printed("%" PRId64 "K", k);
  std::int64_t m = (k + 511) / 1024;
  if (m < 1000) return printed("%" PRId64 "M", m);
  return printed("%" PRId64 "G", (m + 511) / 1024);
}

// ---- Orders ---------------------------------------------------------------

namespace {

constexpr std::size_t kMaxElement = 127;
constexpr std::size_t kMaxNameBytes = 255;

// The dot-separated elements of a valid destination name, or false.
bool splitName(const std::string& name, std::vector<std::string_view>& elements) {
  elements.clear();
  // The running total starts at 3 and adds each element's length plus 2. Example: "a.bc" gives
  // 3+3+4=10, which is within kMaxNameBytes.
  std::size_t total = 3;
  std::size_t start = 0;
  for (;;) {
    std::size_t dot = name.find('.', start);
    std::size_t end = dot == std::string::npos ? name.size() : dot;
    std::string_view element(name.data() + start, end - start);
    // An empty name, or a leading, trailing or doubled dot, produces an empty element and makes
    // the name invalid, as does any element longer than kMaxElement.
    if (element.empty() || element.size() > kMaxElement) return false;
    elements.push_back(element);
    total += element.size() + 2;
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  // A ">" element is allowed only in last place: "a.>" is valid, "a.>.b" is not.
  for (std::size_t i = 0; i + 1 < elements.size(); ++i) {
    if (elements[i] == ">") return false;
  }
  return total <= kMaxNameBytes;
}

int compareText(std::string_view a, std::string_view b) {
  std::size_t n = std::min(a.size(), b.size());
  // Compares only the common prefix without regard to case; with n == 0 strncasecmp is not called.
  // On a tie the shorter text comes first, so "ab" sorts before "ABC".
  int rc = n == 0 ? 0 : strncasecmp(a.data(), b.data(), n);
  if (rc != 0) return rc < 0 ? -1 : 1;
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

int compareTexts(const char* a, const char* b) {
  // A null text is compared as empty.
  return compareText(a == nullptr ? "" : a, b == nullptr ? "" : b);
}

// Missing texts sort after present ones.
int compareMissingLast(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) {
    if (a == b) return 0;
    // Example: null against "x" gives 1, so the null entry sorts later.
    return a == nullptr ? 1 : -1;
  }
  return compareTexts(a, b);
}

const char* messageId(vexaMsg message) {
  const char* id = nullptr;
  // When the ID cannot be read the result is null, and compareMissingLast then puts that message
  // last.
  if (vexaMsg_GetMessageID(message, &id) != VEXA_OK) return nullptr;
  return id;
}

}  // namespace

int admin_compare_destination_names(const std::string& a, const std::string& b) {
  std::vector<std::string_view> left;
  std::vector<std::string_view> right;
  bool validLeft = splitName(a, left);
  bool validRight = splitName(b, right);
  // An invalid name sorts after any valid one; two invalid names fall back to comparing their
  // whole texts.
  if (!validLeft || !validRight) {
    if (validLeft) return -1;
    if (validRight) return 1;
    return compareText(a, b);
  }
  std::size_t n = std::min(left.size(), right.size());
  for (std::size_t i = 0; i < n; ++i) {
    // ">" elements in the same place are equal and the comparison continues. A ">" sorts before
    // any other element, so "a.>" comes before "a.b".
    if (left[i] == ">" && right[i] == ">") continue;
    if (left[i] == ">") return -1;
    if (right[i] == ">") return 1;
    int rc = compareText(left[i], right[i]);
    if (rc != 0) return rc;
  }
  // When all common elements are equal the name with fewer elements comes first, so "a" sorts
  // before "a.b".
  if (left.size() == right.size()) return 0;
  return left.size() < right.size() ? -1 : 1;
}

void admin_sort_destination_names(std::vector<std::string>& names) {
  // std::sort needs a strict weak order; the total three-way order above provides it.
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    return admin_compare_destination_names(a, b) < 0;
  });
}

bool admin_before_by_alias(vexaMsg a, vexaMsg b) {
  return compareMissingLast(admin_string(a, "alias"), admin_string(b, "alias")) < 0;
}

bool admin_before_by_message_id(vexaMsg a, vexaMsg b) {
  return compareMissingLast(messageId(a), messageId(b)) < 0;
}

bool admin_before_by_durable(vexaMsg a, vexaMsg b) {
  // `tn` decides first and `name` breaks ties; a missing value sorts last at either step.
  int rc = compareMissingLast(admin_string(a, "tn"), admin_string(b, "tn"));
  if (rc == 0) rc = compareMissingLast(admin_string(a, "name"), admin_string(b, "name"));
  return rc < 0;
}

bool admin_before_by_connection(vexaMsg a, vexaMsg b) {
  std::optional<std::int64_t> left = admin_number(a, "connID");
  std::optional<std::int64_t> right = admin_number(b, "connID");
  // An entry without it sorts after those with one, so that the order stays
  // consistent (a tie with every entry would not be).
  if (!left || !right) return left.has_value() && !right.has_value();
  return *left < *right;
}

bool admin_before_by_destination(vexaMsg a, vexaMsg b) {
  const char* left = admin_string(a, "dn");
  const char* right = admin_string(b, "dn");
  // A missing `dn` is compared as empty text, which splitName rejects, so entries without one sort
  // after every valid destination.
  return admin_compare_destination_names(left == nullptr ? "" : left,
                                         right == nullptr ? "" : right) < 0;
}

bool admin_before_by_route_name(vexaMsg a, vexaMsg b) {
  // A missing name is compared as empty, so such entries sort before every named one.
  return compareTexts(admin_string(a, "name"), admin_string(b, "name")) < 0;
}

bool admin_before_by_name(vexaMsg a, vexaMsg b) {
  return compareMissingLast(admin_string(a, "name"), admin_string(b, "name")) < 0;
}

// Returns false with nothing printed when `aset` is absent or its count is 0 or less. Every other
// path returns true, including the error paths, which print their own message. A missing element
// prints a leading newline because part of the list is already on the line.
bool admin_print_quoted_list(vexaMsg object) {
  vexaMsg aset = admin_map(object, "aset");
  if (aset == nullptr) return false;
  std::optional<std::int64_t> count = admin_number(aset, "n");
  if (!count) {
    std::fputs("Error: out of memory or malformed server response", stdout);
    return true;
  }
  if (*count <= 0) return false;
  for (std::int64_t i = 0; i < *count; ++i) {
    char key[32];
    // Element keys are "a0", "a1" and so on, up to count-1.
    std::snprintf(key, sizeof key, "a%" PRId64, i);
    const char* name = admin_string(aset, key);
    if (name == nullptr) {
      std::fputs("\nError: out of memory or malformed server response", stdout);
      return true;
    }
    std::printf("%s\"%s\"", i == 0 ? "" : ",", name);
  }
  return true;
}

void admin_out_jndi_names(std::string_view prefix, vexaMsg object, const char* label) {
  // The plain-text form is used unless output is being gathered.
  if (!admin_out_gathering()) {
    std::fwrite(prefix.data(), 1, prefix.size(), stdout);
    if (!admin_print_quoted_list(object)) std::fputs("<none>", stdout);
    std::fputs("\n", stdout);
    return;
  }
  JsonValue names = JsonValue::array();
  vexaMsg aset = admin_map(object, "aset");
  // In the gathered form a missing `aset` or `n` counts as no names and yields null, whereas the
  // text form reports a missing `n` as an error.
  std::int64_t count = aset == nullptr ? 0 : admin_number(aset, "n").value_or(0);
  for (std::int64_t i = 0; i < count; ++i) {
    char key[32];
    std::snprintf(key, sizeof key, "a%" PRId64, i);
    const char* name = admin_string(aset, key);
    if (name == nullptr) {
      // The field is not written when an element is missing.
      admin_out_error(VEXA_EXCEPTION, "out of memory or malformed server response");
      return;
    }
    names.push(JsonValue::string(name));
  }
  // An empty array is replaced by a default JsonValue, which is the null form that the header
  // describes.
  admin_out_json_field(label != nullptr ? label : admin_out_label(prefix),
                       Shown{"", names.size() == 0 ? JsonValue() : names});
}

// ---- Column table -----------------------------------------------------------

ColumnTable::ColumnTable(std::span<const ColumnDescriptor> descriptors) {
  // The first descriptor with key 0 ends the list, and any entries after it are ignored.
  for (const ColumnDescriptor& descriptor : descriptors) {
    if (descriptor.key == 0) break;
    Column column;
    column.descriptor = descriptor;
    // Example: width -10 gives a left-aligned column 10 wide, width 8 a right-aligned column 8
    // wide, and width 0 a left-aligned column that starts at width 0.
    column.left = descriptor.width <= 0;
    column.width = descriptor.width < 0 ? -descriptor.width : descriptor.width;
    std::string title = descriptor.title;
    std::size_t begin = title.find_first_not_of(' ');
    // The label is the title without leading and trailing blanks, so "  Name " gives "Name"; an
    // all-blank title gives an empty label.
    column.label = begin == std::string::npos ? "" : title.substr(begin, title.find_last_not_of(' ') - begin + 1);
    columns_.push_back(column);
  }
}

// Linear search: if keys repeat, the first matching column wins.
ColumnTable::Column* ColumnTable::find(int key) {
  for (Column& column : columns_) {
    if (column.descriptor.key == key) return &column;
  }
  return nullptr;
}

const ColumnTable::Column* ColumnTable::find(int key) const {
  for (const Column& column : columns_) {
    if (column.descriptor.key == key) return &column;
  }
  return nullptr;
}

// All setters ignore unknown keys without reporting them.
void ColumnTable::setVisible(int key, bool visible) {
  if (Column* column = find(key)) column->visible = visible;
}

bool ColumnTable::isVisible(int key) const {
  const Column* column = find(key);
  return column != nullptr && column->visible;
}

void ColumnTable::widen(int key, int width) {
  // A column's width only grows and is never reduced.
  if (Column* column = find(key)) column->width = std::max(column->width, width);
}

int ColumnTable::width(int key) const {
  const Column* column = find(key);
  return column == nullptr ? 0 : column->width;
}

void ColumnTable::widenForNumber(int key, std::int64_t value) {
  // Counts the characters of the decimal text, including a minus sign: -42 widens the column to at
  // least 3.
  widen(key, static_cast<int>(std::to_string(value).size()));
}

// Only cell contents are reset; widths, labels and visibility are kept.
void ColumnTable::clear() {
  for (Column& column : columns_) {
    column.cell.clear();
    column.json = JsonValue();
  }
}

void ColumnTable::setText(int key, const std::string& text) { setValue(key, admin_shown(text)); }

void ColumnTable::setNumber(int key, std::int64_t value) { setValue(key, admin_shown_number(value)); }

void ColumnTable::setValue(int key, const Shown& value) {
  if (Column* column = find(key)) {
    column->cell = value.text;
    column->json = value.json;
  }
}

void ColumnTable::setLabel(int key, const std::string& label) {
  if (Column* column = find(key)) column->label = label;
}

void ColumnTable::printHeader() {
  clear();
  print(true);
}

void ColumnTable::printRow() const { print(false); }

void ColumnTable::print(bool header) const {
  // In JSON form each row becomes an object of its visible cells, and a header produces no object.
  // The text line below is built and passed to admin_out_text in both forms.
  if (admin_json_format() && !header) {
    admin_out_begin_object();
    for (const Column& column : columns_) {
      if (column.visible) admin_out_json_field(column.label, Shown{column.cell, column.json});
    }
    admin_out_end_object();
  }
  std::string line;
  for (std::size_t i = 0; i < columns_.size(); ++i) {
    const Column& column = columns_[i];
    if (!column.visible) continue;
    // The header prints the untrimmed descriptor title, not the label.
    std::string text = header ? column.descriptor.title : column.cell;
    std::size_t width = static_cast<std::size_t>(column.width);
    // Text wider than the column is not cut, so the following columns shift right.
    std::size_t pad = text.size() < width ? width - text.size() : 0;
    if (column.left) {
      line += text;
      line.append(pad, ' ');
    } else {
      line.append(pad, ' ');
      line += text;
    }
    // The gap is omitted only after the last column in the list. When that column is hidden, the
    // last visible column still gets its gap.
    if (i + 1 < columns_.size() && column.descriptor.gap > 0) {
      line.append(static_cast<std::size_t>(column.descriptor.gap), ' ');
    }
  }
  line += '\n';
  admin_out_text(line);
}
