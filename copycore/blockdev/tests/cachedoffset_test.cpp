/*
 * Checks the cached device over an in-memory one whose blocks start with their own number, in
 * several tests with a fault-injecting wrapper between them that counts calls and blocks.
 * Comparing those counts with the bytes on the device shows when data is just cached and when it
 * has been written back. The cases cover window moves, read-ahead, a cache inside larger memory,
 * failed write-backs, refused requests and forwarded properties.
 */
#include <gtest/gtest.h>
#include <cstring>
#include <vector>
#include "copycore/blockdev/CachedOffsetBlockDev.h"
#include "platform/blockdevsvc/FaultBlockDev.h"
#include "platform/blockdevsvc/MemBlockDev.h"
#include "platform/system/Mem.h"
#include "tests/support/NumberedBlockDev.h"

using testsupport::CountOnlyDev;
using testsupport::numbered;
using testsupport::tagOf;

TEST(CachedOffsetBlockDev, WritesStayCachedUntilTheWindowMoves) {
    Ref<MemBlockDev> mem = numbered(256);
    Ref<FaultBlockDev> dev = FaultBlockDev::create(mem);
    Ref<PMem> cache = PMem::create(16 * 512);
    Ref<CachedOffsetBlockDev> c = createCachedOffsetBlockDev(dev, true, cache, 8);
    ASSERT_TRUE(c);
    // 256 device blocks less the 8 in front of the offset.
    EXPECT_EQ(c->blockCount(), 248u);
    EXPECT_EQ(c->blockCount32(), 248u);

    std::vector<u8> data(10 * 512);
    for (u32 i = 0; i < data.size(); ++i) data[i] = u8(i * 7 + 1);
    EXPECT_EQ(c->write(0, 10, data.data()), 10u);
    std::vector<u8> back(512);
    // Served from the dirty window; a trip to the device would return the old block.
    EXPECT_EQ(c->read(5, 1, back.data()), 1u);
    EXPECT_EQ(0, memcmp(back.data(), data.data() + 5 * 512, 512));
    EXPECT_EQ(dev->writeCalls(), 0u);
    EXPECT_EQ(dev->readCalls(), 0u);
    EXPECT_EQ(mem->data()[8 * 512], 8);  // nothing on the device yet

    // Block 100 lies outside the window: the ten blocks go out in one shared write.
    EXPECT_EQ(c->write(100, 1, data.data()), 1u);
    EXPECT_EQ(dev->writeCalls(), 1u);
    EXPECT_EQ(dev->blocksWritten(), 10u);
    EXPECT_EQ(0, memcmp(mem->data() + 8 * 512, data.data(), 10 * 512));
    // Block 100 is device block 108, which keeps its number until the next write-back.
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
    // Each block lands right behind the window, which grows from 0 to 4 blocks without a device
    // call.
    for (u64 b = 0; b < 4; ++b) EXPECT_EQ(c->write(b, 1, data.data()), 1u);
    EXPECT_EQ(dev->writeCalls(), 0u);
    EXPECT_EQ(c->write(4, 1, data.data()), 1u);  // the cache is full: it goes out
    EXPECT_EQ(dev->writeCalls(), 1u);
    EXPECT_EQ(dev->blocksWritten(), 4u);
    EXPECT_TRUE(c->flush());
    // The window restarted at 4 and holds one block, so the total goes from 4 to 5.
    EXPECT_EQ(dev->blocksWritten(), 5u);
    EXPECT_TRUE(c->flush());  // clean now: nothing more
    EXPECT_EQ(dev->writeCalls(), 2u);
}

TEST(CachedOffsetBlockDev, ReadAheadFillsTheCache) {
    Ref<MemBlockDev> mem = numbered(64);
    Ref<FaultBlockDev> dev = FaultBlockDev::create(mem);
    Ref<CachedOffsetBlockDev> c = createCachedOffsetBlockDev(dev, false, PMem::create(8 * 512), ALL_ONES64);
    std::vector<u8> buf(3 * 512);
    EXPECT_EQ(c->read(0, 1, buf.data()), 1u);
    EXPECT_EQ(dev->readCalls(), 1u);
    EXPECT_EQ(dev->blocksRead(), 8u);
    // Blocks 1 to 3 lie in the window 0 to 7 that the first read fetched.
    EXPECT_EQ(c->read(1, 3, buf.data()), 3u);
    EXPECT_EQ(dev->readCalls(), 1u);
    EXPECT_EQ(tagOf(buf, 2), 3);
    // Across the window's end: one more read-ahead.
    EXPECT_EQ(c->read(6, 3, buf.data()), 3u);
    EXPECT_EQ(dev->readCalls(), 2u);
    // Blocks 6 and 7 come from the old window, block 8 from the new one.
    EXPECT_EQ(tagOf(buf, 0), 6);
    EXPECT_EQ(tagOf(buf, 2), 8);
    // At the device's end the read stops with what it served.
    EXPECT_EQ(c->read(62, 3, buf.data()), 2u);
    // All ones plus 2 comes out as 1, which is not above the starting block.
    EXPECT_EQ(c->read(ALL_ONES64, 2, buf.data()), 0u);  // wraps: refused
    EXPECT_EQ(c->write(0, 1, buf.data()), 0u);          // read-only
    EXPECT_EQ(dev->writeCalls(), 0u);
}

TEST(CachedOffsetBlockDev, CacheInAWindowOfLargerMemory) {
    Ref<MemBlockDev> mem = numbered(64);
    Ref<PMem> whole = PMem::create(64 * 512);
    // Four blocks from byte 8192 on: the cache holds 4 blocks, and the device must get 8192 as its
    // byte offset.
    Ref<PMem> win = PMem::createWindow(whole, 16 * 512, 4 * 512);
    ASSERT_TRUE(win);
    EXPECT_EQ(win->baseMemory(), whole);
    EXPECT_EQ(win->baseOffset(), 16u * 512);
    Ref<CachedOffsetBlockDev> c = createCachedOffsetBlockDev(mem, true, win, 0);
    ASSERT_EQ(c->capacity(), 4u);
    std::vector<u8> buf(512);
    // The window starts at the asked block, so block 3 lies at the first byte of the cache, not at
    // index 3.
    EXPECT_EQ(c->read(3, 1, buf.data()), 1u);
    EXPECT_EQ(tagOf(buf, 0), 3);
    // The read-ahead landed in the window's bytes of the whole block, nowhere else.
    EXPECT_EQ(getLE16(whole->data() + 16 * 512), 3);
    EXPECT_EQ(getLE16(whole->data() + 15 * 512), 0);
    // 32256 plus 1024 is 512 bytes more than the 32768 there are.
    EXPECT_FALSE(PMem::createWindow(whole, 63 * 512, 2 * 512));
}

TEST(CachedOffsetBlockDev, FailedWriteBackReachesTheCaller) {
    Ref<MemBlockDev> mem = numbered(64);
    Ref<FaultBlockDev> dev = FaultBlockDev::create(mem);
    dev->failWrite(2);
    Ref<CachedOffsetBlockDev> c = createCachedOffsetBlockDev(dev, true, PMem::create(8 * 512), 0);
    std::vector<u8> data(4 * 512, 0x77);
    // Succeeds despite the fault at block 2, since nothing has gone to the device yet.
    EXPECT_EQ(c->write(0, 4, data.data()), 4u);
    // The window moves: its write-back stops at block 2, so nothing of the new write is taken.
    EXPECT_EQ(c->write(40, 2, data.data()), 0u);
    EXPECT_FALSE(c->flush());
    dev->healAll();
    // The four blocks stayed cached and dirty, so the retry needs no data from the caller.
    EXPECT_TRUE(c->flush());
    EXPECT_EQ(mem->data()[3 * 512], 0x77);
    EXPECT_EQ(c->write(40, 2, data.data()), 2u);
}

TEST(CachedOffsetBlockDev, RefusesWhatItCannotServe) {
    Ref<MemBlockDev> mem = numbered(8);
    EXPECT_FALSE(createCachedOffsetBlockDev(mem, true, nullptr, 0));
    EXPECT_FALSE(createCachedOffsetBlockDev(nullptr, true, PMem::create(512), 0));
    // A cache smaller than one block takes no write.
    Ref<CachedOffsetBlockDev> tiny = createCachedOffsetBlockDev(mem, true, PMem::create(100), 0);
    std::vector<u8> buf(512, 1);
    EXPECT_EQ(tiny->write(0, 1, buf.data()), 0u);
    // The fill asks for 0 blocks and leaves the window empty, which ends the read at 0.
    EXPECT_EQ(tiny->read(0, 1, buf.data()), 0u);
    // The direct transfers go through the caller's attached buffer.
    Ref<CachedOffsetBlockDev> c = createCachedOffsetBlockDev(mem, true, PMem::create(1024), 2);
    Ref<PMem> mine = PMem::create(1024);
    EXPECT_EQ(c->readShared(0, 1, 0), 0u);  // nothing attached yet
    EXPECT_TRUE(c->attachSharedBuffer(mine));
    // Blocks 1 and 2 are device blocks 3 and 4, so the second half of the buffer starts with 4.
    EXPECT_EQ(c->readShared(1, 2, 0), 2u);
    EXPECT_EQ(getLE16(mine->data() + 512), 4);
    // 1024 bytes from 512 on would end at 1536, in a buffer of 1024.
    EXPECT_EQ(c->readShared(1, 2, 512), 0u);  // would run past the buffer
}

TEST(CachedOffsetBlockDev, CountsTheBlocksLeftOfAHugeDevice) {
    Ref<CountOnlyDev> huge = makeRef<CountOnlyDev>(1ull << 40);
    // The offset itself needs more than 32 bits, while the 9 blocks left behind it fit easily.
    Ref<CachedOffsetBlockDev> c = createCachedOffsetBlockDev(huge, false, PMem::create(512), (1ull << 40) - 9);
    EXPECT_EQ(c->blockCount32(), 9u);
}

TEST(CachedOffsetBlockDev, TextAndFlagOperationsAreTheDevices) {
    Ref<MemBlockDev> dev = numbered(16);
    dev->setName(String::create("disk-7"));
    Ref<CachedOffsetBlockDev> c = createCachedOffsetBlockDev(dev, false, PMem::create(1024), 1);
    EXPECT_TRUE(c->name()->equalsExact("disk-7"));
    EXPECT_TRUE(c->device()->equalsExact("0"));
    EXPECT_EQ(c->maxTransfer(), dev->maxTransfer());
    // Answered from the size taken when the cached device was created.
    EXPECT_EQ(c->blockSize(), 512u);
}
