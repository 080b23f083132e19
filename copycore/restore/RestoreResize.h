#pragma once
#include "platform/blockdevsvc/BlockDev.h"
#include "platform/system/String.h"

// Resizes the restored volume at start (count blocks of device) to newSize
// blocks; a volume of no known file system, or one already that size, is left
// as it is. deviceName and offset tell the outside resize program where the
// volume lies.
bool resizeRestoredVolume(const Ref<BlockDev>& device, u64 start, u64 count, u64 newSize, const Ref<String>& deviceName,
                          u64 offset);
