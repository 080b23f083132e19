/*
 * Moves block numbers up by start and passes each transfer on at full length; a read-only view
 * refuses writes before the device is reached. The transfers all go through place, and a block it
 * rejects gives a count of 0.
 */
#include "OffsetBlockDev.h"

Ref<OffsetBlockDev> createOffsetBlockDev(const Ref<BlockDev>& device, bool writable, u64 start, u64 length) {
    if (!device) return nullptr;
    if (start == ALL_ONES64) start = 0;
    u64 total = device->blockCount();
    u64 rest = start < total ? total - start : 0;
    // On 32 blocks, start 4 with length 8 gives 8, and start 40 gives 0.
    u64 count = length < rest ? length : rest;
    return Ref<OffsetBlockDev>(new OffsetBlockDev(device, writable, start, count));
}

bool OffsetBlockDev::place(u64 lba, u64* out) const {
    // The identify request keeps its special block number.
    if (lba == BlockDev::IDENTIFY_LBA) {
        *out = lba;
        return true;
    }
    // Tested before the addition, whose u64 sum would otherwise wrap to a low device block.
    if (lba > ALL_ONES64 - start) return false;
    *out = start + lba;
    return true;
}

u32 OffsetBlockDev::readShared(u64 lba, u32 n, u32 byteOffset) {
    u64 b;
    return place(lba, &b) ? inner->readShared(b, n, byteOffset) : 0;
}

u32 OffsetBlockDev::read(u64 lba, u32 n, void* buffer) {
    u64 b;
    return place(lba, &b) ? inner->read(b, n, buffer) : 0;
}

u32 OffsetBlockDev::writeShared(u64 lba, u32 n, u32 byteOffset) {
    u64 b;
    if (!writable || !place(lba, &b)) return 0;
    return inner->writeShared(b, n, byteOffset);
}

u32 OffsetBlockDev::write(u64 lba, u32 n, const void* buffer) {
    u64 b;
    if (!writable || !place(lba, &b)) return 0;
    return inner->write(b, n, buffer);
}
