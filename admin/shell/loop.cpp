/*
 * Reads command lines from the current line source and turns them into commands.
 * admin_read_command clears the shared input buffer, reads a line, and refuses it when it holds a
 * NUL byte or is not UTF-8. It then skips script comments and handles the interactive `!` repeat,
 * and stores the result in lastCommand. admin_loop takes the first word as the verb and runs a
 * matching local command first. Other verbs are sent through admin_connected_command, but only
 * while connected. A nullopt result keeps the loop going, and a value ends it.
 */
#include "shell/loop.h"

#include "console/line_source.h"
#include "console/shell.h"
#include "server/exchange.h"
#include "server/session.h"
#include "shell/completion.h"
#include "text/output.h"
#include "text/utf8.h"
#include "text/words.h"

#include "vexa/status.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

namespace {

constexpr std::size_t kVerbSize = 40;

// Stops at the terminator, so an all-blank line yields an empty string.
const char* skipBlanks(const char* text) {
  while (*text != '\0' && std::isspace(static_cast<unsigned char>(*text))) ++text;
  return text;
}

// Checks a line as read; prints why it is refused.
bool acceptable(const char* line, std::size_t length, int lineNumber) {
  // A NUL inside the reported length would silently cut off the rest of the line for the C-string
  // code that follows.
  if (std::memchr(line, '\0', length) != nullptr) {
    std::printf("Error: line %d contains a NUL byte\n", lineNumber);
    return false;
  }
  if (!admin_valid_utf8(line, length)) {
    std::printf("Error: line %d is not valid UTF-8 text\n", lineNumber);
    return false;
  }
  return true;
}

// In repeat mode the command already points into lastCommand, so copying it onto itself is
// skipped. The copy includes the terminator.
void remember(const char* command) {
  ShellState& s = shell();
  if (command == s.lastCommand.data()) return;
  std::size_t length = std::strlen(command);
  std::memcpy(s.lastCommand.data(), command, length + 1);
  s.haveLastCommand = true;
}

}  // namespace

int admin_read_command(const char** command) {
  ShellState& s = shell();
  for (;;) {
    std::vector<char>& buffer = s.inputLine;
    // Only what the previous line used can be non-zero; the rest stays clear.
    std::memset(buffer.data(), 0, std::min(buffer.size(), s.inputUsed));
    ++s.lineCounter;
    std::size_t length = 0;
    std::string prompt = admin_prompt();
    // No prompt is shown in scripts or in JSON output, so that program-read output contains only
    // results.
    LineStatus status =
        s.input->read(s.scriptMode || admin_json_format() ? nullptr : prompt.c_str(), buffer, kMaxCommandLine, length);
    // A read line used its text plus the terminator. After any other status, how much was written
    // is not known, so the next pass clears the whole buffer.
    s.inputUsed = status == LineStatus::Line ? std::min(length + 1, buffer.size()) : buffer.size();
    switch (status) {
      case LineStatus::Line:
        break;
      case LineStatus::End:
        // End of input finishes a script normally. Interactively it is treated as a read failure,
        // which admin_loop reports as a shutdown.
        return s.scriptMode ? VEXA_NOT_FOUND : VEXA_IO_FAILED;
      case LineStatus::Failed:
        if (s.scriptMode) {
          std::printf("Error: can not read file '%s': %s\n", s.scriptPath.c_str(),
                      s.input->error().c_str());
        }
        return VEXA_IO_FAILED;
      case LineStatus::TooLong:
        std::printf("Error: line %d is too long, at most %zu characters are allowed\n",
                    s.lineCounter, kMaxCommandLine);
        return VEXA_INVALID_FIELD;
    }
    if (!acceptable(buffer.data(), length, s.lineCounter)) {
      // The refused text is cleared so that the next pass's bounded clear, which uses inputUsed,
      // starts from a clean buffer.
      std::memset(buffer.data(), 0, length);
      return VEXA_INVALID_FIELD;
    }
    const char* text = skipBlanks(buffer.data());

    if (s.scriptMode) {
      // Blank lines and lines starting with # or ; are skipped, but they were already counted in
      // lineCounter.
      if (*text == '\0' || *text == '#' || *text == ';') continue;
      if (!admin_json_format()) admin_echo("Command: %s\n", buffer.data());
    } else {
      // For example, after `show queues`, typing `!` prints [show queues] and runs it again. Empty
      // lines then keep repeating it, until a non-empty line other than ! or !! turns repeat mode
      // off.
      if (std::strcmp(text, "!") == 0 || std::strcmp(text, "!!") == 0) {
        // With nothing remembered yet, ! is ignored and the next line is read.
        if (!s.haveLastCommand) continue;
        s.repeatMode = true;
      } else if (*text != '\0') {
        s.repeatMode = false;
      } else if (!s.repeatMode) {
        continue;
      }
      if (s.repeatMode) {
        text = s.lastCommand.data();
        std::printf("[%s]\n", text);
      }
    }
    remember(text);
    *command = text;
    return 0;
  }
}

int admin_loop() {
  ShellState& s = shell();
  for (;;) {
    const char* line = nullptr;
    int rc = admin_read_command(&line);
    // VEXA_NOT_FOUND only comes back in script mode, at the end of the file.
    if (rc == VEXA_NOT_FOUND) {
      admin_script_end();
      return 0;
    }
    if (rc == VEXA_INVALID_FIELD) {
      // A refused line stops a script like a syntax error.
      if (s.scriptMode) return rc;
      continue;
    }
    // Any other nonzero code is a read failure or end of input. Interactively it ends the shell,
    // after the warning when changes are still uncommitted.
    if (rc != 0) {
      if (!s.scriptMode && s.uncommitted) {
        std::puts(
            "\nAdmin shutting down due to Ctrl-C signal.\n"
            "Warning: configuration changes have not been committed.\n"
            "You can restart admin and commit changes later.");
      }
      return rc;
    }

    const char* rest = line;
    char verb[kVerbSize] = {};
    if (admin_next_word(rest, verb, sizeof verb) != 0) {
      // admin_script_syntax_error always returns a value, so dereferencing it is defined.
      if (s.scriptMode) return *admin_script_syntax_error();
      std::puts("Error: invalid command. Type 'help' for help.");
      continue;
    }
    // A line with no word ends the pass, so it is neither run locally nor sent to the server.
    if (verb[0] == '\0') continue;

    const LocalCommand* local = nullptr;
    for (const LocalCommand& command : admin_local_commands()) {
      if (admin_same_word(verb, command.verb)) {
        local = &command;
        break;
      }
    }
    if (local != nullptr) {
      // The handler gets the text after the verb, as advanced by admin_next_word.
      LoopResult result = local->run(rest);
      if (result) return *result;
      continue;
    }

    JsonCommand json(verb);
    ServerLink* link = admin_server_link();
    // Both the connected flag and an installed server link are required.
    if (!s.connected || link == nullptr) {
      if (s.scriptMode) {
        std::puts("Script error: not connected");
        return VEXA_EXCEPTION;
      }
      std::puts("Error: not connected, use 'connect' first.");
      continue;
    }
    LoopResult result = admin_connected_command(verb, rest, line);
    // Any command but a query may have made or removed objects.
    if (!admin_same_word(verb, "show") && !admin_same_word(verb, "showacl") && !admin_same_word(verb, "info") &&
        !admin_same_word(verb, "whoami")) {
      admin_forget_completion_names();
    }
    // The completion names are dropped before a result ends the loop, so even the last command
    // clears them.
    if (result) return *result;
  }
}
