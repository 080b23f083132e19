/*
 * Finds partitions on a medium and describes its contents as a list of AreaInfo.
 * analyzeMediumAreas opens a read-only view through openMediumDevice, walks the partitions by
 * start sector, passes the primary and logical ones to analyzeVolumeArea and describes the space
 * between them as gap areas. Tags are set by analyzeMediumAreas, since analyzeVolumeArea sees a
 * volume without knowing where it lies.
 */
#include "SourceDevices.h"
#include <algorithm>
#include "platform/blockdevsvc/RangeBlockDev.h"
#include "copycore/fs/FSAnalyzer.h"
#include "copycore/log/Logger.h"

Ref<Partition> findPartitionStartingAt(const Ref<Disk>& disk, u64 sector) {
    // Table entries hold 32-bit starts, so a larger sector cannot match. Without this test the
    // cast below would drop the upper half, and 0x100000800 would find the partition at 0x800.
    if (!disk || (sector >> 32) != 0) return nullptr;
    for (u32 i = 0; i < disk->partitionCount(); ++i) {
        Ref<Partition> p = disk->getPartition(i);
        if (p && p->entry().start == u32(sector)) return p;
    }
    return nullptr;
}

bool hasDynamicDiskPartition(const Ref<Disk>& disk) {
    if (!disk) return false;
    for (u32 i = 0; i < disk->partitionCount(); ++i) {
        Ref<Partition> p = disk->getPartition(i);
        if (p && p->entry().type == 0x42) return true;
    }
    return false;
}

std::vector<Ref<Partition>> sortedPartitions(const Ref<Disk>& disk) {
    std::vector<Ref<Partition>> list;
    if (!disk) return list;
    list.reserve(disk->partitionCount());
    for (u32 i = 0; i < disk->partitionCount(); ++i) {
        Ref<Partition> p = disk->getPartition(i);
        if (p) list.push_back(p);
    }
    // The gap computation in analyzeMediumAreas relies on ascending starts; the stable sort keeps
    // entries with equal starts in table order.
    std::stable_sort(list.begin(), list.end(), [](const Ref<Partition>& a, const Ref<Partition>& b) {
        return a->entry().start < b->entry().start;
    });
    return list;
}

Ref<BlockDev> openMediumDevice(const Ref<Medium>& medium, bool writable) {
    if (!medium || !medium->device) return nullptr;
    // An offset other than ALL_ONES64 names a volume. If a partition starts there, its entry
    // supplies the length; otherwise the last call passes ALL_ONES64 as the length.
    if (medium->offset != ALL_ONES64) {
        Ref<Disk> disk = Disk::create(medium->device, String::create(""));
        Ref<Partition> p = findPartitionStartingAt(disk, medium->offset);
        if (p) {
            PartitionEntry e = p->entry();
            return createOffsetBlockDev(medium->device, writable, e.start, e.count);
        }
    }
    return createOffsetBlockDev(medium->device, writable, medium->offset, ALL_ONES64);
}

AreaInfo analyzeVolumeArea(const Ref<BlockDev>& volume) {
    AreaInfo a;
    // These values remain for a null volume or an unrecognised file system: the sizes stay 0, and
    // the strings are empty rather than null.
    a.areaType = AreaInfo::TYPE_PARTITION;
    a.fourthSize = ALL_ONES64;
    a.label = String::create("");
    a.fileSystem = String::create("");
    if (!volume) return a;
    a.blockSize = volume->blockSize();
    Ref<FSAnalyzer> fs = FSAnalyzer::detect(volume);
    if (!fs) return a;
    // A serial is a few bytes; anything larger is not believed.
    u32 serialSize = fs->getSerialSize();
    if (serialSize > 0 && serialSize <= 64) {
        a.serial.assign(serialSize, 0);
        // A failed read empties the vector again, so the zeros it was filled with do not pass for
        // a serial.
        if (!fs->getSerial(a.serial.data(), serialSize)) a.serial.clear();
    }
    u64 total = fs->getTotalBlocks(), free = fs->getFreeBlocks();
    a.currentSize = total;
    // A volume copied every sector cannot be shrunk.
    a.fullCopyReason = fs->fullCopyReason();
    // Requiring free <= total keeps the subtraction from wrapping. An NTFS volume of 1000 blocks
    // with 400 free gets a minimum of 600; with a full copy reason, or under another file system,
    // it gets 1000.
    bool shrinkable = fs->getType() == FS_NTFS && free <= total && !a.fullCopyReason;
    a.minimumSize = shrinkable ? total - free : total;
    // Only the yes or no of getResizeLimits counts here; on no, the maximum is the current size.
    a.maximumSize = fs->getResizeLimits(nullptr, nullptr, nullptr) ? 0x00000000FFFFFFFFull : total;
    Ref<String> label = fs->getLabel();
    if (label) a.label = label;
    Ref<String> name = fileSystemTypeName(fs->getType());
    if (name) a.fileSystem = name;
    return a;
}

namespace {
AreaInfo gapArea(u64 size, u64 tag, const char* label, u32 type, u32 blockSize) {
    AreaInfo a;
    a.currentSize = a.minimumSize = a.maximumSize = a.fourthSize = size;
    a.label = String::create(label);
    a.fileSystem = String::create("");
    a.tag = tag;
    a.areaType = type;
    a.blockSize = blockSize;
    return a;
}
}

Ref<TList<AreaInfo>> analyzeMediumAreas(const Ref<Medium>& medium) {
    Ref<TList<AreaInfo>> list = TList<AreaInfo>::create();
    if (!medium || !medium->device) return list;
    logAt(LOG_INFO)->str("Analyzing areas of ").str(medium->name ? medium->name : String::create("")).endl();
    logAt(LOG_INFO)->str("Volume offset: ").hex().num(medium->offset).endl();
    Ref<BlockDev> view = openMediumDevice(medium, false);
    Ref<Disk> disk = Disk::create(view, String::create(""));
    if (disk && disk->partitionCount() > 0) {
        std::vector<Ref<Partition>> parts = sortedPartitions(disk);
        // p is the end of the partition listed last. A first partition at 2048 with 1000 sectors
        // yields a boot area of 2048 blocks with tag 0 and moves p to 3048; a next one at 4096 is
        // then preceded by a gap of 1048.
        u32 p = 0;  // 32-bit sector arithmetic, as in the table entries
        for (size_t i = 0; i < parts.size(); ++i) {
            const Ref<Partition>& part = parts[i];
            // A skipped entry leaves p unchanged, so space in it that no logical partition covers
            // is counted as a gap.
            if (!part->isPrimary() && !part->isLogical()) continue;
            PartitionEntry e = part->entry();
            u32 s = e.start;
            if (s > p)
                list->add(gapArea(s - p, p, i == 0 ? "Boot Area" : "Gap",
                                  i == 0 ? AreaInfo::TYPE_BOOT : AreaInfo::TYPE_GAP, part->blockSize()));
            AreaInfo a = analyzeVolumeArea(createRangeBlockDev(part, false, 0, part->blockCount()));
            a.tag = s;
            list->add(a);
            p = s + e.count;
        }
        u64 total = medium->device->blockCount();
        if (p < total)
            list->add(gapArea(total - p, p, "Trailing sectors", AreaInfo::TYPE_GAP, medium->device->blockSize()));
        return list;
    }
    // Without partitions the medium is described as one volume, tagged with the medium's own
    // offset.
    AreaInfo a = analyzeVolumeArea(createRangeBlockDev(medium->device, false, medium->offset, ALL_ONES64));
    a.tag = medium->offset;
    list->add(a);
    return list;
}
