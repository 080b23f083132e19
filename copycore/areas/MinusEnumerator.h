#pragma once
#include "copycore/areas/BlockArea.h"

// The blocks of the minuend that no subtrahend area covers, as maximal pieces
// of the minuend's own areas, in ascending order. Both inputs must be
// ascending and free of overlaps.
class MinusEnumerator : public AreaEnumerator {
public:
    // Null when either stream is missing.
    static Ref<MinusEnumerator> create(const Ref<AreaEnumerator>& minuend, const Ref<AreaEnumerator>& subtrahend);

    bool next(BlockArea* out) override;
    void reset(bool usedOnly) override;
    u32 getMergeGap() override;
    void setMergeGap(u32 gap) override;
    ~MinusEnumerator() override;

private:
    MinusEnumerator(const Ref<AreaEnumerator>& minuend, const Ref<AreaEnumerator>& subtrahend);
    void prime();
    // Moves lookahead past the areas that end before block first.
    void advance(u64 first);

    Ref<AreaEnumerator> minuend;
    Ref<AreaEnumerator> subtrahend;
    BlockArea pending = BlockArea::none();
    BlockArea lookahead = BlockArea::none();
};
