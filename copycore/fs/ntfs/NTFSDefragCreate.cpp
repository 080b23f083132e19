#include <algorithm>
#include <set>
#include <vector>
#include "NTFSDefragSchemeImpl.h"
#include "copycore/log/Logger.h"

namespace {
// The allocated runs of every non-resident attribute of a record, one list
// per attribute; false when a run list cannot be trusted.
bool attributeRuns(const Ref<NTFSRecord>& r, std::vector<std::vector<ClusterRun>>* out) {
    out->clear();
    for (u32 i = 0; i < r->attributeCount(); i++) {
        Ref<NTFSAttribute> a = r->attributeAt(i);
        if (!a || !a->isNonResident()) continue;
        NTFSRunList list = a->runList();
        if (list.damaged) return false;
        std::vector<ClusterRun> runs;
        for (const ClusterRun& run : list.runs)
            if (!run.sparse && run.length > 0) runs.push_back(run);
        out->push_back(std::move(runs));
    }
    return true;
}

// Record n when the MFT holds it; *broken is set when the MFT bitmap says
// it is in use but it cannot be read, so its clusters are unknown.
Ref<NTFSRecord> inUseRecord(const Ref<NTFSMftReader>& mft, u32 n, bool* broken) {
    Ref<NTFSRecord> r = mft->record(n);
    if (r) return r;
    Ref<NTFSBitmapWindow> inUse = mft->mftBitmapWindow();
    if (inUse && inUse->testBit(n)) {
        logAt(LOG_ERROR)->str("Couldn't read record in use: ").hex().num(n).endl();
        *broken = true;
    }
    return nullptr;
}

// Clusters below a limit, each free or taken.
class Occupancy {
public:
    explicit Occupancy(u64 clusters) : size(clusters), words((clusters + 63) / 64, 0) {}

    void mark(u64 first, u64 count) {
        if (first >= size) return;
        u64 end = first + std::min(count, size - first);
        for (u64 c = first; c < end;) {
            if (c % 64 == 0 && end - c >= 64) {
                words[c / 64] = ALL_ONES64;
                c += 64;
            } else {
                words[c / 64] |= u64(1) << (c % 64);
                c++;
            }
        }
    }

    // The first stretch of need free clusters from 0 on; all ones when none.
    u64 firstFit(u64 need) {
        while (firstFree < size && taken(firstFree)) firstFree++;
        u64 start = firstFree, run = 0;
        for (u64 c = firstFree; c < size;) {
            if (c % 64 == 0 && words[c / 64] == ALL_ONES64) {
                c += 64;
                run = 0;
                start = c;
                continue;
            }
            if (taken(c)) {
                run = 0;
                start = c + 1;
            } else if (++run == need) {
                return start;
            }
            c++;
        }
        return ALL_ONES64;
    }

private:
    bool taken(u64 c) const { return (words[c / 64] >> (c % 64)) & 1; }
    u64 size;
    std::vector<u64> words;
    u64 firstFree = 0;
};

// False when no partial plan can be made; *broken when the volume's records
// cannot all be read, so no plan can be.
bool partialPlan(NTFSDefragSchemeImpl* plan, const Ref<NTFSMftReader>& mft, u64 clusters, bool* broken) {
    if (plan->lastCl == 0) return false;
    plan->packed = plan->lastCl;
    plan->relocs.clear();
    plan->moved.clear();
    // Clusters at or past the source's end hold no data: the search stays below both.
    Occupancy used(std::min(plan->lastCl, clusters));
    u32 records = mft->recordCount();
    std::vector<std::vector<ClusterRun>> attrs;
    for (u32 n = 0; n < records; n++) {
        Ref<NTFSRecord> r = inUseRecord(mft, n, broken);
        if (*broken) return false;
        if (!r) continue;
        if (!attributeRuns(r, &attrs)) {
            logAt(LOG_ERROR)->str("Damaged run list in record ").hex().num(n).endl();
            *broken = true;
            return false;
        }
        bool reaches = false;
        for (auto& runs : attrs)
            for (const ClusterRun& run : runs)
                if (run.lcn + run.length > plan->lastCl) reaches = true;
        if (reaches) {
            plan->moved.insert(n);
            continue;
        }
        for (auto& runs : attrs)
            for (const ClusterRun& run : runs) used.mark(run.lcn, run.length);
    }
    for (u32 n : plan->moved) {
        Ref<NTFSRecord> r = mft->record(n);
        if (!r || !attributeRuns(r, &attrs)) {
            logAt(LOG_ERROR)->str("Couldn't read record in 2nd pass: ").hex().num(n).endl();
            *broken = true;
            return false;
        }
        for (auto& runs : attrs) {
            u64 need = 0;
            for (const ClusterRun& run : runs) need += run.length;
            if (need == 0) continue;
            u64 place = used.firstFit(need);
            if (place == ALL_ONES64) return false;
            for (const ClusterRun& run : runs) {
                plan->relocs.emplace(run.lcn, NTFSRelocation{run.lcn, run.length, place - run.lcn});
                used.mark(place, run.length);
                place += run.length;
            }
        }
    }
    return true;
}

// Joins the relocation with neighbours whose source and target ranges both
// continue it, then stores it.
void addJoined(std::map<u64, NTFSRelocation>& map, NTFSRelocation r) {
    auto next = map.find(r.from + r.count);
    if (next != map.end() && next->second.delta == r.delta) {
        r.count += next->second.count;
        map.erase(next);
    }
    auto it = map.lower_bound(r.from);
    if (it != map.begin()) {
        NTFSRelocation& prev = std::prev(it)->second;
        if (prev.from + prev.count == r.from && prev.delta == r.delta) {
            prev.count += r.count;
            return;
        }
    }
    map.emplace(r.from, r);
}

// False when a record in use cannot be read or its run list is damaged.
bool fullPlan(NTFSDefragSchemeImpl* plan, const Ref<NTFSMftReader>& mft, u32 clusterBytes) {
    plan->relocs.clear();
    plan->moved.clear();
    u64 bootArea = (8192 + clusterBytes - 1) / clusterBytes;
    // The boot file stays where it is; packing steps around it.
    std::vector<std::pair<u64, u64>> kept{{0, bootArea}};
    std::vector<std::vector<ClusterRun>> attrs;
    Ref<NTFSRecord> boot = mft->record(NTFS_BOOT);
    if (boot && attributeRuns(boot, &attrs))
        for (auto& runs : attrs)
            for (const ClusterRun& run : runs) kept.emplace_back(run.lcn, run.lcn + run.length);
    std::sort(kept.begin(), kept.end());
    u64 cursor = bootArea;
    size_t k = 0;
    u32 records = mft->recordCount();
    for (u32 n = 0; n < records; n++) {
        if (n == NTFS_BOOT) continue;
        bool broken = false;
        Ref<NTFSRecord> r = inUseRecord(mft, n, &broken);
        if (broken) return false;
        if (!r) continue;
        if (!attributeRuns(r, &attrs)) {
            logAt(LOG_ERROR)->str("Damaged run list in record ").hex().num(n).endl();
            return false;
        }
        for (auto& runs : attrs)
            for (const ClusterRun& run : runs) {
                u64 from = run.lcn, left = run.length;
                while (left > 0) {
                    while (k < kept.size() && kept[k].second <= cursor) k++;
                    if (k < kept.size() && kept[k].first <= cursor) {
                        cursor = kept[k].second;
                        continue;
                    }
                    u64 room = k < kept.size() ? kept[k].first - cursor : left;
                    u64 len = std::min(left, room);
                    addJoined(plan->relocs, NTFSRelocation{from, len, cursor - from});
                    from += len;
                    left -= len;
                    cursor += len;
                }
            }
    }
    plan->packed = cursor;
    return true;
}

// Every record the plan rewrites still fits its record size with its
// remapped run lists; found here, before any data moves.
bool recordsStillFit(const NTFSDefragSchemeImpl& plan, const Ref<NTFSMftReader>& mft, u64 clusters, u32 recordSize) {
    std::set<u32> only;
    if (!plan.moved.empty()) {
        only = plan.moved;
        only.insert(NTFS_BITMAP);
        only.insert(NTFS_BADCLUS);
    }
    std::vector<u8> buf(recordSize);
    auto fits = [&](u32 n) {
        Ref<NTFSRecord> r = mft->record(n);
        if (!r || !plan.remapRecord(r, clusters) || r->serialize(buf.data(), recordSize)) return true;
        logAt(LOG_ERROR)->str("Record ").hex().num(n).str(" no longer fits with its moved runs").endl();
        return false;
    };
    if (only.empty()) {
        u32 records = mft->recordCount();
        for (u32 n = 0; n < records; n++)
            if (!fits(n)) return false;
        return true;
    }
    for (u32 n : only)
        if (!fits(n)) return false;
    return true;
}
}  // namespace

Ref<NTFSDefragScheme> NTFSAnalyzer::createDefragScheme(u64 maxSector, u64 endSector) {
    Ref<NTFSDefragSchemeImpl> plan(new NTFSDefragSchemeImpl());
    Ref<NTFSBootVolume> vol = volume();
    Ref<NTFSMftReader> mft = mftReader();
    if (!vol || !mft) return plan;
    plan->spc = vol->sectorsPerCluster();
    u64 limit = maxSector / plan->spc;
    plan->lastCl = limit ? limit - 1 : 0;
    plan->endSec = endSector;
    plan->packed = 0;
    u64 clusters = vol->clusterCount();
    bool broken = false;
    if (!partialPlan(plan.get(), mft, clusters, &broken)) {
        if (!broken) {
            logAt(LOG_INFO)->str("Couldn't generate partial defrag scheme; defragging all files in the FS").endl();
            broken = !fullPlan(plan.get(), mft, vol->clusterBytes());
        }
    }
    // Data moved for a plan that cannot be carried out would be lost.
    if (broken || !recordsStillFit(*plan, mft, clusters, vol->recordSize())) {
        logAt(LOG_ERROR)->str("No relocation plan for this NTFS volume: its records cannot all be moved").endl();
        return nullptr;
    }
    // The cluster that holds the source's backup boot sector goes to the last
    // whole cluster before the target's end, past the packed data.
    if (plan->packed != 0 && endSector != ALL_ONES64 && endSector + 1 >= plan->spc) {
        u64 to = (endSector + 1) / plan->spc - 1;
        if (to >= plan->packed && !plan->relocs.count(clusters))
            plan->relocs.emplace(clusters, NTFSRelocation{clusters, 1, to - clusters});
    }
    if (!plan->checkRelocations()) {
        logAt(LOG_ERROR)->str("Cross-linked clusters: the relocation plan moves nothing").endl();
        plan->relocs.clear();
        plan->moved.clear();
    }
    return plan;
}
