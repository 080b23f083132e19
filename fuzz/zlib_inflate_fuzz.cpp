// Compressed block data from an image through the inflate filter, in chunks
// and through a small output buffer, as the block-list decoder drives it.
#include <vector>
#include "copycore/log/Logger.h"
#include "copycore/streams/ZlibFilters.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool quiet = setLogLevel(0);
    (void)quiet;
    if (size < 1 || size > 0x100000) return 0;
    static Ref<InflateFilter> filter = InflateFilter::create();
    filter->reset();
    // The first byte picks the chunk size.
    u32 chunk = 1 + data[0] * 37u;
    Ref<MemInStream> in = MemInStream::create(data + 1, u32(size - 1));
    std::vector<u8> buf(4096);
    Ref<MemOutStream> out = MemOutStream::create();
    u64 produced = 0;
    for (int steps = 0; steps < 100000; ++steps) {
        out->reset(buf.data(), u32(buf.size()));
        u32 before = in->position();
        if (!filter->process(in, out, chunk)) break;
        produced += out->position();
        // Stop when nothing moves any more, or the output grows without bound.
        if (out->position() == 0 && in->position() == before) break;
        if (produced > (64u << 20)) break;
    }
    out->reset(buf.data(), u32(buf.size()));
    filter->finish(out);
    return 0;
}
