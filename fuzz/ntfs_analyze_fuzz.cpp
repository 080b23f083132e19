// Bytes as a volume: probe and analyse it read-only and walk the used areas.
#include <cstdlib>
#include "copycore/fs/ntfs/NTFSAnalyzer.h"
#include "copycore/log/Logger.h"
#include "platform/blockdevsvc/MemBlockDev.h"
#include "platform/system/Mem.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool quiet = (setLogLevel(0), true);
    (void)quiet;
    if (size > (8u << 20)) return 0;
    FSProbeInfo info;
    NTFSAnalyzer::probe(data, u32(size), &info);
    // A partial last block counts as a whole one: 1025 bytes give three blocks.
    u64 blocks = (size + 511) / 512;
    if (blocks == 0) return 0;
    Ref<MemBlockDev> dev = MemBlockDev::create(blocks);
    Mem::copy(data, dev->data(), size);
    Ref<FSAnalyzer> a = NTFSAnalyzer::create(dev);
    if (!a) return 0;
    a->getTotalBlocks();
    a->getFreeBlocks();
    a->getLabel();
    u8 serial[8];
    a->getSerial(serial, 8);
    u64 minimum, upper, ceiling;
    a->getResizeLimits(&minimum, &upper, &ceiling);
    for (bool used : {true, false}) {
        a->reset(used);
        BlockArea area;
        u64 n = 0;
        while (a->next(&area)) {
            // Besides the range check, n bounds the walk, so an iterator that never ends aborts
            // instead of hanging. With two blocks the fifth area aborts. Order and overlap between
            // areas are not checked here.
            if (area.first > area.last || area.last >= blocks || ++n > blocks + 2) abort();
        }
    }
    return 0;
}
