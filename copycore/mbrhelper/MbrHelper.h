#pragma once
#include "copycore/source/CopySource.h"
#include "partition/Medium.h"

// The record passed to and returned by MbrHelper::process: eight step flags,
// the values of the first two steps and four candidate CHS geometries.
// process returns it with each enabled flag replaced by its step's result.
struct MbrHelperOptions {
    u8 adjustPartitionType = 0;
    u8 resizePartition = 0;
    u8 adjustMBRCHS = 0;
    u8 changeMBRWinIDAndBCD = 0;
    u32 partitionType = 0;  // only 0 to 0xFF are used
    u64 newSize = 0;        // sectors
    u32 chsIndex = 0;       // 0 Normal, 1 Large, 2 LBA, 3 User
    u16 cylinders[4] = {0, 0, 0, 0};
    u8 heads[4] = {0, 0, 0, 0};
    u8 sectorsPerTrack[4] = {0, 0, 0, 0};
    u8 adjustBSOffset = 0;
    u8 adjustBSCHS = 0;
    u8 patchLBA = 0;
    u8 changeTargetVolumeID = 0;
    // Set after a copy that did not finish: the target still gets a new disk
    // signature, but the half-copied volumes are not edited.
    u8 volumesIncomplete = 0;
};

// Boot-record fixes of one copy target, and the wiping of a target's
// structures. Static functions only; nothing is kept between calls but the
// library's random generator.
class MbrHelper {
public:
    static MbrHelperOptions process(const Ref<CopySource>& source, const Ref<Medium>& target, MbrHelperOptions options);
    // Either pointer may be null; that output is then skipped.
    static void getRecommendedSettings(const Ref<CopySource>& source, const Ref<Medium>& target, u32* partitionType,
                                       u64* size);
    // Zeroes the boot sectors of the medium's file systems, their copies and
    // the partition table (both GPT areas behind a protective MBR). A partition
    // medium loses its own structures only.
    static void annihilateDiskStructures(const Ref<Medium>& medium);
    // Zeroes block 3 of a whole-drive medium; false for a partition medium or
    // a failed write.
    static bool removeMediaDirect(const Ref<Medium>& medium);
};
