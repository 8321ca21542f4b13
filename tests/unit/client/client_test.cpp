// The client area's own structures: the priority queue of a consumer and the
// destination name limit.
#include "client/destination.h"
#include "client/msgqueue.h"
#include "message/message.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Builds a body-less message with the given priority and a sequence number, which the tests read
// back to see the pop order.
vexaMsg withPriority(int priority, uint64_t sequence) {
    vexaMsg m = nullptr;
    EXPECT_EQ(vex::_vexaMsg_createWithType(&m, vex::kBodyNone), VEXA_OK);
    m->priority = priority;
    m->sequenceId = sequence;
    return m;
}

TEST(MsgQueue, HighestPriorityFirstThenArrivalOrder) {
    vex::vexaMsgQueue q;
    EXPECT_EQ(q.pop(), nullptr);
    // An empty queue pops nullptr and reports -1 as its highest priority.
    EXPECT_EQ(q.highestPriority(), -1);
    int priorities[] = {4, 4, 7, 0, 9, 7, -3, 15};
    for (uint64_t i = 0; i < std::size(priorities); ++i) q.add(withPriority(priorities[i], i + 1));
    EXPECT_EQ(q.count(), 8u);
    // 15 is clamped to 9, so the highest priority reads 9 although 15 was added.
    EXPECT_EQ(q.highestPriority(), 9);
    std::vector<uint64_t> order;
    while (vexaMsg m = q.pop()) {
        order.push_back(m->sequenceId);
        // Each popped message now belongs to the test and is released here.
        vex::_vexaMsg_ReleasedDebug(m);
    }
    // 9 and the clamped 15 by arrival, then 7s, 4s, and 0 with the clamped -3.
    EXPECT_EQ(order, (std::vector<uint64_t>{5, 8, 3, 6, 1, 2, 4, 7}));
    EXPECT_TRUE(q.empty());
}

TEST(MsgQueue, ClearReleasesWhatItHolds) {
    vex::vexaMsgQueue q;
    vexaMsg kept = withPriority(4, 1);
    vex::_vexaMsg_RetainDebug(kept);
    q.add(kept);
    q.add(withPriority(5, 2));
    q.clear();
    EXPECT_EQ(q.count(), 0u);
    // The extra retain leaves one reference after clear drops the queue's; the second message had
    // only the queue's reference.
    EXPECT_EQ(kept->refCount.load(), 1);
    vex::_vexaMsg_ReleasedDebug(kept);
}

TEST(DestinationName, SubjectEncodingMustStayBelow256Bytes) {
    // Each part costs its length plus 2, the whole 3 more.
    struct Case {
        std::string name;
        bool fits;
    };
    std::string part127(127, 'a');
    for (const Case& c : {Case{"queue.sample", true}, Case{"$TMP$." + std::string(100, 'p') + ".17", true},
                          Case{std::string(251, 'x'), false}, Case{part127 + "." + std::string(120, 'b'), true},
                          Case{part127 + "." + std::string(122, 'b'), false}, Case{std::string(128, 'c'), false},
                          Case{"$TMP$." + std::string(240, 'p') + ".1", false}}) {
        // Beside the sum, each part must stay at 127 bytes or fewer: 128 'c' costs only 130 + 3 =
        // 133 yet fails, while 251 'x' costs 253 + 3 = 256, which is not below 256.
        EXPECT_EQ(vex::_vexaDestination_nameFits(c.name), c.fits) << c.name.size();
    }
}

}  // namespace
