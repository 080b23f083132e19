/*
 * Maps block numbers of a view onto the underlying device. Each transfer goes through place, which
 * shifts the block number and, in a clipped view, shortens the count; the inner device then does
 * the work and its result is returned unchanged. Writes on a read-only view return 0 before place
 * is asked.
 */
#include "RangeBlockDev.h"

namespace {
u64 countWithin(const Ref<BlockDev>& inner, u64 start, u64 length) {
    u64 total = inner->blockCount();
    u64 rest = start < total ? total - start : 0;
    return length < rest ? length : rest;
}
}

// count is computed from this->start, where all ones has already become 0, so start must stay
// declared before count in the class.
RangeBlockDev::RangeBlockDev(const Ref<BlockDev>& inner, bool writable, u64 start, u64 length, bool clipped)
    : BlockDevForwarder(inner),
      writable(writable ? 1 : 0),
      clipped(clipped ? 1 : 0),
      start(start == ALL_ONES64 ? 0 : start),
      count(countWithin(inner, this->start, length)) {}

Ref<RangeBlockDev> RangeBlockDev::create(const Ref<BlockDev>& inner, bool writable, u64 start, u64 length,
                                         bool clipped) {
    if (!inner) return nullptr;
    return Ref<RangeBlockDev>(new RangeBlockDev(inner, writable, start, length, clipped));
}

bool RangeBlockDev::place(u64 lba, u32& n, u64* at) const {
    if (clipped) {
        if (lba >= count) return false;
        if (u64(n) > count - lba) n = u32(count - lba);
        *at = start + lba;
        return n != 0;
    }
    // The identify request keeps its special block number.
    if (lba == BlockDev::IDENTIFY_LBA) {
        *at = lba;
        return true;
    }
    // Refuses a sum that would wrap round to a low block of the device.
    if (lba > ALL_ONES64 - start) return false;
    *at = start + lba;
    return true;
}

u32 RangeBlockDev::readShared(u64 lba, u32 n, u32 byteOffset) {
    u64 at;
    // place runs before the inner call, so n is already cut and at is set when they are passed on.
    return place(lba, n, &at) ? inner->readShared(at, n, byteOffset) : 0;
}

u32 RangeBlockDev::read(u64 lba, u32 n, void* buffer) {
    u64 at;
    return place(lba, n, &at) ? inner->read(at, n, buffer) : 0;
}

u32 RangeBlockDev::writeShared(u64 lba, u32 n, u32 byteOffset) {
    u64 at;
    return writable && place(lba, n, &at) ? inner->writeShared(at, n, byteOffset) : 0;
}

u32 RangeBlockDev::write(u64 lba, u32 n, const void* buffer) {
    u64 at;
    return writable && place(lba, n, &at) ? inner->write(at, n, buffer) : 0;
}
