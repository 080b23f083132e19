// The checks before the wizard leaves a page: each writes the page's choice
// into the copy set-up, updates the step overview and, when something is
// wrong, answers with a message dialog and stays on the page.
#include <algorithm>
#include "DuploraApp.h"
#include "duplora/core/DplHW.h"
#include "duplora/core/Formatters.h"
#include "duplora/core/Hosted.h"
#include "copycore/image/ImageDescriptor.h"
#include "duplora/core/Resources.h"
#include "duplora/dialogs/MessageDialogs.h"
#include "duplora/dialogs/ScanWaitDialog.h"
#include "duplora/i18n/TextIds.h"
#include "duplora/screens/PartitionChoiceDialog.h"
#include "duplora/screens/StepOverview.h"
#include "duplora/screens/WizardFrame.h"
#include "partition/Partition.h"

namespace {
// Two to the power of 32 blocks, 2 TiB at 512 bytes each: the first count that no longer fits the
// 32-bit fields of a boot-record partition table. Drives of exactly this size are refused too.
constexpr u64 TOO_MANY_BLOCKS = u64(1) << 32;

// The partition with that number on the drive; null when there is none.
Ref<Partition> partitionNumbered(const Ref<Disk>& disk, s32 number) {
    // Callers pass -1 for "no partition", so a negative number is an ordinary input and gives
    // null.
    if (!disk || number < 0) return nullptr;
    for (u32 i = 0; i < disk->partitionCount(); ++i)
        if (Ref<Partition> p = disk->getPartition(i))
            if (s32(p->number()) == number) return p;
    return nullptr;
}

// Blocks of the partition, or of the whole drive for -1 or a missing one.
u64 blocksOf(const Ref<Disk>& disk, s32 number) {
    if (Ref<Partition> p = partitionNumbered(disk, number)) return p->blockCount();
    return disk ? disk->blockCount() : 0;
}

// The last block is inclusive: with a size of 100, blocks 0 to 99 are accepted and an end of 100
// is not. The test for a size above 0 must come first, as size - 1 would otherwise wrap to the
// largest number and let any end pass.
bool areaFits(u64 first, u64 last, u64 size) { return size > 0 && first <= last && last <= size - 1; }
}

// Runs the check of the current page and moves on only if it passes. From step 4 there is nothing
// to check and the wizard returns to page 0. waitScan matters on the first page alone.
void DuploraApp::nextStep(bool waitScan) {
    bool passed = false;
    switch (wizardStep) {
    case 0: passed = checkCopyType(waitScan); break;
    case 1: passed = checkSource(); break;
    case 2: passed = checkTargets(); break;
    case 3: passed = checkOptions(); break;
    default: passed = true; break;
    }
    if (!passed) return;
    wizardStep = wizardStep >= 4 ? 0 : wizardStep + 1;
    wizard->setPage(wizardStep);
}

// An ordinary Next asks for a fresh drive scan and shows the wait dialog until it is done. That
// dialog holds this object as its BackListener, and nextNoWait enters here with waitScan false, so
// that going on does not start yet another scan.
bool DuploraApp::checkCopyType(bool waitScan) {
    wizard->storeCopyType();
    u32 s = u32(store->getNumber(Opt::SrcType)), t = u32(store->getNumber(Opt::DstType));
    // a second Next while the wait is shown asks for no second scan
    if (waitScan && !scanWaitShown()) {
        DplHW::requestRescan();
        // The selection pages are dropped along with the request, so that they do not keep
        // offering the drives of the previous scan.
        wizard->dropSelectionPages();
    }
    if (!DplHW::isScanDone()) {
        showScanWaitDialog(frame, Ref<BackListener>(this));
        return false;
    }
    // the answer of a scan that ends after the user changed page is not acted on
    if (wizardStep != 0) return false;
    overview->setCopyTypes(s, t);
    overview->setActiveStep(1);
    return true;
}

// Stores the page's choice, has the worker resolve it to a device and then tests that device. The
// order matters, because sourceDevice is only asked for once resolveSource has succeeded.
bool DuploraApp::checkSource() {
    wizard->storeSource();
    u32 s = u32(store->getNumber(Opt::SrcType)), t = u32(store->getNumber(Opt::DstType));
    if (wizard->sourceDrive() == -1) {
        if (s == DRIVE_TYPE) showNoSourceDriveDialog(frame);
        else showNoSourcePartitionDialog(frame);
        return false;
    }
    if (!worker->resolveSource()) return false;
    Ref<Disk> src = worker->sourceDevice();
    if (!src) return false;
    // The option store holds unsigned numbers. The cast by way of u32 turns 0xFFFFFFFF back into
    // -1, which stands for no partition.
    s32 part = s32(u32(store->getNumber(Opt::SrcPart)));
    if (s == IMAGE_TYPE && !wizard->sourceImageChosen()) return false;
    // With an image as source the drive merely holds the image file, so its size does not matter.
    if (s != IMAGE_TYPE && src->blockCount() >= TOO_MANY_BLOCKS) {
        showDriveTooLargeDialog(frame);
        return false;
    }
    // An image of several partitions restored onto one: the user picks the
    // partition first; the choice stays for the next pass through here.
    if (s == IMAGE_TYPE && t == PARTITION_TYPE && worker->imageElement() == -1) {
        // The image is looked for at the start of the chosen partition, or on the whole device
        // when no partition is found.
        Ref<Partition> p = part == -1 ? nullptr : partitionNumbered(src, part);
        Ref<TList<AreaInfo>> areas = chosenImageAreas(p ? u64(p->entry().start) : ALL_ONES64);
        u32 partitions = 0;
        for (u32 i = 0; areas && i < areas->size(); ++i)
            if (areas->get(i).areaType == AreaInfo::TYPE_PARTITION) ++partitions;
        if (partitions > 1) {
            PartitionChoiceDialog::open(frame, areas, Ref<PartitionChoiceListener>(this));
            return false;
        }
        // With one partition or none there is nothing to pick, and -1 makes analyzeCopyAreas keep
        // the full list of areas.
        worker->setImageElement(-1);
    }
    setSourceCaption(s);
    overview->setActiveStep(2);
    // For a copy between two drives or two partitions, the target page takes over the list option
    // that the user set on the source page.
    if (isHostedOnWindows() && s == t) {
        if (s == DRIVE_TYPE) wizard->setTargetDriveListOption(wizard->sourceDriveListOption());
        else wizard->setTargetPartitionListOption(wizard->sourcePartitionListOption());
    }
    if (t == IMAGE_TYPE) {
        // The estimate is made for the chosen partition if there is one, otherwise for the whole
        // source device.
        Ref<Object> subject = src;
        if (s == PARTITION_TYPE && part != -1)
            if (Ref<Partition> p = partitionNumbered(src, part)) subject = p;
        wizard->estimateImageSize(subject);
        // This path advances the step itself. Returning true would make nextStep count once more,
        // from 2 to 3, and pass over the target page.
        ++wizardStep;
        return false;
    }
    return true;
}

// Picks the caption from three cases: a whole drive, a numbered partition on a drive, and a hosted
// volume without a partition number. A partition that is not found on the drive is treated like
// the last case.
void DuploraApp::setSourceCaption(u32 s) {
    Ref<Disk> src = worker->sourceDevice();
    u32 index = DplHW::indexOfDrive(src);
    s32 part = s32(u32(store->getNumber(Opt::SrcPart)));
    Ref<Partition> p = partitionNumbered(src, part);
    if (s == DRIVE_TYPE) return overview->setSourceDrive(describeDriveCaption(src, index));
    if (p) {
        if (s == PARTITION_TYPE)
            return overview->setSourcePartition(describeDriveCaption(src, index),
                                                describePartitionCaption(p, u32(part)));
        return overview->setSourceImage(describeDriveShort(src, index), describePartitionShort(p, u32(part)),
                                        stripImageExtension(store->getString(Opt::SrcImageName)));
    }
    // a hosted volume: the physical drive under it names it where there is one
    Ref<Disk> drive = src->w32GetPhysicalDisk() ? src->w32GetPhysicalDisk() : src;
    // Looked up again because the physical drive can be another entry in the drive list than the
    // volume itself.
    u32 driveIndex = DplHW::indexOfDrive(drive);
    if (s == PARTITION_TYPE)
        return overview->setSourcePartition(describeDriveCaption(drive, driveIndex), describeNameSize(src));
    overview->setSourceImage(describeDriveShort(drive, driveIndex), describeName(src),
                             stripImageExtension(store->getString(Opt::SrcImageName)));
}

// First tests the chosen targets, then sets the defaults that the options page will show. No
// option is preset until the last test has passed, so a refused page leaves the options alone
// apart from what storeTargets wrote.
bool DuploraApp::checkTargets() {
    wizard->storeTargets();
    u32 s = u32(store->getNumber(Opt::SrcType)), t = u32(store->getNumber(Opt::DstType));
    auto noTarget = [&]() {
        if (t == DRIVE_TYPE) showNoTargetDriveDialog(frame);
        else showNoTargetPartitionDialog(frame);
        return false;
    };
    if (wizard->targetDriveIndexes().empty()) return noTarget();
    if (!worker->resolveTargets()) return false;
    std::vector<Ref<Disk>> devices = worker->targetDevices();
    // Asked a second time because resolving can succeed and still yield no device.
    if (devices.empty()) return noTarget();
    if (t == IMAGE_TYPE) {
        if (!wizard->targetImageNamed()) return false;
        Ref<Object> subject = worker->sourceDevice();
        s32 part = s32(u32(store->getNumber(Opt::SrcPart)));
        if (s == PARTITION_TYPE && part != -1)
            if (Ref<Partition> p = partitionNumbered(worker->sourceDevice(), part)) subject = p;
        u32 code = 0;
        if (!wizard->checkImageTarget(subject, code)) {
            showImageTargetErrorDialog(frame, code);
            // Every error code is shown, but with these two the check goes on after the message;
            // any other keeps the user on the page.
            if (code != 0x1000 && code != 0x1001) return false;
        }
    }
    if (s != IMAGE_TYPE && devices[0]->blockCount() >= TOO_MANY_BLOCKS) {
        showDriveTooLargeDialog(frame);
        return false;
    }
    if (isHostedOnWindows() && t != IMAGE_TYPE) {
        std::vector<u32> parts = worker->targetPartitions();
        // True only if both sides name a real partition. Such a copy may stay within one drive,
        // whereas a copy that involves a whole drive or volume must not write onto its own source.
        bool partitionToPartition = s == PARTITION_TYPE && t == PARTITION_TYPE &&
                                    s32(worker->sourcePartition()) != -1 && !parts.empty() && s32(parts[0]) != -1;
        Ref<Disk> src = worker->sourceDevice();
        if (!partitionToPartition && src && src->w32IsSameDrive(devices[0])) {
            showSameDriveDialog(frame);
            return false;
        }
    }
    setTargetCaption(t);
    overview->setActiveStep(3);
    // Undoes the lock that an earlier pass with a raw image may have left, before the branch below
    // decides again.
    store->setEnabled(Opt::Interpartitions, true);
    store->setNumber(Opt::Interpartitions, 0);
    if (t == IMAGE_TYPE) {
        bool raw = wizard->targetRawImage(), lean = wizard->targetLeanImage();
        // A raw image takes in every block, so skipping unused ones, resize information and
        // compression are turned off and, apart from the first, locked for the user. If raw and
        // lean are both chosen, the other branch applies.
        if (raw && !lean) {
            store->setNumber(Opt::SkipUnused, 0);
            store->setNumber(Opt::RawImage, 1);
            store->setNumber(Opt::ResizeInfoToo, 0);
            store->setNumber(Opt::ResizeInfo, 0);
            store->setEnabled(Opt::ResizeInfoToo, false);
            store->setEnabled(Opt::ResizeInfo, false);
            store->setNumber(Opt::Compression, 0);
            store->setEnabled(Opt::Compression, false);
            store->setEnabled(Opt::Interpartitions, false);
            store->setNumber(Opt::Interpartitions, 1);
        } else {
            store->setNumber(Opt::SkipUnused, lean ? 1 : 0);
            store->setNumber(Opt::RawImage, 0);
            store->setNumber(Opt::ResizeInfoToo, 1);
            store->setNumber(Opt::ResizeInfo, 1);
            store->setEnabled(Opt::ResizeInfoToo, true);
            store->setEnabled(Opt::ResizeInfo, true);
            store->setNumber(Opt::Compression, 0);
            // Compression starts at 0 here as well, but the user may turn it on.
            store->setEnabled(Opt::Compression, true);
        }
    }
    // a wizard copy never defragments unless the options page turns it on,
    // and a restore only offers it where the image allows it
    Ref<ImageDescriptor> image = s == IMAGE_TYPE ? wizard->chosenSourceImage() : nullptr;
    store->setEnabled(Opt::Defragment, s != IMAGE_TYPE || (image && image->defragAllowed()));
    store->setNumber(Opt::Defragment, 0);
    worker->adjustOptions();
    // The alignment follows the source's partitions. It is decided after the
    // presets, which clear it: a restore would otherwise place the partitions
    // of an aligned image on track boundaries, moved and shrunk.
    Ref<CopySource> copySource = worker->createCopySource();
    // Without a copy source the alignment stays off.
    store->setNumber(Opt::Align1MiB, copySource && copySource->partitionsAligned() ? 1 : 0);
    // Has to come after all presets, because the options page takes its values from the store at
    // this point.
    wizard->loadOptions();
    return true;
}

// Builds the caption from two parts: a names the drive or the number of drives, b the partitions
// or volumes on them. Drive targets need only the first.
void DuploraApp::setTargetCaption(u32 t) {
    std::vector<Ref<Disk>> devices = worker->targetDevices();
    std::vector<u32> drives = worker->targetDrives(), parts = worker->targetPartitions();
    if (devices.empty() || drives.empty()) return;
    if (t == DRIVE_TYPE) {
        if (worker->hasSeveralTargets()) overview->setTargetDrive(describeDriveNumbers(drives));
        else overview->setTargetDrive(describeDriveCaption(devices[0], drives[0]));
        return;
    }
    Ref<String> a, b;
    if (devices.size() > 1) {
        // Targets on drives 1, 1 and 2 give two distinct drives, so the caption counts the drives
        // and lists pairs of drive and partition. With a single drive its full name fits and only
        // the partition numbers follow.
        u32 distinct = countDistinct(sortUnsigned(drives));
        if (distinct <= 1) {
            a = describeDriveCaption(devices[0], drives[0]);
            b = describePartitionNumbers(parts);
        } else {
            a = String::create(std::to_string(distinct) + " ")->concat(uiText(Txt::Drives));
            // Hosted volumes have no partition number to show and are listed by drive letter. The
            // first target is taken to speak for all.
            b = isHostedOnWindows() && !parts.empty() && s32(parts[0]) == -1 ? driveLetterList(drives)
                                                                             : describePartitionPairs(drives, parts);
        }
    } else {
        s32 part = parts.empty() ? -1 : s32(parts[0]);
        Ref<Partition> p = partitionNumbered(devices[0], part);
        if (p) {
            a = t == IMAGE_TYPE ? describeDriveShort(devices[0], drives[0])
                                : describeDriveCaption(devices[0], drives[0]);
            b = t == IMAGE_TYPE ? describePartitionShort(p, u32(part)) : describePartitionCaption(p, u32(part));
        } else {
            // As for the source, a volume is shown under its physical drive where there is one,
            // while b still describes the volume itself.
            Ref<Disk> drive = devices[0]->w32GetPhysicalDisk() ? devices[0]->w32GetPhysicalDisk() : devices[0];
            u32 index = DplHW::indexOfDrive(drive);
            a = t == IMAGE_TYPE ? describeDriveShort(drive, index) : describeDriveCaption(drive, index);
            b = t == IMAGE_TYPE ? describeName(devices[0]) : describeNameSize(devices[0]);
        }
    }
    if (t == PARTITION_TYPE) overview->setTargetPartition(a, b);
    else overview->setTargetImage(a, b, stripImageExtension(store->getString(Opt::DstImageName)));
}

// Tests the block ranges and block sizes against the devices resolved on the earlier pages, then
// prepares the last page.
bool DuploraApp::checkOptions() {
    wizard->saveOptions();
    u32 s = u32(store->getNumber(Opt::SrcType)), t = u32(store->getNumber(Opt::DstType));
    Ref<Disk> src = worker->sourceDevice();
    std::vector<Ref<Disk>> targets = worker->targetDevices();
    if (store->getNumber(Opt::SrcArea) != 0) {
        // The range counts from the start of whatever is copied, so for a partition its own length
        // is the limit. Without a source device the size is 0 and areaFits refuses every range.
        u64 size = s == DRIVE_TYPE ? (src ? src->blockCount() : 0) : blocksOf(src, s32(worker->sourcePartition()));
        if (!areaFits(store->getNumber(Opt::SrcAreaStart), store->getNumber(Opt::SrcAreaEnd), size)) {
            showAreaErrorDialog(frame);
            return false;
        }
    }
    if (store->getNumber(Opt::DstArea) != 0) {
        std::vector<u32> parts = worker->targetPartitions();
        u64 size = 0;
        for (u32 i = 0; i < targets.size(); ++i) {
            u64 n =
                t == DRIVE_TYPE || i >= parts.size() ? targets[i]->blockCount() : blocksOf(targets[i], s32(parts[i]));
            // The largest target sets the limit: with targets of 100 and 200 blocks, a range
            // ending at block 150 is accepted.
            size = std::max(size, n);
        }
        if (!areaFits(store->getNumber(Opt::DstAreaStart), store->getNumber(Opt::DstAreaEnd), size)) {
            showAreaErrorDialog(frame);
            return false;
        }
    }
    bool skipAnalysis = false;
    if (src && (s == DRIVE_TYPE || s == PARTITION_TYPE) && (t == DRIVE_TYPE || t == PARTITION_TYPE))
        for (const Ref<Disk>& d : targets) {
            if (d->blockSize() == src->blockSize()) continue;
            // Devices with different block sizes are accepted only with LeanCopy off and
            // Interpartitions on. The resize analysis is then left out, since block counts of the
            // two devices stand for different lengths.
            if (store->getNumber(Opt::LeanCopy) == 0 && store->getNumber(Opt::Interpartitions) != 0) {
                skipAnalysis = true;
                continue;
            }
            showBlockMismatchDialog(frame);
            return false;
        }
    statusLineText();
    overview->setActiveStep(4);
    wizard->setCopyType(s, t, targets.size() > 1);
    // Runs last because it may open the resize dialog, which must not appear for options that are
    // refused. The check passes whatever the analysis finds.
    if (!skipAnalysis) analyzeCopyAreas();
    return true;
}
