// Where command lines come from: the keyboard or a script file. The loop
// sees only this interface, so a line-editing front end can take the
// keyboard's place without touching it.
#pragma once

#include <cstddef>
#include <cstdio>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

enum class LineStatus {
  Line,     // a line was read (without its newline)
  End,      // end of input
  TooLong,  // the line exceeded the limit; all of it was consumed and dropped
  Failed,   // reading failed; error() tells why
};

// Given the line up to the cursor, the words that may complete its last
// (partly typed) word, whole and quoted where they need it.
using Completer = std::function<std::vector<std::string>(const std::string& before)>;

class LineSource {
 public:
  virtual ~LineSource() = default;

  // Shows `prompt` (when not null) and reads one line of at most `limit`
  // characters into `buffer`, which must hold `limit` + 1 bytes. The line is
  // NUL-terminated and its length (NUL bytes inside included) goes to `length`.
  virtual LineStatus read(const char* prompt, std::span<char> buffer, std::size_t limit,
                          std::size_t& length) = 0;

  // The system's text for the last failure.
  virtual std::string error() const = 0;

  // Where Tab finds its words; only a line editor uses it.
  virtual void setCompleter(Completer) {}
};

// Reads lines from an open stream; `owned` streams are closed with the source.
// Prompts go to standard output.
std::unique_ptr<LineSource> make_stream_line_source(std::FILE* stream, bool owned);

// The keyboard: with line editing and history on a terminal when the editing
// library is built in, otherwise plain standard input.
std::unique_ptr<LineSource> make_keyboard_line_source();

// Opens a script file for reading. Returns null (errno set) when the path
// cannot be opened or names something other than a readable file.
std::unique_ptr<LineSource> open_script_line_source(const std::string& path);
