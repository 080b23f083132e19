#pragma once
#include <vector>
#include "platform/blockdevsvc/BlockDev.h"

// A write-back window of consecutive blocks over one FAT copy.
class BlockCache {
public:
    BlockCache(const Ref<BlockDev>& device, u32 blocks);
    ~BlockCache();
    BlockCache(const BlockCache&) = delete;
    BlockCache& operator=(const BlockCache&) = delete;

    // The bytes of that sector (one device block); null outside the domain,
    // when the sector cannot be read, or when dirty bytes cannot be written
    // back to make room.
    u8* get(u64 sector);
    void markDirty() { dirty = 1; }
    // A read or a write-back of this cache has failed since it was made.
    bool failed() const { return ioFailed != 0; }
    bool flush();
    // The sectors this cache may serve, end exclusive.
    void setDomain(u64 start, u64 end);

private:
    Ref<BlockDev> device;
    std::vector<u8> buffer;
    u64 windowStart = ALL_ONES64;
    u32 held = 0;  // blocks of the window read from the device
    u32 bufferSize;
    u8 dirty = 0;
    u8 ioFailed = 0;
    u64 domainStart = 0;
    u64 domainEnd = 0;
    u32 blockSize;
};

// A write-back window of consecutive sectors for the fixed root directory and
// for cluster data.
class SectorWindow {
public:
    SectorWindow(const Ref<BlockDev>& device, u32 capacity = 65536);
    ~SectorWindow();
    SectorWindow(const SectorWindow&) = delete;
    SectorWindow& operator=(const SectorWindow&) = delete;

    // Both return the bytes done; fewer than asked when the device failed.
    u32 read(u64 sector, u32 offset, u8* dst, u32 length);
    u32 write(u64 sector, u32 offset, const u8* src, u32 length);
    // False when the dirty bytes could not be written; they stay dirty.
    bool flush();

private:
    u32 validBytes = 0;
    u32 dirtyBytes = 0;
    u32 capacity;
    u64 windowStart = ALL_ONES64;
    Ref<BlockDev> device;
    u32 blockSize;
    std::vector<u8> buffer;

    bool fill(u32 from);
    bool completeTail();
};
