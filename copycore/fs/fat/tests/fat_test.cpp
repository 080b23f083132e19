// The FAT driver on small volumes built byte by byte in memory.
#include <gtest/gtest.h>
#include "copycore/log/tests/LogCapture.h"
#include "copycore/fs/fat/FATDefragScheme.h"
#include "copycore/fs/fat/FATDir.h"
#include "copycore/fs/fat/FATStream.h"
#include "copycore/log/Logger.h"
#include "platform/blockdevsvc/FaultBlockDev.h"
#include "platform/blockdevsvc/MemBlockDev.h"
#include "platform/system/Mem.h"
#include "platform/textio/StdIO.h"
#include "platform/ondisk/FATBootSector.h"
#include "platform/ondisk/FATDirectoryEntry.h"

namespace {

// The defaults give a FAT12 volume of 4029 sectors: 1 reserved, two FATs of 12, 4 for the 64 root
// entries and 4000 one-sector clusters. Data therefore starts at sector 29. Tests change single
// fields, and must then keep `fatSize` large enough for `clusters`, or the mount is refused.
struct Geometry {
    u32 bps = 512, spc = 1, reserved = 1, fats = 2, rootEntries = 64, fatSize = 12, clusters = 4000;
};

// A FAT12/16 volume: boot sector, media entries, empty root.
Ref<MemBlockDev> makeVolume(const Geometry& g, u64 extraBlocks = 0) {
    // Rounds up to whole sectors: 64 entries of 32 bytes are 2048 bytes, so 4 sectors.
    u32 rootSectors = (g.rootEntries * 32 + g.bps - 1) / g.bps;
    u64 total = g.reserved + u64(g.fats) * g.fatSize + rootSectors + u64(g.clusters) * g.spc;
    // The device's block size stays 512 whatever `bps` says, and the byte offsets of the FATs
    // below count in 512 too.
    Ref<MemBlockDev> dev = MemBlockDev::create(total + extraBlocks, 512);
    u8* b = dev->data();
    b[0] = 0xEB;
    b[1] = 0x3C;
    b[2] = 0x90;
    Mem::copy("MSWIN4.1", b + FATBootSector::OEM_NAME, 8);
    putLE16(b + FATBootSector::BYTES_PER_SECTOR, u16(g.bps));
    b[FATBootSector::SECTORS_PER_CLUSTER] = u8(g.spc);
    putLE16(b + FATBootSector::RESERVED_SECTORS, u16(g.reserved));
    b[FATBootSector::FAT_COUNT] = u8(g.fats);
    putLE16(b + FATBootSector::ROOT_ENTRIES, u16(g.rootEntries));
    // A sector count that does not fit 16 bits goes into the 32-bit field instead, as the format
    // demands.
    if (total < 0x10000) putLE16(b + FATBootSector::TOTAL_SECTORS_16, u16(total));
    else putLE32(b + FATBootSector::TOTAL_SECTORS_32, u32(total));
    b[FATBootSector::MEDIA] = 0xF8;
    putLE16(b + FATBootSector::FAT_SIZE_16, u16(g.fatSize));
    putLE32(b + FATBootSector::serialAt(false), 0xCAFEF00D);
    // 19 bytes in one copy: the 11-character label, then the 8-character type text. The text says
    // FAT12 even for larger volumes, so a driver that trusted it would fail the probe test below.
    Mem::copy("NO NAME    FAT12   ", b + FATBootSector::labelAt(false), 19);
    putLE16(b + FATBootSector::SIGNATURE_OFFSET, FATBootSector::SIGNATURE);
    // Each FAT copy starts with the two reserved entries, the media byte followed by set bits.
    // They take 3 bytes with 12-bit entries and 4 with 16-bit ones, hence the extra byte from 4085
    // clusters on.
    for (u32 i = 0; i < g.fats && g.fatSize; i++) {
        u8* fat = b + (g.reserved + i * g.fatSize) * 512;
        fat[0] = 0xF8;
        fat[1] = 0xFF;
        fat[2] = 0xFF;
        if (g.clusters >= 4085) fat[3] = 0xFF;
    }
    return dev;
}

// The result is null when the volume is refused, which the tests check as a boolean.
Ref<FATFileSystem> mountOf(const Ref<MemBlockDev>& dev) { return FATFileSystem::checkMount(dev); }

// Each case damages a volume that would otherwise mount, so the refusal can only come from the
// patched fields.
TEST(FatMount, UnusableBootSectorsAreRefused) {
    struct Case {
        const char* what;
        Geometry g;
        void (*patch)(u8*);
    };
    // The root case shows the sizes at work: 0xFFF0 entries of 32 bytes need 4095 sectors, more
    // than the whole 4029-sector volume.
    const Case cases[] = {
        {"bytes per sector 0", {}, [](u8* b) { putLE16(b + FATBootSector::BYTES_PER_SECTOR, 0); }},
        {"bytes per sector 300", {}, [](u8* b) { putLE16(b + FATBootSector::BYTES_PER_SECTOR, 300); }},
        {"bytes per sector 8192", {}, [](u8* b) { putLE16(b + FATBootSector::BYTES_PER_SECTOR, 8192); }},
        {"bytes per sector 1024 on a 512-byte device",
         {},
         [](u8* b) { putLE16(b + FATBootSector::BYTES_PER_SECTOR, 1024); }},
        {"sectors per cluster 0", {}, [](u8* b) { b[FATBootSector::SECTORS_PER_CLUSTER] = 0; }},
        {"sectors per cluster 3", {}, [](u8* b) { b[FATBootSector::SECTORS_PER_CLUSTER] = 3; }},
        {"no FATs", {}, [](u8* b) { b[FATBootSector::FAT_COUNT] = 0; }},
        {"no reserved sectors", {}, [](u8* b) { putLE16(b + FATBootSector::RESERVED_SECTORS, 0); }},
        {"FAT size 0",
         {},
         [](u8* b) {
             // Clearing the 16-bit size alone would send a reader to the 32-bit field. In the
             // FAT12/16 layout its bytes overlap the start of the serial number, so it has to be
             // cleared as well to give a size of 0.
             putLE16(b + FATBootSector::FAT_SIZE_16, 0);
             putLE32(b + FATBootSector::FAT_SIZE_32, 0);
         }},
        {"root entries beyond the volume", {}, [](u8* b) { putLE16(b + FATBootSector::ROOT_ENTRIES, 0xFFF0); }},
        {"FATs beyond the device",
         {},
         [](u8* b) {
             // Two FATs of 0xF000 sectors make 122880. The claimed total is raised so that they
             // fit the volume as described, which leaves the real device size as the limit they
             // break.
             putLE16(b + FATBootSector::FAT_SIZE_16, 0xF000);
             putLE32(b + FATBootSector::TOTAL_SECTORS_32, 0xFFFFFF00);
             // The 16-bit total must be 0 for the 32-bit one to count.
             putLE16(b + FATBootSector::TOTAL_SECTORS_16, 0);
         }},
        {"all zero", {}, [](u8* b) { Mem::zero(b, 512); }},
    };
    for (const Case& c : cases) {
        // A fresh volume for each case keeps one patch from adding to the next.
        Ref<MemBlockDev> dev = makeVolume(c.g);
        c.patch(dev->data());
        StdIOCapture out;
        EXPECT_FALSE(mountOf(dev)) << c.what;
    }
}

// The 4002 entries, two reserved ones included, take 6003 bytes. 11 sectors hold 5632 and 12 hold
// 6144, so one sector decides between refusal and mount.
TEST(FatMount, FatTooSmallForItsClustersIsRefusedWithLogLines) {
    Geometry g;
    g.fatSize = 11;  // 4000 12-bit entries need 12 sectors
    LogCapture out;
    EXPECT_FALSE(mountOf(makeVolume(g)));
    EXPECT_NE(out.text().find("FATSize too small"), std::string::npos);
    // The log prints the size in hexadecimal, so 11 appears as B.
    EXPECT_NE(out.text().find("fatsz = B"), std::string::npos) << out.text();
    EXPECT_NE(out.text().find("FAT NOT OK"), std::string::npos);
    // The same geometry with one more sector mounts, which proves that the FAT size was the only
    // obstacle.
    g.fatSize = 12;
    EXPECT_TRUE(mountOf(makeVolume(g)));
}

TEST(FatMount, ProbeTypeByClusterCount) {
    struct Case {
        u32 clusters;
        u32 fatSize;
        s32 type;
    };
    // The counts sit on both sides of each limit: 4084 is the last FAT12 count, 4085 the first
    // FAT16, 65524 the last FAT16 and 65525 the first FAT32. Each FAT size is the smallest that
    // fits, e.g. 4087 entries of 2 bytes need 16 sectors.
    const Case cases[] = {{4084, 12, FS_FAT12}, {4085, 16, FS_FAT16}, {65524, 256, FS_FAT16}, {65525, 512, FS_FAT32}};
    for (const Case& c : cases) {
        Geometry g;
        g.clusters = c.clusters;
        g.fatSize = c.fatSize;
        Ref<MemBlockDev> dev = makeVolume(g);
        FSProbeInfo info;
        ASSERT_TRUE(FATFileSystem::probe(dev->data(), 512, &info)) << c.clusters;
        EXPECT_EQ(info.fsType, c.type) << c.clusters;
        // FAT32 keeps its label and serial at other offsets, while `makeVolume` fills in only the
        // FAT12/16 ones.
        if (c.type != FS_FAT32) {
            EXPECT_EQ(info.label->str(), "NO NAME    ");
            EXPECT_EQ(getLE32(info.serial.data()), 0xCAFEF00Du);
        }
    }
    u8 shortData[89] = {};
    EXPECT_FALSE(FATFileSystem::probe(shortData, sizeof shortData, nullptr));
}

// A 12-bit entry shares a byte with a neighbour, and this one also spans two sectors, so a write
// has to merge nibbles and touch both sectors in both FAT copies.
TEST(FatEntries, Fat12EntryAcrossASectorBoundary) {
    Ref<MemBlockDev> dev = makeVolume(Geometry());
    Ref<FATFileSystem> fs = mountOf(dev);
    ASSERT_TRUE(fs);
    // Cluster 341 starts at byte 511 of the FAT: its word straddles sectors 1 and 2.
    ASSERT_TRUE(fs->setFatEntry(340, 0x123));
    ASSERT_TRUE(fs->setFatEntry(342, 0x456));
    // Written after both neighbours, so that a write which clobbers the shared nibble or the next
    // byte shows up in the reads below.
    ASSERT_TRUE(fs->setFatEntry(341, 0xABC));
    EXPECT_EQ(fs->getFatEntry(341), 0xABCu);
    EXPECT_EQ(fs->getFatEntry(340), 0x123u);
    EXPECT_EQ(fs->getFatEntry(342), 0x456u);
    // The bytes are examined on the device itself, so pending FAT changes have to be written out
    // first.
    fs->sync();
    const u8* fat0 = dev->data() + 512;
    // The second FAT follows the 1 reserved sector and the 12 of the first, hence sector 13.
    const u8* fat1 = dev->data() + 512 * 13;
    // An odd entry is stored shifted left by 4: 0xABC becomes 0xABC0, low byte first. The low byte
    // 0xC0 takes in the 1 from 0x123 and becomes 0xC1, and 0xAB goes to the next sector.
    EXPECT_EQ(fat0[511], 0xC1);  // low nibble: cluster 340's high nibble
    EXPECT_EQ(fat0[512], 0xAB);
    EXPECT_EQ(Mem::compare(fat0, fat1, 12 * 512), 0) << "FAT copies differ";
    // Clusters are numbered from 2, so the last valid one is count + 1 and this is the first
    // number past the end. Reading it gives an end mark instead of a free entry, and writing it is
    // refused.
    u32 last = fs->getClusterCount() + 2;
    EXPECT_EQ(fs->getFatEntry(last), 0xFF8u);
    EXPECT_FALSE(fs->setFatEntry(last, 0));
}

// Covers a new chain built from fragments, then the three ways an allocation can fail. A failed
// one must leave the FAT as it was.
TEST(FatEntries, AllocationFindsScatteredFreeClusters) {
    Ref<FATFileSystem> fs = mountOf(makeVolume(Geometry()));
    ASSERT_TRUE(fs);
    // Everything but clusters 7, 8 and 20 is marked as taken, so the allocator has exactly one
    // possible result.
    for (u32 c = 2; c < fs->getClusterCount() + 2; c++)
        if (c != 7 && c != 8 && c != 20) fs->setFatEntry(c, 0xFFF);
    // A second argument of 0 starts a new chain; the calls below pass a cluster to extend from.
    RunList runs = fs->allocateClusters(3, 0);
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0], ClusterRun::at(7, 2));
    EXPECT_EQ(runs[1], ClusterRun::at(20, 1));
    // The new clusters are linked across the gap, 7 to 8 to 20, and the last one gets the end
    // mark. Following the chain must give back the very runs that the allocation returned.
    EXPECT_EQ(fs->getFatEntry(7), 8u);
    EXPECT_EQ(fs->getFatEntry(8), 20u);
    EXPECT_EQ(fs->getFatEntry(20), 0xFF8u);
    EXPECT_EQ(fs->followChain(7), runs);

    LogCapture log(LOG_TRACE);
    EXPECT_TRUE(fs->allocateClusters(1, 0).empty());
    EXPECT_TRUE(log.has("Drive full :P"));
    // Extending from a cluster that does not end a chain takes nothing.
    fs->setFatEntry(30, 0);
    // Cluster 7 links on to 8, so appending here would cut off the rest of its chain. Cluster 30
    // is free, so lack of space is not the reason for the empty result.
    EXPECT_TRUE(fs->allocateClusters(1, 7).empty());
    EXPECT_EQ(fs->getFatEntry(30), 0u);
    // A drive that fills up part-way gives back what it took.
    fs->setFatEntry(31, 0);
    // Only 30 and 31 are free where three are wanted. Both have to be free again afterwards, and
    // 20 must still end its chain and not point to a cluster that was given back.
    EXPECT_TRUE(fs->allocateClusters(3, 20).empty());
    EXPECT_EQ(fs->getFatEntry(30), 0u);
    EXPECT_EQ(fs->getFatEntry(31), 0u);
    EXPECT_EQ(fs->getFatEntry(20), 0xFF8u);
}

// Damaged links must end the walk. Where it runs into a bad link, the clusters before it are kept
// as one run (5 and 6); a loop yields nothing at all.
TEST(FatEntries, BrokenChains) {
    Ref<FATFileSystem> fs = mountOf(makeVolume(Geometry()));
    ASSERT_TRUE(fs);
    struct Case {
        const char* what;
        std::vector<std::pair<u32, u32>> links;
        size_t runs;
        const char* log;
    };
    // The cases share one volume, which works because each rewrites entries 5 and 6. The value
    // 0xFF0 lies beyond the last cluster, 4001, but below the end marks from 0xFF8 on, so it
    // counts as a link.
    const Case cases[] = {
        {"to itself", {{5, 6}, {6, 6}}, 1, "Self-referencing cluster detected"},
        {"loop", {{5, 6}, {6, 9}, {9, 5}}, 0, "Chain too long / cycle detected"},
        {"beyond the volume", {{5, 6}, {6, 0xFF0}}, 1, "Cluster out of range in chain: "},
        {"to a free cluster", {{5, 6}, {6, 0}}, 1, "Cluster out of range in chain: "},
    };
    for (const Case& c : cases) {
        for (auto [from, to] : c.links) fs->setFatEntry(from, to);
        LogCapture log(LOG_TRACE);
        EXPECT_EQ(fs->followChain(5).size(), c.runs) << c.what;
        EXPECT_TRUE(log.has(c.log)) << c.what << ": " << log.mem->text();
    }
    LogCapture log(LOG_TRACE);
    // A start cluster past the end is refused before any entry is followed.
    EXPECT_TRUE(fs->followChain(fs->getClusterCount() + 2).empty());
    EXPECT_TRUE(log.has("Cluster too large: "));
}

// With 8 sectors per cluster, data starts at sector 7 and the volume has 807 sectors. Cluster 5 is
// then sectors 31 to 38 and cluster 10 is 71 to 78.
TEST(FatAreas, UsedClustersMergeAcrossSmallGaps) {
    Geometry g;
    g.spc = 8;
    g.clusters = 100;
    g.fatSize = 1;
    Ref<MemBlockDev> dev = makeVolume(g);
    Ref<FATFileSystem> fs = mountOf(dev);
    ASSERT_TRUE(fs);
    fs->setFatEntry(5, 0xFFF);
    fs->setFatEntry(7, 0xFFF);
    fs->setFatEntry(9, 0xFF7);  // bad
    fs->setFatEntry(10, 0xFFF);
    u64 fds = fs->getFirstDataSector();
    auto sectorOf = [&](u32 c) { return fds + u64(c - 2) * 8; };
    // Restarts the walk over used areas for each gap, since `next` continues from wherever the
    // last call stopped.
    auto areas = [&](u32 gap) {
        std::vector<std::pair<u64, u64>> out;
        fs->reset(true);
        fs->setMergeGap(gap);
        BlockArea a;
        while (fs->next(&a)) out.push_back({a.first, a.last});
        return out;
    };
    u64 total = fs->getTotalSectors();
    // Boot sector, each FAT and the root come first as areas of their own, and are not merged
    // although they adjoin.
    std::vector<std::pair<u64, u64>> head = {{0, 0}, {1, 1}, {2, 2}, {3, fds - 1}};
    auto wide = head;
    // The free cluster 6 is a gap of 8 sectors, within the limit of 32, so 5 to 7 become one area.
    // Clusters 8 and 9 make only 16, yet 10 stays apart: the bad cluster 9 is not bridged.
    wide.push_back({sectorOf(5), sectorOf(8) - 1});
    wide.push_back({sectorOf(10), sectorOf(11) - 1});
    // The last sector is reported even though its cluster, 101, is free.
    wide.push_back({total - 1, total - 1});
    EXPECT_EQ(areas(32), wide);
    // With a limit of 4 even the single free cluster between 5 and 7 is too wide, so each used
    // cluster stands alone.
    auto narrow = head;
    narrow.push_back({sectorOf(5), sectorOf(6) - 1});
    narrow.push_back({sectorOf(7), sectorOf(8) - 1});
    narrow.push_back({sectorOf(10), sectorOf(11) - 1});
    narrow.push_back({total - 1, total - 1});
    EXPECT_EQ(areas(4), narrow);
    // The whole data region once when not only used areas are asked for.
    fs->reset(false);
    BlockArea a;
    // Steps over the four areas ahead of the data region.
    for (int i = 0; i < 4; i++) ASSERT_TRUE(fs->next(&a));
    ASSERT_TRUE(fs->next(&a));
    EXPECT_EQ(a.first, fds);
    EXPECT_EQ(a.last, dev->blockCount() - 1);
    EXPECT_FALSE(fs->next(&a));
    EXPECT_TRUE(a.isNone());

    // Freeing the one bad cluster adds its 8 sectors to the free count, which is kept in sectors
    // and not in clusters.
    u64 freeBefore = fs->getFreeBlocks();
    EXPECT_TRUE(fs->clearBadClusters());
    EXPECT_EQ(fs->getFatEntry(9), 0u);
    EXPECT_EQ(fs->getFreeBlocks(), freeBefore + 8);
    u64 mn = 0, up = 0, ce = 0;
    // The call returns false but still fills in its outputs.
    EXPECT_FALSE(fs->getResizeLimits(&mn, &up, &ce));
    EXPECT_EQ(mn, 800u);
    EXPECT_EQ(ce, 800u);
    u8 serial[8] = {};
    // The serial has 4 bytes, so a buffer of 3 is refused.
    EXPECT_FALSE(fs->getSerial(serial, 3));
    EXPECT_TRUE(fs->getSerial(serial, 8));
    EXPECT_EQ(getLE32(serial), 0xCAFEF00Du);
}

// Entry i of the root, as bytes.
std::vector<u8> rootEntry(const Ref<FATFileSystem>& fs, u32 i) {
    std::vector<u8> e(32);
    fs->rootDir()->readEntry(i, e.data());
    return e;
}

// Checks the 8.3 names derived from long ones, then the raw entries on disk, since other systems
// have to be able to read them.
TEST(FatNames, ShortNamesAndLongNameEntries) {
    Ref<FATFileSystem> fs = mountOf(makeVolume(Geometry()));
    ASSERT_TRUE(fs);
    Ref<FATDirBase> root = refCast<FATDirBase>(fs->rootDir());
    ASSERT_TRUE(root);
    EXPECT_EQ(root->makeShortName(String::create("readme.txt"))->str(), "README.TXT");
    // The space and the inner dot are dropped, the last dot alone starts the extension, and the
    // stem is cut to 6 characters to make room for the ~1.
    EXPECT_EQ(root->makeShortName(String::create("My File.tar.gz"))->str(), "MYFILE~1.GZ");
    // Leading dots start no extension, so the name has none.
    EXPECT_EQ(root->makeShortName(String::create("..profile"))->str(), "PROFIL~1");
    // A character with no short form becomes an underscore. The name has then lost something, so
    // it gets a number although it would fit.
    EXPECT_EQ(root->makeShortName(String::create("caf\xe9.txt"))->str(), "CAF_~1.TXT");
    ASSERT_TRUE(root->createEntry(String::create("readme.txt"), false));
    // The plain name is taken now, so the same input gets a numbered one.
    EXPECT_EQ(root->makeShortName(String::create("readme.txt"))->str(), "README~1.TXT");
    EXPECT_TRUE(root->findEntry(String::create("README.TXT")));
    EXPECT_TRUE(root->findEntry(String::create("ReadMe.Txt")));

    // 13 characters: one long-name entry and no terminator.
    fs = mountOf(makeVolume(Geometry()));
    // The root has to be fetched again, because the old one belongs to the volume mounted before.
    root = refCast<FATDirBase>(fs->rootDir());
    ASSERT_TRUE(root->createEntry(String::create("abcdefghijklm"), false));
    auto l = rootEntry(fs, 0);
    // 0x40 marks the last part of a long name and the low bits give its number, so 0x41 is a name
    // with a single part.
    EXPECT_EQ(l[0], 0x41);
    EXPECT_EQ(l[11], 0x0F);
    EXPECT_EQ(getLE16(&l[30]), 'm');
    auto s = rootEntry(fs, 1);
    // The long entry carries a checksum of the 11 short-name bytes, which ties it to the short
    // entry right after it.
    EXPECT_EQ(l[13], FATLongNameEntry::checksum(s.data()));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(s.data()), 11), "ABCDEF~1   ");
    // 14 characters: two entries, the last part one character, 0, then 0xFFFF.
    ASSERT_TRUE(root->createEntry(String::create("abcdefghijklmn"), false));
    // Parts are stored last first: slot 2 holds part 2 with the final character, slot 3 holds part
    // 1, and the short entry follows in slot 4.
    auto l2 = rootEntry(fs, 2);
    EXPECT_EQ(l2[0], 0x42);
    EXPECT_EQ(getLE16(&l2[1]), 'n');
    EXPECT_EQ(getLE16(&l2[3]), 0);
    EXPECT_EQ(getLE16(&l2[5]), 0xFFFF);
    EXPECT_EQ(getLE16(&l2[30]), 0xFFFF);
    EXPECT_EQ(rootEntry(fs, 3)[0], 0x01);
    Ref<FATDirEntry> e = root->findEntry(String::create("ABCDEFGHIJKLMN"));
    ASSERT_TRUE(e);
    EXPECT_EQ(e->getShortIndex(), 4u);

    // A short entry starting with 0x05 names a first character 0xE5.
    u8 raw[32] = {};
    // The literal is split because B and C are hex digits and would otherwise be read as part of
    // the escape.
    Mem::copy(
        "\x05"
        "BC     TXT",
        raw, 11);
    // A first byte of 0xE5 marks a deleted entry, so a name that really begins with that character
    // is stored with 0x05 and translated back on reading.
    EXPECT_EQ(entryName(raw)->str(),
              "\xe5"
              "BC.TXT");
    raw[11] = 0x20;
    // Slots 0 to 4 hold the two files made above, so this is the first unused one.
    fs->rootDir()->writeEntry(5, raw);
    Ref<FATDirEntry> x =
        fs->rootDir()->findEntry(String::create("\xe5"
                                                "BC.TXT"));
    ASSERT_TRUE(x);
    EXPECT_TRUE(x->setAttribute(0, true));
    EXPECT_EQ(rootEntry(fs, 5)[11], 0x25);
}

TEST(FatNames, ListingPassesOverAnOrphanedLongName) {
    Ref<FATFileSystem> fs = mountOf(makeVolume(Geometry()));
    ASSERT_TRUE(fs);
    Ref<FATDir> root = fs->rootDir();
    // A long-name entry whose short entry was deleted, then a plain item.
    u8 l[32] = {};
    putLongNamePart(l, longNameUnits(String::create("gone")), 0);
    l[0] = 0x41;
    l[11] = 0x0F;
    root->writeEntry(0, l);
    u8 s[32] = {};
    Mem::copy(
        "\xe5"
        "ONE       ",
        s, 11);
    root->writeEntry(1, s);
    Mem::copy("KEPT    BIN", s, 11);
    putLE32(s + 28, 77);
    root->writeEntry(2, s);
    FATEntryInfo info;
    // The index counts listed items, not slots: the entry in slot 2 is item 0, because the orphan
    // and the deleted entry are passed over.
    ASSERT_TRUE(root->getItem(0, &info));
    EXPECT_EQ(info.name->str(), "KEPT.BIN");
    EXPECT_EQ(info.size, 77u);
    EXPECT_FALSE(root->getItem(1, &info));
    // The search passes over the broken name as the listing does.
    Ref<FATDirEntry> kept = root->findEntry(String::create("KEPT.BIN"));
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->fileSize(), 77u);
}

// `starts` holds each run's offset within the file, so a lookup finds the run for a file cluster
// without adding up lengths.
TEST(FatStreams, ExtentMapLookups) {
    ExtentMap map;
    // The first two runs adjoin on disk and become one of 5 clusters. The return value is the
    // total length, 6.
    EXPECT_EQ(appendRuns(map, {ClusterRun::at(10, 2), ClusterRun::at(12, 3), ClusterRun::at(40, 1)}), 6u);
    ASSERT_EQ(map.size(), 2u);  // 10..14 merged
    EXPECT_EQ(map.starts[1], 5u);
    EXPECT_EQ(findRun(map, 4), 0u);
    EXPECT_EQ(findRun(map, 5), 1u);
    EXPECT_EQ(findRun(map, 6), 1u);  // the total, by its end
    EXPECT_EQ(findRun(map, 7), map.size());
    // Cuts the run 10..14 after two clusters and returns the index of the part that starts at
    // offset 2. Both runs and offsets have to be adjusted.
    EXPECT_EQ(splitAt(map, 2), 1u);
    EXPECT_EQ(map.runs[1], ClusterRun::at(12, 3));
    EXPECT_EQ(map.starts[1], 2u);
    EXPECT_EQ(map.runs[0].length, 2u);
    // A split at the total still returns a usable index, for which an empty run is added at the
    // end.
    EXPECT_EQ(splitAt(map, 6), 3u);
    EXPECT_EQ(map.runs[3].length, 0u);
    EXPECT_EQ(map.starts[3], 6u);
}

// Clusters are 1024 bytes here. The test follows the file size, the FAT chain and the directory
// entry together through growth and three cuts.
TEST(FatStreams, WriteTruncateAndReadOnly) {
    Geometry g;
    g.spc = 2;
    g.clusters = 200;
    g.fatSize = 1;
    Ref<FATFileSystem> fs = mountOf(makeVolume(g));
    ASSERT_TRUE(fs);
    u32 cs = fs->clusterSize();
    Ref<String> name = String::create("data.bin");
    {
        Ref<FATStreamAccess> s = fs->openFile(name, FAT_OPEN_WRITE | FAT_OPEN_CREATE);
        ASSERT_TRUE(s);
        ASSERT_EQ(s->write("x", 1), 1u);
        // This entry object is kept to the end of the block and must show the stream's later
        // changes without a new search.
        Ref<FATDirEntry> e = fs->rootDir()->findEntry(name);
        EXPECT_EQ(e->fileSize(), 1u);
        EXPECT_NE(e->firstCluster(), 0u);
        std::vector<u8> more(cs * 3, 0x5A);
        s->seek(0, false);
        ASSERT_EQ(s->write(more.data(), u32(more.size())), more.size());
        // The two new clusters follow the first on disk, so they extend its run instead of adding
        // one.
        EXPECT_EQ(s->runs().size(), 1u);
        s->seek(1u << 20, false);
        // A seek past the end stops at the file size, so it can leave no hole.
        EXPECT_EQ(s->tell(), 3u * cs);
        // Cut inside the second cluster: the third is freed, the chain ends at the second.
        u32 third = u32(s->runs()[0].lcn) + 2;
        s->seek(cs + 5, false);
        s->truncate();
        EXPECT_EQ(fs->getFatEntry(third), 0u);
        EXPECT_EQ(fs->getFatEntry(third - 1), 0xFF8u);
        EXPECT_EQ(s->size(), cs + 5u);
        // Cut at the allocation's end frees nothing.
        s->seek(2 * cs, false);
        // The position is limited to the size, 1029, so this cut falls inside the second cluster
        // and that cluster must keep its end mark.
        EXPECT_EQ(s->tell(), cs + 5u);
        s->truncate();
        EXPECT_EQ(fs->getFatEntry(third - 1), 0xFF8u);
        // Cut at 0 frees everything.
        u32 first = u32(s->runs()[0].lcn);
        s->seek(0, false);
        s->truncate();
        // With nothing allocated, the entry must name cluster 0, which is how the format marks an
        // empty file.
        EXPECT_TRUE(s->runs().empty());
        EXPECT_EQ(fs->getFatEntry(first), 0u);
        EXPECT_EQ(e->firstCluster(), 0u);
        EXPECT_EQ(e->fileSize(), 0u);
        // The file has no cluster left, so this write has to allocate a first one again.
        s->write("abc", 3);
    }
    EXPECT_EQ(fs->rootDir()->findEntry(name)->fileSize(), 3u);
    // The writing stream is gone with its block, so this open makes a new one without write
    // access, and the write below takes no bytes.
    Ref<FATStreamAccess> r = fs->openFile(name, 0);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->write("zz", 2), 0u);
    char buf[8] = {};
    EXPECT_EQ(r->read(buf, 8), 3u);
    EXPECT_EQ(std::string(buf, 3), "abc");
    // The same file opened twice is one stream.
    EXPECT_EQ(fs->openFile(String::create("DATA.BIN"), 0).get(), r.get());
}

// A FAT16 volume whose clusters 2..255 are taken (their entries fill the first
// FAT sector), behind a device that injects faults.
struct FaultyFat16 {
    Geometry g;
    Ref<MemBlockDev> mem;
    Ref<FaultBlockDev> dev;
    FaultyFat16() {
        // 5000 clusters make the volume FAT16, whose 2-byte entries sit 256 to a sector. The FATs
        // need 20 sectors each.
        g.clusters = 5000;
        g.fatSize = 20;
        mem = makeVolume(g);
        // Both copies are filled alike and straight in memory, before the fault device is put in
        // front.
        for (u32 f = 0; f < g.fats; f++)
            for (u32 c = 2; c < 256; c++) putLE16(mem->data() + (g.reserved + f * g.fatSize) * 512 + 2 * c, 0xFFFF);
        dev = FaultBlockDev::create(mem);
    }
};

// An unreadable FAT sector does not prevent the mount, but its clusters have to count as used.
// Taken as free, they could be overwritten or left out of a copy.
TEST(FatFaults, UnreadableFatSectorIsNeverFreeSpaceNorLeanCopied) {
    FaultyFat16 v;
    // Entries 256..511 of the first FAT.
    v.dev->failRead(v.g.reserved + 1);
    LogCapture log(LOG_TRACE);
    Ref<FATFileSystem> fs = FATFileSystem::checkMount(v.dev);
    ASSERT_TRUE(fs);
    EXPECT_EQ(fs->getType(), FS_FAT16);
    // Unreadable entries read as an end mark, while 600 lies in a later, readable sector and is
    // free as usual.
    EXPECT_EQ(fs->getFatEntry(300), 0xFFF8u);  // not free
    EXPECT_EQ(fs->getFatEntry(600), 0u);
    RunList got = fs->allocateClusters(3, 0);
    ASSERT_FALSE(got.empty());
    // Clusters 2 to 255 are taken and 256 to 511 unknown, so space may be handed out from 512 on
    // at the earliest.
    EXPECT_GE(got[0].lcn, 512u);
    EXPECT_FALSE(fs->fatReadable());
    // The used areas cover every sector of the volume.
    fs->reset(true);
    BlockArea a;
    u64 expect = 0;
    // Each area has to start right after the one before, which leaves no sector out.
    while (fs->next(&a)) {
        EXPECT_EQ(a.first, expect);
        expect = a.last + 1;
    }
    EXPECT_EQ(expect, v.dev->blockCount());
    EXPECT_TRUE(log.has("every sector of the volume is copied"));
    u64 mn = 0;
    // Limits, defragmentation and resizing all depend on knowing which clusters are used, so each
    // is refused.
    EXPECT_FALSE(fs->getResizeLimits(&mn, nullptr, nullptr));
    EXPECT_FALSE(fs->createDefragScheme(0, 0, v.dev->blockCount() * 2));
    EXPECT_FALSE(fs->resize(v.dev->blockCount() * 2, nullptr, nullptr));

    // Healthy, the same volume is lean-copied.
    v.dev->healAll();
    Ref<FATFileSystem> healthy = FATFileSystem::checkMount(v.dev);
    ASSERT_TRUE(healthy);
    EXPECT_TRUE(healthy->fatReadable());
    healthy->reset(true);
    u64 sectors = 0;
    while (healthy->next(&a)) sectors += a.last - a.first + 1;
    // The volume has 5045 sectors and about 300 of them are in use, so the bound leaves ample room
    // for merged gaps.
    EXPECT_LT(sectors, v.dev->blockCount() / 2);
}

// A failed write must show in the byte count, in the file size and in the result of `sync`, and a
// failed read in a short count.
TEST(FatFaults, FailedWritesAndReadsReachTheCaller) {
    FaultyFat16 v;
    LogCapture log(LOG_TRACE);
    Ref<FATFileSystem> fs = FATFileSystem::checkMount(v.dev);
    ASSERT_TRUE(fs);
    Ref<String> name = String::create("big.bin");
    u32 written = 0;
    std::vector<u8> data(200 * 1024, 0xA5);
    {
        Ref<FATStreamAccess> s = fs->openFile(name, FAT_OPEN_WRITE | FAT_OPEN_CREATE);
        ASSERT_TRUE(s);
        // Written out before the fault is set, so that the failures below come from the file's
        // data and not from creating it.
        ASSERT_TRUE(fs->sync());
        // The data region's sector 10 refuses writes.
        v.dev->failWrite(fs->getFirstDataSector() + u64(256 - 2) + 10);
        written = s->write(data.data(), u32(data.size()));
        EXPECT_LT(written, data.size());
        EXPECT_EQ(s->size(), written);
        EXPECT_FALSE(fs->sync());
    }
    EXPECT_TRUE(log.has("Unable to write sectors at"));
    // What could not be written stays pending and is written once the device
    // takes it; the entry never claims more than was written.
    v.dev->healAll();
    ASSERT_TRUE(fs->sync());
    Ref<FATDirEntry> e = fs->rootDir()->findEntry(name);
    ASSERT_TRUE(e);
    EXPECT_LE(e->fileSize(), written);

    // An unreadable data sector ends a read short.
    Ref<FATStreamAccess> r = fs->openFile(name, 0);
    ASSERT_TRUE(r);
    ASSERT_FALSE(r->runs().empty());
    u32 cs = fs->clusterSize();
    // A second mount has to fetch the data from the device, where the first could still hold it in
    // memory and never meet the fault.
    Ref<FATFileSystem> again = FATFileSystem::checkMount(v.dev);
    ASSERT_TRUE(again);
    v.dev->failRead(again->getFirstDataSector() + (r->runs()[0].lcn - 2) + 3);
    Ref<FATStreamAccess> r2 = again->openFile(name, 0);
    ASSERT_TRUE(r2);
    std::vector<u8> back(data.size());
    // The fourth sector is unreadable, so at most the three before it, 1536 bytes, may be reported
    // as read.
    EXPECT_LT(r2->read(back.data(), u32(back.size())), 3 * cs + 1);
}

// A long name has at most 255 characters and an entry holds 13, so 20 entries are enough and a
// higher part number must be invalid.
TEST(FatDirs, LongNameRunsAreAtMostTwentyEntries) {
    Ref<FATFileSystem> fs = mountOf(makeVolume(Geometry()));
    ASSERT_TRUE(fs);
    Ref<FATDir> root = fs->rootDir();
    // A long-name entry claiming 21 parts, then plain items; the one 21 entries
    // on must not be taken as the long name's item.
    u8 l[32] = {};
    putLongNamePart(l, longNameUnits(String::create("bogus")), 0);
    l[0] = 0x40 | 21;
    l[11] = 0x0F;
    root->writeEntry(0, l);
    for (u32 i = 1; i <= 21; i++) {
        u8 e[32] = {};
        std::string n = "F" + std::to_string(i);
        n.resize(8, ' ');
        Mem::copy((n + "BIN").data(), e, 11);
        // The size repeats the slot number, so the check on F21 shows that the entry's own data
        // was returned.
        putLE32(e + 28, i);
        root->writeEntry(i, e);
    }
    FATEntryInfo info;
    ASSERT_TRUE(root->getItem(0, &info));
    EXPECT_EQ(info.name->str(), "F1.BIN");
    // All 21 plain files are listed, from item 0 to 20. Had the count of 21 been believed, F21
    // would have been taken as the short entry of the bogus name.
    ASSERT_TRUE(root->getItem(20, &info));
    EXPECT_EQ(info.name->str(), "F21.BIN");
    EXPECT_EQ(info.size, 21u);
    EXPECT_FALSE(root->findEntry(String::create("BOGUS")));
    EXPECT_TRUE(root->findEntry(String::create("F21.BIN")));
}

// A FAT12/16 root has a fixed size, here 16 slots, so a create can run out of room after it has
// begun to claim entries.
TEST(FatDirs, FailedCreateLeavesFreeEntriesNotADeletedOnesData) {
    Geometry g;
    g.rootEntries = 16;
    Ref<FATFileSystem> fs = mountOf(makeVolume(g));
    ASSERT_TRUE(fs);
    Ref<FATDirBase> root = refCast<FATDirBase>(fs->rootDir());
    // Seven items of a long and a short entry each.
    for (u32 i = 0; i < 7; i++) ASSERT_TRUE(root->createEntry(String::create("F" + std::to_string(i)), false));
    // The last two slots: a deleted file that kept its cluster and size.
    u8 gone[32] = {};
    Mem::copy(
        "\xe5"
        "LD     BIN",
        gone, 11);
    // Offset 26 holds the first cluster and offset 28 the size. Both are non-zero so that
    // leftovers can be told from cleared fields.
    putLE16(gone + 26, 5);
    putLE32(gone + 28, 1234);
    root->writeEntry(14, gone);
    root->writeEntry(15, gone);
    // Three entries needed where only two are left: the create fails.
    EXPECT_FALSE(root->createEntry(String::create("a long file name"), false));
    for (u32 i = 14; i < 16; i++) {
        auto e = rootEntry(fs, i);
        EXPECT_EQ(e[0], 0xE5) << i;
        EXPECT_EQ(getLE16(&e[26]), 0u) << i;
        EXPECT_EQ(getLE32(&e[28]), 0u) << i;
    }
    FATEntryInfo info;
    EXPECT_FALSE(root->getItem(7, &info));
    // Short names stay unique and are found in one walk.
    fs = mountOf(makeVolume(Geometry()));
    root = refCast<FATDirBase>(fs->rootDir());
    for (u32 i = 0; i < 11; i++) ASSERT_TRUE(root->createEntry(String::create("longfilename.txt"), false));
    // Numbers 1 to 11 are in use. The two-digit number leaves only 5 characters of the stem, as
    // the whole must fit in 8.
    EXPECT_EQ(root->makeShortName(String::create("longfilename.txt"))->str(), "LONGF~12.TXT");
}

// Paths are resolved step by step, and the create flag must neither turn a dot step into an item
// nor put anything beneath a file.
TEST(FatPaths, DotStepsAndKindsOfItems) {
    Geometry g;
    g.clusters = 200;
    g.fatSize = 1;
    Ref<FATFileSystem> fs = mountOf(makeVolume(g));
    ASSERT_TRUE(fs);
    auto S = [](const char* s) { return String::create(s); };
    ASSERT_TRUE(fs->openDirectory(S("sub"), FAT_OPEN_WRITE | FAT_OPEN_CREATE));
    {
        Ref<FATStreamAccess> f = fs->openFile(S("sub/a.txt"), FAT_OPEN_WRITE | FAT_OPEN_CREATE);
        ASSERT_TRUE(f);
        ASSERT_EQ(f->write("data", 4), 4u);
    }
    EXPECT_TRUE(fs->openFile(S("sub/./a.txt"), 0));
    EXPECT_TRUE(fs->openFile(S("sub/../sub/a.txt"), 0));
    EXPECT_TRUE(fs->openFile(S("../sub/a.txt"), 0));  // never above the root
    // A directory is no file, a file no directory.
    EXPECT_FALSE(fs->openFile(S("sub"), FAT_OPEN_WRITE));
    EXPECT_FALSE(fs->openDirectory(S("sub/a.txt"), 0));
    EXPECT_FALSE(fs->openFile(S("sub/a.txt/x"), FAT_OPEN_WRITE | FAT_OPEN_CREATE));
    EXPECT_FALSE(fs->openDirectory(S("sub/a.txt/y"), FAT_OPEN_WRITE | FAT_OPEN_CREATE));
    // Opened again after the refused calls to show that none of them changed the file.
    Ref<FATStreamAccess> f = fs->openFile(S("sub/a.txt"), 0);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->size(), 4u);
    // "." and ".." name no item and are never created.
    EXPECT_FALSE(fs->openFile(S(".."), FAT_OPEN_WRITE | FAT_OPEN_CREATE));
    EXPECT_FALSE(fs->openFile(S("sub/."), FAT_OPEN_WRITE | FAT_OPEN_CREATE));
    // The path leads back to the root, so the create flag finds nothing to make. The listing below
    // must still hold `sub` alone.
    Ref<FATDirListing> up = fs->openDirectory(S("sub/.."), FAT_OPEN_WRITE | FAT_OPEN_CREATE);
    ASSERT_TRUE(up);
    FATEntryInfo info;
    ASSERT_TRUE(up->getItem(0, &info));
    EXPECT_EQ(info.name->str(), "sub");
    EXPECT_FALSE(up->getItem(1, &info));
    Ref<FATDirListing> same = fs->openDirectory(S("sub/."), 0);
    ASSERT_TRUE(same);
    // The first item is the file, so a directory's own dot entries are not listed.
    ASSERT_TRUE(same->getItem(0, &info));
    EXPECT_EQ(info.name->str(), "a.txt");
    EXPECT_FALSE(fs->rootDir()->findEntry(S("..")));
}

}  // namespace
