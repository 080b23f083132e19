#pragma once
#include <map>
#include <set>
#include "NTFSAnalyzer.h"
#include "copycore/tags/TaggedOperation.h"

// One moved run of clusters: count clusters from from go to from + delta
// (delta in two's complement).
struct NTFSRelocation {
    u64 from;
    u64 count;
    u64 delta;
    bool operator==(const NTFSRelocation& o) const { return from == o.from && count == o.count && delta == o.delta; }
};

// Where each cluster of an NTFS volume goes on a smaller or defragmented
// target. A partial plan moves only the files that reach its cluster limit,
// into free space below it; a full plan packs every file from the end of the
// boot area on. Each plan belongs to one target: its end is the target's
// backup boot sector. Stored in images as the tagged record 'ONDP'.
class NTFSDefragScheme : public virtual TaggedOperation {
public:
    // An empty plan, to be filled by read; until then it moves nothing.
    static Ref<NTFSDefragScheme> createEmpty();

    virtual u64 lastCluster() = 0;
    virtual u64 packedEnd() = 0;
    virtual u32 sectorsPerCluster() = 0;
    virtual const std::map<u64, NTFSRelocation>& relocations() = 0;
    virtual const std::set<u32>& movedRecords() = 0;
    // The target sector that receives the backup boot sector; all ones when
    // the plan was read back, meaning the target's last sector.
    virtual u64 endSector() = 0;
    virtual void setEndSector(u64 sector) = 0;
    // True when every relocated cluster lands below targetSectors.
    virtual bool fitsTarget(u64 targetSectors) = 0;
};

// Limits on a plan read back from an image.
constexpr u32 NTFS_PLAN_MAX_RELOCATIONS = 0x1000000;
constexpr u32 NTFS_PLAN_MAX_RECORDS = 0x1000000;
// The payload of a plan without relocations and moved records.
constexpr u32 NTFS_PLAN_EMPTY_BYTES = 29;
