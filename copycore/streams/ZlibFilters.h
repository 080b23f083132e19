#pragma once
#include "copycore/streams/MemStreams.h"

// One zlib stream worked buffer to buffer: input from a MemInStream, output
// into a MemOutStream, each advanced by what zlib consumed and produced.
class BufferFilter : public virtual Object {
public:
    // One step without flushing on at most maxIn unread input bytes.
    virtual bool process(const Ref<MemInStream>& in, const Ref<MemOutStream>& out, u32 maxIn) = 0;
    // One step with no further input and the filter's flush mode.
    virtual bool finish(const Ref<MemOutStream>& out) = 0;
    // Back to the initial state: the next data starts a new zlib stream.
    virtual void reset() = 0;
};

// Compresses: level 1, zlib wrapper, window bits 15, memory level 9.
class DeflateFilter : public BufferFilter {
public:
    static Ref<DeflateFilter> create();
    // The level for the input that follows (0 stores, 1 compresses). What
    // was taken at the old level is first ended as a block into out; false
    // when out has no room for it yet (the old level stays) or the stream failed.
    virtual bool setLevel(int level, const Ref<MemOutStream>& out) = 0;
};

// Decompresses a zlib stream; finish flushes with a sync flush.
class InflateFilter : public BufferFilter {
public:
    static Ref<InflateFilter> create();
};
