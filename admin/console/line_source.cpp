/*
 * Line sources over a C stdio stream: StreamLineSource reads one line per call and closes its
 * stream on destruction only when it owns it. One factory wraps a given stream. The other opens a
 * script file, rejects directories and hands over ownership.
 */
#include "console/line_source.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace {

class StreamLineSource final : public LineSource {
 public:
  StreamLineSource(std::FILE* stream, bool owned) : stream_(stream), owned_(owned) {}
  ~StreamLineSource() override {
    if (owned_) std::fclose(stream_);
  }
  StreamLineSource(const StreamLineSource&) = delete;
  StreamLineSource& operator=(const StreamLineSource&) = delete;

  // NUL bytes are stored like any other character, so length can exceed strlen of the buffer.
  LineStatus read(const char* prompt, std::span<char> buffer, std::size_t limit,
                  std::size_t& length) override {
    length = 0;
    if (prompt != nullptr) {
      std::fputs(prompt, stdout);
    }
    std::fflush(stdout);
    bool tooLong = false;
    bool any = false;
    for (;;) {
      int c = getc_unlocked(stream_);
      if (c == EOF) {
        // A read error records errno and clears the stream's error flag, so a later read can try
        // again. Whatever was read so far stays in the buffer.
        if (std::ferror(stream_)) {
          errno_ = errno;
          std::clearerr(stream_);
          buffer[length] = '\0';
          return LineStatus::Failed;
        }
        // A last line without its newline still counts as a line.
        if (!any) return LineStatus::End;
        break;
      }
      any = true;
      if (c == '\n') break;
      // Once tooLong is set nothing more is stored, but the rest of the line is consumed. With
      // limit 3, "abcde" stores "abc", sets the flag on "d", consumes "e" and returns TooLong with
      // length 0.
      if (length < limit && !tooLong) {
        buffer[length++] = static_cast<char>(c);
      } else {
        tooLong = true;
      }
    }
    if (tooLong) {
      // Nothing of a refused line is kept.
      std::memset(buffer.data(), 0, length);
      length = 0;
    }
    buffer[length] = '\0';
    return tooLong ? LineStatus::TooLong : LineStatus::Line;
  }

  std::string error() const override { return std::strerror(errno_); }

 private:
  std::FILE* stream_;
  bool owned_;
  int errno_ = 0;
};

}  // namespace

std::unique_ptr<LineSource> make_stream_line_source(std::FILE* stream, bool owned) {
  return std::make_unique<StreamLineSource>(stream, owned);
}

std::unique_ptr<LineSource> open_script_line_source(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "r");
  if (file == nullptr) return nullptr;
  // A directory opens but cannot be read as lines.
  struct stat info {};
  if (fstat(fileno(file), &info) != 0 || S_ISDIR(info.st_mode)) {
    std::fclose(file);
    // EISDIR is also reported when fstat itself fails.
    errno = EISDIR;
    return nullptr;
  }
  return make_stream_line_source(file, true);
}
