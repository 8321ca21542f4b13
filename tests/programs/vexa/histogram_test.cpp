// The latency histogram of vexa bench: percentiles within its stated precision.
#include "histogram.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace {

using vexacli::Histogram;

TEST(VexaHistogram, SmallValuesAreExact) {
    Histogram h;
    for (int v = 1; v <= 100; ++v) h.record(v);
    EXPECT_EQ(h.total(), 100u);
    // Percentiles are nearest rank: for q = 0.5 over 1..100 the rank is ceil(50) = 50, so the 50th
    // smallest value, reported exactly at this size.
    EXPECT_EQ(h.percentile(0.5), 50u);
    EXPECT_EQ(h.percentile(0.9), 90u);
    EXPECT_EQ(h.percentile(0.99), 99u);
    EXPECT_EQ(h.percentile(1.0), 100u);
    EXPECT_EQ(h.max(), 100u);
}

TEST(VexaHistogram, PercentilesWithinOnePercentOverTheWholeRange) {
    std::mt19937_64 random(7);
    std::vector<uint64_t> values;
    Histogram h;
    for (int i = 0; i < 20000; ++i) {
        // Spread over nanoseconds to hours.
        uint64_t v = random() >> (random() % 64);
        values.push_back(v);
        // Halving keeps each value inside int64_t, since random() can return up to 2^64 - 1 and
        // record takes a signed value.
        h.record(static_cast<int64_t>(v >> 1));
    }
    for (auto& v : values) v >>= 1;
    std::sort(values.begin(), values.end());
    for (double q : {0.5, 0.9, 0.99, 0.999}) {
        // The exact nearest-rank value: for q = 0.9 and 20000 values the index is ceil(18000) - 1
        // = 17999.
        uint64_t exact = values[static_cast<size_t>(std::ceil(q * values.size())) - 1];
        uint64_t got = h.percentile(q);
        // The histogram may round up but must not report below the true value; the next check
        // allows at most 0.8 percent plus 1 above it.
        EXPECT_GE(got, exact) << q;
        EXPECT_LE(static_cast<double>(got), static_cast<double>(exact) * 1.008 + 1) << q;
    }
    EXPECT_EQ(h.max(), values.back());
    EXPECT_EQ(h.percentile(1.0), values.back());
}

TEST(VexaHistogram, MergeAndClear) {
    Histogram a, b;
    a.record(1000);
    b.record(3000000);
    b.record(-5);  // a clock step backwards counts as zero
    a.merge(b);
    EXPECT_EQ(a.total(), 3u);
    // With three values, q = 0.3 gives rank ceil(0.9) = 1, the smallest value, which is the
    // negative sample recorded as 0.
    EXPECT_EQ(a.percentile(0.3), 0u);
    EXPECT_EQ(a.max(), 3000000u);
    a.clear();
    EXPECT_EQ(a.total(), 0u);
    // An empty histogram reports 0 for every percentile and for max.
    EXPECT_EQ(a.percentile(0.5), 0u);
    EXPECT_EQ(a.max(), 0u);
}

}  // namespace
