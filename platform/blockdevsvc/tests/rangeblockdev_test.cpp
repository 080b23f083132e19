// The views over a stretch of a block device.
#include <gtest/gtest.h>
#include <vector>
#include "platform/blockdevsvc/RangeBlockDev.h"
#include "tests/support/NumberedBlockDev.h"

using testsupport::CountOnlyDev;
using testsupport::numbered;
using testsupport::tagOf;

// Each block of the numbered device carries its own number, so a tag shows which device block a
// view really reached.
TEST(RangeBlockDev, WholeDeviceAndClippedTransfers) {
    Ref<MemBlockDev> dev = numbered(64);
    Ref<RangeBlockDev> all = createRangeBlockDev(dev, true, ALL_ONES64, ALL_ONES64);
    ASSERT_TRUE(all);
    EXPECT_EQ(all->blockCount(), 64u);
    EXPECT_EQ(all->startBlock(), 0u);

    Ref<RangeBlockDev> v = createRangeBlockDev(dev, true, 10, 20);
    EXPECT_EQ(v->blockCount(), 20u);
    std::vector<u8> buf(10 * 512);
    // View block 17 is device block 27, and only 17, 18 and 19 remain of the view's 20 blocks.
    EXPECT_EQ(v->read(17, 10, buf.data()), 3u);  // count - 3
    EXPECT_EQ(tagOf(buf, 0), 27);
    EXPECT_EQ(tagOf(buf, 2), 29);
    EXPECT_EQ(v->read(20, 1, buf.data()), 0u);
    EXPECT_EQ(v->read(ALL_ONES64, 1, buf.data()), 0u);

    std::vector<u8> ones(512 * 5, 0xEE);
    // View blocks 18 and 19 are device blocks 28 and 29; the other three of the five are cut off.
    EXPECT_EQ(v->write(18, 5, ones.data()), 2u);
    EXPECT_EQ(dev->data()[28 * 512], 0xEE);
    EXPECT_EQ(dev->data()[29 * 512], 0xEE);
    EXPECT_EQ(dev->data()[30 * 512], 30);  // past the view: untouched
}

// A start past the end must give a usable empty view rather than null, and a length that is too
// long must shrink to what the device has left.
TEST(RangeBlockDev, NeverReachesPastTheDevice) {
    Ref<MemBlockDev> dev = numbered(16);
    Ref<RangeBlockDev> beyond = createRangeBlockDev(dev, true, 40, ALL_ONES64);
    ASSERT_TRUE(beyond);
    EXPECT_EQ(beyond->blockCount(), 0u);
    std::vector<u8> buf(512);
    EXPECT_EQ(beyond->read(0, 1, buf.data()), 0u);

    Ref<RangeBlockDev> tail = createRangeBlockDev(dev, false, 10, 100);
    // From block 10 of 16 only 6 blocks remain, fewer than the 100 asked for.
    EXPECT_EQ(tail->blockCount(), 6u);
    EXPECT_FALSE(createRangeBlockDev(nullptr, false, 0, 1));
}

TEST(RangeBlockDev, ReadOnlyViewRefusesEveryWrite) {
    Ref<MemBlockDev> dev = numbered(8);
    Ref<RangeBlockDev> v = createRangeBlockDev(dev, false, 0, ALL_ONES64);
    Ref<PMem> mem = PMem::create(4096);
    ASSERT_TRUE(v->attachSharedBuffer(mem));
    std::vector<u8> ones(512, 0xEE);
    EXPECT_EQ(v->write(1, 1, ones.data()), 0u);
    EXPECT_EQ(v->writeShared(1, 1, 0), 0u);
    // Byte 512 is the first of block 1; it still holds the block's number, so neither write got
    // through.
    EXPECT_EQ(dev->data()[512], 1);
    // The buffer went to the inner device: a shared read lands in it.
    EXPECT_EQ(v->readShared(3, 2, 1024), 2u);
    // Blocks 3 and 4 land 512 bytes apart, from the byte offset 1024 on.
    EXPECT_EQ(getLE16(mem->data() + 1024), 3);
    EXPECT_EQ(getLE16(mem->data() + 1536), 4);
    EXPECT_EQ(v->attachedBuffer(), mem);
}

// The 32-bit count saturates instead of wrapping: a view of 2^32 blocks reports 0xFFFFFFFF, not 0.
TEST(RangeBlockDev, BlockCount32) {
    struct Case {
        u64 length;
        u32 expected;
    };
    const Case cases[] = {
        {0xFFFFFFFEull, 0xFFFFFFFEu}, {0xFFFFFFFFull, 0xFFFFFFFFu}, {1ull << 32, 0xFFFFFFFFu}, {5, 5}};
    // With 2^40 blocks, a start of 7 leaves far more than the longest length in the table, so the
    // length alone decides the count.
    Ref<CountOnlyDev> huge = makeRef<CountOnlyDev>(1ull << 40);
    for (const Case& c : cases)
        EXPECT_EQ(createRangeBlockDev(huge, false, 7, c.length)->blockCount32(), c.expected) << c.length;
    // Here the rest of the device decides: three blocks before its end, an all-ones length gives
    // 3.
    EXPECT_EQ(createOffsetBlockDev(huge, false, (1ull << 40) - 3, ALL_ONES64)->blockCount32(), 3u);
    EXPECT_EQ(createOffsetBlockDev(huge, false, 0, ALL_ONES64)->blockCount32(), 0xFFFFFFFFu);
}

TEST(OffsetBlockDev, PassesTransfersOnUnclipped) {
    Ref<MemBlockDev> dev = numbered(32);
    Ref<RangeBlockDev> o = createOffsetBlockDev(dev, true, 4, 8);
    EXPECT_EQ(o->blockCount(), 8u);
    std::vector<u8> buf(12 * 512);
    // View block 6 is device block 10, and the 12 blocks end at device block 21, still inside the
    // 32.
    EXPECT_EQ(o->read(6, 12, buf.data()), 12u);  // beyond the view's count, as callers expect
    EXPECT_EQ(tagOf(buf, 0), 10);
    // An all-ones start means block 0 for the open view as well, and a start past the end leaves
    // it empty.
    EXPECT_EQ(createOffsetBlockDev(dev, true, ALL_ONES64, ALL_ONES64)->blockCount(), 32u);
    EXPECT_EQ(createOffsetBlockDev(dev, true, 40, ALL_ONES64)->blockCount(), 0u);

    Ref<RangeBlockDev> ro = createOffsetBlockDev(dev, false, 4, ALL_ONES64);
    EXPECT_EQ(ro->write(0, 1, buf.data()), 0u);
    EXPECT_EQ(ro->writeShared(0, 1, 0), 0u);
    // A block number that would wrap around the device never reaches it.
    EXPECT_EQ(o->read(ALL_ONES64 - 2, 1, buf.data()), 0u);
}

// Views keep no name or flags of their own, so a flag set through one view shows on the device and
// in the other view, and even a read-only view passes it on.
TEST(RangeBlockDev, TextAndFlagOperationsAreTheDevices) {
    Ref<MemBlockDev> dev = numbered(16);
    dev->setName(String::create("disk-7"));
    Ref<RangeBlockDev> r = createRangeBlockDev(dev, false, 1, 4);
    Ref<RangeBlockDev> o = createOffsetBlockDev(dev, false, 1, 4);
    EXPECT_TRUE(r->name()->equalsExact("disk-7"));
    EXPECT_TRUE(o->name()->equalsExact("disk-7"));
    EXPECT_TRUE(o->controller()->equalsExact("MEM"));
    EXPECT_TRUE(o->device()->equalsExact("0"));
    EXPECT_EQ(r->setFlags(0x8), 1u);
    EXPECT_EQ(dev->getFlags(), 0x8u);
    EXPECT_EQ(o->getFlags(), 0x8u);
    EXPECT_EQ(r->mediumPresent(), 1u);
}
