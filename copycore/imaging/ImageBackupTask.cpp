/*
 * Backs up a drive or one partition into images on several targets at once, then optionally
 * verifies them. Planning splits the source into streams; each is read once and the same buffer
 * goes to every target that accepted the stream. With gentle reading, unreadable areas are put off
 * to a second pass, so their streams stay open until then. BackupContext carries what one run
 * shares, while progress and error counters live in the task. The order is fixed: plan, open
 * targets, copy, reread, write containers, verify.
 */
#include "ImageBackupTask.h"
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>
#include "ImagingCopyTask.h"
#include "TailHoldingSource.h"
#include "copycore/access/SegmentStreams.h"
#include "copycore/areas/AreaList.h"
#include "copycore/areas/MinusEnumerator.h"
#include "platform/blockdevsvc/RangeBlockDev.h"
#include "copycore/blocklist/BlockListFormat.h"
#include "copycore/fs/ntfs/NTFSAnalyzer.h"
#include "copycore/fs/ntfs/NTFSDefragScheme.h"
#include "copycore/log/Logger.h"
#include "copycore/transfer/IndexFanOut.h"
#include "copycore/transfer/StreamJobs.h"
#include "copycore/volinfo/VolumeInfo.h"
#include "platform/randomgen/Random.h"
#include "platform/system/Sys.h"

// A stream whose unreadable areas wait for the careful pass.
struct DeferredReread {
    Ref<BlockDev> device;
    UnreadableList unreadable;
    u64 first = 0;
    std::vector<Ref<ImageStreamWriter>> writers;
    // Runs parallel to writers and gives the target number of each. If target 1 of three refused
    // the stream, writers has two entries and this holds 0 and 2.
    std::vector<u32> targetOf;
    // Blocks from the first pass. The reread uses a new reader with its own count, so this one has
    // to be kept and added.
    u64 blocksRead = 0;
    u64 highest = 0;
};

struct BackupContext {
    Ref<BlockDev> sourceView;
    // One entry per target, null where no image could be created, so the index is also the target
    // number.
    std::vector<Ref<ImageFileWriter>> writers;
    u32 readErrorMode = 0;
    Ref<ThreadPool> pool;
    Ref<Random> random;
    std::set<std::string> names;
    std::vector<DeferredReread> deferred;
    // source blocks that could not be read and went into the image as zeros
    u64 zeroFilled = 0;
    // The body runs before the members are released, so writers and devices still exist while the
    // pool shuts down.
    ~BackupContext() {
        if (pool) pool->shutdown();
    }
};

namespace {
// What a writer may still hold back besides the failed bytes: its staging
// buffer and a cluster, in sectors.
constexpr u64 FULL_SLACK_SECTORS = SegmentWriter::STAGING_BYTES / 512 + 128;

// The blocks a writer's list holds: read block by block (mode 0), an
// unreadable block is stored as zeros; otherwise it is left out.
u64 blocksStored(const Ref<BlockListSource>& reader, u32 readErrorMode) {
    return reader->blocksRead() + (readErrorMode == 0 ? reader->blocksUnreadable() : 0);
}

u64 areaTotal(const UnreadableList& list) {
    u64 n = 0;
    // Both ends are inclusive: first 10 and last 12 count as 3. A reversed range counts as 0
    // instead of wrapping around.
    for (const UnreadableRange& r : list) n += r.last >= r.first ? r.last - r.first + 1 : 0;
    return n;
}
}  // namespace

Ref<ImageBackupTask> ImageBackupTask::create(const Ref<Medium>& source, const Ref<PMem>& sourceBuffer,
                                             const Ref<TList<Ref<ImageAccessorFactory>>>& targets,
                                             const Ref<BackupSettings>& settings) {
    // The constructor reads through source and targets at once, so these are checked before it is
    // called. A null sourceBuffer is let through.
    if (!source || !source->device || !targets || !settings) return nullptr;
    return Ref<ImageBackupTask>(new ImageBackupTask(source, sourceBuffer, targets, settings));
}

ImageBackupTask::ImageBackupTask(const Ref<Medium>& source, const Ref<PMem>& sourceBuffer,
                                 const Ref<TList<Ref<ImageAccessorFactory>>>& targets,
                                 const Ref<BackupSettings>& settings)
    : ImageCopyTaskBase(targets->size(), 0),
      source(source),
      sourceDevice(source->device),
      sourceDisk(Disk::create(source->device, String::create(""))),
      targets(targets),
      settings(settings),
      sourceBuffer(sourceBuffer),
      sourceOffset(source->offset) {}

void ImageBackupTask::abort() {
    aborted.store(true);
    ImageCopyTaskBase::abort();
}

void ImageBackupTask::run() {
    verifyOk.store(false);
    state.store(STATE_INITIALISING);
    initialise();
    copied.store(0);
    state.store(STATE_COPYING);
    bool stopped = false, written = false;
    {
        // The inner block ends the context before verification starts, so the pool is shut down
        // and the context's writers are let go before the images are opened for reading.
        BackupContext context;
        context.sourceView = createRangeBlockDev(sourceDevice, false, 0, ALL_ONES64);
        context.readErrorMode = settings->getGentleRead() ? 1 : 0;
        // One thread for the read and one for each target's write: two targets give three threads.
        // Without a pool the jobs run one after another on the task's own thread.
        if (settings->getBriskCopy()) context.pool = ThreadPool::create(targets->size() + 1);
        context.random = Random::create();
        checkTargetSpace(context);
        for (const Ref<ImageFileWriter>& w : context.writers) written = written || bool(w);
        for (const StreamPlanEntry& e : streams) {
            if (!written) break;
            // A stream that fails without a cancel doesn't end the backup. The remaining streams
            // are still tried, and the target's error code marks its image unfinished below.
            if (!copyStreamToTargets(context, e)) {
                stopped = cancelled();
                if (stopped) break;
            }
        }
        if (!stopped) rereadDeferred(context);
        // The reread returns nothing, so a cancel during it is noticed only by asking again here.
        stopped = stopped || cancelled();
        // Streams left open by an abort are released unfinished: the image stays incomplete.
        context.deferred.clear();
        for (u32 i = 0; i < context.writers.size(); ++i) {
            const Ref<ImageFileWriter>& w = context.writers[i];
            if (!w) continue;
            // also when it stopped or failed between two streams
            if (stopped || counters(i)->errorCode.load() != 0) w->markUnfinished();
            // the image says that it holds sectors the source could not give
            if (context.zeroFilled)
                w->setComment(
                    String::create("Read errors: " + std::to_string(context.zeroFilled) + " sectors stored as zeros"));
            // Stopped and failed images get their container too, after the unfinished mark and the
            // comment have been set.
            w->writeContainer();
        }
    }
    if (!stopped && written && settings->getVerify()) {
        copied.store(0);
        readErrorCount.store(0);
        state.store(STATE_VERIFYING);
        std::vector<Ref<ImageFileReader>> readers;
        for (u32 i = 0; i < targets->size(); ++i) {
            Ref<ImageAccessorFactory> a = targets->get(i);
            // A null is kept for a target that can't be opened, so that the position in readers
            // still matches the target's counters.
            readers.push_back(a ? a->openImage(settings->getName()) : nullptr);
        }
        bool ok = true;
        // The first stream that fails ends verification. Differing blocks are counted per target
        // in verifyErrors; the result tells whether the streams opened and decoded in full.
        for (u32 i = 0; ok && i < streams.size(); ++i) ok = verifyStream(i, streams[i], readers);
        verifyOk.store(ok && !cancelled());
    }
    if (stopped) {
        aborted.store(true);
        logAt(LOG_ERROR)->str("Backup aborted").endl();
    }
    // With no target taking the image there was no copy.
    copyOk.store(!stopped && written);
    // The total was an estimate. Both counters get the larger value so that progress ends full:
    // 900 copied of an estimated 1000 becomes 1000 of 1000.
    u64 most = std::max(toCopy.load(), copied.load());
    toCopy.store(most);
    copied.store(most);
    sourceDevice->attachSharedBuffer(nullptr);
    // The task serves one run, as its targets and source buffer are let go here.
    targets = nullptr;
    sourceBuffer = nullptr;
    streams.clear();
    state.store(STATE_FINISHED);
}

void ImageBackupTask::initialise() {
    bootPartitionStart = ALL_ONES64;
    streams.clear();
    // The estimate has to come before planning, because planning subtracts the excluded system
    // files from it.
    toCopy.store(ImagingCopyTask::estimateImageSize(source, settings->getSkipUnused(), settings->getCopyFreeAreas()));
    planBackupStreams();
}

void ImageBackupTask::addOutsideStream(StreamKind kind, u64 first, u64 count) {
    StreamPlanEntry e;
    e.first = first;
    e.kind = kind;
    // The analyser for an unknown file system doubles as the area list. A range that yields no
    // device or analyser is dropped from the plan.
    e.device = createRangeBlockDev(sourceDevice, false, first, count);
    e.analyser = UnknownFileSystem::create(e.device);
    e.areas = e.analyser;
    if (e.device && e.analyser) streams.push_back(e);
}

// Walks the partitions in table order with a cursor at the end of what is covered so far. The
// order of streams matters later: verification opens them in the images by their position.
void ImageBackupTask::planBackupStreams() {
    u32 n = sourceDisk ? sourceDisk->partitionCount() : 0;
    Ref<Partition> firstPartition = n ? sourceDisk->getPartition(0) : nullptr;
    bool wholeDisk = sourceOffset == ALL_ONES64;
    if (firstPartition && n) {
        for (u32 i = 0; i < n; ++i) {
            Ref<Partition> p = sourceDisk->getPartition(i);
            // One such partition anywhere switches both options for the whole backup. It changes
            // the shared settings object, and has to happen before copyFree is read below.
            if (p && p->entry().type == 0x42) {
                settings->setSkipUnused(false);
                settings->setCopyFreeAreas(true);
            }
        }
        bool copyFree = settings->getCopyFreeAreas();
        u64 lowest = ALL_ONES64;
        for (u32 i = 0; i < n; ++i)
            if (Ref<Partition> p = sourceDisk->getPartition(i))
                if (p->isPrimary() || p->isLogical() || p->isExtended())
                    lowest = std::min<u64>(lowest, p->entry().start);
        u64 cursor = 0;
        // Even without free areas, a whole-drive backup keeps the sectors ahead of the first
        // partition. If the lowest start is 2048, this stream covers sectors 0 to 2047.
        if (!copyFree && wholeDisk && lowest != ALL_ONES64 && lowest > 0) addOutsideStream(STREAM_BOOT_AREA, 0, lowest);
        for (u32 i = 0; i < n; ++i) {
            Ref<Partition> p = sourceDisk->getPartition(i);
            if (!p) continue;
            // Without free areas no gap stream would take in this single sector, so it gets a
            // stream of its own.
            if (!copyFree && wholeDisk && p->isLogical()) addOutsideStream(STREAM_OUTSIDE, p->ptLocation(), 1);
            if (!p->isPrimary() && !p->isLogical()) continue;
            PartitionEntry entry = p->entry();
            // every entry's start is absolute on the drive, a logical one's too
            u64 start = entry.start, count = entry.count;
            // For a single partition the source offset has to match its start exactly; an offset
            // of all ones selects the whole drive.
            bool belongs = wholeDisk || sourceOffset == start;
            if (belongs && count > 0) {
                // With the cursor at 2048 and the partition starting at 4096, the gap stream takes
                // 2048 sectors from 2048 on.
                if (copyFree && cursor < start) addOutsideStream(STREAM_OUTSIDE, cursor, start - cursor);
                StreamPlanEntry e;
                e.first = start;
                e.kind = STREAM_PARTITION;
                e.device = createRangeBlockDev(sourceDevice, false, start, count);
                e.analyser = FSAnalyzer::detect(e.device);
                if (!e.device || !e.analyser) continue;
                if (e.analyser->getType() == 3 && settings->getDefragInfo()) {
                    if (NTFSAnalyzer* ntfs = dynamic_cast<NTFSAnalyzer*>(e.analyser.get())) {
                        u64 total = e.device->blockCount();
                        // The scheme only travels with the plan here; copyStreamToTargets attaches
                        // it to the stream writers once the data has been copied.
                        e.plan = Ref<TaggedObject>(ntfs->createDefragScheme(total, total - 1).get());
                        e.analyser->setMergeGap(0);
                    }
                }
                e.areas = e.analyser;
                adjustPartitionStream(p, e);
                // The reset comes last because the adjustment may have replaced the area list, and
                // it is the final one that must start from the beginning.
                e.areas->reset(settings->getSkipUnused());
                streams.push_back(e);
            }
            // Moves forward only, so an entry inside an area already covered can't pull it back
            // and have the same sectors planned again as a gap.
            if (start + count > cursor) cursor = start + count;
        }
        u64 blocks = sourceDevice->blockCount();
        if (copyFree && wholeDisk && blocks > cursor) addOutsideStream(STREAM_OUTSIDE, cursor, blocks - cursor);
        return;
    }
    StreamPlanEntry e;
    e.first = 0;
    e.kind = STREAM_PARTITION;
    e.device = createRangeBlockDev(sourceDevice, false, 0, ALL_ONES64);
    // No partition table was found, so the device becomes one stream. A file system is looked for
    // only if unused sectors may be skipped.
    e.analyser = settings->getSkipUnused() ? FSAnalyzer::detect(e.device) : UnknownFileSystem::create(e.device);
    if (!e.device || !e.analyser) return;
    if (e.analyser->getType() == 3 && settings->getDefragInfo())
        if (NTFSAnalyzer* ntfs = dynamic_cast<NTFSAnalyzer*>(e.analyser.get())) {
            u64 total = e.device->blockCount();
            e.plan = Ref<TaggedObject>(ntfs->createDefragScheme(total, total - 1).get());
            e.analyser->setMergeGap(0);
        }
    e.areas = e.analyser;
    // A volume without a partition table holds its page files like a partition.
    if (settings->getSkipUnused()) adjustPartitionStream(nullptr, e);
    e.areas->reset(settings->getSkipUnused());
    streams.push_back(e);
}

// Takes the page and hibernation files out of a stream and recognises a small boot partition. It
// works from the entry alone, so a volume without a partition table can pass null.
void ImageBackupTask::adjustPartitionStream(const Ref<Partition>&, StreamPlanEntry& entry) {
    Ref<VolumeInfo> info = VolumeInfo::create(entry.device);
    if (info && !settings->getCopySwapFiles()) {
        AreaVector excluded;
        const char* files[] = {"/hiberfil.sys", "/pagefile.sys"};
        for (const char* f : files) {
            u32 error = 0;
            Ref<FileExtentList> list = info->fileAreas(String::create(f), &error);
            // A file that gives no extent list excludes nothing, and the stream keeps its areas.
            if (list) excluded.appendExtents(list);
        }
        if (!excluded.empty()) {
            entry.areas = MinusEnumerator::create(entry.areas, AreaList::create(excluded));
            // The cut is limited to what remains, as the unsigned total would otherwise wrap: with
            // 100 left and 150 excluded it becomes 0.
            u64 cut = std::min(excluded.totalLength(), toCopy.load());
            toCopy.store(toCopy.load() - cut);
        }
    }
    u32 bs = entry.device->blockSize() ? entry.device->blockSize() : 512;
    if (info && sourceOffset != ALL_ONES64 && info->fsName() && info->fsName()->equals(String::create("NTFS"))) {
        // Taking the smaller value keeps the result at 0 if the volume reports more free sectors
        // than it has.
        u64 used = info->sizeSectors() - std::min(info->sizeSectors(), info->freeSectors());
        bool primary7 = false;
        for (u32 i = 0; sourceDisk && i < sourceDisk->partitionCount(); ++i)
            if (Ref<Partition> q = sourceDisk->getPartition(i))
                if (q->isPrimary() && q->entry().start == entry.first && q->entry().type == 7) primary7 = true;
        // The limit is 100 MiB in blocks, 204800 for blocks of 512 bytes. Size alone isn't enough:
        // the partition must also be primary, of type 7 and hold the boot manager file.
        if (primary7 && used < 0x6400000ull / bs && info->fileExists(String::create("/bootmgr"))) {
            logAt(LOG_INFO)->str("Found boot partition at ").hex().num(entry.first).dec().endl();
            bootPartitionStart = entry.first;
        }
    }
    if (entry.first == bootPartitionStart) entry.kind = STREAM_BOOT_PARTITION;
}

void ImageBackupTask::checkTargetSpace(BackupContext& context) {
    u64 need = toCopy.load();
    // Adds half a percent: 1,000,000 sectors become 1,005,000.
    need += need / 200;
    for (u32 i = 0; i < targets->size(); ++i) {
        Ref<ImageAccessorFactory> a = targets->get(i);
        Ref<ImageFileWriter> w = a ? a->createImage(settings->getName(), settings->getCompression() != 0,
                                                    context.sourceView ? context.sourceView->blockSize() : 512)
                                   : nullptr;
        // Null is stored as well; skipping it would shift the later targets away from their
        // counters.
        context.writers.push_back(w);
        if (!w) {
            counters(i)->errorCode.store(ERROR_TARGET_UNUSABLE);
            continue;
        }
        // The need is counted uncompressed: a compressed image may still fit,
        // so the target is told and written all the same.
        if (w->freeSectors() < need) {
            logAt(LOG_ERROR)->str("Not enough free space on target(s)").endl();
            counters(i)->errorCode.store(ERROR_NO_SPACE);
        }
    }
}

Ref<String> ImageBackupTask::freshStreamName(BackupContext& context) {
    // A name drawn twice would put two streams into one data file.
    for (;;) {
        // A 32-bit value prints as at most eight hex digits, so the terminator fits easily.
        char text[16];
        std::snprintf(text, sizeof text, "%x", unsigned(context.random->next()));
        std::string name = text;
        // The insert fails for a name already drawn in this run, and the loop then draws again.
        if (context.names.insert(name).second) return String::create(name);
    }
}

bool ImageBackupTask::copyStreamToTargets(BackupContext& context, const StreamPlanEntry& entry) {
    if (cancelled()) return false;
    // The reader needs the fan at creation, when no writer exists yet. The writers join below,
    // before copying starts, so none of them misses an entry.
    Ref<IndexFanOut> fan = IndexFanOut::create();
    bool compressed = settings->getCompression() != 0;
    Ref<BlockListSource> reader =
        createBlockListWriter(entry.device, entry.areas, 0, sourceBuffer, context.readErrorMode, compressed, fan);
    if (!reader) {
        for (u32 i = 0; i < targets->size(); ++i)
            if (context.writers[i]) counters(i)->errorCode.store(ERROR_TARGET_UNUSABLE);
        return false;
    }
    std::vector<Ref<ImageStreamWriter>> writers;
    std::vector<u32> targetOf;
    // Drawn once per stream, so the stream has the same name on all targets.
    Ref<String> name = freshStreamName(context);
    for (u32 i = 0; i < targets->size(); ++i) {
        if (!context.writers[i]) continue;
        Ref<ImageStreamWriter> w = context.writers[i]->createStreamWriter(name, entry.first, entry.kind);
        // A target that can't take the stream is left out of this stream only; the others carry
        // on.
        if (!w || !w->hasData()) {
            counters(i)->errorCode.store(ERROR_TARGET_UNUSABLE);
            continue;
        }
        writers.push_back(w);
        targetOf.push_back(i);
        fan->add(w);
    }
    if (writers.empty()) return false;
    bool gentle = settings->getGentleRead();
    Ref<TailHoldingSource> holding;
    Ref<BlockListSource> feed = reader;
    if (gentle) {
        holding = Ref<TailHoldingSource>(new TailHoldingSource(reader, RAW_HEADER_BYTES));
        feed = holding;
    }
    bool ok = copyStream(context, feed, writers, targetOf, gentle);
    // The counts and the scheme are set before the result is looked at, so a stream that broke off
    // also records how far it came.
    for (const Ref<ImageStreamWriter>& w : writers) {
        w->setBlockCount(blocksStored(reader, context.readErrorMode));
        w->setHighestBlock(reader->highestBlockRead());
        if (entry.plan) w->addTagged(entry.plan);
    }
    // In gentle mode the unreadable blocks were left out, not zeroed, so nothing is added until
    // the reread has tried them.
    if (context.readErrorMode == 0) context.zeroFilled += reader->blocksUnreadable();
    if (!ok) return false;
    // Only a stream whose end was really held back can take more data. The stored references keep
    // its writers open; otherwise the stream is complete now.
    if (reader->blocksUnreadable() > 0 && gentle && holding && holding->leftOpen()) {
        DeferredReread d;
        d.device = entry.device;
        d.unreadable = reader->unreadableAreas();
        d.first = entry.first;
        d.writers = writers;
        d.targetOf = targetOf;
        d.blocksRead = reader->blocksRead();
        d.highest = reader->highestBlockRead();
        context.deferred.push_back(d);
    } else {
        for (const Ref<ImageStreamWriter>& w : writers) w->markComplete();
    }
    return true;
}

// Alternates two buffers so that reading and writing overlap. While the writers take one buffer,
// the next read fills the other; the swap then makes the fresh one current. A read of zero bytes
// marks the end and is passed to the writers too, unless the end is held open.
bool ImageBackupTask::copyStream(BackupContext& context, const Ref<BlockListSource>& source,
                                 const std::vector<Ref<ImageStreamWriter>>& writers, const std::vector<u32>& targetOf,
                                 bool holdEnd) {
    if (writers.empty()) return false;
    u32 cache = std::max<u32>(settings->getCacheSize(), 0x1000);
    Ref<MemOutStream> a = MemOutStream::create(cache), b = MemOutStream::create(cache);
    if (!a || !b) return false;
    u32 bs = context.sourceView ? context.sourceView->blockSize() : 512;
    if (!bs) bs = 512;
    // The reader counts from zero for each stream. Starting from 500 blocks copied earlier, 200
    // read here show as 700.
    u64 baseCopied = copied.load(), baseErrors = readErrorCount.load();
    Ref<ReadJob> read = ReadJob::create(source);
    std::vector<Ref<WriteJob>> jobs;
    for (const Ref<ImageStreamWriter>& w : writers) jobs.push_back(WriteJob::create(w));
    auto launch = [&](const Ref<PoolJob>& j) {
        if (context.pool) context.pool->add(j);
        else j->run();
    };
    a->rewind();
    read->setBuffer(a);
    launch(read);
    bool outstanding = false, stopped = false;
    for (;;) {
        read->waitDone();
        u32 n = read->filled;
        if (outstanding) {
            // The writers must be done with the old buffer before it is rewound for the next read
            // below. Stopping at this point leaves no job running, as the read was awaited just
            // above.
            stopped = !settleWrites(context, jobs, targetOf, bs);
            outstanding = false;
        }
        if (stopped) break;
        // With the end held open, the writers keep their data files for the careful pass.
        bool last = n == 0;
        bool keepOpen = last && holdEnd && source->blocksUnreadable() > 0;
        if (!keepOpen) {
            for (Ref<WriteJob>& w : jobs) {
                // All writers share the one buffer, which stays untouched until they have been
                // settled in the next turn.
                w->data = a->data();
                w->length = n;
                w->written = 0;
                launch(w);
            }
            outstanding = true;
        }
        if (n > 0) {
            b->rewind();
            read->setBuffer(b);
            launch(read);
            // After the swap, a is the buffer being filled and b the one the writers are using.
            std::swap(a, b);
        }
        copied.store(baseCopied + source->blocksRead());
        readErrorCount.store(baseErrors + source->blocksUnreadable());
        transferBlocks.store(std::max<u32>(1, n / bs));
        if (waitIfPaused()) {
            stopped = true;
            // The read just launched still fills its buffer, so it has to finish before leaving.
            // At the end of the data none was launched.
            if (n > 0) read->waitDone();
            break;
        }
        if (last) break;
    }
    // the end of the data is a write as well: what the writers held back goes out
    if (outstanding && stopped)
        for (Ref<WriteJob>& w : jobs) w->waitDone();
    else if (outstanding && !settleWrites(context, jobs, targetOf, bs)) stopped = true;
    return !stopped;
}

bool ImageBackupTask::settleWrites(BackupContext& context, const std::vector<Ref<WriteJob>>& jobs,
                                   const std::vector<u32>& targetOf, u32 bs) {
    bool stopped = false;
    for (size_t j = 0; j < jobs.size(); ++j) {
        jobs[j]->waitDone();
        // Even after a stop the loop goes on waiting for the other jobs, since they still use the
        // shared buffer.
        if (stopped) continue;
        TargetCounters* c = counters(targetOf[j]);
        c->sectorsWritten.fetch_add(jobs[j]->written / bs);
        while (jobs[j]->failed) {
            // A volume that filled up, or was known to be too small, is
            // told apart from a write that failed.
            const Ref<ImageFileWriter>& image = context.writers[targetOf[j]];
            u64 unwritten = jobs[j]->length > jobs[j]->written ? jobs[j]->length - jobs[j]->written : 0;
            // The slack makes up for data the writer still holds back. With 49152 bytes unwritten,
            // the volume counts as full if fewer than 96 sectors plus the slack are free.
            bool full = c->errorCode.load() == ERROR_NO_SPACE ||
                        (image && image->freeSectors() < unwritten / 512 + FULL_SLACK_SECTORS);
            c->errorCode.store(full ? ERROR_NO_SPACE : ERROR_WRITE_PAUSED);
            pause();
            // Blocks here until the user resumes or cancels; true means the task is to stop.
            if (waitIfPaused()) {
                stopped = true;
                break;
            }
            c->errorCode.store(0);
            u32 before = jobs[j]->written;
            // Runs again without resetting written, so only the newly written part is counted. If
            // 16384 of 65536 bytes went out first, 32 sectors were counted, and the retry adds 96.
            jobs[j]->run();
            jobs[j]->waitDone();
            c->sectorsWritten.fetch_add((jobs[j]->written - before) / bs);
        }
    }
    return !stopped;
}

// Second pass of gentle reading: goes through only the areas that failed, now block by block, and
// appends them to the streams left open. The progress counters are borrowed for this pass and put
// back at the end.
void ImageBackupTask::rereadDeferred(BackupContext& context) {
    if (context.deferred.empty()) return;
    u64 keepToCopy = toCopy.load(), keepCopied = copied.load();
    state.store(STATE_INTERMEDIATE);
    readErrorCount.store(0);
    copied.store(0);
    u64 total = 0;
    for (const DeferredReread& d : context.deferred) total += areaTotal(d.unreadable);
    toCopy.store(total);
    for (DeferredReread& d : context.deferred) {
        Ref<BlockListSource> reader = createBlockListWriter(d.device, ListAreaEnumerator::create(d.unreadable), 0,
                                                            sourceBuffer, 0, false, nullptr);
        if (!reader) continue;
        // The end is not held this time, so the closing zero-length write goes out. A stop leaves
        // this stream and those after it without the complete mark.
        if (!copyStream(context, reader, d.writers, d.targetOf, false)) break;
        for (const Ref<ImageStreamWriter>& w : d.writers) {
            // Zeroed blocks count as stored: 900 from the first pass, 60 reread and 40 zeroed give
            // 1000.
            w->setBlockCount(d.blocksRead + blocksStored(reader, 0));
            context.zeroFilled += reader->blocksUnreadable();
            // Reread areas may lie below blocks copied earlier, so the higher of both passes is
            // kept.
            w->setHighestBlock(std::max(d.highest, reader->highestBlockRead()));
            w->markComplete();
        }
    }
    toCopy.store(keepToCopy);
    copied.store(keepCopied);
}

namespace {
// Decoded blocks land here; the verify compares them run by run.
class VerifySink : public BlockSink {
public:
    explicit VerifySink(const Ref<BlockBufferPool>& pool) : pool(pool) {}
    // Keeps no data itself but hands the block to the pool, from which verifyStream takes it in
    // runs.
    bool writeBlock(u64 block, const Ref<InStrm>& data) override { return pool->writeBlock(block, data); }
    u32 blockSize() override { return pool->blockSize(); }
    Ref<BlockBufferPool> pool;
};
}  // namespace

bool ImageBackupTask::verifyStream(u32 index, const StreamPlanEntry& entry,
                                   const std::vector<Ref<ImageFileReader>>& readers) {
    logAt(LOG_INFO)->str("Verifying stream no. ").hex().num(index).dec().endl();
    u32 bs = entry.device->blockSize() ? entry.device->blockSize() : 512;
    // Rounds the cache down to whole blocks, with one block as the minimum: 10000 bytes at a block
    // size of 4096 give 8192.
    u32 poolBytes = std::max<u32>(settings->getCacheSize(), bs) / bs * bs;
    bool ok = true;
    std::vector<u8> fromSource(poolBytes);
    for (u32 t = 0; t < readers.size(); ++t) {
        if (!readers[t]) continue;
        Ref<ImageStreamReader> stream = readers[t]->openStream(index);
        TargetCounters* c = counters(t);
        if (!stream) {
            ok = false;
            continue;
        }
        Ref<BlockBufferPool> pool = BlockBufferPool::create(poolBytes, bs);
        if (!pool) return false;
        Ref<BlockListDecoder> decoder = BlockListDecoder::create(Ref<BlockSink>(new VerifySink(pool)));
        Ref<DecodeJob> decode = DecodeJob::create(decoder);
        decode->attachReader(stream);
        u64 decoded = 0;
        for (;;) {
            if (waitIfPaused()) return false;
            pool->rewind();
            bool progress = false;
            for (u32 guard = 0; guard < 0x100000; ++guard) {
                decode->run();
                decode->waitDone();
                // No input taken means this round can get no further; the pool is emptied by the
                // comparison and rewound before decoding goes on.
                if (decode->consumed == 0) break;
                progress = true;
                if (decoder->atEnd()) break;
            }
            void* data = nullptr;
            u64 first = 0;
            u32 count = 0;
            bool any = false;
            while (pool->nextRun(&data, &first, &count)) {
                any = true;
                // A run starting beyond the end of the device counts as not read at all. If 5 of 8
                // blocks are read, 3 go to the errors and 5 are compared.
                u32 got = first < entry.device->blockCount() ? entry.device->read(first, count, fromSource.data()) : 0;
                if (got < count) {
                    readErrorCount.fetch_add(count - got);
                    c->verifyErrors.fetch_add(count - got);
                }
                for (u32 k = 0; k < got; ++k)
                    if (std::memcmp(static_cast<u8*>(data) + u64(k) * bs, fromSource.data() + u64(k) * bs, bs) != 0)
                        c->verifyErrors.fetch_add(1);
                // Counts blocks the source failed to deliver too, so that a source error isn't
                // taken for a short image.
                decoded += count;
                copied.fetch_add(count);
            }
            // Without input taken or blocks delivered, another round would change nothing, so a
            // damaged stream ends here instead of looping forever.
            if (decoder->atEnd() || (!progress && !any)) break;
        }
        // The stream must reach its end mark and also yield as many blocks as it claims to hold.
        if (!decoder->atEnd() || decoded < stream->blockCount()) {
            c->verifyReadErrors.fetch_add(1);
            ok = false;
        }
    }
    return ok;
}
