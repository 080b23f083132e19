/*
 * Turns the plan's items into buffers of decoded blocks, using two buffers that swap roles. While
 * the caller works through bufferA, the fill job puts the blocks that follow into bufferB, on the
 * pool if there is one. openItem attaches a stream and fills bufferA before it returns; nextBuffer
 * waits for a pending fill, checks it, swaps the buffers and starts another fill. The job keeps
 * its place in the stream from run to run, so attach, setSink and questions about its state belong
 * between runs, after waitDone.
 */
#include "RestoreReader.h"
#include "platform/blockdevsvc/RangeBlockDev.h"
#include "copycore/log/Logger.h"
#include "copycore/streams/MemStreams.h"

// Hands the decoder's blocks to the fill job's sink and counts them.
class CountingSink : public BlockSink {
public:
    explicit CountingSink(RestoreFillJob* job) : job(job) {}
    bool writeBlock(u64 block, const Ref<InStrm>& data) override {
        // The sink is looked up in the job for each block, so setSink can change buffers while the
        // decoder keeps the same counter. A refused block is not counted.
        if (!job->sink || !job->sink->writeBlock(block, data)) return false;
        job->delivered += 1;
        return true;
    }
    u32 blockSize() override { return job->blockSize; }

private:
    RestoreFillJob* job;
};

Ref<RestoreFillJob> RestoreFillJob::create(u32 blockSize, u32 inflateWorkers) {
    if (blockSize == 0) return nullptr;
    return Ref<RestoreFillJob>(new RestoreFillJob(blockSize, inflateWorkers));
}

// Forgets the progress of the last stream, its decoder included. The sink stays as it was, so
// openItem sets it afterwards.
void RestoreFillJob::attach(const Ref<ImageStreamReader>& s, bool isRaw, u64 blocks) {
    stream = s;
    expectedBlocks = blocks;
    raw = isRaw;
    dataEnded = false;
    broken = false;
    nextRawBlock = 0;
    carry.clear();
    decoder = nullptr;
    delivered = 0;
}

void RestoreFillJob::setSink(const Ref<BlockBufferPool>& s) { sink = s; }

// A broken stream counts as finished too, so checkBuffer asks damaged() before it asks this.
bool RestoreFillJob::finished() const {
    if (broken) return true;
    return raw ? dataEnded && carry.empty() : (decoder && decoder->atEnd());
}

void RestoreFillJob::work() {
    if (!stream || !sink || broken) return;
    if (raw) fillRaw();
    else fillBlockList();
}

void RestoreFillJob::fillBlockList() {
    if (!counter) counter = Ref<BlockSink>(new CountingSink(this));
    // Made by the first fill after attach and kept for the later ones: a list can span several
    // buffers, and the decoder goes on where the last fill stopped.
    if (!decoder) decoder = BlockListDecoder::create(counter, inflateWorkers);
    // without threads for the workers, the entries inflate here one by one
    if (!decoder && inflateWorkers) decoder = BlockListDecoder::create(counter);
    if (!decoder) {
        broken = true;
        return;
    }
    bool took = false;
    while (!decoder->atEnd()) {
        Ref<MemInStream> data;
        stream->getData(&data, ALL_ONES32);
        u32 have = data ? data->remaining() : 0;
        if (have == 0) {
            stream->consume(0);
            // the data ended before the list's end header
            broken = true;
            logAt(LOG_ERROR)->str("Image data ends before its block list does").endl();
            return;
        }
        u32 k = decoder->write(data->current(), have);
        if (k > have) k = have;
        stream->consume(k);
        if (k == 0) {
            // nothing taken: the sink is full, unless it took nothing at all
            if (!took && sink->isEmpty()) {
                broken = true;
                logAt(LOG_ERROR)->str("Damaged block list in the image").endl();
            }
            return;
        }
        took = true;
        // Only k bytes were consumed, so the rest is still in the stream for the next fill.
        // Leaving the loop instead of returning lets the block count below be checked if the
        // decoder has reached its end.
        if (k < have) break;  // the sink is full
    }
    // a list that ends early, at a damaged header, has fewer blocks than recorded
    if (decoder->atEnd() && delivered != expectedBlocks) {
        broken = true;
        logAt(LOG_ERROR)
            ->str("Block list ends after ")
            .hex()
            .num(delivered)
            .str(" of ")
            .num(expectedBlocks)
            .str(" blocks")
            .endl();
    }
}

void RestoreFillJob::fillRaw() {
    Ref<MemInStream> block = MemInStream::create();
    for (;;) {
        // A full carry at this point is a block that the last sink refused. Its bytes are already
        // consumed from the stream, so it must go out before more data is read.
        if (!carry.empty() && carry.size() == blockSize) {
            block->reset(carry.data(), blockSize);
            if (!sink->writeBlock(nextRawBlock, block)) return;
            nextRawBlock += 1;
            carry.clear();
        }
        Ref<MemInStream> data;
        stream->getData(&data, ALL_ONES32);
        u32 have = data ? data->remaining() : 0;
        if (have == 0) {
            stream->consume(0);
            dataEnded = true;
            // The count catches data that stops on a block boundary: with 100 blocks expected and
            // 99 whole ones read, carry is empty but the stream is still too short.
            if (!carry.empty() || nextRawBlock < expectedBlocks) {
                broken = true;
                logAt(LOG_ERROR)->str("Raw image data ends inside a sector").endl();
            }
            return;
        }
        const u8* p = data->current();
        u32 used = 0;
        bool full = false;
        while (used < have) {
            // With 512-byte blocks, a piece of 1300 bytes gives two whole blocks and leaves 276
            // bytes in carry; the next piece first adds the missing 236.
            if (!carry.empty() || have - used < blockSize) {
                u32 k = u32(blockSize - carry.size());
                if (k > have - used) k = have - used;
                carry.insert(carry.end(), p + used, p + used + k);
                used += k;
                if (carry.size() < blockSize) break;
                block->reset(carry.data(), blockSize);
                if (!sink->writeBlock(nextRawBlock, block)) {
                    full = true;
                    break;
                }
                nextRawBlock += 1;
                carry.clear();
                continue;
            }
            // A whole block goes to the sink without passing through carry. If it is refused, used
            // stays put, so the block is not consumed and the next fill meets it again.
            block->reset(p + used, blockSize);
            if (!sink->writeBlock(nextRawBlock, block)) {
                full = true;
                break;
            }
            nextRawBlock += 1;
            used += blockSize;
        }
        stream->consume(used);
        if (full) return;
    }
}

// Inflation is where a compressed restore spends its time: a worker a core,
// up to a number past which the image and target devices cannot keep up.
u32 restoreInflateWorkers(u32 asked) {
    u32 n = asked ? asked : usableCores();
    if (n > 16) n = 16;
    // A single worker becomes 0, which means inflating on the filling thread: asked 1 gives 0,
    // asked 40 gives 16, and asked 0 on eight cores gives 8.
    return n > 1 ? n : 0;
}

RestoreReader::RestoreReader(ImageRestoreTask* t, const Ref<ThreadPool>& p, u32 bs, u8* memA, u32 sizeA, u8* memB,
                             u32 sizeB)
    : task(t), pool(p), blockSize(bs), writable(t->state.load() == ImageCopyTaskBase::STATE_COPYING) {
    image = task->accessor ? task->accessor->openImage(task->settings->getName()) : nullptr;
    bufferA = BlockBufferPool::create(memA, sizeA, bs);
    bufferB = BlockBufferPool::create(memB, sizeB, bs);
    fill = RestoreFillJob::create(bs, restoreInflateWorkers(task->settings->getInflateThreads()));
    if (!image || !bufferA || !bufferB || !fill) {
        // A null image makes ok() false and nextBuffer return null, whichever part could not be
        // made.
        image = nullptr;
        return;
    }
    cursor = 0;
    if (cursor < task->items.size() && !openItem()) failed = true;
}

RestoreReader::~RestoreReader() {
    // a fill still running must end before the memory it fills goes
    if (fillPending) fill->waitDone();
}

bool RestoreReader::openItem() {
    const RestoreItem& item = task->items[cursor];
    Ref<ImageStreamReader> stream = image->openStream(item.streamIndex);
    if (!stream) {
        task->failImage("Couldn't open the stream", item.streamIndex);
        return false;
    }
    // the image's reads overlap the decoding and the targets' writes
    stream->readAhead();
    u32 n = task->targetCount();
    views.assign(n, nullptr);
    plans.assign(n, nullptr);
    for (u32 t = 0; t < n; ++t) {
        const TargetSlice& s = item.slices[t];
        // A skipped target keeps its null view and plan. The area's end is inclusive, so 100 to
        // 199 makes a view of 100 blocks.
        if (!s.copy || !task->targetDevices[t]) continue;
        // every block lands inside the area planned for it, nowhere else
        views[t] = createRangeBlockDev(task->targetDevices[t], writable, s.areaStart, s.areaEnd - s.areaStart + 1);
        plans[t] = s.mapping;
    }
    // Raw blocks are numbered from 0, so a highest block of 99 means 100 blocks.
    fill->attach(stream, item.kind == STREAM_RAW, item.kind == STREAM_RAW ? item.highest + 1 : stream->blockCount());
    bufferA->rewind();
    fill->setSink(bufferA);
    fill->run();
    fill->waitDone();
    return checkBuffer(bufferA);
}

bool RestoreReader::checkBuffer(const Ref<BlockBufferPool>& buffer) {
    const RestoreItem& item = task->items[cursor];
    if (fill->damaged()) {
        task->failImage("Damaged image data", item.streamIndex);
        return false;
    }
    // An empty buffer is fine once the stream is finished. Otherwise nextBuffer would take it for
    // the item's end and drop the remaining blocks.
    if (buffer->isEmpty() && !fill->finished()) {
        task->failImage("Image data ends early", item.streamIndex);
        return false;
    }
    return true;
}

bool RestoreReader::acceptRun(u64 first, u32 count) {
    const RestoreItem* item = currentItem();
    if (!item) return false;
    // a block of the stream is numbered up to its highest block
    if (count == 0 || first > item->highest || count - 1 > item->highest - first) {
        task->failImage("Block past the stream's end", item->streamIndex);
        failed = true;
        return false;
    }
    return true;
}

Ref<BlockBufferPool> RestoreReader::nextBuffer() {
    if (!image || failed) return nullptr;
    if (fillPending) {
        fill->waitDone();
        fillPending = false;
        if (!checkBuffer(bufferB)) {
            failed = true;
            return nullptr;
        }
        // The buffer handed out last is now bufferB and is rewound below, so the caller must be
        // done with it before calling again.
        std::swap(bufferA, bufferB);
    }
    // This is a loop because an item may yield no blocks. With the fill finished, a caller that
    // has not emptied bufferA gets the same buffer again.
    while (bufferA->isEmpty()) {
        cursor += 1;
        if (cursor >= task->items.size()) return nullptr;
        if (!openItem()) {
            failed = true;
            return nullptr;
        }
    }
    bufferB->rewind();
    if (!fill->finished()) {
        fillPending = true;
        fill->setSink(bufferB);
        if (pool) pool->add(fill);
        else { fill->run(); }
    }
    return bufferA;
}
