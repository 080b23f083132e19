#include "NTFSRunList.h"
#include "ntfsdrv/MappingPairs.h"

u64 NTFSRunList::totalClusters(bool includeSparse, bool includeAllocated) const {
    u64 sum = 0;
    for (const NTFSRun& r : runs)
        if (r.sparse ? includeSparse : includeAllocated) sum += r.count;
    return sum;
}

u64 NTFSRunList::lcnOf(u64 vcn) const {
    u64 base = 0;
    for (const NTFSRun& r : runs) {
        if (vcn - base < r.count) return r.sparse ? ALL_ONES64 : r.lcn + (vcn - base);
        base += r.count;
    }
    return ALL_ONES64;
}

bool NTFSRunList::isSparse(u64 vcn) const {
    u64 base = 0;
    for (const NTFSRun& r : runs) {
        if (vcn - base < r.count) return r.sparse != 0;
        base += r.count;
    }
    return false;
}

void NTFSRunList::merge() {
    std::vector<NTFSRun> out;
    for (const NTFSRun& r : runs) {
        if (!out.empty()) {
            NTFSRun& p = out.back();
            if ((p.sparse && r.sparse) || (!p.sparse && !r.sparse && p.lcn + p.count == r.lcn)) {
                p.count += r.count;
                continue;
            }
        }
        out.push_back(r);
    }
    runs.swap(out);
}

NTFSRunList NTFSRunList::splitAt(u64 vcn) {
    NTFSRunList tail;
    std::vector<NTFSRun> head;
    u64 base = 0;
    for (const NTFSRun& r : runs) {
        if (base >= vcn) {
            tail.runs.push_back(r);
        } else if (vcn - base < r.count) {
            u64 before = vcn - base;
            head.push_back(NTFSRun{r.lcn, before, r.sparse});
            tail.runs.push_back(NTFSRun{r.sparse ? r.lcn : r.lcn + before, r.count - before, r.sparse});
        } else {
            head.push_back(r);
        }
        base += r.count;
    }
    runs.swap(head);
    return tail;
}

NTFSRunList decodeRunList(const u8* bytes, u32 length, u64 clusterLimit) {
    DecodedPairs d = decodeMappingPairs(bytes, length, clusterLimit);
    NTFSRunList list;
    for (const MappingRun& r : d.runs)
        if (r.sparse) list.addSparse(r.length);
        else list.addAllocated(r.lcn, r.length);
    // A run list of the engine's own volumes must end within its bytes and
    // hold no empty run.
    list.damaged = !d.ok() || !d.terminated || d.zeroLength;
    return list;
}

std::vector<u8> encodeRunList(const NTFSRunList& list, bool sparseWithLcn) {
    std::vector<MappingRun> runs;
    runs.reserve(list.runs.size());
    for (const NTFSRun& r : list.runs) runs.push_back(MappingRun{r.count, r.sparse ? 0 : r.lcn, r.sparse != 0});
    std::vector<u8> out = encodeMappingPairs(runs, sparseWithLcn);
    while (out.size() % 8) out.push_back(0);
    return out;
}
