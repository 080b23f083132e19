#include <algorithm>
#include "copycore/log/Logger.h"
#include "copycore/multicopy/MultiLeanCopyTaskImpl.h"
#include "platform/system/Mem.h"

void MultiLeanCopyTaskImpl::copyPass() {
    u32 step = memoryStep;
    u32 wish = std::max(requestedBufferBytes, step) / step * step;
    // Three buffers: the next read starts as soon as the last one is in,
    // while the targets still write the one before. With less memory than
    // that, two halves, each read while the other is written.
    Ref<PMem> memory = acquireTransferMemory(COPY_BUFFERS * wish, 2 * step, step);
    u64 size = memory ? memory->size() : 0;
    u32 buffers = size / COPY_BUFFERS / step * step >= wish ? COPY_BUFFERS : 2;
    u32 chunk = u32(std::min<u64>(std::min<u64>(size / buffers, wish), 0x80000000ull)) / step * step;
    if (!memory || chunk < sourceBlockSize) {
        logAt(LOG_ERROR)->str("No transfer memory for the copy").endl();
        failTask(ERROR_TARGET_UNUSABLE);
        return;
    }
    copyMemory = memory;
    attachAll(memory);
    bufferBytes = chunk;
    if (state == STATE_COPYING) mainPass(memory, chunk, buffers);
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

void MultiLeanCopyTaskImpl::readChunkFailed(const Chunk& c, u32 got, u32 offset, const Ref<PMem>& memory) {
    u32 bs = sourceBlockSize;
    if (gentleRead) {
        readErrorCount += c.count;
        CopyRange r;
        r.start = c.position;
        r.end = c.position + c.count - 1;
        r.deltas = c.range->deltas;
        retryRanges.insert(r);
        // What the read did not fill still holds an older chunk.
        u32 from = std::min(got, c.count);
        Mem::zero(memory->data() + offset + u64(from) * bs, size_t(c.count - from) * bs);
    } else {
        u32 good = transferBlockwise(sourceDevice, c.position, c.count, 0, offset, 3, false);
        readErrorCount += c.count - good;
    }
}

// Starts the writes of chunk c from offset; false when every target has
// reached its error limit (nothing is started then).
bool MultiLeanCopyTaskImpl::startChunkWrites(const Chunk& c, u32 offset, AsyncSet& async) {
    bool any = false;
    for (u32 t = 0; t < targetCount; ++t) {
        if (counters[t].writeErrors >= errorLimit) continue;
        any = true;
        u64 delta = c.range->delta(t), count = targetDevices[t]->blockCount();
        if (delta == CopyRange::SKIP || c.position + delta >= count) continue;
        u32 m = u32(std::min<u64>(c.count, count - delta - c.position));
        async.targets[t]->startWrite(c.position + delta, m, offset);
        if (!overlapped) async.targets[t]->waitDone();
    }
    return any;
}

void MultiLeanCopyTaskImpl::mainPass(const Ref<PMem>& memory, u32 chunk, u32 buffers) {
    AsyncSet async;
    if (!openAsync(async)) {
        failTask(ERROR_TARGET_UNUSABLE);
        return;
    }
    toCopy = plannedSectors;
    copied = 0;
    readErrorCount = 0;
    for (u32 t = 0; t < targetCount; ++t) counters[t].writeErrors = 0;
    retryRanges.clear();
    u32 chunkBlocks = chunk / sourceBlockSize;
    // The chunks in plan order: the range at hand and how far into it.
    auto range = plan.begin();
    u64 into = 0;
    auto nextChunk = [&](Chunk* c) {
        while (range != plan.end() && into >= range->length()) {
            ++range;
            into = 0;
        }
        if (range == plan.end()) return false;
        c->position = range->start + into;
        c->count = u32(std::min<u64>(range->length() - into, chunkBlocks));
        c->range = &*range;
        into += c->count;
        return true;
    };
    // reading: the chunk being read, into buffer `in`; pending: the chunk
    // being written, from buffer `out`.
    Chunk reading, pending;
    u32 in = 0, out = 0;
    bool more = nextChunk(&reading), stop = false;
    if (more) async.source->startRead(reading.position, reading.count, 0);
    while (more && !stop) {
        u32 got = async.source->waitRead();
        if (got != reading.count) readChunkFailed(reading, got, in, memory);
        if (!checkRunning()) {
            async.stopAll();
            return;
        }
        Chunk ready = reading;
        u32 at = in;
        // With three buffers the next read goes into the one that neither
        // the chunk just read nor the writes still running use.
        in = (in + chunk) % (buffers * chunk);
        if (buffers == 2 && pending.count) {
            accountWrites(pending, out, async, false);
            copied += pending.count;
            pending.count = 0;
        }
        more = nextChunk(&reading);
        if (more) async.source->startRead(reading.position, reading.count, in);
        if (more && !overlapped) async.source->waitDone();
        if (pending.count) {
            accountWrites(pending, out, async, false);
            copied += pending.count;
        }
        stop = !startChunkWrites(ready, at, async);
        pending = ready;
        out = at;
    }
    if (!stop && pending.count) accountWrites(pending, out, async, true);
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
