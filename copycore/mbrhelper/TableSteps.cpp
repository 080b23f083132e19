// Steps on the partition table: type byte, shrunk sector count, CHS values.
#include "copycore/log/Logger.h"
#include "copycore/mbrhelper/MbrHelperImpl.h"
#include "ntfsdrv/NtfsBootSector.h"

namespace {

// Edits single fields of partition table entries on the target disk. The steps share one pattern:
// readTableSector fetches the whole sector and the place of the entry, the step changes a few
// bytes, and writeTableSector puts the sector back. Reading afresh each time keeps what an earlier
// step wrote. The type and size steps need a target partition, while the CHS step refuses one and
// goes through the partitions of the whole disk.
bool isPseudoType(u8 t) {
    return t == Partition::TYPE_GAP || t == Partition::TYPE_WHOLE_DISK || t == Partition::TYPE_SUPERFLOPPY;
}
}

bool MBRHelperImpl::readTableSector(const Ref<Partition>& part, std::vector<u8>* sector, u32* entryOffset) {
    u32 bs = targetDisk->blockSize();
    // The MBR entries and their signature lie in the first 512 bytes, so a smaller block could not
    // hold them.
    if (bs < 512 || bs > MBR_MAX_BLOCK_SIZE) return false;
    u32 index = part->ptIndex();
    u64 location = part->ptLocation();
    // A table sector has four entries of 16 bytes from byte 446 on, so index 2 lies at 478.
    if (index > 3 || location >= targetDisk->blockCount()) return false;
    sector->assign(bs, 0);
    if (targetDisk->read(location, 1, sector->data()) != 1) {
        logAt(LOG_ERROR)->str("Partition table sector not readable").endl();
        return false;
    }
    *entryOffset = PartitionEntry::TABLE_OFFSET + PartitionEntry::SIZE * index;
    return true;
}

// The sector must be the full block that readTableSector gave for the same partition, as it
// replaces everything at that location.
bool MBRHelperImpl::writeTableSector(const Ref<Partition>& part, const std::vector<u8>& sector) {
    if (targetDisk->write(part->ptLocation(), 1, sector.data()) == 1) return true;
    logAt(LOG_ERROR)->str("Partition table sector not written").endl();
    return false;
}

bool MBRHelperImpl::adjustPartitionType(u32 type) {
    logAt(LOG_INFO)->str("adjustPartitionType; type: ").hex().num(type).dec().endl();
    if (!targetPartition || type > 0xFF) return false;
    std::vector<u8> sector;
    u32 at = 0;
    if (!readTableSector(targetPartition, &sector, &at)) return false;
    sector[at + PartitionEntry::TYPE_OFFSET] = u8(type);
    return writeTableSector(targetPartition, sector);
}

bool MBRHelperImpl::resizePartition(u64 newSize) {
    logAt(LOG_INFO)->str("MBRHelperImpl::resizePartition: ").hex().num(newSize).dec().endl();
    if (!targetPartition || newSize > 0xFFFFFFFFull || newSize == 0) return false;
    // Only shrinking is done; an equal size also returns false and writes nothing.
    if (newSize >= targetPartition->entry().count) return false;
    std::vector<u8> sector;
    u32 at = 0;
    if (!readTableSector(targetPartition, &sector, &at)) return false;
    putLE32(&sector[at + PartitionEntry::COUNT_OFFSET], u32(newSize));
    // When either condition fails, only the sector count changes and the CHS end keeps its old
    // value.
    if (geometry.isSet() && targetDisk->blockCount() < 0x1000000) {
        // The table holds absolute sectors in the MBR and EBR-relative ones in
        // logical entries; CHS values count from the drive's start.
        u32 start = targetPartition->entry().start;
        // The end is the last sector inside the partition: start 2048 and size 1000 give 3047.
        PartitionEntry::encodeChs(u32(start + newSize - 1), geometry.heads, geometry.sectorsPerTrack,
                                  &sector[at + PartitionEntry::CHS_END_OFFSET]);
    }
    if (!writeTableSector(targetPartition, sector)) return false;
    u32 bs = targetPartition->blockSize();
    // The new size is on the disk by now, so a boot sector that cannot be buffered or read does
    // not make the step fail; only a failed write of the NTFS copy does.
    if (bs < 512 || bs > MBR_MAX_BLOCK_SIZE) return true;
    std::vector<u8> boot(bs, 0);
    if (targetPartition->read(0, 1, boot.data()) != 1) return true;
    // The copy of an NTFS boot sector belongs in the last sector of the shrunk partition.
    if (NtfsBootSector::hasNtfsName(boot.data(), u32(boot.size()))) {
        // Blocks count from the partition's start, so a size of 1000 writes block 999.
        if (targetPartition->write(newSize - 1, 1, boot.data()) != 1) {
            logAt(LOG_ERROR)->str("NTFS boot sector copy not written").endl();
            return false;
        }
    }
    return true;
}

bool MBRHelperImpl::adjustMBRCHS() {
    logAt(LOG_INFO)->str("adjustMBRCHS").endl();
    if (targetPartition) return false;
    if (!geometry.isSet()) {
        logAt(LOG_WARNING)->str("target CHS not set").endl();
        return false;
    }
    u32 count = targetDisk->partitionCount();
    // Each partition has its own read and write, so an error leaves the ones before it already
    // changed, while entries sharing a sector keep each other's edits.
    for (u32 i = 0; i < count; ++i) {
        Ref<Partition> part = targetDisk->getPartition(i);
        // Synthetic and pseudo partitions are passed over, so no table entry is rewritten for
        // them.
        if (!part || part->isSynthetic() || isPseudoType(part->entry().type)) continue;
        std::vector<u8> sector;
        u32 at = 0;
        if (!readTableSector(part, &sector, &at)) return false;
        if (!PartitionEntry::hasSignature(sector.data())) {
            logAt(LOG_WARNING)->str("Invalid partition table").endl();
            return false;
        }
        if (part->ptBase() >= 0xFFFFFFFFull) {
            logAt(LOG_ERROR)->str("part->ptBase() too large").endl();
            return false;
        }
        // The entry copy already holds the absolute start, also for a logical
        // partition, so no further offset is added.
        part->fillChs(geometry.cylinders, geometry.heads, geometry.sectorsPerTrack, 0);
        PartitionEntry e = part->entry();
        // Only the six CHS bytes go into the sector. Copying the whole entry would put the
        // absolute start over the relative one that a logical partition's table holds.
        Mem::copy(e.chsStart, &sector[at + PartitionEntry::CHS_START_OFFSET], 3);
        Mem::copy(e.chsEnd, &sector[at + PartitionEntry::CHS_END_OFFSET], 3);
        if (!writeTableSector(part, sector)) return false;
    }
    return true;
}
