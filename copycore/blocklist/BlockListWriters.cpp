#include <algorithm>
#include "BlockListFormat.h"
#include "BlockListReaderBase.h"
#include "EntryDeflater.h"
#include "copycore/log/Logger.h"
#include "platform/system/Mem.h"

namespace {

u32 roomOf(const Ref<MemOutStream>& out) { return out->capacity() - out->position(); }

bool putU32(const Ref<MemOutStream>& out, u32 v) {
    u8 b[4];
    putLE32(b, v);
    return out->write(b, 4) == 4;
}

// The list's end, a raw header for block all ones; false while out lacks the room.
bool putEndHeader(const Ref<MemOutStream>& out) {
    if (roomOf(out) < RAW_HEADER_BYTES) return false;
    u8 h[RAW_HEADER_BYTES];
    makeRawHeader(h, ALL_ONES64);
    out->write(h, RAW_HEADER_BYTES);
    return true;
}

// The walk both writers share: the steps of an entry are the writer's own;
// the list's end, and what one fill produced, are the same for both.
class ListWriterBase : public BlockListReaderBase {
public:
    using BlockListReaderBase::BlockListReaderBase;

    u32 fill(const Ref<MemOutStream>& out) override {
        if (!out || !canFill()) return 0;
        u32 startPos = out->position();
        u64 producedAtStart = produced;
        for (;;) {
            if (state == END) {
                if (!putEndHeader(out)) break;
                state = DONE;
            } else if (state == DONE || !step(out, producedAtStart)) {
                break;
            }
        }
        u32 n = out->position() - startPos;
        produced += n;
        return n;
    }

protected:
    // The states past an entry's own: the end header is due, then all is done.
    static constexpr u32 END = 4;
    static constexpr u32 DONE = 5;
    virtual bool canFill() { return true; }
    // One step of the current state; false when out lacks the room or the
    // writer stops. producedAtStart: the bytes before this fill.
    virtual bool step(const Ref<MemOutStream>& out, u64 producedAtStart) = 0;

    u32 state = 0;

private:
    u64 produced = 0;
};

class BlockListWriter : public ListWriterBase {
public:
    BlockListWriter(const Ref<BlockDev>& device, const Ref<AreaEnumerator>& areas, u64 blockOffset,
                    const Ref<PMem>& memory, u32 readErrorMode, const Ref<BlockListProgress>& progress)
        : ListWriterBase(device, areas, blockOffset, memory, readErrorMode, progress) {}
    ~BlockListWriter() override { stopReader(); }

protected:
    bool step(const Ref<MemOutStream>& out, u64 producedAtStart) override {
        u32 room = roomOf(out);
        if (state == 0) {
            if (!next()) {
                logAt(LOG_WARNING)->str("No block areas to store").endl();
                state = END;
            } else {
                entry = currentEntry();
                offsetInEntry = 0;
                state = 1;
            }
        } else if (state == 1) {
            if (room < RAW_HEADER_BYTES) return false;
            u8 h[RAW_HEADER_BYTES];
            makeRawHeader(h, entry.first);
            out->write(h, RAW_HEADER_BYTES);
            if (progress) progress->headerProduced(producedAtStart, entry.first);
            state = 2;
        } else if (state == 2) {
            if (room < 4) return false;
            putU32(out, entry.blocks);
            state = 3;
        } else if (state == 3) {
            u64 total = u64(blockSize) * entry.blocks;
            u64 left = total - offsetInEntry;
            if (left > 0) {
                if (room == 0) return false;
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
                    state = END;
                }
            }
        } else {
            return false;
        }
        return true;
    }

private:
    u32 offsetInEntry = 0;
    BufferEntry entry;
};

// Every entry is a zlib stream of its own, so entries deflate on workers of
// the writer's own ahead of the stream; they are emitted in order, with the
// same pieces as when each is deflated here as it is emitted (no workers).
class CompressedBlockListWriter : public ListWriterBase {
public:
    CompressedBlockListWriter(const Ref<BlockDev>& device, const Ref<AreaEnumerator>& areas, u64 blockOffset,
                              const Ref<PMem>& memory, u32 readErrorMode, const Ref<BlockListProgress>& progress,
                              u32 compressors)
        : ListWriterBase(device, areas, blockOffset, memory, readErrorMode, progress),
          compressed(MemOutStream::create(DEFLATE_PIECE_BYTES)),
          deflater(EntryDeflater::create()) {
        if (compressors == 0 || !usable()) return;
        // a few entries per worker: a job keeps its zlib state, the memory of
        // its entry's copy and that of its stream (for data that does not
        // shrink, the entry and a little more) from one entry to the next
        u64 entryBytes = u64(blockSize) * (memory->size() / blockSize / 2);
        u64 streamBytes = entryBytes + entryBytes / 256 + 0x1000;
        u64 jobBytes = entryBytes + streamBytes + DEFLATER_BYTES;
        u64 byMemory = LOOK_AHEAD_BYTES / jobBytes;
        aheadLimit = u32(std::min<u64>(u64(compressors) * 2, std::max<u64>(byMemory, 2)));
        pool = ThreadPool::create(std::min(compressors, aheadLimit));
    }
    ~CompressedBlockListWriter() override {
        // queued jobs skip their work, so the wait is for the running ones alone;
        // the jobs own their entries' copies, so the reader may stop after them
        for (const Ahead& a : ahead) a.job->cancel();
        for (const Ahead& a : ahead) a.job->waitDone();
        ahead.clear();
        if (pool) pool->shutdown();
        stopReader();
    }

protected:
    bool canFill() override { return bool(compressed); }
    bool step(const Ref<MemOutStream>& out, u64 producedAtStart) override {
        u32 room = roomOf(out);
        if (state == 0) {
            if (!takeEntry()) {
                logAt(LOG_WARNING)->str("No block areas to store").endl();
                state = END;
            } else {
                state = 1;
            }
        } else if (state == 1) {
            if (room < COMPRESSED_HEADER_BYTES) return false;
            u8 h[COMPRESSED_HEADER_BYTES];
            makeCompressedHeader(h, entry.first, entry.blocks);
            out->write(h, COMPRESSED_HEADER_BYTES);
            if (progress) progress->headerProduced(producedAtStart, entry.first);
            state = 3;
        } else if (state == 3) {
            if (room < 5) return false;
            if (emitted >= pieceLength) {
                bool ended = false;
                if (!nextPiece(&ended)) {
                    logAt(LOG_FATAL)->str("Couldn't write compressed data to the destination writer").endl();
                    state = DONE;
                    return false;
                }
                // this entry's zlib stream is complete
                if (ended) state = takeEntry() ? 1 : END;
            } else {
                u32 left = pieceLength - emitted;
                u32 n = left < room - 4 ? left : room - 4;
                putU32(out, n);
                if (out->write(piece + emitted, n) < n) {
                    logAt(LOG_FATAL)->str("Couldn't write compressed data to the destination writer").endl();
                    state = DONE;
                    return false;
                }
                emitted += n;
            }
        } else {
            return false;
        }
        return true;
    }

private:
    // What the jobs ahead may hold, whatever the source's size: enough to keep
    // the workers busy, and small enough that an image takes little memory.
    static constexpr u64 LOOK_AHEAD_BYTES = 36ull << 20;
    // zlib's deflate state at level 1 with a 32 KiB window and memLevel 9, rounded up
    static constexpr u64 DEFLATER_BYTES = 0x80000;
    struct Ahead {
        BufferEntry entry;
        Ref<EntryDeflater> job;
    };

    // The next entry, false after the last.
    bool takeEntry() {
        piece = nullptr;
        pieceLength = emitted = 0;
        if (!pool) {
            if (!next()) return false;
            entry = currentEntry();
            deflater->start(entry.data, blockSize * entry.blocks);
            return true;
        }
        if (current) spare.push_back(current);
        current = nullptr;
        pieceIndex = 0;
        lookAhead();
        if (ahead.empty()) return false;
        entry = ahead.front().entry;
        current = ahead.front().job;
        ahead.pop_front();
        lookAhead();
        current->waitDone();
        return true;
    }
    // Keeps the workers fed: the reader's buffer is reused on its next turn,
    // so every job takes a copy of its entry.
    void lookAhead() {
        while (!readerDone && ahead.size() < aheadLimit) {
            if (!next()) {
                readerDone = true;
                return;
            }
            Ahead a;
            a.entry = currentEntry();
            if (!spare.empty()) {
                a.job = spare.back();
                spare.pop_back();
            } else {
                a.job = EntryDeflater::create();
            }
            a.job->startCopy(a.entry.data, blockSize * a.entry.blocks);
            a.entry.data = nullptr;
            pool->add(a.job);
            ahead.push_back(a);
        }
    }
    // The output of the entry's next deflate call into piece.
    bool nextPiece(bool* ended) {
        emitted = 0;
        if (!pool) {
            compressed->rewind();
            bool ok = deflater->step(compressed, ended);
            piece = compressed->data();
            pieceLength = compressed->position();
            return ok;
        }
        pieceLength = 0;
        *ended = false;
        if (pieceIndex < current->pieceCount()) {
            piece = current->piece(pieceIndex++, &pieceLength);
            return true;
        }
        if (current->failed()) return false;
        *ended = true;
        return true;
    }

    BufferEntry entry;
    Ref<MemOutStream> compressed;
    Ref<EntryDeflater> deflater;
    const u8* piece = nullptr;
    u32 pieceLength = 0;
    u32 emitted = 0;

    Ref<ThreadPool> pool;
    u32 aheadLimit = 0;
    std::deque<Ahead> ahead;
    std::vector<Ref<EntryDeflater>> spare;
    Ref<EntryDeflater> current;
    u32 pieceIndex = 0;
    bool readerDone = false;
};

u32 defaultCompressors() {
    // one core left to the reader and the stream's owner
    u32 cores = usableCores();
    if (cores <= 1) return 0;
    return std::min<u32>(cores - 1, 32);
}

}  // namespace

Ref<BlockListSource> createBlockListWriter(const Ref<BlockDev>& device, const Ref<AreaEnumerator>& areas,
                                           u64 blockOffset, const Ref<PMem>& memory, u32 readErrorMode, bool compressed,
                                           const Ref<BlockListProgress>& progress, u32 compressors) {
    if (!device || !areas || !memory || device->blockSize() == 0) return nullptr;
    if (memory->size() / device->blockSize() / 2 == 0) return nullptr;
    if (compressors == ALL_ONES32) compressors = defaultCompressors();
    if (compressed)
        return Ref<BlockListSource>(
            new CompressedBlockListWriter(device, areas, blockOffset, memory, readErrorMode, progress, compressors));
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
