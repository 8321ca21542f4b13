// Replacing a file safely: what the admin engine's commit and the shared
// broker state write with.
#pragma once

#include <string>

namespace vexts {

// Replaces the file at `path` with `text`: written to a fresh temporary file in
// the same folder (never one an attacker could have planted: created
// exclusively, no symbolic link followed), flushed to disk and renamed over
// the old file, so a failure leaves the old file whole. The file keeps the
// old one's mode; a new one gets 0600, since it holds user passwords.
// Without `sync` nothing is flushed to disk (a file that must outlive the
// process, not the machine). Returns the system's reason on failure, else an
// empty text.
std::string writeReplacing(const std::string& path, const std::string& text, bool sync = true);

}  // namespace vexts
