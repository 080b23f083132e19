#pragma once
#include <vector>
#include "copycore/blocklist/BlockListSource.h"

// With GentleRead a stream's closing header is held back until the stream is
// known to be whole: the careful pass appends its own list in its place, so
// that a decoder meets the recovered blocks before the end of the stream.
class TailHoldingSource : public BlockListSource {
public:
    static constexpr u32 DIRECT_ROOM = 0x1000;
    // hold: the bytes of the closing header, far below DIRECT_ROOM
    TailHoldingSource(const Ref<BlockListSource>& inner, u32 hold) : inner(inner), hold(hold) {}
    u32 fill(const Ref<MemOutStream>& out) override;
    u64 blocksRead() override { return inner->blocksRead(); }
    u64 highestBlockRead() override { return inner->highestBlockRead(); }
    u64 blocksUnreadable() override { return inner->blocksUnreadable(); }
    UnreadableList unreadableAreas() override { return inner->unreadableAreas(); }
    u32 read(void* dst, u32 n) override;
    // The tail was dropped: the stream's list is still open.
    bool leftOpen() const { return done && !released; }

private:
    u32 fillDirect(const Ref<MemOutStream>& out);
    bool isEndHeader() const;
    Ref<BlockListSource> inner;
    u32 hold;
    std::vector<u8> held;
    // what a small read left of a fill of our own
    Ref<MemOutStream> spare;
    u32 sparePos = 0;
    bool done = false, released = false;
};
