// Boot-sector fields that must follow the partition's place and size.
#include <vector>
#include "ModelEnv.h"
#include "PartitionImpl.h"
#include "platform/textio/StdIO.h"

namespace {
constexpr u32 BPB_TOTAL_SECTORS_16 = 0x13;
constexpr u32 BPB_HIDDEN_SECTORS = 0x1C;
constexpr u32 BPB_TOTAL_SECTORS_32 = 0x20;
constexpr u32 BOOT_CODE_JUMP = 0xD9;
constexpr u32 JUMP_BYTES = 0x003A820F;  // 0F 82 3A 00: a near conditional jump of the boot code
}

bool PartitionImpl::fixBootSector(bool size, bool patchCode) {
    u32 bs = blockSize();
    if (bs > diskmodel::MAX_BLOCK_SIZE) return false;
    std::vector<u8> buf(bs < diskmodel::MIN_SECTOR_BUFFER ? diskmodel::MIN_SECTOR_BUFFER : bs, 0);
    // A boot sector that did not read must not be replaced by a made-up one.
    if (read(0, 1, buf.data()) != 1) {
        StdIO::out()->str("Boot sector not readable, not changed").endl();
        return false;
    }
    putLE32(buf.data() + BPB_HIDDEN_SECTORS, start);
    if (size) {
        // The 16-bit field only holds counts below 65536; larger ones live in the 32-bit field alone.
        putLE16(buf.data() + BPB_TOTAL_SECTORS_16, bcount < 0x10000 ? u16(bcount) : 0);
        putLE32(buf.data() + BPB_TOTAL_SECTORS_32, u32(bcount));
    }
    if (patchCode && getLE32(buf.data() + BOOT_CODE_JUMP) == JUMP_BYTES) {
        StdIO::out()->str("Changing the boot sector: use enhanced Interrupts only!").endl();
        Mem::fill(buf.data() + BOOT_CODE_JUMP, 4, 0x90);
    }
    return write(0, 1, buf.data()) == 1;
}

bool PartitionImpl::fixHiddenSectors(u64, bool patchCode) { return fixBootSector(false, patchCode); }

bool PartitionImpl::fixBootSectorSize(u64, bool patchCode) { return fixBootSector(true, patchCode); }
