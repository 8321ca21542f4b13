// Memory for held messages, kept for reuse. A broker whose queues fill and
// drain again and again would otherwise hand the same megabytes back to the
// system and fault them in again on the next burst; blocks given back here
// wait, by size, for the next message that needs one. The pool keeps at most
// a fixed amount; what passes it, and blocks too large for it, go back to the
// allocator at once. Any thread may take and give blocks.
#pragma once

#include <cstddef>
#include <new>

namespace vexts::pool {

// A block of at least `size` bytes, aligned for any object.
void* take(size_t size);
// Returns a block that take(size) gave, with the same size.
void give(void* block, size_t size) noexcept;

// For std::allocate_shared: blocks of the pool for one object at a time.
template <typename T>
struct Allocator {
    using value_type = T;
    Allocator() = default;
    template <typename U>
    Allocator(const Allocator<U>&) noexcept {}
    T* allocate(size_t n) { return static_cast<T*>(take(n * sizeof(T))); }
    void deallocate(T* p, size_t n) noexcept { give(p, n * sizeof(T)); }
    template <typename U>
    bool operator==(const Allocator<U>&) const noexcept { return true; }
};

}  // namespace vexts::pool
