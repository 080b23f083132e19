/*
 * Translates, joins, cuts and converts the run lists of non-resident attributes. A run stores no
 * VCN of its own, so the lookups and splitAt add up the lengths from the start, and the order of
 * the runs must be kept.
 */
#include "NTFSRunList.h"
#include "ntfsdrv/MappingPairs.h"

u64 NTFSRunList::totalClusters(bool includeSparse, bool includeAllocated) const {
    u64 sum = 0;
    for (const ClusterRun& r : runs)
        if (r.sparse ? includeSparse : includeAllocated) sum += r.length;
    return sum;
}

u64 NTFSRunList::lcnOf(u64 vcn) const {
    u64 base = 0;
    for (const ClusterRun& r : runs) {
        // base never exceeds vcn here, so the subtraction cannot wrap. With runs of 4 clusters at
        // 100, a hole of 2 and 8 clusters at 200, VCN 7 gives 7 - 6 = 1 and so LCN 201.
        if (vcn - base < r.length) return r.sparse ? ALL_ONES64 : r.lcn + (vcn - base);
        base += r.length;
    }
    return ALL_ONES64;
}

bool NTFSRunList::isSparse(u64 vcn) const {
    u64 base = 0;
    for (const ClusterRun& r : runs) {
        if (vcn - base < r.length) return r.sparse;
        base += r.length;
    }
    // Past the end the answer is false, which tells that case from a hole although lcnOf returns
    // all ones for both.
    return false;
}

void NTFSRunList::merge() {
    std::vector<ClusterRun> out;
    for (const ClusterRun& r : runs) {
        // The comparison is with the run already lengthened, so a chain of three or more collapses
        // into one.
        if (!out.empty() && r.continues(out.back())) {
            out.back().length += r.length;
            continue;
        }
        out.push_back(r);
    }
    runs.swap(out);
}

NTFSRunList NTFSRunList::splitAt(u64 vcn) {
    NTFSRunList tail;
    std::vector<ClusterRun> head;
    u64 base = 0;
    for (const ClusterRun& r : runs) {
        if (base >= vcn) {
            tail.runs.push_back(r);
        } else if (vcn - base < r.length) {
            // Runs of 4 and 8 cut at 6 leave 4 and 2, and return 6.
            u64 before = vcn - base;
            head.push_back(r.part(0, before));
            tail.runs.push_back(r.part(before, r.length - before));
        } else {
            head.push_back(r);
        }
        base += r.length;
    }
    runs.swap(head);
    return tail;
}

NTFSRunList decodeRunList(const u8* bytes, u32 length, u64 clusterLimit) {
    DecodedPairs d = decodeMappingPairs(bytes, length, clusterLimit);
    NTFSRunList list;
    list.runs = std::move(d.runs);
    // A run list of the engine's own volumes must end within its bytes and
    // hold no empty run.
    list.damaged = !d.ok() || !d.terminated || d.zeroLength;
    return list;
}

std::vector<u8> encodeRunList(const NTFSRunList& list, bool sparseWithLcn) {
    std::vector<u8> out = encodeMappingPairs(list.runs, sparseWithLcn);
    while (out.size() % 8) out.push_back(0);
    return out;
}
