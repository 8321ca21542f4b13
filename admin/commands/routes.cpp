// Routes: create, change, suspend, resume, delete and show the routes to
// other servers.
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
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kNameSize = 256;          // route and topic names: at most 255 characters
constexpr std::size_t kParamNameSize = 100;     // name of name=value: at most 99
constexpr std::size_t kParamValueSize = 2048;   // value: at most 2047
// The narrowest width of the Route, URL and ZoneName columns in the route list, even when every
// value is shorter.
constexpr int kMinColumn = 10;

constexpr int kCreateRoute = 58;
constexpr int kDeleteRoute = 59;
constexpr int kRemoveRouteProperties = 64;
constexpr int kSuspendRoute = 132;

// Adding flag of the property reader: create and setprop 0, addprop 1, removeprop -1.
int addingOf(int id) { return id == kRemoveRouteProperties ? -1 : id == 63 ? 1 : 0; }

// False both for a failed read and for an empty word. The builders therefore print the same "not
// specified or too long" message for either case.
bool readName(const char*& rest, char (&name)[kNameSize]) {
  return admin_next_word(rest, name, sizeof name) == 0 && name[0] != '\0';
}

// An absent string field reads as empty text instead of null, so printing it and measuring its
// size need no null check.
std::string text(vexaMsg map, const char* name) {
  const char* value = admin_string(map, name);
  return value != nullptr ? value : "";
}

struct Pair {
  std::string name;
  std::string value;
};

// The name=value pairs of the rest of the line; false after printing why one
// cannot be read.
bool readPairs(const char* rest, std::vector<Pair>& pairs) {
  // Each call takes the next name=value pair from cursor into buffers of 100 and 2048 bytes.
  // VEXA_NOT_FOUND marks the end of the text, so an empty rest gives no pairs and returns true.
  const char* cursor = rest;
  std::vector<char> name(kParamNameSize);
  std::vector<char> value(kParamValueSize);
  for (;;) {
    int rc = vex::_parse_GetNameValue(&cursor, name.data(), name.size(), value.data(), value.size());
    if (rc == VEXA_NOT_FOUND) return true;
    if (rc != VEXA_OK) {
      std::puts("Error: Syntax error");
      return false;
    }
    // Blanks around the name are trimmed, so a pair such as " =x" fails as a missing name. The
    // value is kept exactly as read.
    std::string trimmed = vex::_parse_strtrim(name.data());
    if (trimmed.empty()) {
      std::puts("Error: Missing parameter name");
      return false;
    }
    pairs.push_back({trimmed, value.data()});
  }
}

// Reads the route properties into the request; 0 or a status after its
// message. `url` tells what became of the url property.
int readRouteProperties(RequestFields& fields, vexaMsg request, const char* rest, int adding, bool& urlGiven,
                        bool& urlEmpty) {
  std::vector<Pair> pairs;
  if (!readPairs(rest, pairs)) return VEXA_INVALID_FIELD;
  // Uses an index instead of range-for because a topic pair consumes the selector pair after it by
  // advancing i.
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    const Pair& pair = pairs[i];
    const char* name = pair.name.c_str();
    const char* value = pair.value.c_str();
    // Names are matched with admin_same_word. Any name that matches none of the route keys is
    // tried as an SSL parameter in the final branch.
    if (admin_same_word(name, "url")) {
      urlGiven = true;
      // An empty url is recorded here rather than refused. admin_build_route_props decides,
      // command by command, whether that is an error.
      urlEmpty = pair.value.empty();
      fields.string("url", value);
    } else if (admin_same_word(name, "zone_name")) {
      fields.string("zoneName", value);
    } else if (admin_same_word(name, "zone_type")) {
      // zoneType is written as a short: 1hop gives 1 and mhop gives 0. Any other text ends the
      // whole read with an error.
      if (admin_same_word(value, "1hop")) {
        fields.shortValue("zoneType", 1);
      } else if (admin_same_word(value, "mhop")) {
        fields.shortValue("zoneType", 0);
      } else {
        std::puts("Error: Invalid zone type");
        return VEXA_INVALID_FIELD;
      }
    } else if (admin_same_word(name, "outgoing_topic") || admin_same_word(name, "incoming_topic")) {
      if (pair.value.empty() || pair.value.size() >= kNameSize) {
        std::puts("Error: Topic name not specified or too long");
        return VEXA_INVALID_FIELD;
      }
      // The field name joins the direction with the topic. For example, outgoing_topic=orders
      // gives the field EXPT:orders, and its value is the selector text.
      std::string field = std::string(admin_same_word(name, "outgoing_topic") ? "EXPT" : "IMPT") + ":" + pair.value;
      // Only the pair that comes directly next can serve as the selector; a selector further along
      // does not count.
      bool selector = i + 1 < pairs.size() && admin_same_word(pairs[i + 1].name.c_str(), "selector");
      if (selector) {
        if (pairs[i + 1].value.empty()) {
          std::puts("Error: Missing selector specification");
          return VEXA_INVALID_FIELD;
        }
        fields.string(field.c_str(), pairs[i + 1].value);
        ++i;
      } else if (adding != -1) {
        std::printf("Error: '%s' or '%s' must be followed by 'selector' parameter\n", "outgoing_topic",
                    "incoming_topic");
        return VEXA_INVALID_FIELD;
      } else {
        // Removing needs no selector: the next pair is still read on its own.
        fields.string(field.c_str(), i + 1 < pairs.size() ? pairs[i + 1].value : "");
      }
    } else {
      // The last argument tells the SSL reader whether this is a removeprop.
      int rc = admin_read_ssl_parameter(fields, request, SslTarget::Route, name, value, adding == -1);
      if (rc != 0) return rc;
    }
    // A failed setter is reported as out of memory as soon as the pair that caused it has been
    // handled.
    if (fields.status() != VEXA_OK) return admin_out_of_memory(fields.status());
  }
  return 0;
}

}  // namespace

// ---- Builders -------------------------------------------------------------------

int admin_build_route_props(const CommandSpec& spec, const char* rest, int& id, vexaMsg request) {
  // Reads the name first, then every property pair, and only then checks the url. A syntax error
  // in any pair is therefore reported before any url problem.
  char name[kNameSize];
  if (!readName(rest, name)) {
    std::puts("Error: Route name not specified or too long");
    return VEXA_EXCEPTION;
  }
  RequestFields fields(request);
  bool urlGiven = false;
  bool urlEmpty = false;
  int adding = addingOf(id);
  int rc = readRouteProperties(fields, request, rest, adding, urlGiven, urlEmpty);
  if (rc != 0) return rc;
  // Create requires a non-empty url. For example, "r1 zone_name=z" fails here even though every
  // pair in it was valid.
  if (id == kCreateRoute && (!urlGiven || urlEmpty)) {
    std::puts("Error: Route URL must be specified");
    return VEXA_EXCEPTION;
  }
  // A removeprop that names url fails here whatever its value, so the empty-value rule below is
  // never reached for removals.
  if (adding == -1 && urlGiven) {
    std::puts("Error: Route URL can not be removed");
    return VEXA_EXCEPTION;
  }
  if (id != kCreateRoute && urlGiven && urlEmpty) {
    std::puts("Error: Route URL can not be set to empty string");
    return VEXA_EXCEPTION;
  }
  // The name is written after the properties and the code is written last, by finish. Any earlier
  // setter failure turns these into no-ops, and finish reports it.
  fields.string("name", name);
  return fields.finish(spec.code);
}

int admin_build_route_name(const CommandSpec& spec, const char* rest, int& id, vexaMsg request) {
  char name[kNameSize];
  if (!readName(rest, name)) {
    // Only id 61 uses the "is not specified" wording; every other id gets the same message as the
    // property builder.
    std::puts(id == 61 ? "Error: Route name is not specified or too long" : "Error: Route name not specified or too long");
    return VEXA_EXCEPTION;
  }
  RequestFields fields(request);
  fields.string("name", name);
  return fields.finish(spec.code);
}

// ---- Printers ---------------------------------------------------------------------

int admin_print_route_result(vexaMsg request, vexaMsg reply, int id) {
  ReplyStatus result = admin_reply_status(reply);
  std::string name = text(request, "name");
  // found is a message property. When it is missing, the route counts as found, so only an
  // explicit false prints "not found".
  bool found = admin_bool_property(reply, "found").value_or(true);
  // A failed create falls through to the Error line at the end; create has no "not found" text.
  if (id == kCreateRoute) {
    if (result.status == VEXA_OK) {
      if (admin_bool(reply, "promoted").value_or(false)) {
        admin_echo("Route '%s' to '%s' has been created (promoted from passive to active)\n", name.c_str(),
                   text(request, "url").c_str());
      } else {
        admin_echo("Route '%s' to '%s' has been added\n", name.c_str(), text(request, "url").c_str());
      }
      return 0;
    }
  } else if (result.status == VEXA_OK || result.status == VEXA_NOT_FOUND) {
    if (result.status == VEXA_NOT_FOUND || !found) {
      // Delete prints the name without quotes, while suspend and resume quote it.
      if (id == kDeleteRoute) {
        admin_echo("Route %s not found\n", name.c_str());
      } else {
        admin_echo("Route '%s' not found\n", name.c_str());
      }
    } else if (id == kDeleteRoute) {
      admin_echo("Route %s has been deleted\n", name.c_str());
    } else {
      // Any id other than create, delete and kSuspendRoute is reported here as resumed.
      admin_echo("Route '%s' has been %s\n", name.c_str(), id == kSuspendRoute ? "suspended" : "resumed");
    }
    return result.status;
  }
  std::printf("Error: %s\n", result.err.c_str());
  return result.status;
}

int admin_print_route_props(vexaMsg request, vexaMsg reply, int) {
  ReplyStatus result = admin_reply_status(reply);
  std::string name = text(request, "name");
  // Here a missing found property means not found, the opposite default of
  // admin_print_route_result. Both branches return 0.
  if (admin_reply_failed(result)) return result.status;
  if (admin_bool_property(reply, "found").value_or(false)) {
    admin_echo("Route '%s' has been modified\n", name.c_str());
  } else {
    std::printf("Route '%s' not found\n", name.c_str());
  }
  return 0;
}

namespace {

// " <SUSPENDED>", " <STALLED>" or nothing.
const char* routeState(vexaMsg route) {
  // When both flags are set, suspended is shown instead of stalled.
  if (admin_bool(route, "suspended").value_or(false)) return " <SUSPENDED>";
  if (admin_bool(route, "stalled").value_or(false)) return " <STALLED>";
  return "";
}

}  // namespace

int admin_print_routes(vexaMsg, vexaMsg reply, int) {
  ReplyStatus result = admin_reply_status(reply);
  if (admin_reply_failed(result)) return result.status;
  // n counts the entries r0 to r(n-1). A value of zero or below prints the empty message inside a
  // list that is opened and then closed.
  std::int32_t count = admin_int(reply, "n");
  admin_out_begin_list(nullptr);
  if (count <= 0) {
    admin_out_text("No routes found\n");
    admin_out_end_list();
    return 0;
  }
  std::vector<vexaMsg> routes;
  for (std::int32_t i = 0; i < count; ++i) {
    // Every entry must be present; a missing map is reported as out of memory.
    vexaMsg route = admin_map(reply, ("r" + std::to_string(i)).c_str());
    if (route == nullptr) {
      admin_out_error(VEXA_NO_MEMORY, "Out of memory");
      return VEXA_NO_MEMORY;
    }
    routes.push_back(route);
  }
  // A stable sort keeps the reply order among routes that compare as equal.
  std::stable_sort(routes.begin(), routes.end(), admin_before_by_route_name);
  int nameWidth = kMinColumn;
  int urlWidth = kMinColumn;
  int zoneWidth = kMinColumn;
  for (vexaMsg route : routes) {
    // Each width grows to its longest value. For example, a 14-character URL widens that column
    // from 10 to 14, and the header widens with it.
    nameWidth = std::max(nameWidth, static_cast<int>(text(route, "name").size()));
    urlWidth = std::max(urlWidth, static_cast<int>(text(route, "url").size()));
    zoneWidth = std::max(zoneWidth, static_cast<int>(text(route, "zoneName").size()));
  }
  auto line = [&](const std::string& name, const char* kind, const std::string& conn, const std::string& url,
                  const std::string& zone, const std::string& type) {
    // Each row is printed as text through line and then emitted again as a JSON object with the
    // same values.
    admin_out_printf("%-*s  %s  %8s  %-*s  %-*s  %s\n", nameWidth, name.c_str(), kind, conn.c_str(), urlWidth,
                     url.c_str(), zoneWidth, zone.c_str(), type.c_str());
  };
  line("Route", "T", "  ConnID", "URL", "ZoneName", "ZoneType");
  for (vexaMsg route : routes) {
    // A connection id of 0 means not connected: the text shows "-" and the JSON shows null.
    std::int64_t conn = admin_long(route, "connid");
    // A zoneType of 0 gives m and any other value gives 1, followed by the state suffix, as in "1
    // <STALLED>".
    std::string type = std::string(admin_long(route, "zoneType") == 0 ? "m" : "1") + routeState(route);
    // A marks routes whose static flag is set; all others show P.
    const char* kind = admin_bool(route, "static").value_or(false) ? "A" : "P";
    line(text(route, "name"), kind, conn == 0 ? "-" : std::to_string(conn), text(route, "url"),
         text(route, "zoneName"), type);
    admin_out_begin_object();
    admin_out_json_field("Route", admin_shown(text(route, "name")));
    admin_out_json_field("T", admin_shown(kind));
    admin_out_json_field("ConnID", conn == 0 ? admin_shown_null("-") : admin_shown_number(conn));
    admin_out_json_field("URL", admin_shown(text(route, "url")));
    admin_out_json_field("ZoneName", admin_shown(text(route, "zoneName")));
    admin_out_json_field("ZoneType", admin_shown(type));
    admin_out_end_object();
  }
  admin_out_end_list();
  return 0;
}

int admin_print_route(vexaMsg request, vexaMsg reply, int) {
  ReplyStatus result = admin_reply_status(reply);
  if (admin_reply_failed(result)) return result.status;
  std::string name = text(request, "name");
  // Not found is emitted as a failure item, but the function still returns 0.
  if (!admin_bool_property(reply, "found").value_or(false)) {
    admin_out_failure(VEXA_NOT_FOUND, "Route '" + name + "' not found");
    return 0;
  }
  auto line = [](const char* label, const Shown& value) {
    char prefix[64];
    // Labels are padded to 28 characters before " = ", which fits easily in the 64-byte prefix.
    std::snprintf(prefix, sizeof prefix, "%-28s = ", label);
    admin_out_field(prefix, value);
  };
  line(" Route", admin_shown(name));
  line(" URL", admin_shown(text(reply, "url")));
  line(" Zone Type", admin_shown(admin_long(reply, "zoneType") == 0 ? "mhop" : "1hop"));
  const char* zone = admin_string(reply, "zoneName");
  // When zoneName is absent, default_mhop_zone is shown.
  line(" Zone Name", admin_shown(zone != nullptr ? zone : "default_mhop_zone"));
  line(" Config", admin_shown(admin_bool(reply, "static").value_or(false) ? "Present in local configuration"
                                                                          : "Created dynamically by remote host"));
  std::int64_t conn = admin_long(reply, "connid");
  if (conn == 0) {
    line(" Status", admin_shown("Not connected"));
  } else {
    char status[64];
    // The suspended or stalled suffix follows the id, as in "Connected,  id=7 <SUSPENDED>".
    std::snprintf(status, sizeof status, "Connected,  id=%" PRId64 "%s", conn, routeState(reply));
    line(" Status", admin_shown(status));
  }
  // ConnID is a JSON-only field; in the text it appears within the Status line.
  admin_out_json_field("ConnID", conn == 0 ? admin_shown_null("") : admin_shown_number(conn));
  admin_print_ssl_lines(reply);
  admin_out_begin_list("Selectors");
  // Selectors are read as sel0, sel1, and so on, stopping at the first missing map; any entry
  // after a gap is never read.
  for (int i = 0;; ++i) {
    vexaMsg selector = admin_map(reply, ("sel" + std::to_string(i)).c_str());
    if (selector == nullptr) break;
    // An out flag of true means an outgoing topic; false or missing means an incoming one.
    const char* direction = admin_bool(selector, "out").value_or(false) ? "outgoing_topic" : "incoming_topic";
    admin_out_printf(" %s = '%s'\n", direction, text(selector, "topic").c_str());
    admin_out_printf("       selector = \"%s\"\n", text(selector, "sel").c_str());
    admin_out_begin_object();
    admin_out_json_field(direction, admin_shown(text(selector, "topic")));
    admin_out_json_field("selector", admin_shown(text(selector, "sel")));
    admin_out_end_object();
  }
  admin_out_end_list();
  return 0;
}
