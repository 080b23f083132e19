#include <gtest/gtest.h>
#include <fcntl.h>
#include <algorithm>
#include <atomic>
#include <string>
#include <unistd.h>
#include <vector>
#include "platform/blockdevsvc/FaultBlockDev.h"
#include "platform/blockdevsvc/FileBlockDev.h"
#include "platform/blockdevsvc/MemBlockDev.h"
#include "platform/logwriter/FileLog.h"
#include "platform/system/DirectTransfer.h"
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

// Aligned transfers bypass the page cache and the rest go through it: what
// either way writes, the other must read, also across an unaligned tail.
TEST(FileBlockDev, DirectAndCachedTransfersSeeEachOther) {
    TempDir dir;
    std::vector<std::string> places{dir.path()};
    if (access("/dev/shm", W_OK) == 0) places.push_back("/dev/shm");  // tmpfs
    for (const std::string& place : places) {
        SCOPED_TRACE(place);
        std::string img = place + "/direct-" + std::to_string(getpid()) + ".img";
        ASSERT_TRUE(makeSparseFile(img, 17 * 512));  // 8 KiB and one block
        Ref<FileBlockDev> dev = FileBlockDev::create(img, true);
        ASSERT_TRUE(dev);
        Ref<PMem> pm = PMem::create(17 * 512);  // page-aligned
        ASSERT_TRUE(pm);
        for (u32 i = 0; i < 17 * 512; ++i) pm->data()[i] = u8(i * 7 + i / 512);
        EXPECT_EQ(dev->write(0, 17, pm->data()), 17u);
        std::vector<u8> odd(17 * 512 + 1);  // one byte in: never aligned
        EXPECT_EQ(dev->read(0, 17, odd.data() + 1), 17u);
        EXPECT_EQ(Mem::compare(odd.data() + 1, pm->data(), 17 * 512), 0);

        Mem::fill(odd.data() + 1, 8 * 512, 0xC3);
        EXPECT_EQ(dev->write(8, 8, odd.data() + 1), 8u);  // through the cache
        Mem::zero(pm->data(), 17 * 512);
        EXPECT_EQ(dev->read(0, 17, pm->data()), 17u);
        EXPECT_EQ(pm->data()[8 * 512 - 1], u8((8 * 512 - 1) * 7 + 7));
        EXPECT_EQ(pm->data()[8 * 512], 0xC3);
        EXPECT_EQ(pm->data()[16 * 512 - 1], 0xC3);
        EXPECT_EQ(pm->data()[16 * 512], u8(16 * 512 * 7 + 16));
        // a read at an unaligned sector goes through the cache as a whole
        EXPECT_EQ(dev->read(15, 2, odd.data() + 1), 2u);
        EXPECT_EQ(odd[1], 0xC3);
        EXPECT_EQ(odd[1 + 512], u8(16 * 512 * 7 + 16));
        dev = nullptr;
        unlink(img.c_str());
    }
}

// A read at any offset into any buffer through a direct handle gives the
// file's bytes, short at its end, whatever the span: inside one page, across
// pages, longer than one direct request, into memory aligned for a direct
// read (which lands there uncopied) or not, a handle whose direct reads give
// nothing (the cached one serves), a file system without direct transfers.
TEST(DirectTransfer, ReadsAnySpanOfTheFile) {
    TempDir dir;
    std::vector<std::string> places{dir.path()};
    if (access("/dev/shm", W_OK) == 0) places.push_back("/dev/shm");  // tmpfs
    const u64 size = 3 * 0x100000 + 5000;
    std::vector<u8> bytes(size);
    for (u64 i = 0; i < size; ++i) bytes[i] = u8(i * 13 + i / 4093);
    for (const std::string& place : places) {
        SCOPED_TRACE(place);
        std::string path = place + "/read-" + std::to_string(getpid()) + ".bin";
        int w = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(w, 0);
        ASSERT_EQ(write(w, bytes.data(), size), ssize_t(size));
        close(w);
        int cached = open(path.c_str(), O_RDONLY);
        int direct = open(path.c_str(), O_RDONLY | O_DIRECT);
        int nothing = open("/dev/null", O_RDONLY);
        ASSERT_GE(cached, 0);
        struct Case {
            u64 offset, length;
        };
        const Case cases[] = {{0, 0},
                              {0, 1},
                              {4095, 2},
                              {1, 4096},
                              {4096, 0x100000},
                              {12345, 0x100000 + 3},
                              {7, 3 * 0x100000},
                              {0, size},
                              {8192, size},
                              {size - 10, 100},
                              {size, 10},
                              {size + 4096, 1}};
        std::atomic<bool> refused{false};
        for (int handle : {direct, nothing}) {
            for (const Case& c : cases) {
                for (u64 lead : {u64(1), DirectTransfer::ALIGN}) {
                    SCOPED_TRACE(testing::Message() << "at " << c.offset << ", " << c.length << " bytes, handle "
                                                    << handle << ", " << lead << " bytes into aligned memory");
                    DirectTransfer::AlignedBytes got(c.length + lead + 1);
                    ASSERT_TRUE(got.data());
                    Mem::fill(got.data(), c.length + lead + 1, 0xEE);
                    u64 want = c.offset >= size ? 0 : std::min(c.length, size - c.offset);
                    ASSERT_EQ(DirectTransfer::read(cached, handle, &refused, got.data() + lead, c.length, c.offset),
                              want);
                    EXPECT_EQ(got.data()[lead - 1], 0xEE) << "nothing before the buffer";
                    EXPECT_EQ(got.data()[lead + c.length], 0xEE) << "nothing after the buffer";
                    EXPECT_TRUE(want == 0 || Mem::compare(got.data() + lead, bytes.data() + c.offset, u32(want)) == 0);
                }
            }
        }
        EXPECT_FALSE(refused.load());
        for (int fd : {cached, direct, nothing})
            if (fd >= 0) close(fd);
        unlink(path.c_str());
    }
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
