// Steps on the boot sectors of the target's volumes: hidden sectors, the
// boot code's LBA jump, the CHS fields and a new volume serial.
#include "platform/blockdevsvc/RangeBlockDev.h"
#include "copycore/fs/FSAnalyzer.h"
#include "copycore/log/Logger.h"
#include "ntfsdrv/NtfsBootSector.h"
#include "copycore/mbrhelper/MbrHelperImpl.h"
#include "platform/ondisk/FATBootSector.h"

namespace {
// Changes block 0 of the target's volumes, one kind of change per public step. forPartitions picks
// the volumes, onPartition keeps the old block and calls onVolume, and onVolume makes the change.
// When that succeeds, followNtfsCopy carries the new block to the NTFS copy, which it can
// recognise only by the old block saved beforehand. A failure on one volume does not stop the
// others.
constexpr u32 NOP4 = 0x90909090;
constexpr u32 MAX_SERIAL = 64;

// A range test: whatever type constants lie between FS_FAT12 and FS_NTFS pass too, so their order
// matters.
bool isFatOrNtfs(s32 t) { return t >= FS_FAT12 && t <= FS_NTFS; }

s32 detectType(const Ref<Partition>& part) {
    Ref<RangeBlockDev> view = createRangeBlockDev(part, false, 0, ALL_ONES64);
    Ref<FSAnalyzer> fs = view ? FSAnalyzer::detect(view) : nullptr;
    return fs ? fs->getType() : FS_UNKNOWN;
}

// The copy of an NTFS boot sector behind the volume follows the changed one,
// so that a repair from it does not bring back the old values. Only a block
// that still held the old boot sector is taken for that copy.
void followNtfsCopy(const Ref<Partition>& part, const std::vector<u8>& old) {
    Ref<RangeBlockDev> view = createRangeBlockDev(part, true, 0, ALL_ONES64);
    Ref<FSAnalyzer> fs = view ? FSAnalyzer::detect(view) : nullptr;
    if (!fs || fs->getType() != FS_NTFS || old.size() < 512) return;
    // The copy lies at the volume's sector count, as the boot sector gives it.
    u64 at = NtfsBootSector::totalSectorsOf(old.data(), u32(old.size()));
    // Block numbers count from 0, so a sector count of 204799 puts the copy at block 204799, and
    // the view must have at least 204800 blocks.
    if (at == 0 || at >= view->blockCount()) return;
    std::vector<u8> copy(old.size(), 0), now(old.size(), 0);
    if (view->read(at, 1, copy.data()) != 1 || copy != old) return;
    // Block 0 is read again rather than handed over, because a new serial is written by the
    // analyzer and the bytes are not known here. If it did not change, the copy is already right.
    if (view->read(0, 1, now.data()) != 1 || now == old) return;
    if (view->write(at, 1, now.data()) != 1) logAt(LOG_WARNING)->str("Boot sector copy not written").endl();
}

const char* stepName(int step) {
    // Indexed by the value of BootStep, so the names must stay in the order of its values.
    static const char* names[] = {"adjustBSOffset", "patchLBA", "adjustBSCHS", "changeTargetVolumeID"};
    return names[step];
}
}

bool MBRHelperImpl::adjustBSOffset() { return forPartitions(BootStep::OFFSET); }
bool MBRHelperImpl::patchLBA() { return forPartitions(BootStep::LBA); }
bool MBRHelperImpl::adjustBSCHS() { return forPartitions(BootStep::CHS); }
bool MBRHelperImpl::changeTargetVolumeID() { return forPartitions(BootStep::SERIAL); }

bool MBRHelperImpl::forPartitions(BootStep step) {
    logAt(LOG_INFO)->str(stepName(int(step))).endl();
    if (targetPartition) return onPartition(step, targetPartition);
    bool any = false;
    u32 count = targetDisk->partitionCount();
    for (u32 i = 0; i < count; ++i) {
        Ref<Partition> part = targetDisk->getPartition(i);
        if (!part) continue;
        if (step == BootStep::CHS && !part->isPrimary() && !part->isLogical()) continue;
        if (onPartition(step, part)) any = true;
    }
    // True when at least one volume was changed; volumes that were refused show up in the log at
    // most.
    return any;
}

bool MBRHelperImpl::onPartition(BootStep step, const Ref<Partition>& part) {
    if (!part) return false;
    u32 size = part->blockSize();
    std::vector<u8> old(size >= 512 && size <= MBR_MAX_BLOCK_SIZE ? size : 0, 0);
    // Must come before onVolume, which overwrites this block. If the read fails or the block size
    // is out of range, the step still runs but the copy is left alone.
    bool readOld = !old.empty() && part->read(0, 1, old.data()) == 1;
    bool done = onVolume(step, part);
    if (done && readOld) followNtfsCopy(part, old);
    return done;
}

bool MBRHelperImpl::onVolume(BootStep step, const Ref<Partition>& part) {
    if (step == BootStep::SERIAL) {
        std::vector<u8> mbr(targetDisk->blockSize() >= 512 && targetDisk->blockSize() <= MBR_MAX_BLOCK_SIZE
                                ? targetDisk->blockSize()
                                : 512,
                            0);
        if (targetDisk->read(0, 1, mbr.data()) == 1)
            logAt(LOG_INFO)
                ->str("Changing volume ID to ")
                .hex()
                .num(getLE32(&mbr[PartitionEntry::DISK_SIGNATURE_OFFSET]))
                .dec()
                .endl();
        Ref<RangeBlockDev> view = createRangeBlockDev(part, true, 0, ALL_ONES64);
        Ref<FSAnalyzer> fs = view ? FSAnalyzer::detect(view) : nullptr;
        u32 n = fs ? fs->getSerialSize() : 0;
        // A volume that was not recognised gives 0 here, and the upper bound keeps the draws
        // inside the serial buffer.
        if (n == 0 || n > MAX_SERIAL) return false;
        u8 serial[MAX_SERIAL];
        for (u32 i = 0; i < n; ++i) serial[i] = u8(drawBounded(0xFF));
        return fs->setSerial(serial, n);
    }
    u32 bs = part->blockSize();
    if (bs < 512 || bs > MBR_MAX_BLOCK_SIZE || part->blockCount() == 0) return false;
    // The LBA step skips detection because it goes by the bytes of the boot code alone; the other
    // two write fields that have their meaning just in FAT and NTFS boot sectors.
    s32 type = step == BootStep::LBA ? FS_UNKNOWN : detectType(part);
    if (step != BootStep::LBA && !isFatOrNtfs(type)) return false;
    if (step == BootStep::CHS && !geometry.isSet()) {
        logAt(LOG_WARNING)->str("target CHS layout not set").endl();
        return false;
    }
    std::vector<u8> boot(bs, 0);
    if (part->read(0, 1, boot.data()) != 1) {
        logAt(LOG_ERROR)->str("Boot sector not readable").endl();
        return false;
    }
    switch (step) {
    // The field counts the sectors before the volume. A partition starting at 2048 gets 2048,
    // stored low byte first as 00 08 00 00.
    case BootStep::OFFSET: putLE32(&boot[FATBootSector::HIDDEN_SECTORS], part->entry().start); break;
    case BootStep::LBA:
        // Without the expected jump nothing is written. A sector patched earlier holds four NOP
        // instructions here, so a second run returns false for it.
        if (getLE32(&boot[FATBootSector::BOOT_CODE_LBA_JUMP]) != FATBootSector::LBA_JUMP_BYTES) return false;
        putLE32(&boot[FATBootSector::BOOT_CODE_LBA_JUMP], NOP4);
        break;
    case BootStep::CHS:
        // Both fields are 16 bits wide: 63 sectors and 255 heads are stored as 3F 00 and FF 00.
        putLE16(&boot[FATBootSector::SECTORS_PER_TRACK], u16(geometry.sectorsPerTrack));
        putLE16(&boot[FATBootSector::HEADS], u16(geometry.heads));
        break;
    case BootStep::SERIAL: return false;
    }
    if (part->write(0, 1, boot.data()) != 1) {
        logAt(LOG_ERROR)->str("Boot sector not written").endl();
        return false;
    }
    return true;
}
