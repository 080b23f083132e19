#pragma once
#include <vector>
#include "duplora/core/OptionIndex.h"
#include "partition/Disk.h"
// What the copy status report shows of the last copy: filled when a copy
// ends and by the boot-record step.
struct CopyReport : public virtual Object {
    u8 copyPassDone = 0;
    u8 verifyEnabled = 0;
    u8 verifyPassDone = 0;
    u64 readErrors = 0;
    u64 writeErrors = 0;
    u64 verifyErrors = 0;
    u32 elapsedSeconds = 0;
    u64 sectorsWritten = 0;
    u32 sourceType = 0;
    u32 targetType = 0;
    Ref<String> sourceCaption;
    Ref<String> sourcePartCaption;
    Ref<String> sourceAreaText;
    Ref<String> targetAreaText;
    Ref<String> sourceImageName;
    Ref<String> targetImageName;
    u8 severalTargets = 0;
    u32 targetCount = 0;
    std::vector<u32> targetDrives;
    std::vector<u32> targetPartitions;
    u8 bootFixSkipped = 0;
    u8 bootFixCustom = 0;
    u8 diskIdUnchanged = 0;
    u64 sectorsWrittenForSize = 0;
    std::vector<u64> targetWriteErrors;
    std::vector<u64> targetVerifyErrors;
    std::vector<u64> targetSectorsWritten;
    std::vector<u8> targetFailed;
    // The targets (by index) whose disk structures were cleared after a copy
    // with problems; empty when none was.
    std::vector<u32> clearedTargets;
    Ref<Disk> sourceDevice;
};
