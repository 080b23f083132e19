#pragma once
#include "copycore/tags/TaggedOperation.h"
#include "copycore/threads/ThreadPool.h"

// One target's share of a restore transfer: count sectors from start, held in
// the device's shared buffer at bufferOffset, written (copy) or read back
// (verify) at the places the plan moves them to, clipped to the device.
class TargetTransferJob : public PoolJob {
public:
    static Ref<TargetTransferJob> create(const Ref<BlockDev>& device) {
        return Ref<TargetTransferJob>(new TargetTransferJob(device));
    }
    void prepareCopy(u64 start, u32 count, u32 bufferOffset, const Ref<TaggedOperation>& plan) {
        prepare(start, count, bufferOffset, plan, 1);
    }
    void prepareVerify(u64 start, u32 count, u32 bufferOffset, const Ref<TaggedOperation>& plan) {
        prepare(start, count, bufferOffset, plan, 0);
    }

    u64 start = 0;
    u32 count = 0;
    u32 bufferOffset = 0;
    u32 transferred = 0;
    Ref<BlockDev> device;
    Ref<TaggedOperation> plan;
    u32 failures = 0;
    u32 writing = 1;

protected:
    void work() override;

private:
    explicit TargetTransferJob(const Ref<BlockDev>& device) : device(device) {}
    void prepare(u64 s, u32 n, u32 offset, const Ref<TaggedOperation>& p, u32 write);
};
