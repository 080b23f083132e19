#pragma once
#include "BlockDevForwarder.h"

// A stretch of a device, from a start block on over a count of blocks: the
// one view through which the engine, the disk model and the drivers see a
// partition or a part of a drive. A clipped view cuts every transfer at its
// count; an open one passes transfers on with the caller's count (the caller
// keeps them inside the view) and lets the identify request through.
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
    bool isClipped() const { return clipped != 0; }

    // start all ones means 0; the count is the smaller of length and the rest
    // of the device, so that the view never reaches past the device's end (a
    // start beyond it gives an empty view). Null only when inner is null.
    static Ref<RangeBlockDev> create(const Ref<BlockDev>& inner, bool writable, u64 start, u64 length, bool clipped);

protected:
    RangeBlockDev(const Ref<BlockDev>& inner, bool writable, u64 start, u64 length, bool clipped);

private:
    // Where a transfer of n blocks at lba goes on the device, with n cut to
    // the view when it is clipped; false when nothing of it may go.
    bool place(u64 lba, u32& n, u64* at) const;

    u8 writable;
    u8 clipped;
    u64 start;
    u64 count;
};

// The clipped view: transfers end at the view's count.
inline Ref<RangeBlockDev> createRangeBlockDev(const Ref<BlockDev>& inner, bool writable, u64 start, u64 length) {
    return RangeBlockDev::create(inner, writable, start, length, true);
}

// The open view: transfers are not clipped at the view's count.
inline Ref<RangeBlockDev> createOffsetBlockDev(const Ref<BlockDev>& device, bool writable, u64 start, u64 length) {
    return RangeBlockDev::create(device, writable, start, length, false);
}
