#pragma once
#include "platform/blockdevsvc/BlockDevForwarder.h"

// A device seen from a start block on. Transfers are not clipped at the
// view's count: callers keep them inside it.
class OffsetBlockDev : public BlockDevForwarder {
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
    friend Ref<OffsetBlockDev> createOffsetBlockDev(const Ref<BlockDev>&, bool, u64, u64);
    OffsetBlockDev(const Ref<BlockDev>& device, bool writable, u64 start, u64 count)
        : BlockDevForwarder(device), writable(writable ? 1 : 0), start(start), count(count) {}
    // The device block for lba; false when start + lba would wrap around.
    bool place(u64 lba, u64* out) const;

    u8 writable;
    u64 start;
    u64 count;
};

// start all ones means 0; the count is the smaller of length and the rest of
// the device (0 for a start beyond its end). Null only when device is null.
Ref<OffsetBlockDev> createOffsetBlockDev(const Ref<BlockDev>& device, bool writable, u64 start, u64 length);
