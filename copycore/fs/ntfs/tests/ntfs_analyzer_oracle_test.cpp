/*
 * Runs the analyser on volumes made by mkntfs and ntfscp and compares its view, and the volume
 * after each change, with what the ntfs-3g tools report. The fixture owns the image path, the
 * expected file contents and a captured log. Tests that change the volume release the analyser
 * before tools or a final comparison look at the image. Others bypass the tools and shape the
 * bitmap, the metadata or the device directly to reach cases that a fresh volume does not offer.
 */
#include <gtest/gtest.h>
#include <map>
#include <random>
#include <set>
#include "copycore/fs/ntfs/NTFSAnalyzer.h"
#include "copycore/log/Logger.h"
#include "platform/blockdevsvc/FaultBlockDev.h"
#include "platform/blockdevsvc/FileBlockDev.h"
#include "platform/blockdevsvc/MemBlockDev.h"
#include "tests/support/TestSupport.h"

using namespace testsupport;

namespace {
constexpr u64 MB = 1024 * 1024;

// A number after a label in a tool's output; all ones when it is missing.
u64 toolNumber(const std::string& out, const std::string& label) {
    size_t at = out.find(label);
    if (at == std::string::npos) return ALL_ONES64;
    // stoull skips leading blanks and stops at the first character that is no digit, so text
    // behind the number does no harm.
    return std::stoull(out.substr(at + label.size()));
}

// Each test gets its own directory and image. files remembers what was copied in, so that
// expectConsistent can compare the contents after a change.
struct NtfsFixture : ::testing::Test {
    TempDir dir;
    std::string img = dir.file("ntfs.img");
    std::map<std::string, std::string> files;
    Ref<MemOutStrm> log = MemOutStrm::create();

    void SetUp() override {
        REQUIRE_TOOL("mkntfs");
        REQUIRE_TOOL("ntfscp");
        setLogOutput(0, log);
        // Trace level is needed because tests look for INFO lines and for the trace line about
        // freed clusters.
        setLogLevel(LOG_TRACE);
    }
    void TearDown() override {
        setLogOutput(0, Debug::out());
        setLogLevel(LOG_ERROR);
    }

    // A fresh volume of that many bytes holding three files (the middle one fragmented
    // by a deleted neighbour is not needed: sizes differ enough to spread them).
    void makeVolume(u64 bytes, std::vector<std::string> extra = {}) {
        // The file must have its full size before mkntfs runs, as the volume takes its size from
        // it. A failed ASSERT leaves only this method, and the calling test goes on.
        ASSERT_TRUE(makeSparseFile(img, bytes));
        std::vector<std::string> argv = {"mkntfs", "-q", "-F", "-f", "-L", "TESTNTFS"};
        // Extra options have to stand before the image path, which is the last argument.
        argv.insert(argv.end(), extra.begin(), extra.end());
        argv.push_back(img);
        ToolResult r = runTool(argv);
        ASSERT_EQ(r.status, 0) << r.output;
        // With 4096-byte clusters the two larger files take 74 and 513 clusters.
        files = {{"r1.bin", randomBytes(300000, 1)},
                 {"hello.txt", "hello NTFS\n"},
                 {"big.bin", randomBytes(2 * MB + 77, 2)}};
        for (auto& [name, data] : files) {
            ASSERT_TRUE(writeFile(dir.file(name), data));
            r = runTool({"ntfscp", img, dir.file(name), name});
            ASSERT_EQ(r.status, 0) << r.output;
        }
    }

    // Null when the image cannot be opened or the analyser refuses the volume; the damage tests
    // rely on the second case.
    Ref<NTFSAnalyzer> open(bool writable = true) {
        Ref<FileBlockDev> dev = FileBlockDev::create(img, writable);
        if (!dev) return nullptr;
        return refCast<NTFSAnalyzer>(NTFSAnalyzer::create(dev));
    }

    // The bits of $Bitmap as ntfs-3g reads them.
    std::vector<bool> toolBitmap(u64 clusters) {
        // Inode 6 is $Bitmap.
        ToolResult r = runTool({"ntfscat", "-f", "-i", "6", img});
        EXPECT_EQ(r.status, 0);
        std::vector<bool> bits(clusters);
        EXPECT_GE(r.output.size() * 8, clusters);
        // Bits are stored lowest first, so cluster 10 is bit 2 of byte 1. The cast to u8 prevents
        // sign extension, and the second bound keeps the loop inside short output, as the EXPECT
        // above does not stop it.
        for (u64 i = 0; i < clusters && i / 8 < r.output.size(); i++) bits[i] = (u8(r.output[i / 8]) >> (i % 8)) & 1;
        return bits;
    }

    // ntfs-3g's tools find the volume consistent and every file unchanged.
    void expectConsistent(u64 clusters) {
        // These calls only look: -i makes ntfsresize report, and -n keeps ntfsfix from writing.
        ToolResult r = runTool({"ntfsresize", "-i", "-f", img});
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_EQ(r.output.find("mismatch"), std::string::npos) << r.output;
        r = runTool({"ntfsfix", "-n", img});
        EXPECT_EQ(r.status, 0) << r.output;
        r = runTool({"ntfsinfo", "-m", img});
        EXPECT_EQ(toolNumber(r.output, "Volume Size in Clusters: "), clusters) << r.output;
        for (auto& [name, data] : files) {
            r = runTool({"ntfscat", img, name});
            EXPECT_EQ(r.status, 0);
            EXPECT_TRUE(r.output == data) << name << " differs after the change";
        }
    }

    // Collects the clusters of all areas from a fresh pass and hands back the last area seen. The
    // guard ends a pass that would never finish, and the isNone check then fails.
    std::set<u64> usedClusters(const Ref<NTFSAnalyzer>& a, BlockArea* lastArea) {
        std::set<u64> used;
        u64 spc = a->volume()->sectorsPerCluster();
        a->reset(true);
        BlockArea area;
        u32 guard = 0;
        while (a->next(&area) && guard++ < 1000000) {
            *lastArea = area;
            // A single sector at the very end of the device is the backup boot sector, which
            // belongs to no cluster.
            if (area.first == area.last && area.last == a->volume()->device()->blockCount() - 1) continue;
            // Every other area must start and end on cluster borders.
            EXPECT_EQ(area.first % spc, 0u);
            EXPECT_EQ((area.last + 1) % spc, 0u);
            for (u64 c = area.first / spc; c <= area.last / spc; c++) used.insert(c);
        }
        EXPECT_TRUE(area.isNone());
        return used;
    }
};
}

// A read-only pass over an untouched volume, where each figure of the analyser has a counterpart
// in the tools' output or in the boot sector.
TEST_F(NtfsFixture, SizesLabelSerialAndUsedAreasMatchTheTools) {
    makeVolume(64 * MB);
    Ref<NTFSAnalyzer> a = open(false);
    ASSERT_TRUE(a);
    std::string info = runTool({"ntfsinfo", "-m", img}).output;
    u64 clusters = toolNumber(info, "Volume Size in Clusters: ");
    u64 freeClusters = toolNumber(info, "Free Clusters: ");
    u64 spc = 4096 / 512;
    EXPECT_EQ(a->getType(), FS_NTFS);
    EXPECT_EQ(a->version(), 0x301u);
    // The extra sector is the backup boot sector behind the last cluster, counted in both the
    // total and the free figure.
    EXPECT_EQ(a->getTotalBlocks(), clusters * spc + 1);
    EXPECT_EQ(a->getFreeBlocks(), freeClusters * spc + 1);
    EXPECT_EQ(a->getLabel()->str(), "TESTNTFS");
    u8 serial[8], boot[0x50];
    ASSERT_TRUE(readAt(img, 0, boot, sizeof boot));
    // A buffer of 4 bytes is too short for the 8-byte serial and must be refused.
    EXPECT_FALSE(a->getSerial(serial, 4));
    ASSERT_TRUE(a->getSerial(serial, 8));
    EXPECT_EQ(Mem::compare(serial, boot + 0x48, 8), 0);
    // 64 MiB are 131072 sectors; the volume's own count leaves out the last one, which gives
    // 131071 or 1FFFF in hex.
    EXPECT_NE(log->text().find("INFO] Sectors in volume: 1FFFF"), std::string::npos) << log->text();
    EXPECT_NE(log->text().find("INFO] NTFS version: 3.1"), std::string::npos);

    // With no merge gap the areas are exactly the set bits of $Bitmap.
    std::vector<bool> bits = toolBitmap(clusters);
    std::set<u64> expected;
    u64 highest = 0;
    for (u64 c = 0; c < clusters; c++)
        if (bits[c]) expected.insert(c), highest = c;
    a->setMergeGap(0);
    BlockArea last{};
    std::set<u64> used = usedClusters(a, &last);
    EXPECT_EQ(used, expected);
    EXPECT_EQ(last.first, u64(64 * MB / 512 - 1));  // the backup boot sector comes last
    EXPECT_EQ(used.size(), clusters - freeClusters);

    // The default gap swallows short free stretches but covers every used cluster.
    a->setMergeGap(256);
    std::set<u64> merged = usedClusters(a, &last);
    // Only inclusion can be asked for here, since merged areas contain free clusters too.
    EXPECT_TRUE(std::includes(merged.begin(), merged.end(), expected.begin(), expected.end()));

    // Without the used-only mode one area covers the whole device, including its last sector, and
    // the pass then ends.
    a->reset(false);
    BlockArea whole;
    ASSERT_TRUE(a->next(&whole));
    EXPECT_EQ(whole.first, 0u);
    EXPECT_EQ(whole.last, u64(64 * MB / 512 - 1));
    EXPECT_FALSE(a->next(&whole));

    u64 minimum = 0, upper = 0, ceiling = 0;
    EXPECT_TRUE(a->getResizeLimits(&minimum, &upper, &ceiling));
    // The minimum ends right behind the highest used cluster, so free clusters below it do not
    // lower it.
    EXPECT_EQ(minimum, (highest + 1) * spc);
    EXPECT_EQ(upper, 0x8000000000ull);
    EXPECT_EQ(ceiling, ALL_ONES64);
}

// Grows from 64 to 100 MiB: 204800 sectors leave 25599 clusters after the sector for the backup
// boot sector.
TEST_F(NtfsFixture, GrowKeepsTheVolumeConsistent) {
    makeVolume(64 * MB);
    ASSERT_TRUE(makeSparseFile(dir.file("x"), 0));
    // resize refuses a size beyond the device, so the image is enlarged before it is opened.
    ASSERT_EQ(truncate(img.c_str(), off_t(100 * MB)), 0);
    Ref<NTFSAnalyzer> a = open();
    ASSERT_TRUE(a);
    u64 oldClusters = a->volume()->clusterCount();
    u64 s = 100 * MB / 512;
    u32 done = 0, total = 0;
    ASSERT_TRUE(a->resize(s, &done, &total));
    u64 n = (s - 1) / 8;
    EXPECT_EQ(total, n);
    // The steps need not add up to the total exactly, so grow sets the final value itself.
    EXPECT_EQ(done, total);
    // The analyser is released before the tools open the same image.
    a = nullptr;
    expectConsistent(n);

    Ref<NTFSAnalyzer> b = open(false);
    ASSERT_TRUE(b);
    std::string info = runTool({"ntfsinfo", "-m", img}).output;
    EXPECT_EQ(b->getTotalBlocks(), n * 8 + 1);
    EXPECT_EQ(b->getFreeBlocks(), toolNumber(info, "Free Clusters: ") * 8 + 1);
    EXPECT_GT(n, oldClusters);
}

// Forces the branch of grow that finds no free stretch. At 200 MiB there are 51199 clusters, whose
// bitmap of 6400 bytes needs two clusters.
TEST_F(NtfsFixture, GrowPlacesTheBitmapInTheAddedSpaceWhenNoStretchIsFree) {
    makeVolume(64 * MB);
    ASSERT_EQ(truncate(img.c_str(), off_t(200 * MB)), 0);
    Ref<NTFSAnalyzer> a = open();
    ASSERT_TRUE(a);
    u64 c = a->volume()->clusterCount();
    // Fill every free cluster with a throw-away bitmap change: no stretch is free.
    std::vector<bool> bits = toolBitmap(c);
    for (u64 i = 0; i < c; i++) {
        if (!bits[i]) { ASSERT_TRUE(a->clusterBitmap()->setBits(i, 1)); }
    }
    u64 s = 200 * MB / 512;
    ASSERT_TRUE(a->resize(s, nullptr, nullptr));
    Ref<NTFSAnalyzer> b = open();
    ASSERT_TRUE(b);
    Ref<NTFSRecord> rec = b->mftReader()->record(NTFS_BITMAP);
    ASSERT_TRUE(rec);
    NTFSRunList runs = rec->attribute(ATTR_DATA)->runList();
    ASSERT_EQ(runs.runs.size(), 1u);
    // The run starts at c + 1, one cluster behind the first added one.
    EXPECT_EQ(runs.runs[0].lcn, c + 1);
    // Put the clusters back as they were, then ask the tools.
    for (u64 i = 0; i < c; i++) {
        // Only the filler bits are cleared; the tools would report them as a mismatch. The old
        // bitmap's clusters were marked in bits, so the loop passes over them, and grow has freed
        // them already.
        if (!bits[i]) { ASSERT_TRUE(b->clusterBitmap()->clearBits(i, 1)) << i; }
    }
    b = nullptr;
    a = nullptr;
    expectConsistent((s - 1) / 8);
}

// Shrinks to 40 MiB, which gives 81919 / 8 = 10239 clusters.
TEST_F(NtfsFixture, ShrinkKeepsTheVolumeConsistent) {
    makeVolume(64 * MB);
    Ref<NTFSAnalyzer> a = open();
    ASSERT_TRUE(a);
    u64 minimum = 0;
    ASSERT_TRUE(a->getResizeLimits(&minimum, nullptr, nullptr));
    u64 s = 40 * MB / 512;
    // A precondition of the test: the copied files must end below the new size, or the refusal
    // would be correct.
    ASSERT_LE(minimum, s);
    ASSERT_TRUE(a->resize(s, nullptr, nullptr));
    a = nullptr;
    // The image is cut after the resize, once the backup boot sector has its new place in the last
    // sector kept.
    ASSERT_EQ(truncate(img.c_str(), off_t(s * 512)), 0);
    expectConsistent((s - 1) / 8);
}

TEST_F(NtfsFixture, ShrinkThatDropsBitmapClustersFreesThem) {
    // 512-byte clusters: the bitmap takes several clusters, and shrinking drops some.
    makeVolume(64 * MB, {"-c", "512"});
    Ref<NTFSAnalyzer> a = open();
    ASSERT_TRUE(a);
    NTFSRunList before = a->mftReader()->record(NTFS_BITMAP)->attribute(ATTR_DATA)->runList();
    u64 minimum = 0;
    ASSERT_TRUE(a->getResizeLimits(&minimum, nullptr, nullptr));
    // With one sector per cluster, the limit plus 2048 leaves some free space and is still far
    // below the old size.
    u64 s = minimum + 2048;
    u64 n = s - 1;
    // The same rounding as in bitmapSize: 20000 clusters would need 2504 bytes and so 5 clusters.
    u64 keep = ((((n + 63) / 8) & ~u64(7)) + 511) / 512;
    // Without this the shrink would free nothing and the checks below would prove nothing.
    ASSERT_LT(keep, before.totalClusters(false, true));
    // Taken from the list before the resize, because the dropped clusters are no longer in it
    // afterwards.
    u64 dropped = before.lcnOf(keep);
    ASSERT_TRUE(a->resize(s, nullptr, nullptr));
    EXPECT_NE(log->text().find("Freeing cluster "), std::string::npos);
    a = nullptr;
    ASSERT_EQ(truncate(img.c_str(), off_t(s * 512)), 0);
    expectConsistent(n);
    Ref<NTFSAnalyzer> b = open(false);
    ASSERT_TRUE(b);
    EXPECT_FALSE(b->clusterBitmap()->testBit(dropped));
}

// Each refusal has to come before the first write, which the comparison of the whole image at the
// end confirms.
TEST_F(NtfsFixture, ResizeRefusals) {
    makeVolume(64 * MB);
    std::string before = readFile(img);
    Ref<NTFSAnalyzer> a = open();
    ASSERT_TRUE(a);
    u64 c = a->volume()->clusterCount();
    u64 minimum = 0;
    a->getResizeLimits(&minimum, nullptr, nullptr);
    // c * 8 + 1 sectors give (c * 8) / 8 = c clusters, so there is nothing to change.
    EXPECT_FALSE(a->resize(c * 8 + 1, nullptr, nullptr));       // same cluster count
    EXPECT_FALSE(a->resize(minimum - 8, nullptr, nullptr));     // would cut off used clusters
    EXPECT_FALSE(a->resize(200 * MB / 512, nullptr, nullptr));  // beyond the device
    EXPECT_FALSE(a->resize(0, nullptr, nullptr));
    a = nullptr;
    EXPECT_TRUE(readFile(img) == before) << "a refused resize wrote to the volume";
}

TEST_F(NtfsFixture, AllocateClustersFirstFitOrPieces) {
    makeVolume(64 * MB);
    Ref<NTFSAnalyzer> a = open();
    ASSERT_TRUE(a);
    u64 c = a->volume()->clusterCount();
    Ref<NTFSBitmapWindow> bm = a->clusterBitmap();
    // Marks the whole volume used and then frees just the listed clusters, so each case knows
    // exactly what the search can find. The real allocation is lost, which is why no tool is asked
    // afterwards.
    auto onlyFree = [&](std::initializer_list<u64> free) {
        ASSERT_TRUE(bm->setBits(0, c));
        for (u64 f : free) ASSERT_TRUE(bm->clearBits(f, 1));
    };
    onlyFree({10, 11, 20, 21, 22});
    // One piece of 3 is wanted: 10 and 11 are too short and stay free, so 20 to 22 are taken.
    NTFSRunList r = a->allocateClusters(0, 3, false);
    ASSERT_EQ(r.runs.size(), 1u);
    EXPECT_EQ(r.runs[0].lcn, 20u);
    EXPECT_EQ(r.runs[0].length, 3u);
    EXPECT_TRUE(bm->testBit(21));
    EXPECT_FALSE(bm->testBit(10));

    onlyFree({10, 11, 20, 21, 22});
    // With pieces allowed the search takes what comes first: both clusters at 10 and one of the
    // three at 20.
    r = a->allocateClusters(0, 3, true);
    ASSERT_EQ(r.runs.size(), 2u);
    EXPECT_EQ(r.runs[0], (ClusterRun::at(10, 2)));
    EXPECT_EQ(r.runs[1], (ClusterRun::at(20, 1)));
    EXPECT_TRUE(bm->testBit(10) && bm->testBit(20));
    EXPECT_FALSE(bm->testBit(21));

    onlyFree({10, 11, 20, 21, 22});
    // Six clusters are asked for and five are free. The failed call must leave every bit as it
    // was.
    r = a->allocateClusters(0, 6, true);
    EXPECT_TRUE(r.runs.empty());
    for (u64 f : {10, 11, 20, 21, 22}) EXPECT_FALSE(bm->testBit(f));

    // The search wraps once around the volume, and a piece never wraps.
    onlyFree({c - 1, 0, 1});
    // Cluster c - 1 is free but alone at the end. It may not be joined with cluster 0, so the run
    // is found at 0 after the wrap.
    r = a->allocateClusters(c - 1, 2, false);
    ASSERT_EQ(r.runs.size(), 1u);
    EXPECT_EQ(r.runs[0], (ClusterRun::at(0, 2)));
}

TEST_F(NtfsFixture, MergeGapAndBadClustersShapeTheAreas) {
    makeVolume(64 * MB);
    Ref<NTFSAnalyzer> a = open();
    ASSERT_TRUE(a);
    u64 c = a->volume()->clusterCount();
    Ref<NTFSBitmapWindow> bm = a->clusterBitmap();
    // An empty bitmap lets the test choose every used cluster itself.
    ASSERT_TRUE(bm->clearBits(0, c));
    // 32 free clusters between 100 and 133 are swallowed, 33 between 200 and 234 are not.
    for (u64 u : {100, 133, 200, 234}) ASSERT_TRUE(bm->setBits(u, 1));
    ASSERT_TRUE(bm->setBits(300, 10));
    // Cluster 305 is bad: the area ends before it and goes on after it.
    Ref<NTFSRecord> bad = a->mftReader()->record(NTFS_BADCLUS);
    ASSERT_TRUE(bad);
    Ref<NTFSAttribute> attr = bad->attribute(ATTR_DATA, u"$Bad");
    NTFSRunList runs;
    // The three runs add up to c clusters, as $Bad spans the volume.
    runs.addSparse(305);
    runs.addAllocated(305, 1);
    runs.addSparse(c - 306);
    ASSERT_TRUE(attr->setRunList(runs, false));
    ASSERT_TRUE(a->mftReader()->writeRecord(NTFS_BADCLUS, bad));
    a = nullptr;

    // Opening again makes the analyser read the bad clusters from the volume.
    a = open();
    ASSERT_TRUE(a);
    EXPECT_TRUE(a->isBadCluster(305));
    EXPECT_FALSE(a->isBadCluster(304));
    std::vector<BlockArea> areas;
    BlockArea area;
    a->reset(true);
    while (a->next(&area) && areas.size() < 100) areas.push_back(area);
    // The six are 100 to 133, 200, 234, 300 to 304, 306 to 309 and the last sector. 32 free
    // clusters are 256 sectors and fit the default gap; 33 are 264 and do not.
    ASSERT_EQ(areas.size(), 6u);
    EXPECT_EQ(areas[0].first, 800u);
    EXPECT_EQ(areas[0].last, 134u * 8 - 1);
    EXPECT_EQ(areas[1].first, 1600u);
    EXPECT_EQ(areas[1].last, 201u * 8 - 1);
    EXPECT_EQ(areas[2].first, 234u * 8);
    EXPECT_EQ(areas[3].first, 300u * 8);
    EXPECT_EQ(areas[3].last, 305u * 8 - 1);
    EXPECT_EQ(areas[4].first, 306u * 8);
    EXPECT_EQ(areas[4].last, 310u * 8 - 1);
    EXPECT_EQ(areas[5].first, a->volume()->device()->blockCount() - 1);
    EXPECT_FALSE(a->next(&area));
    // Used are the 4 single clusters and the 10 from 300 on, the bad one among them.
    EXPECT_EQ(a->getFreeBlocks(), a->getTotalBlocks() - 8 * 14);

    // Clearing forgets the bad clusters, frees their bits and counts afresh.
    EXPECT_FALSE(a->clearBadClusters());
    EXPECT_FALSE(a->isBadCluster(305));
    EXPECT_FALSE(a->clusterBitmap()->testBit(305));
    // Cluster 305 now counts as free, so 13 remain.
    EXPECT_EQ(a->getFreeBlocks(), a->getTotalBlocks() - 8 * 13);
    NTFSRunList after = a->mftReader()->record(NTFS_BADCLUS)->attribute(ATTR_DATA, u"$Bad")->runList();
    // What is left of $Bad is a single hole over the whole volume.
    ASSERT_EQ(after.runs.size(), 1u);
    EXPECT_TRUE(after.runs[0].sparse);
    EXPECT_EQ(after.runs[0].length, c);
}

// Unlike the test before, this one keeps the real bitmap, so the tools can judge the result.
TEST_F(NtfsFixture, ClearingBadClustersLeavesAConsistentVolume) {
    makeVolume(64 * MB);
    Ref<NTFSAnalyzer> a = open();
    ASSERT_TRUE(a);
    u64 c = a->volume()->clusterCount();
    std::vector<bool> bits = toolBitmap(c);
    u64 freeAt = 0;
    while (bits[freeAt] || bits[freeAt + 1]) freeAt++;
    Ref<NTFSRecord> bad = a->mftReader()->record(NTFS_BADCLUS);
    Ref<NTFSAttribute> attr = bad->attribute(ATTR_DATA, u"$Bad");
    NTFSRunList runs;
    runs.addSparse(freeAt);
    runs.addAllocated(freeAt, 2);
    runs.addSparse(c - freeAt - 2);
    ASSERT_TRUE(attr->setRunList(runs, false));
    ASSERT_TRUE(a->mftReader()->writeRecord(NTFS_BADCLUS, bad));
    // A bad cluster must also be marked used in $Bitmap; without this the volume would be
    // inconsistent before the call under test.
    ASSERT_TRUE(a->clusterBitmap()->setBits(freeAt, 2));
    a = nullptr;
    std::string info = runTool({"ntfsinfo", "-v", "-i", "8", img}).output;
    EXPECT_NE(info.find("0x2"), std::string::npos);

    a = open();
    ASSERT_TRUE(a);
    EXPECT_FALSE(a->clearBadClusters());
    a = nullptr;
    expectConsistent(c);
    EXPECT_FALSE(toolBitmap(c)[freeAt]);
}

// Each case changes one spot of a good image and expects both a refusal and the log line that
// names the reason.
TEST_F(NtfsFixture, DamagedStructuresAreRefusedWithALogLine) {
    makeVolume(64 * MB);
    std::string pristine = readFile(img);
    u8 boot[512];
    ASSERT_TRUE(readAt(img, 0, boot, 512));
    // The boot sector holds the $MFT's first cluster at 0x30; clusters have 4096 bytes here.
    u64 mftByte = getLE64(boot + 0x30) * 4096;
    struct Case {
        const char* what;
        u64 offset;
        std::vector<u8> bytes;
        const char* logged;
    };
    u8 big[8];
    // 131072 sectors would fill the device and leave none for the backup boot sector, so this is
    // one too many.
    putLE64(big, 64 * MB / 512);
    // Offset 510 is the end of the first 512-byte stride, which the update sequence guards. 0x7F
    // as record size means 127 clusters, or 520192 bytes. Clearing the flags at 0x16 takes away
    // the in-use bit.
    const Case cases[] = {
        {"torn $MFT record", mftByte + 510, {0xAA, 0x55}, "invalid $MFT record"},
        {"volume larger than its device", 0x28, {big, big + 8}, "does not fit its device"},
        {"record size beyond 64 KiB", 0x40, {0x7F}, "unusable MFT record size"},
        {"record 0 not in use", mftByte + 0x16, {0x00, 0x00}, "invalid $MFT record"},
    };
    for (const Case& c : cases) {
        // Restoring the image and clearing the log tie each message to its own case.
        ASSERT_TRUE(writeFile(img, pristine));
        ASSERT_TRUE(writeAt(img, c.offset, c.bytes.data(), c.bytes.size()));
        log->clear();
        EXPECT_FALSE(open(false)) << c.what;
        EXPECT_NE(log->text().find(c.logged), std::string::npos) << c.what << ": " << log->text();
    }

    // A $Bitmap run outside the volume makes the volume unusable for the analyser.
    ASSERT_TRUE(writeFile(img, pristine));
    Ref<NTFSAnalyzer> a = open();
    ASSERT_TRUE(a);
    Ref<NTFSRecord> rec = a->mftReader()->record(NTFS_BITMAP);
    NTFSRunList far;
    // Cluster 2^40 lies far above the cluster limit, so decoding the list on the next open marks
    // it damaged.
    far.addAllocated(1ull << 40, 1);
    ASSERT_TRUE(rec->attribute(ATTR_DATA)->setRunList(far, false));
    ASSERT_TRUE(a->mftReader()->writeRecord(NTFS_BITMAP, rec));
    a = nullptr;
    log->clear();
    EXPECT_FALSE(open(false));
    EXPECT_NE(log->text().find("damaged run list"), std::string::npos) << log->text();
}

// Random damage may make the analyser refuse the volume, but whatever it does open must report
// sizes and areas inside the device.
TEST_F(NtfsFixture, ScrambledMetadataNeverLeadsOutsideTheDevice) {
    makeVolume(8 * MB);
    std::string pristine = readFile(img);
    setLogLevel(LOG_ERROR);
    u8 boot[512];
    Mem::copy(pristine.data(), boot, 512);
    u64 mftByte = getLE64(boot + 0x30) * u64(boot[0x0D]) * 512;
    // The fixed seed repeats the same damage in each run, so a failure can be reproduced.
    std::mt19937 gen(7);
    u32 opened = 0;
    for (u32 round = 0; round < 40; round++) {
        // Every round starts from a fresh copy in memory, so damage does not pile up.
        Ref<MemBlockDev> dev = MemBlockDev::create(pristine.size() / 512);
        Mem::copy(pristine.data(), dev->data(), pristine.size());
        // Scramble bytes of the first sixteen MFT records (and now and then the boot sector).
        for (u32 k = 0; k < 24; k++) {
            // Every fifth round aims its first four bytes at the start of the boot sector. The
            // others fall into 16 KiB of the $MFT, which is sixteen records of 1024 bytes.
            u64 at = (round % 5 == 0 && k < 4) ? gen() % 0x50 : mftByte + gen() % (16 * 1024);
            dev->data()[at] = u8(gen());
        }
        Ref<NTFSAnalyzer> an = refCast<NTFSAnalyzer>(NTFSAnalyzer::create(dev));
        if (!an) continue;
        opened++;
        u64 blocks = dev->blockCount();
        EXPECT_LE(an->getFreeBlocks(), an->getTotalBlocks());
        an->getLabel();
        u64 minimum = 0;
        an->getResizeLimits(&minimum, nullptr, nullptr);
        EXPECT_LE(minimum, blocks);
        an->reset(true);
        BlockArea area;
        u32 n = 0;
        while (an->next(&area) && n++ < 100000) {
            EXPECT_LE(area.first, area.last);
            EXPECT_LT(area.last, blocks);
        }
        // The pass has to end by itself and not through the counter.
        EXPECT_LT(n, 100000u);
    }
    EXPECT_GT(opened, 0u);  // some rounds hit bytes that do not matter
}

// Shows the order of writes in grow: when the $Bitmap record cannot be written, the steps after it
// do not happen.
TEST_F(NtfsFixture, AFailedWriteFailsTheResize) {
    makeVolume(64 * MB);
    ASSERT_EQ(truncate(img.c_str(), off_t(100 * MB)), 0);
    Ref<FaultBlockDev> dev = FaultBlockDev::create(FileBlockDev::create(img, true));
    Ref<NTFSAnalyzer> a = refCast<NTFSAnalyzer>(NTFSAnalyzer::create(dev));
    ASSERT_TRUE(a);
    // The blocks of MFT record 6 ($Bitmap) refuse writes.
    u64 at = a->volume()->mftCluster() * 8 + NTFS_BITMAP * 2;
    dev->failWrite(at);
    dev->failWrite(at + 1);
    log->clear();
    EXPECT_FALSE(a->resize(100 * MB / 512, nullptr, nullptr));
    EXPECT_NE(log->text().find("couldn't write $Bitmap"), std::string::npos) << log->text();
    // The boot sector still tells the old size: the volume was not declared grown.
    u8 boot[512];
    ASSERT_TRUE(readAt(img, 0, boot, 512));
    // 131071 is the count mkntfs stored; the new size would have been written only after both
    // records.
    EXPECT_EQ(getLE64(boot + 0x28), 64 * MB / 512 - 1);
}
