#include "ImageRestoreTask.h"
#include "copycore/source/SourceDevices.h"
#include "copycore/log/Logger.h"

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
        targetDevices.push_back(dev);
        TargetPlan plan;
        plan.wholeDrive = m->offset == ALL_ONES64;
        plan.medium = m;
        targetPlans.push_back(plan);
    }
}

ImageRestoreTask::~ImageRestoreTask() = default;

void ImageRestoreTask::failImage(const char* why, u32 streamIndex) {
    if (!imageDamaged) logAt(LOG_ERROR)->str(why).str(" in stream ").hex().num(streamIndex).endl();
    imageDamaged = true;
    for (u32 t = 0; t < targetCount(); ++t) counters(t)->errorCode.store(ERROR_RESTORE_SETUP);
}

bool ImageRestoreTask::writableTarget(u32 t, const RestoreItem& item) {
    return t < item.slices.size() && item.slices[t].copy && !targetFailed(t) && targetDevices[t];
}

void ImageRestoreTask::run() {
    verifyOk.store(false);
    copyOk.store(false);
    state.store(STATE_INITIALISING);
    if (!planRestore()) failImage("Couldn't plan the restore", 0);
    state.store(STATE_COPYING);
    if (!imageDamaged) copyPass();
    // an aborted or failed copy is neither verified nor finished
    bool copyGood = !cancelled() && !imageDamaged;
    copyOk.store(copyGood);
    if (copyGood && verifyEnabled()) {
        this->copied.store(0);
        state.store(STATE_VERIFYING);
        verifyPass();
    }
    if (copyGood) {
        state.store(STATE_FINISHING);
        finishTargets();
    }
    for (Ref<BlockDev>& d : targetDevices)
        if (d) d->attachSharedBuffer(nullptr);
    accessor = nullptr;
    targetDevices.clear();
    state.store(STATE_FINISHED);
}
