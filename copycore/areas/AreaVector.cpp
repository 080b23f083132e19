/*
 * Brings areas from any order into sorted, merged form. Extents become inclusive ranges and are
 * normalised together with what the vector already holds, so adding a list can also merge older
 * entries.
 */
#include "AreaVector.h"
#include <algorithm>

bool operator<(const BlockArea& a, const BlockArea& b) {
    return a.first != b.first ? a.first < b.first : a.last < b.last;
}

void AreaVector::normalize() {
    if (items.empty()) return;
    std::sort(items.begin(), items.end());
    // Merge in one pass: out is the last kept area.
    size_t out = 0;
    // {0,9} and {10,19} merge because 9 + 1 is not below 10; {0,9} and {11,19} stay apart.
    for (size_t cur = 1; cur < items.size(); ++cur) {
        BlockArea& prev = items[out];
        // prev reaching the last block number touches everything after it.
        bool separate = prev.last != ALL_ONES64 && prev.last + 1 < items[cur].first;
        if (separate) {
            items[++out] = items[cur];
        } else if (items[cur].last > prev.last) {
            prev.last = items[cur].last;
        }
    }
    items.resize(out + 1);
}

void AreaVector::appendExtents(const Ref<FileExtentList>& extents) {
    if (!extents || extents->isEmpty()) return;
    for (const FileExtent& e : *extents) {
        if (e.count == 0) continue;
        // Compares before adding, so an extent that runs too far is clamped and its end cannot
        // wrap round.
        u64 last = e.count - 1 > ALL_ONES64 - e.first ? ALL_ONES64 : e.first + e.count - 1;
        items.push_back(BlockArea{e.first, last});
    }
    normalize();
}

u64 AreaVector::totalLength() const {
    u64 sum = 0;
    // Blocks in overlapping areas count twice unless the vector was normalised.
    for (const BlockArea& a : items) sum += a.last - a.first + 1;
    return sum;
}
