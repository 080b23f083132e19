#include "InflateQueue.h"
#include <deque>
#include <vector>
#include <zlib.h>
#include "copycore/threads/ThreadPool.h"

namespace {

// A writer's entry is one read buffer, a few MiB at most; far larger is damage.
constexpr u64 MAX_ENTRY_BYTES = 0x10000000;
// Inflated bytes held for delivery, beyond the oldest entry: a few entries
// per worker, and a restore's memory stays small.
constexpr u64 IN_FLIGHT_BYTES = 0x1000000;
// zlib expands at most about 1032 times; a longer claim cannot be met.
constexpr u64 MAX_EXPANSION = 1040;

// What an entry that is only checked inflates through, piece by piece.
constexpr u32 CHECK_PIECE_BYTES = 0x40000;

// One compressed entry: its zlib bytes, and what a worker inflated them to.
class InflateEntry : public PoolJob {
public:
    InflateEntry(u64 first, u64 blocks, u32 blockBytes, bool keep)
        : first(first), blocks(blocks), blockBytes(blockBytes), keep(keep) {}
    // Taken again for another entry: its memory stays, so that a restore does
    // not fetch and clear fresh pages for every entry.
    void restart(u64 newFirst, u64 newBlocks) {
        first = newFirst;
        blocks = newBlocks;
        packed.clear();
        good = waited = false;
        handed = 0;
    }

    u64 first;
    u64 blocks;
    u32 blockBytes;
    bool keep;  // the inflated blocks stay for delivery
    std::vector<u8> packed;
    Ref<MemOutStream> out;
    bool good = false;    // inflated to exactly its blocks
    bool waited = false;  // its completion was taken
    u64 handed = 0;       // blocks the sink has taken

protected:
    void work() override {
        u64 want = blocks * blockBytes;
        if (want > u64(packed.size()) * MAX_EXPANSION + 0x1000) return;
        // one byte of spare room (or more, in memory taken again) tells a
        // stream that expands too far
        u64 room = keep || want < CHECK_PIECE_BYTES ? want + 1 : CHECK_PIECE_BYTES;
        if (out && out->capacity() >= room) out->rewind();
        else out = MemOutStream::create(u32(room));
        Ref<MemInStream> in = MemInStream::create(packed.data(), u32(packed.size()));
        Ref<InflateFilter> z = InflateFilter::create();
        if (!out || !z) return;
        u64 passed = 0;  // bytes inflated through the piece before what it holds now
        // bounded: each round takes input or gives output, or the loop ends
        for (;;) {
            if (!keep && out->room() == 0) {
                passed += out->position();
                out->rewind();
            }
            u32 inBefore = in->position(), outBefore = out->position();
            if (!z->process(in, out, in->remaining())) return;
            if (in->position() == inBefore && out->position() == outBefore) break;
            if (passed + out->position() > want) return;
        }
        // bytes after the stream's end, or a stream cut short (its check value
        // missing), are damage as well
        u64 before = passed + out->position();
        if (in->remaining() != 0 || before != want || !z->finish(out)) return;
        good = passed + out->position() == want;
    }
};

class InflateQueueImpl : public InflateQueue {
public:
    InflateQueueImpl(const Ref<ThreadPool>& pool, u32 workers, u32 blockBytes, bool keep)
        : pool(pool), maxEntries(4 * workers), blockBytes(blockBytes), keep(keep), view(MemInStream::create()) {}
    ~InflateQueueImpl() override {
        clear();
        pool->shutdown();
    }

    bool open(u64 first, u64 blocks) override {
        if (blocks * blockBytes > MAX_ENTRY_BYTES) return false;
        if (!spare.empty()) {
            gathering = spare.back();
            spare.pop_back();
            gathering->restart(first, blocks);
        } else {
            gathering = Ref<InflateEntry>(new InflateEntry(first, blocks, blockBytes, keep));
        }
        limit = compressBound(uLong(blocks * blockBytes)) + 0x1000;
        return true;
    }

    bool append(const u8* data, u32 n) override {
        if (!gathering || u64(gathering->packed.size()) + n > limit) return false;
        gathering->packed.insert(gathering->packed.end(), data, data + n);
        return true;
    }

    void close() override {
        if (!gathering) return;
        entries.push_back(gathering);
        inFlight += gathering->blocks * blockBytes;
        pool->add(gathering);
        gathering = nullptr;
    }

    bool hasRoom(u64 blocks) const override {
        if (entries.empty()) return true;
        return entries.size() < maxEntries && inFlight + blocks * blockBytes <= IN_FLIGHT_BYTES;
    }

    bool empty() const override { return entries.empty(); }

    Delivery deliverOldest(const Ref<BlockSink>& sink, bool wait) override {
        if (entries.empty()) return DELIVERED;
        const Ref<InflateEntry>& e = entries.front();
        if (!e->waited) {
            if (wait) e->waitDone();
            else if (!e->waitDone(0)) return NOT_READY;
            e->waited = true;
        }
        if (!e->good) return DAMAGED;
        while (keep && e->handed < e->blocks) {
            view->reset(e->out->data() + e->handed * blockBytes, blockBytes);
            if (!sink->writeBlock(e->first + e->handed, view)) return STOPPED;
            e->handed += 1;
        }
        inFlight -= e->blocks * blockBytes;
        if (spare.size() < maxEntries) spare.push_back(e);
        entries.pop_front();
        return DELIVERED;
    }

    void clear() override {
        for (const Ref<InflateEntry>& e : entries)
            if (!e->waited) e->waitDone();
        entries.clear();
        inFlight = 0;
        gathering = nullptr;
    }

private:
    Ref<ThreadPool> pool;
    u32 maxEntries;
    u32 blockBytes;
    bool keep;
    Ref<MemInStream> view;
    std::deque<Ref<InflateEntry>> entries;  // oldest first, each with a worker or done
    u64 inFlight = 0;
    Ref<InflateEntry> gathering;
    std::vector<Ref<InflateEntry>> spare;  // delivered, their memory kept for the next entries
    u64 limit = 0;                         // zlib bytes the gathered entry may have
};

}  // namespace

Ref<InflateQueue> InflateQueue::create(u32 workers, u32 blockBytes, bool keepOutput) {
    if (workers == 0 || blockBytes == 0) return nullptr;
    Ref<ThreadPool> pool = ThreadPool::create(workers);
    if (!pool) return nullptr;
    return Ref<InflateQueue>(new InflateQueueImpl(pool, workers, blockBytes, keepOutput));
}
