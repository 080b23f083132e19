// Bytes as NTFS mapping pairs: the first four give the cluster limit, the
// rest are decoded. Any bytes must be decoded or refused without an
// over-read; what decodes must come back the same when encoded again, in
// both sparse forms.
#include "ntfsdrv/MappingPairs.h"
#include "platform/system/Mem.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4 || size > 0x10000) return 0;
    u64 limit = u64(getLE32(data)) << (data[0] & 0x1F);
    DecodedPairs d = decodeMappingPairs(data + 4, u32(size - 4), limit);
    if (!d.ok()) return 0;
    for (bool atLcn : {false, true}) {
        std::vector<u8> e = encodeMappingPairs(d.runs, atLcn);
        DecodedPairs back = decodeMappingPairs(e.data(), u32(e.size()), limit);
        if (!back.ok() || !back.terminated || back.runs != d.runs || back.clusters != d.clusters) __builtin_trap();
    }
    return 0;
}
