// MbrHelper on drives held in memory: the table steps, the boot-code patch,
// the cell walk of the boot configuration store, removeMediaDirect and the
// wipe of a single partition.
#include <gtest/gtest.h>
#include <vector>
#include "copycore/mbrhelper/BcdCells.h"
#include "copycore/mbrhelper/MbrHelper.h"
#include "platform/blockdevsvc/MemBlockDev.h"
#include "platform/system/Mem.h"
#include "tests/support/TableSectors.h"

namespace {
constexpr u64 ALL = ALL_ONES64;

using testsupport::putTableEntry;

// 20,000,000 sectors (sparse in spirit: only touched sectors matter), two primaries.
Ref<MemBlockDev> twoPartitionDisk(u64 sectors = 40000) {
    Ref<MemBlockDev> d = MemBlockDev::create(sectors);
    putTableEntry(d->data(), 0, 0x07, 2048, 16384);
    putTableEntry(d->data(), 1, 0x0C, 18432, 16384);
    putLE32(d->data() + PartitionEntry::DISK_SIGNATURE_OFFSET, 0xCAFEF00D);
    return d;
}

Ref<Medium> medium(const Ref<MemBlockDev>& d, u64 offset) { return Ref<Medium>(new Medium(d, offset, nullptr)); }

const u8* entry(const Ref<MemBlockDev>& d, u32 slot) { return PartitionEntry::slotIn(d->data(), slot); }

TEST(MbrHelperProcess, RefusedTargetsGiveAnAllFalseRecordAndWriteNothing) {
    Ref<MemBlockDev> d = twoPartitionDisk();
    std::vector<u8> before(d->data(), d->data() + 512);
    MbrHelperOptions o;
    o.adjustPartitionType = 1;
    o.partitionType = 0x17;
    o.newSize = 77;
    // No partition starts at 5000.
    MbrHelperOptions r = MbrHelper::process(nullptr, medium(d, 5000), o);
    EXPECT_EQ(r.adjustPartitionType, 0);
    EXPECT_EQ(r.partitionType, 0u);
    EXPECT_EQ(r.newSize, 0u);
    EXPECT_EQ(0, Mem::compare(before.data(), d->data(), 512));
    // Flags off: the record comes back as it was.
    MbrHelperOptions off;
    off.partitionType = 0x42;
    off.heads[1] = 9;
    r = MbrHelper::process(nullptr, medium(d, 2048), off);
    EXPECT_EQ(r.partitionType, 0x42u);
    EXPECT_EQ(r.heads[1], 9);
    EXPECT_EQ(0, Mem::compare(before.data(), d->data(), 512));
}

TEST(MbrHelperProcess, PartitionTypeAndShrinkOfThePartitionEntry) {
    Ref<MemBlockDev> d = twoPartitionDisk();
    MbrHelperOptions o;
    o.adjustPartitionType = 1;
    o.partitionType = 0x1C;
    o.resizePartition = 1;
    o.newSize = 10000;
    o.chsIndex = 0;
    o.cylinders[0] = 1024;
    o.heads[0] = 255;
    o.sectorsPerTrack[0] = 63;
    o.adjustMBRCHS = 1;  // a partition target: refused
    o.changeMBRWinIDAndBCD = 1;
    MbrHelperOptions r = MbrHelper::process(nullptr, medium(d, 18432), o);
    EXPECT_EQ(r.adjustPartitionType, 1);
    EXPECT_EQ(r.resizePartition, 1);
    EXPECT_EQ(r.adjustMBRCHS, 0);
    EXPECT_EQ(r.changeMBRWinIDAndBCD, 0);
    EXPECT_EQ(entry(d, 1)[4], 0x1C);
    EXPECT_EQ(getLE32(entry(d, 1) + 12), 10000u);
    // Last sector 28431 = cylinder 1, head 196, sector 19 on 255/63.
    EXPECT_EQ(entry(d, 1)[5], 196);
    EXPECT_EQ(entry(d, 1)[6], 19);
    EXPECT_EQ(entry(d, 1)[7], 1);
    EXPECT_EQ(entry(d, 0)[4], 0x07);  // the other entry stays

    // Equal or larger sizes and types above 0xFF are refused without a write.
    std::vector<u8> before(d->data(), d->data() + 512);
    o = MbrHelperOptions{};
    o.resizePartition = 1;
    o.newSize = 10000;
    o.adjustPartitionType = 1;
    o.partitionType = 0x100;
    r = MbrHelper::process(nullptr, medium(d, 18432), o);
    EXPECT_EQ(r.resizePartition, 0);
    EXPECT_EQ(r.adjustPartitionType, 0);
    EXPECT_EQ(0, Mem::compare(before.data(), d->data(), 512));
}

TEST(MbrHelperProcess, ShrinkMovesTheNtfsBootSectorCopyIntoTheShrunkPartition) {
    Ref<MemBlockDev> d = twoPartitionDisk();
    u8* boot = d->data() + 2048 * 512;
    Mem::copy("\xEB\x52\x90NTFS    ", boot, 11);
    boot[510] = 0x55;
    boot[511] = 0xAA;
    MbrHelperOptions o;
    o.resizePartition = 1;
    o.newSize = 8000;
    EXPECT_EQ(MbrHelper::process(nullptr, medium(d, 2048), o).resizePartition, 1);
    EXPECT_EQ(0, Mem::compare(d->data() + (2048 + 7999) * 512, boot, 512));
    // Nothing lands past the shrunk entry.
    EXPECT_EQ(d->data()[(2048 + 16383) * 512 + 3], 0);
}

TEST(MbrHelperProcess, ChsValuesAreCappedAt1023_254_63) {
    // A drive beyond 8 GiB whose second partition ends past cylinder 1023.
    Ref<MemBlockDev> d = MemBlockDev::create(20000000);
    putTableEntry(d->data(), 0, 0x07, 63, 1000000);
    putTableEntry(d->data(), 1, 0x07, 17000000, 2000000);
    MbrHelperOptions o;
    o.adjustMBRCHS = 1;
    o.chsIndex = 3;
    o.cylinders[3] = 1245;
    o.heads[3] = 255;
    o.sectorsPerTrack[3] = 63;
    EXPECT_EQ(MbrHelper::process(nullptr, medium(d, ALL), o).adjustMBRCHS, 1);
    const u8 capped[3] = {254, 0xFF, 0xFF};
    EXPECT_EQ(0, Mem::compare(entry(d, 1) + 1, capped, 3));
    EXPECT_EQ(0, Mem::compare(entry(d, 1) + 5, capped, 3));
    const u8 start0[3] = {1, 1, 0};  // sector 63: head 1, sector 1, cylinder 0
    EXPECT_EQ(0, Mem::compare(entry(d, 0) + 1, start0, 3));

    // Geometry with a zero: the step refuses and writes nothing.
    std::vector<u8> before(d->data(), d->data() + 512);
    o.sectorsPerTrack[3] = 0;
    EXPECT_EQ(MbrHelper::process(nullptr, medium(d, ALL), o).adjustMBRCHS, 0);
    EXPECT_EQ(0, Mem::compare(before.data(), d->data(), 512));
}

TEST(MbrHelperProcess, PatchLbaOnlyReplacesTheJumpBytes) {
    Ref<MemBlockDev> d = twoPartitionDisk();
    u8* first = d->data() + 2048 * 512;
    u8* second = d->data() + 18432 * 512;
    const u8 jump[4] = {0x0F, 0x82, 0x3A, 0x00};
    Mem::copy(jump, first + 0xD9, 4);
    second[0xD9] = 0x0F;
    MbrHelperOptions o;
    o.patchLBA = 1;
    EXPECT_EQ(MbrHelper::process(nullptr, medium(d, ALL), o).patchLBA, 1);
    EXPECT_EQ(getLE32(first + 0xD9), 0x90909090u);
    EXPECT_EQ(second[0xD9], 0x0F);
    EXPECT_EQ(second[0xDA], 0);
    // The second partition alone has no jump to patch.
    EXPECT_EQ(MbrHelper::process(nullptr, medium(d, 18432), o).patchLBA, 0);
}

TEST(MbrHelperWipe, RemoveMediaDirectZeroesBlockThreeOfWholeDrivesOnly) {
    Ref<MemBlockDev> d = twoPartitionDisk();
    Mem::fill(d->data() + 512, 4 * 512, 0xAB);
    EXPECT_FALSE(MbrHelper::removeMediaDirect(medium(d, 2048)));
    EXPECT_EQ(d->data()[3 * 512], 0xAB);
    EXPECT_TRUE(MbrHelper::removeMediaDirect(medium(d, ALL)));
    for (u32 b = 1; b < 5; ++b)
        for (u32 i = 0; i < 512; ++i) ASSERT_EQ(d->data()[b * 512 + i], b == 3 ? 0 : 0xAB) << b << " " << i;
}

TEST(MbrHelperWipe, APartitionMediumLosesItsOwnStructuresOnly) {
    Ref<MemBlockDev> d = twoPartitionDisk();
    Mem::fill(d->data() + 2048 * 512, 16384 * 512, 0x5A);
    Mem::fill(d->data() + 18432 * 512, 16384 * 512, 0x5A);
    Mem::fill(d->data() + 34816 * 512, (40000 - 34816) * 512, 0x5A);
    std::vector<u8> mbr(d->data(), d->data() + 512);
    MbrHelper::annihilateDiskStructures(medium(d, 2048));
    EXPECT_EQ(0, Mem::compare(mbr.data(), d->data(), 512));
    // An unrecognised volume: its first 256 blocks.
    EXPECT_EQ(d->data()[2048 * 512], 0);
    EXPECT_EQ(d->data()[(2048 + 255) * 512 + 511], 0);
    EXPECT_EQ(d->data()[(2048 + 256) * 512], 0x5A);
    EXPECT_EQ(d->data()[18432 * 512], 0x5A);
    EXPECT_EQ(d->data()[39999 * 512], 0x5A);
    // A partition medium that names no partition: nothing at all.
    MbrHelper::annihilateDiskStructures(medium(d, 3000));
    EXPECT_EQ(d->data()[3000 * 512], 0x5A);
}

// A store of one regf block and one bin holding the given cells in turn.
struct Store {
    std::vector<u8> bytes = std::vector<u8>(8192, 0);
    u32 at = 4096 + 32;
    Store() {
        Mem::copy("regf", bytes.data(), 4);
        Mem::copy("hbin", bytes.data() + 4096, 4);
        putLE32(bytes.data() + 4096 + 8, 4096);
    }
    u32 cell(s32 size) {
        u32 c = at;
        putLE32(&bytes[c], u32(size));
        at += size < 0 ? 0u - u32(size) : u32(size);
        return c;
    }
    u32 device(u32 signature, u64 offset, s32 size = -96) {
        u32 c = cell(size);
        putLE32(&bytes[c + 0x14], 6);
        putLE32(&bytes[c + 0x1C], 0x48);
        putLE64(&bytes[c + 0x24], offset);
        putLE32(&bytes[c + 0x38], 1);
        putLE32(&bytes[c + 0x3C], signature);
        return c;
    }
    void rest() {
        if (at < 8192) putLE32(&bytes[at], 8192 - at);
    }
    u32 sig(u32 c) const { return getLE32(&bytes[c + 0x3C]); }
    u64 off(u32 c) const { return getLE64(&bytes[c + 0x24]); }
    bool scan(u32 oldSig, u32 newSig, u64 oldOff, u64 newOff) {
        return scanBcdCells(bytes.data(), u32(bytes.size()), oldSig, newSig, oldOff, newOff);
    }
};

TEST(BcdCells, DeviceCellsArePatchedBySignatureAndOffset) {
    Store s;
    s.cell(-24);
    u32 a = s.device(0x11223344, 1048576);
    u32 b = s.device(0x11223344, 2 * 1048576);
    u32 other = s.device(0x99999999, 1048576);
    u32 wrongSize = s.device(0x11223344, 1048576, -104);
    s.rest();
    EXPECT_TRUE(s.scan(0x11223344, 0xABCD0001, 1048576, 5 * 1048576));
    EXPECT_EQ(s.sig(a), 0xABCD0001u);
    EXPECT_EQ(s.off(a), 5u * 1048576);
    EXPECT_EQ(s.sig(b), 0x11223344u);
    EXPECT_EQ(s.sig(other), 0x99999999u);
    EXPECT_EQ(s.sig(wrongSize), 0x11223344u);
    // (0, 0): every remaining cell of the old signature, whatever its offset.
    EXPECT_TRUE(s.scan(0x11223344, 0xABCD0001, 0, 0));
    EXPECT_EQ(s.sig(b), 0xABCD0001u);
    EXPECT_EQ(s.off(b), 2u * 1048576);
    EXPECT_FALSE(s.scan(0x11223344, 0xABCD0001, 0, 0));
    // Old signature 0 matches any signature.
    EXPECT_TRUE(s.scan(0, 7, 1048576, 0));
    EXPECT_EQ(s.sig(other), 7u);
}

TEST(BcdCells, DamagedStoresAreWalkedNoFurtherThanTheirCells) {
    struct Case {
        const char* what;
        s32 before;  // size of a cell in front of the device cell
        bool patched;
    };
    const Case cases[] = {
        {"allocated cell", -16, true},        {"free cell", 16, true},
        {"zero size ends the bin", 0, false}, {"smallest 32-bit value", s32(0x80000000u), false},
        {"size below 8", -4, false},          {"size not a multiple of 8", -20, false},
        {"size past the bin", -8000, false},
    };
    for (const Case& c : cases) {
        Store s;
        u32 first = s.cell(c.before);
        if (c.before == 0 || c.before == s32(0x80000000u) || c.before == -4 || c.before == -8000) s.at = first + 16;
        u32 d = s.device(0x1234, 512);
        s.rest();
        EXPECT_EQ(s.scan(0x1234, 0x5678, 512, 0), c.patched) << c.what;
        EXPECT_EQ(s.sig(d), c.patched ? 0x5678u : 0x1234u) << c.what;
    }
    // No "regf", no bin header, a store of one block: nothing changes.
    Store s;
    u32 d = s.device(0x1234, 512);
    s.rest();
    std::vector<u8> saved = s.bytes;
    s.bytes[0] = 'x';
    EXPECT_FALSE(s.scan(0x1234, 1, 0, 0));
    s.bytes = saved;
    s.bytes[4096] = 'x';
    EXPECT_FALSE(s.scan(0x1234, 1, 0, 0));
    s.bytes = saved;
    EXPECT_FALSE(scanBcdCells(s.bytes.data(), 4096, 0x1234, 1, 0, 0));
    EXPECT_FALSE(scanBcdCells(s.bytes.data(), 8191, 0x1234, 1, 0, 0));
    EXPECT_EQ(s.sig(d), 0x1234u);
}
}  // namespace
