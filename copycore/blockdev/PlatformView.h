#pragma once
#include "platform/blockdevsvc/BlockDevice.h"

// The engine's device interface seen as the platform's, for the drivers that
// read through that one (the FAT driver, the analysers).
Ref<BlockDev> createPlatformView(const Ref<BlockDevice>& device);
