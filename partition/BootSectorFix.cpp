// Boot-sector fields that must follow the partition's place and size.
#include <vector>
#include "ModelEnv.h"
#include "PartitionImpl.h"
#include "PartitionLog.h"
#include "platform/ondisk/FATBootSector.h"

bool PartitionImpl::fixBootSector(bool size, bool patchCode) {
    u32 bs = blockSize();
    if (bs > diskmodel::MAX_BLOCK_SIZE) return false;
    std::vector<u8> buf(bs < diskmodel::MIN_SECTOR_BUFFER ? diskmodel::MIN_SECTOR_BUFFER : bs, 0);
    // A boot sector that did not read must not be replaced by a made-up one.
    if (read(0, 1, buf.data()) != 1) {
        partitionLog()->str("Boot sector not readable, not changed").endl();
        return false;
    }
    putLE32(buf.data() + FATBootSector::HIDDEN_SECTORS, start);
    if (size) {
        // The 16-bit field only holds counts below 65536; larger ones live in the 32-bit field alone.
        putLE16(buf.data() + FATBootSector::TOTAL_SECTORS_16, bcount < 0x10000 ? u16(bcount) : 0);
        putLE32(buf.data() + FATBootSector::TOTAL_SECTORS_32, u32(bcount));
    }
    if (patchCode && getLE32(buf.data() + FATBootSector::BOOT_CODE_LBA_JUMP) == FATBootSector::LBA_JUMP_BYTES) {
        partitionLog()->str("Changing the boot sector: use enhanced Interrupts only!").endl();
        Mem::fill(buf.data() + FATBootSector::BOOT_CODE_LBA_JUMP, 4, 0x90);
    }
    return write(0, 1, buf.data()) == 1;
}

bool PartitionImpl::fixHiddenSectors(u64, bool patchCode) { return fixBootSector(false, patchCode); }

bool PartitionImpl::fixBootSectorSize(u64, bool patchCode) { return fixBootSector(true, patchCode); }
