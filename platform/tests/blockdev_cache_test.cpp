/*
 * Checks two block-device wrappers: that dropping a file device's cache loses no written data, and
 * that a fault device falsifies reads without touching the medium beneath it.
 */
#include <gtest/gtest.h>
#include <vector>
#include "platform/blockdevsvc/FaultBlockDev.h"
#include "platform/blockdevsvc/FileBlockDev.h"
#include "platform/blockdevsvc/MemBlockDev.h"
#include "tests/support/TestSupport.h"

using namespace testsupport;

TEST(FileBlockDev, DropCacheKeepsWrittenDataAndAnswersForLiveDevices) {
    TempDir dir;
    std::string img = dir.file("c.img");
    ASSERT_TRUE(makeSparseFile(img, 64 * 512));
    Ref<FileBlockDev> d = FileBlockDev::create(img, true);
    ASSERT_TRUE(d);
    std::vector<u8> buf(8 * 512, 0x5A), back(8 * 512, 0);
    ASSERT_EQ(d->write(4, 8, buf.data()), 8u);
    EXPECT_TRUE(d->dropCache(0, 64));
    // Of the 1000 blocks asked for, only 60 to 63 exist.
    EXPECT_TRUE(d->dropCache(60, 1000));  // clipped to the device
    EXPECT_TRUE(FileBlockDev::dropAllCaches());
    ASSERT_EQ(d->read(4, 8, back.data()), 8u);
    EXPECT_EQ(buf, back);
    // Through a fault device the call reaches the file.
    EXPECT_TRUE(FaultBlockDev::create(d)->dropCache(0, 64));
}

TEST(FaultBlockDev, CorruptReadChangesOnlyThatBlockOnReadBack) {
    Ref<MemBlockDev> mem = MemBlockDev::create(16);
    Ref<FaultBlockDev> f = FaultBlockDev::create(mem);
    std::vector<u8> buf(4 * 512, 0x11);
    ASSERT_EQ(f->write(0, 4, buf.data()), 4u);
    f->corruptRead(2);
    std::vector<u8> back(4 * 512, 0);
    ASSERT_EQ(f->read(0, 4, back.data()), 4u);
    // The fault shows as the block's first byte inverted, 0x11 read as 0xEE.
    EXPECT_EQ(back[2 * 512], 0x11 ^ 0xFF);
    // With that byte put right, comparing the whole buffers proves that nothing else in the four
    // blocks changed.
    back[2 * 512] = 0x11;
    EXPECT_EQ(back, buf);
    EXPECT_EQ(mem->data()[2 * 512], 0x11);  // the medium itself holds what was written
    f->healAll();
    ASSERT_EQ(f->read(2, 1, back.data()), 1u);
    EXPECT_EQ(back[0], 0x11);
}
