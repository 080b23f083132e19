#pragma once
#include <vector>
#include "VolumeContext.h"

// One run of a non-resident attribute: a length in clusters and its first
// cluster on the volume; lcn 0 marks a run without clusters (sparse).
struct Run {
    u64 length = 0;
    u64 lcn = 0;
};

// The runs of a non-resident attribute, decoded from its mapping pairs, and
// cluster transfers through them. A compressed list reads in units of 16
// clusters, decompressing units that hold fewer than 16 allocated clusters.
class RunList : public virtual Object {
public:
    static constexpr u32 UNIT_CLUSTERS = 16;

    // Null when the mapping pairs are damaged (a field running past the end,
    // a run outside the volume, a length that overflows).
    static Ref<RunList> create(const u8* pairs, u32 length, const VolumeContext& context, bool compressed);

    // Appends the runs of a further extent; false, with nothing appended, when damaged.
    bool appendMappingPairs(const u8* pairs, u32 length);
    // Mapping pairs of the runs, ended by a 0 byte.
    std::vector<u8> encodeMappingPairs() const;

    // Clusters done from the first; a short count means a device failure,
    // damaged compressed data or the end of the runs.
    u64 readClusters(u64 firstVcn, u64 count, u8* buffer);
    u32 runCount() const { return u32(runs.size()); }
    // Null beyond the count.
    const Run* run(u32 i) const { return i < runs.size() ? &runs[i] : nullptr; }
    u64 totalLength() const { return total; }
    bool isCompressed() const { return compressed; }

private:
    RunList(const VolumeContext& context, bool compressed);
    bool decode(const u8* pairs, u32 length, std::vector<Run>& out, u64& outTotal) const;
    // Index of the run holding the vcn and the vcn at its start; false beyond the runs.
    bool locate(u64 vcn, u32& index, u64& runStart) const;
    u64 readPlain(u64 firstVcn, u64 count, u8* buffer);
    bool readUnit(u64 unitVcn, u8* buffer);

    VolumeContext context;
    bool compressed;
    std::vector<Run> runs;
    std::vector<u64> starts;  // vcn at the start of each run
    u64 total = 0;
};
