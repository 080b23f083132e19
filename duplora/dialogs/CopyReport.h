#pragma once
#include <vector>
#include "platform/blockdevsvc/BlockDev.h"
#include "platform/system/String.h"

// The application's record of the last copy, filled when a copy ends and
// read by the status report and the per-target results. Types: 1 drive,
// 2 volume or partition, 3 image; a partition number of NO_PARTITION is a
// whole device.
struct CopyReport : public virtual Object {
    static constexpr u32 NO_PARTITION = 0xFFFFFFFF;
    bool copyPassDone = false;
    bool verifyEnabled = false;
    bool verifyPassDone = false;
    u64 readErrors = 0;
    u64 writeErrors = 0;   // summed over the targets
    u64 verifyErrors = 0;  // summed over the targets
    u32 elapsedSeconds = 0;
    u64 sectorsWritten = 0;  // summed over the targets
    u32 sourceType = 1, targetType = 1;
    Ref<String> sourceDriveCaption, sourcePartitionCaption;
    // The block ranges' texts; null when no range was set.
    Ref<String> sourceAreaText, targetAreaText;
    // Without a trailing ".img".
    Ref<String> sourceImageName, targetImageName;
    bool severalTargets = false;
    u32 targetCount = 0;
    std::vector<u32> targetDrives, targetPartitions;
    // The user declined the boot-record fixes (or cancelled their options).
    bool bootStepSkippedFlag = true;
    // The user chose the fixes in the boot-record options dialog.
    bool bootStepOptionsFlag = true;
    // Asks for the closing note of a booted drive copy.
    bool noteFlag = true;
    std::vector<u64> targetWriteErrors, targetVerifyErrors, targetSectorsWritten;
    std::vector<u8> targetFailed;
    // Its block size counts for image targets.
    Ref<BlockDev> sourceDevice;
};
