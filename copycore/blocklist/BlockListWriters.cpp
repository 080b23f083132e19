#include "BlockListFormat.h"
#include "BlockListReaderBase.h"
#include "copycore/log/Logger.h"
#include "copycore/streams/ZlibFilters.h"
#include "platform/system/Mem.h"

namespace {

u32 roomOf(const Ref<MemOutStream>& out) { return out->capacity() - out->position(); }

bool putU32(const Ref<MemOutStream>& out, u32 v) {
    u8 b[4];
    putLE32(b, v);
    return out->write(b, 4) == 4;
}

class BlockListWriter : public BlockListReaderBase {
public:
    BlockListWriter(const Ref<BlockDev>& device, const Ref<AreaEnumerator>& areas, u64 blockOffset,
                    const Ref<PMem>& memory, u32 readErrorMode, const Ref<BlockListProgress>& progress)
        : BlockListReaderBase(device, areas, blockOffset, memory, readErrorMode, progress) {}
    ~BlockListWriter() override { stopReader(); }

    u32 fill(const Ref<MemOutStream>& out) override {
        if (!out) return 0;
        u32 startPos = out->position();
        u64 producedAtStart = produced;
        for (;;) {
            u32 room = roomOf(out);
            if (state == 0) {
                if (!next()) {
                    logAt(LOG_WARNING)->str("No block areas to store").endl();
                    state = 4;
                } else {
                    entry = currentEntry();
                    offsetInEntry = 0;
                    state = 1;
                }
            } else if (state == 1) {
                if (room < RAW_HEADER_BYTES) break;
                u8 h[RAW_HEADER_BYTES];
                makeRawHeader(h, entry.first);
                out->write(h, RAW_HEADER_BYTES);
                if (progress) progress->headerProduced(producedAtStart, entry.first);
                state = 2;
            } else if (state == 2) {
                if (room < 4) break;
                putU32(out, entry.blocks);
                state = 3;
            } else if (state == 3) {
                u64 total = u64(blockSize) * entry.blocks;
                u64 left = total - offsetInEntry;
                if (left > 0) {
                    if (room == 0) break;
                    u32 k = left < room ? u32(left) : room;
                    out->write(entry.data + offsetInEntry, k);
                    offsetInEntry += k;
                }
                if (offsetInEntry >= total) {
                    offsetInEntry = 0;
                    u64 follows = entry.first + entry.blocks;
                    if (next()) {
                        entry = currentEntry();
                        state = entry.first == follows ? 2 : 1;
                    } else {
                        state = 4;
                    }
                }
            } else if (state == 4) {
                if (room < RAW_HEADER_BYTES) break;
                u8 h[RAW_HEADER_BYTES];
                makeRawHeader(h, ALL_ONES64);
                out->write(h, RAW_HEADER_BYTES);
                state = 5;
            } else {
                break;
            }
        }
        u32 n = out->position() - startPos;
        produced += n;
        return n;
    }

private:
    u32 state = 0;
    u32 offsetInEntry = 0;
    u64 produced = 0;
    BufferEntry entry;
};

class CompressedBlockListWriter : public BlockListReaderBase {
public:
    CompressedBlockListWriter(const Ref<BlockDev>& device, const Ref<AreaEnumerator>& areas, u64 blockOffset,
                              const Ref<PMem>& memory, u32 readErrorMode, const Ref<BlockListProgress>& progress)
        : BlockListReaderBase(device, areas, blockOffset, memory, readErrorMode, progress),
          input(MemInStream::create()), compressed(MemOutStream::create(1 << 20)), deflater(DeflateFilter::create()) {}
    ~CompressedBlockListWriter() override { stopReader(); }

    u32 fill(const Ref<MemOutStream>& out) override {
        if (!out || !compressed) return 0;
        u32 startPos = out->position();
        u64 producedAtStart = produced;
        for (;;) {
            u32 room = roomOf(out);
            if (state == 0) {
                if (!next()) {
                    logAt(LOG_WARNING)->str("No block areas to store").endl();
                    state = 4;
                } else {
                    takeEntry();
                    state = 1;
                }
            } else if (state == 1) {
                if (room < COMPRESSED_HEADER_BYTES) break;
                u8 h[COMPRESSED_HEADER_BYTES];
                makeCompressedHeader(h, entry.first, entry.blocks);
                out->write(h, COMPRESSED_HEADER_BYTES);
                if (progress) progress->headerProduced(producedAtStart, entry.first);
                state = 3;
            } else if (state == 3) {
                if (room < 5) break;
                if (emitted >= compressed->position()) {
                    compressed->rewind();
                    emitted = 0;
                    bool ok;
                    if (input->remaining() == 0) {
                        ok = deflater->finish(compressed);
                        if (ok && compressed->position() == 0) {
                            // this entry's zlib stream is complete
                            if (next()) {
                                deflater->reset();
                                takeEntry();
                                state = 1;
                            } else {
                                state = 4;
                            }
                            continue;
                        }
                    } else {
                        ok = deflater->process(input, compressed, input->remaining());
                    }
                    if (!ok) {
                        logAt(LOG_FATAL)->str("Couldn't write compressed data to the destination writer").endl();
                        state = 5;
                        break;
                    }
                } else {
                    u32 left = compressed->position() - emitted;
                    u32 n = left < room - 4 ? left : room - 4;
                    putU32(out, n);
                    if (out->write(compressed->data() + emitted, n) < n) {
                        logAt(LOG_FATAL)->str("Couldn't write compressed data to the destination writer").endl();
                        state = 5;
                        break;
                    }
                    emitted += n;
                }
            } else if (state == 4) {
                if (room < RAW_HEADER_BYTES) break;
                u8 h[RAW_HEADER_BYTES];
                makeRawHeader(h, ALL_ONES64);
                out->write(h, RAW_HEADER_BYTES);
                state = 5;
            } else {
                break;
            }
        }
        u32 n = out->position() - startPos;
        produced += n;
        return n;
    }

private:
    void takeEntry() {
        entry = currentEntry();
        input->reset(entry.data, blockSize * entry.blocks);
        emitted = 0;
        compressed->rewind();
    }
    u32 state = 0;
    u64 produced = 0;
    BufferEntry entry;
    Ref<MemInStream> input;
    Ref<MemOutStream> compressed;
    Ref<DeflateFilter> deflater;
    u32 emitted = 0;
};

}  // namespace

Ref<BlockListSource> createBlockListWriter(const Ref<BlockDev>& device, const Ref<AreaEnumerator>& areas,
                                           u64 blockOffset, const Ref<PMem>& memory, u32 readErrorMode,
                                           bool compressed, const Ref<BlockListProgress>& progress) {
    if (!device || !areas || !memory || device->blockSize() == 0) return nullptr;
    if (memory->size() / device->blockSize() / 2 == 0) return nullptr;
    if (compressed)
        return Ref<BlockListSource>(
            new CompressedBlockListWriter(device, areas, blockOffset, memory, readErrorMode, progress));
    return Ref<BlockListSource>(new BlockListWriter(device, areas, blockOffset, memory, readErrorMode, progress));
}

Ref<ListAreaEnumerator> ListAreaEnumerator::create(const UnreadableList& list) {
    Ref<ListAreaEnumerator> e(new ListAreaEnumerator());
    e->ranges = list;
    return e;
}

bool ListAreaEnumerator::next(BlockArea* out) {
    if (!out) return false;
    if (pos >= ranges.size()) {
        *out = BlockArea::none();
        return false;
    }
    *out = BlockArea{ranges[pos].first, ranges[pos].last};
    ++pos;
    return true;
}

u64 ListAreaEnumerator::totalBlocks() const {
    u64 sum = 0;
    for (const UnreadableRange& r : ranges) sum += r.last - r.first + 1;
    return sum;
}
