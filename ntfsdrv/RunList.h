#pragma once
#include <functional>
#include <vector>
#include "VolumeContext.h"
#include "platform/ondisk/ClusterRun.h"

// The runs of a non-resident attribute, decoded from its mapping pairs, and
// cluster transfers through them. Cluster 0 (the boot sector's) is never
// read or written through a run: a run there is taken as sparse, so that a
// run is sparse exactly when its lcn is 0. A compressed list reads in units of 16
// clusters, decompressing units that hold fewer than 16 allocated clusters.
class RunList : public virtual Object {
public:
    static constexpr u32 UNIT_CLUSTERS = 16;

    // Null when the mapping pairs are damaged (a field running past the end,
    // a run outside the volume, a length that overflows).
    static Ref<RunList> create(const u8* pairs, u32 length, const VolumeContext& context, bool compressed);

    // Appends the runs of a further extent; false, with nothing appended, when damaged.
    bool appendMappingPairs(const u8* pairs, u32 length);
    // Mapping pairs of the runs from the vcn on (an extent's), ended by a 0 byte.
    std::vector<u8> encodeMappingPairs(u64 fromVcn = 0) const;

    // Clusters done from the first; a short count means a device failure,
    // damaged compressed data or the end of the runs.
    u64 readClusters(u64 firstVcn, u64 count, u8* buffer);
    u32 runCount() const { return u32(runs.size()); }
    // Null beyond the count.
    const ClusterRun* run(u32 i) const { return i < runs.size() ? &runs[i] : nullptr; }
    u64 totalLength() const { return total; }
    bool isCompressed() const { return compressed; }
    // Clusters that lie on the volume (runs with clusters).
    u64 allocatedClusters() const;
    void setBitmap(const Ref<ClusterBitmap>& b);

    // Writes whole clusters; stops (short count) at a run without clusters
    // or a failed device write. Never writes cluster 0 or outside the volume.
    u64 writeClusters(u64 firstVcn, u64 count, const u8* buffer);
    // Grows or shrinks to n clusters; growth takes clusters from the bitmap
    // (from the MFT zone for the MFT) or, with sparse, adds a run without
    // clusters. The result is the length reached.
    u64 resize(u64 n, bool forMft, bool sparse = false);
    // Gives clusters to every part of the range that has none; false when the
    // volume is full.
    bool fillSparse(u64 firstVcn, u64 count);
    // True when some cluster of the range has no cluster on the volume.
    bool hasSparse(u64 firstVcn, u64 count) const;
    // The runs of the range, cut to it.
    std::vector<ClusterRun> slice(u64 vcn, u64 count) const;
    // Rewrites one compression unit (16 clusters of data at a unit boundary):
    // compressed when that saves a cluster, else raw; false on failure.
    bool writeUnit(u64 unitVcn, u8* unitData);

    // Changes between begin and commit can be undone: clusters taken are given
    // back and clusters let go are freed only at commit.
    void begin();
    void commit();
    void rollback();

private:
    RunList(const VolumeContext& context, bool compressed);
    bool decode(const u8* pairs, u32 length, std::vector<ClusterRun>& out, u64& outTotal) const;
    // Index of the run holding the vcn and the vcn at its start; false beyond the runs.
    bool locate(u64 vcn, u32& index, u64& runStart) const;
    // One piece of a transfer: n clusters from within of run r, done the
    // clusters of the transfer so far (to move on); false stops the transfer.
    using PieceStep = std::function<bool(const ClusterRun& r, u64 within, u64 n, u64* done)>;
    // The clusters [firstVcn, firstVcn + count) in pieces within one run and
    // 4 MiB each, until the runs end or a step stops; the clusters done.
    u64 eachPiece(u64 firstVcn, u64 count, const PieceStep& step);
    u64 readPlain(u64 firstVcn, u64 count, u8* buffer);
    // n clusters at lcn read into dst, or written from src when dst is null;
    // done moves on by the whole clusters the device took; false (logged)
    // when it took fewer.
    bool deviceTransfer(u64 lcn, u64 n, u8* dst, const u8* src, u64* done);
    bool readUnit(u64 unitVcn, u8* buffer);
    void rebuild();
    void letGoOf(u64 lcn, u64 count);
    // Clusters from the bitmap, as one run; length 0 when there are none.
    ClusterRun take(u64 wanted, bool forMft);
    // Replaces the clusters [vcn, vcn + count) by the given runs.
    void replaceRange(u64 vcn, u64 count, const std::vector<ClusterRun>& with);

    VolumeContext context;
    bool compressed;
    std::vector<ClusterRun> runs;
    std::vector<u64> starts;  // vcn at the start of each run
    u64 total = 0;
    bool active = false;
    std::vector<ClusterRun> savedRuns;
    u64 savedTotal = 0;
    std::vector<ClusterRun> taken, letGo;
};
