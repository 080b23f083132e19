#pragma once
#include "BlockListDecoder.h"

// Compressed entries of a block list, each gathered whole and inflated on a
// worker thread of the queue's own, handed to a sink in the order they were
// gathered. The image is untrusted: an entry's blocks and its zlib bytes are
// bounded, and an entry that does not inflate to exactly its blocks is damage.
class InflateQueue : public virtual Object {
public:
    enum Delivery : u32 { DELIVERED = 0, NOT_READY = 1, STOPPED = 2, DAMAGED = 3 };
    // Null without workers or with a block size of 0, or when no thread starts.
    // Without keepOutput an entry is only checked: inflated through a small
    // piece of memory, and delivering it hands no blocks on.
    static Ref<InflateQueue> create(u32 workers, u32 blockBytes, bool keepOutput = true);
    // Starts gathering an entry; false past the largest entry a writer makes.
    virtual bool open(u64 first, u64 blocks) = 0;
    // More of the open entry's zlib bytes; false past what its blocks can
    // compress to.
    virtual bool append(const u8* data, u32 n) = 0;
    // The open entry goes to a worker.
    virtual void close() = 0;
    // An entry of that many blocks may go in flight beside those queued.
    virtual bool hasRoom(u64 blocks) const = 0;
    virtual bool empty() const = 0;
    // Hands the oldest entry's blocks to the sink (none to a queue that keeps
    // no output), first waiting for its inflation when wait is true; a sink
    // that stops gets the rest next time.
    virtual Delivery deliverOldest(const Ref<BlockSink>& sink, bool wait) = 0;
    // Drops every entry, once none is being inflated any more.
    virtual void clear() = 0;
};
