/*
 * Exercises asynchronous transfers over an in-memory device: a request names a block, a count and
 * a byte offset into the shared buffer, and the matching wait call collects the number of blocks
 * moved. The tests check that a second request is refused while one is pending, that short counts
 * reach the caller, and that stop lets a running transfer finish. The buffer is attached to the
 * device before the first request, since the data passes through it.
 */
#include <gtest/gtest.h>
#include <atomic>
#include "copycore/blockdev/AsyncBlockDev.h"
#include "platform/blockdevsvc/BlockDevForwarder.h"
#include "platform/blockdevsvc/FaultBlockDev.h"
#include "platform/blockdevsvc/MemBlockDev.h"
#include "platform/system/Mem.h"
#include "tests/support/TestSupport.h"

namespace {

// Shared reads wait until the test opens the gate.
class GatedDev : public BlockDevForwarder {
public:
    explicit GatedDev(const Ref<BlockDev>& inner) : BlockDevForwarder(inner) {}
    u32 readShared(u64 lba, u32 n, u32 off) override {
        // Posted before blocking, so a test that waits on enteredSem knows the transfer has begun
        // and is held.
        enteredSem->post();
        gate->wait();
        return inner->readShared(lba, n, off);
    }
    Ref<Sem> gate = Sem::create(0);
    Ref<Sem> enteredSem = Sem::create(0);
};

// dev is built from mem, so mem must stay declared first: members are initialised in declaration
// order.
struct Rig {
    Ref<MemBlockDev> mem = MemBlockDev::create(64);
    Ref<FaultBlockDev> dev = FaultBlockDev::create(mem);
    Ref<PMem> buf = PMem::create(16 * 512);
    Ref<AsyncBlockDev> async;
    Rig() {
        // Block b starts with byte b, so the tests can tell which block landed where.
        for (u64 b = 0; b < 64; ++b) mem->data()[b * 512] = u8(b);
        dev->attachSharedBuffer(buf);
        async = AsyncBlockDev::create(dev, false);
    }
    ~Rig() {
        // A test may have released async already.
        if (async) async->stop();
    }
};

}  // namespace

TEST(AsyncBlockDev, ReadAndWriteThroughTheSharedBuffer) {
    Rig r;
    ASSERT_TRUE(r.async);
    ASSERT_TRUE(r.async->startRead(10, 4, 1024));
    EXPECT_EQ(r.async->waitRead(), 4u);
    EXPECT_EQ(r.buf->data()[1024], 10);
    // Block 13 is the fourth of the transfer, so it lies 3 * 512 bytes past offset 1024.
    EXPECT_EQ(r.buf->data()[1024 + 3 * 512], 13);

    Mem::fill(r.buf->data(), 512, 0xAB);
    ASSERT_TRUE(r.async->startWrite(40, 1, 0));
    EXPECT_EQ(r.async->waitWrite(), 1u);
    EXPECT_EQ(r.mem->data()[40 * 512], 0xAB);
    EXPECT_FALSE(r.async->isBusy());
}

TEST(AsyncBlockDev, OneRequestAtATimeAndTheRightWait) {
    Rig r;
    ASSERT_TRUE(r.async->startRead(0, 2, 0));
    EXPECT_FALSE(r.async->startRead(5, 1, 0));
    EXPECT_FALSE(r.async->startWrite(5, 1, 0));
    EXPECT_EQ(r.async->waitWrite(), 0u);  // not a write: stays pending
    EXPECT_TRUE(r.async->isBusy());
    r.async->waitDone();
    EXPECT_EQ(r.async->waitRead(), 2u);  // still there to collect
    EXPECT_EQ(r.async->waitRead(), 0u);  // nothing pending now
    r.async->waitDone();                 // and this does not block
}

TEST(AsyncBlockDev, ShortTransfersReachTheCaller) {
    Rig r;
    // Blocks 10 and 11 come before the failing one, so 2 of the 8 are reported.
    r.dev->failRead(12);
    ASSERT_TRUE(r.async->startRead(10, 8, 0));
    EXPECT_EQ(r.async->waitRead(), 2u);
    r.dev->setShortTransfer(3);
    ASSERT_TRUE(r.async->startWrite(20, 8, 0));
    EXPECT_EQ(r.async->waitWrite(), 3u);
    // Beyond the shared buffer: the device refuses.
    ASSERT_TRUE(r.async->startRead(0, 1, 16 * 512));
    EXPECT_EQ(r.async->waitRead(), 0u);
}

TEST(AsyncBlockDev, StopWaitsForTheRunningTransferAndEndsTheWorker) {
    Rig r;
    WeakRef<AsyncBlockDev> weak(r.async);
    ASSERT_TRUE(r.async->startRead(0, 16, 0));
    r.async->stop();
    // The read finished before the worker ended: its data is in the buffer.
    EXPECT_EQ(r.buf->data()[15 * 512], 15);
    EXPECT_FALSE(r.async->startRead(0, 1, 0));
    r.async = nullptr;
    // The worker drops its hold on the object when it ends.
    EXPECT_TRUE(testsupport::waitUntil([&] { return !weak.get(); }, testsupport::HANG_MS, 5));
}

TEST(AsyncBlockDev, StopWhileAReadRunsWaitsForIt) {
    Ref<MemBlockDev> mem = MemBlockDev::create(8);
    mem->data()[3 * 512] = 0x33;
    Ref<GatedDev> gated = makeRef<GatedDev>(mem);
    Ref<PMem> buf = PMem::create(4096);
    gated->attachSharedBuffer(buf);
    Ref<AsyncBlockDev> a = AsyncBlockDev::create(gated, true);
    ASSERT_TRUE(a->startRead(3, 1, 0));
    // Without this wait, stop could run before the worker has entered the read.
    gated->enteredSem->wait();
    std::atomic<bool> stopped{false};
    Ref<Thd> stopper = Thd::create([&] {
        a->stop();
        stopped = true;
    });
    // The gate still holds the read, so stop must not have returned after 50 ms.
    EXPECT_FALSE(stopper->join(50));
    EXPECT_FALSE(stopped.load());
    gated->gate->post();
    EXPECT_TRUE(stopper->join(5000));
    EXPECT_EQ(buf->data()[0], 0x33);
}

TEST(AsyncBlockDev, TwoDevicesRunSideBySide) {
    Rig a, b;
    // Both are started before either is collected, so a pending state shared between the two
    // devices would show.
    ASSERT_TRUE(a.async->startRead(0, 16, 0));
    ASSERT_TRUE(b.async->startRead(16, 16, 0));
    EXPECT_EQ(a.async->waitRead(), 16u);
    EXPECT_EQ(b.async->waitRead(), 16u);
    EXPECT_EQ(a.buf->data()[0], 0);
    EXPECT_EQ(b.buf->data()[0], 16);
}
