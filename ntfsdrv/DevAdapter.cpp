#include "DevAdapter.h"

DevAdapter::DevAdapter(const Ref<BlockDevice>& d, bool w) : engineDev(d), writable(w) {}
DevAdapter::DevAdapter(const Ref<BlockDev>& d, bool w) : platformDev(d), writable(w) {}

u32 DevAdapter::blockSize() {
    if (engineDev) return engineDev->blockSize();
    return platformDev ? platformDev->blockSize() : 0;
}

u64 DevAdapter::blockCount() {
    if (engineDev) return engineDev->blockCount();
    return platformDev ? platformDev->blockCount() : 0;
}

AttachRecord DevAdapter::attachBuffer(const Ref<PMem>& buffer) {
    if (engineDev) engineDev->attachSharedBuffer(buffer);
    else if (platformDev) platformDev->attachSharedBuffer(buffer);
    return AttachRecord();
}

void DevAdapter::detachBuffer() { attachBuffer(nullptr); }

u32 DevAdapter::read(u64 first, u32 count, void* address) {
    if (engineDev) return engineDev->read(first, count, address);
    return platformDev ? platformDev->read(first, count, address) : 0;
}

u32 DevAdapter::write(u64 first, u32 count, const void* address) {
    if (!writable) return 0;
    if (engineDev) return engineDev->write(first, count, address);
    return platformDev ? platformDev->write(first, count, address) : 0;
}

bool DevAdapter::setSectorSize(u32 bytes) {
    u32 bs = blockSize();
    if (bs == 0) return false;
    if (bytes == 0 || bytes == bs) {
        blocksPerSector = 1;
        return true;
    }
    if (bytes < bs || bytes % bs != 0) return false;
    blocksPerSector = bytes / bs;
    return true;
}

u32 DevAdapter::sectorSize() { return blockSize() * blocksPerSector; }

u64 DevAdapter::sectorCount() { return blockCount() / blocksPerSector; }

u32 DevAdapter::readSectors(u64 first, u32 count, void* address) {
    if (blocksPerSector == 1) return read(first, count, address);
    // Large transfers go in pieces so that the block count stays within 32 bits.
    u8* out = static_cast<u8*>(address);
    u32 done = 0;
    u32 piece = 0x10000 / blocksPerSector;
    if (piece == 0) piece = 1;
    while (done < count) {
        u32 n = count - done < piece ? count - done : piece;
        u32 got = read((first + done) * blocksPerSector, n * blocksPerSector, out + u64(done) * sectorSize());
        done += got / blocksPerSector;
        if (got < n * blocksPerSector) break;
    }
    return done;
}

u32 DevAdapter::writeSectors(u64 first, u32 count, const void* address) {
    u64 total = sectorCount();
    if (first >= total || count > total - first) return 0;
    if (blocksPerSector == 1) return write(first, count, address);
    const u8* in = static_cast<const u8*>(address);
    u32 done = 0;
    u32 piece = 0x10000 / blocksPerSector;
    if (piece == 0) piece = 1;
    while (done < count) {
        u32 n = count - done < piece ? count - done : piece;
        u32 put = write((first + done) * blocksPerSector, n * blocksPerSector, in + u64(done) * sectorSize());
        done += put / blocksPerSector;
        if (put < n * blocksPerSector) break;
    }
    return done;
}

Ref<String> DevAdapter::vendor() {
    if (engineDev) return engineDev->vendor();
    return platformDev ? platformDev->vendor() : nullptr;
}

Ref<String> DevAdapter::controller() {
    if (engineDev) return engineDev->controller();
    return platformDev ? platformDev->controller() : nullptr;
}

Ref<String> DevAdapter::device() {
    if (engineDev) return engineDev->device();
    return platformDev ? platformDev->device() : nullptr;
}

Ref<String> DevAdapter::lun() {
    if (engineDev) return engineDev->lun();
    return platformDev ? platformDev->lun() : nullptr;
}
