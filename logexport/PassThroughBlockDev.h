#pragma once
#include "platform/blockdevsvc/BlockDevForwarder.h"

// A block device that hands every operation to the device inside it, and lets
// the writes through only when it was made writable. The FAT driver of the log
// export gets this wrapper, never the device itself.
class PassThroughBlockDev : public BlockDevForwarder {
public:
    // Null when inner is null.
    static Ref<BlockDev> create(const Ref<BlockDev>& inner, bool writable);

    // A wrapper that is not writable answers 0 blocks and touches nothing.
    u32 writeShared(u64 lba, u32 count, u32 byteOffset) override {
        return writable ? inner->writeShared(lba, count, byteOffset) : 0;
    }
    u32 write(u64 lba, u32 count, const void* buffer) override {
        return writable ? inner->write(lba, count, buffer) : 0;
    }
    // Writing back the host's cache is a write: only when writable.
    bool dropCache(u64 lba, u64 count) override { return writable && inner->dropCache(lba, count); }

private:
    PassThroughBlockDev(const Ref<BlockDev>& inner, bool writable) : BlockDevForwarder(inner), writable(writable) {}
    bool writable;
};
