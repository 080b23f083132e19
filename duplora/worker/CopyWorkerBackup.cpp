// The worker's image creation: backup settings from the options, the target
// volumes and the backup task; and the checks for images already there.
#include "CopyWorkerImpl.h"
#include "copycore/imaging/ImagingCopyTask.h"
#include "duplora/core/DplHW.h"
#include "duplora/core/Formatters.h"
#include "duplora/core/Hosted.h"

using namespace copyworker;

namespace {

// The images on a volume: hosted by its drive number, booted on the partition
// (or the whole drive) the engine mounts.
Ref<TList<Ref<ImageDescriptor>>> imagesOn(const Ref<Disk>& drive, u32 partition) {
    // Without a drive the result is a null list, which listHolds and sourceImageNames both take as
    // no images.
    if (!drive) return nullptr;
    if (isHostedOnWindows()) return ImagingCopyTask::listImagesW32(drive->w32GetWindowsDriveNr());
    // The medium starts as the whole drive and narrows to the partition only if the drive returns
    // one, so a partition number it does not know lists the whole drive's images.
    Ref<BlockDev> over = drive;
    if (partition != NONE)
        if (Ref<Partition> p = drive->getPartition(partition)) over = p;
    return ImagingCopyTask::listImages(wholeDeviceMedium(over));
}

// True when an image has exactly this name. With withExtension, "disk" also matches a stored
// "disk.img", but "disk.img" does not match a stored "disk", since the suffix is added to the
// wanted name only.
bool listHolds(const Ref<TList<Ref<ImageDescriptor>>>& images, const Ref<String>& name, bool withExtension) {
    if (!images || !name) return false;
    Ref<String> alt = name->concat(".img");
    for (u32 i = 0; i < images->size(); ++i) {
        Ref<ImageDescriptor> d = images->get(i);
        Ref<String> n = d ? d->name() : nullptr;
        if (!n) continue;
        if (n->equals(name) || (withExtension && n->equals(alt))) return true;
    }
    return false;
}
}

bool CopyWorkerImpl::sourceImageExists() {
    if (!sourceDisk) return false;
    // The source name must match as it stands, while targetImageExists also accepts the name with
    // ".img" added.
    return listHolds(imagesOn(sourceDisk, sourcePart), options->getString(Opt::SrcImageName), false);
}

std::vector<Ref<String>> CopyWorkerImpl::sourceImageNames() {
    std::vector<Ref<String>> names;
    Ref<TList<Ref<ImageDescriptor>>> images = sourceDisk ? imagesOn(sourceDisk, sourcePart) : nullptr;
    for (u32 i = 0; images && i < images->size(); ++i)
        if (Ref<ImageDescriptor> d = images->get(i))
            if (d->name()) names.push_back(d->name());
    return names;
}

bool CopyWorkerImpl::sourceImageDamaged() {
    if (!sourceDisk || !isHostedOnWindows()) return false;
    Ref<String> name = options->getString(Opt::SrcImageName);
    u32 volume = sourceDisk->w32GetWindowsDriveNr();
    // The image may be stored with or without the extension, so damage under either name counts.
    // The null check guards the concat.
    return ImagingCopyTask::imageDamagedW32(volume, name) ||
           (name && ImagingCopyTask::imageDamagedW32(volume, name->concat(".img")));
}

bool CopyWorkerImpl::targetImageExists() {
    if (targetDisks.empty() || !targetDisks[0]) return false;
    // Only the first target is looked at, even when there are several. With no partition entry its
    // whole drive is listed.
    return listHolds(imagesOn(targetDisks[0], targetParts.empty() ? NONE : targetParts[0]),
                     options->getString(Opt::DstImageName), true);
}

void CopyWorkerImpl::startBackup() {
    Ref<BackupSettings> settings = BackupSettings::create();
    settings->setName(options->getString(Opt::DstImageName));
    // An option that is not defined leaves the setting as BackupSettings::create made it; the
    // isDefined checks below work the same way.
    if (options->isDefined(Opt::Verify)) settings->setVerify(optOn(Opt::Verify));
    if (options->isDefined(Opt::GentleRead)) settings->setGentleRead(optOn(Opt::GentleRead));
    // A raw image holds every sector, whatever the free-space option says.
    if (optOn(Opt::RawImage)) settings->setCopyFreeAreas(true);
    else if (options->isDefined(Opt::Interpartitions)) settings->setCopyFreeAreas(optOn(Opt::Interpartitions));
    settings->setCopySwapFiles(optOn(Opt::BackupTempFiles));
    if (options->isDefined(Opt::RawImage)) settings->setPhysical(optOn(Opt::RawImage));
    if (options->isDefined(Opt::SkipUnused)) settings->setSkipUnused(optOn(Opt::SkipUnused));
    if (options->isDefined(Opt::BriskCopy)) settings->setBriskCopy(optOn(Opt::BriskCopy));

    Ref<Medium> source = sourceMedium();
    log()->str("srcVolumeOffset = ").num(sourceOffset).endl();
    log()->str("srcDev BlockCount = ").num(sourceDisk ? sourceDisk->blockCount() : 0).endl();
    log()->str("srcDev PartCount = ").num(sourceDisk ? sourceDisk->partitionCount() : 0).endl();

    bool hosted = isHostedOnWindows();
    Ref<TList<u32>> volumes = TList<u32>::create();
    Ref<TList<Ref<Medium>>> media = TList<Ref<Medium>>::create();
    if (hosted) {
        for (u32 index : targetIndexes) {
            Ref<Disk> d = DplHW::driveAt(index);
            // A drive that cannot be found still adds an entry, NONE, so position i in the list
            // stays target i.
            volumes->add(d ? d->w32GetWindowsDriveNr() : NONE);
        }
        // A single target volume gets four times the cache value used for several.
        settings->setCacheSize(volumes->size() > 1 ? 0x80000 : 0x200000);
    } else {
        // targetOffs is read by the same index as targetDisks, so it must hold an entry for every
        // target disk.
        for (size_t i = 0; i < targetDisks.size(); ++i)
            media->add(Ref<Medium>(new Medium(targetDisks[i], targetOffs[i], nullptr)));
        settings->setCacheSize(0x80000);
    }
    if (optOn(Opt::Compression)) {
        log()->str("Compression on").endl();
        settings->setCompression(1);
    } else {
        log()->str("Compression off").endl();
    }
    // Either resize option is enough, but only together with SkipUnused.
    if ((optOn(Opt::ResizeInfoToo) || optOn(Opt::ResizeInfo)) && optOn(Opt::SkipUnused)) settings->setDefragInfo(true);
    settings->dump(log());

    // Only the list for the current platform was filled above: volume numbers when hosted, media
    // otherwise.
    task = hosted ? ImagingCopyTask::createImageW32(source, volumes, settings)
                  : ImagingCopyTask::createImage(source, media, settings);
    // Tuning and boot block clearing are called before start, so they come ahead of the task's own
    // work on the drives.
    applyDriveTuning(sourceDisk);
    clearTargetBootBlocks();
    if (task) task->start();
}
