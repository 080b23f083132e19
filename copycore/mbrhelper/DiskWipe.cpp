// Wiping a target's structures so that it is no longer taken for a copy:
// boot sectors, their copies and the partition table.
#include <vector>
#include "platform/blockdevsvc/RangeBlockDev.h"
#include "copycore/fs/FSAnalyzer.h"
#include "copycore/log/Logger.h"
#include "copycore/mbrhelper/MbrHelperImpl.h"
#include "copycore/source/SourceDevices.h"
#include "ntfsdrv/NtfsBootSector.h"

namespace {
// Overwrites with zeros the blocks by which a drive or volume is recognised.
// annihilateDiskStructures chooses between one partition, a drive without partitions and a
// partitioned drive; wipeDevice detects the file system while it is still readable, and wipeVolume
// clears the blocks that type needs. Write failures are logged and the wipe goes on.
// removeMediaDirect is separate and touches a single block.
constexpr u32 ZERO_BLOCKS = 256;
constexpr u32 GPT_BLOCKS = 34;
constexpr u32 FAT32_BACKUP_SECTOR = 0x32;
constexpr u32 FAT32_DEFAULT_BACKUP = 6;

// Cuts the range at the device's end: 34 blocks from 90 on a device of 100 become 10. zeros must
// hold n blocks, so n may not exceed ZERO_BLOCKS.
void zeroAt(const Ref<BlockDev>& dev, u64 lba, u32 n, const std::vector<u8>& zeros) {
    u64 count = dev->blockCount();
    if (lba >= count) return;
    if (n > count - lba) n = u32(count - lba);
    if (dev->write(lba, n, zeros.data()) != n)
        logAt(LOG_ERROR)->str("Wipe: blocks not written at ").hex().num(lba).dec().endl();
}

void wipeVolume(const Ref<BlockDev>& volume, const Ref<FSAnalyzer>& fs, const std::vector<u8>& zeros) {
    s32 type = fs ? fs->getType() : FS_UNKNOWN;
    switch (type) {
    case FS_FAT12:
    case FS_FAT16: zeroAt(volume, 0, 1, zeros); break;
    case FS_FAT32: {
        std::vector<u8> boot(volume->blockSize(), 0);
        if (volume->read(0, 1, boot.data()) == 1) {
            // The boot sector names its backup's place, so it is read first and cleared last. The
            // usual place is cleared as well, in case the field is unreadable or points elsewhere.
            u16 b = getLE16(&boot[FAT32_BACKUP_SECTOR]);
            if (b < volume->blockCount()) zeroAt(volume, b, 1, zeros);
        }
        zeroAt(volume, FAT32_DEFAULT_BACKUP, 1, zeros);
        zeroAt(volume, 0, 1, zeros);
        break;
    }
    case FS_NTFS: {
        // The copy of the boot sector lies at the volume's sector count, one
        // block before the count that includes it.
        std::vector<u8> boot(volume->blockSize(), 0);
        // Worked out before block 0 is cleared, as the sector count stands there. 0 means it is
        // not known.
        u64 copy =
            volume->read(0, 1, boot.data()) == 1 ? NtfsBootSector::totalSectorsOf(boot.data(), u32(boot.size())) : 0;
        zeroAt(volume, 0, 1, zeros);
        u32 total = u32(fs->getTotalBlocks());
        logAt(LOG_INFO)->str("(uword)fs->getTotalBlocks()").str(": ").hex().num(total).dec().endl();
        zeroAt(volume, total, 1, zeros);
        // Taken when the boot sector and the analyzer disagree about where the copy lies;
        // otherwise it is already cleared.
        if (copy != 0 && copy != total) zeroAt(volume, copy, 1, zeros);
        break;
    }
    default: zeroAt(volume, 0, ZERO_BLOCKS, zeros); break;
    }
}

void wipeDevice(const Ref<BlockDev>& dev, const std::vector<u8>& zeros) {
    Ref<RangeBlockDev> view = createRangeBlockDev(dev, true, 0, ALL_ONES64);
    if (view) wipeVolume(view, FSAnalyzer::detect(view), zeros);
}
}

void MbrHelper::annihilateDiskStructures(const Ref<Medium>& medium) {
    if (!medium || !medium->device) return;
    Ref<Disk> disk = Disk::create(medium->device, String::create(""));
    if (!disk) return;
    u32 bs = disk->blockSize();
    if (bs < 512 || bs > MBR_MAX_BLOCK_SIZE) return;
    std::vector<u8> zeros(size_t(ZERO_BLOCKS) * bs, 0);
    if (medium->offset != ALL_ONES64) {
        // A partition medium: its own volume only, never the drive's table
        // or the GPT areas at the drive's end.
        Ref<Partition> part = findPartitionStartingAt(disk, medium->offset);
        if (!part) {
            logAt(LOG_WARNING)->str("Wipe: the partition was not found, nothing done").endl();
            return;
        }
        wipeDevice(part, zeros);
        return;
    }
    u32 count = disk->partitionCount();
    if (count == 0) {
        // Without partitions the drive is treated as one volume. Each case of wipeVolume clears
        // block 0, so the table's place needs no step of its own.
        wipeDevice(disk, zeros);
        return;
    }
    // The volumes go before the table that describes where they lie.
    for (u32 i = 0; i < count; ++i)
        if (Ref<Partition> part = disk->getPartition(i)) wipeDevice(part, zeros);
    Ref<Partition> first = disk->getPartition(0);
    if (first && first->entry().type == 0xEE) {
        zeroAt(disk, 0, GPT_BLOCKS, zeros);
        // On a drive of 1000 blocks this clears 966 to 999, after 0 to 33 above. The test keeps
        // the subtraction from wrapping on a drive of fewer than 34 blocks.
        if (disk->blockCount() >= GPT_BLOCKS) zeroAt(disk, disk->blockCount() - GPT_BLOCKS, GPT_BLOCKS, zeros);
    } else {
        zeroAt(disk, 0, 1, zeros);
    }
}

bool MbrHelper::removeMediaDirect(const Ref<Medium>& medium) {
    // An offset of all ones stands for the whole drive; a partition medium is refused, because
    // block 3 below is counted from the start of the device.
    if (!medium || !medium->device || medium->offset != ALL_ONES64) return false;
    u32 bs = medium->device->blockSize();
    if (bs == 0 || bs > MBR_MAX_BLOCK_SIZE || medium->device->blockCount() <= 3) return false;
    std::vector<u8> zeros(bs, 0);
    return medium->device->write(3, 1, zeros.data()) == 1;
}
