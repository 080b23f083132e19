#pragma once
#include <string>
#include <vector>
#include "../system/Types.h"

// One line of /proc/self/mountinfo: the device, the folder of its file system
// that is mounted (root), where, and from what source.
struct MountRecord {
    u32 major = 0;
    u32 minor = 0;
    std::string root;
    std::string mountPoint;
    std::string source;
};

// Which mounts hold a stretch of a drive. The drive's views are the drive
// itself (a block device), its partition nodes, and the loop devices backed
// by it with their partition nodes, all found in sysfs.
struct HostMounts {
    enum State : u32 {
        UNMOUNTED = 0,  // no mount of any view touches the stretch
        MOUNTED = 1,    // a view that starts with the stretch is mounted at its root
        BUSY = 2,       // a mount touches the stretch, but not as its file system's root
    };

    // Lines that do not parse are skipped; escaped blanks (\040 ...) are decoded.
    static std::vector<MountRecord> parse(const std::string& mountinfo);
    static std::vector<MountRecord> current();
    // The state of bytes [offset, offset + bytes) of the drive at drivePath; the
    // mount point for MOUNTED.
    static State stateOf(const std::string& drivePath, u64 offset, u64 bytes, const std::vector<MountRecord>& mounts,
                         std::string* mountPoint);
};
