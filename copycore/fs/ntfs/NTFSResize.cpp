/*
 * Grows or shrinks a mounted-down NTFS volume in place by rewriting $Bitmap, the $Bad run list and
 * the boot sector. resize turns the wanted sector count into a cluster count and picks the
 * direction. Both directions finish the bitmap's contents first, then write its record, then
 * $BadClus, and change the volume size after that. A failure before the last step therefore leaves
 * the old size in the boot sector.
 */
#include <algorithm>
#include <vector>
#include "NTFSAnalyzerImpl.h"
#include "copycore/log/Logger.h"

namespace {
// The new bitmap's layout for a cluster count n.
struct BitmapSize {
    u64 bytes;     // whole 64-bit words covering n bits
    u64 clusters;  // clusters those bytes take
};

BitmapSize bitmapSize(u64 n, u64 clusterBytes) {
    BitmapSize s;
    // 100 clusters give 163 / 8 = 20, rounded down to 16 bytes, which is 128 bits.
    s.bytes = ((n + 63) / 8) & ~u64(7);
    s.clusters = (s.bytes + clusterBytes - 1) / clusterBytes;
    return s;
}

bool failed(const char* what) {
    logAt(LOG_ERROR)->str("NTFS resize: ").str(what).endl();
    return false;
}
}

bool NTFSAnalyzerImpl::resize(u64 newSize, u32* progressDone, u32* progressTotal) {
    const u64 spc = vol->sectorsPerCluster();
    if (newSize == 0 || fullCopyReason()) return false;
    // One sector is kept back for the backup boot sector: 204800 sectors at 8 per cluster give
    // 204799 / 8 = 25599 clusters.
    const u64 n = (newSize - 1) / spc;
    const u64 c = vol->clusterCount();
    if (n == c) return false;
    if (newSize > vol->device()->blockCount()) return failed("new size lies beyond the device");
    if (n < c) {
        // Shrinking below a used cluster would cut off data.
        u64 minimum = 0;
        getResizeLimits(&minimum, nullptr, nullptr);
        if (n * spc < minimum) return failed("used clusters lie beyond the new end");
        return shrink(n, newSize);
    }
    return grow(n, newSize, progressDone, progressTotal);
}

bool NTFSAnalyzerImpl::writeBitmapRecord(const NTFSRunList& runs, u64 bytes) {
    bitmapData->setRunList(runs, sparseWithLcn());
    // Allocated size counts whole clusters, while the data size is the exact byte count of the
    // bitmap.
    bitmapData->setAllocatedSize(runs.totalClusters(true, true) * vol->clusterBytes());
    bitmapData->setDataSize(bytes);
    bitmapData->setInitializedSize(bytes);
    reopenBitmap();
    if (!bitmapStream || !mft->writeRecord(NTFS_BITMAP, bitmapRecord)) return failed("couldn't write $Bitmap");
    return true;
}

bool NTFSAnalyzerImpl::writeBadRecord(const NTFSRunList& bad) {
    badAttribute->setRunList(bad, sparseWithLcn());
    badAttribute->setDataSize(0);
    badAttribute->setInitializedSize(0);
    badAttribute->setAllocatedSize(bad.totalClusters(true, true) * vol->clusterBytes());
    bool ok = mft->writeRecord(NTFS_BADCLUS, badClusRecord);
    // Runs whether or not the record was written; the result returned is that of the write.
    loadBadRuns();
    return ok;
}

bool NTFSAnalyzerImpl::grow(u64 n, u64 sectors, u32* progressDone, u32* progressTotal) {
    const u64 c = vol->clusterCount();
    const u64 cb = vol->clusterBytes();
    const BitmapSize size = bitmapSize(n, cb);
    if (size.clusters > ALL_ONES32) return failed("bitmap too large");
    NTFSRunList oldRuns = bitmapData->runList();
    if (oldRuns.damaged) return false;
    // The search for the new bitmap starts just behind the last allocated run of the old one.
    u64 hint = 0;
    for (const ClusterRun& r : oldRuns.runs)
        if (!r.sparse) hint = r.lcn + r.length;
    NTFSRunList newRuns = allocateClusters(hint, u32(size.clusters), false);
    if (newRuns.runs.empty()) {
        // With no free stretch, the bitmap goes into the added space. It starts at c + 1 because,
        // by the arithmetic in resize, the old volume's last sector lies in cluster c. The test
        // makes sure that the run ends below n.
        if (n <= c + size.clusters + 1) return false;
        newRuns.addAllocated(c + 1, size.clusters);
    }
    if (newRuns.totalClusters(false, true) * cb * 8 < n) return false;
    const bool progress = progressDone && progressTotal;
    if (progress) {
        *progressTotal = u32(std::min<u64>(n, ALL_ONES32));
        *progressDone = 0;
    }

    // Copy the old bitmap into its new clusters.
    Ref<NTFSAttributeStream> from = NTFSAttributeStream::create(vol, oldRuns, bitmapData->dataSize());
    Ref<NTFSAttributeStream> to = NTFSAttributeStream::create(vol, newRuns, size.bytes);
    std::vector<u8> buf(cb);
    while (true) {
        u32 got = from->read(buf.data(), u32(cb));
        if (got == 0) break;
        u32 put = to->write(buf.data(), got);
        // A short write is an error only while the target still has room.
        if (put < got && to->position() < to->size()) return failed("couldn't copy the bitmap");
        if (progress) *progressDone += 8 * put;
    }

    Ref<NTFSBitmapWindow> fresh = NTFSBitmapWindow::create(to);
    // Small steps keep the progress moving: n = 25599 clears 1279 clusters at a time. The lower
    // bound of 1 lets the loop advance when n is below 20.
    const u64 step = std::max<u64>(1, std::min<u64>(n / 20, 0x100000));
    for (u64 bit = c; bit < n; bit += step) {
        u64 k = std::min(step, n - bit);
        if (!fresh->clearBits(bit, k)) return failed("couldn't clear the added clusters");
        if (progress) *progressDone += u32(k);
    }
    // The old clusters are freed in the new bitmap only; the $Bitmap record still points at them
    // until it is rewritten.
    for (const ClusterRun& r : oldRuns.runs)
        if (!r.sparse && !fresh->clearBits(r.lcn, r.length)) return failed("couldn't free the old bitmap");
    // Bits past the last cluster are set so that nothing allocates them; for n = 25599 that is one
    // bit of 25600. This must follow the clearing above, since the new run may lie in the added
    // range.
    if (!fresh->setBits(n, size.bytes * 8 - n) || !fresh->setBits(newRuns.runs[0].lcn, newRuns.runs[0].length))
        return failed("couldn't mark the bitmap's clusters");
    if (progress) *progressDone = *progressTotal;

    if (!writeBitmapRecord(newRuns, size.bytes)) return false;

    NTFSRunList bad = badAttribute->runList();
    if (bad.damaged) return false;
    // $Bad has to span the whole volume, so a hole covers the added clusters.
    bad.addSparse(n - c);
    bad.merge();
    if (!writeBadRecord(bad) || !vol->setTotalSectors(n)) return failed("couldn't write $BadClus or the boot sector");
    // The backup boot sector belongs in the volume's last sector.
    vol->copyBootSectorTo(sectors - 1);
    return true;
}

bool NTFSAnalyzerImpl::shrink(u64 n, u64 sectors) {
    const u64 cb = vol->clusterBytes();
    const BitmapSize size = bitmapSize(n, cb);
    NTFSRunList runs = bitmapData->runList();
    NTFSRunList bad = badAttribute->runList();
    if (runs.damaged || bad.damaged) return false;
    // The kept runs stay in runs; the tail holds the bitmap clusters that are no longer needed.
    NTFSRunList tail = runs.splitAt(size.clusters);
    // The returned tail is dropped, and with it any bad clusters from n on.
    bad.splitAt(n);

    for (const ClusterRun& r : tail.runs) {
        if (r.sparse) continue;
        logAt(LOG_TRACE)->str("Freeing cluster ").num(r.lcn).str("-").num(r.lcn + r.length - 1).endl();
        if (!bitmap->clearBits(r.lcn, r.length)) return failed("couldn't free bitmap clusters");
    }
    // The count ends with the shortened bitmap, so n = 10239 sets just bit 10239 of 10240.
    if (!bitmap->setBits(n, size.bytes * 8 - n)) return failed("couldn't mark the end of the bitmap");

    if (!writeBitmapRecord(runs, size.bytes)) return false;

    if (!writeBadRecord(bad) || !vol->setTotalSectors(n)) return failed("couldn't write $BadClus or the boot sector");
    vol->copyBootSectorTo(sectors - 1);
    return true;
}
