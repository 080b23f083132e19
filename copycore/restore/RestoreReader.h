#pragma once
#include <vector>
#include "ImageRestoreTask.h"
#include "copycore/blocklist/BlockListDecoder.h"
#include "copycore/threads/ThreadPool.h"

// The threads that inflate a compressed image: asked, or one a core (0: none
// beside the caller).
u32 restoreInflateWorkers(u32 asked);

// Puts what a stream's data holds into the buffer that is its sink: a block
// list through the decoder, the plain sectors of a raw stream block by block.
class RestoreFillJob : public PoolJob {
public:
    // With inflateWorkers, a block list's compressed entries are inflated on
    // that many threads ahead of the sink.
    static Ref<RestoreFillJob> create(u32 blockSize, u32 inflateWorkers = 0);
    void attach(const Ref<ImageStreamReader>& stream, bool raw, u64 blocks);
    void setSink(const Ref<BlockBufferPool>& sink);
    // The stream has given everything it holds.
    bool finished() const;
    // The data ended early or was refused: the stream cannot be restored.
    bool damaged() const { return broken; }

protected:
    void work() override;

private:
    RestoreFillJob(u32 blockSize, u32 inflateWorkers) : blockSize(blockSize), inflateWorkers(inflateWorkers) {}
    void fillRaw();
    void fillBlockList();
    u32 blockSize;
    u32 inflateWorkers;
    Ref<ImageStreamReader> stream;
    Ref<BlockBufferPool> sink;
    Ref<BlockSink> counter;  // counts what the decoder delivers to the sink
    Ref<BlockListDecoder> decoder;
    bool raw = false;
    bool dataEnded = false;
    bool broken = false;
    u64 nextRawBlock = 0;
    u64 expectedBlocks = 0;
    u64 delivered = 0;
    friend class CountingSink;
    std::vector<u8> carry;  // a raw block split between two pieces of data
};

// Walks the plan's items and hands out buffers of decoded blocks, one buffer
// ahead of the caller.
class RestoreReader : public virtual Object {
public:
    // memA and memB (sizeA and sizeB bytes) are the two halves the blocks are
    // decoded into; they must outlive the reader.
    RestoreReader(ImageRestoreTask* task, const Ref<ThreadPool>& pool, u32 blockSize, u8* memA, u32 sizeA, u8* memB,
                  u32 sizeB);
    ~RestoreReader() override;
    // Null at the end of the plan, and when the image turned out damaged
    // (the task then knows it).
    Ref<BlockBufferPool> nextBuffer();
    // The item the last buffer belongs to.
    const RestoreItem* currentItem() const { return cursor < task->items.size() ? &task->items[cursor] : nullptr; }
    // The current item's device view and relocation plan for target t.
    Ref<BlockDev> view(u32 t) const { return t < views.size() ? views[t] : nullptr; }
    Ref<TaggedOperation> plan(u32 t) const { return t < plans.size() ? plans[t] : nullptr; }
    // False (and the image marked damaged) for a run past the stream's end.
    bool acceptRun(u64 first, u32 count);
    bool ok() const { return image != nullptr && !failed; }

private:
    bool openItem();
    bool checkBuffer(const Ref<BlockBufferPool>& buffer);

    ImageRestoreTask* task;
    Ref<ImageFileReader> image;
    Ref<ThreadPool> pool;
    Ref<BlockBufferPool> bufferA, bufferB;
    u32 blockSize;
    size_t cursor = 0;
    Ref<RestoreFillJob> fill;
    bool fillPending = false;
    bool failed = false;
    bool writable;
    std::vector<Ref<BlockDev>> views;
    std::vector<Ref<TaggedOperation>> plans;
};
