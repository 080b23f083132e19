#pragma once
#include "copycore/blockdev/ForwardingBlockDev.h"

// A device seen from a start block on. Transfers are not clipped at the
// view's count: callers keep them inside it.
class OffsetBlockDev : public ForwardingPlatformBlockDev {
public:
    u32 readShared(u64 lba, u32 n, u32 byteOffset) override;
    u32 read(u64 lba, u32 n, void* buffer) override;
    u32 writeShared(u64 lba, u32 n, u32 byteOffset) override;
    u32 write(u64 lba, u32 n, const void* buffer) override;

    u64 startBlock() const { return start; }
    bool isWritable() const { return writable != 0; }

private:
    friend Ref<OffsetBlockDev> createOffsetBlockDev(const Ref<BlockDev>&, bool, u64, u64);
    OffsetBlockDev(const Ref<BlockDev>& device, bool writable, u64 start, u64 count)
        : ForwardingPlatformBlockDev(device, count), dev(device), writable(writable ? 1 : 0), start(start) {}
    // The device block for lba; false when start + lba would wrap around.
    bool place(u64 lba, u64* out) const;

    Ref<BlockDev> dev;  // the same as the base's inner device
    u8 writable;
    u64 start;
};

// start all ones means 0; the count is the smaller of length and the rest of
// the device (0 for a start beyond its end). Null only when device is null.
Ref<OffsetBlockDev> createOffsetBlockDev(const Ref<BlockDev>& device, bool writable, u64 start, u64 length);
