#pragma once
#include <functional>
#include <string>
#include <vector>
#include "../blockdevsvc/BlockDev.h"

// The host's drives as the hosted setting offers them: image files and Linux
// block devices named by DUPLORA_DRIVES (or, unset, the whole disks of
// /sys/block that the user may open), and directory volumes "X=DIR".
struct DirectoryVolume {
    char letter;  // 'A' to 'Z'
    std::string dir;
};

struct DriveSetting {
    std::vector<std::string> drives;  // physical drive n is drives[n]
    std::vector<DirectoryVolume> directories;
};

// What sysfs tells about one whole disk.
struct SysDriveFacts {
    std::string model;  // vendor and model, or the kernel name
    bool removable = false;
    std::string controllerPath;  // kind/slot/bus/device/function/vendor/device id
};

struct HostDrives {
    static constexpr const char* SETTING = "DUPLORA_DRIVES";
    static constexpr const char* DEVICE_PREFIX = "W32_PHYS_BD";

    // Comma-separated entries; blanks around an entry are dropped, empty entries
    // skipped; "X=DIR" with a letter X is a directory volume.
    static DriveSetting parseSetting(const std::string& text);
    // The setting in force: DUPLORA_DRIVES, or the system's disks when it is unset.
    static DriveSetting currentSetting();
    // Whole-disk block devices of /sys/block with a size that the user may open.
    static std::vector<std::string> systemDrives();

    // The sysfs root ("/sys"); tests point it at a tree of their own ("" restores it).
    static void setSysRoot(const std::string& root);
    static std::string sysRoot();
    // The sysfs folder of the disk that a block-device node belongs to; "" when none.
    static std::string sysBlockDir(const std::string& devicePath);
    // Kind, PCI place, model and removable flag from a disk's sysfs folder.
    static SysDriveFacts describeSysBlock(const std::string& blockDir);

    // The eleven-line drive information of physical drive number.
    static std::string driveInformation(u32 number, const std::string& model, u64 bytes, bool removable);
    // Opens drive number at path with its texts; null when it does not open.
    static Ref<BlockDev> openDrive(u32 number, const std::string& path);
    // Tests put a device of their own around every drive opened in this process
    // (a slow or failing one); null removes it.
    using DriveWrapper = std::function<Ref<BlockDev>(u32 number, const Ref<BlockDev>& drive)>;
    static void setDriveWrapper(DriveWrapper wrapper);
};
