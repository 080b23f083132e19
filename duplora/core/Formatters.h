#pragma once
#include <vector>
#include "partition/Disk.h"
#include "partition/Medium.h"
#include "partition/Partition.h"
#include "windowsys/fontloader/WinFont.h"

// Texts for numbers, times, sizes and rates, with the translated separators.
u64 mulDiv64(u64 a, u64 b, u64 c);
Ref<String> formatGrouped(u64 value);
Ref<String> formatSizeMB(u64 blocks, u32 blockSize);
Ref<String> formatSizeMBUnit(u64 blocks, u32 blockSize);
Ref<String> formatSize(u64 blocks, u32 blockSize);
Ref<String> formatRate(u32 kbPerSecond);
Ref<String> formatClock(u64 seconds);
Ref<String> formatMinutes(u64 seconds);

// Drives, partitions and volumes; index is the position in the list shown,
// from 0, and is shown from 1.
// "#2 NAME (1,024 MB)"
Ref<String> describeDriveCaption(const Ref<Disk>& drive, u32 index);
// "#2 NAME "
Ref<String> describeDriveShort(const Ref<Disk>& drive, u32 index);
// "NAME (1,024 MB)"
Ref<String> describeNameSize(const Ref<BlockDev>& device);
// "NAME "
Ref<String> describeName(const Ref<BlockDev>& device);
Ref<String> describePartitionCaption(const Ref<Partition>& partition, u32 index);
// "#2 NAME"
Ref<String> describePartitionShort(const Ref<Partition>& partition, u32 index);
// One row of the drive list; number, kind and size line up in the program's
// proportional fonts through their pad characters. smallestMB is unused.
Ref<String> describeDrive(const Ref<Disk>& drive, u32 index, u32 count, u64 smallestMB, u64 largestMB);
// One row of a partition list; column is already padded (padToWidth).
Ref<String> describePartition(const Ref<Partition>& partition, u32 index, u32 count, u64 smallestMB, u64 largestMB,
                              const Ref<String>& column);
// "Volume E: 'DATA' - NTFS -  (476,940 MB)" for a hosted volume.
Ref<String> describeVolume(const Ref<Disk>& volume);

// A new Medium over the whole device, without a name.
Ref<Medium> wholeDeviceMedium(const Ref<BlockDev>& device);

std::vector<u32> sortUnsigned(const std::vector<u32>& values);
// 1 for an empty list.
u32 countDistinct(const std::vector<u32>& values);
// "#1, #3" for 2, 0.
Ref<String> driveNumberList(const std::vector<u32>& values);
// Pairs in the given order: "#1:1, #2:3"; partitions needs at least as many entries.
Ref<String> partitionPairList(const std::vector<u32>& drives, const std::vector<u32>& partitions);

// "C:, E:" for the hosted volumes at those drive-list indexes, sorted.
Ref<String> driveLetterList(const std::vector<u32>& indexes);
// The word for one drive or several, then driveNumberList.
Ref<String> describeDriveNumbers(const std::vector<u32>& values);
// The word for one partition or several, then driveNumberList.
Ref<String> describePartitionNumbers(const std::vector<u32>& values);
// The word for one partition or several, then partitionPairList.
Ref<String> describePartitionPairs(const std::vector<u32>& drives, const std::vector<u32>& partitions);

// Widens text to width pixels in font with one-pixel pad characters (0x80),
// in front of it or behind it; text already that wide stays as it is.
Ref<String> padToWidth(const Ref<String>& text, const Ref<WinFont>& font, u32 width, bool inFront);
// The part of *holder before the first separator; *holder keeps the rest, or
// becomes null when there is no separator. Null for a missing, null or empty holder.
Ref<String> takeToken(Ref<String>* holder, char separator);

Ref<String> trimLeading(const Ref<String>& text);
Ref<String> trimTrailing(const Ref<String>& text);
Ref<String> trimString(const Ref<String>& text);
// Without a final ".img" (any case) when the text is longer than four characters.
Ref<String> stripImageExtension(const Ref<String>& text);
// The text with each "%1", "%2", ... replaced by the value of that number.
Ref<String> fillIn(const Ref<String>& text, const std::vector<Ref<String>>& values);
