#pragma once
#include "copycore/source/AreaInfo.h"
#include "copycore/task/CopyTask.h"
#include "partition/Medium.h"

// The exported entry to drive-to-drive and partition-to-partition copies: one
// source copied to one or more targets at once, all sectors or the used areas
// only, with error limits, GentleRead and a verify pass.
class MultiLeanCopyTask {
public:
    // Selects "leancopy.log". An empty target list, or a source or target
    // without a device, gives a failed task carrying 0x80001004.
    static Ref<CopyTask> create(const Ref<Medium>& source, const Ref<TList<Ref<Medium>>>& targets, u32 bufferBytes,
                                bool gentleRead, bool verify, bool overlapped, const Ref<TList<AreaInfo>>& areas,
                                bool noSkip, bool copyGaps, u32 errorThreshold, u32 alignBytes, bool defragment);
    // The source's area list (boot area, partitions, gaps).
    static Ref<TList<AreaInfo>> analyzeAreas(const Ref<Medium>& source);
};
