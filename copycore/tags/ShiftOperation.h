/*
 * Describes a uniform move of all sectors. The delta is kept as two 32-bit halves, split by the
 * constructor and joined by delta(): 0x100000002 is high 1 and low 2.
 */
#pragma once
#include "copycore/tags/TaggedOperation.h"

// Every sector moves by one delta; the step itself changes nothing.
class ShiftOperation : public TaggedOperation {
public:
    static Ref<ShiftOperation> create(u64 delta) { return Ref<ShiftOperation>(new ShiftOperation(delta)); }
    // The two halves, low first.
    static Ref<ShiftOperation> create(u32 low, u32 high) { return create(u64(high) << 32 | low); }

    bool write(const Ref<OutStrm>& out) override;
    bool read(const Ref<InStrm>& in) override;
    u32 typeTag() override { return TAG_OCOP; }
    SectorShift mapSector(u64) override { return SectorShift{delta(), ALL_ONES64}; }
    // Success without work lets an OperationPair go on to its second half.
    bool apply(const Ref<BlockDev>&, const Ref<ProgressCounter>&) override { return true; }
    u64 delta() const { return u64(high) << 32 | low; }

private:
    explicit ShiftOperation(u64 delta) : low(u32(delta)), high(u32(delta >> 32)) {}
    u32 low;
    u32 high;
};
