/*
 * Tests three kinds of view over one device: a clipped range, an unclipped offset and an offset
 * with a write-back cache. Devices filled with block numbers show which device block a view's
 * block maps to, a wrapper that counts calls shows when the cache goes to the device, and a device
 * that is nothing but a count stands behind the checks on huge sizes. Several cases sit on a
 * boundary: the view's end, the device's end, the 32-bit limit and block numbers that wrap.
 */
#include <gtest/gtest.h>
#include <cstring>
#include <vector>
#include "copycore/blockdev/CachedOffsetBlockDev.h"
#include "platform/blockdevsvc/RangeBlockDev.h"
#include "platform/blockdevsvc/FaultBlockDev.h"
#include "platform/blockdevsvc/MemBlockDev.h"
#include "platform/system/Mem.h"

namespace {

// A device whose every block holds its own number in each byte pair.
Ref<MemBlockDev> numbered(u64 blocks) {
    Ref<MemBlockDev> d = MemBlockDev::create(blocks);
    // The number is cut to 16 bits, so tags would repeat from block 65536 on; the devices filled
    // here have at most 256 blocks.
    for (u64 b = 0; b < blocks; ++b)
        for (u32 i = 0; i < 512; i += 2) putLE16(d->data() + b * 512 + i, u16(b));
    return d;
}

// Takes the first byte pair of a block; block counts from the start of the buffer, not of the
// device.
u16 tagOf(const std::vector<u8>& buf, u32 block) { return getLE16(buf.data() + block * 512); }

// A device with a block count and nothing behind it, for views over huge devices.
class CountOnlyDev : public BlockDev {
public:
    explicit CountOnlyDev(u64 n) : n(n) {}
    u32 blockSize() override { return 512; }
    u64 blockCount() override { return n; }
    // Transfers report 0 blocks, so views over this device can be tested for their counts but not
    // for data.
    u32 readShared(u64, u32, u32) override { return 0; }
    u32 read(u64, u32, void*) override { return 0; }
    u32 writeShared(u64, u32, u32) override { return 0; }
    u32 write(u64, u32, const void*) override { return 0; }
    bool attachSharedBuffer(const Ref<PMem>&) override { return true; }
    Ref<String> controller() override { return String::create(""); }
    Ref<String> channel() override { return String::create(""); }
    Ref<String> device() override { return String::create(""); }
    Ref<String> lun() override { return String::create(""); }
    Ref<String> name() override { return String::create("huge"); }
    Ref<String> serial() override { return String::create(""); }
    Ref<String> vendor() override { return String::create(""); }
    Ref<String> firmware() override { return String::create(""); }
    u32 flagMask() override { return 0; }
    u32 getFlags() override { return 0; }
    u32 setFlags(u32) override { return 0; }
    u32 maxTransfer() override { return 0; }
    u32 mediumPresent() override { return 1; }
    u64 n;
};

}  // namespace

TEST(RangeBlockDev, WholeDeviceAndClippedTransfers) {
    Ref<MemBlockDev> dev = numbered(64);
    // All ones means block 0 as the start and the rest of the device as the length.
    Ref<RangeBlockDev> all = createRangeBlockDev(dev, true, ALL_ONES64, ALL_ONES64);
    ASSERT_TRUE(all);
    EXPECT_EQ(all->blockCount(), 64u);
    EXPECT_EQ(all->startBlock(), 0u);

    Ref<RangeBlockDev> v = createRangeBlockDev(dev, true, 10, 20);
    EXPECT_EQ(v->blockCount(), 20u);
    std::vector<u8> buf(10 * 512);
    // There is room for blocks 17, 18 and 19, which are device blocks 27 to 29.
    EXPECT_EQ(v->read(17, 10, buf.data()), 3u);  // count - 3
    EXPECT_EQ(tagOf(buf, 0), 27);
    EXPECT_EQ(tagOf(buf, 2), 29);
    // The view's blocks are 0 to 19, so 20 is the first one refused.
    EXPECT_EQ(v->read(20, 1, buf.data()), 0u);
    // If start were added without a range test, this would wrap to device block 9.
    EXPECT_EQ(v->read(ALL_ONES64, 1, buf.data()), 0u);

    std::vector<u8> ones(512 * 5, 0xEE);
    // Blocks 18 and 19 fit and land on device blocks 28 and 29; the other three are dropped.
    EXPECT_EQ(v->write(18, 5, ones.data()), 2u);
    EXPECT_EQ(dev->data()[28 * 512], 0xEE);
    EXPECT_EQ(dev->data()[29 * 512], 0xEE);
    EXPECT_EQ(dev->data()[30 * 512], 30);  // past the view: untouched
}

TEST(RangeBlockDev, NeverReachesPastTheDevice) {
    Ref<MemBlockDev> dev = numbered(16);
    // A start beyond the 16 blocks gives an empty view, not null.
    Ref<RangeBlockDev> beyond = createRangeBlockDev(dev, true, 40, ALL_ONES64);
    ASSERT_TRUE(beyond);
    EXPECT_EQ(beyond->blockCount(), 0u);
    std::vector<u8> buf(512);
    EXPECT_EQ(beyond->read(0, 1, buf.data()), 0u);

    // 100 blocks are asked for, but just 10 to 15 exist from there on.
    Ref<RangeBlockDev> tail = createRangeBlockDev(dev, false, 10, 100);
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
    // Device block 1 still starts with its number, so neither write got through.
    EXPECT_EQ(dev->data()[512], 1);
    // The buffer went to the inner device: a shared read lands in it.
    EXPECT_EQ(v->readShared(3, 2, 1024), 2u);
    // Blocks 3 and 4 land one after the other from byte 1024 on, 512 bytes apart.
    EXPECT_EQ(getLE16(mem->data() + 1024), 3);
    EXPECT_EQ(getLE16(mem->data() + 1536), 4);
    EXPECT_EQ(v->attachedBuffer(), mem);
}

TEST(RangeBlockDev, BlockCount32) {
    struct Case {
        u64 length;
        u32 expected;
    };
    // Cases around the limit: 2^32 - 2 comes back as it is, 2^32 - 1 equals the capped value, 2^32
    // is capped to it, and a small count passes. The device is large enough to grant each length
    // from block 7 on.
    const Case cases[] = {
        {0xFFFFFFFEull, 0xFFFFFFFEu}, {0xFFFFFFFFull, 0xFFFFFFFFu}, {1ull << 32, 0xFFFFFFFFu}, {5, 5}};
    Ref<CountOnlyDev> huge = makeRef<CountOnlyDev>(1ull << 40);
    for (const Case& c : cases)
        EXPECT_EQ(createRangeBlockDev(huge, false, 7, c.length)->blockCount32(), c.expected) << c.length;
    // 2^40 blocks less the start leave 3, so a start beyond 32 bits must not disturb a small
    // count.
    EXPECT_EQ(createOffsetBlockDev(huge, false, (1ull << 40) - 3, ALL_ONES64)->blockCount32(), 3u);
    // All 2^40 blocks are in the view, so the largest u32 is reported instead.
    EXPECT_EQ(createOffsetBlockDev(huge, false, 0, ALL_ONES64)->blockCount32(), 0xFFFFFFFFu);
    Ref<CachedOffsetBlockDev> c = createCachedOffsetBlockDev(huge, false, PMem::create(512), (1ull << 40) - 9);
    EXPECT_EQ(c->blockCount32(), 9u);
}

// The offset view reports a count but doesn't cut transfers to it; what it does stop is a block
// number that wraps. In the last check, 4 added to 2^64 - 3 would come out as device block 1, so
// the read must give 0.
TEST(OffsetBlockDev, PassesTransfersOnUnclipped) {
    Ref<MemBlockDev> dev = numbered(32);
    Ref<RangeBlockDev> o = createOffsetBlockDev(dev, true, 4, 8);
    EXPECT_EQ(o->blockCount(), 8u);
    std::vector<u8> buf(12 * 512);
    EXPECT_EQ(o->read(6, 12, buf.data()), 12u);  // beyond the view's count, as callers expect
    // Block 6 is device block 10; the read runs on to 21, past the view's last block at 11.
    EXPECT_EQ(tagOf(buf, 0), 10);
    EXPECT_EQ(createOffsetBlockDev(dev, true, ALL_ONES64, ALL_ONES64)->blockCount(), 32u);
    EXPECT_EQ(createOffsetBlockDev(dev, true, 40, ALL_ONES64)->blockCount(), 0u);

    Ref<RangeBlockDev> ro = createOffsetBlockDev(dev, false, 4, ALL_ONES64);
    EXPECT_EQ(ro->write(0, 1, buf.data()), 0u);
    EXPECT_EQ(ro->writeShared(0, 1, 0), 0u);
    // A block number that would wrap around the device never reaches it.
    EXPECT_EQ(o->read(ALL_ONES64 - 2, 1, buf.data()), 0u);
}

// Follows two dirty windows: the first is filled, read back and flushed by a write elsewhere, the
// second is flushed by destruction.
TEST(CachedOffsetBlockDev, WritesStayCachedUntilTheWindowMoves) {
    Ref<MemBlockDev> mem = numbered(256);
    Ref<FaultBlockDev> dev = FaultBlockDev::create(mem);
    Ref<PMem> cache = PMem::create(16 * 512);
    // The cache takes 16 blocks, so the ten written below fit without a flush.
    Ref<CachedOffsetBlockDev> c = createCachedOffsetBlockDev(dev, true, cache, 8);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->blockCount(), 248u);
    EXPECT_EQ(c->blockCount32(), 248u);

    std::vector<u8> data(10 * 512);
    for (u32 i = 0; i < data.size(); ++i) data[i] = u8(i * 7 + 1);
    EXPECT_EQ(c->write(0, 10, data.data()), 10u);
    std::vector<u8> back(512);
    EXPECT_EQ(c->read(5, 1, back.data()), 1u);
    EXPECT_EQ(0, memcmp(back.data(), data.data() + 5 * 512, 512));
    EXPECT_EQ(dev->writeCalls(), 0u);
    EXPECT_EQ(dev->readCalls(), 0u);
    EXPECT_EQ(mem->data()[8 * 512], 8);  // nothing on the device yet

    // Block 100 lies outside the window: the ten blocks go out in one shared write.
    EXPECT_EQ(c->write(100, 1, data.data()), 1u);
    EXPECT_EQ(dev->writeCalls(), 1u);
    EXPECT_EQ(dev->blocksWritten(), 10u);
    // Blocks 0 to 9 are device blocks 8 to 17.
    EXPECT_EQ(0, memcmp(mem->data() + 8 * 512, data.data(), 10 * 512));
    EXPECT_EQ(mem->data()[108 * 512], 108);

    c = nullptr;  // destruction writes block 100 back and detaches the cache
    EXPECT_EQ(dev->writeCalls(), 2u);
    EXPECT_EQ(dev->blocksWritten(), 11u);
    EXPECT_EQ(0, memcmp(mem->data() + 108 * 512, data.data(), 512));
    EXPECT_EQ(dev->readShared(0, 1, 0), 0u);  // no buffer attached any more
}

TEST(CachedOffsetBlockDev, OneBlockAfterTheWindowExtendsIt) {
    Ref<MemBlockDev> mem = numbered(64);
    Ref<FaultBlockDev> dev = FaultBlockDev::create(mem);
    Ref<CachedOffsetBlockDev> c = createCachedOffsetBlockDev(dev, true, PMem::create(4 * 512), 0);
    std::vector<u8> data(512, 0x5A);
    // A write that starts exactly at the window's end counts as adjacent, which keeps the blocks
    // together for one transfer.
    for (u64 b = 0; b < 4; ++b) EXPECT_EQ(c->write(b, 1, data.data()), 1u);
    EXPECT_EQ(dev->writeCalls(), 0u);
    // Block 4 is adjacent too, but it would need index 4 in a cache with indexes 0 to 3, so the
    // window restarts there.
    EXPECT_EQ(c->write(4, 1, data.data()), 1u);  // the cache is full: it goes out
    EXPECT_EQ(dev->writeCalls(), 1u);
    EXPECT_EQ(dev->blocksWritten(), 4u);
    EXPECT_TRUE(c->flush());
    EXPECT_EQ(dev->blocksWritten(), 5u);
    EXPECT_TRUE(c->flush());  // clean now: nothing more
    // One write-back for blocks 0 to 3 and one for block 4.
    EXPECT_EQ(dev->writeCalls(), 2u);
}

// Near the end of the device, the read at 62 fills the window with the last 2 blocks; the next
// fill, at 64, brings none, and the read returns 2.
TEST(CachedOffsetBlockDev, ReadAheadFillsTheCache) {
    Ref<MemBlockDev> mem = numbered(64);
    Ref<FaultBlockDev> dev = FaultBlockDev::create(mem);
    Ref<CachedOffsetBlockDev> c = createCachedOffsetBlockDev(dev, false, PMem::create(8 * 512), ALL_ONES64);
    std::vector<u8> buf(3 * 512);
    EXPECT_EQ(c->read(0, 1, buf.data()), 1u);
    EXPECT_EQ(dev->readCalls(), 1u);
    // One block asked, eight fetched: a miss asks the device for as much as the cache holds.
    EXPECT_EQ(dev->blocksRead(), 8u);
    EXPECT_EQ(c->read(1, 3, buf.data()), 3u);
    EXPECT_EQ(dev->readCalls(), 1u);
    EXPECT_EQ(tagOf(buf, 2), 3);
    // Across the window's end: one more read-ahead.
    EXPECT_EQ(c->read(6, 3, buf.data()), 3u);
    // Block 8 is the first one missing, so the second fill starts there and not at 6.
    EXPECT_EQ(dev->readCalls(), 2u);
    EXPECT_EQ(tagOf(buf, 0), 6);
    EXPECT_EQ(tagOf(buf, 2), 8);
    // At the device's end the read stops with what it served.
    EXPECT_EQ(c->read(62, 3, buf.data()), 2u);
    EXPECT_EQ(c->read(ALL_ONES64, 2, buf.data()), 0u);  // wraps: refused
    EXPECT_EQ(c->write(0, 1, buf.data()), 0u);          // read-only
    EXPECT_EQ(dev->writeCalls(), 0u);
}

TEST(CachedOffsetBlockDev, CacheInAWindowOfLargerMemory) {
    Ref<MemBlockDev> mem = numbered(64);
    Ref<PMem> whole = PMem::create(64 * 512);
    Ref<PMem> win = PMem::createWindow(whole, 16 * 512, 4 * 512);
    ASSERT_TRUE(win);
    EXPECT_EQ(win->baseMemory(), whole);
    EXPECT_EQ(win->baseOffset(), 16u * 512);
    // The device is attached to whole, not to win, so its transfers need the 8192 bytes before win
    // added.
    Ref<CachedOffsetBlockDev> c = createCachedOffsetBlockDev(mem, true, win, 0);
    ASSERT_EQ(c->capacity(), 4u);
    std::vector<u8> buf(512);
    EXPECT_EQ(c->read(3, 1, buf.data()), 1u);
    EXPECT_EQ(tagOf(buf, 0), 3);
    // The read-ahead landed in the window's bytes of the whole block, nowhere else.
    EXPECT_EQ(getLE16(whole->data() + 16 * 512), 3);
    // These are the 512 bytes just before the cache; still zero, they show the fill didn't start a
    // block early.
    EXPECT_EQ(getLE16(whole->data() + 15 * 512), 0);
    EXPECT_FALSE(PMem::createWindow(whole, 63 * 512, 2 * 512));
}

TEST(CachedOffsetBlockDev, FailedWriteBackReachesTheCaller) {
    Ref<MemBlockDev> mem = numbered(64);
    Ref<FaultBlockDev> dev = FaultBlockDev::create(mem);
    // With offset 0 the fault lies on the third of the four blocks cached below.
    dev->failWrite(2);
    Ref<CachedOffsetBlockDev> c = createCachedOffsetBlockDev(dev, true, PMem::create(8 * 512), 0);
    std::vector<u8> data(4 * 512, 0x77);
    EXPECT_EQ(c->write(0, 4, data.data()), 4u);
    // The window moves: its write-back stops at block 2, so nothing of the new write is taken.
    EXPECT_EQ(c->write(40, 2, data.data()), 0u);
    // The failed move kept the old window, so this tries the same four blocks and meets the fault
    // again.
    EXPECT_FALSE(c->flush());
    dev->healAll();
    EXPECT_TRUE(c->flush());
    EXPECT_EQ(mem->data()[3 * 512], 0x77);
    // The window is clean now, so it can move to block 40.
    EXPECT_EQ(c->write(40, 2, data.data()), 2u);
}

TEST(CachedOffsetBlockDev, RefusesWhatItCannotServe) {
    Ref<MemBlockDev> mem = numbered(8);
    EXPECT_FALSE(createCachedOffsetBlockDev(mem, true, nullptr, 0));
    EXPECT_FALSE(createCachedOffsetBlockDev(nullptr, true, PMem::create(512), 0));
    // A cache smaller than one block takes no write.
    Ref<CachedOffsetBlockDev> tiny = createCachedOffsetBlockDev(mem, true, PMem::create(100), 0);
    std::vector<u8> buf(512, 1);
    // The capacity is 0, so write refuses before it touches the cache.
    EXPECT_EQ(tiny->write(0, 1, buf.data()), 0u);
    EXPECT_EQ(tiny->read(0, 1, buf.data()), 0u);
    // The direct transfers go through the caller's attached buffer.
    Ref<CachedOffsetBlockDev> c = createCachedOffsetBlockDev(mem, true, PMem::create(1024), 2);
    Ref<PMem> mine = PMem::create(1024);
    // The cache attached to the device doesn't serve here: readShared needs a buffer attached to
    // the cached device itself.
    EXPECT_EQ(c->readShared(0, 1, 0), 0u);  // nothing attached yet
    EXPECT_TRUE(c->attachSharedBuffer(mine));
    EXPECT_EQ(c->readShared(1, 2, 0), 2u);
    // With offset 2, block 2 is device block 4, the second one transferred.
    EXPECT_EQ(getLE16(mine->data() + 512), 4);
    EXPECT_EQ(c->readShared(1, 2, 512), 0u);  // would run past the buffer
}

// The views keep no names or flags of their own, so what is set on the device, or through one
// view, shows through the others.
TEST(Views, TextAndFlagOperationsAreTheDevices) {
    Ref<MemBlockDev> dev = numbered(16);
    dev->setName(String::create("disk-7"));
    Ref<RangeBlockDev> r = createRangeBlockDev(dev, false, 1, 4);
    Ref<RangeBlockDev> o = createOffsetBlockDev(dev, false, 1, 4);
    Ref<CachedOffsetBlockDev> c = createCachedOffsetBlockDev(dev, false, PMem::create(1024), 1);
    EXPECT_TRUE(r->name()->equalsExact("disk-7"));
    EXPECT_TRUE(o->name()->equalsExact("disk-7"));
    EXPECT_TRUE(c->name()->equalsExact("disk-7"));
    EXPECT_TRUE(o->controller()->equalsExact("MEM"));
    EXPECT_TRUE(c->device()->equalsExact("0"));
    EXPECT_TRUE(o->device()->equalsExact("0"));
    EXPECT_EQ(r->setFlags(0x8), 1u);
    EXPECT_EQ(dev->getFlags(), 0x8u);
    // The flag was set through r; o sees it because both ask the same device.
    EXPECT_EQ(o->getFlags(), 0x8u);
    EXPECT_EQ(c->maxTransfer(), dev->maxTransfer());
    EXPECT_EQ(c->blockSize(), 512u);
    EXPECT_EQ(r->mediumPresent(), 1u);
}
