#pragma once
#include <map>
#include <utility>
#include <vector>
#include "copycore/fs/ntfs/NTFSDefragScheme.h"

// Which clusters an NTFS relocation plan fills on its target. A used cluster
// that no relocation moves keeps its place, so it must not lie where the plan
// puts moved data: copied there unshifted, it would overwrite packed files.
class NTFSPlanCover {
public:
    explicit NTFSPlanCover(const Ref<NTFSDefragScheme>& plan);

    // True when a cluster of [first, last] that the plan does not move lies
    // in the target range of one that it does.
    bool unmovedOverMoved(u64 first, u64 last) const;

private:
    bool hitsTarget(u64 first, u64 last) const;

    std::map<u64, NTFSRelocation> relocations;
    // Target ranges [begin, end), sorted and joined.
    std::vector<std::pair<u64, u64>> targets;
};
