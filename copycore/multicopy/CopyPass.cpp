#include <algorithm>
#include "copycore/log/Logger.h"
#include "copycore/multicopy/MultiLeanCopyTaskImpl.h"
#include "platform/system/Mem.h"

void MultiLeanCopyTaskImpl::copyPass() {
    u32 step = memoryStep;
    Ref<PMem> memory = acquireTransferMemory(2 * std::max(requestedBufferBytes, step), 2 * step, step);
    u32 half = memory ? u32(std::min<u64>(memory->size() / 2, 0x80000000ull)) / step * step : 0;
    if (!memory || half < sourceBlockSize) {
        logAt(LOG_ERROR)->str("No transfer memory for the copy").endl();
        failTask(ERROR_TARGET_UNUSABLE);
        return;
    }
    copyMemory = memory;
    attachAll(memory);
    bufferBytes = half;
    if (state == STATE_COPYING) mainPass(memory, half);
    if (state == STATE_RETRY && !cancelled()) retryPass(memory);
    detachAll();
    copyMemory = nullptr;
}

void MultiLeanCopyTaskImpl::accountWrites(const Chunk& pending, u32 writeOffset, AsyncSet& async, bool last) {
    for (u32 t = 0; t < targetCount; ++t) {
        TargetCounters& c = counters[t];
        u64 delta = pending.range->delta(t);
        u64 count = targetDevices[t]->blockCount();
        if (c.writeErrors >= errorLimit || delta == CopyRange::SKIP || pending.position + delta >= count) continue;
        u32 written = async.targets[t]->waitWrite();
        c.sectorsWritten += written;
        c.position = pending.position + delta + written;
        u32 expected = u32(std::min<u64>(pending.count, count - delta - pending.position));
        if (written >= expected) continue;
        c.writeErrors += expected - written;
        if (last) continue;
        if (c.writeErrors >= errorLimit)
            logAt(LOG_WARNING)->str("Reaching write error limit at ").hex().num(c.writeErrors.load()).endl();
        if (gentleRead) {
            CopyRange r;
            r.start = pending.position;
            r.end = pending.position + expected - 1;
            r.deltas = pending.range->deltas;
            retryRanges.insert(r);
        } else {
            transferBlockwise(targetDevices[t], pending.position, expected, delta, writeOffset, 3, true);
        }
    }
}

void MultiLeanCopyTaskImpl::mainPass(const Ref<PMem>& memory, u32 half) {
    AsyncSet async;
    if (!openAsync(async)) {
        failTask(ERROR_TARGET_UNUSABLE);
        return;
    }
    toCopy = plannedSectors;
    copied = 0;
    readErrorCount = 0;
    for (u32 t = 0; t < targetCount; ++t) counters[t].writeErrors = 0;
    Chunk pending;
    u32 readOffset = 0, writeOffset = half;
    u32 bs = sourceBlockSize;
    u32 chunkBlocks = half / bs;
    retryRanges.clear();
    bool stop = false;
    for (const CopyRange& rec : plan) {
        if (stop) break;
        u64 len = rec.length(), done = 0;
        while (done < len && !stop) {
            if (!checkRunning()) {
                async.stopAll();
                return;
            }
            u32 n = u32(std::min<u64>(len - done, chunkBlocks));
            u64 pos = rec.start + done;
            async.source->startRead(pos, n, readOffset);
            if (!overlapped) async.source->waitDone();
            if (pending.count) accountWrites(pending, writeOffset, async, false);
            copied += pending.count;
            u32 got = async.source->waitRead();
            if (got != n) {
                if (gentleRead) {
                    readErrorCount += n;
                    CopyRange r;
                    r.start = pos;
                    r.end = pos + n - 1;
                    r.deltas = rec.deltas;
                    retryRanges.insert(r);
                    // What the read did not fill still holds an older chunk.
                    u32 from = std::min(got, n);
                    Mem::zero(memory->data() + readOffset + u64(from) * bs, size_t(n - from) * bs);
                } else {
                    u32 good = transferBlockwise(sourceDevice, pos, n, 0, readOffset, 3, false);
                    readErrorCount += n - good;
                }
            }
            stop = true;
            for (u32 t = 0; t < targetCount; ++t) {
                if (counters[t].writeErrors >= errorLimit) continue;
                stop = false;
                u64 delta = rec.delta(t), count = targetDevices[t]->blockCount();
                if (delta == CopyRange::SKIP || pos + delta >= count) continue;
                u32 m = u32(std::min<u64>(n, count - delta - pos));
                async.targets[t]->startWrite(pos + delta, m, readOffset);
                if (!overlapped) async.targets[t]->waitDone();
            }
            pending.position = pos;
            pending.count = n;
            pending.range = &rec;
            done += n;
            std::swap(readOffset, writeOffset);
        }
    }
    if (!stop && pending.count) accountWrites(pending, writeOffset, async, true);
    copied += pending.count;
    logAt(LOG_INFO)->str("Verify: ").hex().num(verify ? 1 : 0).endl();
    postNeeded = areas != nullptr || !volumeOperations.empty();
    if (stop) state = STATE_FINISHED;
    else if (gentleRead && !retryRanges.empty()) state = STATE_RETRY;
    else if (verify) state = STATE_VERIFYING;
    else if (postNeeded) state = STATE_FINISHING;
    else state = STATE_FINISHED;
    copyDone = true;
    async.stopAll();
}

void MultiLeanCopyTaskImpl::retryPass(const Ref<PMem>& memory) {
    u64 saved = copied;
    copied = 0;
    readErrorCount = 0;
    for (u32 t = 0; t < targetCount; ++t) counters[t].writeErrors = 0;
    u64 total = 0;
    for (const CopyRange& r : retryRanges) total += r.length();
    toCopy = total;
    u32 bs = sourceBlockSize;
    u64 memBlocks = memory->size() / bs;
    for (const CopyRange& r : retryRanges) {
        u64 len = r.length();
        for (u64 done = 0; done < len;) {
            if (!checkRunning()) {
                toCopy = saved;
                copied = saved;
                return;
            }
            u32 n = u32(std::min<u64>(std::min<u64>(len - done, 256), memBlocks));
            u64 lba = r.start + done;
            u32 good = transferBlockwise(sourceDevice, lba, n, 0, 0, 3, false);
            readErrorCount += n - good;
            for (u32 t = 0; t < targetCount; ++t) {
                u64 delta = r.delta(t), count = targetDevices[t]->blockCount();
                if (counters[t].writeErrors >= errorLimit || delta == CopyRange::SKIP || lba + delta >= count) continue;
                u32 m = u32(std::min<u64>(n, count - lba - delta));
                u32 w = transferBlockwise(targetDevices[t], lba, m, delta, 0, 3, true);
                counters[t].writeErrors += m - w;
            }
            done += n;
            copied += n;
        }
    }
    toCopy = plannedSectors;
    copied = saved;
    if (verify) state = STATE_VERIFYING;
    else if (postNeeded) state = STATE_FINISHING;
    else state = STATE_FINISHED;
}

u32 MultiLeanCopyTaskImpl::transferBlockwise(const Ref<BlockDev>& device, u64 lba, u32 count, u64 delta,
                                             u32 bufferOffset, u32 depth, bool write) {
    if (depth > 1) {
        u32 first = count / 2, rest = count - first;
        return transferBlockwise(device, lba, first, delta, bufferOffset, depth - 1, write) +
               transferBlockwise(device, lba + first, rest, delta, bufferOffset + first * device->blockSize(),
                                 depth - 1, write);
    }
    u32 bs = device->blockSize(), done = 0;
    for (u32 i = 0; i < count; ++i) {
        u32 offset = bufferOffset + i * bs;
        if (write) {
            done += device->writeShared(lba + i + delta, 1, offset);
            continue;
        }
        if (device->readShared(lba + i, 1, offset) == 1) {
            ++done;
            continue;
        }
        // An unreadable block goes to the targets as zeros, never as the
        // bytes that an earlier chunk left in the buffer.
        logAt(LOG_ERROR)->str("Unreadable sector ").hex().num(lba + i).endl();
        if (copyMemory && u64(offset) + bs <= copyMemory->size()) Mem::zero(copyMemory->data() + offset, bs);
    }
    return done;
}
