/*
 * Checks the devices of a drive or partition copy and builds the task that carries it out. The
 * long create only packs its arguments into settings and hands over to the short one. Unusable
 * input comes back as a failed task, not as null, so callers can treat both outcomes alike.
 */
#include "MultiLeanCopyTask.h"
#include "copycore/log/Logger.h"
#include "copycore/multicopy/MultiLeanCopyTaskImpl.h"
#include "copycore/source/CopySource.h"
#include "copycore/task/FailedCopyTask.h"

namespace {
bool usable(const Ref<Medium>& m) { return m && m->device; }
}

Ref<CopyTask> MultiLeanCopyTask::create(const Ref<Medium>& source, const Ref<TList<Ref<Medium>>>& targets,
                                        u32 bufferBytes, bool gentleRead, bool verify, bool overlapped,
                                        const Ref<TList<AreaInfo>>& areas, bool noSkip, bool copyGaps,
                                        u32 errorThreshold, u32 alignBytes, bool defragment) {
    LeanCopySettings s;
    s.bufferBytes = bufferBytes;
    s.gentleRead = gentleRead;
    s.verify = verify;
    s.overlapped = overlapped;
    s.areas = areas;
    // The argument has the opposite sense of the setting: noSkip true means every sector is
    // copied.
    s.usedAreasOnly = !noSkip;
    s.copyGaps = copyGaps;
    s.errorThreshold = errorThreshold;
    s.alignBytes = alignBytes;
    s.defragment = defragment;
    return create(source, targets, s);
}

Ref<CopyTask> MultiLeanCopyTask::create(const Ref<Medium>& source, const Ref<TList<Ref<Medium>>>& targets,
                                        const LeanCopySettings& settings) {
    // Called before the first message so that the checks below are logged there too.
    logToLeanCopyFile(0xE1000);
    logAt(LOG_INFO)->str("MultiLeanCopyTask version 1.0").endl();
    bool ok = usable(source) && targets && targets->size() > 0;
    // ok in the condition ends the loop at the first bad target and also keeps a null list from
    // being read.
    for (u32 t = 0; ok && t < targets->size(); ++t) ok = usable(targets->get(t));
    if (!ok) {
        logAt(LOG_ERROR)->str("MultiLeanCopyTask: no source or no usable target").endl();
        return FailedCopyTask::create(CopyTask::ERROR_TARGET_UNUSABLE);
    }
    Ref<BlockDev> s = source->device, t0 = targets->get(0)->device;
    logAt(LOG_INFO)->str("Block size of source: ").hex().num(s->blockSize()).endl();
    logAt(LOG_INFO)->str("Block size of target 0: ").hex().num(t0->blockSize()).endl();
    logAt(LOG_INFO)->str("Block count of source: ").hex().num(s->blockCount()).endl();
    logAt(LOG_INFO)->str("Block count of target 0: ").hex().num(t0->blockCount()).endl();
    Ref<MultiLeanCopyTaskImpl> task(new MultiLeanCopyTaskImpl(source, targets, settings, nullptr));
    // Tested on the constructed task; on failure the last reference goes and the task with it.
    if (!task->devicesOpen()) {
        logAt(LOG_ERROR)->str("MultiLeanCopyTask: a device does not open").endl();
        return FailedCopyTask::create(CopyTask::ERROR_TARGET_UNUSABLE);
    }
    return Ref<CopyTask>(task);
}

// Gives an empty list instead of null when no source device can be created.
Ref<TList<AreaInfo>> MultiLeanCopyTask::analyzeAreas(const Ref<Medium>& source) {
    Ref<CopySourceDevice> s = CopySourceDevice::create(source);
    return s ? s->analyzeAreas() : TList<AreaInfo>::create();
}
