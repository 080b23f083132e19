/*
 * Runs one restore of an image onto its targets as a fixed sequence: plan, check the image, settle
 * which targets take part, copy, verify, finish. The steps share the planned items, whose slices
 * say per target what is copied, an error code per target, and a flag that condemns the image as a
 * whole. An image fault marks every target and stops the run, while a fault of one target only
 * takes that target out.
 */
#include "ImageRestoreTask.h"
#include "ImageCheck.h"
#include "RestoreReader.h"
#include "copycore/source/SourceDevices.h"
#include "copycore/log/Logger.h"
#include "platform/system/Sys.h"

ImageRestoreTask::ImageRestoreTask(const Ref<ImageAccessorFactory>& a, const Ref<TList<Ref<Medium>>>& targets,
                                   const Ref<PMem>& mem, const std::vector<Ref<PMem>>& w,
                                   const Ref<CopySourceImageImpl>& s, const Ref<RestoreSettings>& st)
    : ImageCopyTaskBase(targets ? u32(targets->size()) : 0, st ? st->getErrorThreshold() : 0),
      accessor(a),
      settings(st),
      areas(st ? st->getAreas() : nullptr),
      source(s),
      memory(mem),
      windows(w) {
    u32 n = targetCount();
    for (u32 t = 0; t < n; ++t) {
        Ref<Medium> m = targets->get(t);
        Ref<BlockDev> dev = openMediumDevice(m, true);
        if (dev) dev->attachSharedBuffer(memory);
        // A device that didn't open is stored as null, so that devices, plans, slices and counters
        // all keep the same target index.
        targetDevices.push_back(dev);
        TargetPlan plan;
        plan.wholeDrive = m->offset == ALL_ONES64;
        plan.medium = m;
        targetPlans.push_back(plan);
    }
}

ImageRestoreTask::~ImageRestoreTask() = default;

// Only the first failure is logged, but each call overwrites the error code of every target, so
// the latest code is the one reported.
void ImageRestoreTask::failImage(const char* why, u32 streamIndex, u32 code) {
    if (!imageDamaged) logAt(LOG_ERROR)->str(why).str(" in stream ").hex().num(streamIndex).endl();
    imageDamaged = true;
    for (u32 t = 0; t < targetCount(); ++t) counters(t)->errorCode.store(code);
}

bool ImageRestoreTask::imageUsable() {
    std::vector<u32> scan;
    for (const RestoreItem& item : items) scan.push_back(item.streamIndex);
    Ref<ImageFileReader> image = accessor ? accessor->openImage(settings->getName()) : nullptr;
    u32 workers = restoreInflateWorkers(settings->getInflateThreads());
    logAt(LOG_INFO)->str("Checking the image before the first write").endl();
    u64 begin = Sys::info(Sys::INFO_TICK);
    ImageFault fault = checkImageForRestore(image, scan, workers, [this] { return cancelled(); });
    // what the check costs, in ticks
    logAt(LOG_INFO)->str("Image checked in ").hex().num(Sys::info(Sys::INFO_TICK) - begin).str(" ticks").endl();
    switch (fault) {
    case ImageFault::NONE: return true;
    // A cancelled check says nothing about the image, so no error code is set here.
    case ImageFault::STOPPED: return false;
    case ImageFault::INCOMPLETE: failImage("Incomplete image", 0, ERROR_IMAGE_INCOMPLETE); return false;
    case ImageFault::DAMAGED: failImage("Damaged image", 0, ERROR_IMAGE_DAMAGED); return false;
    }
    return false;
}

bool ImageRestoreTask::acceptTargets() {
    bool any = false;
    for (u32 t = 0; t < targetCount(); ++t) {
        // a target that cannot take every stream planned for it gets none:
        // a part of the image restored would pass for the whole
        if (counters(t)->errorCode.load() != 0) {
            // With its slices cleared, writableTarget() turns this target down for each item.
            for (RestoreItem& item : items) item.slices[t].copy = false;
            continue;
        }
        bool takes = false;
        for (const RestoreItem& item : items) takes = takes || item.slices[t].copy;
        if (!takes) {
            logAt(LOG_ERROR)->str("Target ").hex().num(t).str(" receives nothing of the image").endl();
            counters(t)->errorCode.store(ERROR_TARGET_UNUSABLE);
            continue;
        }
        any = true;
    }
    if (!any) return false;
    // A second pass, because targetAccepted() may run only once all targets are settled and at
    // least one remains.
    for (u32 t = 0; t < targetCount(); ++t)
        if (counters(t)->errorCode.load() == 0) targetAccepted(t);
    return true;
}

// The size test must come before the slice is indexed.
bool ImageRestoreTask::writableTarget(u32 t, const RestoreItem& item) {
    return t < item.slices.size() && item.slices[t].copy && !targetFailed(t) && targetDevices[t];
}

void ImageRestoreTask::run() {
    verifyOk.store(false);
    copyOk.store(false);
    state.store(STATE_INITIALISING);
    // A failed plan sets imageDamaged, which short-circuits the chain below: the image is then not
    // even opened.
    if (!planRestore()) failImage("Couldn't plan the restore", 0, ERROR_RESTORE_SETUP);
    // everything that can refuse the image or a target is known before the first write
    bool go = !imageDamaged && imageUsable() && !cancelled() && acceptTargets();
    state.store(STATE_COPYING);
    if (go) copyPass();
    // an aborted or failed copy is neither verified nor finished
    bool copyGood = go && !cancelled() && !imageDamaged;
    // a pass that left a target out did not restore the image
    copyOk.store(copyGood && errorCode() == 0);
    if (copyGood && verifyEnabled()) {
        // The verify pass counts from zero again.
        this->copied.store(0);
        state.store(STATE_VERIFYING);
        verifyPass();
    }
    // This asks for copyGood, not copyOk: with two targets of which one failed during the copy,
    // copyOk is false, yet finishTargets() still runs for the sake of the other.
    if (copyGood) {
        state.store(STATE_FINISHING);
        finishTargets();
    }
    // The buffer was attached in the constructor; devices that others still hold must not keep it
    // after the run.
    for (Ref<BlockDev>& d : targetDevices)
        if (d) d->attachSharedBuffer(nullptr);
    accessor = nullptr;
    targetDevices.clear();
    // Set last, so whoever sees this state finds the task's devices and accessor already released.
    state.store(STATE_FINISHED);
}
