/*
 * Runs the copy and verify passes over the blocks a RestoreReader delivers. forEachRun takes one
 * filled buffer after another, splits it into runs and gives each run to the pass's callback with
 * the targets that can still take it. The copy callback writes the run to those targets; the
 * verify callback reads it back and compares it with the image read a second time. With brisk copy
 * the jobs share a thread pool and the callback waits for them, so a run is done on its targets
 * before the next one is taken.
 */
#include <vector>
#include "RestoreReader.h"
#include "copycore/log/Logger.h"
#include "copycore/transfer/CompareJob.h"
#include "copycore/transfer/TargetTransferJob.h"

namespace {

// Without a pool the job has ended on return, which is why callers use waitDone only when there is
// a pool.
void runJob(const Ref<ThreadPool>& pool, const Ref<PoolJob>& job) {
    if (pool) pool->add(job);
    else job->run();
}

}  // namespace

void ImageRestoreTask::forEachRun(
    const Ref<RestoreReader>& reader,
    const std::function<void(const std::vector<u32>& targets, void* data, u64 first, u32 count)>& perRun) {
    for (Ref<BlockBufferPool> buffer = reader->ok() ? reader->nextBuffer() : nullptr; buffer;
         buffer = reader->nextBuffer()) {
        const RestoreItem* item = reader->currentItem();
        void* data;
        u64 first;
        u32 count;
        u32 blocks = 0;
        while (buffer->nextRun(&data, &first, &count)) {
            // Asked before any target is chosen, so nothing of a refused run reaches perRun; the
            // refusal ends the whole pass, not just this buffer.
            if (!reader->acceptRun(first, count)) return;
            blocks += count;
            // a target that reached its error limit takes no further runs
            std::vector<u32> targets;
            for (u32 t = 0; t < targetCount(); ++t)
                if (writableTarget(t, *item)) targets.push_back(t);
            perRun(targets, data, first, count);
        }
        transferBlocks.store(blocks ? blocks : 1);
        if (waitIfPaused()) return;
    }
}

void ImageRestoreTask::copyPass() {
    u32 n = targetCount();
    // One thread for each target and one more for the reader, whose fills run on the same pool.
    Ref<ThreadPool> pool = settings->getBriskCopy() ? ThreadPool::create(n + 1) : nullptr;
    u32 blockSize = targetDevices[0] ? targetDevices[0]->blockSize() : 512;
    std::vector<Ref<TargetTransferJob>> jobs;
    for (u32 t = 0; t < n; ++t) jobs.push_back(TargetTransferJob::create(nullptr));
    Ref<PMem> window = windows[0];
    u32 size = u32(window->size());
    u8* base = window->data();
    u64 windowOffset = window->baseOffset();
    // The reader gets the first window as two halves, so that one can be filled while the other is
    // being written.
    Ref<RestoreReader> reader(
        new RestoreReader(this, pool, blockSize, base, size / 2, base + size / 2, size - size / 2));
    if (!reader->ok()) failImage("Couldn't read the image", 0);
    forEachRun(reader, [&](const std::vector<u32>& targets, void* data, u64 first, u32 count) {
        // All targets write from the same bytes, named by their offset in the transfer memory: a
        // window at 0x10000 and data 0x2000 behind base give 0x12000.
        u32 offset = u32(windowOffset + (static_cast<u8*>(data) - base));
        for (u32 t : targets) {
            jobs[t]->device = reader->view(t);
            jobs[t]->prepareCopy(first, count, offset, reader->plan(t));
            runJob(pool, jobs[t]);
        }
        // Progress follows the target that got furthest, not the sum. For a run of 64 blocks with
        // 64 and 40 moved, copied grows by 64 and the second target gets 24 write errors.
        u64 done = 0;
        for (u32 t : targets) {
            if (pool) jobs[t]->waitDone();
            TargetCounters* c = counters(t);
            u32 moved = jobs[t]->transferred;
            if (moved > done) done = moved;
            c->sectorsWritten.fetch_add(moved);
            c->position.store(first + moved);
            // blocks that land outside their area count as failed writes
            c->writeErrors.fetch_add(count - moved);
            if (targetFailed(t)) logAt(LOG_WARNING)->str("Reaching write error limit on target ").hex().num(t).endl();
        }
        copied.fetch_add(done);
    });
    // a fill still running on the pool must end before its memory goes
    reader = nullptr;
    if (pool) pool->shutdown();
}

void ImageRestoreTask::verifyPass() {
    u32 n = targetCount();
    Ref<ThreadPool> pool = settings->getBriskCopy() ? ThreadPool::create(n + 1) : nullptr;
    u32 blockSize = targetDevices[0] ? targetDevices[0]->blockSize() : 512;
    std::vector<Ref<TargetTransferJob>> jobs;
    std::vector<Ref<CompareJob>> compares;
    for (u32 t = 0; t < n; ++t) {
        jobs.push_back(TargetTransferJob::create(nullptr));
        compares.push_back(CompareJob::create());
    }
    // the image is read again into memory of its own, the targets into their windows
    u32 size = u32(windows[0]->size());
    std::vector<u8> a(size / 2), b(size - size / 2);
    Ref<RestoreReader> reader(
        new RestoreReader(this, pool, blockSize, a.data(), u32(a.size()), b.data(), u32(b.size())));
    forEachRun(reader, [&](const std::vector<u32>& targets, void* data, u64 first, u32 count) {
        for (u32 t : targets) {
            jobs[t]->device = reader->view(t);
            // Each target reads into its own window, so reads running side by side do not
            // overwrite each other.
            jobs[t]->prepareVerify(first, count, u32(windows[t]->baseOffset()), reader->plan(t));
            runJob(pool, jobs[t]);
        }
        u64 most = 0;
        std::vector<u32> k(n, 0);
        for (u32 t : targets) {
            if (pool) jobs[t]->waitDone();
            counters(t)->verifyReadErrors.fetch_add(jobs[t]->failures);
            k[t] = jobs[t]->transferred < count ? jobs[t]->transferred : count;
            compares[t]->a = windows[t]->data();
            compares[t]->b = static_cast<const u8*>(data);
            // Only what was read back is compared: 40 of 64 blocks at 512 bytes make 20480 bytes,
            // and the short read still counts all 64 as errors below.
            compares[t]->length = k[t] * blockSize;
            runJob(pool, compares[t]);
            if (k[t] > most) most = k[t];
        }
        for (u32 t : targets) {
            if (pool) compares[t]->waitDone();
            // what could not be read back counts as differing, and so does a whole run with a difference
            if (!compares[t]->equal || k[t] < count) counters(t)->verifyErrors.fetch_add(count);
        }
        copied.fetch_add(most);
    });
    reader = nullptr;
    if (pool) pool->shutdown();
    // Differences do not clear this flag; they are found in each target's verifyErrors.
    verifyOk.store(!cancelled() && !imageDamaged);
}
