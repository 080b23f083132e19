// Resolution of the selection: source and targets, the conversion of hosted
// volumes into drive and partition, offsets, presets and capacities.
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <cstdio>
#include "CopyWorkerImpl.h"
#include "copycore/multicopy/MultiLeanCopyTask.h"
#include "duplora/core/DplHW.h"
#include "duplora/core/Formatters.h"
#include "duplora/core/Hosted.h"
#include "platform/winbridge/W32FileSys.h"
#include "platform/windiskadmin/W32BlockDevAdmin2.h"

using namespace copyworker;

namespace {

// A letter A to Z (any case) as its number; NONE for anything else.
u32 letterIndex(const Ref<String>& text) {
    // Only the first character counts, so "d" and "D:" both give 3.
    if (!text || text->isEmpty()) return NONE;
    char c = char(text->toUpper()->charAt(0));
    return c >= 'A' && c <= 'Z' ? u32(c - 'A') : NONE;
}

// Null stands for a missing disk as well as for the index NONE, so callers need just one check.
Ref<Partition> partitionAt(const Ref<Disk>& d, u32 i) { return d && i != NONE ? d->getPartition(i) : nullptr; }

// ALL_ONES64 means that there is no start to give, which differs from a real start at block 0.
u64 tableStart(const Ref<Disk>& d, u32 i) {
    Ref<Partition> p = partitionAt(d, i);
    return p ? u64(p->entry().start) : ALL_ONES64;
}

// Looks for the protective entry of type 0xEE that a GPT disk carries in its old-style table. A
// null disk gives false.
bool isGptDisk(const Ref<Disk>& d) {
    for (u32 i = 0; d && i < d->partitionCount(); ++i)
        if (Ref<Partition> p = d->getPartition(i); p && !p->isPseudo() && p->entry().type == 0xEE) return true;
    return false;
}

std::vector<PartitionExtent> hostLocation(const Ref<Disk>& v) {
    return W32BlockDevAdmin2::create(1)->location(v->getName());
}

// Tells whether a logical volume is a part of a disk: it has several extents, or one that starts
// beyond block 0. A single extent at 0 means that the volume fills its disk, and no extent gives
// false.
bool isPartitionVolume(u32 driveIndex) {
    Ref<Disk> v = DplHW::driveAt(driveIndex);
    if (!isHostedOnWindows() || !v || !v->w32IsLogical()) return false;
    // The firmware text goes to the log only; the answer rests on the extents.
    Ref<String> info = v->getDevice()->firmware();
    log()->str("type = ").str(info ? info->str() : std::string()).endl();
    std::vector<PartitionExtent> at = hostLocation(v);
    return at.size() > 1 || (at.size() == 1 && at[0].start != 0);
}

// Turns a volume chosen by letter into its physical drive and the index of its table entry,
// matching the two by start block. Callers must check the result before using the outputs.
bool findVolumePartition(u32 driveIndex, u32 partition, u32* outDrive, u32* outPartition) {
    if (!isHostedOnWindows() || partition != NONE) return false;
    Ref<Disk> v = DplHW::driveAt(driveIndex);
    // A dynamic volume, or one spread over several disks, does not correspond to a single table
    // entry.
    if (!v || !v->w32IsLogical() || v->isDynamic() || v->w32GetVolumeDiskCount() != 1) return false;
    Ref<Disk> phys = v->w32GetPhysicalDisk();
    if (!phys || isGptDisk(phys)) return false;
    std::vector<PartitionExtent> at = hostLocation(v);
    // A volume starting at block 0 fills the disk and so has no table entry to match.
    if (at.size() != 1 || at[0].start == 0) return false;
    for (u32 j = 0; j < phys->partitionCount(); ++j) {
        Ref<Partition> p = phys->getPartition(j);
        // A volume at block 2048 matches the entry whose start is 2048; pseudo entries are passed
        // over.
        if (!p || p->isPseudo() || u64(p->entry().start) != at[0].start) continue;
        *outDrive = DplHW::indexOfDrive(phys);
        *outPartition = j;
        // The physical drive may be absent from the drive list, which counts as not converted.
        return *outDrive != NONE;
    }
    return false;
}

// Where a device's blocks lie in the host: the file or device and a block range.
struct Extent {
    // While false, the other fields mean nothing and sourceOverlapsTarget skips the comparison.
    bool known = false;
    // An ino of 0 marks a block device; a file carries its inode number.
    u64 dev = 0, ino = 0;
    u64 start = 0, length = 0;
};

// Identifies the backing device or file by stat numbers and not by path, so two names for the same
// one compare equal.
Extent extentOf(const Ref<Disk>& d, u32 partition) {
    Extent e;
    if (!d) return e;
    Ref<String> path = d->getDevice()->device();
    struct stat st;
    if (!path || stat(path->cstr(), &st) != 0) return e;
    e.known = true;
    if (S_ISBLK(st.st_mode)) {
        // st_rdev is the device itself; st_dev would be the file system that holds its node.
        e.dev = u64(st.st_rdev);
    } else {
        e.dev = u64(st.st_dev);
        e.ino = u64(st.st_ino);
    }
    e.length = d->blockCount();
    if (d->w32IsLogical()) {
        std::vector<PartitionExtent> at = hostLocation(d);
        // Moves the range to where the volume lies in the host. With several extents there is no
        // single start, and it stays 0.
        if (at.size() == 1) e.start = at[0].start;
    }
    if (Ref<Partition> p = partitionAt(d, partition)) {
        // The partition's start is relative to the disk, so it is added to the start found above.
        e.start += p->entry().start;
        e.length = p->blockCount();
    }
    return e;
}

// Reads one decimal number from a small text file. ALL_ONES64 means that the file could not be
// opened or does not begin with a number.
u64 sysValue(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "r");
    if (!f) return ALL_ONES64;
    unsigned long long v = 0;
    bool ok = std::fscanf(f, "%llu", &v) == 1;
    std::fclose(f);
    return ok ? u64(v) : ALL_ONES64;
}

// Where the folder of a folder or mounted volume lies: the host block device
// of its file system, and, when that is a partition, its whole disk and range.
std::vector<Extent> hostExtentsOfFolder(const std::string& root) {
    std::vector<Extent> out;
    struct stat st;
    if (root.empty() || stat(root.c_str(), &st) != 0) return out;
    Extent self;
    self.known = true;
    self.dev = u64(st.st_dev);
    // The space the folder takes within the file system is unknown, so the extent is open-ended
    // and covers the whole device.
    self.length = ALL_ONES64;
    out.push_back(self);
    std::string sys = "/sys/dev/block/" + std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
    // Linux offers this entry for partitions only. On a whole disk the one extent is enough.
    if (sysValue(sys + "/partition") == ALL_ONES64) return out;
    // Both values are in 512-byte sectors, whatever the block size of the device.
    u64 start = sysValue(sys + "/start"), size = sysValue(sys + "/size");
    // the whole disk is the partition's parent in the device tree
    FILE* f = std::fopen((sys + "/../dev").c_str(), "r");
    if (!f || start == ALL_ONES64 || size == ALL_ONES64) {
        if (f) std::fclose(f);
        // Without the parent disk the extent of the partition itself is still returned.
        return out;
    }
    unsigned maj = 0, min = 0;
    bool ok = std::fscanf(f, "%u:%u", &maj, &min) == 2;
    std::fclose(f);
    if (!ok) return out;
    Extent whole;
    whole.known = true;
    // Rebuilt as a device number so that it can be compared with the st_rdev that extentOf stores
    // for a whole disk.
    whole.dev = u64(makedev(maj, min));
    whole.start = start;
    whole.length = size;
    out.push_back(whole);
    return out;
}
}

// The first option defined decides, in the order physical drive number, letter, list index. The
// partition option counts for the first and the last. False means that no source disk was found.
bool CopyWorkerImpl::resolveSource() {
    sourceType = opt32(Opt::SrcType);
    sourcePart = opt32(Opt::SrcPart);
    if (options->isDefined(Opt::SrcPhysDrive)) {
        // The host's physical drive number is translated into an index of the drive list, which
        // the rest of the class works with.
        sourceIndex = DplHW::findPhysDriveW32(opt32(Opt::SrcPhysDrive));
        log()->str("phys src drive = ").num(sourceIndex).endl();
        if (sourceIndex == NONE) return false;
    } else if (options->isDefined(Opt::SrcLetter)) {
        u32 l = letterIndex(options->getString(Opt::SrcLetter));
        if (l == NONE) return false;
        sourceIndex = DplHW::findLetterW32(l);
        // A letter names a complete volume, so a partition number left in the options must not
        // apply. resolveVolumes may fill in a partition later.
        sourcePart = NONE;
    } else if (options->isDefined(Opt::SrcDrive)) {
        sourceIndex = opt32(Opt::SrcDrive);
    } else {
        return false;
    }
    sourceDisk = DplHW::driveAt(sourceIndex);
    return bool(sourceDisk);
}

// Uses the same order of options as resolveSource, but for lists. It must run after it, because
// the closing resolveVolumes call reads the source's type, index and partition.
bool CopyWorkerImpl::resolveTargets() {
    targetType = opt32(Opt::DstType);
    if (options->isDefined(Opt::DstPhysDrive)) {
        targetIndexes.clear();
        targetParts.clear();
        for (u64 n : options->getNumberList(Opt::DstPhysDrive)) {
            u32 index = DplHW::findPhysDriveW32(u32(n));
            // One unknown drive refuses the whole selection, and resolveVolumes is then not run.
            if (index == NONE) return false;
            log()->str("phys dst drive = ").num(index).endl();
            targetParts.push_back(NONE);
            targetIndexes.push_back(index);
        }
    } else if (options->isDefined(Opt::DstLetter)) {
        targetIndexes.clear();
        targetParts.clear();
        for (const Ref<String>& s : options->getStringList(Opt::DstLetter)) {
            u32 l = letterIndex(s);
            u32 index = l == NONE ? NONE : DplHW::findLetterW32(l);
            if (index == NONE) return false;
            targetParts.push_back(NONE);
            targetIndexes.push_back(index);
        }
    } else if (options->isDefined(Opt::DstDrive)) {
        targetParts.clear();
        targetIndexes.clear();
        // Partitions and drives come from two lists paired by position; the resize below evens out
        // their lengths.
        for (u64 v : options->getNumberList(Opt::DstPart)) targetParts.push_back(u32(v));
        for (u64 v : options->getNumberList(Opt::DstDrive)) targetIndexes.push_back(u32(v));
    } else {
        targetParts = {NONE};
        targetIndexes = {NONE};
        return false;
    }
    // One partition entry per target, whatever the lists held.
    targetParts.resize(targetIndexes.size(), NONE);
    resolveVolumes();
    return true;
}

// Rewrites volumes chosen by letter as drive and partition where possible, then derives offsets,
// disks and capacities from the final indexes. The order matters, since the conversion changes the
// indexes that the later steps read.
void CopyWorkerImpl::resolveVolumes() {
    // Snapshot and lock marks belong to the previous selection; sourceDisk is fetched anew below.
    sourceShadow = false;
    targetsLocked = false;
    sourceLocked = false;
    size_t n = targetIndexes.size();
    targetLetters.assign(n, NONE);
    // ALL_ONES64 stays in place for targets that are not partitions.
    targetOffs.assign(n, ALL_ONES64);
    sourceLetter = NONE;
    if (sourceType == IMAGE_TYPE) sourceImageName = options->getString(Opt::SrcImageName);
    if (targetType == IMAGE_TYPE) targetImageName = options->getString(Opt::DstImageName);
    log()->str("src volume check").endl();
    log()->str("_srcDrive = ").num(sourceIndex).endl();
    log()->str("srcPartition = ").num(sourcePart).endl();

    if (isHostedOnWindows()) {
        // A partition source without a partition number is a volume chosen as such, which is the
        // one case worth converting.
        if (sourceType == PARTITION_TYPE && sourcePart == NONE) {
            u32 drive = NONE, part = NONE;
            Ref<Disk> v = DplHW::driveAt(sourceIndex);
            // Success also proves that v is not null, so the lines below may use it.
            if (findVolumePartition(sourceIndex, sourcePart, &drive, &part)) {
                log()->str("src volume convertable, old letter = ").num(v->w32GetWindowsDriveNr()).endl();
                log()->str("src partition, drive = ").num(drive).str(", partition = ").num(part).endl();
                // The letter is kept because the index is about to point to the physical drive.
                // Volume D found there as drive 0, partition 1 keeps letter 3, and volumesOf can
                // then lock D alone.
                sourceLetter = v->w32GetWindowsDriveNr();
                sourceIndex = drive;
                sourcePart = part;
            } else {
                log()->str("src volume not convertable").endl();
            }
        } else if (sourceType == PARTITION_TYPE) {
            log()->str("src findVolume not found").endl();
        }
        log()->str("srcPartitionAsLetter = ").num(sourceLetter).endl();
        // Tested again because the conversion may have filled in the partition. A volume that
        // stayed unconverted gets offset 0 if it is part of a disk, and ALL_ONES64 if not.
        if (sourceType == PARTITION_TYPE && sourcePart == NONE)
            sourceOffset = isPartitionVolume(sourceIndex) ? 0 : ALL_ONES64;
        else if (sourceType == PARTITION_TYPE) sourceOffset = tableStart(DplHW::driveAt(sourceIndex), sourcePart);
        else sourceOffset = ALL_ONES64;

        log()->str("dst volume check").endl();
        for (size_t i = 0; i < n; ++i) {
            if (targetType != PARTITION_TYPE) continue;
            if (targetParts[i] == NONE) {
                u32 drive = NONE, part = NONE;
                Ref<Disk> v = DplHW::driveAt(targetIndexes[i]);
                if (findVolumePartition(targetIndexes[i], NONE, &drive, &part)) {
                    log()->str("dst volume convertable, old letter = ").num(v->w32GetWindowsDriveNr()).endl();
                    log()->str("dst partition, drive = ").num(drive).str(", partition = ").num(part).endl();
                    targetLetters[i] = v->w32GetWindowsDriveNr();
                    targetIndexes[i] = drive;
                    targetParts[i] = part;
                } else {
                    log()->str("dst volume not convertable").endl();
                }
            } else {
                log()->str("dst findVolume not found").endl();
            }
            // As for the source, this looks at the partition after the conversion, not at the one
            // selected.
            if (targetParts[i] == NONE) targetOffs[i] = isPartitionVolume(targetIndexes[i]) ? 0 : ALL_ONES64;
            else targetOffs[i] = tableStart(DplHW::driveAt(targetIndexes[i]), targetParts[i]);
        }
        log()->str("srcPartitionAsLetter = ").num(sourceLetter).endl();
    } else {
        // Without a Windows host there are no letters to convert; the offset comes straight from
        // the table and is ALL_ONES64 when no partition is given.
        sourceOffset = sourceType == DRIVE_TYPE ? ALL_ONES64 : tableStart(DplHW::driveAt(sourceIndex), sourcePart);
        for (size_t i = 0; i < n; ++i)
            targetOffs[i] =
                targetType == DRIVE_TYPE ? ALL_ONES64 : tableStart(DplHW::driveAt(targetIndexes[i]), targetParts[i]);
    }

    sourceDisk = DplHW::driveAt(sourceIndex);
    log()->str("srcPartitionAsLetter = ").num(sourceLetter).endl();
    targetDisks.clear();
    // Missing drives are stored as null, so that targetDisks keeps the same positions as
    // targetIndexes, targetParts and targetLetters.
    for (u32 index : targetIndexes) targetDisks.push_back(DplHW::driveAt(index));
    capacities.clear();
    // capacityOf reads targetDisks, which must be filled by now.
    for (u32 i = 0; i < n; ++i) capacities.push_back(capacityOf(i));
}

// Gives the blocks of the chosen partition, or of the whole disk when no partition is chosen or it
// cannot be found. A missing disk has capacity 0.
u64 CopyWorkerImpl::capacityOf(u32 i) {
    Ref<Disk> d = i < targetDisks.size() ? targetDisks[i] : nullptr;
    if (!d) return 0;
    if (targetType == PARTITION_TYPE && targetParts[i] != NONE)
        if (Ref<Partition> p = partitionAt(d, targetParts[i])) return p->blockCount();
    return d->blockCount();
}

// Without targets the result is ALL_ONES64, while one missing disk brings it down to 0.
u64 CopyWorkerImpl::smallestTargetCapacity() {
    u64 best = ALL_ONES64;
    for (u32 i = 0; i < targetDisks.size(); ++i) best = std::min(best, capacityOf(i));
    return best;
}

u64 CopyWorkerImpl::largestTargetCapacity() {
    u64 best = 0;
    for (u32 i = 0; i < targetDisks.size(); ++i) best = std::max(best, capacityOf(i));
    return best;
}

// Compares block ranges on the host, so an overlap is found even if source and target were
// selected in different ways, such as a volume and the drive it lies on.
bool CopyWorkerImpl::sourceOverlapsTarget() {
    // For a whole drive the partition number is ignored, so that the range covers the full disk.
    u32 sourceOn = sourceType == DRIVE_TYPE ? NONE : sourcePart;
    Extent s = extentOf(sourceDisk, sourceOn);
    for (size_t i = 0; i < targetDisks.size(); ++i) {
        if (!targetDisks[i]) continue;
        // On the same disk object a whole drive on either side overlaps whatever is on the other.
        // Two different partitions go on to the range test.
        if (targetDisks[i].get() == sourceDisk.get() &&
            (sourceType == DRIVE_TYPE || targetType == DRIVE_TYPE || targetParts[i] == sourceOn))
            return true;
        Extent t = extentOf(targetDisks[i], targetType == DRIVE_TYPE ? NONE : targetParts[i]);
        // Ranges can be compared only within the same device or file.
        if (!s.known || !t.known || s.dev != t.dev || s.ino != t.ino) continue;
        // The ends are exclusive: a source at 2048 with 1000 blocks ends at 3048, and a target
        // starting at 3048 does not overlap.
        if (s.start < t.start + t.length && t.start < s.start + s.length) return true;
    }
    // An image written into a folder on the source's own blocks would be read back into itself.
    if (targetType == IMAGE_TYPE && s.known && s.ino == 0) {
        for (const Ref<Disk>& t : targetDisks) {
            if (!t) continue;
            u32 letter = t->w32GetWindowsDriveNr();
            // Only the numbers 0 to 25 have a letter, and so a folder to look up.
            if (letter >= 26) continue;
            for (const Extent& f : hostExtentsOfFolder(W32FileSys::volumeRoot(char('A' + letter)))) {
                if (f.dev != s.dev) continue;
                // An open-ended extent keeps ALL_ONES64 as its end, because adding a start to it
                // could wrap round.
                u64 fEnd = f.length == ALL_ONES64 ? ALL_ONES64 : f.start + f.length;
                if (s.start < fEnd && f.start < s.start + s.length) return true;
            }
        }
    }
    return false;
}

// Takes sourceDisk as it is at the time of the call, so it has to come after lockVolumes if a
// snapshot is to be read.
Ref<CopySource> CopyWorkerImpl::createCopySource() {
    if (sourceType == IMAGE_TYPE) return createImageSource();
    return CopySourceDevice::create(Ref<Medium>(new Medium(sourceDisk, sourceOffset, nullptr)));
}

// Fills in starting values without looking at the selection; adjustOptions later replaces many of
// them to suit the resolved disks.
void CopyWorkerImpl::setDefaults() {
    const std::pair<u32, u64> values[] = {{Opt::SrcType, DRIVE_TYPE},
                                          {Opt::DstType, DRIVE_TYPE},
                                          {Opt::SrcArea, 0},
                                          {Opt::DstArea, 0},
                                          {Opt::ErrorThresholdActive, 0},
                                          {Opt::ErrorThresholdValue, 128},
                                          {Opt::BriskCopy, 0},
                                          {Opt::GentleRead, 0},
                                          {Opt::Verify, 0},
                                          {Opt::CachedMem, 1},
                                          {Opt::SharedMem, 1},
                                          {Opt::Animation, 1},
                                          {Opt::LeanCopy, 1},
                                          {Opt::SkipUnused, 1},
                                          {Opt::RawImage, 0},
                                          {Opt::Interpartitions, 0},
                                          {Opt::SrcIrq, 1},
                                          {Opt::SrcDma, 1},
                                          {Opt::SrcReadAhead, 1},
                                          {Opt::SrcWriteCache, 1},
                                          {Opt::SrcMultiSector, 1},
                                          {Opt::SrcSingleSectorPio, 1},
                                          {Opt::SrcCooldown, 0},
                                          {Opt::DstIrq, 1},
                                          {Opt::DstDma, 1},
                                          {Opt::DstReadAhead, 1},
                                          {Opt::DstWriteCache, 1},
                                          {Opt::DstMultiSector, 1},
                                          {Opt::DstSingleSectorPio, 1},
                                          {Opt::DstCooldown, 0},
                                          {Opt::Preset29, 256},
                                          {Opt::Compression, 0},
                                          {Opt::BackupTempFiles, 1}};
    for (const auto& v : values) options->setNumber(v.first, v.second);
    // Disabled yet set to 1: the value stays in force but is not offered for change.
    options->setEnabled(Opt::BackupTempFiles, false);
    options->setNumber(Opt::BackupTempFiles, 1);
    options->setEnabled(Opt::SrcArea, false);
    options->setEnabled(Opt::DstArea, false);
}

// Fits the options to the resolved source and targets, so it must run after resolveVolumes. It
// overrides defaults, for example LeanCopy from 1 to 0 and ErrorThresholdValue from 128 to 0.
void CopyWorkerImpl::adjustOptions() {
    options->setEnabled(Opt::BackupTempFiles, false);
    options->setNumber(Opt::BackupTempFiles, 1);
    options->setNumber(Opt::Align1MiB, 0);
    if (isHostedOnWindows()) {
        // With these two values lockVolumes tries the lock first and falls back on a snapshot if
        // it fails.
        options->setNumber(Opt::Vss, 1);
        options->setNumber(Opt::VolumesUsable, 0);
    }
    options->setNumber(Opt::BriskCopy, 0);
    options->setNumber(Opt::Verify, 0);
    options->setNumber(Opt::CachedMem, 1);
    u32 first = targetDisks.empty() ? NONE : DplHW::indexOfDrive(targetDisks[0]);
    // Turned off when the source and the first target are the same drive.
    options->setNumber(Opt::SharedMem, DplHW::indexOfDrive(sourceDisk) == first ? 0 : 1);
    // Also turned off when a drive appears twice among the targets: the indexes 1, 1, 2 have two
    // distinct values out of three.
    if (targetIndexes.size() > 1 && countDistinct(targetIndexes) != targetIndexes.size())
        options->setNumber(Opt::SharedMem, 0);
    options->setNumber(Opt::LeanCopy, 0);
    options->setNumber(Opt::Animation, 1);
    const u32 bits[] = {0x1, 0x2, 0x4, 0x8, 0x200, 0x100, 0x1000000};
    // Sets seven consecutive options from the device flags, bit k going to option firstOption + k.
    // The mask decides whether an option can be changed, the flags give its present value. Without
    // a disk they are disabled and 0.
    auto modes = [&](const Ref<Disk>& d, u32 firstOption) {
        u32 mask = d ? d->getDevice()->flagMask() : 0, flags = d ? d->getDevice()->getFlags() : 0;
        for (u32 k = 0; k < 7; ++k) {
            options->setEnabled(firstOption + k, (mask & bits[k]) != 0);
            options->setNumber(firstOption + k, (flags & bits[k]) ? 1 : 0);
        }
    };
    // Fills options 9 to 15 from the source; the later call fills 19 to 25 from the first target,
    // and further targets are not consulted.
    modes(sourceDisk, 9);
    options->setNumber(Opt::SrcArea, 0);
    options->setNumber(Opt::SrcAreaStart, 0);
    if (sourceType == IMAGE_TYPE || !sourceDisk) {
        options->setNumber(Opt::SrcAreaEnd, 0);
    } else if (sourceType == PARTITION_TYPE && sourcePart != NONE) {
        Ref<Partition> p = partitionAt(sourceDisk, sourcePart);
        // The area end is the last block itself, so a partition of 1000 blocks ends at 999.
        options->setNumber(Opt::SrcAreaEnd, p ? p->blockCount() - 1 : 0);
    } else {
        options->setNumber(Opt::SrcAreaEnd, sourceDisk->blockCount() - 1);
    }
    modes(targetDisks.empty() ? nullptr : targetDisks[0], 19);
    options->setNumber(Opt::DstArea, 0);
    options->setNumber(Opt::DstAreaStart, 0);
    u64 largest = largestTargetCapacity();
    // The largest target sets the end. The test for 0 keeps the subtraction from wrapping when
    // there is no capacity.
    options->setNumber(Opt::DstAreaEnd, targetType == IMAGE_TYPE || !largest ? 0 : largest - 1);
    options->setNumber(Opt::Preset29, 256);
    options->setEnabled(Opt::ErrorThresholdActive, false);
    options->setNumber(Opt::ErrorThresholdActive, 0);
    options->setNumber(Opt::ErrorThresholdValue, 0);
    options->setNumber(Opt::Interpartitions, 1);
    // Fixed at 1, as the option is disabled right after being set.
    options->setEnabled(Opt::Interpartitions, false);
}
