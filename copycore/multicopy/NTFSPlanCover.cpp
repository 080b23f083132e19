/*
 * Answers whether clusters that an NTFS relocation plan leaves in place would collide with data
 * the plan moves. The constructor turns the relocations into sorted, joined target ranges;
 * unmovedOverMoved() then walks the gaps between relocations and looks each one up in those
 * ranges.
 */
#include "NTFSPlanCover.h"
#include <algorithm>

NTFSPlanCover::NTFSPlanCover(const Ref<NTFSDefragScheme>& plan) {
    if (!plan) return;
    relocations = plan->relocations();
    std::vector<std::pair<u64, u64>> raw;
    for (const auto& [from, r] : relocations) {
        if (r.count == 0) continue;
        u64 to = r.from + r.delta;
        // A wrapping range is refused by the plan itself; keep it bounded here.
        u64 end = to + r.count < to ? ALL_ONES64 : to + r.count;
        raw.emplace_back(to, end);
    }
    std::sort(raw.begin(), raw.end());
    for (const auto& t : raw) {
        // Touching ranges join too, [10,20) and [20,30) into [10,30); the ends thus ascend, as the
        // search in hitsTarget() needs.
        if (!targets.empty() && t.first <= targets.back().second)
            targets.back().second = std::max(targets.back().second, t.second);
        else targets.push_back(t);
    }
}

bool NTFSPlanCover::hitsTarget(u64 first, u64 last) const {
    // The first range ending after first.
    auto it = std::upper_bound(targets.begin(), targets.end(), first,
                               [](u64 v, const std::pair<u64, u64>& r) { return v < r.second; });
    return it != targets.end() && it->first <= last;
}

// With clusters 100 to 109 moved to 50, asking for 40 to 60 gives true and for 100 to 109 false.
bool NTFSPlanCover::unmovedOverMoved(u64 first, u64 last) const {
    if (targets.empty() || last < first) return false;
    u64 c = first;
    while (c <= last) {
        auto next = relocations.upper_bound(c);
        if (next != relocations.begin()) {
            const NTFSRelocation& r = std::prev(next)->second;
            if (c - r.from < r.count) {
                // Moved: go on after the relocation.
                u64 end = r.from + r.count;
                // end <= c means that the sum wrapped around.
                if (end <= c || end > last) return false;
                c = end;
                continue;
            }
        }
        u64 gapLast = next != relocations.end() ? std::min(last, next->first - 1) : last;
        if (hitsTarget(c, gapLast)) return true;
        if (gapLast == last) return false;
        c = gapLast + 1;
    }
    return false;
}
