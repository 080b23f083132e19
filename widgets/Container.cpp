/*
 * Keeps a component whose background is painted by one of the styles 0 to 7. setStyle stores the
 * colours and border bits, sets the insets that keep children off the border, and installs the
 * object as the component's paint handler; style 0 removes that handler again. paint then works
 * from the stored fields. setLines and setStripeColour only store values, which show from the next
 * paint.
 */
#include "Container.h"
#include "ThemeState.h"
#include "CompTheme.h"
#include "WindowCompThemeMan.h"
#include "ThemableComp.h"
#include "windowsys/layouts/BoxLayout.h"
#include "windowsys/layouts/TableLayout.h"

namespace {
constexpr u32 LEFT = 1, RIGHT = 2, TOP = 4, BOTTOM = 8;

// One-pixel lines along the edges of a w x h area, in the order left, right, top, bottom.
void edgeLines(const Ref<Graphics>& g, const Dim& d, bool left, bool right, bool top, bool bottom, u32 colour) {
    // An area without columns or rows has no last pixel: 0 - 1 would put lines at coordinate -1.
    if (d.w == 0 || d.h == 0) return;
    // The last column and row: a 10 x 5 area gives r = 9 and b = 4.
    s32 r = s32(d.w - 1), b = s32(d.h - 1);
    if (left) g->drawLine(0, 0, 0, b, colour);
    if (right) g->drawLine(r, 0, r, b, colour);
    if (top) g->drawLine(0, 0, r, 0, colour);
    if (bottom) g->drawLine(0, b, r, b, colour);
}

// Style 3, 4 or 5 names a theme frame.
u32 framePart(u32 style) { return ThemePart::FRAME_STYLE3 + (style - 3); }
// Guards framePart, whose unsigned style - 3 would wrap for styles below 3. Styles 3, 4 and 5
// become parts 18, 19 and 20.
bool themed(u32 style) { return style >= 3 && style <= 5; }

class ContainerImpl : public Container, public PaintHdlr {
public:
    // setStyle makes a Ref to this object before create holds one, so the count is held up until
    // construction is over.
    ContainerImpl(u32 s, u32 fill, u32 line, u32 borders) : c(Comp::create()) {
        lockRef();
        setStyle(s, fill, line, borders);
        unlockRef();
    }
    Ref<Comp> comp() override { return c; }

    void setStyle(u32 s, u32 fill, u32 line, u32 borders) override {
        style = s;
        fillColour = fill;
        lineColour = line;
        borderBits = borders;
        if (s == 0) {
            c->setPaintHdlr(nullptr);
            c->setTransparent(true);
            c->repaint();
            return;
        }
        // Stays null for unthemed styles, and when the theme gives no such part; the insets then
        // come from the border bits.
        Ref<CompTheme> part = themed(s) ? WindowCompThemeMan::part(framePart(s)) : nullptr;
        if (s == 6) c->setClipping(true);
        if (part) {
            u32 l, r, t, b;
            part->borders(l, r, t, b);
            // borders fills left, right, top, bottom, but setInsets takes left, top, right,
            // bottom.
            c->setInsets(l, t, r, b);
            state = ThemeState::create();
            state->active = state->enabled = 1;
        } else {
            // Borders 5 (left and top) give the insets 1, 1, 0, 0.
            c->setInsets(bit(LEFT), bit(TOP), bit(RIGHT), bit(BOTTOM));
        }
        c->setTransparent(false);
        c->setPaintHdlr(Ref<PaintHdlr>(this));
        c->repaint();
    }
    void setStyle(u32 s, u32 fill, u32 line) override { setStyle(s, fill, line, LEFT | RIGHT | TOP | BOTTOM); }
    void setStyle(u32 s, u32 fill) override { setStyle(s, fill, 0, 0); }
    void setStyle(u32 s) override { setStyle(s, 0, 0, 0); }

    // Style 6 alone paints these values, but they are kept under other styles too.
    void setImage(const Ref<Image>& img, u32 x, u32 y, u32 colour) override {
        image = img;
        imagePos = Point(s32(x), s32(y));
        imageColour = colour;
        c->repaint();
    }
    void setLines(u8 left, u8 top, u8 right, u8 bottom, u32 colour) override {
        lines[0] = left;
        lines[1] = top;
        lines[2] = right;
        lines[3] = bottom;
        linesColour = colour;
    }
    void setStripeColour(u32 colour) override { stripeColour = colour; }

    void paint(const Ref<Graphics>& g, const Rect&) override {
        Dim d = c->size();
        Rect all(Point(), d);
        switch (style) {
        case 1:
        case 2:
        case 7:
            if (style != 2) g->fillRect(all, fillColour);
            // Stripes fall on rows 0, 2, 4 and so on. The border lines come afterwards and so
            // cover the stripes at the edges.
            if (style == 7)
                for (u32 y = 0; y < d.h; y += 2) g->drawLine(0, s32(y), s32(d.w) - 1, s32(y), stripeColour);
            edgeLines(g, d, borderBits & LEFT, borderBits & RIGHT, borderBits & TOP, borderBits & BOTTOM, lineColour);
            break;
        case 3:
        case 4:
        case 5:
            // The part is looked up for each paint, not kept from setStyle.
            if (Ref<CompTheme> part = WindowCompThemeMan::part(framePart(style))) {
                // Null when setStyle found no part.
                if (!state) state = ThemeState::create();
                state->origin = state->offset = Point();
                state->size = d;
                part->paint(g, state);
            }
            break;
        case 6:
            // Without a picture the colour is not painted either, only the lines. The target has
            // the picture's own size, so nothing is scaled.
            if (image) {
                g->fillRect(all, imageColour);
                g->drawImage(image, image->bounds(), Rect(imagePos, image->size()));
            }
            // lines holds left, top, right, bottom, while edgeLines wants left, right, top,
            // bottom, hence the indices 0, 2, 1, 3.
            edgeLines(g, d, lines[0], lines[2], lines[1], lines[3], linesColour);
            break;
        default: break;
        }
    }

private:
    u32 bit(u32 b) const { return (borderBits & b) ? 1 : 0; }

    u32 style = 0;
    Ref<ThemeState> state;
    Ref<Comp> c;
    u32 fillColour = 0, lineColour = 0, borderBits = 0;
    Ref<Image> image;
    Point imagePos;
    u32 imageColour = 0;
    u8 lines[4] = {0, 0, 0, 0};
    u32 linesColour = 0;
    u32 stripeColour = 0;
};

}  // namespace

// The shorter forms pass zeros on to the four-argument create; the one with a line colour but no
// bits asks for all four edges.
Ref<Container> Container::create() { return create(0, 0, 0, 0); }
Ref<Container> Container::create(u32 style) { return create(style, 0, 0, 0); }
Ref<Container> Container::create(u32 style, u32 fillColour) { return create(style, fillColour, 0, 0); }
Ref<Container> Container::create(u32 style, u32 fillColour, u32 lineColour) {
    return create(style, fillColour, lineColour, LEFT | RIGHT | TOP | BOTTOM);
}
Ref<Container> Container::create(u32 style, u32 fillColour, u32 lineColour, u32 borders) {
    return Ref<Container>(new ContainerImpl(style, fillColour, lineColour, borders));
}
