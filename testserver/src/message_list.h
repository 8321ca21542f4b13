// The messages one queue, subscriber or durable subscription holds for
// delivery: highest priority first, then arrival order. Read and changed like
// an ordered map from (9 - priority, arrival order) to the entry, but kept as
// one double-ended queue per priority level, so that a message arriving
// behind the others of its level is appended without a search or an
// allocation of its own, and the first one is taken from the front. A
// message that comes back (redelivery) finds its place by binary search.
//
// Iterators are a level and a position in it. Like a vector's, they stay valid
// across lookups and iteration, but erase and emplace move the positions
// behind the changed one: take the iterator `erase` returns, and do not keep
// an iterator across an emplace into the same list.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <iterator>
#include <memory>
#include <utility>

namespace vexts {

struct StoredMessage;

// One message held for delivery.
struct Entry {
    std::shared_ptr<StoredMessage> msg;
    int deliveryCount = 0;  // earlier deliveries that were not acknowledged
};
// Priority 9 first, then arrival order.
using ListKey = std::pair<int, uint64_t>;

class MessageList {
public:
    static constexpr int kLevels = 10;
    using value_type = std::pair<ListKey, Entry>;
    using Level = std::deque<value_type>;

    template <bool Const>
    class Iter {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = MessageList::value_type;
        using difference_type = std::ptrdiff_t;
        using pointer = std::conditional_t<Const, const value_type*, value_type*>;
        using reference = std::conditional_t<Const, const value_type&, value_type&>;
        using List = std::conditional_t<Const, const MessageList, MessageList>;

        Iter() = default;
        Iter(List* list, int level, size_t index) : list_(list), level_(level), index_(index) { settle(); }
        // A mutable iterator reads as a constant one.
        template <bool C = Const, typename = std::enable_if_t<C>>
        Iter(const Iter<false>& other) : list_(other.list_), level_(other.level_), index_(other.index_) {}

        reference operator*() const { return list_->levels_[static_cast<size_t>(level_)][index_]; }
        pointer operator->() const { return &**this; }
        Iter& operator++() {
            ++index_;
            settle();
            return *this;
        }
        Iter operator++(int) {
            Iter was = *this;
            ++*this;
            return was;
        }
        friend bool operator==(const Iter& a, const Iter& b) { return a.level_ == b.level_ && a.index_ == b.index_; }
        friend bool operator!=(const Iter& a, const Iter& b) { return !(a == b); }

    private:
        friend class MessageList;
        friend class Iter<!Const>;
        // Moves past empty levels; the end is (kLevels, 0).
        void settle() {
            while (level_ < kLevels && index_ >= list_->levels_[static_cast<size_t>(level_)].size()) {
                ++level_;
                index_ = 0;
            }
        }
        List* list_ = nullptr;
        int level_ = kLevels;
        size_t index_ = 0;
    };
    using iterator = Iter<false>;
    using const_iterator = Iter<true>;

    iterator begin() { return iterator(this, 0, 0); }
    iterator end() { return iterator(this, kLevels, 0); }
    const_iterator begin() const { return const_iterator(this, 0, 0); }
    const_iterator end() const { return const_iterator(this, kLevels, 0); }

    bool empty() const { return size_ == 0; }
    size_t size() const { return size_; }
    void clear() {
        for (Level& l : levels_) l.clear();
        size_ = 0;
    }
    void swap(MessageList& other) noexcept {
        levels_.swap(other.levels_);
        std::swap(size_, other.size_);
    }

    // Inserts unless the key is held already (as a map would); true when
    // inserted. The entry is taken by reference, as a map's emplace takes it,
    // so that `emplace(keyOf(*e.msg), std::move(e))` reads the key first.
    template <typename E>
    bool emplace(const ListKey& key, E&& entry) {
        Level& l = levels_[levelOf(key)];
        if (l.empty() || l.back().first < key) {
            l.emplace_back(key, std::forward<E>(entry));
        } else {
            auto at = std::lower_bound(l.begin(), l.end(), key,
                                       [](const value_type& v, const ListKey& k) { return v.first < k; });
            if (at != l.end() && at->first == key) return false;
            l.emplace(at, key, std::forward<E>(entry));
        }
        ++size_;
        return true;
    }

    // Removes the entry and returns the iterator to the one after it.
    iterator erase(iterator it) {
        Level& l = levels_[static_cast<size_t>(it.level_)];
        if (it.index_ == 0)
            l.pop_front();
        else
            l.erase(l.begin() + static_cast<std::ptrdiff_t>(it.index_));
        --size_;
        return iterator(this, it.level_, it.index_);
    }

    // The first entry whose key is greater than `key`.
    iterator upper_bound(const ListKey& key) {
        int level = key.first < 0 ? 0 : key.first;
        if (level >= kLevels) return end();
        const Level& l = levels_[static_cast<size_t>(level)];
        auto at = std::upper_bound(l.begin(), l.end(), key,
                                   [](const ListKey& k, const value_type& v) { return k < v.first; });
        return iterator(this, level, static_cast<size_t>(at - l.begin()));
    }

private:
    // Keys are (9 - priority, order) with priorities 0..9.
    static size_t levelOf(const ListKey& key) {
        return static_cast<size_t>(std::clamp(key.first, 0, kLevels - 1));
    }

    std::array<Level, kLevels> levels_;
    size_t size_ = 0;
};

}  // namespace vexts
