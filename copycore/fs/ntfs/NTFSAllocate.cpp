/*
 * Takes free clusters from the volume's bitmap and returns bad ones to it. Allocation first
 * gathers all the runs it needs and only then marks them used, so a search that finds too few
 * changes nothing. Clearing frees the bad clusters, rewrites the $Bad attribute and then reloads
 * what was cached from it.
 */
#include "NTFSAnalyzerImpl.h"
#include "copycore/log/Logger.h"

NTFSRunList NTFSAnalyzerImpl::allocateClusters(u64 hint, u32 count, bool acceptPieces) {
    NTFSRunList list;
    const u64 c = vol->clusterCount();
    if (c == 0 || count == 0) return list;
    const u64 start = hint % c;
    // Clusters looked at since start; reaching c ends the search after one lap, so no cluster is
    // taken twice.
    u64 examined = 0;
    u64 wanted = count;
    while (wanted > 0) {
        while (examined < c && bitmap->testBit((start + examined) % c)) examined++;
        if (examined >= c) break;
        u64 first = (start + examined) % c;
        u64 taken = 0;
        // A piece ends at the last cluster of the volume; it never wraps to cluster 0.
        while (examined < c && wanted > 0 && first + taken < c && !bitmap->testBit(first + taken)) {
            taken++;
            wanted--;
            examined++;
        }
        if (wanted == 0 || acceptPieces) {
            list.addAllocated(first, taken);
        } else {
            // Too short for a single stretch, so the count is given back: with 3 wanted and 1
            // taken, wanted goes from 2 to 3 again.
            wanted += taken;
        }
    }
    if (wanted != 0) return NTFSRunList();
    for (const ClusterRun& r : list.runs)
        if (!bitmap->setBits(r.lcn, r.length)) {
            logAt(LOG_ERROR)->str("NTFS: couldn't mark clusters at ").hex().num(r.lcn).endl();
            return NTFSRunList();
        }
    return list;
}

bool NTFSAnalyzerImpl::clearBadClusters() {
    NTFSRunList bad = badAttribute->runList();
    if (bad.damaged) return false;
    for (const ClusterRun& r : bad.runs)
        if (!r.sparse) bitmap->clearBits(r.lcn, r.length);
    NTFSRunList all;
    // One hole over the whole volume is how $Bad says that no cluster is bad.
    all.addSparse(vol->clusterCount());
    badAttribute->setRunList(all, sparseWithLcn());
    badAttribute->setAllocatedSize(all.totalClusters(true, true) * vol->clusterBytes());
    mft->writeRecord(NTFS_BADCLUS, badClusRecord);
    loadBadRuns();
    freeCache = ALL_ONES64;
    return false;
}
