/*
 * Lays out the visible children of a component one after another along a single axis. size() folds
 * the sizes the children ask for into one size, while layout() turns each child into an Item
 * measured along and across the axis, adjusts the lengths to the room and then sets the bounds in
 * one walk. The flag across picks the axis in both, so a row and a column share all the
 * arithmetic.
 */
#include "BoxLayout.h"
#include <algorithm>
#include <vector>

namespace layoutmath {
// Saturates at UNBOUNDED: the limit is compared by subtraction, because a + b itself could wrap
// round to a small number.
u32 add(u32 a, u32 b) { return a > Dim::UNBOUNDED - b ? Dim::UNBOUNDED : a + b; }

// A block as large as the room or larger starts at 0, so the subtraction cannot wrap. Halves round
// down: room 10 and used 5 give a centred offset of 2.
u32 alignOffset(u32 room, u32 used, u32 align, bool horizontal) {
    if (used >= room) return 0;
    u32 spare = room - used;
    if (horizontal) {
        if (align == Comp::ALIGN_RIGHT) return spare;
        if (align == Comp::ALIGN_HCENTRE) return spare / 2;
        return 0;
    }
    if (align == Comp::ALIGN_BOTTOM) return spare;
    if (align == Comp::ALIGN_VCENTRE) return spare / 2;
    return 0;
}

// The result never exceeds room. With room 11 and pref 5, a stretched child gets 11 for max 50 but
// 8 for max 8; a max below pref does not push it under its preferred size.
u32 crossSize(u32 room, u32 pref, u32 max, bool stretch) {
    if (stretch) return std::max(std::min(room, max), std::min(pref, room));
    return std::min(pref, room);
}
}

using namespace layoutmath;

namespace {
// One visible child in terms of the axis, valid for a single layout pass. Only len changes after
// items() has filled it.
struct Item {
    Ref<Comp> c;
    u32 mBefore, mAfter, mCrossBefore, mCrossAfter;
    u32 minLen, prefLen, maxLen;
    u32 prefCross, maxCross;
    u32 policy, crossPolicy;
    u32 len;
};

void margins(const Ref<Comp>& c, bool row, u32& before, u32& after, u32& cb, u32& ca) {
    u32 l, t, r, b;
    c->margins(l, t, r, b);
    if (row) {
        before = l;
        after = r;
        cb = t;
        ca = b;
    } else {
        before = t;
        after = b;
        cb = l;
        ca = r;
    }
}

std::vector<Item> items(const Ref<Comp>& comp, bool row, const Dim& hint) {
    std::vector<Item> out;
    for (u32 i = 0; i < comp->childCount(); ++i) {
        Ref<Comp> c = comp->child(i);
        if (!c->isVisible()) continue;
        Item it;
        it.c = c;
        margins(c, row, it.mBefore, it.mAfter, it.mCrossBefore, it.mCrossAfter);
        Dim mn = c->requestSize(0, hint), pf = c->requestSize(1, hint), mx = c->requestSize(2, hint);
        it.minLen = row ? mn.w : mn.h;
        it.prefLen = row ? pf.w : pf.h;
        // The preferred length wins over contradictory limits. The resulting minLen <= prefLen <=
        // maxLen keeps the unsigned differences in layout() from wrapping.
        it.maxLen = std::max(row ? mx.w : mx.h, it.prefLen);
        it.minLen = std::min(it.minLen, it.prefLen);
        it.prefCross = row ? pf.h : pf.w;
        it.maxCross = std::max(row ? mx.h : mx.w, it.prefCross);
        it.policy = row ? c->hPolicy() : c->vPolicy();
        it.crossPolicy = row ? c->vPolicy() : c->hPolicy();
        it.len = it.prefLen;
        out.push_back(it);
    }
    return out;
}
}

// For two children of 10 x 5 in a row with gap 3 and insets of 2, along is 10 + 10 + 3 + 4 = 27
// and cross is 5 + 4 = 9.
Dim BoxLayout::size(const Ref<Comp>& comp, u32 kind, const Dim& hint) {
    u32 l, t, r, b;
    comp->insets(l, t, r, b);
    const bool row = across;
    u32 gap = row ? comp->hGap() : comp->vGap();
    u32 along = 0, cross = 0;
    u32 n = 0;
    for (u32 i = 0; i < comp->childCount(); ++i) {
        Ref<Comp> c = comp->child(i);
        if (!c->isVisible()) continue;
        u32 mb, ma, cb, ca;
        margins(c, row, mb, ma, cb, ca);
        Dim d = c->requestSize(kind, hint);
        u32 len = row ? d.w : d.h, cr = row ? d.h : d.w;
        along = add(add(along, len), mb + ma);
        if (n) along = add(along, gap);
        cross = std::max(cross, add(cr, cb + ca));
        ++n;
    }
    // Without visible children nothing limits the maximum; the other kinds fall through and give
    // just the insets.
    if (kind == 2 && n == 0) return Dim(Dim::UNBOUNDED, Dim::UNBOUNDED);
    along = add(along, row ? l + r : t + b);
    cross = add(cross, row ? t + b : l + r);
    return row ? Dim(along, cross) : Dim(cross, along);
}

void BoxLayout::layout(const Ref<Comp>& comp) {
    u32 l, t, r, b;
    comp->insets(l, t, r, b);
    const bool row = across;
    Dim s = comp->size();
    u32 roomAlong = row ? (s.w > l + r ? s.w - l - r : 0) : (s.h > t + b ? s.h - t - b : 0);
    u32 roomCross = row ? (s.h > t + b ? s.h - t - b : 0) : (s.w > l + r ? s.w - l - r : 0);
    std::vector<Item> list = items(comp, row, s);
    if (list.empty()) return;
    u32 gap = row ? comp->hGap() : comp->vGap();
    // The early return above matters here, since size() - 1 would wrap for an empty list.
    u64 used = u64(gap) * (list.size() - 1);
    for (Item& it : list) used += u64(it.len) + it.mBefore + it.mAfter;

    if (used < roomAlong) {
        u64 extra = roomAlong - used;
        std::vector<Item*> expand;
        for (Item& it : list)
            if (it.policy >= Comp::POLICY_EXPAND) expand.push_back(&it);
        if (!expand.empty()) {
            // Expanding children share all the room left over.
            u64 share = extra / expand.size(), rest = extra % expand.size();
            // The first rest children get one unit more, so nothing is lost to rounding: 10 over
            // three children becomes 4, 3, 3. Their maximum is not consulted.
            for (Item* it : expand) {
                u64 give = share + (rest ? 1 : 0);
                if (rest) --rest;
                it->len = u32(std::min<u64>(u64(it->len) + give, Dim::UNBOUNDED));
            }
            extra = 0;
        } else {
            // Growing children take it up to their maximum.
            for (int pass = 0; pass < 8 && extra > 0; ++pass) {
                // Rebuilt in each pass, because children that reached their maximum drop out and
                // the others share what those left.
                std::vector<Item*> grow;
                for (Item& it : list)
                    if (it.policy >= Comp::POLICY_GROW && it.len < it.maxLen) grow.push_back(&it);
                if (grow.empty()) break;
                u64 share = std::max<u64>(1, extra / grow.size());
                for (Item* it : grow) {
                    // The share is at least 1 and is capped by extra, so 2 units over three
                    // children go out as 1, 1, 0.
                    u64 give = std::min<u64>({share, u64(it->maxLen - it->len), extra});
                    it->len += u32(give);
                    extra -= give;
                }
            }
        }
        used = roomAlong - extra;
    } else if (used > roomAlong) {
        u64 shortBy = used - roomAlong;
        for (int pass = 0; pass < 8 && shortBy > 0; ++pass) {
            std::vector<Item*> givers;
            for (Item& it : list)
                if (it.policy >= Comp::POLICY_SHRINK && it.len > it.minLen) givers.push_back(&it);
            if (givers.empty()) break;
            u64 share = std::max<u64>(1, shortBy / givers.size());
            for (Item* it : givers) {
                u64 take = std::min<u64>({share, u64(it->len - it->minLen), shortBy});
                it->len -= u32(take);
                shortBy -= take;
            }
        }
        // A shortage that nobody could absorb keeps used above the room, so the group starts at
        // offset 0 and runs over the far end.
        used = roomAlong + shortBy;
    }

    u32 pos =
        alignOffset(roomAlong, u32(std::min<u64>(used, Dim::UNBOUNDED)), row ? comp->hAlign() : comp->vAlign(), row);
    u32 start = row ? l : t;
    u64 cursor = u64(start) + pos;
    bool fill = row ? comp->vFill() : comp->hFill();
    for (Item& it : list) {
        cursor += it.mBefore;
        u32 crossRoom = roomCross > it.mCrossBefore + it.mCrossAfter ? roomCross - it.mCrossBefore - it.mCrossAfter : 0;
        u32 cs = crossSize(crossRoom, it.prefCross, it.maxCross, fill || it.crossPolicy >= Comp::POLICY_GROW);
        u32 co = alignOffset(crossRoom, cs, row ? comp->vAlign() : comp->hAlign(), !row);
        // The cursor is summed in 64 bits and clamped here, as the conversion could otherwise give
        // a negative position.
        s32 a = s32(std::min<u64>(cursor, 0x7FFFFFFF));
        s32 c = s32((row ? t : l) + it.mCrossBefore + co);
        if (row) it.c->setBounds(Point(a, c), Dim(it.len, cs));
        else it.c->setBounds(Point(c, a), Dim(cs, it.len));
        cursor += u64(it.len) + it.mAfter + gap;
    }
}
