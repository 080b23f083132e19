#pragma once
#include "platform/blockdevsvc/BlockDevForwarder.h"
#include "platform/system/Mem.h"

// A partition that a volume is about to shrink into, shown as large as the
// volume still says it is, so that its analyser opens it. Blocks past the
// partition's end read as zeros; a write that reaches past it is refused
// whole, so the shrink cannot touch what follows the partition.
class ShrinkView : public BlockDevForwarder {
public:
    // partitionBlocks of inner from start on; shownBlocks is never below that.
    // Null when inner is null or the partition leaves the device.
    static Ref<ShrinkView> create(const Ref<BlockDev>& inner, u64 start, u64 partitionBlocks, u64 shownBlocks);

    u32 readShared(u64 lba, u32 n, u32 byteOffset) override;
    u32 read(u64 lba, u32 n, void* buffer) override;
    u32 writeShared(u64 lba, u32 n, u32 byteOffset) override;
    u32 write(u64 lba, u32 n, const void* buffer) override;
    u64 blockCount() override { return count; }
    // The view numbers blocks otherwise: callers drop the device's cache.
    bool dropCache(u64, u64) override { return false; }

    u64 partitionBlocks() const { return limit; }

private:
    ShrinkView(const Ref<BlockDev>& inner, u64 start, u64 partitionBlocks, u64 shownBlocks)
        : BlockDevForwarder(inner), start(start), limit(partitionBlocks), count(shownBlocks) {}
    bool inside(u64 lba, u32 n) const { return lba <= limit && n <= limit - lba; }

    u64 start;
    u64 limit;
    u64 count;  // what the view shows
};
