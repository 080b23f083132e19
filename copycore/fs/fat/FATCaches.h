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

    // The bytes of that sector (one device block); null outside the domain.
    u8* get(u64 sector);
    void markDirty() { dirty = 1; }
    bool flush();
    // The sectors this cache may serve, end exclusive.
    void setDomain(u64 start, u64 end);

private:
    Ref<BlockDev> device;
    std::vector<u8> buffer;
    u64 windowStart = ALL_ONES64;
    u32 bufferSize;
    u8 dirty = 0;
    u64 domainStart = 0;
    u64 domainEnd = 0;
    u32 blockSize;
    u32 windowBlocks() const;
};

// A write-back window of consecutive sectors for the fixed root directory and
// for cluster data.
class SectorWindow {
public:
    SectorWindow(const Ref<BlockDev>& device, u32 capacity = 65536);
    ~SectorWindow();
    SectorWindow(const SectorWindow&) = delete;
    SectorWindow& operator=(const SectorWindow&) = delete;

    u32 read(u64 sector, u32 offset, u8* dst, u32 length);
    u32 write(u64 sector, u32 offset, const u8* src, u32 length);
    void flush();

private:
    u32 validBytes = 0;
    u32 dirtyBytes = 0;
    u32 capacity;
    u64 windowStart = ALL_ONES64;
    Ref<BlockDev> device;
    u32 blockSize;
    std::vector<u8> buffer;

    void fill(u32 from);
    void completeTail();
};
