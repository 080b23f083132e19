#include "FATCaches.h"
#include "copycore/log/Logger.h"
#include "platform/system/Mem.h"

BlockCache::BlockCache(const Ref<BlockDev>& dev, u32 blocks) : device(dev) {
    blockSize = device->blockSize();
    bufferSize = blocks * blockSize;
    buffer.assign(bufferSize, 0);
    domainEnd = device->blockCount();
}

BlockCache::~BlockCache() { flush(); }

u32 BlockCache::windowBlocks() const {
    u64 n = bufferSize / blockSize;
    if (windowStart != ALL_ONES64 && domainEnd - windowStart < n) n = domainEnd - windowStart;
    return u32(n);
}

u8* BlockCache::get(u64 sector) {
    if (sector < domainStart || sector >= domainEnd) {
        logAt(LOG_ERROR)->str("Request outside cache domain: ").num(sector).endl();
        return nullptr;
    }
    u64 left = domainEnd - sector;
    u32 n = bufferSize / blockSize;
    if (left < n) n = u32(left);
    if (windowStart == ALL_ONES64 || sector < windowStart || sector >= windowStart + n) {
        flush();
        u32 got = device->read(sector, n, buffer.data());
        if (got < n) {
            logAt(LOG_ERROR)->str("Unable to cache block ").num(sector).endl();
            logAt(LOG_ERROR)->str("Number of blocks: ").num(n).endl();
            windowStart = ALL_ONES64;
            dirty = 0;
            return buffer.data();
        }
        windowStart = sector;
    }
    return buffer.data() + size_t(blockSize) * (sector - windowStart);
}

bool BlockCache::flush() {
    if (!dirty || windowStart == ALL_ONES64) return true;
    u32 n = windowBlocks();
    if (device->write(windowStart, n, buffer.data()) == n) {
        dirty = 0;
        return true;
    }
    return false;
}

void BlockCache::setDomain(u64 start, u64 end) {
    flush();
    windowStart = ALL_ONES64;
    dirty = 0;
    u64 count = device->blockCount();
    if (end < start || end - start > count) {
        start = 0;
        end = count;
    }
    domainStart = start;
    domainEnd = end;
}

SectorWindow::SectorWindow(const Ref<BlockDev>& dev, u32 cap) : capacity(cap), device(dev) {
    blockSize = device->blockSize();
    buffer.assign(capacity, 0);
}

SectorWindow::~SectorWindow() { flush(); }

void SectorWindow::fill(u32 from) {
    u32 blocks = (capacity - from) / blockSize;
    u64 first = windowStart + from / blockSize;
    u64 count = device->blockCount();
    // Near the end of the device only the blocks that exist are read.
    if (first >= count) blocks = 0;
    else if (count - first < blocks) blocks = u32(count - first);
    if (blocks) device->read(first, blocks, buffer.data() + from);
    validBytes = capacity;
}

void SectorWindow::completeTail() {
    if (dirtyBytes % blockSize == 0) return;
    u32 block = dirtyBytes / blockSize;
    if (block < validBytes / blockSize) return;
    u32 keep = dirtyBytes % blockSize;
    std::vector<u8> kept(buffer.begin() + size_t(block) * blockSize,
                         buffer.begin() + size_t(block) * blockSize + keep);
    fill(block * blockSize);
    Mem::copy(kept.data(), buffer.data() + size_t(block) * blockSize, keep);
    dirtyBytes = (block + 1) * blockSize;
}

void SectorWindow::flush() {
    if (dirtyBytes == 0) return;
    completeTail();
    u32 blocks = (dirtyBytes + blockSize - 1) / blockSize;
    device->write(windowStart, blocks, buffer.data());
    dirtyBytes = 0;
}

u32 SectorWindow::read(u64 sector, u32 offset, u8* dst, u32 length) {
    completeTail();
    u32 done = 0;
    while (done < length) {
        if (windowStart == ALL_ONES64 || sector < windowStart ||
            sector >= windowStart + validBytes / blockSize) {
            flush();
            windowStart = sector;
            fill(0);
        }
        u32 n = blockSize - offset;
        if (n > length - done) n = length - done;
        Mem::copy(buffer.data() + size_t(sector - windowStart) * blockSize + offset, dst + done, n);
        done += n;
        sector++;
        offset = 0;
    }
    return length;
}

u32 SectorWindow::write(u64 sector, u32 offset, const u8* src, u32 length) {
    u32 done = 0;
    while (done < length) {
        if (windowStart == ALL_ONES64 || sector < windowStart ||
            sector >= windowStart + capacity / blockSize) {
            flush();
            validBytes = 0;
            windowStart = sector;
        }
        u32 p = u32(sector - windowStart) * blockSize + offset;
        if (validBytes < p) {
            completeTail();
            if (validBytes < p) fill(validBytes);
        }
        u32 n = blockSize - offset;
        if (n > length - done) n = length - done;
        Mem::copy(src + done, buffer.data() + p, n);
        done += n;
        if (p + n > dirtyBytes) dirtyBytes = p + n;
        if (dirtyBytes > validBytes) validBytes = dirtyBytes;
        sector++;
        offset = 0;
    }
    return length;
}
