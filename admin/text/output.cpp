/*
 * Routes query output either straight to stdout or into one process-wide JSON document. Each
 * output function asks whether a document is being gathered. In text form it prints at once; in
 * JSON form it adds a value to the innermost open container, kept on a stack of pointers into the
 * document. JsonCommand turns gathering on for one query verb and redirects descriptor 1 into a
 * temporary file. When it ends, it writes a recorded error, an error made from an "Error: ..."
 * line found in the captured text, or the built document, in that order of preference. Begin and
 * end calls must pair up, and a JsonCommand created while another is gathering does nothing.
 */
#include "text/output.h"

#include "text/words.h"

#include "vexa/status.h"

#include <unistd.h>

#include <cstdarg>
#include <optional>
#include <vector>

namespace {

struct Document {
  bool json = false;      // the JSON form is chosen
  bool gathering = false;  // a query command runs in JSON form
  JsonValue root;
  // These are pointers into root's tree. place only adds to the last one, so the vector that holds
  // an open inner container never grows while that container is open.
  std::vector<JsonValue*> open;  // only the innermost one ever grows
  std::optional<JsonValue> error;
  int status = 0;

  // Leaves json and gathering as they are. JsonCommand sets gathering around its calls to reset.
  void reset() {
    root = JsonValue();
    open.clear();
    error.reset();
    status = 0;
  }
};

Document& document() {
  static Document doc;
  return doc;
}

bool building() { return document().gathering; }

// The open container, making the document an object when nothing is open.
JsonValue& container() {
  Document& doc = document();
  if (doc.open.empty()) {
    // A null root becomes an empty object. A root holding a scalar is replaced by an empty object
    // too.
    if (!doc.root.isContainer()) doc.root = JsonValue::object();
    doc.open.push_back(&doc.root);
  }
  return *doc.open.back();
}

// Adds `value` at the open place (member `label` of an object, element of an
// array, or the document itself) and returns it.
JsonValue& place(const char* label, JsonValue value) {
  Document& doc = document();
  // Only an unlabeled value added while nothing is open and the root is null becomes the document
  // itself. For example, admin_out_begin_list(nullptr) makes the root an array.
  if (doc.open.empty() && label == nullptr && doc.root.kind() == JsonValue::Kind::Null) {
    doc.root = std::move(value);
    return doc.root;
  }
  JsonValue& parent = container();
  if (parent.kind() == JsonValue::Kind::Array) return parent.push(std::move(value));
  // In an object, a null label becomes the empty key. set renames repeats of it to " 2", " 3" and
  // so on.
  return parent.set(label != nullptr ? label : "", std::move(value));
}

JsonValue errorDocument(int status, const std::string& text) {
  JsonValue error = JsonValue::object();
  error.set("error", JsonValue::string(text));
  error.set("status", JsonValue::number(status));
  return error;
}

// Where the refusal a command printed begins, and the length of its lead
// words ("Error: "), when the text has one.
std::optional<std::pair<std::size_t, std::size_t>> refusalIn(const std::string& text) {
  // Leads are matched only at the start of a line. "Script error: x" keeps "x" after its 14 lead
  // characters. For "Error " the length is 0, so the whole line is kept, lead included.
  static constexpr std::string_view kLeads[] = {"Error: ", "Script error: ", "Error "};
  for (std::size_t at = 0; at < text.size();) {
    std::string_view line = std::string_view(text).substr(at);
    for (std::string_view lead : kLeads) {
      if (line.substr(0, lead.size()) == lead) {
        return std::make_pair(at, lead == "Error " ? std::size_t{0} : lead.size());
      }
    }
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return std::nullopt;
}

void writeLine(const std::string& text) {
  std::fputs(text.c_str(), stdout);
  std::fputc('\n', stdout);
  // Flushes so the line leaves before anything written to descriptor 1 afterwards.
  std::fflush(stdout);
}

}  // namespace

std::string admin_out_label(std::string_view prefix) {
  auto trim = [](std::string_view text) {
    std::size_t begin = text.find_first_not_of(' ');
    if (begin == std::string_view::npos) return std::string_view();
    return text.substr(begin, text.find_last_not_of(' ') - begin + 1);
  };
  std::string_view label = trim(prefix);
  // Blanks before the colon are trimmed again, so "Name :" gives "Name".
  if (!label.empty() && (label.back() == ':' || label.back() == '=')) label = trim(label.substr(0, label.size() - 1));
  return std::string(label);
}

bool admin_json_format() { return document().json; }
void admin_set_json_format(bool json) { document().json = json; }

bool admin_is_query_verb(const char* verb) {
  return admin_same_word(verb, "show") || admin_same_word(verb, "info") || admin_same_word(verb, "showacl");
}

JsonValue admin_json_object(std::initializer_list<std::pair<std::string, JsonValue>> members) {
  JsonValue object = JsonValue::object();
  for (const auto& member : members) object.set(member.first, member.second);
  return object;
}

Shown admin_shown(std::string text) {
  JsonValue json = text.empty() ? JsonValue() : JsonValue::string(text);
  return Shown{std::move(text), std::move(json)};
}

Shown admin_shown_number(std::int64_t value) { return Shown{std::to_string(value), JsonValue::number(value)}; }

Shown admin_shown_number(std::int64_t value, std::string text) {
  return Shown{std::move(text), JsonValue::number(value)};
}

Shown admin_shown_bool(bool value, std::string text) { return Shown{std::move(text), JsonValue::boolean(value)}; }

Shown admin_shown_null(std::string text) { return Shown{std::move(text), JsonValue()}; }

Shown admin_shown_text(std::string value, std::string text) {
  return Shown{std::move(text), JsonValue::string(std::move(value))};
}

void admin_out_field(std::string_view prefix, const Shown& value) {
  admin_out_field(prefix, admin_out_label(prefix), value);
}

void admin_out_field(std::string_view prefix, const std::string& label, const Shown& value) {
  if (!building()) {
    std::string line(prefix);
    line += value.text;
    line += '\n';
    std::fputs(line.c_str(), stdout);
    return;
  }
  place(label.c_str(), value.json);
}

void admin_out_json_field(const std::string& label, const Shown& value) {
  if (building()) place(label.c_str(), value.json);
}

void admin_out_text(std::string_view text) {
  if (!building()) std::fwrite(text.data(), 1, text.size(), stdout);
}

void admin_out_printf(const char* format, ...) {
  if (building()) return;
  va_list args;
  va_start(args, format);
  std::vprintf(format, args);
  va_end(args);
}

void admin_out_begin_list(const char* label) {
  if (!building()) return;
  JsonValue& list = place(label, JsonValue::array());
  // Pushes the reference returned by place, so later fields land inside the new array until
  // admin_out_end_list pops it.
  document().open.push_back(&list);
}

void admin_out_end_list() {
  if (building() && !document().open.empty()) document().open.pop_back();
}

void admin_out_begin_object(const char* label) {
  if (!building()) return;
  JsonValue& object = place(label, JsonValue::object());
  document().open.push_back(&object);
}

// Both end calls only pop the innermost open container.
void admin_out_end_object() { admin_out_end_list(); }

void admin_out_error(int status, const std::string& text) {
  if (!building()) {
    std::printf("Error: %s\n", text.c_str());
    return;
  }
  // Only the first error is kept.
  if (!document().error) document().error = errorDocument(status, text);
}

void admin_out_failure(int status, const std::string& line) {
  if (!building()) {
    std::printf("%s\n", line.c_str());
    return;
  }
  if (!document().error) document().error = errorDocument(status, line);
}

bool admin_out_gathering() { return building(); }

void admin_out_status(int status) {
  if (building() && status != 0) document().status = status;
}

JsonCommand::JsonCommand(const char* verb) {
  Document& doc = document();
  // Outside JSON form, for a non-query verb, or inside a command already gathering, active_ stays
  // false and the destructor does nothing.
  if (!doc.json || doc.gathering || verb == nullptr || !admin_is_query_verb(verb)) return;
  // What the command prints besides its document (the refusals of the
  // builders and of the exchange) is kept aside to become an error document.
  std::fflush(stdout);
  capture_ = std::tmpfile();
  if (capture_ != nullptr) savedOutput_ = dup(STDOUT_FILENO);
  // If the temporary file, dup or dup2 fails, the partial setup is undone. The document is still
  // gathered, but printed text goes straight to stdout uncaptured.
  if (savedOutput_ < 0 || dup2(fileno(capture_), STDOUT_FILENO) < 0) {
    if (savedOutput_ >= 0) close(savedOutput_);
    if (capture_ != nullptr) std::fclose(capture_);
    savedOutput_ = -1;
    capture_ = nullptr;
  }
  doc.reset();
  doc.gathering = true;
  active_ = true;
}

JsonCommand::~JsonCommand() {
  if (!active_) return;
  Document& doc = document();
  doc.gathering = false;
  std::string printed;
  if (capture_ != nullptr) {
    // Flushes stdio into the capture before descriptor 1 is pointed back at the saved output. It
    // then rewinds to read everything the command printed.
    std::fflush(stdout);
    dup2(savedOutput_, STDOUT_FILENO);
    close(savedOutput_);
    std::rewind(capture_);
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, capture_)) > 0) printed.append(buffer, n);
    std::fclose(capture_);
  }
  std::optional<std::pair<std::size_t, std::size_t>> refusal = refusalIn(printed);
  // For example, captured "Error: no such queue\n" with no recorded error and status 0 writes
  // {"error": "no such queue", "status": VEXA_EXCEPTION}.
  if (doc.error) {
    writeLine(doc.error->dump());
  } else if (refusal) {
    std::string text = printed.substr(refusal->first + refusal->second);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    writeLine(errorDocument(doc.status != 0 ? doc.status : VEXA_EXCEPTION, text).dump());
  } else {
    // Text of a printer that has no JSON form passes through unchanged.
    std::fputs(printed.c_str(), stdout);
    // A document nobody added to stays null and is not written.
    if (doc.root.kind() != JsonValue::Kind::Null) {
      writeLine(doc.root.dump());
    } else {
      std::fflush(stdout);
    }
  }
  // Empties the document so the next command starts fresh.
  doc.reset();
}
