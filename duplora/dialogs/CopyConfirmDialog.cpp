/*
 * Builds the question asked before a copy: what is read, what is overwritten and by how much the
 * source exceeds the target. showCopyConfirmDialog puts the result of copyConfirmLines into a
 * MessageDialog; copyConfirmLines in turn takes its block counts from copyConfirmSizes. Both look
 * up drive numbers through DplHW::driveAt, and a partition number of NONE stands for the whole
 * device. No state is kept between calls, so the text reflects the drive list at the moment of
 * opening.
 */
#include "CopyConfirmDialog.h"
#include <algorithm>
#include "duplora/core/DplHW.h"
#include "duplora/core/Formatters.h"
#include "duplora/core/Hosted.h"
#include "duplora/core/Resources.h"
#include "duplora/core/UiResources.h"
#include "partition/Partition.h"

namespace {

constexpr u32 NONE = CopyConfirmation::NO_PARTITION;

// Text ids of the dialog.
enum : u32 {
    T_SOURCE_HEADING = 23,
    T_TARGET_HEADING = 24,
    T_AREA = 34,
    T_AREA_TO = 35,
    T_PARTITION = 60,
    T_PARTITIONS = 61,
    T_DRIVE = 62,
    T_DRIVES = 63,
    T_TITLE = 101,
    T_OVERWRITE_ONE = 102,
    T_OVERWRITE_MANY = 103,
    T_OVERWRITE_SURE = 104,
    T_SMALLER_ONE = 105,
    T_SMALLER_MANY = 106,
    T_SMALLER_BY = 107,
    T_SMALLER_UNIT = 108,
    T_CANCEL = 109,
    T_START = 110,
};

Ref<String> str(const std::string& s) { return String::create(s); }

// A missing device counts as 0 blocks, so callers can pass on a failed lookup unchecked.
u64 blocksOf(const Ref<BlockDev>& d) { return d ? d->blockCount() : 0; }

// A partition of a drive, or the whole drive for NONE or an unknown number.
Ref<BlockDev> deviceOf(const Ref<Disk>& drive, u32 partition) {
    if (drive && partition != NONE)
        if (Ref<Partition> p = drive->getPartition(partition)) return Ref<BlockDev>(p.get());
    return Ref<BlockDev>(drive.get());
}

// Null means there is no such partition, and the callers then leave out the line.
Ref<String> partitionCaption(const Ref<Disk>& drive, u32 partition) {
    Ref<Partition> p = drive && partition != NONE ? drive->getPartition(partition) : nullptr;
    return p ? describePartitionCaption(p, partition) : nullptr;
}

// The caption of the physical drive behind a hosted volume: its own caption
// (or only its name and size), else the kind of Windows drive it is.
Ref<String> driveBehindVolume(const Ref<Disk>& volume, bool nameSizeOnly) {
    if (!volume) return nullptr;
    if (Ref<Disk> phys = volume->w32GetPhysicalDisk())
        return nameSizeOnly ? describeNameSize(Ref<BlockDev>(phys.get()))
                            : describeDriveCaption(phys, DplHW::indexOfDrive(phys));
    if (isHostedOnWindows()) return w32DriveTypeText(volume->w32GetDriveType(), false);
    return nullptr;
}

// Null and empty captions both count as missing, so no label is shown with nothing behind it.
bool hasText(const Ref<String>& s) { return s && !s->str().empty(); }

// Both ends belong to the area, but the size is taken from blocks and not worked out here. Blocks
// 2048 to 4095 are 2048 blocks, or 1 MB at 512 bytes each.
Ref<String> areaLine(u64 start, u64 end, u64 blocks, u32 blockSize) {
    Ref<String> to = uiText(T_AREA_TO);
    return textWith(T_AREA, ": " + std::to_string(start) + " " + (to ? to->str() : "") + " " + std::to_string(end) +
                                " (" + formatSizeMB(blocks, blockSize)->str() + " MB) ");
}

// firstN and fromN cut at the same place, so together they give the whole list once. Both limit n
// to the length: three values cut at 5 give all three and an empty rest.
std::vector<u32> firstN(const std::vector<u32>& v, size_t n) {
    return std::vector<u32>(v.begin(), v.begin() + std::min(n, v.size()));
}
std::vector<u32> fromN(const std::vector<u32>& v, size_t n) {
    return std::vector<u32>(v.begin() + std::min(n, v.size()), v.end());
}

}  // namespace

// Each size starts from the device and is then replaced by more specific figures, an area last.
// This order matters, since an area has to win over the size of the device or image.
CopySizes copyConfirmSizes(const CopyConfirmation& c) {
    CopySizes s;
    Ref<Disk> source = DplHW::driveAt(c.sourceDrive), target = DplHW::driveAt(c.firstTargetDrive);
    if (source) s.blockSize = source->blockSize();
    s.source = blocksOf(c.sourceType != DRIVE_TYPE ? deviceOf(source, c.sourcePartition) : Ref<BlockDev>(source.get()));
    // An image is measured by its descriptor instead of the device it lies on, and the figure
    // asked for depends on whether the target is a whole drive.
    if (c.sourceType == IMAGE_TYPE && c.chosenImage) s.source = c.chosenImage->size(c.targetType == DRIVE_TYPE ? 1 : 2);
    // The end block is included: 100 to 199 is 100 blocks.
    if (c.sourceArea) s.source = c.sourceAreaEnd - c.sourceAreaStart + 1;

    s.target =
        blocksOf(c.targetType != DRIVE_TYPE ? deviceOf(target, c.firstTargetPartition) : Ref<BlockDev>(target.get()));
    // With several targets the smallest one decides, as the source has to fit on each. Targets of
    // 1000, 800 and 900 blocks give 800. Image targets keep the size found for the first.
    if (c.targetCount > 1 && (c.targetType == DRIVE_TYPE || c.targetType == PARTITION_TYPE)) {
        u64 smallest = ~u64(0);
        // The count and the list are separate fields, so the loop stops at the shorter one. If it
        // never runs, smallest keeps its start value and the first target's size stands.
        for (u32 i = 0; i < c.targetCount && i < c.targetDrives.size(); ++i) {
            Ref<Disk> d = DplHW::driveAt(c.targetDrives[i]);
            u32 part = c.targetType == PARTITION_TYPE && i < c.targetPartitions.size() ? c.targetPartitions[i] : NONE;
            smallest = std::min(smallest, blocksOf(deviceOf(d, part)));
        }
        if (smallest != ~u64(0)) s.target = smallest;
    }
    if (c.targetArea) s.target = c.targetAreaEnd - c.targetAreaStart + 1;
    return s;
}

std::vector<MessageDialog::Line> copyConfirmLines(const CopyConfirmation& c) {
    std::vector<MessageDialog::Line> lines;
    auto plain = [&lines](const Ref<String>& t) { lines.push_back({t, false}); };
    auto bold = [&lines](const Ref<String>& t) { lines.push_back({t, true}); };
    CopySizes sizes = copyConfirmSizes(c);
    Ref<Disk> source = DplHW::driveAt(c.sourceDrive), target = DplHW::driveAt(c.firstTargetDrive);

    bold(uiText(T_SOURCE_HEADING));
    // Without a partition number the drive entry is itself a volume, so the physical drive behind
    // it is looked up for the drive line.
    if ((c.sourceType == PARTITION_TYPE || c.sourceType == IMAGE_TYPE) && c.sourcePartition == NONE) {
        Ref<String> behind = driveBehindVolume(source, false);
        if (hasText(behind)) plain(labelled(T_DRIVE, behind));
        plain(labelled(T_PARTITION, source ? describeVolume(source) : nullptr));
    } else {
        plain(labelled(T_DRIVE, source ? describeDriveCaption(source, c.sourceDrive) : nullptr));
        if (c.sourceType == PARTITION_TYPE || c.sourceType == IMAGE_TYPE) {
            if (Ref<String> p = partitionCaption(source, c.sourcePartition)) plain(labelled(T_PARTITION, p));
        }
    }
    if (c.sourceType == IMAGE_TYPE) plain(str("Image: " + (c.sourceImageName ? c.sourceImageName->str() : "")));
    // sizes.source is the length of the area here, because copyConfirmSizes applies the area last.
    if (c.sourceArea) plain(areaLine(c.sourceAreaStart, c.sourceAreaEnd, sizes.source, sizes.blockSize));
    plain(str(""));

    bold(uiText(T_TARGET_HEADING));
    // Drives and partitions are cut alike, so entry i of both still describes the same target.
    std::vector<u32> drives = firstN(c.targetDrives, c.targetCount);
    std::vector<u32> parts = firstN(c.targetPartitions, c.targetCount);
    // Three partitions on drives 0, 0 and 1 make three targets but two distinct drives. Once
    // drives differ, a partition number alone is ambiguous and has to be shown with its drive.
    u32 distinct = countDistinct(drives);
    if (c.targetType == PARTITION_TYPE && c.firstTargetPartition != NONE && distinct > 1) {
        if (c.targetCount <= 8) {
            plain(labelled(T_PARTITIONS, partitionPairList(drives, parts)));
        } else {
            // Rounded up so that the first line takes the extra entry: 9 targets split into 5 and
            // 4.
            size_t half = (c.targetCount + 1) / 2;
            plain(labelled(T_PARTITIONS, partitionPairList(firstN(drives, half), firstN(parts, half))));
            Ref<WinFont> font = uiResources().normalFont;
            Ref<String> label = textWith(T_PARTITIONS, ": ");
            // The second line is padded to the width of the label, so its list starts below the
            // first one. Without a font the width is 0.
            u32 width = font ? font->width(label->cstr()) : 0;
            Ref<String> filler = padToWidth(str(""), font, width, false);
            plain(str(filler->str() + partitionPairList(fromN(drives, half), fromN(parts, half))->str()));
        }
    } else {
        bool several = c.targetCount > 1 && distinct > 1;
        if ((c.targetType == PARTITION_TYPE || c.targetType == IMAGE_TYPE) && c.firstTargetPartition == NONE) {
            // Several volumes may lie on different drives, so no single drive is named for them.
            if (!several) {
                Ref<String> behind = driveBehindVolume(target, true);
                if (hasText(behind)) plain(labelled(T_DRIVE, behind));
            }
        } else if (several) {
            plain(labelled(T_DRIVES, driveNumberList(drives)));
        } else {
            plain(labelled(T_DRIVE, target ? describeDriveCaption(target, c.firstTargetDrive) : nullptr));
        }
        if (c.targetType == PARTITION_TYPE || c.targetType == IMAGE_TYPE) {
            if (c.firstTargetPartition == NONE) {
                if (c.targetCount > 1) plain(labelled(T_PARTITIONS, str("Volume " + driveLetterList(drives)->str())));
                else plain(labelled(T_PARTITION, target ? describeVolume(target) : nullptr));
            } else if (c.targetCount > 1) {
                // Partition targets get here only when they share one drive, so their numbers are
                // enough.
                plain(labelled(T_PARTITIONS, driveNumberList(parts)));
            } else if (Ref<String> p = partitionCaption(target, c.firstTargetPartition)) {
                plain(labelled(T_PARTITION, p));
            }
            if (c.targetType == IMAGE_TYPE) plain(str("Image: " + (c.targetImageName ? c.targetImageName->str() : "")));
        }
        if (c.targetArea) plain(areaLine(c.targetAreaStart, c.targetAreaEnd, sizes.target, sizes.blockSize));
    }
    plain(str(""));

    // An image target gets neither the overwrite question nor the size warning.
    if (c.targetType != IMAGE_TYPE) {
        bold(uiText(c.targetCount > 1 ? T_OVERWRITE_MANY : T_OVERWRITE_ONE));
        bold(uiText(T_OVERWRITE_SURE));
        // For a source of 1000 blocks and a target of 800 the warning reports the size of 200
        // blocks. The subtraction is unsigned and relies on this test; an accepted resize drops
        // the warning.
        if (sizes.source > sizes.target && !c.resizeAccepted) {
            lines.push_back({uiText(c.targetCount > 1 ? T_SMALLER_MANY : T_SMALLER_ONE), true, WARNING_COLOUR});
            Ref<String> unit = uiText(T_SMALLER_UNIT);
            lines.push_back({textWith(T_SMALLER_BY, formatSizeMB(sizes.source - sizes.target, sizes.blockSize)->str() +
                                                        (unit ? unit->str() : "")),
                             true, WARNING_COLOUR});
        }
    }
    return lines;
}

Ref<MessageDialog> showCopyConfirmDialog(const Ref<Frame>& parent, const Ref<DialogListener>& listener,
                                         const CopyConfirmation& c) {
    MessageDialog::Setup setup;
    setup.kind = DialogKind::CopyConfirm;
    setup.title = T_TITLE;
    setup.icon = StdDialog::QUESTION;
    setup.lines = copyConfirmLines(c);
    // The order counts: the second button is the one that starts the copy.
    setup.buttons = {T_CANCEL, T_START};
    setup.kept = listener;
    return MessageDialog::open(parent, setup);
}
