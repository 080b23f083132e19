/*
 * Finishes the targets once their data is copied. postProcess() commits the new partition tables,
 * then starts one job per usable target and collects the results. Each job runs
 * resizeTargetVolumes(), which applies the relocation noted for a volume, opens the volume through
 * resizeView() and lets resizeFileSystem() fit it to its new size. The jobs share the task's
 * volumeOperations and partitionMakers, and a target that fails is refused without stopping the
 * others.
 */
#include <algorithm>
#include "platform/blockdevsvc/RangeBlockDev.h"
#include "copycore/fs/ext/EXT2FileSystem.h"
#include "copycore/fs/ntfs/NTFSAnalyzer.h"
#include "copycore/log/Logger.h"
#include "copycore/multicopy/MultiLeanCopyTaskImpl.h"
#include "copycore/multicopy/ShrinkView.h"
#include "copycore/multicopy/TaskProgress.h"
#include "copycore/threads/RunOnce.h"
#include "partition/Disk.h"

typedef RunOnce<MultiLeanCopyTaskImpl, bool, u32> TargetJob;

void MultiLeanCopyTaskImpl::postProcess() {
    if (!areas && volumeOperations.empty()) return;
    // Tables go out before the jobs start, as resizeTargetVolumes() looks the partitions up again
    // on the target device.
    for (u32 t = 0; t < partitionMakers.size() && t < targetCount; ++t) {
        if (!partitionMakers[t] || broken[t].load()) continue;
        if (!partitionMakers[t]->commit()) refuseTarget(t, "Partition table could not be written on target ");
    }
    std::vector<Ref<TargetJob>> jobs(targetCount);
    Ref<MultiLeanCopyTaskImpl> self(this);
    for (u32 t = 0; t < targetCount; ++t) {
        if (targetIsFailed(t)) continue;
        jobs[t] = TargetJob::create(self, &MultiLeanCopyTaskImpl::resizeTargetVolumes, &t);
        if (!jobs[t]) refuseTarget(t, "No thread to finish target ");
    }
    // Waits for each job even after a failure, since body() releases the target devices once this
    // method returns.
    for (u32 t = 0; t < targetCount; ++t) {
        if (!jobs[t]) continue;
        jobs[t]->wait();
        if (!jobs[t]->getResult()) refuseTarget(t, "Finishing failed on target ");
    }
    // Every job has ended: only now does a failed target show in the task's code.
    for (u32 t = 0; t < targetCount; ++t)
        if (broken[t].load()) error = ERROR_TARGET_UNUSABLE;
}

// An offset of ALL_ONES64 means a whole disk, handled partition by partition; another medium is
// treated as one volume from block 0. On a disk, a failure on one partition is remembered in ok
// and the remaining ones are still worked on.
bool MultiLeanCopyTaskImpl::resizeTargetVolumes(u32 t) {
    Ref<Medium> m = targets ? targets->get(t) : nullptr;
    Ref<BlockDev> device = t < targetDevices.size() ? targetDevices[t] : nullptr;
    if (!m || !device) return false;
    bool ok = true;
    if (m->offset == ALL_ONES64) {
        Ref<Disk> disk = Disk::create(device, String::create(""));
        if (!disk) return true;
        Ref<PartMan> maker = t < partitionMakers.size() ? partitionMakers[t] : nullptr;
        for (u32 i = 0; i < disk->partitionCount(); ++i) {
            Ref<Partition> p = disk->getPartition(i);
            if (!p || (!p->isPrimary() && !p->isLogical())) continue;
            PartitionEntry e = p->entry();
            // Keyed by target and by start block on that target. Relocation comes before the
            // resize, because a shrinking volume's data must first lie within its new size; if
            // relocation fails, this partition's resize is skipped.
            auto op = volumeOperations.find({t, u64(e.start)});
            if (op != volumeOperations.end()) {
                Ref<RangeBlockDev> v = createRangeBlockDev(device, true, e.start, e.count);
                if (!v || !op->second->apply(v, TaskProgress::create(this))) {
                    logAt(LOG_ERROR)->str("Relocation failed on target ").hex().num(t).str(" at ").num(e.start).endl();
                    ok = false;
                    continue;
                }
            }
            u64 newSize = e.count;
            if (areas && maker)
                for (u32 k = 0; k < maker->partitionCount(); ++k) {
                    u64 s = 0, n = 0;
                    if (maker->getPartition(k, &s, &n) && s == e.start) {
                        newSize = n;
                        break;
                    }
                }
            // The volume never reaches past its table entry.
            newSize = std::min<u64>(newSize, e.count);
            logAt(LOG_INFO)->str("Resizing partition #").hex().num(i).endl();
            logAt(LOG_INFO)->str("Start: ").hex().num(e.start).endl();
            logAt(LOG_INFO)->str("New size: ").hex().num(newSize).endl();
            Ref<BlockDev> v = resizeView(device, e.start, newSize);
            Ref<FSAnalyzer> fs = v ? FSAnalyzer::detect(v) : nullptr;
            if (!fs || !resizeFileSystem(fs, m, e.start, newSize)) ok = false;
        }
        return ok;
    }
    Ref<RangeBlockDev> view = createRangeBlockDev(device, true, 0, ALL_ONES64);
    if (!view) return false;
    u64 newSize = view->blockCount();
    auto op = volumeOperations.find({t, 0});
    if (op != volumeOperations.end() && !op->second->apply(view, TaskProgress::create(this))) {
        logAt(LOG_ERROR)->str("Relocation failed on target ").hex().num(t).endl();
        return false;
    }
    logAt(LOG_INFO)->str("Resizing volume").endl();
    logAt(LOG_INFO)->str("Start: ").hex().num(0).endl();
    logAt(LOG_INFO)->str("New size: ").hex().num(newSize).endl();
    Ref<BlockDev> resizable = resizeView(device, 0, newSize);
    Ref<FSAnalyzer> fs = resizable ? FSAnalyzer::detect(resizable) : nullptr;
    if (areas && areas->size() == 1) {
        const AreaInfo& a = areas->get(0);
        // Only a smaller, non-zero size counts: on 1000000 blocks a target size of 800000 is
        // taken, while 0 or 1200000 leaves 1000000.
        if (t < a.targetSizes.size() && a.targetSizes[t] != 0 && a.targetSizes[t] < newSize) newSize = a.targetSizes[t];
    }
    return fs && resizeFileSystem(fs, m, 0, newSize);
}

bool MultiLeanCopyTaskImpl::resizeFileSystem(const Ref<FSAnalyzer>& fs, const Ref<Medium>& target, u64 start,
                                             u64 newSize) {
    s32 type = fs->getType();
    if (type == FS_UNKNOWN) return true;  // nothing to resize
    u64 total = fs->getTotalBlocks();
    if (type == FS_NTFS) {
        // NTFS counts whole clusters, with the backup boot sector behind them.
        NTFSAnalyzer* ntfs = dynamic_cast<NTFSAnalyzer*>(fs.get());
        u64 spc = ntfs ? ntfs->volume()->sectorsPerCluster() : 0;
        // Both zeros must stop here: the next line divides by spc, and newSize - 1 would wrap.
        if (spc == 0 || newSize == 0) return false;
        // Compares whole clusters, leaving one sector out. With 8 sectors per cluster, sizes 993
        // and 1000 both give 124, so nothing is done between them; 1001 gives 125 and leads to a
        // resize.
        if ((newSize - 1) / spc == (total - 1) / spc) return true;
    } else if (total == newSize) {
        return true;
    }
    // The resize reports into these; the task's counters show them afterwards.
    u32 doneValue = 0, totalValue = 0;
    u32* done = &doneValue;
    u32* all = &totalValue;
    bool ok;
    if (type == FS_EXT2 || type == FS_EXT3 || type == FS_EXT4) {
        Ref<EXT2FileSystem> ext = dynamic_cast<EXT2FileSystem*>(fs.get());
        // Position counted from the start of the medium's device. The whole-disk marker must not
        // be added, as the sum would wrap.
        u64 offset = start + (target->offset == ALL_ONES64 ? 0 : target->offset);
        ok = ext && ext->resizeExternal(newSize, done, all, target->name, offset);
    } else {
        ok = fs->resize(newSize, done, all);
        if (ok && type == FS_NTFS) placeNTFSBackupBoot(fs);
    }
    toCopy = totalValue;
    copied = doneValue;
    if (!ok) logAt(LOG_ERROR)->str("Resize to ").hex().num(newSize).str(" failed at ").num(start).endl();
    return ok;
}

// Gives the plain partition range unless the boot sector there shows an NTFS volume at least as
// large as the range; such a volume needs the larger view to be opened.
Ref<BlockDev> MultiLeanCopyTaskImpl::resizeView(const Ref<BlockDev>& device, u64 start, u64 size) {
    Ref<RangeBlockDev> plain = createRangeBlockDev(device, true, start, size);
    if (!plain || plain->blockCount() == 0) return plain;
    std::vector<u8> boot(plain->blockSize());
    FSProbeInfo info;
    if (boot.size() < 512 || plain->read(0, 1, boot.data()) != 1 ||
        !NTFSAnalyzer::probe(boot.data(), u32(boot.size()), &info) || info.totalBlocks < plain->blockCount())
        return plain;
    // A copied NTFS volume still gives the source's size until it has shrunk.
    // It never was larger than the source.
    u64 shown = info.totalBlocks + 1;
    if (info.totalBlocks >= sourceDevice->blockCount()) return plain;
    logAt(LOG_INFO)
        ->str("Volume of ")
        .hex()
        .num(info.totalBlocks)
        .str(" sectors shrinks into ")
        .num(plain->blockCount())
        .endl();
    // shown is one block more than the volume counts, which leaves room for the backup boot sector
    // behind it: a volume of 2000 sectors is shown as 2001 blocks, with the backup at block 2000.
    Ref<ShrinkView> v = ShrinkView::create(device, start, plain->blockCount(), shown);
    return v ? Ref<BlockDev>(v) : Ref<BlockDev>(plain);
}

void MultiLeanCopyTaskImpl::placeNTFSBackupBoot(const Ref<FSAnalyzer>& fs) {
    // The tools look for the backup boot sector right behind the volume's
    // sectors; the resize put it at the partition's last sector. Both stay.
    NTFSAnalyzer* ntfs = dynamic_cast<NTFSAnalyzer*>(fs.get());
    Ref<BlockDev> dev = ntfs && ntfs->volume() ? ntfs->volume()->device() : nullptr;
    if (!dev || dev->blockSize() < 512) return;
    std::vector<u8> boot(dev->blockSize());
    FSProbeInfo info;
    if (dev->read(0, 1, boot.data()) != 1 || !NTFSAnalyzer::probe(boot.data(), u32(boot.size()), &info)) return;
    // The sector behind the volume must exist on the device. If a partition of 1000 sectors holds
    // a volume of 992, the copy goes to sector 992 and the one at 999 stays.
    if (info.totalBlocks >= dev->blockCount()) return;
    // A failed write is only logged; the resize still counts as done.
    if (dev->write(info.totalBlocks, 1, boot.data()) != 1)
        logAt(LOG_WARNING)->str("Backup boot sector could not be written at ").hex().num(info.totalBlocks).endl();
}
