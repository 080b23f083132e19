/*
 * Entry points that pass a restore request on to createRestoreTask unchanged and answer
 * area-analysis requests by opening an image source from a volume and a name, which both analysis
 * calls hand to one shared helper.
 */
#include "ImageRestoreTask.h"
#include "copycore/imaging/ImagingCopyTask.h"
#include "copycore/log/Logger.h"

namespace {

Ref<TList<AreaInfo>> areasOf(const Ref<CopySourceImage>& source) {
    // A source of another kind casts to null, so it ends in the same warning and null list as an
    // image that does not open.
    Ref<CopySourceImageImpl> image = refCast<CopySourceImageImpl>(source);
    // an image that does not open has no streams to tell of
    if (!image || !image->image()) {
        logAt(LOG_WARNING)->str("Couldn't analyze image").endl();
        return nullptr;
    }
    return image->analyzeAreas();
}

}  // namespace

Ref<CopyTask> ImagingCopyTask::restoreImage(const Ref<CopySource>& source, const Ref<TList<Ref<Medium>>>& targets,
                                            const Ref<RestoreSettings>& settings) {
    return createRestoreTask(source, targets, settings);
}

Ref<TList<AreaInfo>> ImagingCopyTask::analyzeAreas(const Ref<Medium>& volume, const Ref<String>& name) {
    return areasOf(CopySourceImage::create(volume, name));
}

Ref<TList<AreaInfo>> ImagingCopyTask::analyzeAreasW32(u32 volume, const Ref<String>& name) {
    return areasOf(CopySourceImage::create((unsigned long)volume, name));
}
