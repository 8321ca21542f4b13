// The lists of held messages: the order they are read in (priority, then
// arrival, returned messages back in their place) must be the order of an
// ordered map of the same keys, whatever mix of appends, returns, removals
// and lookups made them.
#include "broker.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace vexts::test {
namespace {

// One step: add (priority, order), remove the n-th entry in reading order,
// or look up the first entry after (priority, order).
struct Step {
    // add uses priority and order, removeNth uses nth, and after uses priority and order.
    enum Op { Add, Remove, After } op;
    int priority = 4;
    uint64_t order = 0;
    size_t nth = 0;
};

Step add(int priority, uint64_t order) { return {Step::Add, priority, order, 0}; }
Step removeNth(size_t nth) { return {Step::Remove, 0, 0, nth}; }
Step after(int priority, uint64_t order) { return {Step::After, priority, order, 0}; }

// Priority is stored as 9 minus itself, so ascending keys read higher priority first. For example,
// priority 9 at order 2 gives {0,2} and priority 1 gives {8,1}. Within one priority, the lower
// order comes first.
ListKey key(int priority, uint64_t order) { return {9 - priority, order}; }

// The message's order matches the key's second part, which keysOf checks. The second Entry member
// cycles through 0, 1 and 2 with the order.
Entry entry(uint64_t order) {
    auto m = std::make_shared<StoredMessage>();
    m->order = order;
    return Entry{m, static_cast<int>(order % 3)};
}

// Besides collecting the keys in reading order, this checks that each entry's message carries its
// own key's order.
std::vector<ListKey> keysOf(const MessageList& list) {
    std::vector<ListKey> keys;
    for (const auto& [k, e] : list) {
        EXPECT_EQ(e.msg->order, k.second);
        keys.push_back(k);
    }
    return keys;
}

std::vector<ListKey> keysOf(const std::map<ListKey, Entry>& map) {
    std::vector<ListKey> keys;
    for (const auto& [k, e] : map) keys.push_back(k);
    return keys;
}

// Each step runs on both the list and a std::map, then the whole reading order, size and emptiness
// are compared.
TEST(MessageList, ReadsInTheOrderOfAnOrderedMap) {
    struct Case {
        const char* what;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"arrival order within a priority", {add(4, 1), add(4, 2), add(4, 3)}},
        {"higher priority first", {add(1, 1), add(9, 2), add(4, 3), add(0, 4), add(9, 5), add(4, 6)}},
        {"returned messages go back in their place",
         {add(4, 1), add(4, 2), add(4, 3), add(4, 4), removeNth(0), removeNth(1), add(4, 5), add(4, 3), add(4, 1)}},
        {"a returned message of another priority", {add(4, 5), add(4, 6), add(7, 2), add(0, 1), add(7, 9)}},
        {"a key already held is not added twice", {add(4, 1), add(4, 2), add(4, 1), add(4, 2), add(5, 2)}},
        {"removals from the front, middle and end",
         {add(4, 1), add(6, 2), add(4, 3), add(2, 4), add(6, 5), removeNth(4), removeNth(2), removeNth(0),
          removeNth(0), removeNth(0)}},
        {"emptied and filled again", {add(3, 1), removeNth(0), add(3, 2), add(8, 3), removeNth(1), add(3, 1)}},
        {"the first after a place, held or gone",
         {add(4, 1), add(4, 3), add(9, 2), add(0, 7), after(4, 1), after(4, 2), after(4, 3), after(9, 0),
          after(9, 2), after(0, 7), after(0, 6), removeNth(1), after(4, 1), after(5, 100), after(-1, 0), after(10, 0)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MessageList list;
        std::map<ListKey, Entry> model;
        for (const Step& s : c.steps) {
            switch (s.op) {
            // Adding a key already held must be refused by both, with the list's bool matching the
            // map's insert flag.
            case Step::Add: {
                Entry e = entry(s.order);
                bool added = list.emplace(key(s.priority, s.order), e);
                EXPECT_EQ(added, model.emplace(key(s.priority, s.order), e).second);
                break;
            }
            case Step::Remove: {
                // An nth beyond the held entries would be a broken case, so the test stops.
                ASSERT_LT(s.nth, model.size());
                auto it = list.begin();
                auto mit = model.begin();
                std::advance(it, static_cast<std::ptrdiff_t>(s.nth));
                std::advance(mit, static_cast<std::ptrdiff_t>(s.nth));
                it = list.erase(it);
                mit = model.erase(mit);
                // The iterator erase returns reads the next entry.
                EXPECT_EQ(it == list.end(), mit == model.end());
                if (mit != model.end() && it != list.end()) {
                    EXPECT_EQ(it->first, mit->first);
                }
                break;
            }
            case Step::After: {
                // Priorities -1 and 10 give keys 10 and -1, outside every added key, so they probe
                // both ends of the list.
                ListKey k{9 - s.priority, s.order};
                auto it = list.upper_bound(k);
                auto mit = model.upper_bound(k);
                EXPECT_EQ(it == list.end(), mit == model.end()) << "after " << s.priority << "/" << s.order;
                if (mit != model.end() && it != list.end()) {
                    EXPECT_EQ(it->first, mit->first);
                }
                break;
            }
            }
            // Comparing after every step, not only at the end, pins down the step that broke the
            // order.
            EXPECT_EQ(keysOf(list), keysOf(model));
            EXPECT_EQ(list.size(), model.size());
            EXPECT_EQ(list.empty(), model.empty());
        }
    }
}

// Taking entries while reading, as a delivery loop does, visits each one once.
TEST(MessageList, EraseWhileReadingVisitsEachEntryOnce) {
    MessageList list;
    // The priorities cycle through 0 to 9, so arrival order and reading order differ.
    for (uint64_t i = 1; i <= 30; ++i) list.emplace(key(static_cast<int>(i % 10), i), entry(i));
    std::vector<ListKey> expected = keysOf(list), seen;
    for (auto it = list.begin(); it != list.end();) {
        seen.push_back(it->first);
        // Even orders are erased, and the iterator erase returns continues the walk. The other
        // entries are stepped past with std::next.
        it = it->first.second % 2 == 0 ? list.erase(it) : std::next(it);
    }
    // The visit sequence matching the original order shows no entry was skipped or seen twice. The
    // 15 odd orders remain.
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(list.size(), 15u);
    for (const auto& [k, e] : list) EXPECT_EQ(k.second % 2, 1u);
    MessageList other;
    // After swap, the held entries move to other and list is left empty.
    other.swap(list);
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(other.size(), 15u);
    other.clear();
    EXPECT_TRUE(other.empty());
    // A cleared list has begin equal to end.
    EXPECT_EQ(other.begin(), other.end());
}

}  // namespace
}  // namespace vexts::test
