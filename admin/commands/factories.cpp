// Connection factories and JNDI names: create, delete and show them, and the
// factory properties.
#include "commands/builders.h"
#include "commands/request_fields.h"
#include "commands/ssl_parameters.h"
#include "console/shell.h"
#include "text/fields.h"
#include "text/format.h"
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

// Destination type codes for the "dt" of JNDI destination objects, the same values the destination
// commands use.
constexpr int kQueue = 1;
constexpr int kTopic = 2;

// Factory types (`ft`).
constexpr int kGenericFactory = 0;
// Factory type codes. Any other value prints with no Topic or Queue word.
constexpr int kQueueFactory = 1;
constexpr int kTopicFactory = 2;

// JNDI object kinds (`at`).
constexpr int kDestinationObject = 3;
// Object kinds written or read as "at". kAliasObject marks a JNDI name that points at another JNDI
// name.
constexpr int kFactoryObject = 4;
constexpr int kAliasObject = 5;

constexpr std::size_t kNameSize = 256;       // names: at most 255 characters
constexpr std::size_t kTypeWordSize = 32;    // create jndiname type word: at most 31
constexpr std::size_t kPropertySize = 320;   // property words: at most 319
constexpr std::size_t kParamNameSize = 64;   // name of name=value: at most 63
constexpr std::size_t kParamValueSize = 256; // value: at most 255
// The alias column is at least 14 wide and grows to the longest alias. Unlike the destination
// listing, no extra column is added.
constexpr int kMinAliasColumn = 14;
// The factory type is left-aligned in 25 columns ahead of its JNDI names.
constexpr int kFactoryTypeColumn = 25;

// Advances `rest` past the word it reads. An empty word counts as missing, just like a failed
// read.
bool readName(const char*& rest, char (&name)[kNameSize]) {
  return admin_next_word(rest, name, sizeof name) == 0 && name[0] != '\0';
}

// A missing field reads as the empty string.
std::string text(vexaMsg map, const char* name) {
  const char* value = admin_string(map, name);
  return value != nullptr ? value : "";
}

// Callers pick the default for a missing "found": deletions assume found, while shows and property
// edits assume not found.
bool foundOr(vexaMsg reply, bool absent) { return admin_bool_property(reply, "found").value_or(absent); }

// "TopicConnectionFactory", "QueueConnectionFactory" or "ConnectionFactory",
// after "XA" for an XA factory.
std::string factoryType(vexaMsg factory) {
  std::string type = admin_bool(factory, "xa").value_or(false) ? "XA" : "";
  std::int32_t ft = admin_int(factory, "ft");
  if (ft == kTopicFactory) type += "Topic";
  if (ft == kQueueFactory) type += "Queue";
  return type + "ConnectionFactory";
}

// ---- Factory properties -------------------------------------------------------

struct AttemptSetting {
  // The word typed on the command line and printed by admin_print_factory.
  const char* keyword;
  // The request and reply field that carries the value.
  const char* field;
};

// Shared by readProperty and admin_print_factory, so typed names and printed labels come from one
// list.
constexpr AttemptSetting kAttemptSettings[] = {
    {"connect_attempt_count", "conatt"},       {"connect_attempt_delay", "condly"},
    {"connect_attempt_timeout", "contmout"},   {"reconnect_attempt_count", "reconatt"},
    {"reconnect_attempt_delay", "recondly"},   {"reconnect_attempt_timeout", "recontmout"},
};

// Reads one name=value property into the request; 0 or a status after its message.
int readProperty(RequestFields& fields, vexaMsg request, const char* name, const char* value, bool removing) {
  // url and clientID are stored as given even when removing, and a bare word stores an empty
  // string.
  if (admin_same_word(name, "url")) {
    fields.string("url", value);
  } else if (admin_same_word(name, "clientID")) {
    fields.string("cid", value);
  } else if (admin_same_word(name, "metric")) {
    // Only connections (1) and byte_rate (2) are accepted. A bare "metric" is refused even in a
    // removal.
    if (admin_same_word(value, "connections")) {
      fields.integer("metric", 1);
    } else if (admin_same_word(value, "byte_rate")) {
      fields.integer("metric", 2);
    } else {
      std::puts("Error: Invalid metric");
      return VEXA_INVALID_FIELD;
    }
  } else {
    const AttemptSetting* setting = nullptr;
    for (const AttemptSetting& s : kAttemptSettings) {
      if (admin_same_word(name, s.keyword)) setting = &s;
    }
    // Names outside this file's lists go to the SSL reader, which prints its own messages and
    // returns its own status.
    if (setting == nullptr) return admin_read_ssl_parameter(fields, request, SslTarget::Factory, name, value, removing);
    // Removal writes 0 whatever the value. Setting with an empty value writes nothing. Otherwise
    // any int32, negatives included, is accepted.
    if (removing) {
      fields.integer(setting->field, 0);
    } else if (value[0] != '\0') {
      std::int64_t number = 0;
      if (vex::_stringToIntRange(value, 10, &number, INT32_MIN, INT32_MAX) != VEXA_OK) {
        std::printf("Error: invalid value of %s\n", setting->keyword);
        return VEXA_INVALID_FIELD;
      }
      fields.integer(setting->field, static_cast<std::int32_t>(number));
    }
  }
  // The status of every field written so far is checked once here, and any failure is reported as
  // out of memory.
  if (fields.status() != VEXA_OK) return admin_out_of_memory(fields.status());
  return 0;
}

// Reads the property words up to the end of the line; 0 or a status after its message.
int readProperties(RequestFields& fields, vexaMsg request, const char* rest, bool removing) {
  // Reads words until an empty one. Each word is split at its first '=', and a word without '='
  // gets an empty value.
  while (rest != nullptr) {
    char word[kPropertySize];
    if (admin_next_word(rest, word, sizeof word) != 0) {
      std::puts("Error: Syntax error");
      return VEXA_INVALID_FIELD;
    }
    if (word[0] == '\0') break;
    const char* equals = std::strchr(word, '=');
    // For example, "url=a|b" gives a name length of 3 and the value "a|b".
    std::size_t nameLength = equals != nullptr ? static_cast<std::size_t>(equals - word) : std::strlen(word);
    const char* value = equals != nullptr ? equals + 1 : "";
    // The word buffer holds 319 characters, but a name over 63 or a value over 255 is a syntax
    // error.
    if (nameLength >= kParamNameSize || std::strlen(value) >= kParamValueSize) {
      std::puts("Error: Syntax error");
      return VEXA_INVALID_FIELD;
    }
    if (nameLength == 0) {
      std::puts("Error: Missing parameter name");
      return VEXA_INVALID_FIELD;
    }
    std::string name(word, nameLength);
    // A quoted value loses its quotes.
    std::vector<char> unquoted(value, value + std::strlen(value) + 1);
    vex::_parse_RemoveQuotes(unquoted.data());
    int rc = readProperty(fields, request, name.c_str(), unquoted.data(), removing);
    // Stops at the first failing property and returns its status.
    if (rc != 0) return rc;
  }
  return 0;
}

}  // namespace

// ---- Builders -------------------------------------------------------------------

int admin_build_create_jndiname(const CommandSpec& spec, const char* rest, int&, vexaMsg request) {
  // Expects "<alias> topic|queue|jndiname <target>". A jndiname target makes an alias object
  // carrying "name"; the other two make a destination object carrying "dt" and "dn".
  char alias[kNameSize];
  if (!readName(rest, alias)) {
    std::puts("Error: JNDI name not specified or too long");
    return VEXA_EXCEPTION;
  }
  char type[kTypeWordSize];
  char target[kNameSize];
  auto invalid = [] {
    std::puts("Error: Invalid create JNDI name command");
    return VEXA_EXCEPTION;
  };
  if (admin_next_word(rest, type, sizeof type) != 0 || type[0] == '\0') return invalid();
  bool topic = admin_same_word(type, "topic");
  bool queue = admin_same_word(type, "queue");
  bool jndiname = admin_same_word(type, "jndiname");
  // Any other type word, or a missing target, prints the same generic message.
  if (!topic && !queue && !jndiname) return invalid();
  if (!readName(rest, target)) return invalid();
  RequestFields fields(request);
  fields.string("alias", alias);
  if (jndiname) {
    fields.integer("at", kAliasObject);
    fields.string("name", target);
  } else {
    fields.integer("at", kDestinationObject);
    fields.integer("dt", topic ? kTopic : kQueue);
    fields.string("dn", target);
  }
  return fields.finish(spec.code);
}

int admin_build_jndiname(const CommandSpec& spec, const char* rest, int&, vexaMsg request) {
  char alias[kNameSize];
  if (!readName(rest, alias)) {
    std::puts("Error: JNDI name not specified or too long");
    return VEXA_EXCEPTION;
  }
  RequestFields fields(request);
  // Sends the alias alone.
  fields.string("alias", alias);
  return fields.finish(spec.code);
}

namespace {

// Maps one typed word to the "at" filter code sent with a listing.
struct FilterWord {
  const char* word;
  std::int32_t filter;
};

// Long and short forms map to the same code, so "tcf", "tf" and "topicconnectionfactory" all send
// 6.
constexpr FilterWord kJndiFilters[] = {
    {"destination", 3}, {"d", 3},   {"topic", 1},  {"t", 1},  {"queue", 2}, {"q", 2},
    {"factory", 4},     {"f", 4},   {"topicconnectionfactory", 6}, {"tcf", 6}, {"tf", 6},
    {"queueconnectionfactory", 7},  {"qcf", 7},    {"qf", 7},
};

// These codes share the "at" field with the JNDI filters.
constexpr FilterWord kFactoryFilters[] = {
    {"topic", 6}, {"t", 6}, {"queue", 7}, {"q", 7}, {"generic", 8}, {"g", 8},
};

// Reads the optional type word of a listing into `at`; 0 or a status after its message.
template <std::size_t N>
int readFilter(const char* rest, const FilterWord (&words)[N], std::int32_t absent, std::int32_t& at) {
  // Reads one word only; anything after it is not examined. A missing word leaves `absent`, so a
  // bare show factories sends kFactoryObject and a bare show jndinames sends 0.
  char word[kNameSize];
  if (admin_next_word(rest, word, sizeof word) != 0) {
    std::puts("Error: Syntax error");
    return VEXA_EXCEPTION;
  }
  at = absent;
  if (word[0] == '\0') return 0;
  for (const FilterWord& w : words) {
    if (admin_same_word(word, w.word)) {
      at = w.filter;
      return 0;
    }
  }
  // An unknown word is echoed in the error line.
  std::printf("Error: Invalid type '%s'\n", word);
  return VEXA_EXCEPTION;
}

}  // namespace

int admin_build_show_jndinames(const CommandSpec& spec, const char* rest, int&, vexaMsg request) {
  std::int32_t at = 0;
  // Every filter word, or none, is accepted here; the server applies the code.
  if (readFilter(rest, kJndiFilters, 0, at) != 0) return VEXA_EXCEPTION;
  RequestFields fields(request);
  fields.integer("at", at);
  return fields.finish(spec.code);
}

int admin_build_show_factories(const CommandSpec& spec, const char* rest, int&, vexaMsg request) {
  std::int32_t at = 0;
  if (readFilter(rest, kFactoryFilters, kFactoryObject, at) != 0) return VEXA_EXCEPTION;
  RequestFields fields(request);
  fields.integer("at", at);
  return fields.finish(spec.code);
}

// Expects "<name> [xa]generic|topic|queue [properties]".
int admin_build_create_factory(const CommandSpec& spec, const char* rest, int&, vexaMsg request) {
  char name[kNameSize];
  if (!readName(rest, name)) {
    std::puts("Error: Factory name not specified or too long");
    return VEXA_EXCEPTION;
  }
  char word[kTypeWordSize];
  if (admin_next_word(rest, word, sizeof word) != 0 || word[0] == '\0') {
    std::puts("Error: Invalid create factory command");
    return VEXA_EXCEPTION;
  }
  // For example, "XAqueue" gives xa=true and the type word "queue". A bare "xa" leaves an empty
  // type and is refused below.
  bool xa = std::strlen(word) > 1 && (word[0] == 'x' || word[0] == 'X') && (word[1] == 'a' || word[1] == 'A');
  const char* type = xa ? word + 2 : word;
  int ft = 0;
  if (admin_same_word(type, "generic")) {
    ft = kGenericFactory;
  } else if (admin_same_word(type, "topic")) {
    ft = kTopicFactory;
  } else if (admin_same_word(type, "queue")) {
    ft = kQueueFactory;
  } else {
    std::puts("Error: Invalid factory type in create factory command");
    return VEXA_EXCEPTION;
  }
  RequestFields fields(request);
  // Properties are read before the name fields are written, so a bad property returns before
  // "name" is set.
  int rc = readProperties(fields, request, rest, false);
  if (rc != 0) return rc;
  fields.string("name", name);
  fields.boolean("xa", xa);
  fields.integer("ft", ft);
  return fields.finish(spec.code);
}

int admin_build_factory_name(const CommandSpec& spec, const char* rest, int&, vexaMsg request) {
  char name[kNameSize];
  if (!readName(rest, name)) {
    std::puts("Error: Factory name not specified or too long");
    return VEXA_EXCEPTION;
  }
  RequestFields fields(request);
  fields.string("name", name);
  return fields.finish(spec.code);
}

int admin_build_factory_props(const CommandSpec& spec, const char* rest, int&, vexaMsg request) {
  char name[kNameSize];
  if (!readName(rest, name)) {
    std::puts("Error: Factory name not specified or too long");
    return VEXA_EXCEPTION;
  }
  RequestFields fields(request);
  // The same reader handles setting and removal; the spec's kind decides which.
  int rc = readProperties(fields, request, rest, spec.kind == kRemoveProperties);
  if (rc != 0) return rc;
  fields.string("name", name);
  return fields.finish(spec.code);
}

// ---- Printers ---------------------------------------------------------------------

int admin_print_jndi_result(vexaMsg request, vexaMsg reply, int id) {
  // Ids 55 and 65 create, and 56 and 66 delete. Factory ids read "name" from the request; JNDI ids
  // read "alias".
  ReplyStatus result = admin_reply_status(reply);
  bool factory = id == 65 || id == 66;
  std::string name = text(request, factory ? "name" : "alias");
  const char* kind = factory ? "ConnectionFactory" : "JNDI name";
  // A duplicate factory is also reported as a JNDI name.
  if ((id == 55 || id == 65) && result.status == VEXA_ALREADY_EXISTS) {
    std::printf("Error: JNDI name '%s' already exists\n", name.c_str());
    return result.status;
  }
  if (result.status == VEXA_OK) {
    if (id == 55) {
      admin_echo("JNDI name '%s' has been created\n", name.c_str());
    } else if (id == 65) {
      // A missing "ft" reads as generic, so the message says only "ConnectionFactory".
      std::int32_t ft = admin_int(request, "ft");
      admin_echo("%sConnectionFactory '%s' has been created\n",
                 ft == kTopicFactory ? "Topic" : ft == kQueueFactory ? "Queue" : "", name.c_str());
    } else if (foundOr(reply, true)) {
      admin_echo("%s '%s' has been deleted\n", kind, name.c_str());
    } else {
      admin_echo("%s '%s' not found\n", kind, name.c_str());
    }
    return 0;
  }
  if ((id == 56 || id == 66) && result.status == VEXA_NOT_FOUND) {
    admin_echo("Error: %s '%s' not found\n", kind, name.c_str());
    return result.status;
  }
  // Only the factory delete (66) distinguishes a name that exists but is not a factory.
  if (id == 66 && result.status == VEXA_ILLEGAL_STATE) {
    admin_echo("Error: '%s' is not a ConnectionFactory name\n", name.c_str());
    return result.status;
  }
  std::printf("Error: %s\n", result.err.c_str());
  return result.status;
}

int admin_print_factory_props(vexaMsg request, vexaMsg reply, int) {
  ReplyStatus result = admin_reply_status(reply);
  std::string name = text(request, "name");
  // The request's name is read before the failure check but is used only on success.
  if (admin_reply_failed(result)) return result.status;
  if (foundOr(reply, false)) {
    admin_echo("Factory '%s' has been modified\n", name.c_str());
  } else {
    // Not found goes to standard output as plain text and still returns 0.
    std::printf("Factory '%s' not found\n", name.c_str());
  }
  return 0;
}

int admin_print_jndiname(vexaMsg request, vexaMsg reply, int) {
  ReplyStatus result = admin_reply_status(reply);
  if (admin_reply_failed(result)) return VEXA_EXCEPTION;
  std::string alias = text(request, "alias");
  vexaMsg object = admin_map(reply, "obj");
  if (!foundOr(reply, false) || object == nullptr) {
    admin_out_failure(VEXA_NOT_FOUND, "JNDI name '" + alias + "' not found");
    return 0;
  }
  admin_out_field(" JNDI Name:     ", admin_shown(alias));
  admin_out_jndi_names(" Other names:   ", reply);
  if (admin_int(reply, "at") == kFactoryObject) {
    std::int32_t ft = admin_int(object, "ft");
    admin_out_field(" Object Type:   ", admin_shown(ft == kTopicFactory   ? "TopicConnectionFactory"
                                                   : ft == kQueueFactory ? "QueueConnectionFactory"
                                                                         : "ConnectionFactory"));
    std::string url = text(object, "url");
    std::string clientId = text(object, "cid");
    admin_out_printf(" Object Info:   URL='%s'\n", url.c_str());
    admin_out_printf("                ClientID='%s'\n", clientId.c_str());
    admin_out_json_field("URL", admin_shown(url));
    admin_out_json_field("ClientID", admin_shown(clientId));
  } else {
    std::int32_t dt = admin_int(object, "dt");
    admin_out_field(" Object Type:   ", admin_shown(dt == kTopic ? "Topic" : dt == kQueue ? "Queue" : "???"));
    std::string name = text(object, "dn");
    admin_out_printf(" Object Info:   Name='%s'\n", name.c_str());
    admin_out_json_field("Name", admin_shown(name));
  }
  return 0;
}

int admin_print_jndinames(vexaMsg, vexaMsg reply, int) {
  ReplyStatus result = admin_reply_status(reply);
  if (admin_reply_failed(result)) return result.status;
  // Entries are a0 … a(n-1). Any missing entry aborts before the header with VEXA_NO_MEMORY.
  std::int32_t count = admin_int(reply, "n");
  admin_out_begin_list(nullptr);
  if (count <= 0) {
    admin_out_text("No JNDI names found\n");
    admin_out_end_list();
    return 0;
  }
  auto malformed = [] {
    admin_out_error(VEXA_NO_MEMORY, "Out of memory or malformed server response");
    return VEXA_NO_MEMORY;
  };
  std::vector<vexaMsg> entries;
  for (std::int32_t i = 0; i < count; ++i) {
    vexaMsg entry = admin_map(reply, ("a" + std::to_string(i)).c_str());
    if (entry == nullptr) return malformed();
    entries.push_back(entry);
  }
  // A stable sort, so aliases that compare equal keep the order the server sent.
  std::stable_sort(entries.begin(), entries.end(), admin_before_by_alias);
  int width = kMinAliasColumn;
  for (vexaMsg entry : entries) width = std::max(width, static_cast<int>(text(entry, "alias").size()));
  admin_out_printf("%-*s  %-5s  %s\n", width, "JNDI Name", "Type", "Object Info");
  for (vexaMsg entry : entries) {
    vexaMsg object = admin_map(entry, "obj");
    std::optional<std::int64_t> at = admin_number(entry, "at");
    // A missing kind or object aborts mid-table, after any earlier rows have been printed.
    if (!at || object == nullptr) return malformed();
    std::string type;
    std::string info;
    if (*at == kFactoryObject) {
      std::int32_t ft = admin_int(object, "ft");
      type = admin_bool(object, "xa").value_or(false) ? "XA" : "";
      // For example, an XA queue factory prints "XAQCF", and a generic one "CF".
      type += ft == kTopicFactory ? "TCF" : ft == kQueueFactory ? "QCF" : "CF";
      info = text(object, "url");
    } else {
      // Anything not a topic prints "Queue".
      type = admin_int(object, "dt") == kTopic ? "Topic" : "Queue";
      info = text(object, "dn");
    }
    admin_out_printf("%-*s  %-5s  %s\n", width, text(entry, "alias").c_str(), type.c_str(), info.c_str());
    admin_out_begin_object();
    admin_out_json_field("JNDI Name", admin_shown(text(entry, "alias")));
    admin_out_json_field("Type", admin_shown(type));
    admin_out_json_field("Object Info", admin_shown(info));
    admin_out_end_object();
  }
  admin_out_end_list();
  return 0;
}

int admin_print_factory(vexaMsg request, vexaMsg reply, int) {
  ReplyStatus result = admin_reply_status(reply);
  if (admin_reply_failed(result)) return result.status;
  vexaMsg factory = admin_map(reply, "factory");
  if (!foundOr(reply, false) || factory == nullptr) {
    admin_out_failure(VEXA_NOT_FOUND, "Factory '" + text(request, "name") + "' not found");
    return 0;
  }
  // Labels are padded to 28 columns before " = ", and the JNDI names line uses the same prefix.
  auto line = [](const std::string& label, const Shown& value) {
    char prefix[64];
    std::snprintf(prefix, sizeof prefix, "%-28s = ", label.c_str());
    admin_out_field(prefix, value);
  };
  line(" Factory", admin_shown(factoryType(factory)));
  char namesPrefix[64];
  std::snprintf(namesPrefix, sizeof namesPrefix, "%-28s = ", " JNDI Names");
  admin_out_jndi_names(namesPrefix, factory);
  std::string url = text(factory, "url");
  line(" URL", admin_shown(url));
  line(" ClientID", admin_shown(text(factory, "cid")));
  std::int32_t metric = admin_int(factory, "metric");
  // Load balancing is reported only when the URL holds a '|' and the metric is 1 or 2. For
  // example, "a|b" with metric 2 gives yes and byte_rate.
  bool balanced = url.find('|') != std::string::npos && (metric == 1 || metric == 2);
  line(" Load Balanced", admin_shown_bool(balanced, balanced ? "yes" : "no"));
  if (balanced) line(" Metric", admin_shown(metric == 1 ? "connections" : "byte_rate"));
  for (const auto& setting : kAttemptSettings) {
    std::int32_t value = admin_int(factory, setting.field);
    // Attempt settings are printed only when positive, so 0 from a removal and negative values
    // stay hidden.
    if (value > 0) line(std::string(" ") + setting.keyword, admin_shown_number(value));
  }
  admin_print_ssl_lines(factory);
  return 0;
}

int admin_print_factories(vexaMsg, vexaMsg reply, int) {
  ReplyStatus result = admin_reply_status(reply);
  if (admin_reply_failed(result)) return result.status;
  // Factories are f0 … f(n-1). A missing one aborts the listing with VEXA_NO_MEMORY, after any
  // earlier rows.
  std::int32_t count = admin_int(reply, "n");
  admin_out_begin_list(nullptr);
  if (count <= 0) {
    admin_out_text("No factories found\n");
    admin_out_end_list();
    return 0;
  }
  admin_out_printf("%-*s%s\n", kFactoryTypeColumn, "Factory Type", "JNDI Names");
  for (std::int32_t i = 0; i < count; ++i) {
    vexaMsg factory = admin_map(reply, ("f" + std::to_string(i)).c_str());
    if (factory == nullptr) {
      admin_out_error(VEXA_NO_MEMORY, "out of memory or invalid server response");
      return VEXA_NO_MEMORY;
    }
    char type[64];
    // The padded type text is the prefix of the JNDI names line, so the names start at column 25.
    std::snprintf(type, sizeof type, "%-*s", kFactoryTypeColumn, factoryType(factory).c_str());
    admin_out_begin_object();
    admin_out_json_field("Factory Type", admin_shown(factoryType(factory)));
    admin_out_jndi_names(type, factory, "JNDI Names");
    admin_out_end_object();
  }
  admin_out_end_list();
  return 0;
}
