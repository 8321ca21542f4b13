// Value texts and orders shared by the response printers: sizes, counts,
// durations, byte and time values, the column table, the sort orders and the
// quoted list of JNDI names.
#pragma once

#include "text/output.h"

#include "vexa/msg.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

// "%.1f Kb", "%.1f MB" or "%.1f GB" of a byte count.
std::string admin_size_text(std::int64_t bytes);
// "0", or a whole number of KB, MB or GB ("10MB"), or the bytes.
std::string admin_byte_text(std::int64_t bytes);
// "0", or "%msec", "%sec", "%min", "%hour", "%day" of milliseconds.
std::string admin_time_text(std::int64_t milliseconds);
// "-", "%d", "%ds", "%dm", "%dh" (at most "999h") of milliseconds.
std::string admin_duration_text(std::int64_t milliseconds);
// "0.000", "s.mmm" below a minute, else "h:mm:ss".
std::string admin_elapsed_text(std::int64_t start, std::int64_t end);
// "0", "%d", "%dK", "%dM", "%dG" (units of 1024, rounded).
std::string admin_count_text(std::int64_t count);

// Three-way order of destination names (wildcard ">" elements first, then
// element by element without regard to case, shorter first). Names that
// cannot be split into valid elements sort after every valid name, among
// themselves by their text without regard to case, so that the order stays
// total.
int admin_compare_destination_names(const std::string& a, const std::string& b);
void admin_sort_destination_names(std::vector<std::string>& names);

// Orders of listed entries (maps of a reply; messages for the message ID).
bool admin_before_by_alias(vexaMsg a, vexaMsg b);
bool admin_before_by_message_id(vexaMsg a, vexaMsg b);
bool admin_before_by_durable(vexaMsg a, vexaMsg b);      // `tn`, then `name`
bool admin_before_by_connection(vexaMsg a, vexaMsg b);   // `connID`, missing last
bool admin_before_by_destination(vexaMsg a, vexaMsg b);  // `dn`, destination order
bool admin_before_by_route_name(vexaMsg a, vexaMsg b);   // `name`, missing as empty
bool admin_before_by_name(vexaMsg a, vexaMsg b);         // `name`, missing last

// The JNDI names of `object` (its map `aset`) as "\"a\",\"b\"". Returns
// false when there is nothing to show (the caller writes "<none>"); prints
// the malformed-response line itself when `aset` is broken.
bool admin_print_quoted_list(vexaMsg object);
// A line of JNDI names: `prefix`, then the quoted list or "<none>"; in the
// JSON form the field `label` (by default the prefix's), an array of the
// names or null when there are none.
void admin_out_jndi_names(std::string_view prefix, vexaMsg object, const char* label = nullptr);

// A table whose columns may be hidden and grow with their content. In the
// JSON form each row is an object of its visible cells, keyed by the column's
// label (its title without blanks unless set), and the header prints nothing.
struct ColumnDescriptor {
  int key;            // unique, not 0
  const char* title;
  int width;          // 0 or less: left-aligned in the absolute value; else right-aligned
  int gap;            // blanks after the column
};

class ColumnTable {
 public:
  explicit ColumnTable(std::span<const ColumnDescriptor> descriptors);

  void setVisible(int key, bool visible);
  bool isVisible(int key) const;
  void widen(int key, int width);
  int width(int key) const;
  void widenForNumber(int key, std::int64_t value);
  void clear();
  void setText(int key, const std::string& text);
  void setNumber(int key, std::int64_t value);
  void setValue(int key, const Shown& value);
  void setLabel(int key, const std::string& label);
  void printHeader();
  void printRow() const;

 private:
  struct Column {
    ColumnDescriptor descriptor;
    bool visible = true;
    bool left = false;
    int width = 0;
    std::string cell;
    JsonValue json;
    std::string label;
  };
  Column* find(int key);
  const Column* find(int key) const;
  void print(bool header) const;

  std::vector<Column> columns_;
};
