#pragma once
#include <string>
#include <vector>
#include "HostDrives.h"

// The volumes of the hosted drives: every primary and logical partition of an
// MBR drive is a volume with a letter, from C upward in drive order (letters
// that directory volumes take are skipped); a volume is a window of its drive.
struct HostVolume {
    char letter = 0;
    u32 driveNumber = ALL_ONES32;  // ALL_ONES32 for a directory volume
    std::string drivePath;
    u64 start = 0;  // blocks of the drive
    u64 length = 0;
    std::string dir;  // a directory volume's folder
};

struct PartitionExtent {
    u64 start = 0;
    u64 length = 0;
};

struct HostVolumes {
    static constexpr const char* DEVICE_PREFIX = "W32_VOL_BD";

    // The primary and logical data partitions of an MBR drive, in table order;
    // empty for a drive without an MBR or with a GPT. The walk is bounded and
    // stops at a repeated or out-of-range table.
    static std::vector<PartitionExtent> partitionsOf(const Ref<BlockDev>& drive);
    // The volumes of a drive setting, letters given out as described above.
    static std::vector<HostVolume> volumesOf(const DriveSetting& setting);
    // The eleven-line drive information of a volume: its size and free room in bytes.
    static std::string volumeInformation(const HostVolume& v, u64 bytes, const std::string& fileSystem,
                                         u64 freeBytes = 0);
    // A short file-system name from a volume's first blocks ("FAT32", "NTFS", ...); "N/A" when unknown.
    static std::string fileSystemName(const Ref<BlockDev>& volume);
    // Opens the volume as a block device; null when its drive does not open.
    // Setting the lock flag locks the volume against other openers: an exclusive
    // open of the partition's block device (refused while it is mounted), or an
    // open-file-description lock on the image file's range. Nothing is unmounted.
    static Ref<BlockDev> openVolume(const HostVolume& v);
};
