/*
 * Replaces a file by writing the text to a uniquely named temporary file beside it, giving it the
 * old file's permission bits, optionally flushing it, and renaming it over the target; any failure
 * unlinks the temporary file and returns strerror's text.
 */
#include "replace_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

namespace vexts {

std::string writeReplacing(const std::string& path, const std::string& text, bool sync) {
    mode_t mode = 0600;
    struct stat old{};
    // Keeps the permission, setuid, setgid and sticky bits only; when there is no old file, stat
    // fails and the mode stays 0600.
    if (::stat(path.c_str(), &old) == 0) mode = old.st_mode & 07777;
    size_t slash = path.rfind('/');
    std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    std::random_device random;
    int fd = -1;
    std::string temp;
    // Only a name collision (EEXIST) is retried, with fresh random digits, up to 100 times; any
    // other open error returns at once.
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        char suffix[24];
        std::snprintf(suffix, sizeof suffix, "%08x%08x", static_cast<unsigned>(random()), static_cast<unsigned>(random()));
        temp = folder + "." + base + "." + suffix;
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) return std::strerror(errno);
    }
    if (fd < 0) return std::strerror(EEXIST);
    int error = 0;
    for (size_t done = 0; done < text.size() && error == 0;) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // A write that returns zero would loop forever, so it counts as EIO.
        if (n <= 0) error = n < 0 ? errno : EIO;
        else done += static_cast<size_t>(n);
    }
    // The mode is set on the descriptor: umask does not narrow or widen it.
    if (error == 0 && ::fchmod(fd, mode) != 0) error = errno;
    if (sync && error == 0 && ::fsync(fd) != 0) error = errno;
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error == 0 && ::rename(temp.c_str(), path.c_str()) != 0) error = errno;
    if (error != 0) {
        ::unlink(temp.c_str());
        return std::strerror(error);
    }
    // The rename itself lasts only once the folder is on disk too.
    int dir = sync ? ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
    // A folder that cannot be opened or synced does not turn the result into a failure, because
    // the rename has already taken place.
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return {};
}


}  // namespace vexts
