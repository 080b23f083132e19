#pragma once
#include "copycore/areas/AreaVector.h"

// A stream over its own copy of a vector of areas; the builder normalises the
// vector first, the list does not sort.
class AreaList : public AreaEnumerator {
public:
    static Ref<AreaList> create(const AreaVector& areas) { return Ref<AreaList>(new AreaList(areas)); }

    bool next(BlockArea* out) override;
    void reset(bool) override { cursor = 0; }
    u32 getMergeGap() override { return 0; }
    void setMergeGap(u32) override {}

private:
    explicit AreaList(const AreaVector& areas) : areas(areas) {}
    AreaVector areas;
    u32 cursor = 0;
};
