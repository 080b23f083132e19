#include <gtest/gtest.h>
#include <vector>
#include "platform/blockdevsvc/FaultBlockDev.h"
#include "platform/blockdevsvc/FileBlockDev.h"
#include "platform/blockdevsvc/MemBlockDev.h"
#include "platform/logwriter/FileLog.h"
#include "platform/system/Mem.h"
#include "platform/system/PMem.h"
#include "tests/support/TestSupport.h"

using namespace testsupport;

TEST(FileBlockDev, ClipsAtEndAndRefusesWritesWhenReadOnly) {
    TempDir dir;
    std::string img = dir.file("d.img");
    ASSERT_TRUE(makeSparseFile(img, 10 * 512 + 100));  // a partial last block does not count
    Ref<FileBlockDev> rw = FileBlockDev::create(img, true);
    ASSERT_TRUE(rw);
    EXPECT_EQ(rw->blockSize(), 512u);
    EXPECT_EQ(rw->blockCount(), 10u);
    std::vector<u8> buf(4 * 512, 0xAB);
    EXPECT_EQ(rw->write(8, 4, buf.data()), 2u);
    EXPECT_EQ(rw->read(10, 1, buf.data()), 0u);
    EXPECT_EQ(rw->read(9, 1, buf.data()), 1u);
    EXPECT_EQ(buf[0], 0xAB);
    Ref<FileBlockDev> ro = FileBlockDev::create(img, false);
    EXPECT_EQ(ro->write(0, 1, buf.data()), 0u);
    u8 id[512];
    EXPECT_EQ(ro->read(BlockDev::IDENTIFY_LBA, 1, id), 1u);
    EXPECT_EQ(getLE16(id + 6), 16u);
    EXPECT_FALSE(FileBlockDev::create(dir.file("missing"), false));
}

TEST(FileBlockDev, SharedBufferTransfersStayInsideTheBuffer) {
    Ref<MemBlockDev> mem = MemBlockDev::create(16);
    Ref<PMem> pm = PMem::create(4096);
    ASSERT_TRUE(pm);
    Mem::fill(pm->data(), 4096, 0x5A);
    EXPECT_EQ(mem->writeShared(0, 2, 0), 0u);  // nothing attached
    ASSERT_TRUE(mem->attachSharedBuffer(pm));
    EXPECT_EQ(mem->writeShared(0, 2, 1024), 2u);
    EXPECT_EQ(mem->writeShared(0, 8, 1024), 0u);  // would run past the buffer
    EXPECT_EQ(mem->data()[0], 0x5A);
}

TEST(PMem, CapRefusesLargerGrants) {
    PMem::setGrantCap(8192);
    EXPECT_FALSE(PMem::create(16384));
    EXPECT_TRUE(PMem::create(8192));
    PMem::setGrantCap(ALL_ONES64);
    EXPECT_TRUE(PMem::create(16384));
}

TEST(FaultBlockDev, FaultsStopTransfersShortAndCount) {
    Ref<FaultBlockDev> d = FaultBlockDev::create(MemBlockDev::create(100));
    std::vector<u8> buf(10 * 512);
    d->failRead(5);
    EXPECT_EQ(d->read(0, 10, buf.data()), 5u);
    EXPECT_EQ(d->read(5, 1, buf.data()), 0u);
    d->setShortTransfer(3);
    EXPECT_EQ(d->read(10, 10, buf.data()), 3u);
    d->failWrite(20);
    EXPECT_EQ(d->write(18, 4, buf.data()), 2u);
    EXPECT_EQ(d->readCalls(), 3u);
    EXPECT_EQ(d->blocksRead(), 8u);
    EXPECT_EQ(d->writeCalls(), 1u);
}

TEST(BlockDevRegistry, OpensPublishedNamesOnly) {
    BlockDevRegistry::publish("TEST_BD0", MemBlockDev::create(4));
    EXPECT_TRUE(BlockDev::create(String::create("test_bd0")));
    EXPECT_FALSE(BlockDev::create(String::create("TEST_BD1")));
    BlockDevRegistry::withdraw(String::create("TEST_BD0"));
    EXPECT_FALSE(BlockDev::create(String::create("TEST_BD0")));
}

TEST(FileLog, StaysWithinItsSize) {
    TempDir dir;
    setenv("VELNAR_ROOT", dir.path().c_str(), 1);
    Ref<OutStrm> log = FileLog::out("../escape.log", false, 100);
    ASSERT_TRUE(log);
    std::string line(60, 'x');
    log->write(line.data(), u32(line.size()));
    log->write(line.data(), u32(line.size()));
    EXPECT_EQ(readFile(dir.path() + "/logs/escape.log").size(), 60u);
    EXPECT_EQ(readFile(dir.path() + "/logs/escape.log.old").size(), 60u);
    unsetenv("VELNAR_ROOT");
}
