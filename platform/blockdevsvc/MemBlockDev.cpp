/*
 * Serves block transfers from one zero-filled vector, cutting each at the last block; the
 * shared-buffer forms hand the device itself to SharedBufferHelper.
 */
#include "MemBlockDev.h"
#include "../system/Mem.h"

Ref<MemBlockDev> MemBlockDev::create(u64 blockCount, u32 blockSize) {
    if (blockSize == 0) return nullptr;
    Ref<MemBlockDev> d(new MemBlockDev());
    d->bsize = blockSize;
    d->count = blockCount;
    d->bytes.assign(size_t(blockCount * blockSize), 0);
    d->displayName = String::create("MEM");
    return d;
}

u32 MemBlockDev::read(u64 lba, u32 n, void* buffer) {
    if (n == 0 || lba >= count) return 0;
    // Comparing with the rest avoids the overflow that lba + n could have: with 64 blocks, 10 from
    // block 60 become 4.
    if (u64(n) > count - lba) n = u32(count - lba);
    Mem::copy(bytes.data() + lba * bsize, buffer, size_t(n) * bsize);
    return n;
}

u32 MemBlockDev::write(u64 lba, u32 n, const void* buffer) {
    if (n == 0 || lba >= count) return 0;
    if (u64(n) > count - lba) n = u32(count - lba);
    Mem::copy(buffer, bytes.data() + lba * bsize, size_t(n) * bsize);
    return n;
}

u32 MemBlockDev::readShared(u64 lba, u32 n, u32 off) { return shared.read(*this, lba, n, off); }

u32 MemBlockDev::writeShared(u64 lba, u32 n, u32 off) { return shared.write(*this, lba, n, off); }
