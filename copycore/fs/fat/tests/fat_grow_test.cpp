// The shared growth rule, the relocation plan and its record, FAT32
// formatting edge cases and the resize's refusals and failures.
#include <gtest/gtest.h>
#include "copycore/fs/fat/FATDefragScheme.h"
#include "copycore/fs/fat/FATFileSystem.h"
#include "copycore/fs/fat/FATFormat.h"
#include "copycore/tags/TaggedObject.h"
#include "platform/blockdevsvc/FaultBlockDev.h"
#include "platform/blockdevsvc/FileBlockDev.h"
#include "platform/blockdevsvc/MemBlockDev.h"
#include "platform/ondisk/FATFsInfo.h"
#include "platform/system/Mem.h"
#include "tests/support/TestSupport.h"
#include "platform/ondisk/FATBootSector.h"

namespace {

// With 512 root entries of 32 bytes the fixed root takes 32 sectors. fat16(4, 131072, 128) thus
// has its FATs at sectors 4 and 132, the root at 260 and the data at 292, which leaves 32695
// clusters.
FATGeometry fat16(u32 spc, u32 total, u32 fatSize, u32 reserved = 4) {
    FATGeometry g;
    g.bytesPerSector = 512;
    g.sectorsPerCluster = spc;
    g.reservedSectors = reserved;
    g.fatCount = 2;
    g.fatSize = fatSize;
    g.rootEntries = 512;
    g.totalSectors = total;
    return g;
}

// Differs from the FAT16 helper by having no fixed root, so the data starts right after the second
// FAT.
FATGeometry fat32(u32 spc, u32 total, u32 fatSize, u32 reserved = 32) {
    FATGeometry g = fat16(spc, total, fatSize, reserved);
    g.rootEntries = 0;
    return g;
}

TEST(FatGrowthRule, KindsAndRefusals) {
    // FAT16, 4 sectors per cluster: 131072 sectors, FAT of 128 sectors.
    FATGeometry f16 = fat16(4, 131072, 128);
    // The refused layouts are built to break one condition. fat16(4, 8000, 6) has 1988 clusters, a
    // FAT12 count. fat16(1, 80000, 320) has 79324, too many for a FAT16, yet keeps a fixed root.
    // At 8 sectors per cluster, 0x90000000 sectors would make about 0x12000000 clusters. A FAT of
    // 100 sectors holds 12800 entries for 131043 clusters.
    struct Case {
        const char* what;
        FATGeometry g;
        u64 target;
        FATGrowthKind kind;
    } cases[] = {
        {"same size", f16, 131072, FAT_GROW_NONE},
        {"smaller", f16, 100000, FAT_GROW_NONE},
        {"below the row's bound", f16, 262143, FAT_GROW_FAT16},
        {"at the bound, FAT32 would have too few clusters", f16, 262144, FAT_GROW_FAT16},
        {"past the bound", f16, 300000, FAT_GROW_TO_FAT32},
        {"FAT12", fat16(4, 8000, 6), 20000, FAT_GROW_NONE},
        {"cluster size outside the FAT16 table", fat16(1, 40000, 160), 60000, FAT_GROW_NONE},
        {"fixed root with a FAT32 cluster count", fat16(1, 80000, 320), 90000, FAT_GROW_NONE},
        {"FAT32 with few clusters stays FAT32", fat32(1, 66600, 517), 80000, FAT_GROW_FAT32},
        {"FAT32 to 2^32 sectors and beyond", fat32(64, 8388608, 1024), 1ull << 40, FAT_GROW_FAT32},
        {"more than 0x10000000 clusters", fat32(8, 1048576, 1024), 0x90000000ull, FAT_GROW_NONE},
        {"FAT not covering its clusters", fat32(8, 1048576, 100), 2097152, FAT_GROW_NONE},
    };
    for (const Case& c : cases) {
        FATGrowth r = growFATLayout(c.g, c.target);
        EXPECT_EQ(r.kind, c.kind) << c.what;
        if (r.kind == FAT_GROW_NONE) continue;
        // Every grown layout keeps its type's cluster bounds and covers its clusters.
        u32 perSector = r.kind == FAT_GROW_FAT16 ? 256 : 128;
        // The 2 stands for the first two FAT entries, which belong to no cluster but take up room
        // in the table.
        EXPECT_LE(u64(r.newClusterCount) + 2, u64(r.newFatSize) * perSector) << c.what;
        // Both helpers set two FAT copies, hence the fixed factor. The root is rounded up to whole
        // sectors: 512 entries give 32, and none give 0.
        EXPECT_EQ(r.newFirstDataSector, r.newReserved + 2ull * r.newFatSize + (r.newRootEntries * 32 + 511) / 512)
            << c.what;
        EXPECT_LE(u64(r.newFirstDataSector) + u64(r.newClusterCount) * c.g.sectorsPerCluster, r.newSize) << c.what;
        // The new size may stay below the target, when the cluster limit or the 32-bit sector
        // count stops it, but must not pass it.
        EXPECT_LE(u64(r.newSize), c.target) << c.what;
        if (r.kind == FAT_GROW_FAT16) EXPECT_LE(r.newClusterCount, FAT16_MAX_CLUSTERS) << c.what;
        else EXPECT_GE(r.newClusterCount, r.kind == FAT_GROW_TO_FAT32 ? 65525u : c.g.clusterCount()) << c.what;
        EXPECT_LE(r.newClusterCount, FAT32_MAX_CLUSTERS) << c.what;
    }
    // The boot sector's sector count has 32 bits, so a target of 2^40 is cut to the largest value
    // that fits. At 64 sectors per cluster that is about 67 million clusters, still within FAT32's
    // limit.
    EXPECT_EQ(growFATLayout(fat32(64, 8388608, 1024), 1ull << 40).newSize, 0xFFFFFFFFu);
    // Converted: 32 reserved sectors, no root entries.
    FATGrowth conv = growFATLayout(f16, 300000);
    EXPECT_EQ(conv.newReserved, 32u);
    EXPECT_EQ(conv.newRootEntries, 0u);
}

TEST(FatGrowthRule, Fat16NeverReachesTheFat32ClusterCount) {
    // 64 sectors per cluster just below the row's bound of 4194304.
    FATGrowth r = growFATLayout(fat16(64, 409600, 32, 64), 4194303);
    ASSERT_EQ(r.kind, FAT_GROW_FAT16);
    EXPECT_LE(r.newClusterCount, FAT16_MAX_CLUSTERS);
    EXPECT_LT(r.newSize, 4194303u);
}

TEST(FatPlan, MapsEachRegion) {
    // The source has its reserved area at 0 to 31, FAT copy 0 at 32 to 631, copy 1 at 632 to 1231
    // and the data from 1232.
    FATGeometry g = fat32(8, 614400, 600);
    Ref<FATDefragScheme> plan = FATDefragScheme::create(g, 1228800);
    FATGrowth r = plan->growth();
    ASSERT_EQ(r.kind, FAT_GROW_FAT32);
    u32 growth = r.newFatSize - 600;
    ASSERT_GT(growth, 0u);
    SectorShift s = plan->mapSector(0);
    EXPECT_EQ(s.delta, 0u);
    EXPECT_EQ(s.count, 32u);
    // The count runs from the sector asked for to the end of its region: 32 - 10 = 22. In the same
    // way 632 - 37 = 595 and 1232 - 639 = 593 below.
    EXPECT_EQ(plan->mapSector(10).count, 22u);
    s = plan->mapSector(32 + 5);
    EXPECT_EQ(s.delta, 0u);
    EXPECT_EQ(s.count, 595u);
    s = plan->mapSector(32 + 600 + 7);
    // The second copy moves by the room the first one gains, and the data by the room both gain.
    EXPECT_EQ(s.delta, growth);
    EXPECT_EQ(s.count, 593u);
    s = plan->mapSector(32 + 1200);
    EXPECT_EQ(s.delta, 2u * growth);
    // The data region has no end in the plan, so its count is the largest value and a copy loop
    // must limit the piece itself.
    EXPECT_EQ(s.count, ALL_ONES64);
    EXPECT_EQ(plan->mapSector(ALL_ONES64).delta, 2u * growth);

    // FAT16 turning FAT32: the FAT copies also move by the reserved growth,
    // and the root region lands just before the new data region.
    FATGeometry f16 = fat16(4, 131072, 128);
    Ref<FATDefragScheme> conv = FATDefragScheme::create(f16, 300000);
    FATGrowth c = conv->growth();
    ASSERT_EQ(c.kind, FAT_GROW_TO_FAT32);
    // The reserved area grows from 4 to 32 sectors, and this pushes everything behind it by 28.
    EXPECT_EQ(conv->mapSector(4).delta, 28u);
    EXPECT_EQ(conv->mapSector(4 + 128).delta, 28u + (c.newFatSize - 128));
    u64 rootStart = 4 + 256;
    // The old root of 32 sectors is set down in the last 32 sectors of the new second FAT, ending
    // where the data begins. A resize must therefore take the root out of there before that part
    // of the FAT can be used.
    EXPECT_EQ(rootStart + conv->mapSector(rootStart).delta, 32 + 2ull * c.newFatSize - 32);
    EXPECT_EQ(rootStart + 32 + conv->mapSector(rootStart + 32).delta, c.newFirstDataSector);
}

TEST(FatPlan, NoGrowthMovesNothing) {
    FATGeometry g = fat32(8, 614400, 600);
    // A limit equal to the volume's size, one below it and zero must give the same plan: one shift
    // of 0 for the whole device.
    for (u64 limit : {u64(614400), u64(300000), u64(0)}) {
        Ref<FATDefragScheme> plan = FATDefragScheme::create(g, limit);
        for (u64 s : {u64(0), u64(40), u64(100000)}) {
            SectorShift m = plan->mapSector(s);
            EXPECT_EQ(m.delta, 0u);
            EXPECT_EQ(m.count, ALL_ONES64);
        }
    }
    Ref<MemBlockDev> dev = MemBlockDev::create(1000);
    EXPECT_FALSE(FATDefragScheme::create(g, 614400)->apply(dev, nullptr));
    EXPECT_TRUE(FATDefragScheme::create(g, 300000)->apply(dev, nullptr));
    EXPECT_EQ(FATDefragScheme::createEmpty()->mapSector(5).count, ALL_ONES64);
}

TEST(FatPlan, FromBootSectorChecksItsValues) {
    // Holds just the fields a plan is computed from, without a boot signature, so the refusals
    // below come from these values. They describe the volume used in MapsEachRegion.
    u8 b[512] = {};
    putLE16(b + FATBootSector::BYTES_PER_SECTOR, 512);
    b[FATBootSector::SECTORS_PER_CLUSTER] = 8;
    putLE16(b + FATBootSector::RESERVED_SECTORS, 32);
    b[FATBootSector::FAT_COUNT] = 2;
    putLE32(b + FATBootSector::TOTAL_SECTORS_32, 614400);
    putLE32(b + FATBootSector::FAT_SIZE_32, 600);
    Ref<FATDefragScheme> plan = FATDefragScheme::fromBootSector(0, 0, 1228800, b);
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->growth().kind, FAT_GROW_FAT32);
    // A limit the cluster size can't reach gives null here, whereas a stored record with the same
    // limit is read back as a plan that moves nothing.
    EXPECT_FALSE(FATDefragScheme::fromBootSector(0, 0, 0x90000000ull, b));
    // A cluster must be a power of two sectors, which 3 is not.
    b[FATBootSector::SECTORS_PER_CLUSTER] = 3;
    EXPECT_FALSE(FATDefragScheme::fromBootSector(0, 0, 1228800, b));
    // The valid value is put back first, so that the next refusal has the sector size as its one
    // cause.
    b[FATBootSector::SECTORS_PER_CLUSTER] = 8;
    putLE16(b + FATBootSector::BYTES_PER_SECTOR, 256);
    EXPECT_FALSE(FATDefragScheme::fromBootSector(0, 0, 1228800, b));
}

// Gives the record as raw bytes, so tests can look at offsets, damage fields and compare two plans
// exactly.
std::string recordOf(const Ref<TaggedObject>& obj) {
    Ref<MemOutStrm> out = MemOutStrm::create();
    EXPECT_TRUE(writeTagged(out, obj));
    return out->text();
}

TEST(FatPlan, RecordRoundTripsAndIsRecomputedOnRead) {
    Ref<FATDefragScheme> plan = FATDefragScheme::create(fat16(4, 131072, 128), 300000);
    std::string rec = recordOf(plan);
    // Eight bytes of header come first: the four-byte tag, then the payload's length in
    // little-endian order. Payload offsets in the tests below are therefore shifted by 8.
    ASSERT_EQ(rec.size(), 8u + FAT_PLAN_PAYLOAD_BYTES);
    EXPECT_EQ(rec.substr(0, 4), "POFO");
    EXPECT_EQ(getLE32(rec.data() + 4), FAT_PLAN_PAYLOAD_BYTES);
    const u8* p = reinterpret_cast<const u8*>(rec.data() + 8);
    EXPECT_EQ(getLE32(p + 0), 4u);
    EXPECT_EQ(getLE64(p + 28), 300000u);
    // The growth of the reserved area is stored as a difference: 32 - 4 = 28.
    EXPECT_EQ(getLE32(p + 48), 28u);  // reserved growth
    EXPECT_EQ(getLE32(p + 52), 0u);   // no fixed root

    // Stored layout values that disagree are replaced by the recomputed ones.
    std::string tampered = rec;
    putLE32(&tampered[8 + 44], 0x7FFFFFFF);
    Ref<TaggedObject> back;
    Ref<MemInStrm> in = MemInStrm::create(tampered.data(), u32(tampered.size()));
    ASSERT_TRUE(readTagged(in, &back));
    ASSERT_EQ(back->typeTag(), TAG_OFOP);
    Ref<FATDefragScheme> read = refCast<FATDefragScheme>(back);
    ASSERT_TRUE(read);
    // The altered field at offset 44 is back to its old value once the plan is written again, so
    // the reader can't have kept what was stored.
    EXPECT_EQ(recordOf(read), rec);
    // Samples the reserved area, the first FAT, the second FAT at 200 and the data region, which
    // starts at 292.
    for (u64 s : {u64(0), u64(4), u64(200), u64(300), u64(5000)}) {
        EXPECT_EQ(read->mapSector(s).delta, plan->mapSector(s).delta) << s;
        EXPECT_EQ(read->mapSector(s).count, plan->mapSector(s).count) << s;
    }
}

TEST(FatPlan, UntrustedRecordsAreRefused) {
    std::string rec = recordOf(FATDefragScheme::create(fat32(8, 614400, 600), 1228800));
    struct Damage {
        const char* what;
        u32 offset;
        u32 value;
    } damages[] = {
        {"zero cluster size", 0, 0},
        {"no FATs", 4, 0},
        {"FATs past the volume's end", 16, 0x40000000},
        {"sector size 100", 24, 100},
        {"too many FAT copies", 4, 300},
    };
    for (const Damage& d : damages) {
        std::string bad = rec;
        putLE32(&bad[8 + d.offset], d.value);
        Ref<TaggedObject> back;
        EXPECT_FALSE(readTagged(MemInStrm::create(bad.data(), u32(bad.size())), &back)) << d.what;
        // A refused record still hands back an object. It has to be a plan that moves nothing, so
        // that a caller who goes on with it shifts no sector. In the undamaged plan, sector 700
        // lies in the second FAT and has a finite count.
        ASSERT_TRUE(back) << d.what;
        EXPECT_EQ(refCast<FATDefragScheme>(back)->mapSector(700).count, ALL_ONES64) << d.what;
    }
    // Short payloads, at every length.
    for (u32 n = 8; n < rec.size(); n += 4) {
        std::string cut = rec.substr(0, n);
        // The stored length is changed to match the cut, so the header stays consistent and the
        // reader has to notice that the payload itself lacks fields.
        putLE32(&cut[4], n - 8);
        Ref<TaggedObject> back;
        EXPECT_FALSE(readTagged(MemInStrm::create(cut.data(), u32(cut.size())), &back)) << n;
    }
    // A limit far past the cluster size's reach moves nothing.
    std::string huge = rec;
    putLE64(&huge[8 + 28], 0x90000000ull);
    Ref<TaggedObject> back;
    ASSERT_TRUE(readTagged(MemInStrm::create(huge.data(), u32(huge.size())), &back));
    EXPECT_EQ(refCast<FATDefragScheme>(back)->mapSector(5000).count, ALL_ONES64);
}

bool allZero(const Ref<MemBlockDev>& dev) {
    const u8* d = dev->data();
    for (u64 i = 0; i < dev->blockCount() * 512; i++)
        if (d[i]) return false;
    return true;
}

TEST(FatFormat, SizesAndLabels) {
    // One sector less than the smallest volume accepted, 66600. The refusal has to come before the
    // first write, which allZero confirms.
    Ref<MemBlockDev> small = MemBlockDev::create(66599);
    EXPECT_FALSE(formatFat32(small, String::create("X"), true, 0xFFFFFFFF));
    EXPECT_TRUE(allZero(small));
    testsupport::TempDir dir;
    std::string img = dir.file("v.img");
    ASSERT_TRUE(testsupport::makeSparseFile(img, 4194303ull * 512));
    Ref<BlockDev> fat16Sized = FileBlockDev::create(img, true);
    // For this size, one sector below 2 GiB, the third argument decides: false is refused and true
    // gives a FAT32.
    EXPECT_FALSE(formatFat32(fat16Sized, String::create(""), false, 0xFFFFFFFF));
    ASSERT_TRUE(formatFat32(fat16Sized, String::create("ABCDEFGHIJKLMNOPQRST"), true, 0xFFFFFFFF));
    // Seven sectors reach as far as the backup boot sector at sector 6, which is compared with
    // sector 0 below.
    u8 b[7 * 512];
    ASSERT_TRUE(testsupport::readAt(img, 0, b, sizeof b));
    EXPECT_EQ(b[FATBootSector::SECTORS_PER_CLUSTER], 8);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b + FATBootSector::labelAt(true)), 11), "ABCDEFGHIJK");
    EXPECT_EQ(Mem::compare(b, b + 6 * 512, 512), 0);
    Ref<FATFileSystem> fs = FATFileSystem::checkMount(fat16Sized);
    ASSERT_TRUE(fs);
    EXPECT_EQ(fs->getType(), FS_FAT32);
    EXPECT_FALSE(fs->isDirty());
    EXPECT_EQ(fs->getLabel()->cstr(), std::string("ABCDEFGHIJK"));
    // Free space is counted in sectors. One cluster is taken by the root directory and the others
    // have 8 sectors each.
    EXPECT_EQ(fs->getFreeBlocks(), u64(fs->getClusterCount() - 1) * 8);
    // A cap below the device: the volume covers only that much.
    Ref<MemBlockDev> capped = MemBlockDev::create(200000);
    ASSERT_TRUE(formatFat32(capped, String::create(""), true, 100000));
    // Byte 32 of the boot sector is the 32-bit count of sectors, which must be the cap and not the
    // device's 200000.
    EXPECT_EQ(getLE32(capped->data() + 32), 100000u);
}

TEST(FatFormat, FailedWriteIsReported) {
    // The device is large enough to be formatted, so a false result can come from nothing but the
    // refused write.
    Ref<FaultBlockDev> dev = FaultBlockDev::create(MemBlockDev::create(70000));
    dev->failWrite(40);  // inside FAT copy 0
    EXPECT_FALSE(formatFat32(dev, String::create(""), true, 0xFFFFFFFF));
}

// A FAT32 volume of 70000 sectors on a device of 140000.
Ref<MemBlockDev> formattedDevice() {
    // The device is twice as large as the volume, so there is room to grow. The volume has 1
    // sector per cluster and FATs of 543 sectors, enough for 69504 entries against 68882 clusters,
    // so a small growth fits the FATs as they are.
    Ref<MemBlockDev> dev = MemBlockDev::create(140000);
    EXPECT_TRUE(formatFat32(dev, String::create(""), true, 70000));
    return dev;
}

TEST(FatResize, GrowByOneClusterAddsOneFreeEntry) {
    Ref<MemBlockDev> dev = formattedDevice();
    // The free count is kept in the FSInfo sector, sector 1, hence the 512.
    u32 freeBefore = getLE32(dev->data() + 512 + FATFsInfo::FREE_COUNT);
    {
        Ref<FATFileSystem> fs = FATFileSystem::checkMount(dev);
        ASSERT_TRUE(fs);
        u32 n = fs->getClusterCount();
        // With one sector per cluster, one more sector is exactly one more cluster. The progress
        // pointers may be null.
        ASSERT_TRUE(fs->resize(70001, nullptr, nullptr));
        EXPECT_EQ(fs->getClusterCount(), n + 1);
        EXPECT_EQ(fs->getTotalBlocks(), 70001u);
        EXPECT_EQ(fs->getFatEntry(n + 1), 0u);
    }
    EXPECT_EQ(getLE32(dev->data() + 32), 70001u);
    // The backup boot sector at sector 6 must carry the new size as well, or the two copies would
    // disagree.
    EXPECT_EQ(getLE32(dev->data() + 6 * 512 + 32), 70001u);
    EXPECT_EQ(getLE32(dev->data() + 512 + FATFsInfo::FREE_COUNT), freeBefore + 1);
}

TEST(FatResize, RefusalsWriteNothing) {
    Ref<MemBlockDev> dev = formattedDevice();
    // A copy of the whole device, so that a single changed byte anywhere is noticed at the end.
    std::vector<u8> before(dev->data(), dev->data() + 140000ull * 512);
    Ref<FATFileSystem> fs = FATFileSystem::checkMount(dev);
    ASSERT_TRUE(fs);
    EXPECT_FALSE(fs->resize(70000, nullptr, nullptr));
    EXPECT_FALSE(fs->resize(60000, nullptr, nullptr));
    EXPECT_FALSE(fs->resize(200000, nullptr, nullptr));  // beyond the device
    // Far larger: the FATs would move, but nothing was copied there.
    EXPECT_FALSE(fs->resize(140000, nullptr, nullptr));
    // The mount is dropped before the comparison, so that writes made on closing would be caught
    // too.
    fs = nullptr;
    EXPECT_EQ(Mem::compare(before.data(), dev->data(), before.size()), 0);
}

TEST(FatResize, FailedWriteFailsTheResize) {
    Ref<MemBlockDev> mem = formattedDevice();
    Ref<FaultBlockDev> dev = FaultBlockDev::create(mem);
    // Byte 36 of a FAT32 boot sector is the size of one FAT in sectors. With FATs starting at
    // sector 32, the sector made to fail is the last of copy 0.
    u32 fatSize = getLE32(mem->data() + 36);
    dev->failWrite(32 + fatSize - 1);  // the end of FAT copy 0, cleared by the growth
    Ref<FATFileSystem> fs = FATFileSystem::checkMount(dev);
    ASSERT_TRUE(fs);
    u32 done = 0, total = 0;
    EXPECT_FALSE(fs->resize(70001, &done, &total));
    // Read from the memory device beneath the failing one. The size on disk must still be the old
    // one, so the boot sector may be changed only after the FATs have been cleared.
    EXPECT_EQ(getLE32(mem->data() + 32), 70000u);
}

}  // namespace
