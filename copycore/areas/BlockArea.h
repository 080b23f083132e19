#pragma once
#include "platform/system/Object.h"

// An inclusive range of blocks. Both fields all ones is the none value.
struct BlockArea {
    u64 first;
    u64 last;
    static BlockArea none() { return BlockArea{ALL_ONES64, ALL_ONES64}; }
    bool isNone() const { return first == ALL_ONES64 && last == ALL_ONES64; }
    u64 length() const { return last - first + 1; }
};

// A stream of block areas, in ascending order without overlaps unless its
// producer says otherwise.
class AreaEnumerator : public virtual Object {
public:
    AreaEnumerator() = default;
    // The next area; false when the stream is exhausted.
    virtual bool next(BlockArea* out) = 0;
    // Back to the start; for a file-system analyser usedOnly false gives the whole volume.
    virtual void reset(bool usedOnly) = 0;
    virtual u32 getMergeGap() = 0;
    virtual void setMergeGap(u32 gap) = 0;
};
