/*
 * Cuts each transfer to the view's count, then shifts it by start and hands it to the device. A
 * view that isn't empty ends within the device, so adding start to a block that passed clip can't
 * wrap.
 */
#include "RangeBlockDev.h"

Ref<RangeBlockDev> createRangeBlockDev(const Ref<BlockDev>& inner, bool writable, u64 start, u64 length) {
    if (!inner) return nullptr;
    if (start == ALL_ONES64) start = 0;
    u64 total = inner->blockCount();
    u64 rest = start < total ? total - start : 0;
    u64 count = length < rest ? length : rest;
    return Ref<RangeBlockDev>(new RangeBlockDev(inner, writable, start, count));
}

u32 RangeBlockDev::clip(u64 lba, u32 n) const {
    if (lba >= count) return 0;
    // With count 20, a transfer of 10 blocks at 17 has room for 3. The cast loses nothing, because
    // room is then below n.
    u64 room = count - lba;
    return u64(n) > room ? u32(room) : n;
}

u32 RangeBlockDev::readShared(u64 lba, u32 n, u32 byteOffset) {
    n = clip(lba, n);
    return n ? inner->readShared(start + lba, n, byteOffset) : 0;
}

u32 RangeBlockDev::read(u64 lba, u32 n, void* buffer) {
    n = clip(lba, n);
    return n ? inner->read(start + lba, n, buffer) : 0;
}

u32 RangeBlockDev::writeShared(u64 lba, u32 n, u32 byteOffset) {
    if (!writable) return 0;
    n = clip(lba, n);
    return n ? inner->writeShared(start + lba, n, byteOffset) : 0;
}

u32 RangeBlockDev::write(u64 lba, u32 n, const void* buffer) {
    if (!writable) return 0;
    n = clip(lba, n);
    return n ? inner->write(start + lba, n, buffer) : 0;
}
