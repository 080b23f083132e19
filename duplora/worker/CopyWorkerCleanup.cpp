// The clean-up of the targets after a copy, as the user chose it at the end.
#include "CopyWorkerImpl.h"
#include "copycore/mbrhelper/MbrHelper.h"
#include "duplora/core/Formatters.h"

using namespace copyworker;

void CopyWorkerImpl::removeMedia() {
    // Only whole target drives carry the block that this clears.
    if (!options || opt32(38) != 1) return;
    for (size_t i = 0; i < targetDisks.size(); ++i) {
        if (!targetDisks[i]) continue;
        u64 offset = i < targetOffs.size() ? targetOffs[i] : ALL_ONES64;
        MbrHelper::removeMediaDirect(Ref<Medium>(new Medium(targetDisks[i], offset, nullptr)));
    }
}

void CopyWorkerImpl::clearDiskStructures() {
    for (size_t i = 0; i < targetDisks.size(); ++i) {
        Ref<BlockDev> device = targetDisks[i];
        if (!device) continue;
        if (targetType == 2 && i < targetParts.size() && targetParts[i] != NONE) {
            Ref<Partition> p = targetDisks[i]->getPartition(targetParts[i]);
            if (!p) continue;  // never the whole drive in place of a partition
            device = p;
        }
        MbrHelper::annihilateDiskStructures(wholeDeviceMedium(device));
    }
}
