/*
 * Tests the area vector, the list stream and the difference of two streams. Expected results come
 * from hand-written tables and, for the difference, also from a slow model that works block by
 * block. Inputs pass through listOf into a stream, drain collects what comes out, and same and
 * show compare and print it. A counting stream shows when the difference reads its inputs.
 */
#include <gtest/gtest.h>
#include <set>
#include <vector>
#include "copycore/areas/AreaList.h"
#include "copycore/areas/MinusEnumerator.h"

namespace {

typedef std::vector<BlockArea> Areas;

bool same(const Areas& a, const Areas& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].first != b[i].first || a[i].last != b[i].last) return false;
    return true;
}

std::string show(const Areas& a) {
    std::string s;
    for (const BlockArea& x : a) s += "{" + std::to_string(x.first) + "," + std::to_string(x.last) + "}";
    return s;
}

// Adds the areas as given, without normalising, so touching areas such as {0,9} and {10,19} reach
// the code under test as two.
Ref<AreaList> listOf(const Areas& a) {
    AreaVector v;
    for (const BlockArea& x : a) v.add(x);
    return AreaList::create(v);
}

// The limit ends the loop if a faulty stream never reports its end.
Areas drain(const Ref<AreaEnumerator>& e, size_t limit = 10000) {
    Areas out;
    BlockArea a;
    while (out.size() < limit && e->next(&a)) out.push_back(a);
    return out;
}

// The difference as a set of blocks, cut into maximal runs inside each minuend area.
Areas model(const Areas& minuend, const Areas& subtrahend) {
    // Holds every removed block singly, which is simple enough to check by eye but suits short
    // areas only.
    std::set<u64> removed;
    for (const BlockArea& s : subtrahend)
        for (u64 b = s.first; b <= s.last; ++b) removed.insert(b);
    Areas out;
    for (const BlockArea& m : minuend) {
        // Starts afresh for each minuend area, so pieces of touching areas are not joined: {0,9},
        // {10,19} minus {5,14} gives {0,4} and {15,19}.
        bool open = false;
        for (u64 b = m.first; b <= m.last; ++b) {
            if (removed.count(b)) {
                open = false;
                continue;
            }
            // Extends the current run by one block; after a removed block a new run begins.
            if (open) out.back().last = b;
            else out.push_back(BlockArea{b, b});
            open = true;
        }
    }
    return out;
}

// A stream that counts how often it was asked.
class CountingList : public AreaEnumerator {
public:
    // Wraps a plain list and adds a call count and a merge gap that can be stored, which the list
    // itself ignores.
    explicit CountingList(const Areas& a) : inner(listOf(a)) {}
    bool next(BlockArea* out) override {
        ++calls;
        return inner->next(out);
    }
    void reset(bool u) override { inner->reset(u); }
    u32 getMergeGap() override { return gap; }
    void setMergeGap(u32 g) override { gap = g; }
    Ref<AreaList> inner;
    u32 calls = 0;
    u32 gap = 0;
};

}  // namespace

TEST(MinusEnumerator, TableAgainstBlockSetModel) {
    struct Case {
        Areas minuend, subtrahend, expected;
    };
    // Covers cuts at the front, the end and the middle, full cover, single blocks, an empty side
    // and a subtrahend area that spans several minuend areas.
    const std::vector<Case> cases = {
        {{{0, 99}}, {{10, 19}, {30, 39}}, {{0, 9}, {20, 29}, {40, 99}}},
        {{{10, 20}}, {{5, 12}}, {{13, 20}}},
        {{{10, 20}}, {{15, 25}}, {{10, 14}}},
        {{{0, 9}, {20, 29}}, {}, {{0, 9}, {20, 29}}},
        {{{0, 9}, {20, 29}, {40, 49}}, {{18, 31}}, {{0, 9}, {40, 49}}},  // covered area skipped in one call
        {{{0, 9}, {20, 29}}, {{0, 100}}, {}},
        {{{5, 5}}, {{5, 5}}, {}},
        {{{0, 50}}, {{0, 0}, {50, 50}}, {{1, 49}}},
        {{{0, 50}}, {{10, 10}, {11, 11}, {20, 30}}, {{0, 9}, {12, 19}, {31, 50}}},
        {{{100, 200}}, {{0, 10}, {300, 400}}, {{100, 200}}},
        {{{0, 9}, {10, 19}}, {{5, 14}}, {{0, 4}, {15, 19}}},
        {{}, {{1, 2}}, {}},
    };
    for (const Case& c : cases) {
        Areas got = drain(MinusEnumerator::create(listOf(c.minuend), listOf(c.subtrahend)));
        EXPECT_TRUE(same(got, c.expected)) << "got " << show(got) << " expected " << show(c.expected);
        // Checking the table against the model too tests the model that the random test relies on.
        EXPECT_TRUE(same(got, model(c.minuend, c.subtrahend))) << show(got);
    }
}

TEST(MinusEnumerator, RandomStreamsMatchModel) {
    // The fixed seed makes every run use the same streams, so a failure can be repeated.
    u32 seed = 12345;
    auto rnd = [&seed](u32 bound) {
        // Unsigned arithmetic wraps by definition; the upper half is used because the low bits of
        // such a generator vary little.
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % bound;
    };
    auto make = [&](u32 n) {
        Areas a;
        // Builds ascending areas without overlaps, as the difference requires: starts at 0 to 3,
        // lengths of 1 to 12 blocks and gaps of 0 to 5.
        u64 at = rnd(4);
        for (u32 i = 0; i < n; ++i) {
            u64 len = 1 + rnd(12);
            a.push_back(BlockArea{at, at + len - 1});
            at += len + rnd(6);  // a gap of 0 makes touching areas
        }
        return a;
    };
    for (int round = 0; round < 300; ++round) {
        // The minuend has 1 to 8 areas and the subtrahend 0 to 9, so an empty subtrahend occurs as
        // well.
        Areas m = make(1 + rnd(8)), s = make(rnd(10));
        Areas got = drain(MinusEnumerator::create(listOf(m), listOf(s)));
        ASSERT_TRUE(same(got, model(m, s))) << "m " << show(m) << " s " << show(s) << " got " << show(got);
    }
}

TEST(MinusEnumerator, TouchesSubtrahendFirstAndResetsBoth) {
    Ref<CountingList> m = makeRef<CountingList>(Areas{{0, 99}});
    Ref<CountingList> s = makeRef<CountingList>(Areas{{10, 19}, {30, 39}});
    m->gap = 7;
    s->gap = 3;
    Ref<MinusEnumerator> d = MinusEnumerator::create(m, s);
    // Creation alone has read one subtrahend area and nothing from the minuend.
    EXPECT_EQ(m->calls, 0u);
    EXPECT_EQ(s->calls, 1u);
    EXPECT_EQ(d->getMergeGap(), 3u);
    d->setMergeGap(5);
    EXPECT_EQ(m->gap, 5u);
    EXPECT_EQ(s->gap, 5u);
    Areas first = drain(d);
    // The difference has been read to its end here; after the reset it must deliver the same three
    // pieces, {0,9}, {20,29} and {40,99}.
    d->reset(true);
    EXPECT_TRUE(same(drain(d), first));
    EXPECT_EQ(first.size(), 3u);
    EXPECT_FALSE(MinusEnumerator::create(nullptr, s));
}

TEST(MinusEnumerator, AreasAtTheTopOfTheBlockRange) {
    // One below the last block number, because an area with both ends all ones is the none value.
    // Removing one of the ten blocks leaves pieces of four and five.
    const u64 top = ALL_ONES64 - 1;
    Areas got = drain(MinusEnumerator::create(listOf({{top - 9, top}}), listOf({{top - 5, top - 5}})));
    EXPECT_TRUE(same(got, Areas{{top - 9, top - 6}, {top - 4, top}})) << show(got);
}

TEST(AreaVector, NormalizeTable) {
    struct Case {
        Areas in, out;
    };
    // In the long case {0,5}, {4,8} and {9,9} become {0,9}, the first two by overlap and the last
    // by touching; {61,61} likewise extends {50,60}.
    const std::vector<Case> cases = {
        {{}, {}},
        {{{0, 9}, {10, 19}}, {{0, 19}}},
        {{{0, 9}, {11, 19}}, {{0, 9}, {11, 19}}},
        {{{0, 100}, {10, 20}}, {{0, 100}}},
        {{{50, 60}, {0, 5}, {4, 8}, {9, 9}, {61, 61}, {70, 80}}, {{0, 9}, {50, 61}, {70, 80}}},
        {{{5, 5}, {5, 5}, {5, 5}}, {{5, 5}}},
        {{{10, ALL_ONES64 - 1}, {0, 3}, {20, 30}}, {{0, 3}, {10, ALL_ONES64 - 1}}},
        {{{5, ALL_ONES64}, {100, 200}}, {{5, ALL_ONES64}}},  // reaching the last block number
    };
    for (const Case& c : cases) {
        AreaVector v;
        for (const BlockArea& a : c.in) v.add(a);
        v.normalize();
        EXPECT_TRUE(same(v.areas(), c.out)) << show(v.areas());
    }
}

TEST(AreaVector, AppendExtentsAndTotalLength) {
    Ref<FileExtentList> ext = FileExtentList::create();
    // Extents hold a count while areas hold the last block: {100,8} becomes {100,107}. They are
    // added out of order to show the sorting, and 8 + 4 blocks make the total of 12.
    ext->add(FileExtent{100, 8});
    ext->add(FileExtent{0, 4});
    ext->add(FileExtent{50, 0});  // no blocks: nothing to add
    AreaVector v;
    v.appendExtents(ext);
    EXPECT_TRUE(same(v.areas(), Areas{{0, 3}, {100, 107}})) << show(v.areas());
    EXPECT_EQ(v.totalLength(), 12u);

    AreaVector w;
    w.appendExtents(nullptr);
    w.appendExtents(FileExtentList::create());
    EXPECT_TRUE(w.empty());
    EXPECT_EQ(w.totalLength(), 0u);
    w.add(BlockArea{0, 9});
    w.add(BlockArea{20, 29});
    EXPECT_EQ(w.totalLength(), 20u);
}

TEST(AreaList, EmptyAndReplay) {
    BlockArea a{1, 2};
    Ref<AreaList> empty = listOf({});
    EXPECT_FALSE(empty->next(&a));
    EXPECT_EQ(a.first, 1u);  // untouched

    AreaVector v;
    v.add(BlockArea{3, 4});
    v.add(BlockArea{8, 9});
    Ref<AreaList> l = AreaList::create(v);
    v.add(BlockArea{20, 30});  // the list keeps its own copy
    Areas once = drain(l);
    EXPECT_TRUE(same(once, Areas{{3, 4}, {8, 9}}));
    // The list ignores the argument of reset and simply starts over.
    l->reset(false);
    EXPECT_TRUE(same(drain(l), once));
    EXPECT_EQ(l->getMergeGap(), 0u);
}
