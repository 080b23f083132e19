#pragma once
#include "FATLayout.h"
#include "copycore/tags/TaggedOperation.h"

// Where the sectors of a FAT volume go when it is copied to a larger target:
// the FAT copies spread apart by the FAT growth, the root region and the data
// region move behind the larger FATs, and a FAT16 volume that becomes FAT32
// gets 32 reserved sectors with its old root region just before the new data
// region. Stored in images as the tagged record 'OFOP'.
class FATDefragScheme : public virtual TaggedOperation {
public:
    // The plan for a volume with these boot-sector values and a target of
    // limit sectors (stored as at most 0xFFFFFFFF).
    static Ref<FATDefragScheme> create(const FATGeometry& source, u64 limit);
    // The plan from a stored boot sector (at least 512 bytes); null when its
    // values are not those of a FAT boot sector or limit is too large for
    // its cluster size.
    static Ref<FATDefragScheme> fromBootSector(u32 ignored1, u32 ignored2, u64 limit, const u8* bootSector);
    // An empty plan, to be filled by read; until then it moves nothing.
    static Ref<FATDefragScheme> createEmpty();

    virtual FATGeometry source() = 0;
    virtual u64 limit() = 0;
    virtual FATGrowth growth() = 0;
};

// The payload's size in bytes.
constexpr u32 FAT_PLAN_PAYLOAD_BYTES = 56;
