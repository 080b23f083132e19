#pragma once
#include <vector>
#include "platform/system/Stream.h"
#include "platform/system/String.h"
#include "platform/system/TList.h"
#include "platform/textio/CharPrinter.h"

// One contiguous piece of a source: the boot area, a data partition or a gap.
// A plain record passed by value; copying it copies the vectors.
struct AreaInfo {
    static constexpr u32 TYPE_BOOT = 0;
    static constexpr u32 TYPE_PARTITION = 1;
    static constexpr u32 TYPE_GAP = 2;

    u64 currentSize = 0;
    u64 minimumSize = 0;
    u64 maximumSize = 0;
    u64 fourthSize = 0;
    Ref<String> label;
    std::vector<u8> serial;
    u32 flags = 0;
    Ref<String> fileSystem;
    u64 tag = ALL_ONES64;          // start sector (device areas) or stream index (image areas)
    std::vector<u64> targetSizes;  // requested size on each target, by target number
    u32 areaType = TYPE_BOOT;
    u32 blockSize = 512;
    // Why the volume is copied every sector and never resized (null when it is
    // not): for the summaries that tell the user.
    Ref<String> fullCopyReason;
};

typedef TList<AreaInfo> AreaInfoList;

// Raises each target size below its area's minimum to the minimum and takes
// the difference back from the other areas of the same target, as far as one
// walk in list order allows. Prints the list first. Nothing for a null list.
void fitTargetSizes(const Ref<TList<AreaInfo>>& areas);
// The first area whose tag equals tag, copied to out.
bool findAreaByTag(const Ref<TList<AreaInfo>>& areas, u64 tag, AreaInfo* out);
void printAreaInfo(const AreaInfo& area, const Ref<CharPrinter>& printer);
void printAreaInfoList(const Ref<TList<AreaInfo>>& areas, const Ref<CharPrinter>& printer);
void printAreaInfoListTo(const Ref<TList<AreaInfo>>& areas, const Ref<OutStrm>& stream);
