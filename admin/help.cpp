/*
 * Prints the shell's help. admin_help reads the first word after the verb; with no word it prints
 * the general command list framed by rules, and any named topic is reported as an unknown command.
 */
#include "help.h"

#include "words.h"

#include <cstdio>
#include <span>

namespace {

constexpr const char* kRule = "----------------------------------------------------------------------";

constexpr const char* kGeneralHelp[] = {
    kRule,
    "Commands:",
    "   add             addprop         autocommit      commit",
    "   compact         connect         create          delete",
    "   disconnect      echo            exit            grant",
    "   help            info            purge           remove",
    "   removeprop      revoke          rotatelog       set",
    "   setprop         show            showacl         shutdown",
    "   time            timeout         transaction     updatecrl",
    "   whoami",
    kRule,
    "Type 'help commands' for commands summary",
    "Type 'help <command>' to receive help on specified command",
    "Type 'help ssl' for help on SSL parameters for factories and routes.",
    "Type 'help ciphers' for help on cipher names and cipher list syntax.",
    "Type 'help permissions' for help on user and administrative permissions.",
    kRule,
};

// puts adds the newline after each entry.
void printLines(std::span<const char* const> lines) {
  for (const char* line : lines) std::puts(line);
}

}  // namespace

void admin_help(const char* rest) {
  const char* cursor = rest;
  char topic[128] = {};
  int rc = admin_next_word(cursor, topic, sizeof topic);
  // Only 0 and 35 from admin_next_word let the help go on; any other status is reported as an
  // invalid help command.
  if (rc != 0 && rc != 35) {
    std::puts("Error: invalid help command");
    return;
  }
  // topic starts zeroed, so it stays empty when no word was copied into it.
  if (topic[0] == '\0') {
    printLines(kGeneralHelp);
    return;
  }
  std::printf("Error: no such command '%s'\n", topic);
}
