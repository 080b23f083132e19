// The worker's image restore: the image as a copy source and the restore task.
#include "CopyWorkerImpl.h"
#include "copycore/imaging/ImagingCopyTask.h"
#include "copycore/restore/RestoreSettings.h"
#include "duplora/core/Hosted.h"
#include "platform/textio/StdIO.h"

Ref<CopySource> CopyWorkerImpl::createImageSource() {
    if (!sourceDisk) return nullptr;
    if (!sourceImageName) sourceImageName = options->getString(Opt::SrcImageName);
    StdIO::out()
        ->str("image source = ")
        .str(sourceImageName ? sourceImageName : String::create(""))
        .str(" on volume ")
        .num(sourceDisk->w32GetWindowsDriveNr())
        .endl();
    Ref<CopySourceImage> image =
        isHostedOnWindows()
            ? CopySourceImage::create((unsigned long)sourceDisk->w32GetWindowsDriveNr(), sourceImageName)
            : CopySourceImage::create(Ref<Medium>(new Medium(sourceDisk, sourceOffset, nullptr)), sourceImageName);
    if (!image) return nullptr;
    // the chosen element of a multi-partition image, or the whole image
    image->setSelectedStream(element != -1 ? u32(elementArea.tag) : 0xFFFFFFFF);
    return image;
}

void CopyWorkerImpl::startRestore() {
    StdIO::out()->str("IMAGE RESTORE").endl();
    Ref<RestoreSettings> settings = RestoreSettings::create();
    if (!sourceImageName) sourceImageName = options->getString(Opt::SrcImageName);
    settings->setName(sourceImageName);
    settings->setVerify(optOn(Opt::Verify));
    settings->setBriskCopy(optOn(Opt::BriskCopy));
    settings->setAreas(resizeAreas);
    Ref<TList<Ref<Medium>>> targets = targetMedia();
    Ref<CopySource> source = createCopySource();
    bool several = targets && targets->size() > 1;
    settings->setCacheSize(isHostedOnWindows() && !several ? 0x200000 : 0x80000);
    if (optOn(Opt::Defragment)) settings->setDefrag(true);
    settings->setSectorAlignment(optOn(Opt::Align1MiB) ? 0x100000 : 0);
    task = ImagingCopyTask::restoreImage(source, targets, settings);
    applyDriveTuning(sourceDisk);
    // The copy writes block 0 early: the old table goes when the task has
    // accepted the target, so that a refused copy leaves it as it was.
    clearTablesBeforeFirstWrite();
    if (task) task->start();
}
