/*
 * Wipes secret buffers with OpenSSL's cleanse call and reports each wipe to an optional
 * process-wide observer; SecretText keeps its text with one trailing NUL.
 */
#include "ssl/secure.h"

#include <openssl/crypto.h>

#include <atomic>

namespace vex {
namespace {
std::atomic<vexaWipeObserver> g_observer{nullptr};
}

void _vexaSecure_wipe(void* data, size_t size) {
    if (data != nullptr && size > 0) OPENSSL_cleanse(data, size);
}

void _vexaSecure_setWipeObserver(vexaWipeObserver observer) { g_observer.store(observer); }

void _vexaSecure_notifyWiped(const void* data, size_t size) {
    if (vexaWipeObserver observer = g_observer.load()) observer(data, size);
}

// An empty text leaves no bytes, so c_str gives null; reserving size+1 keeps the text and its NUL
// in one buffer.
void SecretText::assign(std::string_view text) {
    clear();
    if (text.empty()) return;
    bytes_.reserve(text.size() + 1);
    bytes_.assign(text.begin(), text.end());
    bytes_.push_back('\0');
}

void SecretText::clear() {
    _vexaSecure_wipe(bytes_.data(), bytes_.size());
    bytes_.clear();
}

}  // namespace vex
