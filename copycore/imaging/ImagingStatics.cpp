// What the application asks while it chooses a source and a target.
#include <algorithm>
#include "ImagingCopyTask.h"
#include "copycore/access/AccessorFiles.h"
#include "platform/blockdevsvc/RangeBlockDev.h"
#include "copycore/fs/fat/FATFormat.h"
#include "copycore/log/Logger.h"
#include "copycore/source/SourceDevices.h"
#include "copycore/volinfo/VolumeInfo.h"
#include "partition/Disk.h"
#include "platform/winbridge/W32FileSys.h"

void setUpImagingLog() {
    logToImagingFile();
    logAt(LOG_INFO)->str("ImagingCopyTask version 1.0").endl();
}

namespace {
u64 usedSectors(const Ref<BlockDev>& volume) {
    Ref<RangeBlockDev> view = createRangeBlockDev(volume, false, 0, ALL_ONES64);
    Ref<VolumeInfo> info = view ? VolumeInfo::createFromDevice(view) : nullptr;
    // A volume whose use cannot be told is imaged whole.
    if (!info) return volume->blockCount();
    u64 size = info->sizeSectors(), free = info->freeSectors();
    return size > free ? size - free : 0;
}

std::string letterRoot(u32 volume) { return std::string(1, char('A' + volume)) + ":\\"; }
}  // namespace

u64 ImagingCopyTask::estimateImageSize(const Ref<Medium>& source, bool skipUnused, bool copyFreeAreas) {
    setUpImagingLog();
    Ref<BlockDev> device = openMediumDevice(source, false);
    if (!device) return 0;
    Ref<Disk> disk = Disk::create(device, String::create(""));
    u32 n = disk ? disk->partitionCount() : 0;
    u64 estimate = 0;
    if (n && disk->getPartition(0)) {
        if (hasDynamicDiskPartition(disk)) {
            estimate = device->blockCount();
        } else {
            u64 cursor = 0, lowest = ALL_ONES64;
            for (u32 i = 0; i < n; ++i) {
                Ref<Partition> p = disk->getPartition(i);
                if (!p || (!p->isPrimary() && !p->isLogical())) continue;
                PartitionEntry e = p->entry();
                u64 start = e.start;  // absolute, a logical partition's too
                if (copyFreeAreas && cursor < start) estimate += start - cursor;
                estimate += skipUnused ? usedSectors(p) : p->blockCount();
                if (start + e.count > cursor) cursor = start + e.count;
                // without the free areas, every extended table is a stream of one sector
                if (!copyFreeAreas && p->isLogical()) estimate += 1;
            }
            for (u32 i = 0; !copyFreeAreas && i < n; ++i)
                if (Ref<Partition> p = disk->getPartition(i))
                    if (p->isPrimary() || p->isLogical() || p->isExtended())
                        lowest = std::min<u64>(lowest, p->entry().start);
            // and the boot area before the first partition is one of its own
            if (lowest != ALL_ONES64) estimate += lowest;
            if (copyFreeAreas && device->blockCount() > cursor) estimate += device->blockCount() - cursor;
        }
    } else {
        estimate = skipUnused ? usedSectors(device) : device->blockCount();
    }
    return estimate + estimate / 200;
}

bool ImagingCopyTask::canStoreImagesW32(u32 volume, u64* freeSectors) {
    setUpImagingLog();
    if (freeSectors) *freeSectors = 0;
    if (volume >= 26) return false;
    // A partition that no mount holds is asked through the engine's own driver.
    HostVolume partition;
    if (W32FileSys::volumeKind(char('A' + volume), &partition, nullptr) == W32FileSys::VOLUME_PARTITION) {
        Ref<FileAccessorFactory> own = createOwnDriverAccessor(partition);
        if (own && freeSectors) *freeSectors = own->freeSectors();
        return bool(own);
    }
    Ref<W32FileSys> fs = W32FileSys::create();
    u64 total = 0, free = 0;
    bool ok = fs->freeSpace(String::create(letterRoot(volume)), &total, &free);
    if (freeSectors) *freeSectors = ok ? free >> 9 : 0;
    return ok;
}

bool ImagingCopyTask::format(const Ref<Medium>& target) {
    setUpImagingLog();
    logAt(LOG_INFO)->str("--- Formatting target partition ---").endl();
    if (!target || !target->device) return false;
    Ref<RangeBlockDev> view = createRangeBlockDev(target->device, true, target->offset, ALL_ONES64);
    return view && formatFat32(view, String::create(""), true, 0xFFFFFFFF);
}

Ref<String> ImagingCopyTask::imageFolderName() { return String::create(IMAGE_FOLDER); }

Ref<TList<Ref<ImageDescriptor>>> ImagingCopyTask::listImages(const Ref<Medium>& volume) {
    setUpImagingLog();
    if (!volume || !volume->device) return TList<Ref<ImageDescriptor>>::create();
    Ref<RangeBlockDev> view = createRangeBlockDev(volume->device, false, volume->offset, ALL_ONES64);
    // Listing reads only, so the volume is mounted read-only.
    return listImagesThrough(FileAccessorFactory::mount(view, false));
}

bool ImagingCopyTask::imageDamagedW32(u32 volume, const Ref<String>& name) {
    return volume < 26 && imageUnreadable(FileAccessorFactory::createW32(W32FileSys::create(), volume), name);
}

Ref<TList<Ref<ImageDescriptor>>> ImagingCopyTask::listImagesW32(u32 volume) {
    setUpImagingLog();
    if (volume >= 26) return TList<Ref<ImageDescriptor>>::create();
    // Through the volume's accessor, so that a partition no mount holds lists
    // its images as well; the accessor and its mount go with the listing.
    return listImagesThrough(FileAccessorFactory::createW32(W32FileSys::create(), volume));
}
