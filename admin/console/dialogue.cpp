/*
 * Terminal dialogues for the admin shell: answer lines read from standard input, secrets read
 * through OpenSSL's no-echo prompt, yes/no questions built on the line reader, and a local time
 * stamp. admin_confirm reads through admin_read_line, so in script mode it answers no unless
 * expert mode has already answered yes. admin_read_secret runs its read inside a
 * TerminalModesGuard, which restores the terminal modes saved before the prompt.
 */
#include "console/dialogue.h"

#include "console/shell.h"
#include "text/output.h"
#include "vexa/status.h"

#include <openssl/evp.h>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <strings.h>

namespace {

// Puts the controlling terminal's modes back when a secret read ends, on
// whatever path it ends.
class TerminalModesGuard {
 public:
  // If /dev/tty cannot be opened or its modes cannot be read, fd_ stays -1 and the destructor
  // restores nothing.
  TerminalModesGuard() {
    fd_ = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd_ >= 0 && tcgetattr(fd_, &saved_) != 0) {
      close(fd_);
      fd_ = -1;
    }
  }
  ~TerminalModesGuard() {
    if (fd_ < 0) return;
    tcsetattr(fd_, TCSANOW, &saved_);
    close(fd_);
  }
  TerminalModesGuard(const TerminalModesGuard&) = delete;
  TerminalModesGuard& operator=(const TerminalModesGuard&) = delete;

 private:
  int fd_ = -1;
  termios saved_{};
};

}  // namespace

int admin_read_line(const char* prompt, char* buffer, std::size_t size) {
  if (buffer == nullptr || size < 2) return VEXA_INVALID_ARG;
  if (shell().scriptMode) return VEXA_INVALID_FIELD;
  // A too-long answer is reported and the prompt shown again. For example, size 4 holds 3
  // characters, so "abcd" stores "abc", sets tooLong and asks again.
  for (;;) {
    if (prompt != nullptr) std::fputs(prompt, stdout);
    std::fflush(stdout);
    std::size_t length = 0;
    bool tooLong = false;
    bool any = false;
    for (;;) {
      int c = std::getc(stdin);
      if (c == EOF) {
        // End of input before any character fails with an empty buffer. After some characters, it
        // ends the line like a newline.
        if (!any) {
          buffer[0] = '\0';
          return VEXA_IO_FAILED;
        }
        break;
      }
      any = true;
      if (c == '\n' || c == '\0') break;
      // Characters past size - 1 are still consumed, so the next attempt starts on a fresh line.
      if (length < size - 1) {
        buffer[length++] = static_cast<char>(c);
      } else {
        tooLong = true;
      }
    }
    buffer[length] = '\0';
    if (!tooLong) return 0;
    std::puts("Input is too long, please try again");
  }
}

int admin_read_secret(const char* prompt, char* buffer, std::size_t size) {
  if (buffer == nullptr || size < 2) return VEXA_INVALID_ARG;
  std::fflush(stdout);
  // The read cuts sizes of 8192 and more to 8191 itself.
  int length = size > 8192 ? 8192 : static_cast<int>(size);
  int rc;
  {
    TerminalModesGuard guard;
    // The guard's scope ends before rc is checked, so the terminal modes are restored on success
    // and failure alike.
    rc = EVP_read_pw_string(buffer, length, prompt, 0);
  }
  if (rc != 0) {
    // The whole buffer is wiped on failure, not only the characters read.
    admin_wipe(std::span<char>(buffer, size));
    return VEXA_IO_FAILED;
  }
  return 0;
}

bool admin_confirm(const char* question) {
  if (shell().expertMode) return true;
  char answer[24] = {};
  // A failed read, including any read in script mode, counts as no.
  if (admin_read_line(question, answer, sizeof answer) != 0) return false;
  // The comparison ignores case, so "Y" and "YES" are accepted. Anything besides yes, y, no or n
  // prints a notice and still counts as no.
  if (strcasecmp(answer, "yes") == 0 || strcasecmp(answer, "y") == 0) return true;
  if (strcasecmp(answer, "no") != 0 && strcasecmp(answer, "n") != 0) {
    std::puts("Invalid entry");
  }
  return false;
}

std::string admin_time_text() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[64];
  // tm_year counts from 1900 and tm_mon from 0, hence the offsets.
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  return text;
}

void admin_print_time() {
  // A JSON document stands alone: no time line before it.
  if (shell().timeMode && !admin_out_gathering()) std::printf("Time:[%s]\n", admin_time_text().c_str());
}
