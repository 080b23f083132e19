#include "ImageRestoreTask.h"
#include "ImageCheck.h"
#include "platform/blockdevsvc/RangeBlockDev.h"
#include "copycore/log/Logger.h"
#include "copycore/source/SourceDevices.h"
#include "copycore/task/FailedCopyTask.h"
#include "copycore/transfer/TransferMemory.h"
#include "platform/winbridge/W32FileSys.h"

namespace {

// The first and last block a medium covers on its device.
void mediumExtent(const Ref<Medium>& m, u64* first, u64* last) {
    Ref<BlockDev> view = openMediumDevice(m, false);
    u64 start = (m->offset == ALL_ONES64) ? 0 : m->offset;
    // openMediumDevice gives the partition by its table entry when one starts there
    if (m->offset != ALL_ONES64) {
        Ref<Partition> p = findPartitionStartingAt(Disk::create(m->device, String::create("")), m->offset);
        if (p) start = p->entry().start;
    }
    u64 count = view ? view->blockCount() : 0;
    *first = start;
    *last = count ? start + count - 1 : start;
}

// A target on the device the image is read from must not reach its volume.
bool holdsImageVolume(const Ref<Medium>& image, const Ref<Medium>& target) {
    if (!image || !target || !image->device || image->device.get() != target->device.get()) return false;
    u64 a0, a1, b0, b1;
    mediumExtent(image, &a0, &a1);
    mediumExtent(target, &b0, &b1);
    return a0 <= b1 && b0 <= a1;
}

Ref<CopyTask> refuse(const char* why, u32 code = CopyTask::ERROR_RESTORE_SETUP) {
    logAt(LOG_ERROR)->str(why).endl();
    return FailedCopyTask::create(code);
}

}  // namespace

Ref<CopyTask> createRestoreTask(const Ref<CopySource>& source, const Ref<TList<Ref<Medium>>>& targets,
                                const Ref<RestoreSettings>& settings) {
    if (!source || source->sourceKind() != CopySource::KIND_IMAGE) return nullptr;
    Ref<CopySourceImageImpl> image = refCast<CopySourceImageImpl>(source->asImage());
    if (!image) return nullptr;
    logToImagingFile();
    if (!settings || !targets || targets->size() == 0) return refuse("Nothing to restore to");
    u32 n = u32(targets->size());
    Ref<Medium> imageMedium = image->medium();
    bool hosted = image->volumeNumber() != 0xFFFFFFFF;

    Ref<ImageAccessorFactory> accessor;
    if (hosted) {
        accessor = ImageAccessorFactory::createW32(W32FileSys::create(), image->volumeNumber());
    } else if (imageMedium && imageMedium->device) {
        u64 start = imageMedium->offset == ALL_ONES64 ? 0 : imageMedium->offset;
        Ref<RangeBlockDev> view = createRangeBlockDev(imageMedium->device, false, start, ALL_ONES64);
        if (view) accessor = ImageAccessorFactory::createForVolume(view, false);
    }
    Ref<ImageFileReader> reader = accessor ? accessor->openImage(settings->getName()) : nullptr;
    if (!reader) return refuse("Couldn't open the image");
    Ref<ImageDescriptor> descriptor = reader->descriptor();
    u32 imageBlock = descriptor ? descriptor->sourceSectorSize() : 512;
    if (!validSectorSize(imageBlock))
        return refuse("Damaged image: sector size out of range", CopyTask::ERROR_IMAGE_DAMAGED);

    for (u32 t = 0; t < n; ++t) {
        Ref<Medium> m = targets->get(t);
        if (!m || !m->device) return refuse("A target has no device");
        if (m->device->blockSize() != imageBlock) return refuse("A target's block size is not the image's");
        if (!hosted && holdsImageVolume(imageMedium, m)) return refuse("A target holds the volume of the image");
    }

    // A raw image (its first stream holds plain sectors) goes through the same
    // task: its reader hands the sectors on in order.
    // Every target and the image each get a window of the same size; whatever
    // the platform grants, the windows lie side by side inside it.
    u64 cache = settings->getCacheSize();
    if (cache < 0x10000) cache = 0x10000;
    u64 wanted = u64(n + 2) * cache;
    if (wanted > 0x80000000u) wanted = 0x80000000u;
    logAt(LOG_INFO)->str("Creating PMem, size = ").hex().num(wanted).endl();
    Ref<PMem> memory = allocatePMemHalving(u32(wanted));
    u64 bufferSize = memory ? (memory->size() / (n + 2)) & ~u64(0xFFF) : 0;
    // each half of a window must hold whole blocks
    if (bufferSize < 2 * u64(imageBlock)) return refuse("No transfer memory for the restore");
    logAt(LOG_INFO)->str("Actual PMem size: ").hex().num(memory->size()).str(" Buffer size: ").num(bufferSize).endl();

    std::vector<Ref<PMem>> windows;
    for (u32 t = 0; t < n; ++t) {
        Ref<PMem> w = createPMemWindow(memory, u32((t + 1) * bufferSize), u32(bufferSize));
        if (!w) return refuse("No transfer memory for the restore");
        windows.push_back(w);
    }
    Ref<ImageRestoreTask> task(new ImageRestoreTask(accessor, targets, memory, windows, image, settings));
    return task;
}
