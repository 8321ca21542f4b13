/*
 * Keeps the shell's single process-wide state and the services built on it. The prompt and the
 * active URL go through accessors that share one mutex, because a library thread writes them too;
 * the other fields are used directly. Echoed text is formatted into a string and handed to the
 * library's trace echo. Secrets are zeroed with OPENSSL_cleanse.
 */
#include "console/shell.h"

#include "console/line_source.h"

#include "vexa/internal/trace.h"

#include <openssl/crypto.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace {

// A function-local static, so the lock exists before its first use from any thread.
std::mutex& textLock() {
  static std::mutex lock;
  return lock;
}

}  // namespace

ShellState& shell() {
  static ShellState state;
  return state;
}

std::string admin_prompt() {
  std::lock_guard guard(textLock());
  return shell().prompt;
}

void admin_set_prompt(const std::string& prompt) {
  std::lock_guard guard(textLock());
  shell().prompt = prompt;
}

std::string admin_active_url() {
  std::lock_guard guard(textLock());
  return shell().activeUrl;
}

void admin_set_active_url(const std::string& url) {
  std::lock_guard guard(textLock());
  shell().activeUrl = url;
}

void admin_echo(const char* format, ...) {
  if (!shell().echo) return;
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  // A first pass with a null buffer only measures: for "%d" with 123 it returns 3, and the string
  // of 3 gets size plus one so the terminator fits.
  int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (length > 0) {
    std::string text(static_cast<std::size_t>(length), '\0');
    std::vsnprintf(text.data(), text.size() + 1, format, args);
    vex::_vexTrace_Echo("%s", text.c_str());
  }
  va_end(args);
}

void admin_set_echo(bool on) {
  shell().echo = on;
  vex::_vexTrace_SetEcho(on);
}

void admin_wipe(std::span<char> bytes) {
  if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
}

void admin_wipe(std::string& text) {
  // The whole capacity: an earlier, longer value may still sit behind the end.
  text.resize(text.capacity());
  OPENSSL_cleanse(text.data(), text.size());
  text.clear();
}

void admin_wipe_line_buffers() {
  admin_wipe(std::span<char>(shell().inputLine));
  admin_wipe(std::span<char>(shell().lastCommand));
  shell().haveLastCommand = false;
  shell().repeatMode = false;
}

[[noreturn]] void admin_exit(int status) {
  ShellState& s = shell();
  admin_wipe(s.commandPassword);
  admin_wipe(std::span<char>(s.sslPassword));
  admin_wipe_line_buffers();
  std::fflush(stdout);
  std::exit(status);
}
