#pragma once
#include <vector>
#include "DialogDispatcher.h"
#include "duplora/core/CopyReport.h"
#include "platform/windowing/Frame.h"
// The copy confirmation and the copy status report. Their full contents
// come with the confirmation and report screens; these ask and tell the
// essentials and answer as those will.
struct CopyConfirmation {
    u32 sourceType = 0;
    s32 sourceDrive = -1, sourcePartition = -1;
    u32 targetType = 0;
    std::vector<u32> targetDrives, targetPartitions;
    Ref<String> sourceImageName, targetImageName;
};
void showCopyConfirmDialog(const Ref<Frame>& parent, const Ref<DialogListener>& listener, const CopyConfirmation& copy);
void showCopyStatusReport(const Ref<Frame>& parent, const Ref<DialogListener>& listener, const Ref<CopyReport>& report);
