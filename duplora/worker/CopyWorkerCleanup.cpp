// The clean-up of the targets after a copy, as the user chose it at the end.
#include "CopyWorkerImpl.h"
#include "copycore/mbrhelper/MbrHelper.h"
#include "duplora/core/Formatters.h"

using namespace copyworker;

void CopyWorkerImpl::removeMedia() {
    // Only whole target drives carry the block that this clears.
    if (!options || opt32(Opt::DstType) != DRIVE_TYPE) return;
    for (size_t i = 0; i < targetDisks.size(); ++i) {
        if (!targetDisks[i]) continue;
        u64 offset = i < targetOffs.size() ? targetOffs[i] : ALL_ONES64;
        MbrHelper::removeMediaDirect(Ref<Medium>(new Medium(targetDisks[i], offset, nullptr)));
    }
}

std::vector<u32> CopyWorkerImpl::clearDiskStructures() {
    std::vector<u32> cleared;
    for (size_t i = 0; i < targetDisks.size(); ++i) {
        Ref<BlockDev> device = targetDisks[i];
        if (!device) continue;
        // A target that the copy refused before its first write holds no half
        // copy: it keeps every byte it had.
        if (!targetReached(u32(i))) {
            log()->str("target ").num(u64(i)).str(" not written by the copy: left as it was").endl();
            continue;
        }
        if (targetType == PARTITION_TYPE && i < targetParts.size() && targetParts[i] != NONE) {
            Ref<Partition> p = targetDisks[i]->getPartition(targetParts[i]);
            if (!p) continue;  // never the whole drive in place of a partition
            device = p;
        }
        MbrHelper::annihilateDiskStructures(wholeDeviceMedium(device));
        cleared.push_back(u32(i));
    }
    return cleared;
}
