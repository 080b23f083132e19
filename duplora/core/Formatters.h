#pragma once
#include <vector>
#include "partition/Disk.h"
#include "partition/Medium.h"

// Texts for numbers, times, sizes and rates, with the translated separators.
u64 mulDiv64(u64 a, u64 b, u64 c);
Ref<String> formatGrouped(u64 value);
Ref<String> formatSizeMB(u64 blocks, u32 blockSize);
Ref<String> formatSizeMBUnit(u64 blocks, u32 blockSize);
Ref<String> formatSize(u64 blocks, u32 blockSize);
Ref<String> formatRate(u32 kbPerSecond);
Ref<String> formatClock(u64 seconds);
Ref<String> formatMinutes(u64 seconds);

// A new Medium over the whole device, without a name.
Ref<Medium> wholeDeviceMedium(const Ref<BlockDev>& device);

std::vector<u32> sortUnsigned(const std::vector<u32>& values);
// 1 for an empty list.
u32 countDistinct(const std::vector<u32>& values);
// "#1, #3" for 2, 0.
Ref<String> driveNumberList(const std::vector<u32>& values);
// Pairs in the given order: "#1:1, #2:3"; partitions needs at least as many entries.
Ref<String> partitionPairList(const std::vector<u32>& drives, const std::vector<u32>& partitions);

Ref<String> trimLeading(const Ref<String>& text);
Ref<String> trimTrailing(const Ref<String>& text);
Ref<String> trimString(const Ref<String>& text);
// Without a final ".img" (any case) when the text is longer than four characters.
Ref<String> stripImageExtension(const Ref<String>& text);
