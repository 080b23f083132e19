#pragma once
#include <vector>
#include "platform/ondisk/ClusterRun.h"

// The runs of a non-resident attribute in VCN order. damaged is set when the
// encoded list it came from could not be trusted; such a list is not used.
struct NTFSRunList {
    std::vector<ClusterRun> runs;
    bool damaged = false;

    u64 totalClusters(bool includeSparse, bool includeAllocated) const;
    // The LCN of a VCN; all ones in a hole or past the last run.
    u64 lcnOf(u64 vcn) const;
    bool isSparse(u64 vcn) const;
    void addAllocated(u64 lcn, u64 count) { runs.push_back(ClusterRun::at(lcn, count)); }
    void addSparse(u64 count) { runs.push_back(ClusterRun::hole(count)); }
    // Joins neighbours that continue each other.
    void merge();
    // Cuts the list at vcn: the runs from vcn on are returned, the rest stays.
    NTFSRunList splitAt(u64 vcn);
    bool operator==(const NTFSRunList& o) const { return runs == o.runs; }
};

// Decodes an encoded run list (mapping pairs) of at most length bytes. Every
// allocated run must lie below clusterLimit; a fault of the pairs, a zero
// count or a list without its closing zero marks the result damaged.
NTFSRunList decodeRunList(const u8* bytes, u32 length, u64 clusterLimit);
// Encodes runs as mapping pairs, padded with zeros to a multiple of 8 bytes.
// With sparseWithLcn a hole carries the delta that leads to an LCN of all ones.
std::vector<u8> encodeRunList(const NTFSRunList& list, bool sparseWithLcn);
