// MbrHelper's entry points: the target checks, the order of the steps and the
// recommended partition type and size.
#include <mutex>
#include "platform/blockdevsvc/RangeBlockDev.h"
#include "copycore/fs/FSAnalyzer.h"
#include "copycore/log/Logger.h"
#include "copycore/mbrhelper/MbrHelperImpl.h"
#include "copycore/source/SourceDevices.h"

// Runs the requested boot-record steps on one copy target and suggests a partition type and size
// for it. process turns the media into disks and partitions, gathers them with the chosen geometry
// in an MBRHelperImpl and runs the enabled steps in a fixed order, storing each result in the flag
// that asked for it. getRecommendedSettings works apart from this and derives its advice from the
// detected file system. The random generator is shared by all callers and made under a lock on
// first use.
Ref<Random> mbrRandom() {
    static std::mutex lock;
    static Ref<Random> generator;
    std::lock_guard<std::mutex> hold(lock);
    if (!generator) generator = Random::create();
    return generator;
}

// A bound of 3 gives v % 4, so 0 to 3. The largest bound is handled apart because bound + 1 would
// wrap to zero, and a remainder by zero is undefined.
u32 drawBounded(u32 bound) {
    u32 v = mbrRandom()->next();
    return bound == 0xFFFFFFFFu ? v : v % (bound + 1);
}

MBRHelperImpl::MBRHelperImpl(const Ref<CopySource>& source, const Ref<Medium>& target, const Ref<Disk>& targetDisk,
                             const Ref<Partition>& sourcePartition, const Ref<Partition>& targetPartition,
                             ChsGeometry geometry, bool volumesIncomplete)
    : source(source),
      target(target),
      targetDisk(targetDisk),
      sourcePartition(sourcePartition),
      targetPartition(targetPartition),
      geometry(geometry),
      volumesIncomplete(volumesIncomplete) {
    // Makes the generator now, before a step draws from it.
    mbrRandom();
}

// Without a usable target the caller gets a default record with all flags zero, so no step counts
// as done. A source partition that is not found only gives a warning, and the steps still run.
MbrHelperOptions MbrHelper::process(const Ref<CopySource>& source, const Ref<Medium>& target,
                                    MbrHelperOptions options) {
    setLogLevel(LOG_WARNING);
    Ref<Partition> sourcePartition;
    if (source) {
        Ref<CopySourceDevice> dev = source->asDevice();
        Ref<Medium> m = dev ? dev->medium() : nullptr;
        if (m && m->device) {
            Ref<Disk> sourceDisk = Disk::create(m->device, String::create(""));
            // An offset of all ones marks a whole-drive medium, which has no partition to look
            // for.
            if (sourceDisk && m->offset != ALL_ONES64) {
                sourcePartition = findPartitionStartingAt(sourceDisk, m->offset);
                if (!sourcePartition) logAt(LOG_WARNING)->str("The source partition was not found").endl();
            }
        }
    }
    Ref<Disk> targetDisk = target && target->device ? Disk::create(target->device, String::create("")) : nullptr;
    if (!targetDisk) {
        logAt(LOG_WARNING)->str("Not performing MbrHelper stuff: target was not accepted by Disk::create").endl();
        return MbrHelperOptions{};
    }
    Ref<Partition> targetPartition;
    if (target->offset != ALL_ONES64) {
        targetPartition = findPartitionStartingAt(targetDisk, target->offset);
        if (!targetPartition) {
            logAt(LOG_WARNING)->str("Not performing MbrHelper stuff: the target partition was not found").endl();
            return MbrHelperOptions{};
        }
    }
    // chsIndex comes from the caller: an index outside the four leaves the geometry unset.
    ChsGeometry geometry;
    if (options.chsIndex < 4) {
        u32 i = options.chsIndex;
        // The fixed mode of 1 leaves isSet to depend on the caller's three values; a zero among
        // them leaves the geometry unset.
        geometry = {options.cylinders[i], options.heads[i], options.sectorsPerTrack[i], 1};
    }
    MBRHelperImpl impl(source, target, targetDisk, sourcePartition, targetPartition, geometry,
                       options.volumesIncomplete != 0);
    // A failed step does not stop the later ones. Flags that came in as zero stay zero, so the
    // caller must remember what it asked for to tell a skipped step from a failed one.
    if (options.adjustPartitionType) options.adjustPartitionType = impl.adjustPartitionType(options.partitionType);
    if (options.resizePartition) options.resizePartition = impl.resizePartition(options.newSize);
    if (options.adjustMBRCHS) options.adjustMBRCHS = impl.adjustMBRCHS();
    if (options.changeMBRWinIDAndBCD) options.changeMBRWinIDAndBCD = impl.changeMBRWinIDAndBCD();
    if (options.adjustBSOffset) options.adjustBSOffset = impl.adjustBSOffset();
    if (options.patchLBA) options.patchLBA = impl.patchLBA();
    if (options.adjustBSCHS) options.adjustBSCHS = impl.adjustBSCHS();
    if (options.changeTargetVolumeID) options.changeTargetVolumeID = impl.changeTargetVolumeID();
    return options;
}

// Outputs may stay untouched: both when the target has no device, and size when neither a known
// file system nor a partition is found. Callers should set them beforehand.
void MbrHelper::getRecommendedSettings(const Ref<CopySource>&, const Ref<Medium>& target, u32* partitionType,
                                       u64* size) {
    if (!target || !target->device) return;
    Ref<Disk> targetDisk = Disk::create(target->device, String::create(""));
    Ref<Partition> targetPartition =
        targetDisk && target->offset != ALL_ONES64 ? findPartitionStartingAt(targetDisk, target->offset) : nullptr;
    // With no partition found, the file system is looked for on the device itself.
    Ref<BlockDev> volume = targetPartition ? Ref<BlockDev>(targetPartition) : target->device;
    Ref<RangeBlockDev> view = createRangeBlockDev(volume, false, 0, ALL_ONES64);
    Ref<FSAnalyzer> fs = view ? FSAnalyzer::detect(view) : nullptr;
    s32 type = fs ? fs->getType() : FS_UNKNOWN;
    if (partitionType) {
        u32 t = recommendedPartitionType(type, target->offset == ALL_ONES64 ? 0 : target->offset);
        *partitionType = t ? t : 0xBA;
    }
    if (size) {
        // A known type implies that fs is not null. An NTFS volume of 1000 blocks gives 1001;
        // without a known file system the sector count of the table entry is used.
        if (type != FS_UNKNOWN) {
            // The block behind an NTFS volume holds the copy of its boot sector.
            *size = u64(u32(fs->getTotalBlocks())) + (type == FS_NTFS ? 1 : 0);
        } else if (targetPartition) {
            *size = targetPartition->entry().count;
        }
    }
}
