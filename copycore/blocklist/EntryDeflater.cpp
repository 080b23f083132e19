#include "EntryDeflater.h"
#include <atomic>
#include <memory>
#include <vector>
#include <zlib.h>
#include "copycore/streams/ZlibFilters.h"
#include "platform/system/Mem.h"

namespace {

class EntryDeflaterImpl : public EntryDeflater {
public:
    EntryDeflaterImpl()
        : input(MemInStream::create()), window(MemOutStream::create()), deflater(DeflateFilter::create()) {}

    void start(const u8* data, u32 length) override {
        deflater->reset();
        input->reset(data, length);
        cancelled.store(false);
    }
    void startCopy(const u8* data, u32 length) override {
        copy.assign(data, data + length);
        start(copy.data(), length);
    }
    bool step(const Ref<MemOutStream>& out, bool* ended) override {
        *ended = false;
        if (input->remaining() > 0) return deflater->process(input, out, input->remaining());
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
        // the entry's stream and one call's room past it, taken fresh: only
        // the pages deflate fills count, and a job that waits to be emitted
        // holds its stream alone
        capacity = compressBound(uLong(input->remaining())) + DEFLATE_PIECE_BYTES;
        bytes.reset(new u8[capacity]);
        deflateAll();
        // the entry's copy is done with
        input->reset(nullptr, 0);
        std::vector<u8>().swap(copy);
    }

private:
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
};

}  // namespace

Ref<EntryDeflater> EntryDeflater::create() { return Ref<EntryDeflater>(new EntryDeflaterImpl()); }
