#include "Container.h"
#include "Theme.h"
#include "ThemableComp.h"
#include "windowsys/layouts/BoxLayout.h"
#include "windowsys/layouts/TableLayout.h"

namespace {
constexpr u32 LEFT = 1, RIGHT = 2, TOP = 4, BOTTOM = 8;

// One-pixel lines along the edges of a w x h area, in the order left, right, top, bottom.
void edgeLines(const Ref<Graphics>& g, const Dim& d, bool left, bool right, bool top, bool bottom, u32 colour) {
    if (d.w == 0 || d.h == 0) return;
    s32 r = s32(d.w - 1), b = s32(d.h - 1);
    if (left) g->drawLine(0, 0, 0, b, colour);
    if (right) g->drawLine(r, 0, r, b, colour);
    if (top) g->drawLine(0, 0, r, 0, colour);
    if (bottom) g->drawLine(0, b, r, b, colour);
}

// Style 3, 4 or 5 names a theme frame.
u32 framePart(u32 style) { return ThemePart::FRAME_STYLE3 + (style - 3); }
bool themed(u32 style) { return style >= 3 && style <= 5; }

class ContainerImpl : public Container, public PaintHdlr {
public:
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
        Ref<CompTheme> part = themed(s) ? WindowCompThemeMan::part(framePart(s)) : nullptr;
        if (s == 6) c->setClipping(true);
        if (part) {
            u32 l, r, t, b;
            part->borders(l, r, t, b);
            c->setInsets(l, t, r, b);
            state = ThemeState::create();
            state->active = state->enabled = 1;
        } else {
            c->setInsets(bit(LEFT), bit(TOP), bit(RIGHT), bit(BOTTOM));
        }
        c->setTransparent(false);
        c->setPaintHdlr(Ref<PaintHdlr>(this));
        c->repaint();
    }
    void setStyle(u32 s, u32 fill, u32 line) override { setStyle(s, fill, line, LEFT | RIGHT | TOP | BOTTOM); }
    void setStyle(u32 s, u32 fill) override { setStyle(s, fill, 0, 0); }
    void setStyle(u32 s) override { setStyle(s, 0, 0, 0); }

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
            if (style == 7)
                for (u32 y = 0; y < d.h; y += 2) g->drawLine(0, s32(y), s32(d.w) - 1, s32(y), stripeColour);
            edgeLines(g, d, borderBits & LEFT, borderBits & RIGHT, borderBits & TOP, borderBits & BOTTOM, lineColour);
            break;
        case 3:
        case 4:
        case 5:
            if (Ref<CompTheme> part = WindowCompThemeMan::part(framePart(style))) {
                if (!state) state = ThemeState::create();
                state->origin = state->offset = Point();
                state->size = d;
                part->paint(g, state);
            }
            break;
        case 6:
            if (image) {
                g->fillRect(all, imageColour);
                g->drawImage(image, image->bounds(), Rect(imagePos, image->size()));
            }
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

class FillerImpl : public Filler, public SizeHdlr, public PaintHdlr {
public:
    FillerImpl(u32 orient, const Dim& size, u32 lookOf, u32 colourOf)
        : dim(size), orientation(orient), look(lookOf), colour(colourOf), c(Comp::create()) {
        lockRef();
        c->setTransparent(true);
        c->setSizeHdlr(Ref<SizeHdlr>(this));
        if (look != 0) c->setPaintHdlr(Ref<PaintHdlr>(this));
        if (look == 1) {
            if (orientation == 0 && dim.h <= 2) dim.h = 2;
            if (orientation != 0 && dim.w <= 2) dim.w = 2;
        }
        unlockRef();
    }
    Ref<Comp> comp() override { return c; }
    Dim size(u32 kind, const Dim&) override {
        if (kind <= 1) return dim;
        return orientation == 0 ? Dim(Dim::UNBOUNDED, dim.h) : Dim(dim.w, Dim::UNBOUNDED);
    }
    u32 heightForWidth(u32) override { return 0; }
    u32 widthForHeight(u32) override { return 0; }
    void paint(const Ref<Graphics>& g, const Rect&) override {
        Dim d = c->size();
        if (d.w == 0 || d.h == 0) return;
        s32 r = s32(d.w) - 1, b = s32(d.h) - 1;
        if (look == 1 && orientation != 0) {
            g->drawLine(0, 0, 0, b, 0x000000);
            g->drawLine(1, 0, 1, b, 0xFFFFFF);
        } else if (look == 1) {
            g->drawLine(0, 0, r, 0, 0x000000);
            g->drawLine(0, 1, r, 1, 0xFFFFFF);
        } else if (look == 2) {
            g->fillRect(Rect(0, 0, r, b), colour);
        }
    }

private:
    Dim dim;
    u32 orientation, look, colour;
    Ref<Comp> c;
};

class SpacerImpl : public Spacer, public SizeHdlr {
public:
    explicit SpacerImpl(const Dim& size) : dim(size), c(Comp::create()) {
        lockRef();
        c->setTransparent(true);
        c->setSizeHdlr(Ref<SizeHdlr>(this));
        unlockRef();
    }
    Ref<Comp> comp() override { return c; }
    Dim size(u32, const Dim&) override { return dim; }
    u32 heightForWidth(u32) override { return 0; }
    u32 widthForHeight(u32) override { return 0; }

private:
    Dim dim;
    Ref<Comp> c;
};

class TableImpl : public Table {
public:
    TableImpl(u32 cols, u32 rowCount) : columns(cols), rows(rowCount), c(Comp::create()) {
        u64 cells = u64(cols) * rowCount;
        for (u64 i = 0; i < cells; ++i) {
            Ref<Comp> cellComp = Comp::create();
            cellComp->setTransparent(true);
            cellComp->setLayout(HLayout::create());
            c->add(cellComp);
        }
        c->setLayout(TableLayout::create(cols, rowCount));
        c->setClassName(widgetClassName("Table"));
    }
    Ref<Comp> comp() override { return c; }
    void add(u32 column, u32 row, const Ref<ContainerInt>& item) override {
        if (Ref<Comp> cc = cellComp(column, row)) cc->add(item);
    }
    void insert(u32 column, u32 row, const Ref<ContainerInt>& item, u32 index) override {
        if (Ref<Comp> cc = cellComp(column, row)) cc->insertChild(item, index);
    }
    void remove(u32 column, u32 row, const Ref<ContainerInt>& item) override {
        if (Ref<Comp> cc = cellComp(column, row)) cc->remove(item);
    }
    void removeAt(u32 column, u32 row, u32 index) override {
        if (Ref<Comp> cc = cellComp(column, row)) cc->removeChild(index);
    }
    Ref<ContainerInt> cell(u32 column, u32 row) override { return cellComp(column, row); }

private:
    Ref<Comp> cellComp(u32 column, u32 row) {
        if (column >= columns || row >= rows) return nullptr;
        u64 index = u64(columns) * row + column;
        return index > ALL_ONES32 ? nullptr : c->child(u32(index));
    }
    u32 columns, rows;
    Ref<Comp> c;
};

// Sizes the view from its content (mode 0) or lets the content grow along one axis (modes 1, 2).
class ViewLayout : public Layout {
public:
    explicit ViewLayout(u32 m) : mode(m) {}
    Dim size(const Ref<Comp>& comp, u32 kind, const Dim& hint) override {
        if (kind == 0) return Dim(1, 1);
        if (mode == 0) {
            Ref<Comp> content = comp->child(0);
            return content ? content->requestSize(kind, hint) : Dim();
        }
        return kind == 1 ? Dim(100, 100) : Dim(Dim::UNBOUNDED, Dim::UNBOUNDED);
    }
    void layout(const Ref<Comp>& comp) override {
        Ref<Comp> content = comp->child(0);
        if (!content) return;
        Dim view = comp->size();
        if (mode == 0) {
            Dim pref = content->requestSize(1, view), max = content->requestSize(2, view);
            u32 w = max.w <= view.w ? max.w : std::max(pref.w, view.w);
            u32 h = max.h <= view.h ? max.h : std::max(pref.h, view.h);
            content->setBounds(Point(), Dim(w, h));
        } else if (mode == 1) {
            content->setBounds(Point(), Dim(view.w, content->heightForWidth(view.w)));
        } else if (mode == 2) {
            content->setBounds(Point(), Dim(content->widthForHeight(view.h), view.h));
        }
    }

private:
    u32 mode;
};

class ViewImpl : public View {
public:
    ViewImpl(const Ref<ContainerInt>& contentOf, u32 m) : c(Comp::create()), viewed(contentOf), mode(m) {
        c->setClassName(widgetClassName("View"));
        c->setTransparent(true);
        c->setClipping(true);
        if (viewed) c->add(viewed);
        c->setLayout(Ref<Layout>(new ViewLayout(mode)));
    }
    Ref<Comp> comp() override { return c; }
    Ref<ContainerInt> content() override { return viewed; }

private:
    Ref<Comp> c;
    Ref<ContainerInt> viewed;
    u32 mode;
};
}  // namespace

Ref<Container> Container::create() { return create(0, 0, 0, 0); }
Ref<Container> Container::create(u32 style) { return create(style, 0, 0, 0); }
Ref<Container> Container::create(u32 style, u32 fillColour) { return create(style, fillColour, 0, 0); }
Ref<Container> Container::create(u32 style, u32 fillColour, u32 lineColour) {
    return create(style, fillColour, lineColour, LEFT | RIGHT | TOP | BOTTOM);
}
Ref<Container> Container::create(u32 style, u32 fillColour, u32 lineColour, u32 borders) {
    return Ref<Container>(new ContainerImpl(style, fillColour, lineColour, borders));
}

Ref<Filler> Filler::create(u32 orientation) { return create(orientation, Dim(), 0, 0); }
Ref<Filler> Filler::create(u32 orientation, const Dim& size) { return create(orientation, size, 0, 0); }
Ref<Filler> Filler::create(u32 orientation, u32 look) { return create(orientation, Dim(), look, 0); }
Ref<Filler> Filler::create(u32 orientation, const Dim& size, u32 look) { return create(orientation, size, look, 0); }
Ref<Filler> Filler::create(u32 orientation, const Dim& size, u32 look, u32 colour) {
    return Ref<Filler>(new FillerImpl(orientation, size, look, colour));
}

Ref<Spacer> Spacer::create(const Dim& size) { return Ref<Spacer>(new SpacerImpl(size)); }

Ref<Table> Table::create(u32 columns, u32 rows) { return Ref<Table>(new TableImpl(columns, rows)); }

Ref<View> View::create(const Ref<ContainerInt>& content, u32 mode) { return Ref<View>(new ViewImpl(content, mode)); }
