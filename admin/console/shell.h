// The shell's process-wide state and the small services every part of the
// shell shares: echoed output, secret wiping, leaving the process.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "console/line_source.h"

// Longest command line accepted, and the buffer that holds one with its
// newline and terminator.
inline constexpr std::size_t kMaxCommandLine = 39999;
inline constexpr std::size_t kCommandBufferSize = kMaxCommandLine + 2;

inline constexpr std::size_t kDefaultUserSize = 400;
inline constexpr std::size_t kPromptSize = 256;
inline constexpr std::size_t kSslPasswordSize = 300;

// A flag that the exception listener (a library thread) may change while the
// main thread reads it; copyable so that the whole state can be reset.
class SharedFlag {
 public:
  SharedFlag(bool value = false) : value_(value) {}
  SharedFlag(const SharedFlag& other) : value_(other.value_.load()) {}
  SharedFlag& operator=(const SharedFlag& other) {
    value_ = other.value_.load();
    return *this;
  }
  SharedFlag& operator=(bool value) {
    value_ = value;
    return *this;
  }
  operator bool() const { return value_.load(); }

 private:
  std::atomic<bool> value_;
};

struct ShellState {
  // Filled by the command line.
  std::string serverUrl;
  bool haveServer = false;
  std::string commandUser;
  bool haveCommandUser = false;
  std::string commandPassword;
  bool haveCommandPassword = false;
  std::string scriptPath;
  bool haveScript = false;
  bool ignoreErrors = false;
  std::string defaultUser = "admin";
  std::array<char, kSslPasswordSize> sslPassword{};

  // Where commands come from.
  bool scriptMode = false;
  std::unique_ptr<LineSource> input;
  int lineCounter = 0;
  std::vector<char> inputLine;    // kCommandBufferSize bytes once started
  std::size_t inputUsed = kCommandBufferSize;  // bytes of inputLine the last read may have written
  std::vector<char> lastCommand;  // the same size: a repeated command is never cut short
  bool haveLastCommand = false;
  bool repeatMode = false;
  std::string prompt = "> ";  // read and written through admin_prompt/admin_set_prompt

  // Settings of the loop.
  bool echo = true;
  bool autocommit = true;
  bool timeMode = false;
  bool expertMode = false;
  std::int64_t timeoutMs = 30000;
  SharedFlag shutdownExpected;

  // The server conversation.
  SharedFlag connected;
  SharedFlag uncommitted;
  std::string activeUrl;  // through admin_active_url/admin_set_active_url
  std::string currentUser;
  int requestSequence = 0;  // the last `arseq` sent
  int connectionCount = 0;  // connections made so far: what was learnt of a server is kept per connection
};

ShellState& shell();

// The prompt and the active URL are written by the exception listener too:
// these guard them with one small lock.
std::string admin_prompt();
void admin_set_prompt(const std::string& prompt);
std::string admin_active_url();
void admin_set_active_url(const std::string& url);

// Echoed output: shown only while echo is on.
void admin_echo(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Turns echo on or off for the shell and for the library's echo output.
void admin_set_echo(bool on);

// Overwrites secrets with zero bytes before they are released.
void admin_wipe(std::span<char> bytes);
void admin_wipe(std::string& text);
// Zeroes both command line buffers (they may have carried passwords).
void admin_wipe_line_buffers();

// Leaves the process with `status` (-2 is seen as 254, -1 as 255) after
// wiping every secret the shell still holds.
[[noreturn]] void admin_exit(int status);
