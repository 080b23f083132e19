#pragma once
#include <vector>
#include "HostDrives.h"

// The administration of the host's drives as block devices. start publishes
// the drives of the setting as "W32_PHYS_BD" + hexadecimal number; stop
// withdraws them. The published state is the host's: every client sees it.
class W32BlockDevAdmin2 : public virtual Object {
public:
    static Ref<W32BlockDevAdmin2> create(u32 mode = 1);

    virtual bool start() = 0;
    virtual bool stop() = 0;
    // The directory volumes of the setting, as of the last start.
    virtual std::vector<DirectoryVolume> directoryVolumes() = 0;
    // Number of physical drives published by the last start.
    virtual u32 driveCount() = 0;
};
