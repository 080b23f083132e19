/*
 * Forwards block transfers to a device and converts volume sectors to device blocks where the two
 * sizes differ. setSectorSize fixes the ratio that the sector methods use, so it has to come
 * before them when sectors are larger than blocks. Without a device the sizes and transfer counts
 * are 0.
 */
#include "DevAdapter.h"

DevAdapter::DevAdapter(const Ref<BlockDev>& d, bool w) : dev(d), writable(w) {}

u32 DevAdapter::blockSize() { return dev ? dev->blockSize() : 0; }

u64 DevAdapter::blockCount() { return dev ? dev->blockCount() : 0; }

AttachRecord DevAdapter::attachBuffer(const Ref<PMem>& buffer) {
    if (dev) dev->attachSharedBuffer(buffer);
    return AttachRecord();
}

void DevAdapter::detachBuffer() { attachBuffer(nullptr); }

u32 DevAdapter::read(u64 first, u32 count, void* address) { return dev ? dev->read(first, count, address) : 0; }

u32 DevAdapter::write(u64 first, u32 count, const void* address) {
    if (!writable) return 0;
    return dev ? dev->write(first, count, address) : 0;
}

bool DevAdapter::setSectorSize(u32 bytes) {
    u32 bs = blockSize();
    // Without a block size there is no ratio, and the modulo below would divide by zero.
    if (bs == 0) return false;
    if (bytes == 0 || bytes == bs) {
        blocksPerSector = 1;
        return true;
    }
    // A refused size leaves the former ratio in force. An accepted one gives at least 1, so
    // divisions by it are sound: 4096 over 512 gives 8.
    if (bytes < bs || bytes % bs != 0) return false;
    blocksPerSector = bytes / bs;
    return true;
}

u32 DevAdapter::sectorSize() { return blockSize() * blocksPerSector; }

u64 DevAdapter::sectorCount() { return blockCount() / blocksPerSector; }

u32 DevAdapter::inPieces(u64 first, u32 count, const std::function<u32(u64, u32, u64)>& transfer) {
    // Large transfers go in pieces so that the block count stays within 32 bits.
    u32 done = 0;
    // With 8 blocks per sector a piece is 8192 sectors, or 65536 blocks.
    u32 piece = 0x10000 / blocksPerSector;
    if (piece == 0) piece = 1;
    while (done < count) {
        u32 n = count - done < piece ? count - done : piece;
        u32 k = transfer((first + done) * blocksPerSector, n * blocksPerSector, u64(done) * sectorSize());
        // A sector moved in part does not count: 20 blocks at 8 per sector make 2 sectors, and the
        // short transfer then ends the loop.
        done += k / blocksPerSector;
        if (k < n * blocksPerSector) break;
    }
    return done;
}

u32 DevAdapter::readSectors(u64 first, u32 count, void* address) {
    if (blocksPerSector == 1) return read(first, count, address);
    u8* out = static_cast<u8*>(address);
    return inPieces(first, count, [&](u64 lba, u32 blocks, u64 at) { return read(lba, blocks, out + at); });
}

u32 DevAdapter::writeSectors(u64 first, u32 count, const void* address) {
    u64 total = sectorCount();
    // Comparing with total - first avoids a sum that could overflow; a range reaching past the end
    // is refused whole, not shortened.
    if (first >= total || count > total - first) return 0;
    if (blocksPerSector == 1) return write(first, count, address);
    const u8* in = static_cast<const u8*>(address);
    return inPieces(first, count, [&](u64 lba, u32 blocks, u64 at) { return write(lba, blocks, in + at); });
}

Ref<String> DevAdapter::vendor() { return dev ? dev->vendor() : nullptr; }

Ref<String> DevAdapter::controller() { return dev ? dev->controller() : nullptr; }

Ref<String> DevAdapter::device() { return dev ? dev->device() : nullptr; }

Ref<String> DevAdapter::lun() { return dev ? dev->lun() : nullptr; }
