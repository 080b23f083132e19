/*
 * Checks how an NTFS relocation plan is read, written and applied to sector numbers, and how a
 * WriteBackStream behaves over a fragmented attribute. The plan tests build raw bytes with
 * payload, load them through planFrom and compare the result with figures worked out by hand.
 * Relocations are given in clusters but mapSector answers in sectors, so the payload's cluster
 * size scales the expected numbers. The stream test writes through a small volume in memory, then
 * reads the same device again through a new stream.
 */
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "copycore/fs/ntfs/NTFSDefragScheme.h"
#include "copycore/fs/ntfs/NTFSWriteBackStream.h"
#include "copycore/log/Logger.h"
#include "copycore/streams/StreamValues.h"
#include "copycore/tags/TagRegistry.h"
#include "platform/blockdevsvc/MemBlockDev.h"

namespace {
// Clusters from to from + count - 1 move by delta, added modulo 2^64. A move towards the start is
// therefore a wrapped negative: with u64(-90), cluster 100 lands on 10.
struct Reloc {
    u64 from, count, delta;
};

// An 'ONDP' payload; rawCount replaces the relocation count when given.
std::string payload(u32 spc, const std::vector<Reloc>& relocs, const std::vector<u32>& records, u64 lastCluster = 0,
                    u64 packedEnd = 0, u32 rawCount = ALL_ONES32) {
    // The fields ahead of the relocations take 1 + 8 + 4 + 8 + 4 = 25 bytes and each relocation
    // 24, so a change of this layout also moves the cut points of the truncated plans further
    // down.
    Ref<MemOutStrm> out = MemOutStrm::create();
    u8 v = 1;
    out->write(&v, 1);
    writeU64(out, lastCluster);
    writeU32(out, spc);
    writeU64(out, packedEnd);
    writeU32(out, rawCount == ALL_ONES32 ? u32(relocs.size()) : rawCount);
    for (const Reloc& r : relocs) {
        writeU64(out, r.from);
        writeU64(out, r.count);
        writeU64(out, r.delta);
    }
    writeU32(out, u32(records.size()));
    for (u32 n : records) writeU32(out, n);
    return out->text();
}

// The plan is handed back even when read fails, so that a caller can check that a refused plan
// stayed empty.
Ref<NTFSDefragScheme> planFrom(const std::string& bytes, bool* ok) {
    Ref<NTFSDefragScheme> p = NTFSDefragScheme::createEmpty();
    *ok = p->read(MemInStrm::create(bytes.data(), u32(bytes.size())));
    return p;
}

// The log settings outlast a single test, so TearDown has to put back both the output and the
// level; otherwise later tests would go on writing into this test's stream.
struct Quiet : ::testing::Test {
    Ref<MemOutStrm> log = MemOutStrm::create();
    void SetUp() override {
        setLogOutput(0, log);
        setLogLevel(LOG_TRACE);
    }
    void TearDown() override {
        setLogOutput(0, Debug::out());
        setLogLevel(LOG_ERROR);
    }
};
}  // namespace

using NtfsPlan = Quiet;

TEST_F(NtfsPlan, MapsSectorsThroughTheRelocations) {
    bool ok = false;
    Ref<NTFSDefragScheme> empty = planFrom(payload(8, {}, {}), &ok);
    ASSERT_TRUE(ok);
    for (u64 s : {u64(0), u64(805), ALL_ONES64}) {
        SectorShift m = empty->mapSector(s);
        EXPECT_EQ(m.delta, 0u);
        EXPECT_EQ(m.count, ALL_ONES64);
    }
    // With 8 sectors per cluster, clusters 100-109 are sectors 800-879 and move by -90 * 8 = -720;
    // clusters 200-204 are sectors 1600-1639 and move by 2400. The count is the distance to the
    // next change of delta: from 805 it is 880 - 805 = 75, from the unmoved 700 it is 100, and
    // behind the last relocation it is all ones.
    Ref<NTFSDefragScheme> p = planFrom(payload(8, {{100, 10, u64(-90)}, {200, 5, 300}}, {}), &ok);
    ASSERT_TRUE(ok);
    struct {
        u64 sector, delta, count;
    } cases[] = {
        {805, u64(-720), 75}, {800, u64(-720), 80},  {879, u64(-720), 1},
        {700, 0, 100},        {880, 0, 1600 - 880},  {1600, 2400, 40},
        {1639, 2400, 1},      {1640, 0, ALL_ONES64}, {ALL_ONES64, 0, ALL_ONES64},
    };
    for (auto& k : cases) {
        SectorShift m = p->mapSector(k.sector);
        EXPECT_EQ(m.delta, k.delta) << k.sector;
        EXPECT_EQ(m.count, k.count) << k.sector;
    }
    // The highest target is cluster 504 (204 + 300), so a target needs 505 * 8 = 4040 sectors and
    // one fewer is refused.
    EXPECT_TRUE(p->fitsTarget((505) * 8));
    EXPECT_FALSE(p->fitsTarget(505 * 8 - 1));
}

TEST_F(NtfsPlan, TaggedRecordReadsBackToTheSameBytes) {
    EXPECT_TRUE(TagRegistry::instance()->has(TAG_ONDP));
    Ref<NTFSDefragScheme> empty = NTFSDefragScheme::createEmpty();
    EXPECT_EQ(empty->typeTag(), 0x4F4E4450u);
    Ref<MemOutStrm> out = MemOutStrm::create();
    ASSERT_TRUE(empty->write(out));
    EXPECT_EQ(out->text().size(), NTFS_PLAN_EMPTY_BYTES);

    std::string bytes = payload(4, {{10, 3, 50}, {20, 1, u64(-15)}}, {5, 9, 70}, 99, 99);
    bool ok = false;
    Ref<NTFSDefragScheme> p = planFrom(bytes, &ok);
    ASSERT_TRUE(ok);
    out = MemOutStrm::create();
    ASSERT_TRUE(writeTagged(out, p));
    std::string rec = out->text();
    ASSERT_EQ(rec.size(), 8 + bytes.size());
    // The tag 0x4F4E4450 is stored low byte first, which puts its letters in reverse order.
    EXPECT_EQ(rec.substr(0, 4), "PDNO");
    EXPECT_EQ(rec.substr(8), bytes);
    Ref<TaggedObject> obj;
    ASSERT_TRUE(readTagged(MemInStrm::create(rec.data(), u32(rec.size())), &obj));
    Ref<NTFSDefragScheme> back = refCast<NTFSDefragScheme>(obj);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->sectorsPerCluster(), 4u);
    EXPECT_EQ(back->movedRecords(), (std::set<u32>{5, 9, 70}));
    // The sources end with cluster 20, which is sector 83 at 4 sectors per cluster, so 200 sectors
    // take in both moves, the gaps around them and part of the open stretch behind.
    for (u64 s = 0; s < 200; s++) {
        EXPECT_EQ(back->mapSector(s).delta, p->mapSector(s).delta) << s;
        EXPECT_EQ(back->mapSector(s).count, p->mapSector(s).count) << s;
    }
}

TEST_F(NtfsPlan, DamagedOrHostilePlansAreRefusedAndMoveNothing) {
    std::string good = payload(8, {{10, 3, 50}}, {4});
    // Each case breaks one rule. Targets overlap where 10-14 go to 110-114 and 20-24 to 112-116; a
    // target wraps where cluster 10 moves by -12. The sector number cases have cluster numbers
    // that fit in 64 bits but overflow once multiplied by 8. Records 9, 9 show that record numbers
    // must rise strictly. Truncated plans have logged false, and for them the log is not looked
    // at.
    struct {
        const char* what;
        std::string bytes;
        bool logged;
    } cases[] = {
        {"short header", good.substr(0, 12), false},
        {"short relocation", good.substr(0, 29 + 10), false},
        {"short record list", good.substr(0, good.size() - 2), false},
        {"cluster size 0", payload(0, {{10, 3, 50}}, {}), true},
        {"cluster size 3", payload(3, {{10, 3, 50}}, {}), true},
        {"cluster size 256", payload(256, {}, {}), true},
        {"count too large", payload(8, {{10, 3, 50}}, {}, 0, 0, NTFS_PLAN_MAX_RELOCATIONS + 1), true},
        {"empty run", payload(8, {{10, 0, 50}}, {}), true},
        {"sources overlap", payload(8, {{10, 5, 100}, {12, 5, 200}}, {}), true},
        {"sources out of order", payload(8, {{50, 5, 100}, {10, 5, 200}}, {}), true},
        {"targets overlap", payload(8, {{10, 5, 100}, {20, 5, 92}}, {}), true},
        {"target wraps", payload(8, {{10, 5, u64(-12)}}, {}), true},
        {"target past sector numbers", payload(8, {{10, 5, ALL_ONES64 / 8 - 12}}, {}), true},
        {"source past sector numbers", payload(8, {{ALL_ONES64 / 8 - 2, 5, 0}}, {}), true},
        {"records out of order", payload(8, {}, {9, 9}), true},
        {"packed end out of range", payload(128, {}, {}, 0, ALL_ONES64 / 64), true},
    };
    for (auto& k : cases) {
        log->clear();
        bool ok = true;
        Ref<NTFSDefragScheme> p = planFrom(k.bytes, &ok);
        EXPECT_FALSE(ok) << k.what;
        EXPECT_TRUE(p->relocations().empty()) << k.what;
        EXPECT_TRUE(p->movedRecords().empty()) << k.what;
        // Sector 80 is the start of cluster 10, a source in many of these plans, so an unlimited
        // count here shows that no relocation was kept.
        EXPECT_EQ(p->mapSector(80).count, ALL_ONES64) << k.what;
        if (k.logged) {
            EXPECT_NE(log->text().find("ERROR] NTFS relocation plan refused"), std::string::npos) << k.what;
        }
    }
    // The unaltered plan must load, or the refusals of its shortened copies would prove nothing.
    bool ok = false;
    planFrom(good, &ok);
    EXPECT_TRUE(ok);
}

namespace {
// A 64-sector NTFS-like volume of 512-byte clusters whose stream runs over
// clusters 8 to 15, enough for the buffered stream.
Ref<NTFSAttributeStream> clusterStream(const Ref<MemBlockDev>& dev) {
    u8 boot[512] = {};
    Mem::copy("NTFS    ", boot + 3, 8);
    putLE16(boot + 0x0B, 512);
    boot[0x0D] = 1;
    putLE64(boot + 0x28, 63);
    putLE64(boot + 0x30, 4);
    // Read as a signed byte this is -10, the NTFS way of giving a record size of 2^10 = 1024
    // bytes, which is larger than the 512-byte cluster.
    boot[0x40] = 0xF6;
    Ref<NTFSBootVolume> vol = NTFSBootVolume::create(dev, boot, 512);
    if (!vol) return nullptr;
    NTFSRunList runs;
    // The gap between the runs makes stream byte 2048 jump from the end of cluster 11 to the start
    // of cluster 20, so a write across it has to be split.
    runs.addAllocated(8, 4);
    runs.addAllocated(20, 4);
    return NTFSAttributeStream::create(vol, runs, 8 * 512);
}
}  // namespace

TEST_F(NtfsPlan, WriteBackStreamKeepsWritesUntilTheWindowMoves) {
    Ref<MemBlockDev> dev = MemBlockDev::create(64);
    Ref<NTFSAttributeStream> inner = clusterStream(dev);
    ASSERT_TRUE(inner);
    std::vector<u8> pattern(3000);
    // Steps of 7 modulo 256 repeat only after 256 bytes, so data shifted by a few bytes cannot
    // compare equal.
    for (size_t i = 0; i < pattern.size(); i++) pattern[i] = u8(i * 7 + 1);
    {
        // The stream lives in its own block so that its last reference goes at the closing brace,
        // before the device is read again.
        Ref<WriteBackStream> s = WriteBackStream::create(inner, 1000);
        ASSERT_TRUE(s);
        s->seek(-10, false);
        EXPECT_EQ(s->position(), 0u);
        s->seek(300, false);
        EXPECT_EQ(s->write(pattern.data(), 3000), 3000u);
        // Part of it still sits in the window; the device has the rest.
        std::vector<u8> block(512);
        dev->read(21, 1, block.data());
        EXPECT_NE(std::vector<u8>(block.begin() + 300, block.begin() + 400),
                  std::vector<u8>(pattern.begin() + 2860, pattern.begin() + 2960));
        // The write ended at 3300, so this relative seek returns to 300, and the read must combine
        // bytes already on the device with those still held.
        s->seek(-3000, true);
        std::vector<u8> back(3000);
        EXPECT_EQ(s->read(back.data(), 3000), 3000u);
        EXPECT_EQ(back, pattern);
        s->seek(5000, true);
        EXPECT_EQ(s->read(back.data(), 10), 0u);  // past the stream's end
    }
    // Destruction flushed the last window: a fresh stream reads it all.
    Ref<NTFSAttributeStream> again = clusterStream(dev);
    again->seek(300, false);
    std::vector<u8> back(3000);
    EXPECT_EQ(again->read(back.data(), 3000), 3000u);
    EXPECT_EQ(back, pattern);
    // The stream's bytes are clusters 8-11 and 20-23: nothing else was touched.
    std::vector<u8> zero(512, 0), block(512);
    // These blocks border the two runs; a write that ran straight on past cluster 11 would show in
    // block 12.
    for (u64 b : {u64(12), u64(19), u64(24)}) {
        dev->read(b, 1, block.data());
        EXPECT_EQ(block, zero) << b;
    }
}
