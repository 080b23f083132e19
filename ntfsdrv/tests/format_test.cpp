// The on-disk formats taken alone: LZNT1 units, mapping pairs, update
// sequences, attribute headers and times.
#include <gtest/gtest.h>
#include <random>
#include <vector>
#include "ntfsdrv/AttributeHeader.h"
#include "ntfsdrv/NtfsBootSector.h"
#include "ntfsdrv/RecordHeader.h"
#include "ntfsdrv/Lznt1.h"
#include "ntfsdrv/NtfsTime.h"
#include "ntfsdrv/RunList.h"
#include "platform/blockdevsvc/MemBlockDev.h"
#include "platform/system/Mem.h"

namespace {

std::vector<u8> randomBytes(size_t n, u32 seed) {
    std::mt19937 gen(seed);
    std::vector<u8> v(n);
    for (u8& b : v) b = u8(gen());
    return v;
}

TEST(Lznt1, ZerosCompressToOneCluster) {
    std::vector<u8> unit(16 * 4096, 0);
    EXPECT_EQ(lznt1Compress(unit.data(), u32(unit.size()), 4096), 1u);
    // Sixteen short compressed chunks.
    EXPECT_EQ(getLE16(unit.data()) & 0xF000, 0xB000);
    EXPECT_TRUE(lznt1Decompress(unit.data(), u32(unit.size())));
    EXPECT_EQ(unit, std::vector<u8>(16 * 4096, 0));
}

TEST(Lznt1, RandomDataStaysAsItIs) {
    std::vector<u8> unit = randomBytes(16 * 512, 7), copy = unit;
    EXPECT_EQ(lznt1Compress(unit.data(), u32(unit.size()), 512), 16u);
    EXPECT_EQ(unit, copy);
}

TEST(Lznt1, MixedUnitsRoundTrip) {
    // One chunk of random bytes (stored raw inside the stream), one of text.
    std::vector<u8> unit = randomBytes(16 * 512, 3);
    for (u32 i = 4096; i < unit.size(); i++) unit[i] = u8("the quick brown fox "[i % 20]);
    std::vector<u8> original = unit;
    u32 clusters = lznt1Compress(unit.data(), u32(unit.size()), 512);
    EXPECT_LT(clusters, 15u);
    EXPECT_EQ(getLE16(unit.data()), 0x3FFF);
    EXPECT_TRUE(lznt1Decompress(unit.data(), u32(unit.size())));
    EXPECT_EQ(unit, original);
}

// Every cluster size from 512 bytes to 64 KiB, with the unit's worst cases:
// all chunks raw, raw and compressed chunks in turn, chunks that compress
// to just under 4095 bytes. The stream stays inside the unit, raw chunks
// carry header 0x3FFF, and what comes back is what went in.
TEST(Lznt1, EveryClusterSizeRoundTrips) {
    for (u32 cs = 512; cs <= 65536; cs *= 2) {
        u32 size = 16 * cs;
        std::vector<std::vector<u8>> units;
        if (cs > 4096) {
            // Units of 32 to 256 chunks: raw ones at both ends, the search
            // being too slow for more of them here.
            std::vector<u8> ends(size, 0);
            std::vector<u8> r = randomBytes(8192, cs);
            Mem::copy(r.data(), ends.data(), 4096);
            Mem::copy(r.data() + 4096, ends.data() + size - 4096, 4096);
            units.push_back(ends);
        } else {
            units.push_back(randomBytes(size, cs));
            std::vector<u8> mixed = randomBytes(size, cs + 1);
            for (u32 i = 0; i < size; i++)
                if ((i / 4096) % 2) mixed[i] = u8(i % 7);
            units.push_back(mixed);
            // Every fourth byte repeats: about 3/4 of a chunk after compression.
            std::vector<u8> dense = randomBytes(size, cs + 2);
            for (u32 i = 0; i < size; i += 4) dense[i] = 0;
            units.push_back(dense);
        }
        for (size_t k = 0; k < units.size(); k++) {
            std::vector<u8> unit = units[k];
            u32 clusters = lznt1Compress(unit.data(), size, cs);
            ASSERT_GE(clusters, 1u) << cs << " " << k;
            ASSERT_LE(clusters, 16u) << cs << " " << k;
            if (clusters == 16) {
                EXPECT_EQ(unit, units[k]) << cs << " " << k;
                continue;
            }
            for (u32 at = 0, chunk = 0; chunk < size / 4096 && at + 2 <= size; chunk++) {
                u16 h = getLE16(&unit[at]);
                if (h & 0x8000) {
                    at += (h & 0x0FFF) + 3;
                } else {
                    EXPECT_EQ(h, 0x3FFF) << cs << " " << k << " chunk " << chunk;
                    at += 4098;
                }
                ASSERT_LE(at, clusters * cs) << cs << " " << k;
            }
            EXPECT_TRUE(lznt1Decompress(unit.data(), size)) << cs << " " << k;
            EXPECT_EQ(unit, units[k]) << cs << " " << k;
        }
    }
}

TEST(Lznt1, RepeatedByteUsesOverlappingCopies) {
    // "abc" then a back-reference of displacement 3 and length 13 at position 3.
    std::vector<u8> unit(16 * 512, 0xEE);
    u8 stream[] = {0x05, 0xB0, 0x08, 'a', 'b', 'c', 0x0A, 0x20};
    Mem::copy(stream, unit.data(), sizeof stream);
    unit[sizeof stream] = 0;
    unit[sizeof stream + 1] = 0;
    ASSERT_TRUE(lznt1Decompress(unit.data(), u32(unit.size())));
    EXPECT_EQ(std::string(unit.begin(), unit.begin() + 16), "abcabcabcabcabca");
    // The stream ended: the rest of the unit is zero.
    EXPECT_EQ(unit[16], 0);
    EXPECT_EQ(unit.back(), 0);
}

TEST(Lznt1, DamagedStreamsStayInsideTheUnit) {
    // A back-reference before the chunk start, a chunk longer than the unit,
    // and random garbage: all end without touching anything outside.
    std::vector<std::vector<u8>> streams = {
        {0x03, 0xB0, 0x01, 0xFF, 0xFF}, {0xFF, 0xBF, 0x00, 'x'}, {0xFF, 0x3F, 'r', 'a', 'w'}};
    for (u32 seed = 1; seed < 40; seed++) streams.push_back(randomBytes(4096, seed));
    for (const auto& s : streams) {
        std::vector<u8> unit(16 * 512 + 64, 0x5A);
        Mem::copy(s.data(), unit.data(), std::min<size_t>(s.size(), 16 * 512));
        lznt1Decompress(unit.data(), 16 * 512);
        for (size_t i = 16 * 512; i < unit.size(); i++) ASSERT_EQ(unit[i], 0x5A);
    }
    std::vector<u8> bad(16 * 512, 0);
    u8 stream[] = {0x03, 0xB0, 0x01, 0x00, 0x00};
    Mem::copy(stream, bad.data(), sizeof stream);
    EXPECT_FALSE(lznt1Decompress(bad.data(), u32(bad.size())));
}

VolumeContext context(u64 clusters) {
    VolumeContext c;
    c.sectorsPerCluster = 8;
    c.bytesPerSector = 512;
    c.recordSize = 1024;
    c.clusterCount = clusters;
    return c;
}

TEST(RunListDecoding, RunsAndDeltas) {
    struct Case {
        std::vector<u8> pairs;
        std::vector<ClusterRun> runs;
    } cases[] = {
        {{0x21, 0x18, 0x34, 0x56, 0x00}, {ClusterRun::at(0x5634, 0x18)}},
        // A one-byte delta of 0xFF: one cluster before the previous run.
        {{0x21, 0x04, 0x00, 0x10, 0x11, 0x02, 0xFF, 0x00}, {ClusterRun::at(0x1000, 4), ClusterRun::at(0x0FFF, 2)}},
        // A sparse run; the next delta counts from the run before it.
        {{0x21, 0x04, 0x00, 0x10, 0x01, 0x08, 0x11, 0x02, 0x10, 0x00},
         {ClusterRun::at(0x1000, 4), ClusterRun::hole(8), ClusterRun::at(0x1010, 2)}},
        // No terminating zero: the length ends the pairs.
        {{0x11, 0x05, 0x20}, {ClusterRun::at(0x20, 5)}},
    };
    for (const Case& c : cases) {
        Ref<RunList> r = RunList::create(c.pairs.data(), u32(c.pairs.size()), context(0x100000), false);
        ASSERT_TRUE(r);
        ASSERT_EQ(r->runCount(), c.runs.size());
        u64 total = 0;
        for (u32 i = 0; i < r->runCount(); i++) {
            EXPECT_EQ(*r->run(i), c.runs[i]);
            total += c.runs[i].length;
        }
        EXPECT_EQ(r->totalLength(), total);
        EXPECT_EQ(r->run(r->runCount()), nullptr);
    }
}

TEST(RunListDecoding, DamagedPairsAreRefused) {
    std::vector<std::vector<u8>> bad = {
        {0x21, 0x18, 0x34},                                                  // offset bytes cut off
        {0x90, 0x01},                                                        // nine offset bytes
        {0x20, 0x34, 0x56},                                                  // no length bytes
        {0x21, 0x18, 0xFE, 0xFF},                                            // cluster -2, before cluster 0
        {0x31, 0x10, 0x00, 0x00, 0x10},                                      // beyond the volume
        {0x31, 0x10, 0xF8, 0xFF, 0x0F},                                      // run that ends beyond the volume
        {0x08, 0, 0, 0, 0, 0, 0, 0, 0x7F, 0x08, 0, 0, 0, 0, 0, 0, 0, 0x7F},  // total overflows
    };
    for (const auto& p : bad)
        EXPECT_FALSE(RunList::create(p.data(), u32(p.size()), context(0x100000), false)) << int(p[0]);
}

TEST(RunListDecoding, EncodingRoundTrips) {
    std::vector<u8> pairs = {0x21, 0x04, 0x00, 0x10, 0x01, 0x08, 0x12, 0xC8, 0x00, 0x80, 0x00};
    Ref<RunList> r = RunList::create(pairs.data(), u32(pairs.size()), context(0x100000), false);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->run(2)->length, 200u);
    ASSERT_EQ(r->run(2)->lcn, 0x0F80u);
    std::vector<u8> encoded = r->encodeMappingPairs();
    // A length of 200 takes two bytes, the delta -0x80 one.
    EXPECT_EQ(std::vector<u8>(encoded.begin() + 6, encoded.end()), (std::vector<u8>{0x12, 0xC8, 0x00, 0x80, 0x00}));
    Ref<RunList> again = RunList::create(encoded.data(), u32(encoded.size()), context(0x100000), false);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->runCount(), 3u);
    EXPECT_EQ(again->run(2)->lcn, 0x0F80u);
}

TEST(RunListReading, SparseRunsReadAsZerosAndShortDevicesStop) {
    Ref<MemBlockDev> mem = MemBlockDev::create(64 * 8);
    for (u32 i = 0; i < 64 * 4096; i++) mem->data()[i] = u8(i / 4096 + 1);
    VolumeContext c = context(64);
    c.device = Ref<DevAdapter>(new DevAdapter(Ref<BlockDev>(mem), false));
    // Two clusters at 10, two sparse, one at 63 (the volume's last).
    u8 pairs[] = {0x11, 0x02, 0x0A, 0x01, 0x02, 0x11, 0x01, 0x35, 0x00};
    Ref<RunList> r = RunList::create(pairs, sizeof pairs, c, false);
    ASSERT_TRUE(r);
    std::vector<u8> buf(5 * 4096, 0xCC);
    EXPECT_EQ(r->readClusters(0, 9, buf.data()), 5u);
    EXPECT_EQ(buf[0], 11);
    EXPECT_EQ(buf[4096], 12);
    EXPECT_EQ(buf[2 * 4096], 0);
    EXPECT_EQ(buf[4 * 4096 - 1], 0);
    EXPECT_EQ(buf[4 * 4096], 64);
    EXPECT_EQ(r->readClusters(5, 1, buf.data()), 0u);
}

TEST(Fixups, StoreThenApplyRestoresTheBuffer) {
    std::vector<u8> rec = randomBytes(1024, 11);
    putLE16(&rec[4], 0x30);
    putLE16(&rec[6], 3);
    std::vector<u8> original = rec;
    storeFixups(rec.data(), 1024);
    u16 usn = getLE16(&rec[0x30]);
    EXPECT_EQ(usn, u16(getLE16(&original[0x30]) + 1));
    EXPECT_EQ(getLE16(&rec[510]), usn);
    EXPECT_EQ(getLE16(&rec[1022]), usn);
    std::vector<u8> torn = rec;
    ASSERT_TRUE(applyFixups(rec.data(), 1024));
    EXPECT_TRUE(std::equal(rec.begin() + 0x36, rec.end(), original.begin() + 0x36));
    torn[1022] ^= 1;
    EXPECT_FALSE(applyFixups(torn.data(), 1024));
    // An array that claims more strides than the buffer holds.
    putLE16(&torn[6], 4);
    EXPECT_FALSE(applyFixups(torn.data(), 1024));
    putLE16(&torn[4], 1020);
    EXPECT_FALSE(applyFixups(torn.data(), 1024));
}

// 0 would read as "no update sequence" to the engine's analyser, which would
// then leave the sequence number at every stride end.
TEST(Fixups, TheSequenceNumberSkipsZero) {
    std::vector<u8> rec(1024, 0x5A);
    putLE16(&rec[4], 0x30);
    putLE16(&rec[6], 3);
    putLE16(&rec[0x30], 0xFFFF);
    storeFixups(rec.data(), 1024);
    EXPECT_EQ(getLE16(&rec[0x30]), 1u);
    EXPECT_EQ(getLE16(&rec[510]), 1u);
    EXPECT_EQ(getLE16(&rec[1022]), 1u);
    ASSERT_TRUE(applyFixups(rec.data(), 1024));
    EXPECT_EQ(getLE16(&rec[1022]), 0x5A5Au);
}

TEST(NtfsBootSector, RecordSizesAndShortSectors) {
    struct Case {
        s8 n;
        u32 clusterSize, bytes;
    } cases[] = {
        {-10, 4096, 1024}, {-12, 512, 4096}, {1, 4096, 4096}, {2, 512, 1024},    {0, 4096, 0},
        {-8, 4096, 0},     {-17, 4096, 0},   {32, 4096, 0},   {1, 65536, 65536},
    };
    for (const Case& c : cases) EXPECT_EQ(NtfsBootSector::recordBytes(c.n, c.clusterSize), c.bytes) << int(c.n);
    u8 boot[512] = {};
    Mem::copy("NTFS    ", boot + 3, 8);
    putLE16(boot + 0x0B, 512);
    boot[0x0D] = 8;
    putLE64(boot + 0x28, 99999);
    putLE64(boot + 0x30, 4);
    putLE64(boot + 0x38, 77);
    boot[0x40] = 0xF6;
    boot[0x44] = 1;
    putLE64(boot + 0x48, 0x1122334455667788ull);
    NtfsBootSector b = NtfsBootSector::read(boot, 512);
    EXPECT_TRUE(NtfsBootSector::hasNtfsName(boot, 512));
    EXPECT_TRUE(b.hasUsualGeometry());
    EXPECT_EQ(b.totalSectors, 99999u);
    EXPECT_EQ(b.mftMirrorCluster, 77u);
    EXPECT_EQ(b.mftRecordSize(), 1024u);
    EXPECT_EQ(b.indexRecordSize(), 4096u);
    EXPECT_EQ(b.serialNumber(), 0x1122334455667788ull);
    // Only the first 56 bytes: what lies beyond reads as 0.
    NtfsBootSector s56 = NtfsBootSector::read(boot, 56);
    EXPECT_EQ(s56.mftCluster, 4u);
    EXPECT_EQ(s56.mftMirrorCluster, 0u);
    EXPECT_EQ(s56.clustersPerRecord, 0);
    EXPECT_EQ(s56.serialNumber(), 0u);
    EXPECT_EQ(NtfsBootSector::totalSectorsOf(boot, 56), 0u);
    EXPECT_FALSE(NtfsBootSector::hasNtfsName(boot, 10));
}

TEST(AttributeHeaders, FieldsBeyondTheBytesReadAsZeroAndDamagedHeadersDoNotFit) {
    // A non-resident attribute named "x": header, name at 0x40, pairs at 0x48.
    std::vector<u8> a(0x50, 0);
    putLE32(&a[0x00], 0x80);
    putLE32(&a[0x04], 0x50);
    a[0x08] = 1;
    a[0x09] = 1;
    putLE16(&a[0x0A], 0x40);
    putLE64(&a[0x10], 4);
    putLE64(&a[0x18], 9);
    putLE16(&a[0x20], 0x48);
    putLE64(&a[0x30], 12345);
    putLE16(&a[0x40], 'x');
    AttributeHeader h = AttributeHeader::read(a.data(), 0x50);
    EXPECT_EQ(h.type, 0x80u);
    EXPECT_TRUE(h.nonResident);
    EXPECT_EQ(h.firstVcn, 4u);
    EXPECT_EQ(h.lastVcn, 9u);
    EXPECT_EQ(h.dataSize, 12345u);
    EXPECT_EQ(h.valueLength, 0u);  // the resident form's field overlaps the first vcn
    EXPECT_TRUE(h.fitsIn(0x50));
    EXPECT_TRUE(h.nameIs(a.data(), "x"));
    EXPECT_FALSE(h.nameIs(a.data(), ""));
    // Only the first 0x30 bytes: the sizes read as 0 and the header does not fit.
    AttributeHeader cut = AttributeHeader::read(a.data(), 0x30);
    EXPECT_EQ(cut.pairsOffset, 0x48u);
    EXPECT_EQ(cut.dataSize, 0u);
    EXPECT_FALSE(cut.fitsIn(0x30));
    struct Case {
        u32 at, size;
        u64 value;
    } damaged[] = {
        {0x0A, 2, 0x4F},  // the name runs past the end
        {0x20, 2, 0x38},  // the pairs start inside the header
        {0x20, 2, 0x51},  // the pairs start past the end
        {0x18, 8, 2},     // the last vcn lies before the first one - 1
    };
    for (const Case& c : damaged) {
        std::vector<u8> d = a;
        for (u32 i = 0; i < c.size; i++) d[c.at + i] = u8(c.value >> (8 * i));
        EXPECT_FALSE(AttributeHeader::read(d.data(), 0x50).fitsIn(0x50)) << c.at;
    }
    // A resident value of 8 bytes at 0x18 fits 0x20 bytes, not one byte fewer.
    std::vector<u8> r = AttributeHeader::makeResident(0x10, nullptr, 3, 0x18, 8);
    ASSERT_EQ(r.size(), 0x20u);
    AttributeHeader rh = AttributeHeader::read(r.data(), 0x20);
    EXPECT_EQ(rh.length, 0x20u);
    EXPECT_EQ(rh.id, 3u);
    EXPECT_EQ(rh.firstVcn, 0u);
    EXPECT_TRUE(rh.fitsIn(0x20));
    EXPECT_FALSE(AttributeHeader::read(r.data(), 0x1F).fitsIn(0x1F));
}

TEST(NtfsTimes, PackedDateTimes) {
    EXPECT_EQ(ntfsToPacked(NTFS_UNIX_EPOCH), 0x3D90840000000000ull);
    EXPECT_EQ(ntfsToPacked(NTFS_UNIX_EPOCH + 5000000), 0x3D90840000000000ull);
    // 2021-03-04 05:06:45 UTC.
    u64 t = NTFS_UNIX_EPOCH + 1614834405ull * 10000000ull;
    Ref<NTDateTime> d = NTDateTime::create();
    d->setDate(2021, 3, 4);
    EXPECT_EQ(d->setTime(5, 6, 45), 45u);
    EXPECT_EQ(ntfsToPacked(t), d->value());
    EXPECT_EQ((d->value() >> 25) & 0x3F, 45u);
    EXPECT_EQ((d->value() >> 31) & 0x3F, 6u);
    EXPECT_EQ(d->value() & 0x1FFFFFF, 0u);
    // 2000-02-29, a leap day of a century year.
    EXPECT_EQ((ntfsToPacked(NTFS_UNIX_EPOCH + 951782400ull * 10000000ull) >> 42) & 0x1F, 29u);
    EXPECT_EQ(d->setMonth(17), 1u);
    Ref<NTDateTime> a = NTDateTime::create(), b = NTDateTime::create();
    a->setYear(2021);
    b->setYear(2023);
    Ref<NTDateTime> diff = a->difference(b);
    EXPECT_EQ(diff->year(), 2u);
    EXPECT_EQ(diff->isNegative(), 1);
    EXPECT_TRUE(d->setDate(-44, 3, 15));
    s32 y;
    u32 m, dd;
    d->getDate(y, m, dd);
    EXPECT_EQ(y, -44);
}

}  // namespace
