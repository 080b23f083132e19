// Mapping pairs: runs, sparse runs in both forms, backward deltas and bad input.
#include <gtest/gtest.h>
#include "ntfsdrv/MappingPairs.h"

namespace {

// Checks the decoder and encoder of mapping pairs on bytes in memory alone, with no volume behind
// them. A table of byte strings, with the runs, fault and end state expected of each, drives the
// first test through decodeMappingPairs. The second test encodes a list of runs in both sparse
// forms and decodes the result again, so it relies on the decoder that the table pins down.
struct R {
    u64 length;
    u64 lcn;  // ignored for a sparse run
    bool sparse;
};

struct Case {
    const char* what;
    std::vector<u8> pairs;
    std::vector<R> runs;  // the runs decoded before the end or the fault
    PairsFault fault;
    // A zero header byte closed the pairs. Input that merely runs out is no fault, yet stays false
    // here, so both fields are needed.
    bool terminated;
};

// Clusters 0 to 0xFFFFF exist. A start inside is not enough: 0xFFFF8 with length 0x10 ends at
// 0x100008 and is refused.
const u64 LIMIT = 0x100000;

// A header's low nibble counts the length bytes, its high nibble the signed delta bytes, both
// little-endian: 21 18 34 56 is 0x18 clusters at 0x5634. Delta 0xEFFF is -0x1001, so 0x1000
// becomes -1, and 0x1011 from there gives 0x1010. A run of length 0 still moves the base: 0x20,
// then +1, gives 0x21.
const Case CASES[] = {
    {"one run", {0x21, 0x18, 0x34, 0x56, 0x00}, {{0x18, 0x5634, false}}, PairsFault::NONE, true},
    {"one-byte negative delta",
     {0x21, 0x04, 0x00, 0x10, 0x11, 0x02, 0xFF, 0x00},
     {{4, 0x1000, false}, {2, 0x0FFF, false}},
     PairsFault::NONE,
     true},
    {"two-byte negative delta",
     {0x21, 0x04, 0x00, 0x10, 0x21, 0x02, 0x00, 0xF8, 0x00},
     {{4, 0x1000, false}, {2, 0x0800, false}},
     PairsFault::NONE,
     true},
    {"delta -0x80 in one byte",
     {0x21, 0x04, 0x00, 0x10, 0x11, 0x02, 0x80, 0x00},
     {{4, 0x1000, false}, {2, 0x0F80, false}},
     PairsFault::NONE,
     true},
    {"sparse without delta bytes; the next delta counts from the run before it",
     {0x21, 0x04, 0x00, 0x10, 0x01, 0x08, 0x11, 0x02, 0x10, 0x00},
     {{4, 0x1000, false}, {8, 0, true}, {2, 0x1010, false}},
     PairsFault::NONE,
     true},
    {"sparse by a delta to cluster -1; the next delta counts from -1",
     {0x21, 0x04, 0x00, 0x10, 0x21, 0x08, 0xFF, 0xEF, 0x21, 0x02, 0x11, 0x10, 0x00},
     {{4, 0x1000, false}, {8, 0, true}, {2, 0x1010, false}},
     PairsFault::NONE,
     true},
    {"sparse first run by a one-byte -1",
     {0x11, 0x05, 0xFF, 0x11, 0x01, 0x03, 0x00},
     {{5, 0, true}, {1, 2, false}},
     PairsFault::NONE,
     true},
    {"no closing zero", {0x11, 0x05, 0x20}, {{5, 0x20, false}}, PairsFault::NONE, false},
    {"a run of length 0 is left out",
     {0x11, 0x00, 0x20, 0x11, 0x01, 0x01, 0x00},
     {{1, 0x21, false}},
     PairsFault::NONE,
     true},
    {"length bytes past the end",
     {0x21, 0x04, 0x00, 0x10, 0x04, 0x01, 0x02},
     {{4, 0x1000, false}},
     PairsFault::FIELD_PAST_END,
     false},
    {"delta bytes past the end", {0x21, 0x18, 0x34}, {}, PairsFault::FIELD_PAST_END, false},
    {"no length bytes", {0x20, 0x34, 0x56}, {}, PairsFault::BAD_HEADER, false},
    {"nine delta bytes", {0x91, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x00}, {}, PairsFault::BAD_HEADER, false},
    {"offset before cluster 0", {0x21, 0x18, 0xFE, 0xFF, 0x00}, {}, PairsFault::BEFORE_CLUSTER_ZERO, false},
    {"a backward delta past cluster 0",
     {0x11, 0x01, 0x05, 0x11, 0x01, 0xF0, 0x00},
     {{1, 5, false}},
     PairsFault::BEFORE_CLUSTER_ZERO,
     false},
    {"beyond the volume", {0x31, 0x10, 0x00, 0x00, 0x10, 0x00}, {}, PairsFault::BEYOND_VOLUME, false},
    {"ends beyond the volume", {0x31, 0x10, 0xF8, 0xFF, 0x0F, 0x00}, {}, PairsFault::BEYOND_VOLUME, false},
    {"lengths beyond any volume",
     {0x08, 0, 0, 0, 0, 0, 0, 0, 0x7F, 0x08, 0, 0, 0, 0, 0, 0, 0, 0x7F, 0x00},
     {},
     PairsFault::TOO_LONG,
     false},
};

TEST(MappingPairs, DecodesRunsSparseRunsAndRefusesBadInput) {
    for (const Case& c : CASES) {
        DecodedPairs d = decodeMappingPairs(c.pairs.data(), u32(c.pairs.size()), LIMIT);
        EXPECT_EQ(d.fault, c.fault) << c.what;
        EXPECT_EQ(d.terminated, c.terminated) << c.what;
        // Stops the test here, since the loop below indexes both lists by the expected count.
        ASSERT_EQ(d.runs.size(), c.runs.size()) << c.what;
        u64 total = 0;
        for (size_t i = 0; i < c.runs.size(); i++) {
            EXPECT_EQ(d.runs[i].length, c.runs[i].length) << c.what << " run " << i;
            EXPECT_EQ(d.runs[i].sparse, c.runs[i].sparse) << c.what << " run " << i;
            // Both sparse forms must report 0, even where the delta led to -1.
            EXPECT_EQ(d.runs[i].lcn, c.runs[i].sparse ? 0 : c.runs[i].lcn) << c.what << " run " << i;
            total += c.runs[i].length;
        }
        if (d.ok()) { EXPECT_EQ(d.clusters, total) << c.what; }
    }
}

TEST(MappingPairs, EncodingRoundTripsInBothSparseForms) {
    std::vector<ClusterRun> runs = {ClusterRun::at(0x1000, 4), ClusterRun::hole(8), ClusterRun::at(0x0F80, 200),
                                    ClusterRun::at(0x20000, 3)};
    for (bool atLcn : {false, true}) {
        // The first run takes four bytes, 21 04 00 10, so index 4 is the sparse run's header.
        std::vector<u8> e = encodeMappingPairs(runs, atLcn);
        // A sparse run without delta bytes, or with the delta from 0x1000 to -1 in two.
        EXPECT_EQ(e[4], atLcn ? 0x21 : 0x01) << atLcn;
        EXPECT_EQ(e.back(), 0);
        DecodedPairs d = decodeMappingPairs(e.data(), u32(e.size()), LIMIT);
        ASSERT_TRUE(d.ok()) << atLcn;
        EXPECT_TRUE(d.terminated);
        ASSERT_EQ(d.runs.size(), runs.size());
        for (size_t i = 0; i < runs.size(); i++) {
            EXPECT_EQ(d.runs[i].length, runs[i].length);
            EXPECT_EQ(d.runs[i].lcn, runs[i].lcn);
            EXPECT_EQ(d.runs[i].sparse, runs[i].sparse);
        }
    }
    // A length of 200 takes two bytes, the delta -0x80 one.
    std::vector<u8> two = encodeMappingPairs({ClusterRun::at(0x1000, 4), ClusterRun::at(0x0F80, 200)});
    // 0xC8 has its top bit set, so a zero byte keeps the length positive; -0x80 is the lowest
    // value one signed byte holds.
    EXPECT_EQ(std::vector<u8>(two.begin() + 4, two.end()), (std::vector<u8>{0x12, 0xC8, 0x00, 0x80, 0x00}));
}

}  // namespace
