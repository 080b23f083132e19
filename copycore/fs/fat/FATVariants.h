#pragma once
#include "FATFileSystem.h"

// The three variants, mounted over the device; check isMounted.
Ref<FATFileSystem> makeFAT12FileSystem(const Ref<BlockDev>& volume);
Ref<FATFileSystem> makeFAT16FileSystem(const Ref<BlockDev>& volume);
Ref<FATFileSystem> makeFAT32FileSystem(const Ref<BlockDev>& volume);
