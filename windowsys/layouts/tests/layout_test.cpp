/*
 * Checks the box and table layouts against hand-computed rectangles. build() makes a parent with
 * children whose minimum, preferred and maximum sizes come from Sized handlers; each test then
 * sets the size of the parent, calls doLayout() and compares the bounds of the children. The last
 * test also counts layout events, to show that a layout which changes nothing stays silent.
 */
#include <gtest/gtest.h>
#include <vector>
#include "windowsys/layouts/BoxLayout.h"
#include "windowsys/layouts/TableLayout.h"

namespace {
// A component that asks for fixed sizes.
struct Sized : SizeHdlr {
    // Left open to change after construction, so that a test can make a component ask for
    // something else later.
    Dim mn, pf, mx;
    Sized(Dim a, Dim b, Dim c) : mn(a), pf(b), mx(c) {}
    // Kind 0 is the minimum, 1 the preferred size and any other value the maximum; the hint is
    // ignored, so answers do not depend on the room.
    Dim size(u32 kind, const Dim&) override { return kind == 0 ? mn : kind == 1 ? pf : mx; }
    u32 heightForWidth(u32) override { return 0; }
    u32 widthForHeight(u32) override { return 0; }
};

// Sizes in the order minimum, preferred, maximum, then the policies across and down. The braces in
// the tests rely on this order.
struct Child {
    Dim mn, pf, mx;
    u32 hPolicy, vPolicy;
};

// Children and handlers share one index: handlers[1] answers for kids[1].
struct Built {
    Ref<Comp> parent;
    std::vector<Ref<Comp>> kids;
    std::vector<Ref<Sized>> handlers;
};

// Children are added in the order given, which is also the order in which the layouts place them.
Built build(const Ref<Layout>& layout, const std::vector<Child>& children) {
    Built b;
    b.parent = Comp::create();
    b.parent->setLayout(layout);
    for (const Child& c : children) {
        Ref<Comp> k = Comp::create();
        Ref<Sized> s(new Sized(c.mn, c.pf, c.mx));
        k->setSizeHdlr(s);
        k->setSizePolicy(c.hPolicy, c.vPolicy);
        b.parent->add(k);
        b.kids.push_back(k);
        b.handlers.push_back(s);
    }
    return b;
}

// For children without an upper limit.
const Dim U(Dim::UNBOUNDED, Dim::UNBOUNDED);
}

TEST(Layouts, RowsAndColumnsSizedAsAsked) {
    // A row of the table below. expect holds one rectangle for each child, in the coordinates of
    // the parent, insets included.
    struct Case {
        const char* what;
        bool row;
        u32 insets, gap, hAlign, vAlign;
        bool fillAcross;
        Dim size;
        std::vector<Child> children;
        Dim expectPreferred;
        std::vector<Rect> expect;
    };
    // In the centred case the first child grows from 10 to its maximum of 30, so 40 of 100 are
    // used and the group starts at 60 / 2 = 30. In the vertically centred case a child 5 high in
    // 11 starts at 3, while its neighbour with policy 2 is stretched to 11. In the shrinking case
    // 30 must fit in 25, and the only child with policy 1 gives up all 5.
    const Case cases[] = {
        {"row at preferred sizes",
         true,
         0,
         0,
         Comp::ALIGN_LEFT,
         Comp::ALIGN_TOP,
         false,
         Dim(30, 10),
         {{Dim(), Dim(10, 5), Dim(10, 5), 0, 0}, {Dim(), Dim(20, 8), Dim(20, 8), 0, 0}},
         Dim(30, 8),
         {Rect::ofSize(0, 0, 10, 5), Rect::ofSize(10, 0, 20, 8)}},
        {"insets and gap",
         true,
         2,
         3,
         Comp::ALIGN_LEFT,
         Comp::ALIGN_TOP,
         false,
         Dim(40, 20),
         {{Dim(), Dim(10, 5), Dim(10, 5), 0, 0}, {Dim(), Dim(10, 5), Dim(10, 5), 0, 0}},
         Dim(27, 9),
         {Rect::ofSize(2, 2, 10, 5), Rect::ofSize(15, 2, 10, 5)}},
        {"expanding child takes the rest",
         true,
         0,
         0,
         Comp::ALIGN_LEFT,
         Comp::ALIGN_TOP,
         false,
         Dim(100, 10),
         {{Dim(), Dim(10, 5), Dim(10, 5), 0, 0}, {Dim(), Dim(10, 5), U, 3, 0}},
         Dim(20, 5),
         {Rect::ofSize(0, 0, 10, 5), Rect::ofSize(10, 0, 90, 5)}},
        {"growing child stops at its maximum, rest centred",
         true,
         0,
         0,
         Comp::ALIGN_HCENTRE,
         Comp::ALIGN_TOP,
         false,
         Dim(100, 10),
         {{Dim(), Dim(10, 5), Dim(30, 5), 2, 0}, {Dim(), Dim(10, 5), Dim(10, 5), 0, 0}},
         Dim(20, 5),
         {Rect::ofSize(30, 0, 30, 5), Rect::ofSize(60, 0, 10, 5)}},
        {"right aligned",
         true,
         0,
         0,
         Comp::ALIGN_RIGHT,
         Comp::ALIGN_TOP,
         false,
         Dim(50, 10),
         {{Dim(), Dim(10, 5), Dim(10, 5), 0, 0}},
         Dim(10, 5),
         {Rect::ofSize(40, 0, 10, 5)}},
        {"across: centred, stretched by fill",
         true,
         0,
         0,
         Comp::ALIGN_LEFT,
         Comp::ALIGN_VCENTRE,
         false,
         Dim(20, 11),
         {{Dim(), Dim(10, 5), Dim(10, 5), 0, 0}, {Dim(), Dim(10, 5), Dim(10, 50), 0, 2}},
         Dim(20, 5),
         {Rect::ofSize(0, 3, 10, 5), Rect::ofSize(10, 0, 10, 11)}},
        {"too little room shrinks the shrinkable to their minimum",
         true,
         0,
         0,
         Comp::ALIGN_LEFT,
         Comp::ALIGN_TOP,
         false,
         Dim(25, 5),
         {{Dim(5, 5), Dim(20, 5), Dim(20, 5), 1, 0}, {Dim(), Dim(10, 5), Dim(10, 5), 0, 0}},
         Dim(30, 5),
         {Rect::ofSize(0, 0, 15, 5), Rect::ofSize(15, 0, 10, 5)}},
        {"column",
         false,
         1,
         2,
         Comp::ALIGN_LEFT,
         Comp::ALIGN_TOP,
         true,
         Dim(30, 40),
         {{Dim(), Dim(10, 5), Dim(10, 5), 0, 0}, {Dim(), Dim(20, 6), Dim(20, 6), 0, 0}},
         Dim(22, 15),
         {Rect::ofSize(1, 1, 10, 5), Rect::ofSize(1, 8, 20, 6)}},
    };
    for (const Case& c : cases) {
        Ref<Layout> l = c.row ? Ref<Layout>(HLayout::create()) : Ref<Layout>(VLayout::create());
        Built b = build(l, c.children);
        b.parent->setInsets(c.insets, c.insets, c.insets, c.insets);
        b.parent->setGaps(c.gap, c.gap);
        b.parent->setAlignment(c.hAlign, c.vAlign);
        // Fill applies across the direction of the layout, so it is vertical for a row and
        // horizontal for a column. The column case sets it and still expects widths 10 and 20, as
        // the maximum caps the stretching.
        b.parent->setFill(c.fillAcross && !c.row, c.fillAcross && c.row);
        // Asked before setSize(), so the preferred size is checked apart from any room given.
        EXPECT_EQ(b.parent->requestSize(1), c.expectPreferred) << c.what;
        b.parent->setSize(c.size);
        b.parent->doLayout();
        for (size_t i = 0; i < c.expect.size(); ++i)
            EXPECT_EQ(b.kids[i]->bounds(), c.expect[i]) << c.what << " child " << i;
    }
}

TEST(Layouts, TableColumnsAndRows) {
    // 2 x 2: widths 10/20, heights 5/7, gap 1; the second column expands.
    Built b = build(TableLayout::create(2, 2), {{Dim(), Dim(10, 5), Dim(10, 5), 0, 0},
                                                {Dim(), Dim(20, 5), U, 3, 2},
                                                {Dim(), Dim(4, 7), Dim(4, 7), 0, 0},
                                                {Dim(), Dim(8, 3), Dim(8, 3), 0, 0},
                                                {Dim(), Dim(99, 99), Dim(99, 99), 0, 0}});
    b.parent->setGaps(1, 1);
    // 10 + 1 + 20 across and 5 + 1 + 7 down. The fifth child of 99 x 99 has no cell and must not
    // show up in either sum.
    EXPECT_EQ(b.parent->requestSize(1), Dim(31, 13));
    EXPECT_EQ(b.parent->requestSize(2).w, Dim::UNBOUNDED);
    // 19 more than the preferred width, all of it for the second column; the height leaves nothing
    // to spread.
    b.parent->setSize(Dim(50, 13));
    b.parent->doLayout();
    EXPECT_EQ(b.kids[0]->bounds(), Rect::ofSize(0, 0, 10, 5));
    EXPECT_EQ(b.kids[1]->bounds(), Rect::ofSize(11, 0, 39, 5));  // expanded and stretched
    EXPECT_EQ(b.kids[2]->bounds(), Rect::ofSize(0, 6, 4, 7));
    // Starts at 10 + 1 and 5 + 1. With policy 0 it keeps its width of 8, although its column is
    // now 39 wide.
    EXPECT_EQ(b.kids[3]->bounds(), Rect::ofSize(11, 6, 8, 3));
    EXPECT_EQ(b.kids[4]->size(), Dim());  // beyond the grid
    EXPECT_TRUE(TableLayout::create(100000, 100000).isNull());
    // A grid without columns has no cells, so its layout() returns at once and leaves the child at
    // its initial empty size.
    Built empty = build(TableLayout::create(0, 5), {{Dim(), Dim(3, 3), Dim(3, 3), 0, 0}});
    empty.parent->setSize(Dim(10, 10));
    empty.parent->doLayout();
    EXPECT_EQ(empty.kids[0]->size(), Dim());
}

TEST(Layouts, HiddenChildrenTakeNoRoomAndLayoutEventsFollowChanges) {
    Built b = build(HLayout::create(), {{Dim(), Dim(10, 5), Dim(10, 5), 0, 0}, {Dim(), Dim(10, 5), Dim(10, 5), 0, 0}});
    // The hidden child must drop out of the preferred width, and the second one must move up to
    // position 0.
    b.kids[0]->setVisible(false);
    EXPECT_EQ(b.parent->requestSize(1), Dim(10, 5));
    b.parent->setSize(Dim(30, 5));
    // Counts layout events only; LayoutEv::cast() gives null for other kinds.
    struct Count : EventHdlr {
        int n = 0;
        void event(const Ref<EventNode>&, const Ref<Event>& ev) override { n += LayoutEv::cast(ev) ? 1 : 0; }
    };
    Ref<Count> seen(new Count());
    // Added before the first doLayout(), so that the first placement is counted as well.
    b.kids[1]->layoutNode()->add(seen);
    b.parent->doLayout();
    EXPECT_EQ(b.kids[1]->pos(), Point(0, 0));
    EXPECT_EQ(seen->n, 1);
    b.parent->doLayout();  // nothing changed: no event
    EXPECT_EQ(seen->n, 1);
    // Only the handler changes here, so relayout() has to announce it before the next doLayout()
    // can be expected to give the new width and a second event.
    b.handlers[1]->pf = Dim(12, 5);
    b.kids[1]->relayout();
    b.parent->doLayout();
    EXPECT_EQ(b.kids[1]->size(), Dim(12, 5));
    EXPECT_EQ(seen->n, 2);
}
