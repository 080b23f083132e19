#pragma once
#include <set>
#include <vector>
#include "platform/system/Types.h"

// Source sectors start to end (inclusive) go to target t at start + deltas[t]
// (wrapping arithmetic, so a delta may be negative); a missing delta is 0.
struct CopyRange {
    // Keeps the range off that target.
    static constexpr u64 SKIP = 0x8000000000000000ull;

    u64 start = 0;
    u64 end = 0;
    std::vector<u64> deltas;

    u64 length() const { return end - start + 1; }
    u64 delta(size_t target) const { return target < deltas.size() ? deltas[target] : 0; }
    // Ordered by start, then end; a second range with the same ends is not kept.
    bool operator<(const CopyRange& o) const { return start != o.start ? start < o.start : end < o.end; }
};

typedef std::set<CopyRange> CopyRangeSet;
