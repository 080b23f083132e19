#pragma once
#include <vector>
#include "partition/Disk.h"
#include "platform/shadowcopy/VolumeSnapshotSet.h"

// Shadow copies of hosted volumes, offered as drives of the drive list.
// The drive-list index of the disk over a new shadow copy of the volume at
// that index; NONE (all ones) on failure.
u32 shadowVolume(u32 driveIndex);
// Disks over shadow copies of these volumes (letter indices), made as one
// set and appended to the drive list; null on failure.
Ref<TList<Ref<Disk>>> shadowVolumes(const std::vector<u32>& letters);

// A whole drive read through the shadow copies of its volumes; the blocks
// outside them come from the drive. Read-only.
class SnapshotDisk : public virtual BlockDev {
public:
    // letter: a volume's letter index, or all ones for every unlocked volume.
    // Null when a volume spans several disks, none is selected, or a copy fails.
    static Ref<Disk> create(const Ref<Disk>& physical, u32 letter);
    // The device serving the start of a block range, with the range on it.
    virtual Ref<BlockDev> mapRange(u64 first, u32 count, u64* firstOnDevice, u32* countOnDevice) = 0;

    struct Extent {
        Ref<BlockDev> device;
        u64 start = 0;
        u64 length = 0;
    };
    // Over a drive and given extents (the factory's second half; tests use it).
    static Ref<SnapshotDisk> createOver(const Ref<BlockDev>& drive, const std::vector<Extent>& extents);
};

// A volume read through its shadow copy. Read-only.
class SnapshotVolume : public virtual BlockDev {
public:
    // Null for a physical drive or when no copy can be made.
    static Ref<Disk> create(const Ref<Disk>& volume);
};
