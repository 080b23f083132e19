/*
 * Checks plain widgets by the pixels they paint and the sizes they ask for. A test builds a
 * widget, place() gives it a frame and fixed bounds, steps the app and records the widget's screen
 * corner, and px() reads pixels relative to that corner. The corner is shared state that the next
 * place() overwrites, so pixel checks belong to the widget placed last. Size requests and insets
 * are read from the component itself and do not depend on it.
 */
#include "WidgetKit.h"
#include "widgets/Filler.h"
#include "widgets/Spacer.h"
#include "widgets/Table.h"
#include "widgets/View.h"
#include "widgets/CompTheme.h"
#include "widgets/WindowCompThemeMan.h"
#include "widgets/Container.h"

namespace {
class Containers : public WidgetTest {
protected:
    // A component at (x, y) of a fixed size in a frame of its own, painted.
    void place(const Ref<ContainerInt>& w, u32 width, u32 height) {
        Ref<Frame> f = frame(100, 100, 300, 200, true);
        // Without a layout, the bounds set by hand below are the ones that get painted.
        f->content()->setLayout(nullptr);
        f->content()->add(w);
        w->comp()->setBounds(Point(10, 10), Dim(width, height));
        app->step();
        origin = at(w->comp(), 0, 0);
    }
    // Masks off the top byte, so a picture filled with 0xFF00FF00 compares equal to 0x00FF00.
    u32 px(s32 x, s32 y) { return wm->screen()->pixel(origin.x + x, origin.y + y) & 0xFFFFFF; }
    std::vector<u32> insets(const Ref<ContainerInt>& w) {
        u32 l, t, r, b;
        w->comp()->insets(l, t, r, b);
        return {l, t, r, b};
    }
    Point origin;
};
constexpr u32 BACK = 0xD4D0C8;  // the frame's background
}  // namespace

TEST_F(Containers, FilledAndLinedStyles) {
    Ref<Container> yellow = Container::create(1, 0xFFFFE1, 0);
    place(yellow, 20, 10);
    EXPECT_EQ(insets(yellow), std::vector<u32>({1, 1, 1, 1}));
    EXPECT_EQ(px(5, 5), 0xFFFFE1u);
    // A 20 x 10 widget ends at column 19 and row 9; column 20, checked next, is already the frame.
    for (Point p : {Point(0, 5), Point(19, 5), Point(5, 0), Point(5, 9)}) EXPECT_EQ(px(p.x, p.y), 0u);
    EXPECT_EQ(px(20, 5), BACK);

    // Borders 12 keeps the top and bottom lines only: the side insets drop to 0 and column 0 shows
    // the fill.
    Ref<Container> blue = Container::create(1, 0x306090, 0xFFFFFF, 12);
    place(blue, 20, 10);
    EXPECT_EQ(insets(blue), std::vector<u32>({0, 1, 0, 1}));
    EXPECT_EQ(px(5, 0), 0xFFFFFFu);
    EXPECT_EQ(px(5, 9), 0xFFFFFFu);
    EXPECT_EQ(px(0, 5), 0x306090u);

    Ref<Container> lines = Container::create(2, 0x00FF00, 0xFF0000);  // no fill
    place(lines, 20, 10);
    EXPECT_EQ(px(5, 5), BACK);
    EXPECT_EQ(px(0, 5), 0xFF0000u);

    Ref<Container> stripes = Container::create(7, 0xFFFFFF, 0, 0);
    stripes->setStripeColour(0x0000FF);
    stripes->setStyle(7, 0xFFFFFF, 0, 0);
    place(stripes, 20, 5);
    // No border line covers the rows, so 0, 2 and 4 take the stripe colour and 1 and 3 the fill.
    for (s32 y = 0; y < 5; ++y) EXPECT_EQ(px(5, y), y % 2 ? 0xFFFFFFu : 0x0000FFu) << y;

    // Style 0 after style 1 paints nothing and keeps the insets.
    yellow->setStyle(0);
    place(yellow, 20, 10);
    EXPECT_EQ(px(5, 5), BACK);
    EXPECT_EQ(insets(yellow), std::vector<u32>({1, 1, 1, 1}));
    EXPECT_TRUE(yellow->comp()->isTransparent());
}

TEST_F(Containers, PictureStyleAndThemeFrames) {
    Ref<Container> pic = Container::create(6);
    // Flags 1, 0, 0, 1 ask for the left and bottom lines; the top row must stay background.
    pic->setLines(1, 0, 0, 1, 0xFF0000);
    pic->setStyle(6);
    place(pic, 20, 10);
    EXPECT_EQ(px(5, 5), BACK);  // no picture: only the flagged lines
    EXPECT_EQ(px(0, 5), 0xFF0000u);
    EXPECT_EQ(px(5, 9), 0xFF0000u);
    EXPECT_EQ(px(5, 0), BACK);
    EXPECT_TRUE(pic->comp()->isClipping());
    // The 4 x 4 picture at (6, 3) covers columns 6 to 9 and rows 3 to 6, so (7, 4) hits it and
    // (12, 4) falls on the fill.
    pic->setImage(Image::create(4, 4, 0xFF00FF00), 6, 3, 0x0000FF);
    app->step();
    EXPECT_EQ(px(7, 4), 0x00FF00u);
    EXPECT_EQ(px(12, 4), 0x0000FFu);

    // Styles 3, 4 and 5 map to theme parts by offset from FRAME_STYLE3, so those parts must stay
    // consecutive.
    for (u32 style = 3; style <= 5; ++style) {
        Ref<Container> framed = Container::create(style);
        place(framed, 30, 20);
        // borders() fills left, right, top, bottom, while insets() gives left, top, right, bottom;
        // hence the reordering in the check.
        u32 l, r, t, b;
        WindowCompThemeMan::part(ThemePart::FRAME_STYLE3 + style - 3)->borders(l, r, t, b);
        EXPECT_EQ(insets(framed), std::vector<u32>({l, t, r, b})) << style;
        EXPECT_NE(px(15, 10), BACK) << style;  // the theme painted it
    }
}

TEST_F(Containers, FillersAndSpacers) {
    // Kind 1 is the preferred size and kind 2 the largest. The line asks for a thickness of 2
    // although 1 was given, and may grow without limit along its length only.
    Ref<Filler> line = Filler::create(0, Dim(10, 1), 1);
    EXPECT_EQ(line->comp()->requestSize(1), Dim(10, 2));
    EXPECT_EQ(line->comp()->requestSize(2), Dim(Dim::UNBOUNDED, 2));
    Ref<Filler> upright = Filler::create(1, Dim(1, 10), 1);
    EXPECT_EQ(upright->comp()->requestSize(0), Dim(2, 10));
    EXPECT_EQ(upright->comp()->requestSize(2), Dim(2, Dim::UNBOUNDED));
    EXPECT_EQ(Filler::create(0)->comp()->requestSize(1), Dim());
    place(line, 20, 2);
    EXPECT_EQ(px(5, 0), 0x000000u);
    EXPECT_EQ(px(5, 1), 0xFFFFFFu);
    // The block paints all of its bounds, not just the 5 x 5 it was created with: (19, 5) is the
    // last pixel of 20 x 6.
    Ref<Filler> block = Filler::create(0, Dim(5, 5), 2, 0x123456);
    place(block, 20, 6);
    EXPECT_EQ(px(19, 5), 0x123456u);
    Ref<Spacer> sp = Spacer::create(Dim(7, 9));
    for (u32 kind = 0; kind < 3; ++kind) EXPECT_EQ(sp->comp()->requestSize(kind), Dim(7, 9));
    EXPECT_TRUE(sp->comp()->isTransparent());
}

TEST_F(Containers, TableCellsAndTheGrid) {
    Ref<Table> t = Table::create(2, 3);
    EXPECT_EQ(t->comp()->childCount(), 6u);
    EXPECT_EQ(t->cell(1, 2)->comp(), t->comp()->child(5));
    EXPECT_FALSE(t->cell(2, 0));
    EXPECT_FALSE(t->cell(0, 3));
    Ref<Spacer> a = Spacer::create(Dim(30, 10)), b = Spacer::create(Dim(50, 20)), c = Spacer::create(Dim(5, 5));
    t->add(0, 0, a);
    t->add(1, 1, b);
    // Index 0 puts c before b, so the removeAt(1, 1, 0) below takes c out again and leaves b.
    t->insert(1, 1, c, 0);
    t->add(2, 0, a);  // outside: ignored
    EXPECT_EQ(t->cell(1, 1)->comp()->childCount(), 2u);
    EXPECT_EQ(t->cell(1, 1)->comp()->child(0), c->comp());
    t->removeAt(1, 1, 0);
    t->remove(0, 0, a);
    t->add(0, 0, a);
    t->removeAt(5, 5, 0);
    EXPECT_EQ(t->cell(1, 1)->comp()->childCount(), 1u);
    // Laid out as a grid: column 1 starts after the widest cell of column 0.
    place(t, 200, 100);
    // Spacer a is 30 x 10, so with no gaps column 1 starts 30 further right and row 1 starts 10
    // lower.
    EXPECT_EQ(b->comp()->screenPos().x - a->comp()->screenPos().x, 30);
    EXPECT_EQ(b->comp()->screenPos().y - a->comp()->screenPos().y, 10);
    // No columns means 0 x 5 = 0 cells, so there is no cell for add() to use and cell(0, 0) is
    // null.
    Ref<Table> none = Table::create(0, 5);
    EXPECT_EQ(none->comp()->childCount(), 0u);
    none->add(0, 0, a);
    EXPECT_FALSE(none->cell(0, 0));
}

TEST_F(Containers, ViewsFollowOrStretchTheirContent) {
    // Content that prefers 300 x 50 and allows 400 x 80.
    struct Sized : SizeHdlr {
        Dim size(u32 kind, const Dim&) override {
            return kind == 0 ? Dim(10, 10) : kind == 1 ? Dim(300, 50) : Dim(400, 80);
        }
        u32 heightForWidth(u32 w) override { return w / 2; }
        u32 widthForHeight(u32 h) override { return h * 3; }
    };
    Ref<Sized> sizes(new Sized());
    Ref<Comp> content = Comp::create();
    content->setSizeHdlr(sizes);
    Ref<View> v = View::create(content, 0);
    EXPECT_EQ(v->content(), Ref<ContainerInt>(content));
    EXPECT_EQ(v->comp()->className()->str(), "View");
    EXPECT_TRUE(v->comp()->isClipping());
    EXPECT_EQ(v->comp()->requestSize(0), Dim(1, 1));
    EXPECT_EQ(v->comp()->requestSize(1), Dim(300, 50));
    // The content keeps its preferred width of 300 in the narrower view; its height follows the
    // view's 100 but stops at the maximum of 80.
    place(v, 200, 100);
    EXPECT_EQ(content->size(), Dim(300, 80));
    // Here the width is the capped one, 500 down to 400, while 60 lies between the preferred 50
    // and the maximum 80.
    place(v, 500, 60);
    EXPECT_EQ(content->size(), Dim(400, 60));

    // Mode 1 takes the width from the view and the height from heightForWidth(): 120 gives 60,
    // more than the view's 30. The same content passes from view to view, so each is checked
    // before the next is created.
    Ref<View> wide = View::create(content, 1);
    EXPECT_EQ(wide->comp()->requestSize(1), Dim(100, 100));
    EXPECT_EQ(wide->comp()->requestSize(2), Dim(Dim::UNBOUNDED, Dim::UNBOUNDED));
    place(wide, 120, 30);
    EXPECT_EQ(content->size(), Dim(120, 60));
    // Mode 2 is the reverse: the view's height of 30 gives a width of 30 * 3 = 90.
    Ref<View> tall = View::create(content, 2);
    place(tall, 120, 30);
    EXPECT_EQ(content->size(), Dim(90, 30));
}
