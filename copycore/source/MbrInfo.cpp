/*
 * Turns a raw block 0 into an MbrInfo that owns copies of the disk signature and the used table
 * entries.
 */
#include "MbrInfo.h"
#include "platform/system/Mem.h"
#include "platform/ondisk/PartitionEntry.h"

Ref<MbrInfo> MbrInfo::create(const u8* block, u32 bytes) {
    Ref<MbrInfo> m(new MbrInfo());
    // The length is tested before the mark, so hasSignature is not handed a short buffer.
    if (!block || bytes < PartitionEntry::SECTOR_BYTES || !PartitionEntry::hasSignature(block)) return m;
    m->valid = true;
    m->signature = getLE32(block + PartitionEntry::DISK_SIGNATURE_OFFSET);
    for (u32 slot = 0; slot < PartitionEntry::TABLE_ENTRIES; ++slot) {
        const u8* e = PartitionEntry::slotIn(block, slot);
        if (PartitionEntry::fromBytes(e).isEmpty()) continue;
        Entry copy;
        Mem::copy(e, copy.data(), copy.size());
        m->list.push_back(copy);
    }
    return m;
}
