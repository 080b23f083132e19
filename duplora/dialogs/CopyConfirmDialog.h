#pragma once
#include <vector>
#include "DialogLines.h"
#include "MessageDialog.h"
#include "copycore/image/ImageDescriptor.h"
#include "duplora/core/OptionIndex.h"

// What the copy confirmation shows, as the application gathers it from its
// options, its copy worker and the wizard. The types are CopyEndTypes; a
// partition number of NO_PARTITION is a whole device.
struct CopyConfirmation {
    static constexpr u32 NO_PARTITION = 0xFFFFFFFF;
    u32 sourceType = DRIVE_TYPE;
    u32 sourceDrive = 0;
    u32 sourcePartition = NO_PARTITION;
    bool sourceArea = false;
    u64 sourceAreaStart = 0, sourceAreaEnd = 0;
    u32 targetType = DRIVE_TYPE;
    u32 firstTargetDrive = 0;
    u32 firstTargetPartition = NO_PARTITION;
    bool targetArea = false;
    u64 targetAreaStart = 0, targetAreaEnd = 0;
    u32 targetCount = 0;
    std::vector<u32> targetDrives, targetPartitions;
    Ref<String> sourceImageName, targetImageName;
    Ref<ImageDescriptor> chosenImage;
    // The user accepted resizing the copy to fit the target.
    bool resizeAccepted = false;
};

// Sizes in blocks of the source and of the smallest target, as the
// confirmation compares them; blockSize is the source drive's.
struct CopySizes {
    u64 source = 0, target = 0;
    u32 blockSize = 512;
};
CopySizes copyConfirmSizes(const CopyConfirmation& c);

// The dialog's lines from its bold heading to the overwrite warning. The
// source drive and the first target drive must be in the drive list.
std::vector<MessageDialog::Line> copyConfirmLines(const CopyConfirmation& c);

// Opens the confirmation over parent; its second button starts the copy
// through the listener (dialogStartCopy with both lock checks), anything else
// only closes it. Each opening replaces the dialog shown before.
Ref<MessageDialog> showCopyConfirmDialog(const Ref<Frame>& parent, const Ref<DialogListener>& listener,
                                         const CopyConfirmation& c);
