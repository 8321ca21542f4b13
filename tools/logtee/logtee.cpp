// logtee: copies standard input into a log file named after the moment it was
// opened (or a counter with -t), and starts a new file on SIGHUP.
//
//   program | logtee [-t] filename

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <new>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// A chunk is one line, or 65,533 bytes of a longer one.
constexpr size_t kChunkSize = 65533;
constexpr int kLastCounter = 999;
constexpr int kAttempts = 3;

volatile sig_atomic_t g_hangups = 0;

extern "C" void onHangup(int) { g_hangups = g_hangups + 1; }

void printUsage() {
    std::fputs("\nusage:\tprogram | logtee [-t] filename\n", stderr);
    std::fputs("\n\tlogtee will write the output from \"program\" to a file\n", stderr);
    std::fputs("\tnamed \"filename-dateTtime\". When logtee receive the HUP\n", stderr);
    std::fputs("\tsignal, it will close the file, and re-open a new one with\n", stderr);
    std::fputs("\tthe new time\n\n", stderr);
    std::fputs("\tIf the option -t is used, then a number will be appended\n", stderr);
    std::fputs("\tto the provided filename instead of the date.\n\n", stderr);
}

// Sleeps the whole time even if a signal arrives meanwhile.
void sleepSeconds(int seconds) {
    timespec left{seconds, 0};
    while (nanosleep(&left, &left) == -1 && errno == EINTR) {
    }
}

class LogFile {
public:
    LogFile(std::string base, bool counterMode) : base_(std::move(base)), counterMode_(counterMode) {}
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    // Closes the current file (if any) and opens the next one, or ends the process.
    void openNext() {
        if (stream_ != nullptr) {
            std::fclose(stream_);
            stream_ = nullptr;
        }
        int waited = 0;
        for (int attempt = 1; attempt <= kAttempts; ++attempt) {
            if (counterMode_ && ++counter_ > kLastCounter) {
                std::fputs("\nToo many iteration, you can only switch logs 998 times.\n", stderr);
                std::fputs("Aborting...\n\n", stderr);
                std::exit(1);
            }
            buildName();
            int fd = ::open(name_.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
            if (fd >= 0) {
                stream_ = fdopen(fd, "w");
                if (stream_ == nullptr) {
                    int saved = errno;
                    ::close(fd);
                    errno = saved;
                    abortOn("fdopen");
                }
                setvbuf(stream_, nullptr, _IOLBF, BUFSIZ);
                return;
            }
            if (errno != EEXIST) abortOn("open");
            std::fprintf(stderr, "Failed to open file \"%s\".\n", name_.c_str());
            // The next attempt of the counter mode takes the next number; the time
            // mode waits for the clock to give a new name. No wait after the last attempt.
            if (!counterMode_ && attempt < kAttempts) {
                waited += attempt;
                std::fprintf(stderr, "will sleep for %i and try again\n", waited);
                sleepSeconds(waited);
            }
        }
        std::fputs("\nCould not create unique file.\nAborting...\n\n", stderr);
        std::exit(2);
    }

    // Writes a chunk with its explicit length: NUL bytes are data too.
    void write(const char* data, size_t length) {
        if (std::fwrite(data, 1, length, stream_) != length) {
            std::fprintf(stderr, "\nCould not write to file %s\n", name_.c_str());
            std::perror("write");
            std::fputs("Aborting...\n\n", stderr);
            std::exit(1);
        }
    }

    // Pushes out a final line without a newline.
    void flush() {
        if (std::fflush(stream_) != 0) {
            std::fprintf(stderr, "\nCould not write to file %s\n", name_.c_str());
            std::perror("write");
            std::fputs("Aborting...\n\n", stderr);
            std::exit(1);
        }
    }

private:
    void buildName() {
        char suffix[64];
        if (counterMode_) {
            std::snprintf(suffix, sizeof suffix, "%03i", counter_);
        } else {
            time_t now = std::time(nullptr);
            struct tm utc {};
            gmtime_r(&now, &utc);
            std::strftime(suffix, sizeof suffix, "%Y%m%dT%H:%M:%SZ", &utc);
        }
        name_ = base_;
        name_ += '-';
        name_ += suffix;
    }

    [[noreturn]] void abortOn(const char* call) {
        int saved = errno;
        std::fprintf(stderr, "\nCould not create file %s\n", name_.c_str());
        errno = saved;
        std::perror(call);
        std::fputs("Aborting...\n\n", stderr);
        std::exit(1);
    }

    std::string base_;
    std::string name_;
    bool counterMode_;
    int counter_ = 0;
    FILE* stream_ = nullptr;
};

// Reads standard input in chunks; between reads it lets SIGHUP in, so that a
// rotation happens at once even while no input arrives.
class ChunkReader {
public:
    explicit ChunkReader(const sigset_t& waitMask) : waitMask_(waitMask), buffer_(2 * kChunkSize) {}

    enum class Result { Chunk, Hangup, End };

    Result next(const char** data, size_t* length) {
        for (;;) {
            const char* begin = buffer_.data() + start_;
            size_t held = end_ - start_;
            size_t limit = held < kChunkSize ? held : kChunkSize;
            const void* newline = std::memchr(begin, '\n', limit);
            size_t take = 0;
            if (newline != nullptr)
                take = static_cast<size_t>(static_cast<const char*>(newline) - begin) + 1;
            else if (held >= kChunkSize || (eof_ && held > 0))
                take = limit;
            if (take > 0) {
                *data = begin;
                *length = take;
                start_ += take;
                return Result::Chunk;
            }
            if (eof_) return Result::End;
            if (g_hangups > 0) return Result::Hangup;
            if (!fill()) return Result::Hangup;
        }
    }

private:
    // Waits for input (SIGHUP may interrupt the wait) and reads what is there.
    // Returns false when a signal interrupted the wait.
    bool fill() {
        if (start_ > 0) {
            std::memmove(buffer_.data(), buffer_.data() + start_, end_ - start_);
            end_ -= start_;
            start_ = 0;
        }
        pollfd in{STDIN_FILENO, POLLIN, 0};
        if (ppoll(&in, 1, nullptr, &waitMask_) == -1) {
            if (errno == EINTR) return false;
            failRead("poll");
        }
        // When input is ready at once, ppoll leaves a blocked SIGHUP pending:
        // take it now, so that the rotation comes before the input that followed it.
        sigset_t hangup;
        sigemptyset(&hangup);
        sigaddset(&hangup, SIGHUP);
        timespec now{0, 0};
        if (sigtimedwait(&hangup, nullptr, &now) == SIGHUP) {
            g_hangups = g_hangups + 1;
            return false;
        }
        ssize_t n;
        do {
            n = ::read(STDIN_FILENO, buffer_.data() + end_, buffer_.size() - end_);
        } while (n == -1 && errno == EINTR);
        if (n == -1) failRead("read");
        if (n == 0)
            eof_ = true;
        else
            end_ += static_cast<size_t>(n);
        return true;
    }

    [[noreturn]] static void failRead(const char* call) {
        std::fputs("\nCould not read standard input\n", stderr);
        std::perror(call);
        std::fputs("Aborting...\n\n", stderr);
        std::exit(1);
    }

    sigset_t waitMask_;
    std::vector<char> buffer_;
    size_t start_ = 0;
    size_t end_ = 0;
    bool eof_ = false;
};

int run(int argc, char** argv) {
    opterr = 0;
    bool counterMode = false;
    int option;
    while ((option = getopt(argc, argv, "t")) != -1) {
        if (option == 't') {
            counterMode = true;
            continue;
        }
        std::fprintf(stderr, "\nOption -%c unknown - Aborting...\n", optopt);
        printUsage();
        return 1;
    }
    if (argc - optind != 1) {
        std::fputs("\nNeed one, and only one, argument.\n", stderr);
        printUsage();
        return 1;
    }

    LogFile log(argv[optind], counterMode);
    log.openNext();

    // SIGHUP stays blocked except while waiting for input, so a rotation never
    // splits a chunk and a sleep between attempts is not cut short.
    sigset_t hangup, waitMask;
    sigemptyset(&hangup);
    sigaddset(&hangup, SIGHUP);
    struct sigaction action {};
    action.sa_handler = onHangup;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    if (sigprocmask(SIG_BLOCK, &hangup, &waitMask) != 0 || sigaction(SIGHUP, &action, nullptr) != 0) {
        std::fputs("\nCould not set sigaction.\nAborting...\n\n", stderr);
        return 1;
    }
    sigdelset(&waitMask, SIGHUP);

    ChunkReader reader(waitMask);
    for (;;) {
        const char* data = nullptr;
        size_t length = 0;
        switch (reader.next(&data, &length)) {
            case ChunkReader::Result::Chunk:
                log.write(data, length);
                break;
            case ChunkReader::Result::Hangup:
                while (g_hangups > 0) {
                    g_hangups = g_hangups - 1;
                    log.openNext();
                }
                break;
            case ChunkReader::Result::End:
                log.flush();
                return 0;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::bad_alloc&) {
        std::fputs("Could not allocate memory... Aborting.\n\n", stderr);
        return 1;
    }
}
