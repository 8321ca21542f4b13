// The counters behind the statistics: totals, and rates read from the last
// complete interval only.
#include "broker.h"

#include <gtest/gtest.h>

namespace vexts::test {
namespace {

using Rate = std::pair<int64_t, int64_t>;

TEST(StatisticsTally, RatesComeFromTheLastCompleteInterval) {
    Broker::Tally t;
    EXPECT_EQ(t.rate(0, 1000), (Rate{0, 0}));
    t.add(100, 10, 1000);
    t.add(100, 20, 1000);
    t.add(100, 900, 1000);
    EXPECT_EQ(t.count, 3);
    EXPECT_EQ(t.size, 300);
    // The first interval has not ended: no rate yet.
    EXPECT_EQ(t.rate(950, 1000), (Rate{0, 0}));
    // It ended without a message to close it.
    EXPECT_EQ(t.rate(1500, 1000), (Rate{3, 300}));
    t.add(50, 1600, 1000);
    EXPECT_EQ(t.rate(1700, 1000), (Rate{3, 300}));
    EXPECT_EQ(t.rate(2100, 1000), (Rate{1, 50}));
    // A whole idle interval since: nothing is moving.
    EXPECT_EQ(t.rate(3100, 1000), (Rate{0, 0}));
    t.add(10, 5000, 1000);
    EXPECT_EQ(t.rate(5001, 1000), (Rate{0, 0}));
    EXPECT_EQ(t.count, 5);
    // Per second, whatever the interval.
    Broker::Tally slow;
    for (int i = 0; i < 10; ++i) slow.add(1000, i * 100, 5000);
    EXPECT_EQ(slow.rate(6000, 5000), (Rate{2, 2000}));
}

}  // namespace
}  // namespace vexts::test
