/*
 * Draws check boxes, radio circles, buttons, arrows, sliders, progress bars and frames from plain
 * fills and lines. createWindowCompTheme() makes a FlatTheme, which builds one FlatPart per part
 * id up front and hands out those same objects from part(). A FlatPart stores nothing but its id:
 * size() and borders() answer from it, while paint() reads position, size and state from the
 * ThemeState passed in. One part object can therefore serve many widgets at once, as long as no
 * widget state is added to it.
 */
#include "widgets/ThemeState.h"
#include "widgets/CompTheme.h"
#include "widgets/WindowCompTheme.h"
// The program's theme library: a flat, clean look with visible focus,
// hover, pressed and disabled states, readable at 640 x 480.

namespace {
// The _OFF colours stand in for their counterparts in a disabled part. INK_OFF is also the fill of
// a disabled progress part, so changing it affects more than ticks and arrows.
constexpr u32 INK = 0x202020;
constexpr u32 INK_OFF = 0x9A9A9A;
constexpr u32 EDGE = 0x707070;
constexpr u32 EDGE_OFF = 0xB4B4B4;
constexpr u32 FOCUS = 0x2F6FC0;
constexpr u32 EDGE_HOVER = 0x5B8FD0;
constexpr u32 FACE = 0xE4E4E4;
constexpr u32 FACE_HOVER = 0xF2F6FC;
constexpr u32 FACE_PRESSED = 0xBCC8D8;
constexpr u32 FACE_OFF = 0xEEEEEE;
constexpr u32 PAPER = 0xFFFFFF;
constexpr u32 PAPER_HOVER = 0xEAF2FC;
constexpr u32 FILL = 0x2F6FC0;

// The order of the tests is the rule: disabled beats pressed, and pressed beats hover. A part that
// is both pressed and hovered gets FACE_PRESSED.
u32 faceOf(const ThemeState& s) {
    if (!s.enabled) return FACE_OFF;
    if (s.pressed) return FACE_PRESSED;
    return s.hover ? FACE_HOVER : FACE;
}
// Here focus outranks hover, so a focused part keeps its FOCUS outline while the pointer is over
// it. Pressed has no effect on the outline.
u32 edgeOf(const ThemeState& s) {
    if (!s.enabled) return EDGE_OFF;
    if (s.focused) return FOCUS;
    return s.hover ? EDGE_HOVER : EDGE;
}

// A filled triangle pointing in a direction (0 left, 1 right, 2 up, 3 down), centred in r.
void arrow(const Ref<Graphics>& g, const Rect& r, u32 dir, u32 colour) {
    s32 cx = r.x1 + s32(r.width()) / 2, cy = r.y1 + s32(r.height()) / 2;
    // Four parallel lines shrink towards the tip: half runs 3, 2, 1, 0, so they span 7, 5, 3 and 1
    // pixels. For dir 0 they stand at cx + 1, cx, cx - 1 and cx - 2, which puts the tip on the
    // left.
    for (s32 i = 0; i < 4; ++i) {
        s32 half = 3 - i;
        switch (dir) {
        case 0: g->drawLine(cx + 1 - i, cy - half, cx + 1 - i, cy + half, colour); break;
        case 1: g->drawLine(cx - 2 + i, cy - half, cx - 2 + i, cy + half, colour); break;
        case 2: g->drawLine(cx - half, cy + 1 - i, cx + half, cy + 1 - i, colour); break;
        default: g->drawLine(cx - half, cy - 2 + i, cx + half, cy - 2 + i, colour); break;
        }
    }
}

// A raised (light on top and left) or sunken two-pixel frame.
void bevel(const Ref<Graphics>& g, const Rect& r, bool raised) {
    u32 light = 0xFFFFFF, shade = 0xA0A0A0, dark = 0x606060;
    u32 tl1 = raised ? light : shade, br1 = raised ? dark : light;
    g->drawLine(r.x1, r.y1, r.x2, r.y1, tl1);
    g->drawLine(r.x1, r.y1, r.x1, r.y2, tl1);
    // Drawn after the top and left lines, so the two corners they share, top right and bottom
    // left, take the bottom-right colour.
    g->drawLine(r.x1, r.y2, r.x2, r.y2, br1);
    g->drawLine(r.x2, r.y1, r.x2, r.y2, br1);
    Rect in(r.x1 + 1, r.y1 + 1, r.x2 - 1, r.y2 - 1);
    // A frame too small for a second ring keeps just the outer one.
    if (in.isEmpty()) return;
    u32 tl2 = raised ? 0xF0F0F0 : dark, br2 = raised ? shade : 0xE0E0E0;
    g->drawLine(in.x1, in.y1, in.x2, in.y1, tl2);
    g->drawLine(in.x1, in.y1, in.x1, in.y2, tl2);
    g->drawLine(in.x1, in.y2, in.x2, in.y2, br2);
    g->drawLine(in.x2, in.y1, in.x2, in.y2, br2);
}

// Paints and measures one theme part, chosen by id. An id missing from a switch falls into its
// default, so a new part needs a look at size(), borders() and paint() alike.
class FlatPart : public CompTheme {
public:
    explicit FlatPart(u32 partId) : id(partId) {}

    Dim size() override {
        switch (id) {
        case ThemePart::CHECK_BOX:
        case ThemePart::RADIO: return Dim(13, 13);
        case ThemePart::BUTTON: return Dim(64, 20);
        case ThemePart::HSLIDER_THUMB_SMALL: return Dim(8, 14);
        case ThemePart::HSLIDER_THUMB_MEDIUM: return Dim(16, 14);
        case ThemePart::HSLIDER_THUMB_LARGE: return Dim(32, 14);
        case ThemePart::VSLIDER_THUMB_SMALL: return Dim(14, 8);
        case ThemePart::VSLIDER_THUMB_MEDIUM: return Dim(14, 16);
        case ThemePart::VSLIDER_THUMB_LARGE: return Dim(14, 32);
        case ThemePart::PROGRESS_BAR: return Dim(100, 16);
        case ThemePart::PROGRESS_FULL:
        case ThemePart::PROGRESS_EMPTY: return Dim(3, 8);
        // The frame sizes are just their borders added up: 1 + 1 here, and 2 + 2 for the two
        // bevelled styles below.
        case ThemePart::FRAME_STYLE3: return Dim(2, 2);
        case ThemePart::FRAME_STYLE4:
        case ThemePart::FRAME_STYLE5: return Dim(4, 4);
        case ThemePart::DROP_DOWN: return Dim(16, 18);
        default: return Dim(14, 14);
        }
    }

    // The out parameters run left, right, top, bottom. They are zeroed first, so a part without a
    // branch below reports no border.
    void borders(u32& left, u32& right, u32& top, u32& bottom) override {
        left = right = top = bottom = 0;
        if (id == ThemePart::BUTTON) {
            left = right = 6;
            top = bottom = 3;
        } else if (id == ThemePart::FRAME_STYLE3) {
            left = right = top = bottom = 1;
        } else if (id == ThemePart::FRAME_STYLE4 || id == ThemePart::FRAME_STYLE5) {
            left = right = top = bottom = 2;
        } else if (id == ThemePart::PROGRESS_BAR) {
            left = right = top = bottom = 1;
        }
    }

    void paint(const Ref<Graphics>& g, const Ref<ThemeState>& st) override {
        const ThemeState& s = *st;
        Rect r(s.origin, s.size);
        if (r.isEmpty()) return;
        switch (id) {
        case ThemePart::CHECK_BOX: checkBox(g, r, s); break;
        case ThemePart::RADIO: radio(g, r, s); break;
        case ThemePart::HSCROLL_LEFT:
        case ThemePart::HSCROLL_RIGHT:
        case ThemePart::VSCROLL_UP:
        case ThemePart::VSCROLL_DOWN:
        case ThemePart::DROP_DOWN: {
            g->fillRect(r, faceOf(s));
            g->drawRect(r, edgeOf(s));
            static const u32 dirs[] = {0, 1, 2, 3};
            // The subtraction needs the four scroll ids to be consecutive, in the order left,
            // right, up, down. DROP_DOWN is picked out first because it lies outside that run and
            // would index past the table.
            u32 dir = id == ThemePart::DROP_DOWN ? 3 : dirs[id - ThemePart::HSCROLL_LEFT];
            arrow(g, r, dir, s.enabled ? INK : INK_OFF);
            break;
        }
        case ThemePart::BUTTON: button(g, r, s); break;
        case ThemePart::HSLIDER_TRACK:
        // The track ignores hover and press; only being disabled changes it.
        case ThemePart::VSLIDER_TRACK: g->fillRect(r, s.enabled ? 0xF4F4F4 : FACE_OFF); break;
        case ThemePart::PROGRESS_BAR:
            g->fillRect(r, PAPER);
            g->drawRect(r, EDGE);
            break;
        case ThemePart::PROGRESS_FULL: g->fillRect(r, s.enabled ? FILL : INK_OFF); break;
        case ThemePart::PROGRESS_EMPTY: g->fillRect(r, 0xE6E6E6); break;
        case ThemePart::FRAME_STYLE3:
            g->fillRect(r, PAPER);
            g->drawRect(r, EDGE);
            break;
        case ThemePart::FRAME_STYLE4:
        case ThemePart::FRAME_STYLE5:
            g->fillRect(r, 0xF4F4F4);
            // FRAME_STYLE4 is raised and FRAME_STYLE5 sunken. Both bevel rings fit inside the
            // 2-pixel border that borders() reports.
            bevel(g, r, id == ThemePart::FRAME_STYLE4);
            break;
        default:  // the slider thumbs
            // Same precedence as faceOf(), but with darker normal and hover colours, which set the
            // thumb apart from the 0xF4F4F4 track.
            g->fillRect(r, s.enabled ? (s.pressed ? FACE_PRESSED : s.hover ? 0xC8D8F0 : 0xD0D0D0) : FACE_OFF);
            g->drawRect(r, edgeOf(s));
            break;
        }
    }

private:
    void checkBox(const Ref<Graphics>& g, const Rect& r, const ThemeState& s) {
        g->fillRect(r, !s.enabled ? FACE_OFF : s.hover ? PAPER_HOVER : PAPER);
        g->drawRect(r, edgeOf(s));
        // edgeOf() has already coloured the outline FOCUS, so this inner ring makes the focus mark
        // two pixels thick.
        if (s.focused && s.enabled) g->drawRect(Rect(r.x1 + 1, r.y1 + 1, r.x2 - 1, r.y2 - 1), FOCUS);
        if (!s.checked) return;
        u32 ink = s.enabled ? INK : INK_OFF;
        // A tick: down from the left, then up to the right, two pixels thick.
        s32 x = r.x1 + 3, y = r.y1 + s32(r.height()) / 2;
        // The second pass repeats both strokes one pixel lower, which gives the thickness. In a 13
        // x 13 box the tick starts at (3, 6), counted from the top left corner, and turns at (5,
        // 8).
        for (s32 t = 0; t < 2; ++t) {
            g->drawLine(x, y + t, x + 2, y + 2 + t, ink);
            g->drawLine(x + 2, y + 2 + t, r.x2 - 3, r.y1 + 3 + t, ink);
        }
    }

    // Builds the circle pixel by pixel. The tests run from the outside in, so each ring needs only
    // its inner limit.
    void radio(const Ref<Graphics>& g, const Rect& r, const ThemeState& s) {
        // Pixels by their distance from the centre (in quarter pixels, squared).
        s32 w = s32(r.width()), h = s32(r.height());
        // The circle takes the shorter side and sits at the top left of r, not centred, when r is
        // not square.
        s32 d = std::min(w, h);
        s32 rad2 = d * d;  // (d / 2)^2 in quarter units: (2 * d / 2)^2
        u32 paper = !s.enabled ? FACE_OFF : s.hover ? PAPER_HOVER : PAPER;
        u32 edge = edgeOf(s), ink = s.enabled ? INK : INK_OFF;
        for (s32 y = 0; y < d; ++y)
            for (s32 x = 0; x < d; ++x) {
                // Doubling the coordinates keeps the centre exact in integers for odd and even d.
                // With d = 13, x = 6 gives dx = 0 and x = 0 gives dx = -12.
                s32 dx = 2 * x + 1 - d, dy = 2 * y + 1 - d;
                s32 q = dx * dx + dy * dy;
                u32 col;
                // Pixels outside the circle are left untouched, so the background shows in the
                // corners. For d = 13 the corner has q = 288, above 169.
                if (q > rad2) continue;
                // With d = 13 and y = 6, x = 0 gives q = 144, above 121, so it is edge. x = 1
                // gives 100, the focus ring if focused, and x = 4 gives 16, within the dot's limit
                // of 25.
                if (q > (d - 2) * (d - 2)) col = edge;
                else if (s.focused && s.enabled && q > (d - 4) * (d - 4)) col = FOCUS;
                else if (s.checked && q <= (d / 2 - 1) * (d / 2 - 1) * 1) col = ink;
                else col = paper;
                g->setPixel(r.x1 + x, r.y1 + y, col);
            }
    }

    void button(const Ref<Graphics>& g, const Rect& r, const ThemeState& s) {
        g->fillRect(r, faceOf(s));
        // edgeOf() is not used here: the outline keeps showing hover or press, and focus appears
        // as a separate inner ring.
        g->drawRect(r, !s.enabled ? EDGE_OFF : s.hover || s.pressed ? EDGE_HOVER : EDGE);
        if (s.focused && s.enabled && r.width() > 4 && r.height() > 4)
            g->drawRect(Rect(r.x1 + 1, r.y1 + 1, r.x2 - 1, r.y2 - 1), FOCUS);
    }

    u32 id;
};

class FlatTheme : public WindowCompTheme {
public:
    FlatTheme() {
        // The array index is the part id, and part() relies on that.
        for (u32 i = 0; i < ThemePart::COUNT; ++i) parts[i] = Ref<CompTheme>(new FlatPart(i));
    }
    // An id of COUNT or more gives a null Ref instead of reading past the array.
    Ref<CompTheme> part(u32 id) override { return id < ThemePart::COUNT ? parts[id] : nullptr; }

private:
    Ref<CompTheme> parts[ThemePart::COUNT];
};
}  // namespace

// C linkage and default visibility keep the plain name exported, so a loader can look it up in a
// shared library. The argument is ignored, and each call returns a new theme as a raw pointer that
// nothing here holds on to.
extern "C" __attribute__((visibility("default"))) WindowCompTheme* createWindowCompTheme(const char*) {
    return new FlatTheme();
}
