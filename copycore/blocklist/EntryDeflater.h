#pragma once
#include "copycore/streams/MemStreams.h"
#include "copycore/threads/ThreadPool.h"

// Output room of every deflate call of a compressed entry. What one call
// gives becomes the entry's next chunks, so the room is part of the format.
constexpr u32 DEFLATE_PIECE_BYTES = 1 << 20;

// Whether deflate cannot shorten the bytes, so that they are stored: both
// the values and the steps from each byte to the next spread evenly over the
// 256 values (a sum of squared counts within 3 % of even). Random bytes lie
// about 0.4 % above even; text and programs lie far beyond, and so do counters and other regular patterns (their steps
// repeat) and random stretches that repeat within 4 KiB (their values come
// in multiples). Integer sums, so every run decides alike; fewer than 4 KiB
// are never taken for incompressible.
bool looksIncompressible(const u8* data, u32 length);

// The zlib stream of one compressed block-list entry, made by the same
// deflate calls whether they run one at a time while the stream is emitted
// (step) or all at once on a worker ahead of it (the job's work), so both
// ways give the same pieces.
class EntryDeflater : public PoolJob {
public:
    static Ref<EntryDeflater> create();

    // A new stream over data the caller keeps until the stream has ended.
    virtual void start(const u8* data, u32 length) = 0;
    // The same over a copy of its own: the caller may reuse data at once.
    virtual void startCopy(const u8* data, u32 length) = 0;
    // One deflate call into out's room (DEFLATE_PIECE_BYTES); false when zlib
    // fails. *ended: the stream had ended before, and nothing was written.
    virtual bool step(const Ref<MemOutStream>& out, bool* ended) = 0;

    // After the work: the pieces in order, and whether the step after the
    // last of them failed.
    virtual u32 pieceCount() = 0;
    virtual const u8* piece(u32 index, u32* length) = 0;
    virtual bool failed() = 0;
    // The work stops at its next step: for an owner that is going away.
    virtual void cancel() = 0;
};
