#pragma once
#include <vector>
#include "copycore/source/AreaInfo.h"
#include "partition/Medium.h"
#include "partition/Partition.h"

// The device view of a medium: the partition starting at its offset (by its
// table entry), else the device from the offset (all ones: from 0) to its end.
// Null when the medium has no device.
Ref<BlockDev> openMediumDevice(const Ref<Medium>& medium, bool writable);
// The partition whose table entry starts at that sector; null when none.
Ref<Partition> findPartitionStartingAt(const Ref<Disk>& disk, u64 sector);
// A partition of type 0x42 (a dynamic disk).
bool hasDynamicDiskPartition(const Ref<Disk>& disk);
// Every partition of the disk, by the start of its table entry.
std::vector<Ref<Partition>> sortedPartitions(const Ref<Disk>& disk);
// The facts of one volume: sizes, limits, label, serial and file system.
AreaInfo analyzeVolumeArea(const Ref<BlockDev>& volume);
// The area list of a drive or partition: boot area, partitions, gaps, trailing sectors.
Ref<TList<AreaInfo>> analyzeMediumAreas(const Ref<Medium>& medium);
