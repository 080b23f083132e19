/*
 * Holds windows of consecutive device blocks in memory and writes changes back late. BlockCache
 * hands out pointers into its window, and the caller reports changes with markDirty; SectorWindow
 * copies bytes in and out and notes up to where its buffer is valid and dirty. Both write back
 * before they load another place and once more when destroyed. A windowStart of ALL_ONES64 means
 * that nothing is loaded.
 */
#include "FATCaches.h"
#include "copycore/log/Logger.h"
#include "platform/system/Mem.h"

BlockCache::BlockCache(const Ref<BlockDev>& dev, u32 blocks) : device(dev) {
    blockSize = device->blockSize();
    bufferSize = blocks * blockSize;
    buffer.assign(bufferSize, 0);
    domainEnd = device->blockCount();
}

// A failure cannot be reported from here; a caller that has to know calls flush first.
BlockCache::~BlockCache() { flush(); }

// The pointer holds until a later get moves the window or setDomain drops it. markDirty has to
// come before that, or the change is not written.
u8* BlockCache::get(u64 sector) {
    if (sector < domainStart || sector >= domainEnd) {
        logAt(LOG_ERROR)->str("Request outside cache domain: ").num(sector).endl();
        return nullptr;
    }
    u64 left = domainEnd - sector;
    u32 n = bufferSize / blockSize;
    // The window is cut at the end of the domain: with domainEnd 1000 and sector 990, 10 blocks
    // are read even if the buffer holds more.
    if (left < n) n = u32(left);
    // Compares with the blocks really read, so a sector lost to a short read is requested again.
    if (windowStart == ALL_ONES64 || sector < windowStart || sector >= windowStart + held) {
        // Dirty entries that cannot be written are kept, not overwritten.
        if (!flush()) {
            ioFailed = 1;
            return nullptr;
        }
        u32 got = device->read(sector, n, buffer.data());
        if (got > n) got = n;
        if (got < n) {
            logAt(LOG_ERROR)->str("Unable to cache block ").num(sector).endl();
            logAt(LOG_ERROR)->str("Number of blocks: ").num(n).endl();
        }
        dirty = 0;
        // A short read keeps the blocks before the unreadable one.
        if (got == 0) {
            ioFailed = 1;
            windowStart = ALL_ONES64;
            held = 0;
            return nullptr;
        }
        windowStart = sector;
        held = got;
    }
    return buffer.data() + size_t(blockSize) * (sector - windowStart);
}

bool BlockCache::flush() {
    if (!dirty || windowStart == ALL_ONES64) return true;
    // One flag covers the window, so all held blocks are written, not just the changed ones.
    u32 n = held;
    if (device->write(windowStart, n, buffer.data()) == n) {
        dirty = 0;
        return true;
    }
    return false;
}

void BlockCache::setDomain(u64 start, u64 end) {
    if (!flush()) logAt(LOG_ERROR)->str("Unable to write cached block ").num(windowStart).endl();
    // The window is emptied in any case, because its sectors may lie outside the new domain.
    windowStart = ALL_ONES64;
    held = 0;
    dirty = 0;
    u64 count = device->blockCount();
    // A reversed range, or one longer than the device, falls back to the whole device.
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

// Loads the buffer from byte offset from, a block boundary, to its end and leaves the bytes before
// it alone. With 65536 bytes, 512-byte blocks and from 1024, it reads 126 blocks starting at
// windowStart + 2.
bool SectorWindow::fill(u32 from) {
    u32 blocks = (capacity - from) / blockSize;
    u64 first = windowStart + from / blockSize;
    u64 count = device->blockCount();
    // Near the end of the device only the blocks that exist are read.
    if (first >= count) blocks = 0;
    else if (count - first < blocks) blocks = u32(count - first);
    if (blocks && device->read(first, blocks, buffer.data() + from) != blocks) {
        logAt(LOG_ERROR)->str("Unable to read sectors at ").num(first).endl();
        validBytes = from;
        return false;
    }
    validBytes = capacity;
    return true;
}

// Makes the last dirty block whole if it was partly written and never read. With 512-byte blocks
// and 700 dirty and valid bytes, block 1 has 188 new bytes; the block is read, these are put back
// over it, and dirtyBytes becomes 1024.
bool SectorWindow::completeTail() {
    if (dirtyBytes % blockSize == 0) return true;
    u32 block = dirtyBytes / blockSize;
    if (block < validBytes / blockSize) return true;
    u32 keep = dirtyBytes % blockSize;
    std::vector<u8> kept(buffer.begin() + size_t(block) * blockSize, buffer.begin() + size_t(block) * blockSize + keep);
    bool filled = fill(block * blockSize);
    // Put back even after a failed read, which may have changed the buffer.
    Mem::copy(kept.data(), buffer.data() + size_t(block) * blockSize, keep);
    // The unread rest of the block must not be written over what is on the device.
    if (!filled) return false;
    dirtyBytes = (block + 1) * blockSize;
    return true;
}

bool SectorWindow::flush() {
    if (dirtyBytes == 0) return true;
    if (!completeTail()) return false;
    // dirtyBytes is an end mark, not a count: everything from the window's start up to it is
    // written.
    u32 blocks = (dirtyBytes + blockSize - 1) / blockSize;
    if (device->write(windowStart, blocks, buffer.data()) != blocks) {
        logAt(LOG_ERROR)->str("Unable to write sectors at ").num(windowStart).endl();
        return false;
    }
    dirtyBytes = 0;
    return true;
}

u32 SectorWindow::read(u64 sector, u32 offset, u8* dst, u32 length) {
    // Needed first because validBytes may end inside a block that holds new bytes but not yet the
    // device's rest.
    if (!completeTail()) return 0;
    u32 done = 0;
    while (done < length) {
        if (windowStart == ALL_ONES64 || sector < windowStart || sector >= windowStart + validBytes / blockSize) {
            if (!flush()) return done;
            windowStart = sector;
            if (!fill(0)) {
                // The window is declared empty so that a later call does not take the old bytes
                // for this sector.
                windowStart = ALL_ONES64;
                validBytes = 0;
                return done;
            }
        }
        u32 n = blockSize - offset;
        if (n > length - done) n = length - done;
        Mem::copy(buffer.data() + size_t(sector - windowStart) * blockSize + offset, dst + done, n);
        done += n;
        sector++;
        // The offset applies to the first block; the following ones are used from their start.
        offset = 0;
    }
    return length;
}

u32 SectorWindow::write(u64 sector, u32 offset, const u8* src, u32 length) {
    u32 done = 0;
    while (done < length) {
        if (windowStart == ALL_ONES64 || sector < windowStart || sector >= windowStart + capacity / blockSize) {
            if (!flush()) return done;
            // The new window is not read here, so data that fills it from the start costs no read.
            validBytes = 0;
            windowStart = sector;
        }
        u32 p = u32(sector - windowStart) * blockSize + offset;
        // The bytes before the write position must be real, since flush writes them too. A first
        // write at offset 100 therefore loads the window, while one at offset 0 does not.
        if (validBytes < p) {
            if (!completeTail()) return done;
            if (validBytes < p && !fill(validBytes)) return done;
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
