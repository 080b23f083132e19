#pragma once
#include <deque>
#include "BlockListSource.h"
#include "platform/system/Thd.h"

// One filled buffer passed from the read-ahead thread to the writer.
struct BufferEntry {
    u8* data = nullptr;
    u32 blocks = 0;
    u64 first = 0;
    u32 offset = 0;
    u8 last = 0;
};

// The read-ahead side of both writers: a thread reads the areas into two
// halves of the transfer memory while the writer turns the other half into bytes.
class BlockListReaderBase : public BlockListSource {
public:
    u64 blocksRead() override { return nRead; }
    u64 highestBlockRead() override { return highest; }
    u64 blocksUnreadable() override { return nUnreadable; }
    UnreadableList unreadableAreas() override;
    // read: fill over the caller's bytes.
    u32 read(void* dst, u32 n) override;
    ~BlockListReaderBase() override;

protected:
    BlockListReaderBase(const Ref<BlockDev>& device, const Ref<AreaEnumerator>& areas, u64 blockOffset,
                        const Ref<PMem>& memory, u32 readErrorMode, const Ref<BlockListProgress>& progress);
    bool usable() const { return blocksPerBuffer > 0; }
    // Hands over the next filled buffer; false when there is none.
    bool next();
    BufferEntry currentEntry();
    void stopReader();

    u32 blockSize;
    Ref<BlockListProgress> progress;

private:
    void readAhead();
    u32 readRange(u64 start, u32 count, u32 bufferOffset);
    void addUnreadable(u64 first, u64 last);

    Ref<BlockDev> device;
    Ref<AreaEnumerator> areas;
    u64 blockOffset;
    Ref<PMem> memory;
    u32 readErrorMode;
    u32 blocksPerBuffer = 0;
    BlockArea current = BlockArea::none();
    Ref<Mon> monitor;
    Ref<Sem> filled;
    Ref<Sem> freeBuffers;
    Ref<Thd> thread;
    std::deque<BufferEntry> ready;
    std::vector<BufferEntry> freeList;
    u64 nRead = 0, highest = 0, nUnreadable = 0;
    UnreadableList unreadable;
    Ref<MemOutStream> readTarget;
};
