/*
 * Arranges children in a fixed grid, where the index of a child alone decides its cell. Both
 * size() and layout() rest on measure(), which finds the widest cell of each column and the
 * highest of each row; layout() then spreads spare room, turns the lengths into positions and fits
 * each visible child into its cell. Columns and rows are not shrunk below their preferred lengths
 * when room is short.
 */
#include "TableLayout.h"
#include <algorithm>
#include <vector>

using namespace layoutmath;

namespace {
// Grids beyond this many cells are refused, so that a bad count cannot take all memory.
constexpr u64 MAX_CELLS = 1u << 20;
}

Ref<TableLayout> TableLayout::create(u32 columns, u32 rows) {
    // Multiplied in 64 bits, since 100000 x 100000 would wrap in 32 bits. Callers must expect a
    // null result.
    if (u64(columns) * rows > MAX_CELLS) return nullptr;
    return Ref<TableLayout>(new TableLayout(columns, rows));
}

void TableLayout::measure(const Ref<Comp>& comp, u32 kind, std::vector<u32>& widths, std::vector<u32>& heights,
                          std::vector<bool>* wideCols, std::vector<bool>* tallRows) {
    widths.assign(cols, 0);
    heights.assign(rowCount, 0);
    if (wideCols) wideCols->assign(cols, false);
    if (tallRows) tallRows->assign(rowCount, false);
    // Children past the last cell are left out. With no columns n is 0, so the division by cols
    // below is not reached.
    u32 n = std::min<u64>(comp->childCount(), u64(cols) * rowCount);
    for (u32 i = 0; i < n; ++i) {
        Ref<Comp> c = comp->child(i);
        // A hidden child still occupies its cell, because the index goes on counting; it only adds
        // nothing to the lengths.
        if (!c->isVisible()) continue;
        u32 col = i % cols, row = i / cols;
        u32 l, t, r, b;
        c->margins(l, t, r, b);
        Dim d = c->requestSize(kind, Dim());
        widths[col] = std::max(widths[col], add(d.w, l + r));
        heights[row] = std::max(heights[row], add(d.h, t + b));
        if (wideCols && c->hPolicy() >= Comp::POLICY_EXPAND) (*wideCols)[col] = true;
        if (tallRows && c->vPolicy() >= Comp::POLICY_EXPAND) (*tallRows)[row] = true;
    }
}

Dim TableLayout::size(const Ref<Comp>& comp, u32 kind, const Dim& hint) {
    (void)hint;
    u32 l, t, r, b;
    comp->insets(l, t, r, b);
    if (cols == 0 || rowCount == 0) return kind == 2 ? Dim(Dim::UNBOUNDED, Dim::UNBOUNDED) : Dim(l + r, t + b);
    std::vector<u32> w, h;
    // The maximum starts from the preferred lengths; the maximum sizes of the children play no
    // part in it.
    measure(comp, kind == 2 ? 1 : kind, w, h, nullptr, nullptr);
    u32 tw = l + r, th = t + b;
    for (u32 i = 0; i < cols; ++i) tw = add(add(tw, w[i]), i ? comp->hGap() : 0);
    for (u32 i = 0; i < rowCount; ++i) th = add(add(th, h[i]), i ? comp->vGap() : 0);
    if (kind == 2) {
        // A grid with an expanding column or row may grow that way.
        std::vector<u32> w2, h2;
        std::vector<bool> wide, tall;
        measure(comp, 1, w2, h2, &wide, &tall);
        if (std::find(wide.begin(), wide.end(), true) != wide.end()) tw = Dim::UNBOUNDED;
        if (std::find(tall.begin(), tall.end(), true) != tall.end()) th = Dim::UNBOUNDED;
    }
    return Dim(tw, th);
}

void TableLayout::layout(const Ref<Comp>& comp) {
    if (cols == 0 || rowCount == 0) return;
    u32 l, t, r, b;
    comp->insets(l, t, r, b);
    std::vector<u32> w, h;
    std::vector<bool> wide, tall;
    measure(comp, 1, w, h, &wide, &tall);
    Dim s = comp->size();
    u32 roomW = s.w > l + r ? s.w - l - r : 0, roomH = s.h > t + b ? s.h - t - b : 0;
    // Lengthens the columns or rows marked in takers and returns the length the grid then fills.
    // Widths 10 and 20 with gap 1 use 31 of 50; if only the second may take, it gets the other 19
    // and becomes 39.
    auto spread = [](std::vector<u32>& len, const std::vector<bool>& takers, u32 room, u32 gap) {
        u64 used = 0;
        for (size_t i = 0; i < len.size(); ++i) used += u64(len[i]) + (i ? gap : 0);
        u32 n = u32(std::count(takers.begin(), takers.end(), true));
        // When the grid is too long the result exceeds room, and alignOffset() then places it at
        // 0.
        if (used >= room || n == 0) return u32(std::min<u64>(used, Dim::UNBOUNDED));
        u64 extra = room - used, share = extra / n, rest = extra % n;
        for (size_t i = 0; i < len.size(); ++i) {
            if (!takers[i]) continue;
            len[i] += u32(share + (rest ? 1 : 0));
            if (rest) --rest;
        }
        return room;
    };
    u32 usedW = spread(w, wide, roomW, comp->hGap());
    u32 usedH = spread(h, tall, roomH, comp->vGap());
    u64 x0 = u64(l) + alignOffset(roomW, usedW, comp->hAlign(), true);
    u64 y0 = u64(t) + alignOffset(roomH, usedH, comp->vAlign(), false);
    std::vector<u64> xs(cols), ys(rowCount);
    // Each start is the previous start plus its length and gap, in 64 bits so that long grids do
    // not wrap before the clamp below.
    for (u32 i = 0; i < cols; ++i) xs[i] = i ? xs[i - 1] + w[i - 1] + comp->hGap() : x0;
    for (u32 i = 0; i < rowCount; ++i) ys[i] = i ? ys[i - 1] + h[i - 1] + comp->vGap() : y0;
    u32 n = std::min<u64>(comp->childCount(), u64(cols) * rowCount);
    for (u32 i = 0; i < n; ++i) {
        Ref<Comp> c = comp->child(i);
        if (!c->isVisible()) continue;
        u32 col = i % cols, row = i / cols;
        u32 ml, mt, mr, mb;
        c->margins(ml, mt, mr, mb);
        u32 cw = w[col] > ml + mr ? w[col] - ml - mr : 0, ch = h[row] > mt + mb ? h[row] - mt - mb : 0;
        Dim pf = c->requestSize(1), mx = c->requestSize(2);
        // The larger of both sizes is passed as maximum, so a maximum below the preferred size has
        // no effect.
        u32 aw = crossSize(cw, pf.w, std::max(mx.w, pf.w), c->hPolicy() >= Comp::POLICY_GROW);
        u32 ah = crossSize(ch, pf.h, std::max(mx.h, pf.h), c->vPolicy() >= Comp::POLICY_GROW);
        s32 x = s32(std::min<u64>(xs[col] + ml + alignOffset(cw, aw, comp->hAlign(), true), 0x7FFFFFFF));
        s32 y = s32(std::min<u64>(ys[row] + mt + alignOffset(ch, ah, comp->vAlign(), false), 0x7FFFFFFF));
        c->setBounds(Point(x, y), Dim(aw, ah));
    }
    // Children beyond the grid get an empty size, so bounds from an earlier layout do not linger.
    for (u32 i = n; i < comp->childCount(); ++i) comp->child(i)->setSize(Dim());
}
