#include "EntryDeflater.h"
#include <atomic>
#include <memory>
#include <vector>
#include <zlib.h>
#include "copycore/streams/ZlibFilters.h"
#include "platform/system/Mem.h"

namespace {

// Input is stored or compressed piece by piece, by what each piece's bytes
// look like: deflate takes as long over random bytes as over anything else
// and gains nothing there.
constexpr u32 SAMPLE_BYTES = 0x10000;

// Whether a sum of squared counts over the 256 values lies within 3 % of
// what n evenly spread values give (n * n / 256).
bool evenlySpread(const u32 (&a)[256], const u32 (&b)[256], u32 n) {
    u64 squares = 0;
    for (u32 v = 0; v < 256; ++v) {
        u64 c = u64(a[v]) + b[v];
        squares += c * c;
    }
    return squares * 100 <= u64(n) * n / 256 * 103;
}

}  // namespace

bool looksIncompressible(const u8* p, u32 n) {
    if (n < 0x1000) return false;
    // two tables each, so that neighbouring bytes do not wait on one counter
    u32 values[2][256] = {}, steps[2][256] = {};
    u32 i = 1;
    values[0][p[0]]++;
    for (; i + 2 <= n; i += 2) {
        values[1][p[i]]++;
        values[0][p[i + 1]]++;
        steps[1][u8(p[i] - p[i - 1])]++;
        steps[0][u8(p[i + 1] - p[i])]++;
    }
    for (; i < n; ++i) {
        values[1][p[i]]++;
        steps[1][u8(p[i] - p[i - 1])]++;
    }
    return evenlySpread(values[0], values[1], n) && evenlySpread(steps[0], steps[1], n - 1);
}

namespace {

class EntryDeflaterImpl : public EntryDeflater {
public:
    EntryDeflaterImpl()
        : input(MemInStream::create()), window(MemOutStream::create()), deflater(DeflateFilter::create()) {}

    void start(const u8* data, u32 length) override {
        deflater->reset();
        input->reset(data, length);
        cancelled.store(false);
        // a reset keeps the last level; a stream starts at the format's own
        deflater->setLevel(1, nullptr);
        level = 1;
        sampleLeft = 0;
    }
    void startCopy(const u8* data, u32 length) override {
        copy.assign(data, data + length);
        start(copy.data(), length);
    }
    bool step(const Ref<MemOutStream>& out, bool* ended) override {
        *ended = false;
        if (input->remaining() > 0) return deflateInput(out);
        u32 before = out->position();
        if (!deflater->finish(out)) return false;
        *ended = out->position() == before;
        return true;
    }

    u32 pieceCount() override { return u32(pieces.size()); }
    const u8* piece(u32 index, u32* length) override {
        *length = pieces[index].length;
        return bytes.get() + pieces[index].offset;
    }
    bool failed() override { return stepFailed; }
    void cancel() override { cancelled.store(true); }

protected:
    void work() override {
        pieces.clear();
        stepFailed = false;
        // the entry's stream and one call's room past it. The memory stays
        // with the job for its next entry, as the entry's copy does: memory
        // taken fresh costs a page fault and a cleared page for every 4 KiB,
        // about as long as deflate takes over stored data.
        size_t need = compressBound(uLong(input->remaining())) + DEFLATE_PIECE_BYTES;
        if (!bytes || capacity < need) {
            bytes.reset(new u8[need]);
            capacity = need;
        }
        deflateAll();
        input->reset(nullptr, 0);
    }

private:
    // Input into out's room, each piece at its level, until the room is full
    // or the input is taken.
    bool deflateInput(const Ref<MemOutStream>& out) {
        u32 start = out->position();
        // bounded: each round takes input or output room, or ends
        while (input->remaining() > 0 && out->room() > 0) {
            if (sampleLeft == 0) {
                sampleLeft = input->remaining() < SAMPLE_BYTES ? input->remaining() : SAMPLE_BYTES;
                wanted = looksIncompressible(input->current(), sampleLeft) ? 0 : 1;
            }
            if (wanted != level) {
                // a room too full for the change takes it in the next call;
                // an untouched one refused means the stream failed
                if (!deflater->setLevel(wanted, out)) return out->position() != start;
                level = wanted;
            }
            u32 inBefore = input->position(), outBefore = out->position();
            if (!deflater->process(input, out, sampleLeft)) return false;
            sampleLeft -= input->position() - inBefore;
            if (input->position() == inBefore && out->position() == outBefore) break;
        }
        return true;
    }

    void deflateAll() {
        size_t used = 0;
        while (!cancelled.load()) {
            // zlib's bound holds for its default settings only: beyond it, the room grows
            if (used + DEFLATE_PIECE_BYTES > capacity) {
                std::unique_ptr<u8[]> more(new u8[used + 2 * DEFLATE_PIECE_BYTES]);
                Mem::copy(bytes.get(), more.get(), used);
                bytes = std::move(more);
                capacity = used + 2 * DEFLATE_PIECE_BYTES;
            }
            window->reset(bytes.get() + used, DEFLATE_PIECE_BYTES);
            bool ended = false;
            if (!step(window, &ended)) {
                stepFailed = true;
                return;
            }
            if (ended) return;
            pieces.push_back(Piece{used, window->position()});
            used += window->position();
        }
        stepFailed = true;
    }

    struct Piece {
        size_t offset;
        u32 length;
    };
    Ref<MemInStream> input;
    Ref<MemOutStream> window;
    Ref<DeflateFilter> deflater;
    std::vector<u8> copy;
    std::unique_ptr<u8[]> bytes;
    size_t capacity = 0;
    std::vector<Piece> pieces;
    bool stepFailed = false;
    std::atomic<bool> cancelled{false};
    int level = 1;       // the deflater's level now
    int wanted = 1;      // the level of the piece being taken
    u32 sampleLeft = 0;  // bytes of that piece not yet taken
};

}  // namespace

Ref<EntryDeflater> EntryDeflater::create() { return Ref<EntryDeflater>(new EntryDeflaterImpl()); }
