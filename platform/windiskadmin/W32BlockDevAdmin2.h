#pragma once
#include <vector>
#include "HostVolumes.h"

// The administration of the host's drives as block devices. start publishes
// the drives of the setting as "W32_PHYS_BD" + hexadecimal number and their
// volumes as "W32_VOL_BD" + hexadecimal letter index (0 = A); stop withdraws
// them. The published state is the host's: every client sees it.
class W32BlockDevAdmin2 : public virtual Object {
public:
    static Ref<W32BlockDevAdmin2> create(u32 mode = 1);

    virtual bool start() = 0;
    virtual bool stop() = 0;
    // The directory volumes of the setting, as of the last start.
    virtual std::vector<DirectoryVolume> directoryVolumes() = 0;
    // Number of physical drives published by the last start.
    virtual u32 driveCount() = 0;
    // The volumes published by the last start.
    virtual std::vector<HostVolume> volumes() = 0;
    // Where the volume published under that name lies on its drive (blocks);
    // empty for a directory volume or a name that is not a volume.
    virtual std::vector<PartitionExtent> location(const Ref<String>& volumeName) = 0;
    // Publishes device under name (a shadow copy, say); false when the name is taken.
    virtual bool mount(const Ref<BlockDev>& device, const Ref<String>& name) = 0;
    // Publishes the file at hostPath, read-only, under name.
    virtual bool mount(const Ref<String>& hostPath, const Ref<String>& name) = 0;
};
