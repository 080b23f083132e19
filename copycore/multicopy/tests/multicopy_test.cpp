/*
 * Exercises the copy task on small devices held in memory, where faults, delays and damaged reads
 * can be set and the outcome counted exactly. patterned makes the source and makeTask builds a
 * task from an Options; a typical test starts it, waits for isFinished, then looks at the counters
 * and the target's memory. With the default buffer a chunk is 64 blocks long, on which several
 * expected counts rest. PMem's grant cap outlives a task, so tests that lower it raise it again.
 */
#include <gtest/gtest.h>
#include <functional>
#include <vector>
#include "copycore/multicopy/MultiLeanCopyTask.h"
#include "copycore/multicopy/MultiLeanCopyTaskImpl.h"
#include "platform/blockdevsvc/FaultBlockDev.h"
#include "platform/blockdevsvc/MemBlockDev.h"
#include "platform/ondisk/PartitionEntry.h"
#include "platform/system/Mem.h"
#include "tests/support/TableSectors.h"
#include "tests/support/TestSupport.h"

namespace {

Ref<MemBlockDev> patterned(u64 blocks) {
    Ref<MemBlockDev> d = MemBlockDev::create(blocks);
    // 512 * 7 is a multiple of 256, so i * 7 alone would give identical blocks; adding the block
    // number makes neighbours differ, while blocks 256 apart are alike. Byte 510 of block 0 comes
    // out as 0xA8, so that block carries no 55 AA boot signature.
    for (u64 i = 0; i < blocks * 512; ++i) d->data()[i] = u8((i * 7 + i / 512) ^ 0x5A);
    return d;
}

Ref<Medium> whole(const Ref<BlockDev>& d) { return Ref<Medium>(new Medium(d, ALL_ONES64, String::create("d"))); }

Ref<TList<Ref<Medium>>> list(std::initializer_list<Ref<BlockDev>> devs) {
    Ref<TList<Ref<Medium>>> l = TList<Ref<Medium>>::create();
    for (const Ref<BlockDev>& d : devs) l->add(whole(d));
    return l;
}

struct Options {
    bool gentle = false;
    bool verify = false;
    bool overlapped = true;
    u32 limit = 0;
    u32 buffer = 0x8000;  // 32 blocks per half: several chunks on small devices
};

Ref<CopyTask> makeTask(const Ref<BlockDev>& src, std::initializer_list<Ref<BlockDev>> targets, const Options& o) {
    // noSkip is on and copyGaps off, so the copy takes all sectors of a device without a partition
    // table.
    return MultiLeanCopyTask::create(whole(src), list(targets), o.buffer, o.gentle, o.verify, o.overlapped, nullptr,
                                     true, false, o.limit, 0, false);
}

bool waitFinished(const Ref<CopyTask>& t) {
    return testsupport::waitUntil([&] { return t->isFinished(); }, testsupport::TASK_HANG_MS, 5);
}

// The sectors copied once they stay the same for a while: a paused task ends the transfer under way first.
u64 settled(const Ref<CopyTask>& t) {
    u64 at = t->sectorsCopied();
    // Two readings 300 ms apart must agree. If they do not settle in time, the last reading is
    // returned.
    testsupport::waitUntil(
        [&] {
            u64 before = at;
            Thd::sleep(300);
            at = t->sectorsCopied();
            return at == before;
        },
        testsupport::HANG_MS, 0);
    return at;
}

bool blockEquals(const Ref<MemBlockDev>& a, const Ref<MemBlockDev>& b, u64 lba) {
    return Mem::compare(a->data() + lba * 512, b->data() + lba * 512, 512) == 0;
}

bool blockIsZero(const Ref<MemBlockDev>& d, u64 lba) {
    for (u32 i = 0; i < 512; ++i)
        if (d->data()[lba * 512 + i]) return false;
    return true;
}

}  // namespace

TEST(MultiLeanCopy, CopiesEverySectorToEachTargetAndVerifies) {
    for (bool overlapped : {true, false}) {
        Ref<MemBlockDev> src = patterned(1000);
        // c is larger than the source; block 1100 checks that its tail is left alone.
        Ref<MemBlockDev> a = MemBlockDev::create(1000), b = MemBlockDev::create(1000), c = MemBlockDev::create(1200);
        Options o;
        o.verify = true;
        o.overlapped = overlapped;
        Ref<CopyTask> task = makeTask(src, {a, b, c}, o);
        task->start();
        ASSERT_TRUE(waitFinished(task));
        EXPECT_EQ(task->errorCode(), 0u);
        for (const Ref<MemBlockDev>& t : {a, b, c}) EXPECT_EQ(Mem::compare(src->data(), t->data(), 1000 * 512), 0);
        EXPECT_TRUE(blockIsZero(c, 1100));
        EXPECT_TRUE(task->copyPassDone());
        EXPECT_TRUE(task->verifyPassDone());
        EXPECT_EQ(task->verifyErrors(), 0u);
        EXPECT_EQ(task->sectorsToCopy(), 1000u);
        // The verify pass starts this counter at 0 again, so it ends at 1000 rather than 2000.
        EXPECT_EQ(task->sectorsCopied(), 1000u);
        EXPECT_EQ(task->sectorsWritten(2), 1000u);
        EXPECT_EQ(task->targetPosition(0), 1000u);
        EXPECT_EQ(task->phase(), CopyTask::PHASE_NONE);
    }
}

TEST(MultiLeanCopy, UnreadableSourceBlockIsCountedAndWrittenAsZeros) {
    for (bool gentle : {false, true}) {
        SCOPED_TRACE(gentle ? "GentleRead" : "plain");
        Ref<MemBlockDev> mem = patterned(300);
        Ref<FaultBlockDev> src = FaultBlockDev::create(mem);
        src->failRead(70);
        Ref<MemBlockDev> dst = MemBlockDev::create(300);
        // Not zero beforehand, so a zero block 70 was really written and not merely skipped.
        Mem::fill(dst->data(), 300 * 512, 0xEE);
        Options o;
        o.gentle = gentle;
        o.verify = true;
        Ref<CopyTask> task = makeTask(src, {dst}, o);
        task->start();
        ASSERT_TRUE(waitFinished(task));
        // The retry pass counts only the block that stays unreadable.
        EXPECT_EQ(task->readErrors(), 1u);
        EXPECT_EQ(task->sectorsCopied(), 300u);
        EXPECT_EQ(task->sectorsToCopy(), 300u);
        EXPECT_TRUE(blockIsZero(dst, 70));
        // Block 70 lies in the chunk 64 to 127. That chunk's first block, both neighbours and
        // later blocks must survive, so the failure costs one block and not the rest of the chunk.
        for (u64 lba : {0ull, 64ull, 69ull, 71ull, 95ull, 299ull}) EXPECT_TRUE(blockEquals(mem, dst, lba)) << lba;
        // Verify reads the source again: the unreadable block is compared as zeros.
        EXPECT_EQ(task->verifyErrors(0), 0u);
        EXPECT_EQ(task->writeErrors(), 0u);
    }
}

TEST(MultiLeanCopy, ErrorLimitStopsOnlyTheFailingTarget) {
    Ref<MemBlockDev> src = patterned(400);
    Ref<MemBlockDev> badMem = MemBlockDev::create(400), good = MemBlockDev::create(400);
    Ref<FaultBlockDev> bad = FaultBlockDev::create(badMem);
    for (u64 i = 0; i < 400; ++i) bad->failWrite(i);
    Options o;
    o.limit = 5;
    Ref<CopyTask> task = makeTask(src, {bad, good}, o);
    task->start();
    ASSERT_TRUE(waitFinished(task));
    // At least and not exactly 5, because a failed chunk adds its full shortfall in one go, 64
    // blocks for the first one.
    EXPECT_GE(task->writeErrors(0), 5u);
    EXPECT_TRUE(task->targetFailed(0));
    EXPECT_FALSE(task->targetFailed(1));
    EXPECT_EQ(task->writeErrors(1), 0u);
    EXPECT_EQ(Mem::compare(src->data(), good->data(), 400 * 512), 0);
    // After the first failing chunk (64 blocks, rewritten block by block)
    // nothing more went to the failing target.
    EXPECT_EQ(bad->writeCalls(), 1u + 64u);
    EXPECT_TRUE(task->copyPassDone());
}

TEST(MultiLeanCopy, TaskEndsWhenEveryTargetIsAtItsLimit) {
    Ref<MemBlockDev> src = patterned(2000);
    Ref<FaultBlockDev> bad = FaultBlockDev::create(MemBlockDev::create(2000));
    for (u64 i = 0; i < 2000; ++i) bad->failWrite(i);
    Options o;
    o.limit = 5;
    o.verify = true;
    Ref<CopyTask> task = makeTask(src, {bad}, o);
    task->start();
    ASSERT_TRUE(waitFinished(task));
    EXPECT_TRUE(task->targetFailed(0));
    EXPECT_LT(task->sectorsCopied(), 2000u);  // stopped early
    EXPECT_FALSE(task->verifyPassDone());
    // Under the limit the copy runs through. A chunk's shortfall counts whole
    // (the write stops at the bad block), the block-by-block rewrite then
    // places everything but the bad blocks.
    Ref<FaultBlockDev> few = FaultBlockDev::create(MemBlockDev::create(2000));
    few->failWrite(10);
    few->failWrite(1500);
    o.limit = 100;
    Ref<CopyTask> t2 = makeTask(src, {few}, o);
    t2->start();
    ASSERT_TRUE(waitFinished(t2));
    // In chunks of 64 blocks, the write of 0 to 63 stops at 10 and misses 64 - 10 = 54; that of
    // 1472 to 1535 stops at 1500 and misses 1536 - 1500 = 36. The total of 90 stays under the
    // limit of 100.
    EXPECT_EQ(t2->writeErrors(0), 54u + 36u);
    EXPECT_FALSE(t2->targetFailed(0));
    EXPECT_EQ(t2->sectorsCopied(), 2000u);
    EXPECT_TRUE(t2->verifyPassDone());
    EXPECT_EQ(t2->verifyErrors(0), 2u);  // the two blocks that never reached the target differ
}

TEST(MultiLeanCopy, VerifyCatchesABlockThatChangesOnTheTarget) {
    Ref<MemBlockDev> src = patterned(500);
    Ref<MemBlockDev> mem = MemBlockDev::create(500);
    Ref<FaultBlockDev> lying = FaultBlockDev::create(mem);
    // Alters what a read returns and leaves mem as it is, so the copy can be right while the
    // read-back is not.
    lying->corruptRead(123);
    Ref<FaultBlockDev> unreadable = FaultBlockDev::create(MemBlockDev::create(500));
    unreadable->failRead(300);
    Options o;
    o.verify = true;
    Ref<CopyTask> task = makeTask(src, {lying, unreadable}, o);
    task->start();
    ASSERT_TRUE(waitFinished(task));
    EXPECT_EQ(Mem::compare(src->data(), mem->data(), 500 * 512), 0);  // the copy itself was right
    EXPECT_EQ(task->verifyErrors(0), 1u);
    EXPECT_EQ(task->verifyReadErrors(0), 0u);
    // A read-back that fails at block 300 loses the rest of that chunk.
    EXPECT_GE(task->verifyReadErrors(1), 1u);
    // compareChunk counts unread blocks apart from differing ones, yet the verifyErrors query
    // includes both, so with no differing block the two queries agree.
    EXPECT_EQ(task->verifyErrors(1), task->verifyReadErrors(1));
    EXPECT_TRUE(task->verifyPassDone());
}

TEST(MultiLeanCopy, RefusedSetUps) {
    Ref<MemBlockDev> src = patterned(100);
    Ref<CopyTask> none = MultiLeanCopyTask::create(whole(src), TList<Ref<Medium>>::create(), 0x80000, false, false,
                                                   true, nullptr, true, false, 0, 0, false);
    EXPECT_EQ(none->errorCode(), 0x80001004u);

    // A target smaller than what the source uses.
    Ref<MemBlockDev> small = MemBlockDev::create(99);
    Ref<CopyTask> t = makeTask(src, {small}, Options());
    t->start();
    ASSERT_TRUE(waitFinished(t));
    EXPECT_EQ(t->errorCode(), 0x80001004u);
    EXPECT_TRUE(blockIsZero(small, 0));

    // No transfer memory: nothing is written.
    PMem::setGrantCap(0);
    Ref<MemBlockDev> dst = MemBlockDev::create(100);
    Ref<CopyTask> t2 = makeTask(src, {dst}, Options());
    t2->start();
    ASSERT_TRUE(waitFinished(t2));
    // Lifted once the task has finished, so that whatever runs next can get memory again.
    PMem::setGrantCap(ALL_ONES64);
    EXPECT_EQ(t2->errorCode(), 0x80001004u);
    EXPECT_TRUE(blockIsZero(dst, 0));
    EXPECT_FALSE(t2->copyPassDone());
}

TEST(MultiLeanCopy, TransferMemoryIsLoweredInSteps) {
    Ref<MemBlockDev> src = patterned(300), dst = MemBlockDev::create(300);
    PMem::setGrantCap(0x5000);
    Options o;
    o.buffer = 0x80000;
    Ref<CopyTask> t = makeTask(src, {dst}, o);
    t->start();
    ASSERT_TRUE(waitFinished(t));
    PMem::setGrantCap(ALL_ONES64);
    EXPECT_EQ(t->bufferSize(), 0x2000u);  // 0x5000 bytes granted, halves cut to 4096-byte steps
    // 0x5000 / 2 = 0x2800 per half, cut down to 0x2000, which is 16 blocks. The 300 blocks then
    // take 18 full transfers and one of 12.
    EXPECT_EQ(t->blocksPerTransfer(), 16u);
    EXPECT_EQ(Mem::compare(src->data(), dst->data(), 300 * 512), 0);
}

TEST(MultiLeanCopy, PauseResumeAndAbort) {
    Ref<MemBlockDev> mem = patterned(20000);
    Ref<FaultBlockDev> slow = FaultBlockDev::create(mem);
    slow->setShortTransfer(1);  // every chunk fails and is re-read block by block
    slow->setDelay(1);          // ... a block a millisecond at most: the copy runs for many seconds
    Ref<MemBlockDev> dst = MemBlockDev::create(20000);
    Ref<CopyTask> task = makeTask(slow, {dst}, Options());
    task->start();
    task->start();  // a second start changes nothing
    ASSERT_TRUE(testsupport::waitUntil([&] { return task->sectorsCopied() > 0; }));
    // abort takes effect on a paused task, which is why the later one follows a pause.
    task->abort();  // running: ignored
    EXPECT_FALSE(task->isFinished());
    task->pause();
    u64 at = settled(task);
    Thd::sleep(300);
    EXPECT_EQ(task->sectorsCopied(), at);
    task->resume();
    EXPECT_TRUE(testsupport::waitUntil([&] { return task->sectorsCopied() > at; }));
    task->pause();
    task->abort();
    // The phase is cleared as soon as abort returns, while the worker may still be winding down;
    // isFinished is what tells that it has ended.
    EXPECT_EQ(task->phase(), CopyTask::PHASE_NONE);
    ASSERT_TRUE(waitFinished(task));
    // Finished means nothing writes any more.
    u64 calls = slow->readCalls();
    Thd::sleep(100);
    EXPECT_EQ(slow->readCalls(), calls);
    EXPECT_LT(task->sectorsCopied(), 20000u);
}

TEST(MultiLeanCopy, OptionsAndCounterQueries) {
    Ref<MemBlockDev> src = patterned(10);
    Ref<CopyTask> t = makeTask(src, {MemBlockDev::create(10)}, Options());
    EXPECT_TRUE(t->hasOption(0));
    EXPECT_FALSE(t->hasOption(1));
    // Option 0 takes 0 or 1; a 2 is ignored and the old value stays.
    t->setOption(0, 2);
    EXPECT_EQ(t->getOption(0), 0u);
    t->setOption(0, 1);
    EXPECT_EQ(t->getOption(0), 1u);
    // This task has one target, so index 1 is out of range; the queries answer 0 and false for it.
    EXPECT_EQ(t->writeErrors(1), 0u);
    EXPECT_FALSE(t->targetFailed(1));
    EXPECT_EQ(t->phase(), CopyTask::PHASE_INITIALISING);
    EXPECT_EQ(t->totalSectors(), 0u);
}

using testsupport::putTableEntry;

TEST(MultiLeanCopy, PlanOfAPartitionedDisk) {
    // Primaries at 63 and 300, an extended partition at 500 with a logical one at 563.
    Ref<MemBlockDev> src = patterned(1000);
    // The pattern would otherwise be read as table entries; the 2 extra bytes clear the place of
    // the signature as well.
    Mem::zero(src->data() + PartitionEntry::TABLE_OFFSET, PartitionEntry::TABLE_BYTES + 2);
    Mem::zero(src->data() + 500 * 512 + PartitionEntry::TABLE_OFFSET, PartitionEntry::TABLE_BYTES + 2);
    putTableEntry(src->data(), 0, 0x83, 63, 100);
    putTableEntry(src->data(), 1, 0x83, 300, 100);
    putTableEntry(src->data(), 2, 0x05, 500, 300);
    // The start of a logical partition counts from its own table sector: 500 + 63 = 563.
    putTableEntry(src->data() + 500 * 512, 0, 0x83, 63, 50);
    // Ranges are inclusive sector pairs. Without gaps they are the boot area, both primaries, the
    // 63 sectors from the extended partition's table on, and the logical partition. With copyGaps
    // the holes 163 to 299 and 613 to 999 are added, and the hole from 400 joins the extended
    // partition's first sectors as 400 to 562.
    struct Case {
        bool copyGaps;
        std::vector<std::pair<u64, u64>> ranges;
    } cases[] = {
        {false, {{0, 62}, {63, 162}, {300, 399}, {500, 562}, {563, 612}}},
        {true, {{0, 62}, {63, 162}, {163, 299}, {300, 399}, {400, 562}, {563, 612}, {613, 999}}},
    };
    for (const Case& c : cases) {
        Ref<MemBlockDev> dst = MemBlockDev::create(1000);
        Ref<CopyTask> task = MultiLeanCopyTask::create(whole(src), list({dst}), 0x8000, false, true, true, nullptr,
                                                       true, c.copyGaps, 0, 0, false);
        task->start();
        ASSERT_TRUE(waitFinished(task));
        auto impl = refCast<MultiLeanCopyTaskImpl>(task);
        std::vector<std::pair<u64, u64>> got;
        u64 total = 0;
        for (const CopyRange& r : impl->copyPlan()) {
            got.push_back({r.start, r.end});
            total += r.length();
        }
        EXPECT_EQ(got, c.ranges);
        EXPECT_EQ(task->sectorsToCopy(), total);
        EXPECT_EQ(task->verifyErrors(), 0u);
        for (const auto& r : c.ranges)
            EXPECT_EQ(
                Mem::compare(src->data() + r.first * 512, dst->data() + r.first * 512, (r.second - r.first + 1) * 512),
                0);
        // Block 200 lies in the gap 163 to 299.
        if (!c.copyGaps) { EXPECT_TRUE(blockIsZero(dst, 200)); }
    }
}
