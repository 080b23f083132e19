/*
 * Maps a volume's blocks onto its partition by adding start, within two bounds: count, up to which
 * read() answers, and limit, the partition's real end, which writes and shared transfers must not
 * pass.
 */
#include "ShrinkView.h"
#include <algorithm>

Ref<ShrinkView> ShrinkView::create(const Ref<BlockDev>& inner, u64 start, u64 partitionBlocks, u64 shownBlocks) {
    if (!inner || partitionBlocks == 0) return nullptr;
    u64 total = inner->blockCount();
    // Subtracting keeps the check right where start + partitionBlocks would overflow.
    if (start >= total || partitionBlocks > total - start) return nullptr;
    return Ref<ShrinkView>(new ShrinkView(inner, start, partitionBlocks, std::max(partitionBlocks, shownBlocks)));
}

u32 ShrinkView::read(u64 lba, u32 n, void* buffer) {
    if (lba >= count || n > count - lba || !buffer) return 0;
    u32 bs = blockSize();
    // With limit 100 and count 200, reading 5 blocks from 98 takes 2 from the device and fills 3
    // with zeros.
    u32 in = lba < limit ? u32(std::min<u64>(n, limit - lba)) : 0;
    if (in && inner->read(start + lba, in, buffer) != in) return 0;
    if (in < n) Mem::fill(static_cast<u8*>(buffer) + u64(in) * bs, u64(n - in) * bs, 0);
    return n;
}

u32 ShrinkView::readShared(u64 lba, u32 n, u32 byteOffset) {
    // Shared transfers serve copies, which never look past the partition.
    return inside(lba, n) && n ? inner->readShared(start + lba, n, byteOffset) : 0;
}

u32 ShrinkView::write(u64 lba, u32 n, const void* buffer) {
    return inside(lba, n) && n ? inner->write(start + lba, n, buffer) : 0;
}

u32 ShrinkView::writeShared(u64 lba, u32 n, u32 byteOffset) {
    return inside(lba, n) && n ? inner->writeShared(start + lba, n, byteOffset) : 0;
}
