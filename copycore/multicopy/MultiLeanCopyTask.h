#pragma once
#include "copycore/source/AreaInfo.h"
#include "copycore/task/CopyTask.h"
#include "partition/Medium.h"

// How a drive or partition copy runs: create's arguments, by name.
struct LeanCopySettings {
    u32 bufferBytes = 0x80000;
    bool gentleRead = false;  // re-read the ranges that failed, carefully
    bool verify = false;
    bool overlapped = true;      // reads overlap the writes
    Ref<TList<AreaInfo>> areas;  // the volumes and their sizes on each target, or null
    bool usedAreasOnly = false;  // copy what the file systems use, not every sector
    bool copyGaps = false;       // copy the areas between and behind the partitions
    u32 errorThreshold = 0;      // errors that fail a target; 0: no limit
    u32 alignBytes = 0;          // alignment of new partitions; 0: none
    bool defragment = false;
};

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
    // The same with the settings named.
    static Ref<CopyTask> create(const Ref<Medium>& source, const Ref<TList<Ref<Medium>>>& targets,
                                const LeanCopySettings& settings);
    // The source's area list (boot area, partitions, gaps).
    static Ref<TList<AreaInfo>> analyzeAreas(const Ref<Medium>& source);
};
