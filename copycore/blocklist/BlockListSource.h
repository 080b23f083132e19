#pragma once
#include <vector>
#include "copycore/areas/BlockArea.h"
#include "copycore/streams/MemStreams.h"
#include "platform/blockdevsvc/BlockDev.h"
#include "platform/system/PMem.h"

// A range of device blocks that could not be read.
struct UnreadableRange {
    u64 first;
    u64 last;
    u64 tag;
};
typedef std::vector<UnreadableRange> UnreadableList;

// Told of every block-list header as it is produced.
class BlockListProgress : public virtual Object {
public:
    // bytes: what the stream had produced when the fill that emits the header began.
    virtual void headerProduced(u64 bytes, u64 firstBlock) = 0;
    virtual void other(u64, u64) {}
};

// A block-list stream read from a source device, piece by piece.
class BlockListSource : public InStrm {
public:
    // Appends the next bytes of the stream to out, as many as fit; 0 once complete.
    virtual u32 fill(const Ref<MemOutStream>& out) = 0;
    virtual u64 blocksRead() = 0;
    virtual u64 highestBlockRead() = 0;
    virtual u64 blocksUnreadable() = 0;
    virtual UnreadableList unreadableAreas() = 0;
};

// readErrorMode 0: a failing read is split in halves down to single blocks,
// whose contents stay zero; 1: the whole failed range is listed and the entry
// holds the blocks read before the failure. memory is a PMem attached to the
// device as its shared buffer, or a window on one; it is split in two buffers.
// Null when the memory cannot hold one block per buffer. A compressed list
// deflates its entries on that many threads of its own (compressors) ahead of the
// stream (ALL_ONES32: one per core the process may use but one, none on a
// single core) or, with 0, each on the calling thread as it is emitted; the
// stream is the same byte for byte.
Ref<BlockListSource> createBlockListWriter(const Ref<BlockDev>& device, const Ref<AreaEnumerator>& areas,
                                           u64 blockOffset, const Ref<PMem>& memory, u32 readErrorMode, bool compressed,
                                           const Ref<BlockListProgress>& progress, u32 compressors = ALL_ONES32);

// The areas of an unreadable list, for reading them a second time.
class ListAreaEnumerator : public AreaEnumerator {
public:
    static Ref<ListAreaEnumerator> create(const UnreadableList& list);
    bool next(BlockArea* out) override;
    void reset(bool) override { pos = 0; }
    u32 getMergeGap() override { return 0; }
    void setMergeGap(u32) override {}
    u64 totalBlocks() const;

private:
    ListAreaEnumerator() = default;
    UnreadableList ranges;
    size_t pos = 0;
};
