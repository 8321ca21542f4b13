// Mangling a phrase for the server's configuration files.
#include "console/dialogue.h"
#include "console/shell.h"
#include "shell/startup.h"

#include "vexa/internal/mangle.h"

#include <array>
#include <cstdio>
#include <cstring>

namespace {

// Phrase buffer size, which includes room for the terminator.
constexpr std::size_t kPhraseSize = 256;
constexpr std::size_t kOutputSize = 512;

using PhraseBuffer = std::array<char, kPhraseSize>;

// The phrase is wiped before the message is printed and the process exits with -2.
[[noreturn]] void fail(const char* message, PhraseBuffer& phrase) {
  admin_wipe(std::span<char>(phrase));
  std::puts(message);
  admin_exit(-2);
}

}  // namespace

[[noreturn]] void admin_mangle(char* argument) {
  PhraseBuffer phrase{};
  std::array<char, kOutputSize> output{};

  if (argument == nullptr) {
    PhraseBuffer first{};
    PhraseBuffer second{};
    int rc = admin_read_secret("Enter phrase to mangle:", first.data(), first.size());
    if (rc == 0) rc = admin_read_secret("Confirm phrase to mangle: ", second.data(), second.size());
    std::putchar('\n');
    // The two entries are compared and the first copied out before both prompt buffers are wiped.
    // rc is checked only afterwards, so both buffers are wiped on every path.
    bool same = std::strcmp(first.data(), second.data()) == 0;
    std::memcpy(phrase.data(), first.data(), phrase.size());
    admin_wipe(std::span<char>(first));
    admin_wipe(std::span<char>(second));
    if (rc != 0) fail("Error: Failed to get the phrase to mangle", phrase);
    if (!same) fail("Error: Phrases do not match", phrase);
  } else {
    std::size_t length = std::strlen(argument);
    // Never mangle a shortened phrase.
    if (length >= kPhraseSize) {
      std::printf("Error: phrase to mangle is too long, at most %zu characters are allowed\n",
                  kPhraseSize - 1);
      admin_exit(-2);
    }
    std::memcpy(phrase.data(), argument, length);
    // Wiped in place once it has been copied.
    admin_wipe(std::span<char>(argument, length));
  }

  // An empty entry, typed or given on the command line, is refused.
  if (phrase[0] == '\0') fail("Error: Can not mangle empty string", phrase);
  vexa_status rc = vex::_vexa_WriteMangledPassword(phrase.data(), output.data(), output.size());
  // The phrase is wiped right after mangling, before the status is checked.
  admin_wipe(std::span<char>(phrase));
  if (rc != VEXA_OK) {
    std::puts("Error: Failed to mangle");
    admin_exit(-2);
  }
  std::printf("%s\n", output.data());
  admin_exit(0);
}
