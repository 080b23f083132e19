#pragma once
#include "platform/blockdevsvc/BlockDevForwarder.h"

// A device from a start block on, with a one-window write-back cache in
// transfer memory: the many small transfers of a file-system driver become
// large shared-buffer transfers. Used by one thread at a time.
class CachedOffsetBlockDev : public BlockDevForwarder {
public:
    u32 blockSize() override { return bsize; }
    u64 blockCount() override;
    u32 readShared(u64 lba, u32 n, u32 byteOffset) override;
    u32 read(u64 lba, u32 n, void* buffer) override;
    u32 writeShared(u64 lba, u32 n, u32 byteOffset) override;
    u32 write(u64 lba, u32 n, const void* buffer) override;
    bool attachSharedBuffer(const Ref<PMem>& buffer) override {
        attached = buffer;
        return true;
    }
    // The cache holds blocks the device has not seen yet.
    bool dropCache(u64, u64) override { return false; }

    // Writes the cached blocks back; false when the device took fewer. The
    // blocks then stay cached and dirty.
    bool flush();
    u32 capacity() const { return cap; }
    ~CachedOffsetBlockDev() override;

private:
    friend Ref<CachedOffsetBlockDev> createCachedOffsetBlockDev(const Ref<BlockDev>&, bool, const Ref<PMem>&, u64);
    explicit CachedOffsetBlockDev(const Ref<BlockDev>& device) : BlockDevForwarder(device) {}

    u8 writable = 0;
    u64 offset = 0;
    Ref<PMem> attached;
    Ref<PMem> cache;
    u64 windowStart = 0;
    u32 windowCount = 0;
    u8 dirty = 0;
    u32 bsize = 0;
    u32 cap = 0;              // cache capacity in blocks
    u32 cacheByteOffset = 0;  // where the cache lies in the memory attached to the device
};

// offset all ones means 0. The memory block behind cache (cache may be a
// window of it) is attached to the device as its shared buffer. Null when the
// device or cache is missing, the device's block size is 0, or the window lies
// beyond a 32-bit byte offset.
Ref<CachedOffsetBlockDev> createCachedOffsetBlockDev(const Ref<BlockDev>& device, bool writable, const Ref<PMem>& cache,
                                                     u64 offset);
