/*
 * Checks the NTFS run list encoder and decoder against hand-written bytes, and the lookup, merge
 * and split operations on decoded lists. Expected lists come from runs and hole, and several tests
 * encode a list and decode it again to compare both forms. The decoder is also given the volume's
 * cluster count, which decides whether a run is accepted.
 */
#include <gtest/gtest.h>
#include "copycore/fs/ntfs/NTFSRunList.h"

namespace {
NTFSRunList runs(std::initializer_list<ClusterRun> r) {
    NTFSRunList l;
    l.runs = r;
    return l;
}
ClusterRun hole(u64 n) { return ClusterRun::hole(n); }
}

TEST(NtfsRunList, EncodesCountAndDeltaInTheFewestBytes) {
    // The header 0x32 announces two count bytes and three delta bytes. Numbers are signed, so 0x80
    // needs a second byte to stay positive. With the closing zero that makes 7 bytes, padded to 8.
    std::vector<u8> enc = encodeRunList(runs({{0x10000, 0x80, 0}}), false);
    EXPECT_EQ(enc, (std::vector<u8>{0x32, 0x80, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00}));
    // A backward delta is negative; its magnitude decides the byte count.
    enc = encodeRunList(runs({{0x1000, 4, 0}, {0x0F80, 2, 0}}), false);
    NTFSRunList back = decodeRunList(enc.data(), u32(enc.size()), 0x100000);
    EXPECT_FALSE(back.damaged);
    EXPECT_EQ(back, runs({{0x1000, 4, 0}, {0x0F80, 2, 0}}));
}

TEST(NtfsRunList, SparseRunWithAndWithoutLcn) {
    NTFSRunList three = runs({{100, 5, 0}, hole(7), {300, 2, 0}});
    std::vector<u8> withLcn = encodeRunList(three, true);
    // The hole carries the delta to all ones; the next delta counts from there (301).
    EXPECT_EQ(withLcn[0], 0x11);
    EXPECT_EQ(withLcn[3], 0x11);
    EXPECT_EQ(withLcn[4], 7);
    EXPECT_EQ(u8(withLcn[5]), 0x9B);  // -101
    EXPECT_EQ(withLcn[6], 0x21);
    EXPECT_EQ(withLcn[8] | (withLcn[9] << 8), 301);
    std::vector<u8> plain = encodeRunList(three, false);
    EXPECT_EQ(plain[3], 0x01);  // no delta bytes
    EXPECT_EQ(plain[5], 0x21);
    // Without an LCN the hole leaves the base at 100, so the next delta is 300 - 100 = 200, which
    // takes two bytes because 0xC8 alone would be negative.
    EXPECT_EQ(plain[7] | (plain[8] << 8), 200);
    for (auto* enc : {&withLcn, &plain}) {
        NTFSRunList back = decodeRunList(enc->data(), u32(enc->size()), 1000);
        EXPECT_FALSE(back.damaged);
        EXPECT_EQ(back, three);
        EXPECT_EQ(enc->size() % 8, 0u);
    }
    EXPECT_EQ(three.lcnOf(4), 104u);
    // A hole and a cluster past the end both give all ones; isSparse tells them apart, being true
    // for 11 and false for 14.
    EXPECT_EQ(three.lcnOf(5), ALL_ONES64);
    EXPECT_EQ(three.lcnOf(13), 301u);
    EXPECT_EQ(three.lcnOf(14), ALL_ONES64);
    EXPECT_TRUE(three.isSparse(11));
    EXPECT_FALSE(three.isSparse(14));
    EXPECT_EQ(three.totalClusters(true, false), 7u);
    EXPECT_EQ(three.totalClusters(false, true), 7u);
    EXPECT_EQ(three.totalClusters(true, true), 14u);
}

TEST(NtfsRunList, UntrustedEncodingsAreMarkedDamaged) {
    struct Case {
        const char* what;
        std::vector<u8> bytes;
    };
    // All are decoded for a volume of 0x80 clusters. A run of 0x7F at 0x10 would end at 0x8F; a
    // delta of 0xF0 after cluster 5 leads to 5 - 16 = -11; in the last case one more cluster after
    // a hole of 2^64 - 1 would wrap the total to 0.
    const Case cases[] = {
        {"zero count", {0x11, 0x00, 0x05, 0x00}},
        {"count nibble 0", {0x10, 0x05, 0x00}},
        {"more than 8 bytes", {0x19, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0}},
        {"runs past the bytes", {0x33, 0x01, 0x02}},
        {"no closing zero", {0x11, 0x01, 0x05}},
        {"outside the volume", {0x21, 0x01, 0x00, 0x01, 0x00}},
        {"ends beyond the volume", {0x11, 0x7F, 0x10, 0x00}},
        {"negative lcn", {0x11, 0x01, 0x05, 0x11, 0x01, 0xF0, 0x00}},
        {"vcn overflow", {0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x01, 0x00}},
    };
    for (const Case& c : cases) {
        NTFSRunList l = decodeRunList(c.bytes.data(), u32(c.bytes.size()), 0x80);
        EXPECT_TRUE(l.damaged) << c.what;
    }
    // A run of 0x10 at 0x70 ends exactly at 0x80, the volume's size, and is still valid.
    std::vector<u8> ok = {0x11, 0x10, 0x70, 0x00};
    EXPECT_FALSE(decodeRunList(ok.data(), 4, 0x80).damaged);
}

// The same bytes as the NTFS driver reads them: a sparse run has no delta
// bytes or a delta to cluster -1, and deltas may go backwards.
TEST(NtfsRunList, SparseRunsAndBackwardDeltasDecodeAsTheDriverDoes) {
    struct Case {
        const char* what;
        std::vector<u8> bytes;
        NTFSRunList want;
    };
    // In the second case 0xEFFF is -0x1001, which leads from 0x1000 to -1 and marks the hole; the
    // following 0x1011 counts from -1 and gives 0x1010. In the first case the base stays at
    // 0x1000, so 0x10 is enough to get there.
    const Case cases[] = {
        {"no delta bytes",
         {0x21, 0x04, 0x00, 0x10, 0x01, 0x08, 0x11, 0x02, 0x10, 0x00},
         runs({{0x1000, 4, 0}, hole(8), {0x1010, 2, 0}})},
        {"delta to -1",
         {0x21, 0x04, 0x00, 0x10, 0x21, 0x08, 0xFF, 0xEF, 0x21, 0x02, 0x11, 0x10, 0x00},
         runs({{0x1000, 4, 0}, hole(8), {0x1010, 2, 0}})},
        {"backward", {0x21, 0x04, 0x00, 0x10, 0x21, 0x02, 0x00, 0xF8, 0x00}, runs({{0x1000, 4, 0}, {0x0800, 2, 0}})},
    };
    for (const Case& c : cases) {
        NTFSRunList l = decodeRunList(c.bytes.data(), u32(c.bytes.size()), 0x100000);
        EXPECT_FALSE(l.damaged) << c.what;
        EXPECT_EQ(l, c.want) << c.what;
    }
    // Only -1 stands for a hole; any other negative cluster such as -2 is damage.
    std::vector<u8> before = {0x21, 0x18, 0xFE, 0xFF, 0x00};  // cluster -2
    EXPECT_TRUE(decodeRunList(before.data(), u32(before.size()), 0x100000).damaged);
}

TEST(NtfsRunList, MergeAndSplit) {
    // Runs join only when they touch on the disk: 10-14 and 15-17 do, 40 and 50 do not.
    // Neighbouring holes always join.
    NTFSRunList l = runs({{10, 5, 0}, {15, 3, 0}, hole(2), hole(4), {40, 1, 0}, {50, 1, 0}});
    l.merge();
    EXPECT_EQ(l, runs({{10, 8, 0}, hole(6), {40, 1, 0}, {50, 1, 0}}));
    NTFSRunList tail = l.splitAt(4);
    EXPECT_EQ(l, runs({{10, 4, 0}}));
    EXPECT_EQ(tail, runs({{14, 4, 0}, hole(6), {40, 1, 0}, {50, 1, 0}}));
    // The first run takes 4 of the 7 clusters, so the cut leaves 3 clusters of the hole on each
    // side.
    NTFSRunList t2 = tail.splitAt(7);  // inside the hole
    EXPECT_EQ(tail, runs({{14, 4, 0}, hole(3)}));
    EXPECT_EQ(t2, runs({hole(3), {40, 1, 0}, {50, 1, 0}}));
    // A cut behind the last cluster gives an empty tail and leaves the list at its 3 + 1 + 1
    // clusters.
    NTFSRunList none = t2.splitAt(100);
    EXPECT_TRUE(none.runs.empty());
    EXPECT_EQ(t2.totalClusters(true, true), 5u);
}
