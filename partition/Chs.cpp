// CHS values of table entries: checking them against a drive's geometry and
// recomputing them for another.
#include "ModelEnv.h"
#include "PartitionImpl.h"
#include "PartitionLog.h"

namespace {
struct Chs {
    u32 head, sector, cylinder;
};

// The second byte holds the sector in its low six bits and cylinder bits 8 and 9 in its top two.
// FE FF FF gives head 254, sector 63 and cylinder 768 + 255 = 1023.
Chs decode(const u8* t) { return {t[0], u32(t[1] & 0x3F), (u32(t[1] & 0xC0) << 2) | t[2]}; }

bool isTriple(const u8* t, u8 a, u8 b, u8 c) { return t[0] == a && t[1] == b && t[2] == c; }

// True when (C * K + h) * S + s - 1 equals lba for some candidate C and K (32-bit).
bool fits(const Chs& v, u32 lba, u32 sectors, const u32* cyls, u32 nCyls, const u32* heads) {
    for (u32 i = 0; i < nCyls; ++i)
        for (u32 k = 0; k < 7; ++k)
            if ((cyls[i] * heads[k] + v.head) * sectors + v.sector - 1 == lba) return true;
    return false;
}
}

bool chsValuesFit(const Ref<Disk>& disk, const PartitionEntry& e, u32) {
    DiskGeometry g = disk->getGeometry();
    u32 h = g.heads, s = g.sectorsPerTrack;
    // Head counts to try: the drive's own, two common ones and multiples of it, each cut to eight
    // bits. For 16 heads this gives 16, 16, 255, 32, 64, 128 and 0.
    u32 heads[7] = {h & 0xFF, 16, 255, (2 * h) & 0xFF, (4 * h) & 0xFF, (8 * h) & 0xFF, (16 * h) & 0xFF};

    bool startFits = true, endFits = true;
    const u8* st = e.chsStart;
    const u8* en = e.chsEnd;
    // These triples are fixed markers, not positions, so no arithmetic is tried on them and
    // startFits stays true.
    bool skipStart = isTriple(st, 0x0F, 0xFF, 0xFF) || isTriple(st, 0x0E, 0xFF, 0xFF) ||
                     isTriple(st, 0x00, 0xC1, 0xFF) || isTriple(st, 0xFF, 0xFF, 0xFF) ||
                     isTriple(st, 0x0F, 0xFF, 0xEF) || isTriple(en, 0xEF, 0xFF, 0xFF);
    if (!skipStart) {
        Chs v = decode(st);
        u32 c = v.cylinder;
        // The field has only ten bits, so larger cylinders are tried by adding multiples of 1024
        // back: cylinder 2000 is stored as 976, and 976 + 1024 finds it. 1022 and 1023 stand for
        // capped values.
        u32 cyls[8] = {c, 1022, 1023, c + 1024, c + 2048, c + 4096, c + 8192, c + 16384};
        startFits = fits(v, e.start, s, cyls, 8, heads);
    }
    if (!isTriple(en, 0x0F, 0xFF, 0xFF) && !isTriple(en, 0xFF, 0xFF, 0xFF)) {
        Chs v = decode(en);
        u32 c = v.cylinder;
        u32 cyls[10] = {c, 2 * c, 4 * c, 1022, 1023, c + 1024, c + 2048, c + 4096, c + 8192, c + 16384};
        // The end triple names the last block of the partition, not the one after it: start 63
        // with 1000 blocks must match 1062.
        endFits = fits(v, e.start + e.count - 1, s, cyls, 10, heads);
    }
    CharPrinter& out = *partitionLog();
    if (!startFits) out.str(diskmodel::traceSource()).str(" : ").num(406).endl();
    if (!startFits || !endFits) out.str(diskmodel::traceSource()).str(" : ").num(435).endl();
    return startFits && endFits;
}

void PartitionImpl::fillChs(u32, u32 heads, u32 sectorsPerTrack, u32 offset) {
    // Without a geometry there are no CHS values to compute.
    if (heads == 0 || sectorsPerTrack == 0) return;
    // The offset shifts both ends alike.
    PartitionEntry::encodeChs(entry_.start + offset, heads, sectorsPerTrack, entry_.chsStart);
    PartitionEntry::encodeChs(entry_.start + entry_.count - 1 + offset, heads, sectorsPerTrack, entry_.chsEnd);
}

u64 DiskGeometry::cylinderOf(u64 lba) const {
    u64 perCylinder = u64(heads) * sectorsPerTrack;
    if (perCylinder == 0) return 0;
    // Blocks beyond 32 bits count as the last 32-bit one. With 255 heads and 63 sectors a cylinder
    // has 16065 blocks, so block 16065 is in cylinder 1.
    return (lba < 0xFFFFFFFFull ? lba : 0xFFFFFFFFull) / perCylinder;
}

u64 DiskGeometry::sectorOf(u64 lba) const {
    u64 perCylinder = u64(heads) * sectorsPerTrack;
    if (perCylinder == 0) return 0;
    // CHS sectors count from 1: with 63 sectors per track, block 62 is sector 63 and block 63 is
    // sector 1 again.
    return (lba % perCylinder) % sectorsPerTrack + 1;
}
