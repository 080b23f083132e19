/*
 * Reads the source and its targets back after a copy and counts the blocks that differ. verifyPass
 * works with two halves of each buffer: while the next chunk is read into one half, compareChunk
 * checks the previous chunk in the other. prepareVerify lays out one piece of memory for this,
 * first the source's two halves, then two for each target, and attaches it before the overlapped
 * reads are opened. verifyPass stops those reads before it detaches the buffers.
 */
#include <algorithm>
#include "copycore/log/Logger.h"
#include "copycore/multicopy/MultiLeanCopyTaskImpl.h"
#include "copycore/transfer/TransferMemory.h"
#include "platform/blockdevsvc/FileBlockDev.h"
#include "platform/system/Mem.h"

void MultiLeanCopyTaskImpl::dropTargetCaches() {
    // What is read back must come from the medium, not from the host's copy
    // of what was just written.
    bool all = true;
    for (u32 t = 0; t < targetCount; ++t) {
        bool ok = targetDevices[t]->dropCache(0, ALL_ONES64);
        Ref<Medium> m = targets ? targets->get(t) : nullptr;
        if (!ok && m && m->device) ok = m->device->dropCache(0, ALL_ONES64);
        all = all && ok;
    }
    // The host-wide drop is a fallback, tried when some target refused through both its own device
    // and its medium's. If that fails too, the pass still runs.
    if (!all && !FileBlockDev::dropAllCaches())
        logAt(LOG_WARNING)->str("Targets may be read back from the host's cache").endl();
}

void MultiLeanCopyTaskImpl::compareChunk(u32 t, const Chunk& prev, u32 prevOffset, u32 srcGot, u32 tgtGot,
                                         const Ref<PMem>& memory, u32 per) {
    if (!prev.count || srcGot == 0) return;
    u64 delta = prev.range->delta(t), count = targetDevices[t]->blockCount();
    if (delta == CopyRange::SKIP || prev.position + delta >= count) return;
    // A target may end inside the chunk, and blocks past its end are not errors: at delta 0,
    // position 960 and count 64, a target of 1000 blocks is expected to give 40.
    u32 expected = u32(std::min<u64>(prev.count, count - delta - prev.position));
    TargetCounters& c = counters[t];
    if (tgtGot < expected) c.verifyReadErrors += expected - tgtGot;
    u32 bs = sourceBlockSize;
    const u8* src = memory->data() + prevOffset;
    // The source's two halves come first, hence t + 1: with per 0x4000, target 1 begins at
    // 0x10000, and prevOffset picks the half.
    const u8* tgt = memory->data() + u64(2) * per * (t + 1) + prevOffset;
    for (u32 i = 0; i < std::min(tgtGot, expected); ++i)
        if (Mem::compare(src + u64(i) * bs, tgt + u64(i) * bs, bs) != 0) ++c.verifyErrors;
}

void MultiLeanCopyTaskImpl::fillSourceShortfall(const Chunk& prev, u32 prevOffset, u32 srcGot,
                                                const Ref<PMem>& memory) {
    // Fill in what the source read missed, block by block; a block that stays
    // unreadable went to the targets as zeros.
    if (!srcGot || srcGot >= prev.count) return;
    u32 bs = sourceBlockSize;
    for (u32 i = srcGot; i < prev.count; ++i)
        if (sourceDevice->readShared(prev.position + i, 1, prevOffset + i * bs) != 1)
            Mem::zero(memory->data() + prevOffset + u64(i) * bs, bs);
}

// The verify pass's transfer memory, a window of it for every target, and the
// devices opened for overlapped reads; null (the task failed) without them.
Ref<PMem> MultiLeanCopyTaskImpl::prepareVerify(AsyncSet& async, u32* per) {
    u32 n1 = targetCount + 1, step = memoryStep;
    // Two halves for the source and for each target, capped at 3 MiB. A request of 0x80000 with
    // three targets wants 0x400000, is cut to 0x300000, and if granted whole gives 0x60000 per
    // half before rounding down to the step.
    u32 size = u32(std::min<u64>(u64(2) * requestedBufferBytes * n1, 0x300000));
    u32 minimum = u32(std::min<u64>(u64(2) * step * n1, 0x300000));
    Ref<PMem> memory = acquireTransferMemory(size, minimum, step);
    *per = memory ? u32(memory->size() / (2 * n1)) / step * step : 0;
    // A share below one block would make blocks 0 in verifyPass, whose loop would then never
    // advance.
    if (!memory || *per < sourceBlockSize) {
        logAt(LOG_ERROR)->str("No transfer memory for verifying").endl();
        failTask(ERROR_TARGET_UNUSABLE);
        return nullptr;
    }
    bufferBytes = *per;
    sourceDevice->attachSharedBuffer(memory);
    for (u32 t = 0; t < targetCount; ++t)
        targetDevices[t]->attachSharedBuffer(createPMemWindow(memory, 2 * *per * (t + 1), 2 * *per));
    dropTargetCaches();
    if (!openAsync(async)) {
        detachAll();
        failTask(ERROR_TARGET_UNUSABLE);
        return nullptr;
    }
    return memory;
}

void MultiLeanCopyTaskImpl::verifyPass() {
    if (state != STATE_VERIFYING) return;
    AsyncSet async;
    u32 per = 0;
    Ref<PMem> memory = prepareVerify(async, &per);
    if (!memory) return;
    for (u32 t = 0; t < targetCount; ++t) {
        counters[t].verifyErrors = 0;
        counters[t].verifyReadErrors = 0;
    }
    toCopy = plannedSectors;
    copied = 0;
    u32 bs = sourceBlockSize, blocks = per / bs;
    Chunk prev;
    u32 prevOffset = 0;
    bool stop = false;
    for (const CopyRange& rec : plan) {
        if (stop) break;
        for (u64 pos = rec.start; pos <= rec.end && !stop;) {
            if (!checkRunning()) {
                async.stopAll();
                detachAll();
                return;
            }
            // Switches halves, 0 to per and per to 0, so the new reads do not overwrite the chunk
            // still to be compared.
            u32 offset = per - prevOffset;
            u32 srcGot = prev.count ? async.source->waitRead() : 0;
            // Must come before the next startRead: it reads single blocks through the same source
            // device into the half just filled.
            fillSourceShortfall(prev, prevOffset, srcGot, memory);
            u32 n = u32(std::min<u64>(rec.end - pos + 1, blocks));
            async.source->startRead(pos, n, offset);
            if (!overlapped) async.source->waitDone();
            // Stays true if all targets have failed, which ends both loops.
            stop = true;
            for (u32 t = 0; t < targetCount; ++t) {
                if (targetIsFailed(t)) continue;
                stop = false;
                u64 delta = rec.delta(t), count = targetDevices[t]->blockCount();
                u32 tgtGot = async.targets[t]->waitRead();
                if (delta != CopyRange::SKIP && pos + delta < count) {
                    u32 m = u32(std::min<u64>(n, count - delta - pos));
                    async.targets[t]->startRead(pos + delta, m, offset);
                    if (!overlapped) async.targets[t]->waitDone();
                }
                compareChunk(t, prev, prevOffset, srcGot, tgtGot, memory, per);
            }
            copied += prev.count;
            prev.position = pos;
            prev.count = n;
            // Points into plan, which must not change while the pass runs.
            prev.range = &rec;
            prevOffset = offset;
            pos += n;
        }
    }
    // The last chunk has been read but has no following round to compare it.
    if (!stop && prev.count) {
        u32 srcGot = async.source->waitRead();
        fillSourceShortfall(prev, prevOffset, srcGot, memory);
        for (u32 t = 0; t < targetCount; ++t) {
            if (targetIsFailed(t)) continue;
            compareChunk(t, prev, prevOffset, srcGot, async.targets[t]->waitRead(), memory, per);
        }
    }
    copied += prev.count;
    verifyDone = true;
    state = postNeeded ? STATE_FINISHING : STATE_FINISHED;
    async.stopAll();
    detachAll();
}
