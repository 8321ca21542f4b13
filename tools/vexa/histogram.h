// The latency histogram of vexa bench.
#pragma once

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

namespace vexacli {

// Latencies in log-linear buckets: exact below 256 ns, then 128 buckets per
// power of two (within 0.8%), so memory stays fixed however long the run.
class Histogram {
public:
    static constexpr int kSubBits = 7;
    static constexpr int kHalf = 1 << kSubBits;
    static constexpr int kBuckets = (65 - kSubBits) * kHalf;
    void record(int64_t ns) {
        uint64_t v = ns < 0 ? 0 : static_cast<uint64_t>(ns);
        ++counts_[static_cast<size_t>(index(v))];
        ++total_;
        max_ = std::max(max_, v);
    }
    void merge(const Histogram& o) {
        for (size_t i = 0; i < counts_.size(); ++i) counts_[i] += o.counts_[i];
        total_ += o.total_;
        max_ = std::max(max_, o.max_);
    }
    void clear() {
        std::fill(counts_.begin(), counts_.end(), 0);
        total_ = max_ = 0;
    }
    uint64_t total() const { return total_; }
    uint64_t max() const { return max_; }
    // The upper bound of the bucket under which a share q of the values lie.
    uint64_t percentile(double q) const {
        if (total_ == 0) return 0;
        auto target = static_cast<uint64_t>(std::ceil(q * static_cast<double>(total_)));
        target = std::max<uint64_t>(target, 1);
        uint64_t seen = 0;
        for (size_t i = 0; i < counts_.size(); ++i) {
            seen += counts_[i];
            if (seen >= target) return std::min(upper(static_cast<int>(i)), max_);
        }
        return max_;
    }

private:
    std::vector<uint64_t> counts_ = std::vector<uint64_t>(kBuckets);
    uint64_t total_ = 0;
    uint64_t max_ = 0;

    static int index(uint64_t v) {
        if (v < 2 * kHalf) return static_cast<int>(v);
        int shift = 63 - std::countl_zero(v) - kSubBits;
        return shift * kHalf + static_cast<int>(v >> shift);
    }
    static uint64_t upper(int i) {
        if (i < 2 * kHalf) return static_cast<uint64_t>(i);
        int shift = i / kHalf - 1;
        uint64_t within = static_cast<uint64_t>(i % kHalf + kHalf);
        return ((within + 1) << shift) - 1;
    }
};

}  // namespace vexacli
