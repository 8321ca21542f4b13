// Storage for secrets (passwords, in-memory private keys): every buffer is
// overwritten with zero bytes before it goes back to the heap, including the
// old buffer a growing vector leaves behind.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

namespace vex {

// Overwrites `size` bytes at `data` in a way the compiler cannot drop.
void _vexaSecure_wipe(void* data, size_t size);

// Test hook: called with each secret buffer right after it was wiped and
// before it is freed. Null switches it off.
using vexaWipeObserver = void (*)(const void* data, size_t size);
void _vexaSecure_setWipeObserver(vexaWipeObserver observer);
void _vexaSecure_notifyWiped(const void* data, size_t size);

template <class T>
struct WipingAllocator {
    using value_type = T;
    WipingAllocator() noexcept = default;
    template <class U>
    WipingAllocator(const WipingAllocator<U>&) noexcept {}
    T* allocate(size_t n) { return std::allocator<T>().allocate(n); }
    void deallocate(T* p, size_t n) noexcept {
        _vexaSecure_wipe(p, n * sizeof(T));
        _vexaSecure_notifyWiped(p, n * sizeof(T));
        std::allocator<T>().deallocate(p, n);
    }
    template <class U>
    bool operator==(const WipingAllocator<U>&) const noexcept { return true; }
};

using SecretBytes = std::vector<unsigned char, WipingAllocator<unsigned char>>;

// A NUL-terminated secret text. Kept in a vector rather than a std::string so
// that short texts never sit in an inline buffer that is not wiped.
class SecretText {
public:
    SecretText() = default;
    explicit SecretText(std::string_view text) { assign(text); }
    SecretText(const SecretText&) = default;
    SecretText& operator=(const SecretText&) = default;
    ~SecretText() { clear(); }

    void assign(std::string_view text);
    // Wipes the text in place; the storage is kept for reuse.
    void clear();
    bool empty() const { return bytes_.size() <= 1; }
    size_t size() const { return bytes_.empty() ? 0 : bytes_.size() - 1; }
    // Null when empty.
    const char* c_str() const { return empty() ? nullptr : bytes_.data(); }
    std::string_view view() const { return empty() ? std::string_view() : std::string_view(bytes_.data(), size()); }

private:
    std::vector<char, WipingAllocator<char>> bytes_;
};

}  // namespace vex
