#include <gtest/gtest.h>
#include <fcntl.h>
#include <algorithm>
#include <atomic>
#include <random>
#include <string>
#include <sys/mman.h>
#include <thread>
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

namespace {

// The pages of a file in the page cache, of its first pages.
u64 residentPages(const std::string& path, u64 pages) {
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) return ALL_ONES64;
    void* map = mmap(nullptr, pages * 4096, PROT_READ, MAP_SHARED, fd, 0);
    close(fd);
    if (map == MAP_FAILED) return ALL_ONES64;
    std::vector<unsigned char> in(pages);
    u64 n = mincore(map, pages * 4096, in.data()) == 0 ? 0 : ALL_ONES64;
    for (u64 i = 0; n != ALL_ONES64 && i < pages; ++i) n += in[i] & 1;
    munmap(map, pages * 4096);
    return n;
}

// The file system of dir writes direct transfers past the page cache.
bool directBypassesCache(const std::string& dir) {
    std::string probe = dir + "/probe.bin";
    int fd = open(probe.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_DIRECT, 0600);
    if (fd < 0) return false;
    DirectTransfer::AlignedBytes block(4096);
    Mem::fill(block.data(), 4096, 1);
    bool taken = pwrite(fd, block.data(), 4096, 0) == 4096;
    close(fd);
    bool bypassed = taken && residentPages(probe, 1) == 0;
    unlink(probe.c_str());
    return bypassed;
}

}  // namespace

// Several threads write pieces of every kind, each its own sectors: runs of
// one and three sectors that share a block with other threads' runs, pieces
// of 1 MiB and more that end inside a block another thread writes, from
// memory aligned and not, up to the file's partial last block. The file
// holds every piece as written, and a writable device leaves no page of the
// file in the cache where it writes directly, so that no cached copy of a
// block can overwrite or hide a direct write.
TEST(FileBlockDev, PiecesOfEveryKindFromSeveralThreadsLandWhole) {
    TempDir dir;
    std::vector<std::string> places{dir.path()};
    if (access("/dev/shm", W_OK) == 0) places.push_back("/dev/shm");  // tmpfs
    constexpr u32 THREADS = 6;
    constexpr u64 SECTORS = 2 * 2048 * 4 + 3;  // 8 MiB and a partial block
    // runs of sectors that the threads own in turn: single sectors in the
    // first blocks, where the writers of one block crowd, then runs of many
    // lengths
    constexpr u64 CROWDED = 96;
    const u64 lengths[] = {1, 3, 2049, 7, 1, 300, 9, 4095, 3, 16, 1, 2048, 5, 8};
    std::vector<u64> runStart, runOwner;
    for (u64 at = 0, i = 0; at < SECTORS; at += at < CROWDED ? 1 : lengths[i % std::size(lengths)], ++i) {
        runStart.push_back(at);
        runOwner.push_back(i % THREADS);
    }
    runStart.push_back(SECTORS);
    for (const std::string& place : places) {
        SCOPED_TRACE(place);
        std::string img = place + "/pieces-" + std::to_string(getpid()) + ".img";
        ASSERT_TRUE(makeSparseFile(img, SECTORS * 512));
        Ref<FileBlockDev> dev = FileBlockDev::create(img, true);
        ASSERT_TRUE(dev);
        std::vector<u8> expected(SECTORS * 512, 0);
        std::atomic<u32> failed{0};
        auto writer = [&](u32 self) {
            std::mt19937 random(self * 7919 + 1);
            DirectTransfer::AlignedBytes memory(0x300000 + 4096);
            std::vector<size_t> own, crowded;
            for (size_t r = 0; r + 1 < runStart.size(); ++r)
                if (runOwner[r] == self) (runStart[r] < CROWDED ? crowded : own).push_back(r);
            for (u32 round = 0; round < 1200; ++round) {
                size_t r = round % 4 ? crowded[random() % crowded.size()] : own[random() % own.size()];
                u64 first = runStart[r], length = runStart[r + 1] - first;
                // the whole run, or a piece of it
                if (random() % 3 == 0 && length > 1) {
                    u64 skip = random() % length;
                    first += skip;
                    length = 1 + random() % (length - skip);
                }
                u8* p = memory.data() + (random() % 2 ? 0 : 512 * (1 + random() % 7) + (random() % 2));
                u8 seed = u8(random());
                for (u64 i = 0; i < length * 512; ++i) p[i] = u8(seed + i * 31 + i / 512);
                std::memcpy(expected.data() + first * 512, p, length * 512);
                if (dev->write(first, u32(length), p) != length) failed++;
            }
        };
        std::vector<std::thread> threads;
        for (u32 t = 0; t < THREADS; ++t) threads.emplace_back(writer, t);
        for (std::thread& t : threads) t.join();
        EXPECT_EQ(failed.load(), 0u);
        if (place == dir.path() && directBypassesCache(place))
            EXPECT_EQ(residentPages(img, SECTORS * 512 / 4096), 0u) << "pages written through the cache";
        dev = nullptr;
        std::vector<u8> got(SECTORS * 512);
        ASSERT_TRUE(readAt(img, 0, got.data(), got.size()));
        u64 bad = 0, firstBad = ALL_ONES64;
        for (u64 s = 0; s < SECTORS; ++s)
            if (Mem::compare(got.data() + s * 512, expected.data() + s * 512, 512) != 0) {
                if (!bad++) firstBad = s;
            }
        EXPECT_EQ(bad, 0u) << "the first at sector " << firstBad;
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
