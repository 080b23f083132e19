// A block list from an image, fed to the decoder in pieces: any bytes must be
// decoded or refused, never an over-read, a huge allocation or a hang. The
// first byte chooses the piece size and whether entries inflate on worker
// threads; the sink stops now and then, so that decoding also resumes where
// it stopped.
#include "copycore/blocklist/BlockListDecoder.h"
#include "copycore/log/Logger.h"

namespace {

class StoppingSink : public BlockSink {
public:
    bool writeBlock(u64, const Ref<InStrm>& data) override {
        if (++calls % 5 == 0) return false;
        u8 b[512];
        if (data->read(b, sizeof b) != sizeof b) __builtin_trap();
        return true;
    }
    u32 blockSize() override { return 512; }
    u32 calls = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool quiet = setLogLevel(0);
    (void)quiet;
    if (size < 1 || size > 0x100000) return 0;
    u32 piece = u32(data[0] >> 1) * 7 + 1;
    Ref<StoppingSink> sink(new StoppingSink());
    Ref<BlockListDecoder> decoder = BlockListDecoder::create(sink, data[0] & 1 ? 2 : 0);
    const uint8_t* p = data + 1;
    u32 left = u32(size - 1);
    while (left > 0 && !decoder->atEnd()) {
        u32 n = left < piece ? left : piece;
        u32 before = sink->calls;
        u32 k = decoder->write(p, n);
        if (k > n) __builtin_trap();
        // the sink takes four blocks of five: a write that offers it none and takes nothing met damaged data
        if (k == 0 && sink->calls == before) break;
        p += k;
        left -= k;
    }
    return 0;
}
