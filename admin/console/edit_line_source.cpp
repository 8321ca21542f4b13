// The keyboard with line editing and history, when the shell talks to a
// terminal and the editing library is available.
#include "console/line_source.h"

#include <fcntl.h>
#include <pwd.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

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

// The file that keeps the history between runs: VEXAADMIN_HISTORY when set
// (empty: none), else .vexaadmin_history in the home folder.
std::string historyPath() {
  if (const char* path = std::getenv("VEXAADMIN_HISTORY")) return path;
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') {
    const passwd* entry = getpwuid(getuid());
    home = entry != nullptr ? entry->pw_dir : nullptr;
  }
  if (home == nullptr || *home == '\0') return {};
  return std::string(home) + "/.vexaadmin_history";
}

// Where the word under the cursor starts: after the last blank or comma that
// is not inside quotes.
std::size_t wordStart(const std::string& before) {
  std::size_t start = 0;
  bool quoted = false;
  for (std::size_t i = 0; i < before.size(); ++i) {
    char c = before[i];
    if (c == '"') quoted = !quoted;
    if (!quoted && (c == ' ' || c == '\t' || c == ',')) start = i + 1;
  }
  return start;
}

History* newHistory() {
  History* h = history_init();
  HistEvent event;
  history(h, &event, H_SETSIZE, kHistorySize);
  history(h, &event, H_SETUNIQUE, 1);
  return h;
}

class EditLineSource final : public LineSource {
 public:
  EditLineSource() {
    editor_ = el_init("vexaadmin", stdin, stdout, stderr);
    history_ = newHistory();
    historyPath_ = historyPath();
    load();
    el_set(editor_, EL_CLIENTDATA, this);
    el_set(editor_, EL_PROMPT, &EditLineSource::promptOf);
    el_set(editor_, EL_EDITOR, "emacs");
    el_set(editor_, EL_SIGNAL, 1);
    el_set(editor_, EL_HIST, history, history_);
    // The wide form keeps the names as given (the narrow one copies them and
    // never frees the copies).
    el_wset(editor_, EL_ADDFN, L"vexa-complete", L"Complete the word", &EditLineSource::complete);
    el_set(editor_, EL_BIND, "^I", "vexa-complete", nullptr);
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
      save();
    }
    return LineStatus::Line;
  }

  std::string error() const override { return std::strerror(errno_); }

  void setCompleter(Completer completer) override { completer_ = std::move(completer); }

 private:
  // Tab: one match replaces the word (a blank follows unless it ends with
  // "="); several extend it to what they share, or are listed.
  static unsigned char complete(EditLine* editor, int) {
    void* data = nullptr;
    el_get(editor, EL_CLIENTDATA, &data);
    auto* self = static_cast<EditLineSource*>(data);
    if (!self->completer_) return CC_ERROR;
    const LineInfo* info = el_line(editor);
    std::string before(info->buffer, static_cast<std::size_t>(info->cursor - info->buffer));
    std::string partial = before.substr(wordStart(before));
    std::vector<std::string> matches = self->completer_(before);
    if (matches.empty()) return CC_ERROR;
    std::string shared = matches[0];
    for (const std::string& match : matches) {
      std::size_t n = 0;
      while (n < shared.size() && n < match.size() && shared[n] == match[n]) ++n;
      shared.resize(n);
    }
    if (matches.size() == 1) {
      if (shared.back() != '=') shared += ' ';
    } else if (shared.size() <= partial.size()) {
      std::fputs("\n", stdout);
      for (const std::string& match : matches) std::printf("%s  ", match.c_str());
      std::fputs("\n", stdout);
      std::fflush(stdout);
      return CC_REDISPLAY;
    }
    if (!partial.empty()) el_deletestr(editor, static_cast<int>(partial.size()));
    if (el_insertstr(editor, shared.c_str()) != 0) return CC_ERROR;
    return CC_REFRESH;
  }

  // Takes the lines of the file, oldest first, leaving out any that may
  // carry a secret (the file may have been written by hand).
  void load() {
    if (historyPath_.empty()) return;
    History* stored = newHistory();
    HistEvent event;
    if (history(stored, &event, H_LOAD, historyPath_.c_str()) >= 0 &&
        history(stored, &event, H_LAST) >= 0) {
      do {
        std::string line = event.str;
        while (!line.empty() && line.back() == '\n') line.pop_back();
        HistEvent ignored;
        if (!line.empty() && !mayHoldSecret(line.c_str())) history(history_, &ignored, H_ENTER, line.c_str());
      } while (history(stored, &event, H_PREV) >= 0);
    }
    history_end(stored);
  }

  // Rewrites the file after every kept line, readable by its owner only.
  void save() {
    if (historyPath_.empty()) return;
    int fd = open(historyPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return;
    if (fchmod(fd, 0600) != 0) {
      close(fd);
      return;
    }
    std::FILE* file = fdopen(fd, "w");
    if (file == nullptr) {
      close(fd);
      return;
    }
    HistEvent event;
    history(history_, &event, H_SAVE_FP, file);
    std::fclose(file);
  }

  static char* promptOf(EditLine* editor) {
    void* data = nullptr;
    el_get(editor, EL_CLIENTDATA, &data);
    return const_cast<char*>(static_cast<EditLineSource*>(data)->prompt_.c_str());
  }

  EditLine* editor_ = nullptr;
  History* history_ = nullptr;
  std::string historyPath_;
  Completer completer_;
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
