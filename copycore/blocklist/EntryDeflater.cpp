#include "EntryDeflater.h"
#include <atomic>
#include <vector>
#include <zlib.h>
#include "copycore/streams/ZlibFilters.h"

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
        return bytes.data() + pieces[index].offset;
    }
    bool failed() override { return stepFailed; }
    void cancel() override { cancelled.store(true); }

protected:
    void work() override {
        pieces.clear();
        stepFailed = false;
        size_t used = 0;
        // room for what the entry can deflate to and one call's window, taken
        // at once: grown step by step, the vector would double past it
        size_t most = compressBound(uLong(input->remaining())) + DEFLATE_PIECE_BYTES;
        if (bytes.capacity() < most) bytes.reserve(most);
        while (!cancelled.load()) {
            // grown, never shrunk: a reused job zeroes no memory again
            if (bytes.size() < used + DEFLATE_PIECE_BYTES) bytes.resize(used + DEFLATE_PIECE_BYTES);
            window->reset(bytes.data() + used, DEFLATE_PIECE_BYTES);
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

private:
    struct Piece {
        size_t offset;
        u32 length;
    };
    Ref<MemInStream> input;
    Ref<MemOutStream> window;
    Ref<DeflateFilter> deflater;
    std::vector<u8> copy;
    std::vector<u8> bytes;
    std::vector<Piece> pieces;
    bool stepFailed = false;
    std::atomic<bool> cancelled{false};
};

}  // namespace

Ref<EntryDeflater> EntryDeflater::create() { return Ref<EntryDeflater>(new EntryDeflaterImpl()); }
