// What the query commands (show ..., info, showacl) print, in one of two
// forms: the text the shell has always printed (the default), or one JSON
// document per command for scripts.
//
// A printer hands its fields and rows to the functions below instead of
// printing them. In text form each call prints at once, exactly the text it
// is given; in JSON form the same calls build the command's document, which
// is written when the command ends: a table becomes an array of objects keyed
// by the column labels, a view an object keyed by its labels, with numbers,
// byte sizes and times (in milliseconds) as raw numbers, flags as booleans and
// absent values as null. A refusal becomes {"error": <text>, "status": N}.
#pragma once

#include "text/json.h"

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <string_view>

// The form of the query commands' output: `-format json` and `format json`.
bool admin_json_format();
void admin_set_json_format(bool json);

// True for the verbs whose output has a JSON form.
bool admin_is_query_verb(const char* verb);

// A value as a printer shows it: its text, and what JSON holds for it.
struct Shown {
  std::string text;
  JsonValue json;
};
// A text value; empty text is null.
Shown admin_shown(std::string text);
// A number shown as its decimal digits.
Shown admin_shown_number(std::int64_t value);
// A number (a count, a byte size, milliseconds) shown in its own way.
Shown admin_shown_number(std::int64_t value, std::string text);
Shown admin_shown_bool(bool value, std::string text);
// Nothing to show ("<none>", "-", ...).
Shown admin_shown_null(std::string text);
// A text value shown in another way (in quotes, with a marker ...).
Shown admin_shown_text(std::string value, std::string text);

// An object of the given members, in their order.
JsonValue admin_json_object(std::initializer_list<std::pair<std::string, JsonValue>> members);

// The label of a view line's prefix: without its blanks and its colon or
// equals sign (" Pending Msgs:   " and " URL       = " give "Pending Msgs"
// and "URL").
std::string admin_out_label(std::string_view prefix);

// A line of a view: `prefix` then the value's text, labelled by the prefix.
void admin_out_field(std::string_view prefix, const Shown& value);
void admin_out_field(std::string_view prefix, const std::string& label, const Shown& value);
// A field that only the JSON form has (the text shows it some other way).
void admin_out_json_field(const std::string& label, const Shown& value);
// Text that only the text form shows (headings, blank lines, notes).
void admin_out_text(std::string_view text);
void admin_out_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Opens an array: the document itself when `label` is null and nothing is
// open, else a member of the open object (or an element of the open array).
void admin_out_begin_list(const char* label);
void admin_out_end_list();
// Opens an object: a row of the open array, a member of the open object, or
// the document itself.
void admin_out_begin_object(const char* label = nullptr);
void admin_out_end_object();

// A refusal: "Error: <text>" in text form, the error document in JSON form.
void admin_out_error(int status, const std::string& text);
// A failure the text form reports without "Error: " (a named object that
// does not exist): `line` as it is in text form, the error document in JSON.
void admin_out_failure(int status, const std::string& line);

// Gathers the output of one query command while the JSON form is chosen: the
// document its printer built, or an error document for the refusals the
// shell printed as text ("Error: ..."), written as one line when it ends. In
// text form it does nothing.
class JsonCommand {
 public:
  explicit JsonCommand(const char* verb);
  ~JsonCommand();
  JsonCommand(const JsonCommand&) = delete;
  JsonCommand& operator=(const JsonCommand&) = delete;

 private:
  bool active_ = false;
  int savedOutput_ = -1;
  std::FILE* capture_ = nullptr;
};

// True while a query command's JSON document is being gathered.
bool admin_out_gathering();

// The status of the command being run, for an error document made from a
// line the shell printed.
void admin_out_status(int status);
