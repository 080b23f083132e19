#pragma once
#include "NTFSDefragScheme.h"

// A cluster's move: add delta clusters; count clusters from it share that.
struct NTFSClusterShift {
    u64 delta;
    u64 count;
};

// The plan's state, shared by the files that build, store and apply it.
class NTFSDefragSchemeImpl : public NTFSDefragScheme {
public:
    NTFSDefragSchemeImpl() = default;

    // TaggedObject
    bool write(const Ref<OutStrm>& out) override;
    bool read(const Ref<InStrm>& in) override;
    u32 typeTag() override { return TAG_ONDP; }
    // TaggedOperation
    SectorShift mapSector(u64 sector) override;
    bool apply(const Ref<BlockDev>& volume, const Ref<ProgressCounter>& progress) override;

    // NTFSDefragScheme
    u64 lastCluster() override { return lastCl; }
    u64 packedEnd() override { return packed; }
    u32 sectorsPerCluster() override { return spc; }
    const std::map<u64, NTFSRelocation>& relocations() override { return relocs; }
    const std::set<u32>& movedRecords() override { return moved; }
    u64 endSector() override { return endSec; }
    void setEndSector(u64 sector) override { endSec = sector; }
    bool fitsTarget(u64 targetSectors) override;

    NTFSClusterShift clusterShift(u64 cluster) const;
    // Every allocated run moved cluster by cluster; sparse runs unchanged.
    NTFSRunList remap(const NTFSRunList& runs) const;
    // Remaps the run lists of every non-resident attribute of the record
    // (those within clusters); true when any of them changed.
    bool remapRecord(const Ref<NTFSRecord>& record, u64 clusters) const;
    // False (with an ERROR line) when the relocations overlap, wrap around
    // or reach where a sector number no longer holds them.
    bool checkRelocations() const;
    // Empties the plan; it then moves nothing.
    void clear();

    std::map<u64, NTFSRelocation> relocs;
    u64 lastCl = 0;
    u64 endSec = ALL_ONES64;
    u32 spc = 0;
    u64 packed = 0;
    std::set<u32> moved;
};
