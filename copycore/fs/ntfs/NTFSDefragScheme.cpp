/*
 * Stores a relocation plan, saves and loads it, checks it, and maps clusters, sectors and run
 * lists through it. Relocations are keyed by their first source cluster and must not overlap,
 * which lets a lookup test a single candidate. A delta is target minus source in wrapping 64-bit
 * arithmetic, so moves to lower clusters need no sign. read() accepts a plan only after
 * checkRelocations(); remapRecord() works through remap(), which takes each piece's shift from
 * clusterShift().
 */
#include <algorithm>
#include <vector>
#include "NTFSDefragSchemeImpl.h"
#include "NTFSRecord.h"
#include "copycore/log/Logger.h"
#include "copycore/streams/StreamValues.h"
#include "copycore/tags/TagRegistry.h"

namespace {
constexpr u8 PLAN_VERSION = 1;

// Powers of two from 1 to 128: 8 & 7 is 0 and passes, 6 & 5 is 4 and fails.
bool validClusterSize(u32 spc) { return spc >= 1 && spc <= 128 && (spc & (spc - 1)) == 0; }

bool refused(const char* why) {
    logAt(LOG_ERROR)->str("NTFS relocation plan refused: ").str(why).endl();
    return false;
}

Ref<TaggedObject> newEmptyPlan() { return Ref<TaggedObject>(NTFSDefragScheme::createEmpty()); }
TagFactoryRegistration registration(TAG_ONDP, &newEmptyPlan);
}  // namespace

Ref<NTFSDefragScheme> NTFSDefragScheme::createEmpty() { return Ref<NTFSDefragScheme>(new NTFSDefragSchemeImpl()); }

void NTFSDefragSchemeImpl::clear() {
    relocs.clear();
    moved.clear();
    lastCl = 0;
    packed = 0;
    spc = 0;
}

// The field order must match read(). Map and set iterate in ascending order, which read() insists
// on. A false return can leave part of a plan in the stream.
bool NTFSDefragSchemeImpl::write(const Ref<OutStrm>& out) {
    if (!out) return false;
    u8 version = PLAN_VERSION;
    if (out->write(&version, 1) != 1) return false;
    if (!writeU64(out, lastCl) || !writeU32(out, spc) || !writeU64(out, packed)) return false;
    if (relocs.size() > ALL_ONES32 || moved.size() > ALL_ONES32) return false;
    if (!writeU32(out, u32(relocs.size()))) return false;
    for (auto& [from, r] : relocs)
        if (!writeU64(out, r.from) || !writeU64(out, r.count) || !writeU64(out, r.delta)) return false;
    if (!writeU32(out, u32(moved.size()))) return false;
    for (u32 n : moved)
        if (!writeU32(out, n)) return false;
    return true;
}

bool NTFSDefragSchemeImpl::read(const Ref<InStrm>& in) {
    clear();
    // The stream doesn't carry endSec; with all ones, apply() puts the backup boot sector in the
    // target's last block.
    endSec = ALL_ONES64;
    // A plan that does not read completely and soundly moves nothing.
    auto fail = [this](const char* why) {
        clear();
        return why ? refused(why) : false;
    };
    u8 version = 0;
    u32 spcRead = 0, count = 0;
    if (!in || in->read(&version, 1) != 1) return fail(nullptr);
    if (!readU64(in, &lastCl) || !readU32(in, &spcRead) || !readU64(in, &packed) || !readU32(in, &count))
        return fail(nullptr);
    if (!validClusterSize(spcRead)) return fail("unusable cluster size");
    spc = spcRead;
    // Below this limit a cluster number times spc still fits in 64 bits, as mapSector() needs.
    u64 limit = ALL_ONES64 / spc;
    if (lastCl >= limit || packed >= limit) return fail("cluster numbers out of range");
    if (count > NTFS_PLAN_MAX_RELOCATIONS) return fail("too many relocations");
    u64 end = 0;
    for (u32 i = 0; i < count; i++) {
        NTFSRelocation r;
        if (!readU64(in, &r.from) || !readU64(in, &r.count) || !readU64(in, &r.delta)) return fail(nullptr);
        // Testing count against the limit first keeps limit - count from wrapping. After a run of
        // 20 at 100, end is 120: a start of 110 is refused, 120 is accepted.
        if (r.count == 0 || r.from < end || r.count > limit || r.from > limit - r.count)
            return fail("relocations out of order or out of range");
        end = r.from + r.count;
        relocs.emplace_hint(relocs.end(), r.from, r);
    }
    if (!readU32(in, &count)) return fail(nullptr);
    if (count > NTFS_PLAN_MAX_RECORDS) return fail("too many moved records");
    for (u32 i = 0; i < count; i++) {
        u32 n;
        if (!readU32(in, &n)) return fail(nullptr);
        // Strictly ascending, so a duplicate is refused too.
        if (!moved.empty() && n <= *moved.rbegin()) return fail("moved records out of order");
        moved.insert(moved.end(), n);
    }
    if (!checkRelocations()) return fail(nullptr);
    return true;
}

bool NTFSDefragSchemeImpl::checkRelocations() const {
    if (relocs.empty()) return true;
    if (!validClusterSize(spc)) return refused("unusable cluster size");
    u64 limit = ALL_ONES64 / spc;
    std::vector<std::pair<u64, u64>> targets;
    targets.reserve(relocs.size());
    u64 end = 0;
    for (auto& [from, r] : relocs) {
        if (r.count == 0 || r.from != from || r.from < end || r.count > limit || r.from > limit - r.count)
            return refused("source runs overlap or leave the volume");
        end = r.from + r.count;
        // May wrap on purpose: from 1000 with a delta of 2^64 - 900 gives 100.
        u64 to = r.from + r.delta;
        if (to > limit - r.count) return refused("target runs leave the volume");
        targets.emplace_back(to, r.count);
    }
    std::sort(targets.begin(), targets.end());
    // In target order, comparing neighbours finds every overlap. A target may still cover another
    // run's source; moveBitmapBits() allows for that by clearing all old places first.
    for (size_t i = 1; i < targets.size(); i++)
        if (targets[i].first < targets[i - 1].first + targets[i - 1].second)
            return refused("two runs go to the same clusters");
    return true;
}

bool NTFSDefragSchemeImpl::fitsTarget(u64 targetSectors) {
    if (relocs.empty()) return true;
    if (!validClusterSize(spc)) return false;
    for (auto& [from, r] : relocs) {
        u64 to = r.from + r.delta;
        // The target's size is rounded down to whole clusters: 1007 sectors at 8 per cluster hold
        // 125.
        if (to + r.count > targetSectors / spc) return false;
    }
    return true;
}

NTFSClusterShift NTFSDefragSchemeImpl::clusterShift(u64 c) const {
    // Only the last run starting at or before c can hold it. With 20 clusters at 100 moved by 5, c
    // = 110 gives shift 5 for 10 clusters, and c = 50 gives shift 0 for 50. The count is at least
    // 1, so the loop in remap() advances.
    auto it = relocs.upper_bound(c);
    if (it != relocs.begin()) {
        const NTFSRelocation& r = std::prev(it)->second;
        if (c - r.from < r.count) return NTFSClusterShift{r.delta, r.from + r.count - c};
    }
    if (it != relocs.end()) return NTFSClusterShift{0, it->first - c};
    return NTFSClusterShift{0, ALL_ONES64};
}

SectorShift NTFSDefragSchemeImpl::mapSector(u64 s) {
    if (relocs.empty() || spc == 0) return SectorShift{0, ALL_ONES64};
    u64 c = s / spc;
    auto it = relocs.upper_bound(c);
    if (it != relocs.begin()) {
        const NTFSRelocation& r = std::prev(it)->second;
        // With 8 sectors per cluster and 20 clusters at 100 moved by 5, sector 803 gives shift 40
        // for 157 sectors.
        if (c - r.from < r.count) return SectorShift{r.delta * spc, (r.from + r.count) * spc - s};
    }
    if (it != relocs.end()) {
        u64 next = it->first * spc;
        // next can fail to exceed s only if the product wraps; 1 then keeps the stretch from being
        // empty.
        return SectorShift{0, next > s ? next - s : 1};
    }
    return SectorShift{0, ALL_ONES64};
}

// Splits runs where the shift changes and joins pieces that end up adjacent, which keeps the list
// short. If 20 clusters at 100 move to 1000, a run of 40 at 90 becomes 10 at 90, 20 at 1000 and 10
// at 120. The damaged flag isn't looked at here, so callers test it.
NTFSRunList NTFSDefragSchemeImpl::remap(const NTFSRunList& runs) const {
    NTFSRunList out;
    for (const ClusterRun& run : runs.runs) {
        if (run.sparse) {
            out.runs.push_back(run);
            continue;
        }
        u64 c = run.lcn, left = run.length;
        while (left > 0) {
            NTFSClusterShift sh = clusterShift(c);
            u64 n = std::min(left, sh.count);
            u64 to = c + sh.delta;
            ClusterRun* last = out.runs.empty() ? nullptr : &out.runs.back();
            if (last && !last->sparse && last->lcn + last->length == to) last->length += n;
            else out.addAllocated(to, n);
            c += n;
            left -= n;
        }
    }
    return out;
}

// Changes only the record in memory; on true the caller serializes it, which fails if the new run
// lists don't fit.
bool NTFSDefragSchemeImpl::remapRecord(const Ref<NTFSRecord>& r, u64 clusters) const {
    bool changed = false;
    for (u32 i = 0; i < r->attributeCount(); i++) {
        Ref<NTFSAttribute> a = r->attributeAt(i);
        if (!a || !a->isNonResident()) continue;
        NTFSRunList old = a->runListWithin(clusters);
        if (old.damaged) continue;
        NTFSRunList now = remap(old);
        // An unchanged list isn't set again, so a record the plan doesn't touch returns false and
        // isn't rewritten.
        if (now == old) continue;
        if (a->setRunList(now, false)) changed = true;
    }
    return changed;
}
