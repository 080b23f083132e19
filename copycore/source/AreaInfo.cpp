/*
 * Writes areas as readable text and adjusts the target sizes stored in them. The printers are
 * layered: the stream version wraps its stream in a CharPrinter, the list version writes a heading
 * for each area, and the single version writes the fields. fitTargetSizes prints the list to the
 * debug stream before it changes the areas in place, so that output shows the sizes as they came
 * in.
 */
#include "AreaInfo.h"
#include "platform/system/Stream.h"
#include "platform/textio/CharPrinter.h"

void printAreaInfo(const AreaInfo& a, const Ref<CharPrinter>& p) {
    if (!p) return;
    p->str("Current size: ").num(a.currentSize).chr('\n');
    p->str("Minimum size: ").num(a.minimumSize).chr('\n');
    p->str("Maximum size: ").num(a.maximumSize).chr('\n');
    p->str("Tag/ID: ").num(a.tag).chr('\n');
    p->str("Area type: ");
    if (a.areaType == AreaInfo::TYPE_BOOT) p->str("Boot area\n");
    else if (a.areaType == AreaInfo::TYPE_PARTITION) p->str("Data partition\n");
    else if (a.areaType == AreaInfo::TYPE_GAP) p->str("Gap\n");
    if (!a.targetSizes.empty()) {
        p->str("Target sizes: ");
        for (u64 s : a.targetSizes) p->num(s).chr(' ');
        p->chr('\n');
    }
}

void printAreaInfoList(const Ref<TList<AreaInfo>>& areas, const Ref<CharPrinter>& p) {
    if (!p) return;
    if (!areas) {
        p->str("AreaInfoList not set\n");
        return;
    }
    p->num(areas->size()).str(" areas in the AreaInfoList:\n\n");
    for (u32 i = 0; i < areas->size(); ++i) {
        p->str("Printing area information of area #").num(i).chr('\n');
        printAreaInfo(areas->get(i), p);
    }
}

void printAreaInfoListTo(const Ref<TList<AreaInfo>>& areas, const Ref<OutStrm>& stream) {
    if (!stream) return;
    printAreaInfoList(areas, CharPrinter::create(CharWriter::create(stream)));
}

void fitTargetSizes(const Ref<TList<AreaInfo>>& areas) {
    if (!areas) return;
    printAreaInfoListTo(areas, Debug::out());
    // Handles one target number per pass and ends at the first one for which no area has a size,
    // so the areas may hold vectors of different lengths.
    for (size_t t = 0;; ++t) {
        bool any = false;
        u64 deficit = 0;
        for (u32 i = 0; i < areas->size(); ++i) {
            AreaInfo& a = areas->at(i);
            if (a.targetSizes.size() <= t) continue;
            any = true;
            if (a.targetSizes[t] < a.minimumSize) {
                deficit += a.minimumSize - a.targetSizes[t];
                a.targetSizes[t] = a.minimumSize;
            }
        }
        if (!any) break;
        // With a minimum of 50 in both areas, targets 30 and 100 first become 50 and 100 with a
        // deficit of 20; the second area then gives up 20 and ends at 80, so the sum stays 130.
        // What no area can spare remains as growth of the sum.
        for (u32 i = 0; i < areas->size() && deficit > 0; ++i) {
            AreaInfo& a = areas->at(i);
            if (a.targetSizes.size() <= t || a.targetSizes[t] <= a.minimumSize) continue;
            u64 r = a.targetSizes[t] - a.minimumSize;
            if (r > deficit) r = deficit;
            a.targetSizes[t] -= r;
            deficit -= r;
        }
    }
}

bool findAreaByTag(const Ref<TList<AreaInfo>>& areas, u64 tag, AreaInfo* out) {
    if (!areas || !out) return false;
    // Each area is copied to out before its tag is tested, so after a failed search of a non-empty
    // list out holds the last area.
    for (u32 i = 0; i < areas->size(); ++i) {
        *out = areas->get(i);
        if (out->tag == tag) return true;
    }
    return false;
}
