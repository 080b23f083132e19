// Turning a backup request into a task: names, target checks, memory, devices.
#include <algorithm>
#include "ImageBackupTask.h"
#include "ImagingCopyTask.h"
#include "copycore/blockdev/OffsetBlockDev.h"
#include "copycore/log/Logger.h"
#include "copycore/task/FailedCopyTask.h"
#include "copycore/transfer/TransferMemory.h"
#include "platform/winbridge/W32FileSys.h"

void setUpImagingLog();

namespace {
bool keptInFileName(u8 c) {
    static const char extra[] = ".$%-_@~`!(){}^#&";
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c >= 0x80) return true;
    for (const char* p = extra; *p; ++p)
        if (u8(*p) == c) return true;
    return false;
}
}  // namespace

Ref<String> ImagingCopyTask::makeImageFileName(const Ref<String>& name) {
    std::string out = name ? name->str() : std::string();
    for (char& c : out)
        if (!keptInFileName(u8(c))) c = '_';
    // Compared exactly: "x.IMG" gets its ".img" as well.
    if (out.size() < 4 || out.compare(out.size() - 4, 4, ".img") != 0) out += ".img";
    return String::create(out);
}

bool ImagingCopyTask::imageExists(const Ref<ImageAccessorFactory>& accessor, const Ref<String>& name) {
    if (!accessor || !name) return false;
    Ref<ImageFileReader> r = accessor->openImage(name);
    if (r && r->container()) return true;
    r = accessor->openImage(name->concat(".img"));
    return r && r->container();
}

Ref<CopyTask> ImagingCopyTask::createImage(const Ref<Medium>& source, const Ref<TList<Ref<Medium>>>& targets,
                                           const Ref<BackupSettings>& settings) {
    setUpImagingLog();
    if (!source || !source->device || !targets || targets->size() == 0 || !settings)
        return FailedCopyTask::create(CopyTask::ERROR_TARGET_UNUSABLE);
    settings->setName(makeImageFileName(settings->getName()));
    if (settings->getPhysical()) {
        // Raw images need the loop-back image device, which this build does not carry.
        logAt(LOG_ERROR)->str("Raw images are not supported").endl();
        return FailedCopyTask::create(CopyTask::ERROR_TARGET_UNUSABLE);
    }
    u32 n = targets->size() + 1;
    u64 want = u64(n) * settings->getCacheSize();
    if (want > 0xFFFFFFFFull) want = 0xFFFFF000ull;
    logAt(LOG_INFO)->str("Creating PMem, size = ").hex().num(want).dec().endl();
    Ref<PMem> memory = want ? allocatePMemHalving(u32(want)) : nullptr;
    u64 share = memory ? memory->size() / n : 0;
    if (!memory || share < 0x1000) return FailedCopyTask::create(CopyTask::ERROR_TARGET_UNUSABLE);
    share &= ~u64(0xFFF);
    logAt(LOG_INFO)->str("Size of single buffer: ").hex().num(share).dec().endl();
    Ref<OffsetBlockDev> sourceView = createOffsetBlockDev(source->device, false, source->offset, ALL_ONES64);
    if (!sourceView) return FailedCopyTask::create(CopyTask::ERROR_TARGET_UNUSABLE);
    sourceView->attachSharedBuffer(memory);
    Ref<PMem> sourceBuffer = createPMemWindow(memory, 0, u32(share));
    Ref<TList<Ref<ImageAccessorFactory>>> accessors = TList<Ref<ImageAccessorFactory>>::create();
    for (u32 i = 0; i < targets->size(); ++i) {
        Ref<Medium> t = targets->get(i);
        if (!t || !t->device) return FailedCopyTask::create(CopyTask::ERROR_TARGET_UNUSABLE);
        // The target volume transfers through its own window of the memory.
        Ref<PMem> window = createPMemWindow(memory, u32((i + 1) * share), u32(share));
        Ref<OffsetBlockDev> view = createOffsetBlockDev(t->device, true, t->offset, ALL_ONES64);
        if (!view) return FailedCopyTask::create(CopyTask::ERROR_TARGET_UNUSABLE);
        if (window) view->attachSharedBuffer(window);
        Ref<ImageAccessorFactory> a = ImageAccessorFactory::createForVolume(Ref<BlockDevice>(dynamic_cast<BlockDevice*>(view.get())));
        if (imageExists(a, settings->getName())) {
            logAt(LOG_ERROR)->str("Image already exists").endl();
            return FailedCopyTask::create(CopyTask::ERROR_IMAGE_EXISTS);
        }
        accessors->add(a);
    }
    Ref<ImageBackupTask> task = ImageBackupTask::create(source, sourceBuffer, accessors, settings);
    if (!task) return FailedCopyTask::create(CopyTask::ERROR_TARGET_UNUSABLE);
    return Ref<CopyTask>(task);
}

Ref<CopyTask> ImagingCopyTask::createImageW32(const Ref<Medium>& source, const Ref<TList<u32>>& volumes,
                                              const Ref<BackupSettings>& settings) {
    setUpImagingLog();
    if (!source || !source->device || !volumes || volumes->size() == 0 || !settings)
        return FailedCopyTask::create(CopyTask::ERROR_TARGET_UNUSABLE);
    settings->setName(makeImageFileName(settings->getName()));
    Ref<W32FileSys> fs = W32FileSys::create();
    Ref<TList<Ref<ImageAccessorFactory>>> accessors = TList<Ref<ImageAccessorFactory>>::create();
    for (u32 i = 0; i < volumes->size(); ++i) {
        u32 v = volumes->get(i);
        Ref<ImageAccessorFactory> a = v < 26 ? ImageAccessorFactory::createW32(fs, v) : nullptr;
        // A letter that is no volume here cannot take an image.
        if (!a || W32FileSys::volumeRoot(char('A' + v)).empty())
            return FailedCopyTask::create(CopyTask::ERROR_TARGET_UNUSABLE);
        if (imageExists(a, settings->getName())) return FailedCopyTask::create(CopyTask::ERROR_IMAGE_EXISTS);
        accessors->add(a);
    }
    if (settings->getPhysical()) {
        logAt(LOG_ERROR)->str("Raw images are not supported").endl();
        return FailedCopyTask::create(CopyTask::ERROR_TARGET_UNUSABLE);
    }
    logAt(LOG_INFO)->str("Creating PMem, size = ").hex().num(settings->getCacheSize()).dec().endl();
    Ref<PMem> memory = settings->getCacheSize() ? PMem::create(settings->getCacheSize()) : nullptr;
    if (!memory) return FailedCopyTask::create(CopyTask::ERROR_TARGET_UNUSABLE);
    Ref<PMem> sourceBuffer = createPMemWindow(memory, 0, settings->getCacheSize());
    source->device->attachSharedBuffer(memory);
    Ref<ImageBackupTask> task = ImageBackupTask::create(source, sourceBuffer, accessors, settings);
    if (!task) return FailedCopyTask::create(CopyTask::ERROR_TARGET_UNUSABLE);
    return Ref<CopyTask>(task);
}
