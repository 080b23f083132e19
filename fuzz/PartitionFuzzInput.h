#pragma once
// The bytes become a drive in memory; it is opened as a Disk (full discovery),
// discovered once more quickly, dumped, and every partition is named, has its
// CHS values and boot sector fixed and is read through.
#include <cstdint>
#include <vector>
#include "partition/Partition.h"
#include "platform/blockdevsvc/MemBlockDev.h"
#include "platform/system/Stream.h"
#include "platform/system/Sys.h"
#include "platform/textio/StdIO.h"

namespace {
class NullOutStrm : public OutStrm {
public:
    u32 write(const void*, u32 n) override { return n; }
};

constexpr size_t MIN_BLOCKS = 8;
constexpr size_t MAX_BLOCKS = 2048;  // 1 MiB

void fuzzPartitionDiscovery(const uint8_t* data, size_t size) {
    static bool quiet = [] {
        StdIO::setOut(Ref<OutStrm>(new NullOutStrm()));
        return true;
    }();
    (void)quiet;
    if (size == 0) return;
    // The first byte (boot code, never read as a table) picks hosted or not and
    // the drive's name, and so its bus kind.
    u8 mode = data[0];
    size_t blocks = (size + 511) / 512;
    if (blocks < MIN_BLOCKS) blocks = MIN_BLOCKS;
    if (blocks > MAX_BLOCKS) blocks = MAX_BLOCKS;
    Ref<MemBlockDev> dev = MemBlockDev::create(blocks);
    Mem::copy(data, dev->data(), size < blocks * 512 ? size : blocks * 512);
    Sys::setInfo(Sys::INFO_HOSTED, mode & 1);
    static const char* names[] = {"IDE000", "SCSI00", "USBEHCI0BD10", "AHCI000"};
    Ref<Disk> disk = Disk::create(dev, String::create(names[(mode >> 1) & 3]));
    if (!disk) return;
    for (bool quick : {false, true}) {
        if (quick) disk->partitionDiscover(true);
        disk->dumpPartitions();
        DiskGeometry g = disk->getGeometry();
        u8 block[512];
        for (u32 i = 0; i < disk->partitionCount(); ++i) {
            Ref<Partition> p = disk->getPartition(i);
            if (!p) continue;
            p->typeName();
            p->name();
            p->overlaps(disk->getPartition(0));
            p->fillChs(0, g.heads, g.sectorsPerTrack, mode);
            p->fixBootSectorSize(0, (mode & 0x10) != 0);
            u64 n = p->blockCount();
            if (n) p->read(n - 1, 4, block);
        }
    }
}
}
