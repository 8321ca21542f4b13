/*
 * Completes the word under the cursor. The line before the cursor is split into finished words and
 * the partial word. Next words of the command table's names come first, and at the start of the
 * line the local and connected verbs are added. Only when none of these applies is the longest
 * kArguments entry matching the line used. It offers either object names or property words. Names
 * come from a quiet show request and are cached per connection count, in a cache that
 * admin_forget_completion_names empties.
 */
#include "shell/completion.h"

#include "commands/builders.h"
#include "commands/commands.h"
#include "console/shell.h"
#include "server/exchange.h"
#include "server/link.h"
#include "shell/local_commands.h"
#include "text/fields.h"
#include "text/words.h"

#include "vexa/status.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <strings.h>

namespace {

// The kind of server object the first argument names; None means there is no name to complete, and
// such a kind never reaches showLine.
enum class Names { None, Queue, Topic, User, Group, Durable, Factory, Route, Bridge };
enum class Props { None, Queue, Topic, Server };

// What the first argument of a command names, and the property words it
// takes after that (all arguments for `set server`).
struct Arguments {
  const char* command;
  Names names;
  Props props;
};

// Entries are compared word by word, case-insensitively, with the finished words of the line.
// admin_complete keeps the matching entry with the most words, and on equal length the earlier
// one.
constexpr Arguments kArguments[] = {
    {"show queue", Names::Queue, Props::None},       {"delete queue", Names::Queue, Props::None},
    {"purge queue", Names::Queue, Props::None},      {"create queue", Names::None, Props::Queue},
    {"setprop queue", Names::Queue, Props::Queue},   {"addprop queue", Names::Queue, Props::Queue},
    {"removeprop queue", Names::Queue, Props::Queue}, {"grant queue", Names::Queue, Props::None},
    {"revoke queue", Names::Queue, Props::None},     {"showacl queue", Names::Queue, Props::None},
    {"show stat queue", Names::Queue, Props::None},  {"show topic", Names::Topic, Props::None},
    {"delete topic", Names::Topic, Props::None},     {"purge topic", Names::Topic, Props::None},
    {"create topic", Names::None, Props::Topic},     {"setprop topic", Names::Topic, Props::Topic},
    {"addprop topic", Names::Topic, Props::Topic},   {"removeprop topic", Names::Topic, Props::Topic},
    {"grant topic", Names::Topic, Props::None},      {"revoke topic", Names::Topic, Props::None},
    {"showacl topic", Names::Topic, Props::None},    {"show stat topic", Names::Topic, Props::None},
    {"show user", Names::User, Props::None},         {"delete user", Names::User, Props::None},
    {"set password", Names::User, Props::None},      {"show parents", Names::User, Props::None},
    {"showacl user", Names::User, Props::None},      {"show group", Names::Group, Props::None},
    {"delete group", Names::Group, Props::None},     {"show members", Names::Group, Props::None},
    {"add member", Names::Group, Props::None},       {"remove member", Names::Group, Props::None},
    {"showacl group", Names::Group, Props::None},    {"show durable", Names::Durable, Props::None},
    {"delete durable", Names::Durable, Props::None}, {"purge durable", Names::Durable, Props::None},
    {"show factory", Names::Factory, Props::None},   {"delete factory", Names::Factory, Props::None},
    {"setprop factory", Names::Factory, Props::None}, {"addprop factory", Names::Factory, Props::None},
    {"removeprop factory", Names::Factory, Props::None}, {"show route", Names::Route, Props::None},
    {"delete route", Names::Route, Props::None},     {"suspend route", Names::Route, Props::None},
    {"resume route", Names::Route, Props::None},     {"setprop route", Names::Route, Props::None},
    {"addprop route", Names::Route, Props::None},    {"removeprop route", Names::Route, Props::None},
    {"show stat route", Names::Route, Props::None},  {"show bridge", Names::Bridge, Props::None},
    {"set server", Names::None, Props::Server},
};

// The connected commands the shell runs itself.
constexpr const char* kConnectedVerbs[] = {"disconnect", "shutdown", "commit", "whoami"};

// connection is the shell's connectionCount the cached names belong to; names maps each kind
// already fetched to its sorted list, empty lists included.
struct Cache {
  int connection = -1;
  std::map<Names, std::vector<std::string>> names;
};

Cache& cache() {
  static Cache c;
  return c;
}

// Splits with admin_next_word and stops at the first word it cannot read or at an empty word, so
// anything after that is left out. The buffer is as long as the whole text, so any one word fits.
std::vector<std::string> splitWords(const char* text) {
  std::vector<std::string> words;
  const char* cursor = text;
  std::vector<char> word(std::strlen(text) + 1);
  while (cursor != nullptr) {
    if (admin_next_word(cursor, word.data(), word.size()) != 0 || word[0] == '\0') break;
    words.emplace_back(word.data());
  }
  return words;
}

bool startsWithNoCase(const std::string& word, const std::string& prefix) {
  return word.size() >= prefix.size() && strncasecmp(word.c_str(), prefix.c_str(), prefix.size()) == 0;
}

bool sameNoCase(const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) == 0; }

// Keeps the first occurrence; the comparison is case-sensitive and linear.
void addUnique(std::vector<std::string>& words, const std::string& word) {
  if (std::find(words.begin(), words.end(), word) == words.end()) words.push_back(word);
}

// A name as it must be typed: in quotes when a blank, comma or quote would
// otherwise split it.
std::string typedName(const std::string& name) {
  // A name without those characters stays bare; an empty name becomes a pair of quotes, and my
  // queue becomes "my queue".
  if (name.find_first_of(" \t,\"'") == std::string::npos && !name.empty()) return name;
  return "\"" + name + "\"";
}

const char* showLine(Names kind) {
  switch (kind) {
    case Names::Queue: return "show queues";
    case Names::Topic: return "show topics";
    case Names::User: return "show users";
    case Names::Group: return "show groups";
    case Names::Durable: return "show durables";
    case Names::Factory: return "show factories";
    case Names::Route: return "show routes";
    case Names::Bridge: return "show bridges";
    case Names::None: break;
  }
  return nullptr;
}

// The names a show reply lists: destinations are its keys; other entries
// carry their name in a field (factories: their JNDI names).
std::vector<std::string> namesOf(Names kind, vexaMsg reply) {
  // Entries that are not maps are skipped, and a reply whose fields cannot be listed gives no
  // names. The result is sorted with duplicates removed, so two factories sharing a JNDI name
  // offer it once.
  std::vector<std::string> names;
  int status = 0;
  std::optional<std::vector<std::string>> keys = admin_field_names(reply, status);
  if (!keys) return names;
  for (const std::string& key : *keys) {
    vexaMsg entry = admin_map(reply, key.c_str());
    if (entry == nullptr) continue;
    if (kind == Names::Queue || kind == Names::Topic) {
      names.push_back(key);
    } else if (kind == Names::Factory) {
      vexaMsg aliases = admin_map(entry, "aset");
      std::optional<std::vector<std::string>> fields =
          aliases == nullptr ? std::nullopt : admin_field_names(aliases, status);
      if (!fields) continue;
      for (const std::string& field : *fields) {
        if (const char* alias = admin_string(aliases, field.c_str())) names.push_back(alias);
      }
    } else if (const char* name = admin_string(entry, kind == Names::Bridge ? "dn" : "name")) {
      names.push_back(name);
    }
  }
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

const std::vector<std::string>& serverNames(Names kind) {
  static const std::vector<std::string> none;
  ShellState& s = shell();
  Cache& c = cache();
  // A new connection count drops every cached list, so names fetched in an earlier session are not
  // offered.
  if (c.connection != s.connectionCount) {
    c.names.clear();
    c.connection = s.connectionCount;
  }
  auto found = c.names.find(kind);
  if (found != c.names.end()) return found->second;
  // Returned without caching, so a Tab after connecting does fetch.
  if (!s.connected || admin_server_link() == nullptr) return none;
  MessagePtr reply;
  // Failures are not cached either; the next Tab asks the server again.
  if (admin_quiet_request(showLine(kind), reply) != 0 || !reply) return none;
  ReplyStatus status = admin_reply_status(reply.get());
  if (status.status != 0) return none;
  // An empty list is cached too, until the names are forgotten or the connection count changes.
  return c.names[kind] = namesOf(kind, reply.get());
}

std::vector<std::string> propertyWords(Props props) {
  switch (props) {
    case Props::Queue: return admin_destination_property_words(1);
    case Props::Topic: return admin_destination_property_words(2);
    case Props::Server: return admin_server_property_words();
    case Props::None: break;
  }
  return {};
}

}  // namespace

// Only the lists are dropped and connection stays, so the next lookup of a kind asks the server
// again without a reset.
void admin_forget_completion_names() { cache().names.clear(); }

std::vector<std::string> admin_complete(const std::string& before) {
  std::vector<std::string> out;
  if (shell().scriptMode) return out;
  // The word being typed starts after the last blank or comma outside quotes.
  std::size_t start = 0;
  bool quoted = false;
  for (std::size_t i = 0; i < before.size(); ++i) {
    if (before[i] == '"') quoted = !quoted;
    if (!quoted && (before[i] == ' ' || before[i] == '\t' || before[i] == ',')) start = i + 1;
  }
  std::string partial = before.substr(start);
  // Only the words before the partial one decide what is being completed.
  std::vector<std::string> words = splitWords(before.substr(0, start).c_str());

  std::vector<std::string> candidates;
  // Verbs, then the further words of the command table's names.
  for (const CommandSpec* spec : admin_command_specs()) {
    std::vector<std::string> name = splitWords(spec->name);
    if (name.size() <= words.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < words.size() && same; ++i) same = sameNoCase(name[i], words[i]);
    if (same) addUnique(candidates, name[words.size()]);
  }
  // Local verbs and the shell's connected verbs are offered only as the first word.
  if (words.empty()) {
    for (const LocalCommand& command : admin_local_commands()) addUnique(candidates, command.verb);
    for (const char* verb : kConnectedVerbs) addUnique(candidates, verb);
  }
  // Once any command word applies, only those are offered, even when none starts with the partial
  // word, and argument completion is not tried.
  if (!candidates.empty()) {
    for (const std::string& word : candidates) {
      if (startsWithNoCase(word, partial)) out.push_back(word);
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  // The arguments of the longest command name the line starts with.
  const Arguments* arguments = nullptr;
  std::size_t nameLength = 0;
  // Entries with more words than were typed, or no longer than the best so far, are skipped, so
  // the longest matching entry wins.
  for (const Arguments& candidate : kArguments) {
    std::vector<std::string> name = splitWords(candidate.command);
    if (name.size() > words.size() || name.size() <= nameLength) continue;
    bool same = true;
    for (std::size_t i = 0; i < name.size() && same; ++i) same = sameNoCase(name[i], words[i]);
    if (same) {
      arguments = &candidate;
      nameLength = name.size();
    }
  }
  if (arguments == nullptr) return out;
  // 0 is the first argument after the command name: the words {delete, queue} against delete queue
  // give 0.
  std::size_t argument = words.size() - nameLength;
  // set server takes property words from its first argument on, not a name.
  bool propsFromStart = arguments->props == Props::Server;
  if (argument == 0 && !propsFromStart) {
    if (arguments->names == Names::None) return out;
    for (const std::string& name : serverNames(arguments->names)) {
      std::string typed = typedName(name);
      // Names are matched case-sensitively against the partial word, quote included, so "a matches
      // "a b" but A does not match a.
      if (typed.compare(0, partial.size(), partial) == 0) out.push_back(typed);
    }
    return out;
  }
  // Any later argument is completed from the command's property words; Props::None gives none.
  for (const std::string& word : propertyWords(arguments->props)) {
    if (startsWithNoCase(word, partial)) out.push_back(word);
  }
  return out;
}
