#pragma once
#include "copycore/blocklist/BlockListDecoder.h"
#include "copycore/blocklist/BlockListSource.h"
#include "copycore/streams/Filters.h"
#include "copycore/threads/ThreadPool.h"

// The imaging tasks' stream steps, each run directly or on the pool and then
// waited for. The owner sets a job's inputs before each run and reads its
// results only after the wait.

// Reads the next piece of a block-list stream into the buffer.
class ReadJob : public PoolJob {
public:
    static Ref<ReadJob> create(const Ref<BlockListSource>& source) { return Ref<ReadJob>(new ReadJob(source)); }
    void setBuffer(const Ref<MemOutStream>& b) { buffer = b; }

    u32 filled = 0;

protected:
    void work() override;

private:
    explicit ReadJob(const Ref<BlockListSource>& source) : source(source) {}
    Ref<MemOutStream> buffer;
    Ref<BlockListSource> source;
};

// Writes length bytes from data into a stream writer; a length of 0 is the
// writer's end-of-data signal.
class WriteJob : public PoolJob {
public:
    static Ref<WriteJob> create(const Ref<OutFilter>& writer) { return Ref<WriteJob>(new WriteJob(writer)); }

    u32 written = 0;
    const u8* data = nullptr;
    u32 length = 0;
    u8 failed = 0;

protected:
    void work() override;

private:
    explicit WriteJob(const Ref<OutFilter>& writer) : writer(writer) {}
    Ref<OutFilter> writer;
};

// Hands what the reader has ready to the decoder and consumes what it took.
class DecodeJob : public PoolJob {
public:
    static Ref<DecodeJob> create(const Ref<BlockListDecoder>& decoder) {
        return Ref<DecodeJob>(new DecodeJob(decoder));
    }
    void setSink(const Ref<BlockSink>& sink);
    // A new stream: the decoder starts afresh.
    void attachReader(const Ref<InFilter>& reader);

    u32 consumed = 0;

protected:
    void work() override;

private:
    explicit DecodeJob(const Ref<BlockListDecoder>& decoder) : decoder(decoder) {}
    Ref<BlockListDecoder> decoder;
    Ref<InFilter> reader;
};
