// Bytes as a volume: probe, analyse, walk every used area.
#include <cstddef>
#include <cstdint>
#include "copycore/fs/ext/EXT2FileSystem.h"
#include "copycore/log/Logger.h"
#include "platform/blockdevsvc/MemBlockDev.h"
#include "platform/system/Mem.h"

// Builds an in-memory device from the input, then walks its areas twice through one analyzer,
// trapping on a malformed area. The probe sees the raw bytes first, even when the input is empty.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool quiet = (setLogLevel(0), true);
    (void)quiet;
    if (size > (8u << 20)) return 0;
    FSProbeInfo info;
    EXT2FileSystem::probe(data, u32(size), &info);
    // Rounds up, so 513 bytes give two sectors.
    u64 sectors = (size + 511) / 512;
    if (sectors == 0) return 0;
    Ref<MemBlockDev> dev = MemBlockDev::create(sectors, 512);
    // Mem::copy takes the source first, the reverse of memcpy.
    Mem::copy(data, dev->data(), size);
    Ref<FSAnalyzer> fs = EXT2FileSystem::create(dev);
    if (!fs) return 0;
    u64 total = fs->getTotalBlocks(), last = 0;
    bool first = true;
    for (u32 gap : {0u, 256u}) {
        fs->setMergeGap(gap);
        fs->reset(true);
        BlockArea a;
        for (u32 n = 0; n < 1000000 && fs->next(&a); ++n) {
            // Areas ascend, do not overlap and stay inside the volume.
            if (a.last < a.first || a.last >= total || (!first && a.first <= last)) __builtin_trap();
            last = a.last;
            first = false;
        }
        // The next pass starts from the beginning again, so its first area must not be compared
        // with the previous pass's last.
        first = true;
    }
    fs->reset(false);
    BlockArea a;
    fs->next(&a);
    u64 mn, up, ceil;
    fs->getResizeLimits(&mn, &up, &ceil);
    fs->getLabel();
    return 0;
}
