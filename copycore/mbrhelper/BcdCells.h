#pragma once
#include "platform/system/Types.h"

// Rewrites the partition device cells of a boot configuration store held in
// memory (a registry hive): each cell of size 96 carrying the old signature
// (any when oldSignature is 0) and the old offset (any when oldOffset is 0)
// gets the new signature and, when newOffset is not 0, the new offset. True
// when a cell changed.
bool scanBcdCells(u8* contents, u32 size, u32 oldSignature, u32 newSignature, u64 oldOffset, u64 newOffset);
