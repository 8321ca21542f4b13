// Values of command arguments shared by several commands: boolean words,
// server trace option lists, the detailed statistics list and the client
// trace specification.
#pragma once

#include "vexa/internal/trace.h"

#include <cstdint>
#include <string>

// "true", "enable", "enabled", "yes", "on" / "false", "disable", "disabled",
// "no", "none", "off" in any case; empty is false. 0, or VEXA_INVALID_FIELD.
int admin_read_boolean(const char* text, bool& value);
// Only the false words (not the empty text).
bool admin_is_false_word(const char* text);
bool admin_is_true_word(const char* text);

// A comma-separated list of trace items, each plain (set), "+" (add) or "-"
// (remove); normalised. 0, or VEXA_NOT_PERMITTED for an unknown item.
int admin_read_trace_list(const char* text, vex::vexTraceItemsChange& change);
// The list form of a change ("DEFAULT,+SSL,-ACL"), cut to `limit` characters.
std::string admin_trace_text(const vex::vexTraceItemsChange& change, std::size_t limit);

// NONE, PRODUCERS, CONSUMERS, ROUTES. 0, or VEXA_INVALID_FIELD.
int admin_read_detailed_statistics(const char* text, std::int32_t& flags);
std::string admin_detailed_statistics_text(std::int32_t flags);

struct ClientTrace {
  bool enabled = false;
  std::string target;  // "stdout" or "stderr" as typed, or empty
  std::string user;
  std::string clientId;
  std::int64_t connId = 0;
  bool hasTarget = false;
  bool hasUser = false;
  bool hasClientId = false;
};

// Reads the client trace specification from the start of `cursor`: the enable
// pair, then up to two further pairs. The cursor is left after what was read.
// Returns an empty text, or the reason it was refused.
std::string admin_read_client_trace(const char*& cursor, ClientTrace& trace);
