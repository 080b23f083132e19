// The pre-copy area analysis: which areas the source has, whether they can
// be fitted to the smallest target, and the resize dialog's answer.
#include "DuploraApp.h"
#include "copycore/imaging/ImagingCopyTask.h"
#include "copycore/image/ImageDescriptor.h"
#include "copycore/multicopy/MultiLeanCopyTask.h"
#include "duplora/core/Hosted.h"
#include "duplora/dialogs/MessageDialogs.h"
#include "duplora/screens/WizardFrame.h"
#include "platform/textio/StdIO.h"

namespace {
// Blocks counted once for the drive's own table and once more for each data partition, so two
// partitions cost 189 blocks.
constexpr u64 TABLE_OVERHEAD = 63;
}  // namespace

bool holdsAreasInPlace(const Ref<TList<AreaInfo>>& areas, u64 capacity) {
    bool any = false;
    for (u32 i = 0; areas && i < areas->size(); ++i) {
        const AreaInfo& a = areas->get(i);
        if (a.areaType != AreaInfo::TYPE_PARTITION && a.areaType != AreaInfo::TYPE_BOOT) continue;
        // All ones means that no start is known, which counts as not fitting. Testing the tag
        // first keeps the subtraction from wrapping, and subtracting avoids an overflow that
        // adding start and size could cause. With a capacity of 1000, a start of 900 leaves room
        // for 100 blocks but not for 101.
        if (a.tag == ALL_ONES64 || a.tag > capacity || a.currentSize > capacity - a.tag) return false;
        any = true;
    }
    return any;
}

// Adds up the present and the minimum sizes in one pass. A partition of 1000 blocks that can
// shrink to 400 gives 1126 and 526 with the overhead. A target of 800 then returns false but sets
// fitsWhenShrunk, while 1127 is the smallest that returns true, as the comparison is strict.
bool canResizeExt(const Ref<TList<AreaInfo>>& areas, u64 dstMin, bool* fitsWhenShrunk) {
    StdIO::out()->str("canResizeExt : dstMin = ").num(dstMin).endl();
    u64 minSize = TABLE_OVERHEAD, currentSize = TABLE_OVERHEAD;
    bool resizable = false;
    StdIO::out()->str("minSize = ").num(minSize).endl();
    for (u32 i = 0; areas && i < areas->size(); ++i) {
        const AreaInfo& a = areas->get(i);
        if (a.areaType == AreaInfo::TYPE_PARTITION) {
            StdIO::out()->str("dataparition.current_size = ").num(a.currentSize).endl();
            minSize += a.minimumSize + TABLE_OVERHEAD;
            currentSize += a.currentSize + TABLE_OVERHEAD;
            // A partition whose present, smallest and largest sizes are equal is fixed. If all are
            // fixed, both results are false however large the target is.
            if (a.currentSize != a.maximumSize || a.currentSize != a.minimumSize) resizable = true;
        } else if (a.areaType == AreaInfo::TYPE_BOOT) {
            StdIO::out()->str("bootarea.current_size = ").num(a.currentSize).endl();
            // A boot area takes its space without table overhead, and it never makes the list
            // resizable.
            minSize += a.minimumSize;
            currentSize += a.currentSize;
        } else {
            continue;
        }
        StdIO::out()->str("=>minSize = ").num(minSize).endl();
    }
    StdIO::out()->str("minSize = ").num(minSize).str(" canResizeExt = ").num(u64(dstMin > minSize)).endl();
    if (fitsWhenShrunk) *fitsWhenShrunk = dstMin > minSize && resizable;
    return dstMin > currentSize && resizable;
}

Ref<TList<AreaInfo>> DuploraApp::chosenImageAreas(u64 offset) {
    Ref<Disk> source = worker->sourceDevice();
    Ref<ImageDescriptor> image = wizard ? wizard->chosenSourceImage() : nullptr;
    Ref<String> name = image ? image->name() : nullptr;
    if (!source || !name) return nullptr;
    // Under Windows the source is named by its Windows drive number and the offset plays no part.
    if (isHostedOnWindows()) return ImagingCopyTask::analyzeAreasW32(source->w32GetWindowsDriveNr(), name);
    return ImagingCopyTask::analyzeAreas(Ref<Medium>(new Medium(source, offset, nullptr)), name);
}

void DuploraApp::analyzeCopyAreas() {
    // The user can come through here again after going back, so the choice of an earlier pass is
    // dropped before any of the returns below.
    worker->setResize(false, nullptr);
    resizeChosen = false;
    Ref<Disk> source = worker->sourceDevice();
    Ref<TList<AreaInfo>> areas;
    if (store->getNumber(Opt::SrcType) == IMAGE_TYPE) {
        areas = chosenImageAreas(worker->sourceVolumeOffset());
        if (!areas) return worker->setResizeFilesystem(false);
        s32 element = worker->imageElement();
        // Cuts the list down to the one partition the user picked. The element counts partitions
        // from 0 and skips other areas: in the list boot, partition, partition, element 1 is the
        // entry at index 2. If no entry matches, the whole list stays.
        if (areas && element != -1) {
            s32 count = -1;
            for (u32 i = 0; i < areas->size(); ++i) {
                if (areas->get(i).areaType != AreaInfo::TYPE_PARTITION || ++count != element) continue;
                // Copied out first, because the next line gives up the list that the entry lives
                // in.
                AreaInfo chosen = areas->get(i);
                areas = TList<AreaInfo>::create();
                areas->add(chosen);
                // The loop must end here, since areas is now the new list with a single entry.
                break;
            }
        }
    } else if (store->getNumber(Opt::DstType) == IMAGE_TYPE) {
        return worker->setResizeFilesystem(false);
    } else {
        if (!source) return worker->setResizeFilesystem(false);
        areas = MultiLeanCopyTask::analyzeAreas(Ref<Medium>(new Medium(source, worker->sourceVolumeOffset(), nullptr)));
        // A clone onto drives no larger than the source, each holding every
        // area at its own start and size, leaves nothing to resize: the
        // table overhead counted below would ask about the source's own gaps.
        if (store->getNumber(Opt::SrcType) == DRIVE_TYPE && store->getNumber(Opt::DstType) == DRIVE_TYPE &&
            worker->largestTargetCapacity() <= source->blockCount() &&
            holdsAreasInPlace(areas, worker->smallestTargetCapacity())) {
            StdIO::out()->str("every area keeps its place on the targets: no resize").endl();
            return worker->setResizeFilesystem(false);
        }
    }
    bool fitsWhenShrunk = false;
    // The smallest target decides, because the same areas go to all of them. The dialog's answer
    // arrives in applyResizeChoice.
    if (areas && canResizeExt(areas, worker->smallestTargetCapacity(), &fitsWhenShrunk)) {
        std::vector<u64> capacities = worker->targetCapacities();
        ResizeDialog::open(frame, areas, capacities, u32(capacities.size()), Ref<ResizeChoiceListener>(this));
        return;
    }
    // Reached with the flag set only when the areas would fit at their minimum sizes but not at
    // their present ones. In the other cases the copy goes on without a message.
    if (fitsWhenShrunk) showResizeImpossibleDialog(frame);
    worker->setResizeFilesystem(false);
}

void DuploraApp::applyResizeChoice(bool resize, const Ref<TList<AreaInfo>>& areas, bool cancel) {
    if (cancel) {
        worker->setResize(false, nullptr);
        return back();
    }
    worker->setResize(resize, areas);
    // An empty or missing list does not count as a choice, even when resize is set.
    if (resize && areas && areas->size()) resizeChosen = true;
}
