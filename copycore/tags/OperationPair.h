#pragma once
#include "copycore/tags/TaggedOperation.h"

// Two operations in a row: the second runs only when the first succeeded.
class OperationPair : public TaggedOperation {
public:
    static Ref<OperationPair> create(const Ref<TaggedOperation>& first, const Ref<TaggedOperation>& second);

    bool write(const Ref<OutStrm>& out) override;
    bool read(const Ref<InStrm>& in) override;
    u32 typeTag() override { return TAG_OOPC; }
    // Both deltas added, the shorter of both runs.
    SectorShift mapSector(u64 sector) override;
    bool apply(const Ref<BlockDev>& volume, const Ref<ProgressCounter>& progress) override;

    Ref<TaggedOperation> getFirst() const { return first; }
    Ref<TaggedOperation> getSecond() const { return second; }

private:
    OperationPair(const Ref<TaggedOperation>& first, const Ref<TaggedOperation>& second);
    Ref<TaggedOperation> first;
    Ref<TaggedOperation> second;
};

// Both null: null; one null: the other; else a new pair (a, b).
Ref<TaggedOperation> sequence(const Ref<TaggedOperation>& a, const Ref<TaggedOperation>& b);
