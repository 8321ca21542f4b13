// The keyboard with line editing and history, when the shell talks to a
// terminal and the editing library is available.
#include "console/line_source.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <unistd.h>

#ifdef VEXA_HAVE_LIBEDIT
#include <histedit.h>

namespace {

constexpr int kHistorySize = 500;

// Lines that may carry a password stay out of the history.
bool mayHoldSecret(const char* line) {
  const char* p = line;
  while (*p == ' ' || *p == '\t') ++p;
  std::size_t verb = std::strcspn(p, " \t\r\n");
  if ((verb == 1 && strncasecmp(p, "c", 1) == 0) || (verb == 2 && strncasecmp(p, "cc", 2) == 0) ||
      (verb == 7 && strncasecmp(p, "connect", 7) == 0)) {
    return true;
  }
  for (; *p != '\0'; ++p) {
    if (strncasecmp(p, "password", 8) == 0) return true;
  }
  return false;
}

class EditLineSource final : public LineSource {
 public:
  EditLineSource() {
    editor_ = el_init("vexaadmin", stdin, stdout, stderr);
    history_ = history_init();
    HistEvent event;
    history(history_, &event, H_SETSIZE, kHistorySize);
    history(history_, &event, H_SETUNIQUE, 1);
    el_set(editor_, EL_CLIENTDATA, this);
    el_set(editor_, EL_PROMPT, &EditLineSource::promptOf);
    el_set(editor_, EL_EDITOR, "emacs");
    el_set(editor_, EL_SIGNAL, 1);
    el_set(editor_, EL_HIST, history, history_);
  }
  ~EditLineSource() override {
    history_end(history_);
    el_end(editor_);
  }
  EditLineSource(const EditLineSource&) = delete;
  EditLineSource& operator=(const EditLineSource&) = delete;

  LineStatus read(const char* prompt, std::span<char> buffer, std::size_t limit,
                  std::size_t& length) override {
    length = 0;
    buffer[0] = '\0';
    prompt_ = prompt == nullptr ? "" : prompt;
    std::fflush(stdout);
    int count = 0;
    const char* line = el_gets(editor_, &count);
    if (line == nullptr || count <= 0) {
      if (count < 0) {
        errno_ = errno;
        return LineStatus::Failed;
      }
      return LineStatus::End;
    }
    std::size_t size = static_cast<std::size_t>(count);
    if (line[size - 1] == '\n') --size;
    if (size > limit) return LineStatus::TooLong;
    std::memcpy(buffer.data(), line, size);
    buffer[size] = '\0';
    length = size;
    if (size > 0 && !mayHoldSecret(buffer.data())) {
      HistEvent event;
      history(history_, &event, H_ENTER, buffer.data());
    }
    return LineStatus::Line;
  }

  std::string error() const override { return std::strerror(errno_); }

 private:
  static char* promptOf(EditLine* editor) {
    void* data = nullptr;
    el_get(editor, EL_CLIENTDATA, &data);
    return const_cast<char*>(static_cast<EditLineSource*>(data)->prompt_.c_str());
  }

  EditLine* editor_ = nullptr;
  History* history_ = nullptr;
  std::string prompt_;
  int errno_ = 0;
};

// Editing needs a terminal on both sides that can take its control sequences.
bool editingPossible() {
  const char* term = std::getenv("TERM");
  return isatty(STDIN_FILENO) && isatty(STDOUT_FILENO) && term != nullptr && *term != '\0' &&
         std::strcmp(term, "dumb") != 0;
}

}  // namespace

std::unique_ptr<LineSource> make_keyboard_line_source() {
  if (editingPossible()) return std::make_unique<EditLineSource>();
  return make_stream_line_source(stdin, false);
}

#else

std::unique_ptr<LineSource> make_keyboard_line_source() {
  return make_stream_line_source(stdin, false);
}

#endif
