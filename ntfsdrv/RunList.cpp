/*
 * Maps the cluster numbers of an attribute (vcn) to places on the volume (lcn) and moves data
 * through that map. Transfers look up the run for each position, cut the work at run ends and
 * report how many whole clusters were done, so a failure shows as a short count. Changes to the
 * map cut out a range, build its replacement and rebuild the start list, which must match the runs
 * index by index because lookup and slicing rely on it. Clusters taken and let go are noted while
 * a change is open, so that the bitmap can follow either its commit or its rollback.
 */
#include "RunList.h"
#include <algorithm>
#include "Lznt1.h"
#include "MappingPairs.h"
#include "NtfsLog.h"
#include "ClusterBitmap.h"
#include "platform/system/Mem.h"

RunList::RunList(const VolumeContext& c, bool comp) : context(c), compressed(comp) {}

Ref<RunList> RunList::create(const u8* pairs, u32 length, const VolumeContext& context, bool compressed) {
    Ref<RunList> list(new RunList(context, compressed));
    if (!list->appendMappingPairs(pairs, length)) return nullptr;
    return list;
}

bool RunList::decode(const u8* pairs, u32 length, std::vector<ClusterRun>& out, u64& outTotal) const {
    DecodedPairs d = decodeMappingPairs(pairs, length, context.clusterCount);
    switch (d.fault) {
    case PairsFault::NONE: break;
    case PairsFault::BEFORE_CLUSTER_ZERO:
    case PairsFault::BEYOND_VOLUME:
        // A run must lie on the volume.
        ntfsLog().str("run outside the volume: cluster ").snum(d.faultLcn).str(" length ").num(d.faultLength).endl();
        return false;
    case PairsFault::TOO_LONG: ntfsLog().str("run list longer than any volume").endl(); return false;
    default: ntfsLog().str("damaged mapping pairs at byte ").num(d.faultAt).endl(); return false;
    }
    // The new length is compared with the room left, not added first, so the sum cannot overflow.
    // This needs outTotal to be within the limit already.
    if (d.clusters > MAX_RUN_CLUSTERS - outTotal) {
        ntfsLog().str("run list longer than any volume").endl();
        return false;
    }
    for (const ClusterRun& m : d.runs)
        out.push_back(m.sparse || m.lcn == 0 ? ClusterRun::hole(m.length) : ClusterRun::at(m.lcn, m.length));
    outTotal += d.clusters;
    return true;
}

bool RunList::appendMappingPairs(const u8* pairs, u32 length) {
    std::vector<ClusterRun> added;
    u64 newTotal = total;
    // Decoding fills locals only, so a damaged extent leaves runs, starts and total as they were.
    if (!decode(pairs, length, added, newTotal)) return false;
    u64 start = total;
    for (const ClusterRun& r : added) {
        runs.push_back(r);
        starts.push_back(start);
        start += r.length;
    }
    total = newTotal;
    return true;
}

std::vector<u8> RunList::encodeMappingPairs(u64 fromVcn) const {
    // A vcn at or past the end gives an empty part, not a wrapped count.
    std::vector<ClusterRun> part = fromVcn == 0 ? runs : slice(fromVcn, fromVcn < total ? total - fromVcn : 0);
    // The :: is needed: without it the name finds this member, not the free function.
    return ::encodeMappingPairs(part);
}

bool RunList::locate(u64 vcn, u32& index, u64& runStart) const {
    if (vcn >= total || runs.empty()) return false;
    // The first start above vcn is one past the run wanted. With starts 0, 10, 30 and vcn 12 it is
    // 30, so the index is 1 and runStart 10.
    auto it = std::upper_bound(starts.begin(), starts.end(), vcn);
    if (it == starts.begin()) return false;
    index = u32(it - starts.begin() - 1);
    runStart = starts[index];
    return vcn < runStart + runs[index].length;
}

u64 RunList::eachPiece(u64 firstVcn, u64 count, const PieceStep& step) {
    // Device transfers of at most 4 MiB each.
    u64 maxClusters = std::max<u64>(1, (4u << 20) / context.clusterSize());
    // The step itself moves done on. One that returns true without doing so would repeat the same
    // piece forever.
    u64 done = 0;
    while (done < count) {
        u32 i;
        u64 runStart;
        if (!locate(firstVcn + done, i, runStart)) break;
        const ClusterRun& r = runs[i];
        u64 within = firstVcn + done - runStart;
        // Three limits apply: the rest of the run, the rest of the request and the transfer size.
        // With 4096-byte clusters the last is 1024 clusters.
        u64 n = std::min(std::min(r.length - within, count - done), maxClusters);
        if (!step(r, within, n, &done)) break;
    }
    return done;
}

u64 RunList::readPlain(u64 firstVcn, u64 count, u8* buffer) {
    u32 cs = context.clusterSize();
    return eachPiece(firstVcn, count, [&](const ClusterRun& r, u64 within, u64 n, u64* done) {
        // The position is taken from done before the transfer moves it on.
        u8* dst = buffer + *done * cs;
        if (!r.sparse) return deviceTransfer(r.lcn + within, n, dst, nullptr, done);
        Mem::zero(dst, n * cs);
        *done += n;
        return true;
    });
}

bool RunList::deviceTransfer(u64 lcn, u64 n, u8* dst, const u8* src, u64* done) {
    u32 spc = context.sectorsPerCluster;
    u64 sector = lcn * spc;
    u32 sectors = u32(n * spc);
    u32 k = 0;
    if (context.device)
        k = dst ? context.device->readSectors(sector, sectors, dst)
                : context.device->writeSectors(sector, sectors, src);
    // Only whole clusters count: with 8 sectors per cluster, 20 sectors done add 2, while the log
    // names the exact sector that failed. Without a device k stays 0 and the transfer fails here.
    if (k < sectors) {
        *done += k / spc;
        ntfsLog().str(dst ? "device read failed at sector " : "device write failed at sector ").num(sector + k).endl();
        return false;
    }
    *done += n;
    return true;
}

bool RunList::readUnit(u64 unitVcn, u8* buffer) {
    u32 cs = context.clusterSize();
    // The unit's allocated clusters up to its first sparse one.
    u64 allocated = 0;
    while (allocated < UNIT_CLUSTERS) {
        u32 i;
        u64 runStart;
        // The end of the runs counts like a sparse run, so a short last unit is handled the same
        // way.
        if (!locate(unitVcn + allocated, i, runStart) || runs[i].sparse) break;
        allocated += std::min<u64>(runs[i].length - (unitVcn + allocated - runStart), UNIT_CLUSTERS - allocated);
    }
    u64 unitBytes = u64(UNIT_CLUSTERS) * cs;
    // The number of leading clusters tells the unit's form: 0 is a hole read as zeros, 16 is raw
    // data, and anything between is compressed.
    if (allocated == 0) {
        Mem::zero(buffer, unitBytes);
        return true;
    }
    if (readPlain(unitVcn, allocated, buffer) < allocated) return false;
    if (allocated == UNIT_CLUSTERS) return true;
    // Decompression works in place on the full unit, so the part behind the stored clusters is
    // cleared first and no old buffer content can pass for compressed data.
    Mem::zero(buffer + allocated * cs, unitBytes - allocated * cs);
    if (!lznt1Decompress(buffer, u32(unitBytes))) {
        ntfsLog().str("damaged compressed unit at cluster ").num(unitVcn).endl();
        return false;
    }
    return true;
}

u64 RunList::readClusters(u64 firstVcn, u64 count, u8* buffer) {
    if (firstVcn >= total) return 0;
    count = std::min(count, total - firstVcn);
    if (!compressed) return readPlain(firstVcn, count, buffer);
    u32 cs = context.clusterSize();
    u64 done = 0;
    std::vector<u8> unit;
    while (done < count) {
        u64 vcn = firstVcn + done;
        u64 unitVcn = vcn / UNIT_CLUSTERS * UNIT_CLUSTERS;
        u64 within = vcn - unitVcn;
        // Reading 30 clusters from vcn 20 takes 12 from the unit at 16, all 16 of the unit at 32,
        // then 2 of the unit at 48.
        u64 n = std::min<u64>(UNIT_CLUSTERS - within, count - done);
        if (within == 0 && n == UNIT_CLUSTERS) {
            if (!readUnit(unitVcn, buffer + done * cs)) break;
        } else {
            // readUnit fills all 16 clusters, more than the caller's buffer has room for here, so
            // a partial unit goes through a buffer of its own.
            unit.resize(u64(UNIT_CLUSTERS) * cs);
            if (!readUnit(unitVcn, unit.data())) break;
            Mem::copy(unit.data() + within * cs, buffer + done * cs, n * cs);
        }
        done += n;
    }
    return done;
}

u64 RunList::allocatedClusters() const {
    u64 n = 0;
    for (const ClusterRun& r : runs)
        if (!r.sparse) n += r.length;
    return n;
}

// Derives starts and total anew from runs, and drops empty runs on the way. Run indexes and
// references taken before the call no longer hold after it.
void RunList::rebuild() {
    // Neighbours that continue each other become one run.
    std::vector<ClusterRun> merged;
    for (const ClusterRun& r : runs) {
        if (r.length == 0) continue;
        if (!merged.empty() && r.continues(merged.back())) {
            merged.back().length += r.length;
            continue;
        }
        merged.push_back(r);
    }
    runs = std::move(merged);
    starts.clear();
    total = 0;
    for (const ClusterRun& r : runs) {
        starts.push_back(total);
        total += r.length;
    }
}

// Changes do not nest: a second begin replaces the saved runs and empties both lists.
void RunList::begin() {
    active = true;
    savedRuns = runs;
    savedTotal = total;
    taken.clear();
    letGo.clear();
}

void RunList::commit() {
    // Only now may others get these clusters; until here the saved runs could still have needed
    // them.
    if (context.bitmap)
        for (const ClusterRun& r : letGo) context.bitmap->freeRange(r.lcn, r.length);
    letGo.clear();
    taken.clear();
    active = false;
}

// Restores the map and gives back the clusters taken. Those let go were never freed in the bitmap,
// so the restored runs still own them. Without a begin it does nothing.
void RunList::rollback() {
    if (!active) return;
    if (context.bitmap)
        for (const ClusterRun& r : taken) context.bitmap->freeRange(r.lcn, r.length);
    runs = savedRuns;
    rebuild();
    total = savedTotal;
    taken.clear();
    letGo.clear();
    active = false;
}

void RunList::letGoOf(u64 lcn, u64 count) {
    // Sparse runs have lcn 0, so callers can pass any run without testing it.
    if (lcn == 0 || count == 0) return;
    if (active) letGo.push_back(ClusterRun::at(lcn, count));
    else if (context.bitmap) context.bitmap->freeRange(lcn, count);
}

ClusterRun RunList::take(u64 wanted, bool forMft) {
    if (!context.bitmap) return ClusterRun();
    ClusterBitmap::Found f = context.bitmap->allocate(wanted, forMft);
    // Cluster 0 is refused because an lcn of 0 would read as a hole. The count is compared with
    // the room behind start, so a large value cannot overflow the check.
    if (f.count == 0 || f.start == 0 || f.start >= context.clusterCount || f.count > context.clusterCount - f.start)
        return ClusterRun();
    // The result may be shorter than wanted, so callers loop until they have enough.
    if (active) taken.push_back(ClusterRun::at(f.start, f.count));
    return ClusterRun::at(f.start, f.count);
}

std::vector<ClusterRun> RunList::slice(u64 vcn, u64 count) const {
    std::vector<ClusterRun> out;
    u64 end = vcn + count;
    for (size_t i = 0; i < runs.size(); i++) {
        u64 s = starts[i], e = s + runs[i].length;
        // Runs that only touch the range are left out. With runs of 10 and 20 clusters, slice(5,
        // 10) gives the last 5 of the first and the first 5 of the second.
        if (e <= vcn || s >= end) continue;
        u64 a = std::max(s, vcn), b = std::min(e, end);
        out.push_back(runs[i].part(a - s, b - a));
    }
    return out;
}

// The new runs go in once, at the first run that overlaps or follows the range, or else at the
// end. Replacing 2 clusters at vcn 3 in a run of 10 keeps its first 3 and last 5 around them. If
// the new runs differ in length from count, everything behind them shifts, which is how an empty
// list cuts off the tail.
void RunList::replaceRange(u64 vcn, u64 count, const std::vector<ClusterRun>& with) {
    std::vector<ClusterRun> out;
    u64 end = vcn + count;
    bool placed = false;
    for (size_t i = 0; i < runs.size(); i++) {
        u64 s = starts[i], e = s + runs[i].length;
        const ClusterRun& r = runs[i];
        if (e <= vcn || s >= end) {
            if (s >= end && !placed) {
                out.insert(out.end(), with.begin(), with.end());
                placed = true;
            }
            out.push_back(r);
            continue;
        }
        if (s < vcn) out.push_back(r.part(0, vcn - s));
        if (!placed) {
            out.insert(out.end(), with.begin(), with.end());
            placed = true;
        }
        if (e > end) out.push_back(r.part(end - s, e - end));
    }
    if (!placed) out.insert(out.end(), with.begin(), with.end());
    runs = std::move(out);
    rebuild();
}

// Clusters past the end are not in the slice and so do not count as sparse.
bool RunList::hasSparse(u64 firstVcn, u64 count) const {
    for (const ClusterRun& r : slice(firstVcn, count))
        if (r.sparse) return true;
    return false;
}

// The runs change only after every hole has its clusters, so a false result leaves the map as it
// was; if begin was called, rollback returns the clusters taken by then. New clusters keep what
// the disk holds until they are written, while the hole read as zeros.
bool RunList::fillSparse(u64 firstVcn, u64 count) {
    if (firstVcn >= total) return false;
    count = std::min(count, total - firstVcn);
    std::vector<ClusterRun> parts = slice(firstVcn, count);
    bool any = false;
    for (const ClusterRun& r : parts) any |= r.sparse;
    if (!any) return true;
    std::vector<ClusterRun> with;
    u64 prevEnd = 0;
    for (const ClusterRun& r : parts) {
        if (!r.sparse) {
            with.push_back(r);
            prevEnd = r.end();
            continue;
        }
        // New clusters continue the data before them where they can.
        if (prevEnd == 0) {
            u32 i;
            u64 runStart;
            u64 before = firstVcn + (with.empty() ? 0 : 0);
            if (before > 0 && locate(before - 1, i, runStart) && !runs[i].sparse)
                prevEnd = runs[i].lcn + (before - runStart);
        }
        // The hint asks for the clusters right behind the previous data, which lets rebuild join
        // the pieces into fewer runs.
        if (prevEnd && context.bitmap) context.bitmap->setHint(prevEnd);
        u64 left = r.length;
        while (left > 0) {
            ClusterRun piece = take(left, false);
            if (piece.length == 0) return false;
            with.push_back(piece);
            left -= piece.length;
            prevEnd = piece.end();
        }
    }
    replaceRange(firstVcn, count, with);
    return true;
}

u64 RunList::resize(u64 n, bool forMft, bool sparse) {
    if (n == total) return total;
    if (n < total) {
        // The tail is let go before the cut, since afterwards its lcns are no longer in the map.
        for (const ClusterRun& r : slice(n, total - n)) letGoOf(r.lcn, r.length);
        replaceRange(n, total - n, {});
        return total;
    }
    u64 oldTotal = total;
    if (sparse) {
        runs.push_back(ClusterRun::hole(n - total));
        rebuild();
        return total;
    }
    if (context.bitmap && !runs.empty() && !runs.back().sparse) context.bitmap->setHint(runs.back().end());
    // The loop reads total, which rebuild brings up to date after each piece. A full volume ends
    // it early, and the caller sees the length reached.
    while (total < n) {
        ClusterRun piece = take(n - total, forMft);
        if (piece.length == 0) break;
        runs.push_back(piece);
        rebuild();
    }
    if (total < oldTotal) total = oldTotal;
    return total;
}

// Data goes out as given, without compression; a compressed unit has to go through writeUnit,
// which also sets up its runs.
u64 RunList::writeClusters(u64 firstVcn, u64 count, const u8* buffer) {
    if (firstVcn >= total) return 0;
    count = std::min(count, total - firstVcn);
    u32 cs = context.clusterSize();
    return eachPiece(firstVcn, count, [&](const ClusterRun& r, u64 within, u64 n, u64* done) {
        if (r.sparse || r.lcn + within + n > context.clusterCount) {
            ntfsLog()
                .str("write refused: cluster range without clusters on the volume at vcn ")
                .num(firstVcn + *done)
                .endl();
            return false;
        }
        return deviceTransfer(r.lcn + within, n, nullptr, buffer + *done * cs, done);
    });
}

bool RunList::writeUnit(u64 unitVcn, u8* data) {
    u32 cs = context.clusterSize();
    // The unit must lie wholly within the list, so a caller grows the list before writing its last
    // unit.
    if (unitVcn % UNIT_CLUSTERS || unitVcn + UNIT_CLUSTERS > total) return false;
    // The data is compressed in the caller's buffer, which therefore no longer holds the plain
    // content afterwards. k is the number of clusters to store.
    u32 k = lznt1Compress(data, UNIT_CLUSTERS * cs, cs);
    if (k == 0 || k > UNIT_CLUSTERS) return false;
    // Clusters the unit holds now, from its start up to its first sparse one.
    std::vector<ClusterRun> parts = slice(unitVcn, UNIT_CLUSTERS);
    std::vector<ClusterRun> keep;
    u64 have = 0;
    for (const ClusterRun& r : parts) {
        if (r.sparse) break;
        // The inner min keeps k - have from wrapping once enough is held. With k = 5 and runs of 3
        // and 4 clusters, the first keeps 3, the second keeps 2 and lets 2 go.
        u64 n = std::min<u64>(r.length, k - std::min<u64>(k, have));
        if (n) keep.push_back(r.part(0, n));
        if (r.length > n) letGoOf(r.lcn + n, r.length - n);
        have += r.length;
    }
    // Clusters behind the first sparse one belong to no valid unit: let them go.
    bool sparseSeen = false;
    for (const ClusterRun& r : parts) {
        if (r.sparse) sparseSeen = true;
        else if (sparseSeen) letGoOf(r.lcn, r.length);
    }
    u64 kept = 0;
    for (const ClusterRun& r : keep) kept += r.length;
    std::vector<ClusterRun> with = keep;
    // The unit held fewer clusters than the data needs, so the rest is taken, if possible right
    // behind the kept ones.
    if (kept < k) {
        if (context.bitmap && !keep.empty()) context.bitmap->setHint(keep.back().end());
        u64 left = k - kept;
        while (left) {
            ClusterRun piece = take(left, false);
            if (piece.length == 0) return false;
            with.push_back(piece);
            left -= piece.length;
        }
    }
    // The hole fills the unit up to 16 clusters, so later vcns do not shift, and it is also what
    // marks the unit as compressed for readUnit.
    if (k < UNIT_CLUSTERS) with.push_back(ClusterRun::hole(UNIT_CLUSTERS - k));
    // The map has to change first, because writeClusters finds its target through the runs. Only
    // the k stored clusters are written.
    replaceRange(unitVcn, UNIT_CLUSTERS, with);
    return writeClusters(unitVcn, k, data) == k;
}

// Changes this list's own copy of the context. Without a bitmap no clusters can be taken, and
// those let go are freed nowhere.
void RunList::setBitmap(const Ref<ClusterBitmap>& b) { context.bitmap = b; }
