/*
 * Tests the transfer jobs one at a time and then joined in a backup and restore pipeline. Small
 * fakes stand in for the outside parts: a writer that takes limited amounts, a plan with a new
 * shift for each run of eight sectors, and a task whose counters can be set. Most jobs are run
 * directly on the test's thread, where the completion is already posted when run returns, so a
 * wait of 0 is enough. The pipeline uses the pool and must wait for each job before its buffer is
 * used again.
 */
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>
#include "copycore/image/ImageFolder.h"
#include "copycore/tags/ShiftOperation.h"
#include "copycore/threads/ThreadPool.h"
#include "copycore/transfer/CompareJob.h"
#include "copycore/transfer/ImageTaskProgress.h"
#include "copycore/transfer/IndexFanOut.h"
#include "copycore/transfer/StreamJobs.h"
#include "copycore/transfer/TargetTransferJob.h"
#include "copycore/transfer/TransferMemory.h"
#include "platform/blockdevsvc/MemBlockDev.h"
#include "platform/system/Mem.h"
#include "platform/winbridge/W32FileSys.h"
#include "tests/support/TestSupport.h"
#include "tests/support/BlockSinks.h"

using testsupport::MapSink;

namespace {

Ref<String> S(const char* s) { return String::create(s); }

// Neighbouring blocks differ in each byte, so a misplaced block shows: at offset 1, block 2 holds
// 2 * 5 + 1 * 3 = 13 and block 3 holds 18.
u8 pattern(u64 block, u32 k) { return u8(block * 5 + k * 3); }

Ref<MemBlockDev> patternDisk(u64 blocks) {
    Ref<MemBlockDev> d = MemBlockDev::create(blocks);
    for (u64 i = 0; i < blocks; ++i)
        for (u32 k = 0; k < 512; ++k) d->data()[i * 512 + k] = pattern(i, k);
    return d;
}

// Takes at most perCall bytes a call, and nothing once cap bytes are in.
class ChunkWriter : public OutFilterBase {
public:
    ChunkWriter(u32 perCall, u32 cap) : perCall(perCall), cap(cap) {}
    std::vector<u32> calls;
    std::string bytes;
    u32 ends = 0;

protected:
    void getBufferImpl(Ref<MemOutStream>* b) override { *b = nullptr; }
    u32 commitImpl(u32) override { return 0; }
    void eofImpl() override { ends += 1; }
    u32 writeAll(const void* src, u32 n) override {
        if (n == 0) {
            // Counted here as well as in eofImpl, so an end signal is seen whichever way it
            // arrives, and a doubled one would show too.
            ends += 1;
            return 0;
        }
        // Records what was offered, not what is taken, so a test can follow how the caller's
        // remainder shrinks.
        calls.push_back(n);
        u32 k = n < perCall ? n : perCall;
        // With a cap of 6000 and 4096 bytes already in, the next call takes 1904 and the one after
        // it 0.
        if (bytes.size() + k > cap) k = u32(cap - bytes.size());
        bytes.append(static_cast<const char*>(src), k);
        return k;
    }

private:
    u32 perCall, cap;
};

// Moves sector s by 1000 + 10 * (s / 8): runs of at most 8 share a shift.
class EightPlan : public TaggedOperation {
public:
    bool write(const Ref<OutStrm>&) override { return true; }
    bool read(const Ref<InStrm>&) override { return true; }
    u32 typeTag() override { return 0x54455354; }
    bool apply(const Ref<BlockDev>&, const Ref<ProgressCounter>&) override { return true; }
    // The count is what is left of the run from s on: sector 13 gets a shift of 1010 and a count
    // of 3, so it lands at 1023 and the caller must ask again at 16. Each question is recorded to
    // show where the pieces began.
    SectorShift mapSector(u64 s) override {
        asked.push_back(s);
        return SectorShift{1000 + 10 * (s / 8), 8 - s % 8};
    }
    std::vector<u64> asked;
};

class CountingTask : public ImageCopyTaskBase {
public:
    CountingTask() : ImageCopyTaskBase(1, 0) {}
    void run() override {}
    // Stores a full 64-bit value, which setTotal with its 32-bit argument cannot.
    void setToCopy(u64 v) { toCopy.store(v); }
};

}  // namespace

TEST(TransferMemory, HalvesARefusedSize) {
    // 0x300000 is refused, then 0x180000, and 0xC0000 is the first size within the cap.
    PMem::setGrantCap(0xC0000);
    Ref<PMem> m = allocatePMemHalving(0x300000);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->size(), 0xC0000u);
    PMem::setGrantCap(0);
    EXPECT_FALSE(allocatePMemHalving(0x1000));
    // The cap is static and would otherwise still refuse memory to the tests that follow.
    PMem::setGrantCap(ALL_ONES64);
}

TEST(TransferMemory, WindowAddressesFromItsStartAndStopsAtTheBaseEnd) {
    Ref<PMem> base = PMem::create(0x4000);
    ASSERT_TRUE(base);
    // Asks for 0x4000 bytes where only 0x1000 remain before the end of the base.
    Ref<PMem> w = createPMemWindow(base, 0x3000, 0x4000);
    ASSERT_TRUE(w);
    EXPECT_EQ(w->size(), 0x1000u);
    // The window shares the base's memory; it is no copy.
    EXPECT_EQ(w->data(), base->data() + 0x3000);
    EXPECT_FALSE(createPMemWindow(base, 0x4000, 1));
}

TEST(CompareJob, ReportsEqualityOnThePoolAndDirectly) {
    u8 x[512] = {}, y[512] = {};
    Ref<CompareJob> job = CompareJob::create();
    job->a = x;
    job->b = y;
    job->length = sizeof x;
    Ref<ThreadPool> pool = ThreadPool::create(2);
    ASSERT_TRUE(pool);
    pool->add(job);
    ASSERT_TRUE(job->waitDone(10000));
    EXPECT_EQ(job->equal, 1);
    EXPECT_EQ(job->matched, 512u);
    // Only the last byte differs, so a comparison that stopped early would still report equality.
    y[511] = 1;
    job->run();
    // The direct run has already posted, so there is nothing to wait for.
    EXPECT_TRUE(job->waitDone(0));
    EXPECT_EQ(job->equal, 0);
    EXPECT_EQ(job->matched, 0u);
    EXPECT_FALSE(job->waitDone(0)) << "each run signals once";
    pool->shutdown();
}

TEST(WriteJob, LoopsUntilWrittenAndReportsAShortWriter) {
    std::string data(10000, 0);
    for (size_t i = 0; i < data.size(); ++i) data[i] = char(i * 13);
    struct Case {
        u32 perCall, cap;
        // The remainder offered on each call. At 4096 a call, 10000 bytes leave 5904 and then
        // 1808; with the cap of 6000 the second call takes just 1904, leaving 4000, of which
        // nothing is taken, and that ends the loop as a failure.
        std::vector<u32> calls;
        u32 written;
        u8 failed;
    } cases[] = {
        {4096, 1u << 20, {10000, 5904, 1808}, 10000, 0},
        {4096, 6000, {10000, 5904, 4000}, 6000, 1},
    };
    for (const Case& c : cases) {
        Ref<ChunkWriter> w(new ChunkWriter(c.perCall, c.cap));
        Ref<WriteJob> job = WriteJob::create(w);
        job->data = reinterpret_cast<const u8*>(data.data());
        job->length = u32(data.size());
        // The job goes on from written and does not clear it itself, so the owner resets it before
        // each run.
        job->written = 0;
        job->run();
        EXPECT_TRUE(job->waitDone(0));
        EXPECT_EQ(w->calls, c.calls) << c.cap;
        EXPECT_EQ(job->written, c.written);
        EXPECT_EQ(job->failed, c.failed);
        EXPECT_TRUE(w->bytes == data.substr(0, c.written));
    }
    // a length of 0 is the end-of-data signal: one call of 0 bytes, no failure
    Ref<ChunkWriter> w(new ChunkWriter(4096, 0));
    Ref<WriteJob> end = WriteJob::create(w);
    end->data = reinterpret_cast<const u8*>(data.data());
    end->length = 0;
    end->run();
    EXPECT_EQ(end->failed, 0);
    EXPECT_EQ(w->ends, 1u);
    EXPECT_TRUE(w->calls.empty());
}

TEST(TargetTransferJob, FollowsThePlanInPiecesAndClipsToTheDevice) {
    Ref<MemBlockDev> target = MemBlockDev::create(1200);
    // One sector more than the 100 to be copied, because the data starts at offset 512.
    Ref<PMem> mem = PMem::create(101 * 512);
    ASSERT_TRUE(target->attachSharedBuffer(mem));
    for (u32 i = 0; i < 100; ++i)
        for (u32 k = 0; k < 512; ++k) mem->data()[512 + i * 512 + k] = pattern(i, k);
    Ref<EightPlan> plan(new EightPlan());
    Ref<TargetTransferJob> job = TargetTransferJob::create(target);
    job->prepareCopy(0, 100, 512, plan);
    job->run();
    EXPECT_TRUE(job->waitDone(0));
    // sector s lands at 1000 + 10 * (s / 8) + s; sectors 88 and 89 fill the
    // device's last two blocks and sector 90 would lie past its end
    std::vector<u64> asked;
    // One question for each run of eight up to 88. That last piece is cut to the 2 blocks left on
    // the device, so the job asks once more at 90, finds 1200 beyond the end and stops.
    for (u64 s = 0; s <= 88; s += 8) asked.push_back(s);
    asked.push_back(90);
    EXPECT_EQ(plan->asked, asked);
    EXPECT_EQ(job->transferred, 90u);
    for (u64 s = 0; s < 90; ++s) {
        u64 t = 1000 + 10 * (s / 8) + s;
        for (u32 k = 0; k < 512; k += 97) ASSERT_EQ(target->data()[t * 512 + k], pattern(s, k)) << s;
    }
    // The 10 sectors clipped at the device's end are not failures.
    EXPECT_EQ(job->failures, 0u);

    // verify reads the same places back into the buffer
    Mem::zero(mem->data(), 101 * 512);
    job->prepareVerify(0, 16, 0, ShiftOperation::create(1000));
    EXPECT_EQ(job->writing, 0u);
    job->run();
    job->waitDone();
    EXPECT_EQ(job->transferred, 16u);
    EXPECT_EQ(mem->data()[0], target->data()[1000 * 512]);
    EXPECT_EQ(mem->data()[15 * 512 + 3], target->data()[1015 * 512 + 3]);
}

TEST(TargetTransferJob, CountsWhatTheBufferCannotHoldAsFailures) {
    Ref<MemBlockDev> target = MemBlockDev::create(64);
    Ref<PMem> mem = PMem::create(8 * 512);
    ASSERT_TRUE(target->attachSharedBuffer(mem));
    Ref<TargetTransferJob> job = TargetTransferJob::create(target);
    // 16 sectors need 8192 bytes and the buffer has 4096. The request goes out as one piece, so
    // nothing is moved and the whole count is reported as failed.
    job->prepareCopy(0, 16, 0, nullptr);
    job->run();
    job->waitDone();
    EXPECT_EQ(job->transferred, 0u);
    EXPECT_EQ(job->failures, 16u);
    job->prepareCopy(4, 4, 0, nullptr);
    EXPECT_EQ(job->failures, 0u) << "prepare clears the failures";
    job->run();
    job->waitDone();
    EXPECT_EQ(job->transferred, 4u);
}

TEST(ImageTaskProgress, ShowsThroughTheTaskCounters) {
    Ref<CountingTask> task(new CountingTask());
    Ref<ImageTaskProgress> p = ImageTaskProgress::create(task);
    p->setTotal(500);
    p->setDone(20);
    EXPECT_EQ(task->sectorsToCopy(), 500u);
    EXPECT_EQ(task->sectorsCopied(), 20u);
    EXPECT_EQ(p->getDone(), 20u);
    // One more than 32 bits can hold, so the counter reads as all ones instead of wrapping to 0.
    task->setToCopy(0x100000000ull);
    EXPECT_EQ(p->getTotal(), 0xFFFFFFFFu);
    EXPECT_FALSE(ImageTaskProgress::create(nullptr));
}

// One source read through ReadJobs, written to two image folders by WriteJobs
// on the pool with the index fanned out to both, then decoded back by DecodeJobs.
TEST(StreamJobs, BackupAndRestorePipelineOnThePool) {
    testsupport::TempDir a, b;
    W32FileSys::mapVolume('Q', a.path());
    W32FileSys::mapVolume('R', b.path());
    Ref<W32FileSys> fs = W32FileSys::create();
    Ref<FileAccessorFactory> acc[2] = {FileAccessorFactory::createW32(fs, 'Q' - 'A'),
                                       FileAccessorFactory::createW32(fs, 'R' - 'A')};
    Ref<MemBlockDev> source = patternDisk(600);
    // Both ends are inclusive: 300 and 200 blocks, 500 in all, with 300 to 399 left out.
    UnreadableList areas{{0, 299, 0}, {400, 599, 0}};
    Ref<PMem> mem = PMem::create(64 * 512);
    ASSERT_TRUE(source->attachSharedBuffer(mem));
    {
        Ref<ImageFileWriter> images[2];
        Ref<ImageStreamWriter> writers[2];
        Ref<IndexFanOut> fan = IndexFanOut::create();
        for (int t = 0; t < 2; ++t) {
            images[t] = ImageFileWriter::create(acc[t], S("Duplora Images"), S("J.img"), true, 512);
            ASSERT_TRUE(images[t]);
            writers[t] = images[t]->createStreamWriter(S("p1"), 63, STREAM_PARTITION);
            ASSERT_TRUE(writers[t]);
            // Both writers must be added before the source starts to produce headers, or their
            // indexes would lack records.
            fan->add(writers[t]);
        }
        Ref<BlockListSource> src =
            createBlockListWriter(source, ListAreaEnumerator::create(areas), 0, mem, 0, true, fan);
        ASSERT_TRUE(src);
        Ref<ThreadPool> pool = ThreadPool::create(3);
        ASSERT_TRUE(pool);
        Ref<MemOutStream> buf = MemOutStream::create(0x8000);
        Ref<ReadJob> read = ReadJob::create(src);
        read->setBuffer(buf);
        Ref<WriteJob> write[2] = {WriteJob::create(writers[0]), WriteJob::create(writers[1])};
        for (;;) {
            // The one buffer is filled from its start on each turn.
            buf->rewind();
            pool->add(read);
            // The writers read from this buffer, so the read has to be complete before they are
            // queued.
            read->waitDone();
            for (Ref<WriteJob>& w : write) {
                w->data = buf->data();
                // An empty read passes on a length of 0, which tells the writers that the data has
                // ended.
                w->length = read->filled;
                w->written = 0;
                pool->add(w);
            }
            // Both writers must be done before the next turn overwrites the buffer they share.
            for (Ref<WriteJob>& w : write) {
                w->waitDone();
                ASSERT_EQ(w->failed, 0);
            }
            // Checked only after the writes, so that the end signal has reached both writers.
            if (read->filled == 0) break;
        }
        pool->shutdown();
        for (int t = 0; t < 2; ++t) {
            // The totals are known only now that the source has been read to its end; they are set
            // before the stream is marked complete.
            writers[t]->setBlockCount(src->blocksRead());
            writers[t]->setHighestBlock(src->highestBlockRead());
            writers[t]->markComplete();
        }
    }
    std::string idx = testsupport::readFile(a.path() + "/Duplora Images/J.img/p1.idx");
    EXPECT_GE(idx.size(), 32u);
    EXPECT_EQ(idx.size() % 16, 0u);
    // Both targets got the same data and the same header positions, so their indexes must match
    // byte for byte.
    EXPECT_TRUE(idx == testsupport::readFile(b.path() + "/Duplora Images/J.img/p1.idx"));

    for (int t = 0; t < 2; ++t) {
        Ref<ImageFileReader> r = ImageFileReader::create(acc[t], S("Duplora Images"), S("J.img"));
        ASSERT_TRUE(r && r->container());
        Ref<ImageStreamReader> stream = r->openStream(0);
        ASSERT_TRUE(stream);
        EXPECT_EQ(stream->blockCount(), 500u);
        Ref<MapSink> sink(new MapSink());
        Ref<DecodeJob> decode = DecodeJob::create(BlockListDecoder::create(sink));
        decode->attachReader(stream);
        // The bound keeps a decoder that never stops consuming from hanging the test.
        for (int guard = 0; guard < 10000; ++guard) {
            decode->run();
            decode->waitDone();
            if (decode->consumed == 0) break;
        }
        ASSERT_EQ(sink->blocks.size(), 500u);
        // The sink is keyed by block number, so each block is compared with its own place on the
        // source disk.
        for (auto& e : sink->blocks)
            ASSERT_TRUE(e.second == std::string(reinterpret_cast<char*>(source->data()) + e.first * 512, 512))
                << e.first;
        EXPECT_EQ(sink->blocks.begin()->first, 0u);
        EXPECT_EQ(sink->blocks.rbegin()->first, 599u);
    }
    // The mappings are static and would outlive the temporary folders they point to.
    W32FileSys::mapVolume('Q', "");
    W32FileSys::mapVolume('R', "");
}
