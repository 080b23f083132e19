#pragma once
#include <vector>
#include "copycore/streams/ZlibFilters.h"
#include "platform/system/Stream.h"

class InflateQueue;

// What a decoder hands its blocks to.
class BlockSink : public virtual Object {
public:
    // Takes exactly blockSize bytes from data; false stops decoding.
    virtual bool writeBlock(u64 block, const Ref<InStrm>& data) = 0;
    virtual u32 blockSize() = 0;
};

// Decodes a raw or compressed block list written into it in pieces of any
// size and hands every block, with its number, to the sink.
class BlockListDecoder : public OutStrm {
public:
    // Null without a sink or with a block size of 0. With workers, compressed
    // entries are gathered whole and inflated on that many threads of the
    // decoder's own, ahead of the sink; the blocks still reach it in order.
    static Ref<BlockListDecoder> create(const Ref<BlockSink>& sink, u32 workers = 0);
    // Bytes consumed: 0 once the data is refused as damaged (and from then on
    // until reset), fewer than n when the sink stopped taking blocks (a later
    // write goes on where it stopped).
    u32 write(const void* data, u32 n) override;
    // The end header has been decoded.
    bool atEnd() const { return state == END; }
    void reset();
    void setSink(const Ref<BlockSink>& sink);

private:
    enum State : u32 { HEADER = 0, COUNT = 1, DATA = 2, END = 3 };
    BlockListDecoder() = default;
    bool flushBlock();
    // Ends a compressed entry: what zlib still holds comes out, and the entry
    // must have expanded to whole blocks, as many as its header says.
    bool finishEntry();
    bool fail(const char* text);
    // The steps of write, one a state: GO_ON reads on, STOP ends this write.
    enum Step { GO_ON, STOP };
    Step readHeader(const void* data, u32 n);
    Step readCount();
    Step readRawData(const void* data, u32 n);
    Step readCompressedData();
    // Hands the sink what the workers inflated, oldest first: with wait, until
    // every entry or (all false) enough for one of blocks more is out; without,
    // the entries already done. False once the sink stops or an entry is damaged.
    bool deliverQueued(bool wait, bool all, u64 blocks);

    Ref<BlockSink> sink;
    u32 blockBytes = 0;
    u32 state = HEADER;
    u64 collected = 0;
    u32 mode = 0;
    u8 header[30] = {};
    u64 runLength = 0;
    u64 currentBlock = ALL_ONES64;
    Ref<MemOutStream> blockBuffer;
    Ref<MemInStream> input;
    Ref<MemInStream> blockView;
    Ref<InflateFilter> inflater;
    Ref<InflateQueue> queue;  // with workers: the entries they inflate
    u8 entryOpen = 0;         // a compressed entry is being expanded
    u64 entryBlocks = 0;      // blocks its header announced
    u64 entryExpanded = 0;    // blocks it has expanded to so far
    u8 broken = 0;            // the data was refused; nothing more is taken until reset
};

// A sink over memory: slots of one block each, read back in order.
class BlockBufferPool : public BlockSink {
public:
    // Memory of its own; null when it cannot be had.
    static Ref<BlockBufferPool> create(u32 memoryBytes, u32 blockSize);
    // Over the caller's memory, which must outlive the pool.
    static Ref<BlockBufferPool> create(u8* memory, u32 memoryBytes, u32 blockSize);

    bool writeBlock(u64 block, const Ref<InStrm>& data) override;
    u32 blockSize() override { return blockBytes; }
    bool nextBlock(const Ref<MemInStream>& view, u64* block);
    // The next stored run of consecutive blocks (contiguous in memory).
    bool nextRun(void** data, u64* first, u32* count);
    void rewind() { fillPos = readPos = 0; }
    bool isEmpty() const { return readPos == fillPos; }

private:
    BlockBufferPool() = default;
    std::vector<u8> owned;
    u8* memory = nullptr;
    u32 blockBytes = 0;
    std::vector<u64> slots;
    u32 fillPos = 0;
    u32 readPos = 0;
};
