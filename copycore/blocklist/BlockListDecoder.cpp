/*
 * Turns a block list that arrives in arbitrary pieces into numbered blocks for a sink. write
 * drives a small state machine: a header, then a count, then that run's data, then a count again,
 * until magic bytes in a count's place open the next header. Compressed data is inflated on the
 * spot into blockBuffer, or gathered in the queue when there are workers. All progress is kept in
 * members, so a step can stop at any byte and resume in the next write. The pool at the end is a
 * sink that keeps blocks in memory until they are read back.
 */
#include "BlockListDecoder.h"
#include "BlockListFormat.h"
#include "InflateQueue.h"
#include "copycore/log/Logger.h"
#include "platform/system/Mem.h"

// setSink must come before the queue is made, because it sets blockBytes, and it makes
// blockBuffer, which is tested right after.
Ref<BlockListDecoder> BlockListDecoder::create(const Ref<BlockSink>& sink, u32 workers) {
    if (!sink || sink->blockSize() == 0) return nullptr;
    Ref<BlockListDecoder> d(new BlockListDecoder());
    d->input = MemInStream::create();
    d->blockView = MemInStream::create();
    d->setSink(sink);
    if (!d->blockBuffer) return nullptr;
    if (workers > 0) {
        d->queue = InflateQueue::create(workers, d->blockBytes);
        if (!d->queue) return nullptr;
    }
    d->reset();
    return d;
}

void BlockListDecoder::setSink(const Ref<BlockSink>& s) {
    if (!s || s->blockSize() == 0) return;
    sink = s;
    // The buffer is kept while the block size stays the same, so a block gathered halfway survives
    // a change of sink in the middle of a list.
    if (!blockBuffer || blockBytes != s->blockSize()) {
        blockBytes = s->blockSize();
        blockBuffer = MemOutStream::create(blockBytes);
    }
}

// The inflater is not touched here, because readHeader resets it whenever a compressed entry
// starts without a queue.
void BlockListDecoder::reset() {
    state = HEADER;
    collected = 0;
    mode = 0;
    currentBlock = ALL_ONES64;
    runLength = 0;
    if (blockBuffer) blockBuffer->rewind();
    entryOpen = 0;
    entryBlocks = entryExpanded = 0;
    broken = 0;
    if (queue) queue->clear();
}

// Damage and a sink that stopped both end a step with false or STOP; broken is what tells them
// apart in readHeader and at the end of write.
bool BlockListDecoder::fail(const char* text) {
    logAt(LOG_ERROR)->str(text).endl();
    broken = 1;
    return false;
}

bool BlockListDecoder::flushBlock() {
    blockView->reset(blockBuffer->data(), blockBytes);
    // a refused block stays gathered, so that a later write hands it on again
    if (!sink->writeBlock(currentBlock, blockView)) return false;
    blockBuffer->rewind();
    currentBlock += 1;
    // Only compressed entries are counted, as entryOpen is 0 for raw ones. With 2 blocks
    // announced, a third makes entryExpanded 3 and the list is refused.
    if (entryOpen && ++entryExpanded > entryBlocks)
        return fail("Decompression error: entry expands beyond its block count");
    return true;
}

bool BlockListDecoder::deliverQueued(bool wait, bool all, u64 blocks) {
    while (!queue->empty() && (!wait || all || !queue->hasRoom(blocks))) {
        InflateQueue::Delivery r = queue->deliverOldest(sink, wait);
        if (r == InflateQueue::NOT_READY) break;
        if (r == InflateQueue::DAMAGED) return fail("Decompression error: entry does not expand to its block count");
        // broken stays 0 here, so a later write can try the same delivery again.
        if (r == InflateQueue::STOPPED) return false;
    }
    return true;
}

bool BlockListDecoder::finishEntry() {
    if (!entryOpen) return true;
    if (queue) {
        // Nothing is checked at this point: an entry that misses its block count shows up later,
        // when deliverOldest reports DAMAGED.
        queue->close();
        entryOpen = 0;
        return true;
    }
    // bounded: each round either hands on a block or ends
    for (;;) {
        if (blockBuffer->room() == 0 && !flushBlock()) return false;
        u32 before = blockBuffer->position();
        if (!inflater->finish(blockBuffer)) return fail("Decompression error");
        if (blockBuffer->position() == before) break;
    }
    if (blockBuffer->room() == 0 && !flushBlock()) return false;
    // A position other than 0 is a block only partly filled: 5000 inflated bytes with blocks of
    // 4096 would leave 904 here.
    if (blockBuffer->position() != 0 || entryExpanded != entryBlocks)
        return fail("Decompression error: entry does not expand to its block count");
    entryOpen = 0;
    return true;
}

u32 BlockListDecoder::write(const void* data, u32 n) {
    if (!sink || !data || broken) return 0;
    input->reset(data, n);
    // the sink first gets what the workers have done since the last write
    if (queue && !deliverQueued(false, false, 0)) return 0;
    // The loop ends with the input, so work that needs no more bytes, such as handing on a full
    // inflated block, may wait for the next write. Bytes after the end marker are not consumed,
    // since END gives STOP.
    while (input->remaining() > 0) {
        Step step;
        if (state == HEADER) step = readHeader(data, n);
        else if (state == COUNT) step = readCount();
        else if (state == DATA && mode == 1) step = readRawData(data, n);
        else if (state == DATA && mode == 2) step = readCompressedData();
        else if (state == DATA) step = (fail("Unknown block mode"), STOP);
        else step = STOP;
        if (step == STOP) break;
    }
    // a damaged list is refused as a whole; a sink that stops takes what it took
    return broken ? 0 : input->position();
}

// An entry's header (after the list's magic): where its blocks start, and for
// a compressed entry how many it expands to; the end marker ends the list.
BlockListDecoder::Step BlockListDecoder::readHeader(const void* data, u32 n) {
    // readCount enters this state with 4 magic bytes already in header, so only the other 8 are
    // read then; at the start of a list all 12 are.
    if (collected < BLOCKLIST_MAGIC_BYTES) {
        mode = 0;
        u32 k = u32(BLOCKLIST_MAGIC_BYTES - collected);
        k = input->read(header + collected, k);
        collected += k;
        if (collected < BLOCKLIST_MAGIC_BYTES) return GO_ON;
    }
    if (mode == 0) {
        if (Mem::compare(header, COMPRESSED_MAGIC, BLOCKLIST_MAGIC_BYTES) == 0) mode = 2;
        else if (Mem::compare(header, RAW_MAGIC, BLOCKLIST_MAGIC_BYTES) == 0) mode = 1;
        else return fail("Unknown block list format"), STOP;
    }
    u32 length = mode == 1 ? RAW_HEADER_BYTES : COMPRESSED_HEADER_BYTES;
    collected += input->read(header + collected, u32(length - collected));
    if (collected < length) return GO_ON;
    u64 first = getLE64(header + 12);
    // inflated entries go out before raw blocks and the end, and the
    // oldest go out when a new entry would not fit in flight
    bool drain = first == ALL_ONES64 || mode == 1;
    // A raw header ends at byte 22, so the block count at that offset is read only for a
    // compressed entry.
    if (queue && !deliverQueued(true, drain, drain ? 0 : getLE32(header + 22))) {
        if (broken) return STOP;
        // the header's last byte comes again with the next write, when the sink has room
        u32 at = input->position() - 1;
        input->reset(data, n);
        input->advance(at);
        collected -= 1;
        return STOP;
    }
    if (first == ALL_ONES64) {
        state = END;
        return STOP;
    }
    collected = 0;
    currentBlock = first;
    blockBuffer->rewind();
    if (mode == 2) {
        entryOpen = 1;
        entryBlocks = getLE32(header + 22);
        entryExpanded = 0;
        if (queue) {
            if (!queue->open(first, entryBlocks)) {
                fail("Damaged block list: an entry larger than any buffer");
                return STOP;
            }
        } else if (!inflater) {
            inflater = InflateFilter::create();
        } else {
            // Each compressed entry is a zlib stream of its own, so no state may carry over from
            // the one before.
            inflater->reset();
        }
    }
    state = COUNT;
    return GO_ON;
}

// A run's length, or the magic of the next entry.
BlockListDecoder::Step BlockListDecoder::readCount() {
    // The count is read into the start of header, so if it proves to be a magic, its 4 bytes
    // already lie where readHeader expects them. A run length can therefore never be the bytes
    // "BLOC" or "CBLO".
    u8* word = header;
    if (collected == 0) Mem::zero(header, 4);
    collected += input->read(word + collected, u32(4 - collected));
    if (collected < 4) return GO_ON;
    if (Mem::compare(word, RAW_MAGIC, 4) == 0 || Mem::compare(word, COMPRESSED_MAGIC, 4) == 0) {
        // If the sink stops here, collected stays 4, so the next write matches the same magic and
        // calls finishEntry again.
        if (!finishEntry()) return STOP;
        state = HEADER;
        collected = 4;
        return GO_ON;
    }
    runLength = getLE32(word);
    collected = 0;
    state = DATA;
    return GO_ON;
}

// A raw entry's blocks, straight to the sink when whole ones are at hand.
BlockListDecoder::Step BlockListDecoder::readRawData(const void* data, u32 n) {
    // A raw run counts blocks while a compressed run counts bytes: a raw run of 3 with blocks of
    // 4096 is 12288 bytes.
    u64 runBytes = runLength * blockBytes;
    if (collected >= runBytes) {
        collected = 0;
        state = COUNT;
        return GO_ON;
    }
    if (blockBuffer->position() == 0 && input->remaining() >= blockBytes) {
        u32 before = input->position();
        // the sink takes its block straight from the caller's bytes
        if (!sink->writeBlock(currentBlock, input)) {
            // The sink may have read some bytes before it refused. Going back to the block's start
            // leaves it unconsumed, so the caller passes it in again.
            input->reset(data, n);
            input->advance(before);
            return STOP;
        }
        u32 taken = input->position() - before;
        // The next block must start on its boundary even if the sink read less than a whole one.
        if (taken < blockBytes) input->advance(blockBytes - taken);
        collected += blockBytes;
        currentBlock += 1;
    } else {
        // A block split between writes is gathered here: after 1000 of 4096 bytes, the next write
        // supplies up to 3096 before the flush.
        u32 k = blockBuffer->room();
        if (u64(k) > runBytes - collected) k = u32(runBytes - collected);
        k = blockBuffer->write(input->current(), k < input->remaining() ? k : input->remaining());
        input->advance(k);
        collected += k;
        if (blockBuffer->room() == 0 && !flushBlock()) return STOP;
    }
    return GO_ON;
}

// A compressed run: gathered for a worker, or inflated here into the block buffer.
BlockListDecoder::Step BlockListDecoder::readCompressedData() {
    // A full buffer has to go out before more is inflated; if the sink refuses it, no input is
    // used.
    if (!queue && blockBuffer->room() == 0 && !flushBlock()) return STOP;
    if (collected >= runLength) {
        collected = 0;
        state = COUNT;
        return GO_ON;
    }
    u64 want = runLength - collected;
    // Input is capped at the run's end, so that the inflater does not swallow the count that
    // follows.
    u32 maxIn = want < input->remaining() ? u32(want) : input->remaining();
    if (queue) {
        // gathered whole for a worker
        if (!queue->append(input->current(), maxIn)) {
            fail("Damaged block list: more compressed data than its blocks need");
            return STOP;
        }
        input->advance(maxIn);
        collected += maxIn;
        return GO_ON;
    }
    u32 inBefore = input->position(), outBefore = blockBuffer->position();
    if (!inflater->process(input, blockBuffer, maxIn)) {
        fail("Decompression error");
        return STOP;
    }
    u32 used = input->position() - inBefore;
    collected += used;
    // zlib that takes nothing and gives nothing has ended before its chunk did
    if (used == 0 && blockBuffer->position() == outBefore) {
        fail("Decompression error");
        return STOP;
    }
    return GO_ON;
}

Ref<BlockBufferPool> BlockBufferPool::create(u32 memoryBytes, u32 blockSize) {
    if (blockSize == 0) return nullptr;
    Ref<BlockBufferPool> p(new BlockBufferPool());
    p->owned.resize(memoryBytes);
    p->memory = p->owned.data();
    p->blockBytes = blockSize;
    // Only whole blocks get a slot: 10000 bytes with blocks of 4096 give 2 slots and leave 1808
    // bytes unused.
    p->slots.resize(memoryBytes / blockSize);
    return p;
}

Ref<BlockBufferPool> BlockBufferPool::create(u8* memory, u32 memoryBytes, u32 blockSize) {
    if (blockSize == 0 || !memory) return nullptr;
    Ref<BlockBufferPool> p(new BlockBufferPool());
    p->memory = memory;
    p->blockBytes = blockSize;
    p->slots.resize(memoryBytes / blockSize);
    return p;
}

bool BlockBufferPool::writeBlock(u64 block, const Ref<InStrm>& data) {
    // A full pool refuses without reading from data, so the decoder keeps the block and can offer
    // it again after the pool is read out and rewound.
    if (fillPos >= slots.size() || !data) return false;
    data->read(memory + u64(fillPos) * blockBytes, blockBytes);
    slots[fillPos] = block;
    ++fillPos;
    return true;
}

bool BlockBufferPool::nextBlock(const Ref<MemInStream>& view, u64* block) {
    if (readPos >= fillPos || !view) return false;
    // The view is set on the pool's own memory, so use it before a rewind lets new blocks
    // overwrite the slot.
    view->reset(memory + u64(readPos) * blockBytes, blockBytes);
    if (block) *block = slots[readPos];
    ++readPos;
    return true;
}

// Slots holding blocks 7, 8, 9 and 20 give a run of 3 from 7, then a run of 1 from 20. It moves
// the same readPos as nextBlock, so a block is handed out by one or the other.
bool BlockBufferPool::nextRun(void** data, u64* first, u32* count) {
    if (readPos >= fillPos) return false;
    u32 start = readPos;
    u32 n = 1;
    while (start + n < fillPos && slots[start + n] == slots[start] + n) ++n;
    if (data) *data = memory + u64(start) * blockBytes;
    if (first) *first = slots[start];
    if (count) *count = n;
    readPos = start + n;
    return true;
}
