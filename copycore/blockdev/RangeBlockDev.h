#pragma once
#include "platform/blockdevsvc/BlockDevForwarder.h"

// A stretch of a device, clipped to its own count and to the device's end.
class RangeBlockDev : public BlockDevForwarder {
public:
    u64 blockCount() override { return count; }
    u32 readShared(u64 lba, u32 n, u32 byteOffset) override;
    u32 read(u64 lba, u32 n, void* buffer) override;
    u32 writeShared(u64 lba, u32 n, u32 byteOffset) override;
    u32 write(u64 lba, u32 n, const void* buffer) override;
    // The view numbers blocks otherwise: callers drop the device's cache.
    bool dropCache(u64, u64) override { return false; }

    u64 startBlock() const { return start; }
    bool isWritable() const { return writable != 0; }

private:
    friend Ref<RangeBlockDev> createRangeBlockDev(const Ref<BlockDev>&, bool, u64, u64);
    RangeBlockDev(const Ref<BlockDev>& inner, bool writable, u64 start, u64 count)
        : BlockDevForwarder(inner), writable(writable ? 1 : 0), start(start), count(count) {}
    // Blocks of a transfer at lba that lie inside the view.
    u32 clip(u64 lba, u32 n) const;

    u8 writable;
    u64 start;
    u64 count;
};

// start all ones means 0, length all ones the rest of the device. The view
// never reaches past the device's end: a start beyond it gives an empty view.
// Null only when inner is null.
Ref<RangeBlockDev> createRangeBlockDev(const Ref<BlockDev>& inner, bool writable, u64 start, u64 length);
