#include "WidgetKit.h"
#include "widgets/View.h"
#include "widgets/ListField.h"
#include "widgets/ScrollView.h"

namespace {
// Content of a size the test sets.
struct Box : SizeHdlr {
    Ref<Comp> c = Comp::create();
    Dim dim;
    static Ref<Box> make(const Dim& d) {
        Ref<Box> b = makeRef<Box>();
        b->dim = d;
        b->c->setSizeHdlr(b);
        return b;
    }
    void resize(const Dim& d) {
        dim = d;
        c->relayout();
    }
    Dim size(u32, const Dim&) override { return dim; }
    u32 heightForWidth(u32) override { return 0; }
    u32 widthForHeight(u32) override { return 0; }
};

class Scrolling : public WidgetTest {
protected:
    Ref<Recorder> rec = makeRef<Recorder>();

    // A bar whose slider is 200 pixels long (the arrows take 14 each), at (100, 50).
    Ref<ScrollBar> bar(u32 orientation, u32 step, u32 page, u32 total) {
        Ref<ScrollBar> b = ScrollBar::create(orientation, 0, step, page, total);
        Ref<Frame> f = orientation == 1 ? frame(100, 50, 14, 228, false) : frame(100, 50, 228, 14);
        f->content()->add(b);
        rec->listen(b->eventNode(), "bar");
        settle();
        EXPECT_EQ(slider(b)->size(), orientation == 1 ? Dim(14, 200) : Dim(200, 14));
        return b;
    }
    static Ref<Comp> slider(const Ref<ScrollBar>& b) { return b->comp()->child(1); }
    void settle() {
        for (int i = 0; i < 4; ++i) app->step();
    }
    void wait(u32 ms) { run("wait " + std::to_string(ms)); }
    // Where the knob of a vertical slider is drawn: its outline's first and last rows.
    std::pair<s32, s32> knobRows(const Ref<ScrollBar>& b) {
        settle();
        Point o = at(slider(b), 0, 0);
        s32 first = -1, last = -1;
        for (s32 y = 0; y < 200; ++y)
            if ((wm->screen()->pixel(o.x + 7, o.y + y) & 0xFFFFFF) == 0x707070) {
                if (first < 0) first = y;
                last = y;
            }
        return {first, last};
    }
    std::string events() {
        std::string s = rec->joined();
        rec->clear();
        return s;
    }
};
}  // namespace

TEST_F(Scrolling, KnobLengthAndPlaceFollowPageAndValue) {
    Ref<ScrollBar> b = bar(1, 10, 100, 1000);
    b->setValue(450);
    EXPECT_EQ(knobRows(b), std::make_pair(90, 109));
    b->setValue(950);  // beyond the range: its end
    EXPECT_EQ(b->value(), 900u);
    EXPECT_EQ(knobRows(b), std::make_pair(180, 199));
    b->setValue(30);
    b->setTotal(50);  // the page shrinks with the total, the value into the range
    EXPECT_EQ(b->pageSize(), 50u);
    EXPECT_EQ(b->value(), 0u);
    b->setPageSize(80);  // above the total: refused
    EXPECT_EQ(b->pageSize(), 50u);
    EXPECT_EQ(events(), "");  // setters post nothing
}

TEST_F(Scrolling, ArrowsStepAndRepeatWhileHeld) {
    Ref<ScrollBar> b = bar(1, 10, 100, 1000);
    b->setValue(3);
    Point up = at(b->comp()->child(0), 7, 7), down = at(b->comp()->child(2), 7, 7);
    click(up);
    EXPECT_EQ(b->value(), 0u);
    click(up);  // at 0 already: still told
    EXPECT_EQ(events(), "bar:0 bar:0");
    move(down);
    press(true);
    EXPECT_EQ(b->value(), 10u);
    wait(499);
    EXPECT_EQ(b->value(), 10u);
    wait(1);
    EXPECT_EQ(b->value(), 20u);
    wait(200);
    EXPECT_EQ(b->value(), 40u);
    press(false);
    wait(500);
    EXPECT_EQ(b->value(), 40u);
    EXPECT_EQ(events(), "bar:1 bar:1 bar:1 bar:1");
}

TEST_F(Scrolling, TrackPagesUntilTheKnobReachesThePointer) {
    Ref<ScrollBar> b = bar(1, 10, 100, 1000);
    Point below = at(slider(b), 7, 150);
    move(below);
    press(true);
    EXPECT_EQ(b->value(), 100u);
    wait(500);
    EXPECT_EQ(b->value(), 200u);
    wait(1000);  // 300 ... 700, where the knob covers the point: it stops there
    EXPECT_EQ(b->value(), 700u);
    EXPECT_EQ(events(), "bar:3 bar:3 bar:3 bar:3 bar:3 bar:3 bar:3");
    press(false);

    // Off the track the paging pauses; back below the knob it steps at once and goes on.
    b->setValue(0);
    move(below);
    press(true);
    move(Point(50, 200));
    wait(800);
    EXPECT_EQ(b->value(), 100u);
    move(below);
    EXPECT_EQ(b->value(), 200u);
    wait(100);
    EXPECT_EQ(b->value(), 300u);
    press(false);
    wait(500);
    EXPECT_EQ(b->value(), 300u);
}

TEST_F(Scrolling, DraggedKnobStaysOnTheTrack) {
    Ref<ScrollBar> v = bar(1, 10, 100, 1000);
    Point o = at(slider(v), 0, 0);
    move(o.add(Point(7, 10)));  // the knob, taken 10 pixels below its top
    press(true);
    move(o.add(Point(7, 300)));
    EXPECT_EQ(v->value(), 900u);
    move(o.add(Point(7, 250)));  // still beyond the grab point: the knob stays
    EXPECT_EQ(v->value(), 900u);
    move(o.add(Point(7, 185)));
    EXPECT_EQ(v->value(), 875u);
    move(Point(o.x + 7, 0));
    EXPECT_EQ(v->value(), 0u);
    press(false);
    EXPECT_EQ(events(), "bar:4 bar:4 bar:4");
    frames.back()->setVisible(false);

    // A horizontal knob follows the pointer's movement, back at once.
    Ref<ScrollBar> h = bar(0, 10, 100, 1000);
    Point ho = at(slider(h), 0, 0);
    move(ho.add(Point(5, 7)));
    press(true);
    move(ho.add(Point(400, 7)));
    EXPECT_EQ(h->value(), 900u);
    move(ho.add(Point(390, 7)));
    EXPECT_EQ(h->value(), 850u);
    press(false);
}

TEST_F(Scrolling, EmptyRangesNeitherDivideByZeroNorLeaveTheRange) {
    struct Case {
        u32 step, page, total;
    } cases[] = {{0, 0, 0}, {10, 0, 1000}, {0, 500, 100}, {1, 1, 1}};
    for (const Case& c : cases) {
        Ref<ScrollBar> b = bar(1, c.step, c.page, c.total);
        EXPECT_LE(b->pageSize(), b->total());
        Point o = at(slider(b), 0, 0);
        for (s32 y : {5, 150, 199}) {
            move(o.add(Point(7, y)));
            press(true);
            wait(700);
            move(o.add(Point(7, 400)));
            move(Point(o.x + 7, 0));
            press(false);
            EXPECT_LE(u64(b->value()) + b->pageSize(), b->total());
        }
        click(at(b->comp()->child(2), 7, 7));
        b->setValue(ALL_ONES32);
        EXPECT_LE(u64(b->value()) + b->pageSize(), b->total());
        frames.back()->setVisible(false);
    }
}

TEST_F(Scrolling, ViewKeepsItsBarsInStepWithTheSizes) {
    Ref<Box> content = Box::make(Dim(300, 500));
    Ref<ScrollView> sv = ScrollView::create(View::create(content->c, 0), true, false);
    Ref<Frame> f = frame(100, 50, 214, 214);
    f->content()->add(sv);
    settle();
    Ref<ScrollBar> h = sv->horizontalBar(), v = sv->verticalBar();
    EXPECT_TRUE(h->comp()->parent());
    EXPECT_TRUE(v->comp()->isEnabled());
    EXPECT_EQ(h->total(), 300u);
    EXPECT_EQ(v->total(), 500u);
    EXPECT_EQ(h->pageSize(), 200u);
    EXPECT_EQ(v->pageSize(), 200u);
    // A bar moves the content.
    Ref<Comp> viewComp = content->c->parent();
    click(at(v->comp()->child(2), 7, 7));
    EXPECT_EQ(viewComp->scrollOffset(), Point(0, 10));
    // Reveal: 50 wide at 180 in a view of 200 scrolls right by 30, a
    // rectangle 30 left of the view back by 30, one below the view up to it.
    content->c->scrollIntoView(180, 10, 50, 10, 1, 4);
    EXPECT_EQ(viewComp->scrollOffset(), Point(30, 10));
    content->c->scrollIntoView(0, 10, 10, 10, 1, 4);
    EXPECT_EQ(viewComp->scrollOffset(), Point(0, 10));
    content->c->scrollIntoView(0, 450, 10, 20, 1, 4);
    EXPECT_EQ(viewComp->scrollOffset(), Point(0, 270));
    EXPECT_EQ(v->value(), 270u);
    // Beyond the content the offset stops at its end, as the bar does.
    content->c->scrollIntoView(0, 900, 10, 20, 1, 4);
    EXPECT_EQ(viewComp->scrollOffset(), Point(0, 300));
    EXPECT_EQ(v->value(), 300u);
    // Shrunk to fit: the auto bar leaves, the other is disabled, the content returns home.
    content->resize(Dim(100, 100));
    settle();
    EXPECT_FALSE(h->comp()->parent());
    EXPECT_FALSE(v->comp()->isEnabled());
    EXPECT_EQ(viewComp->scrollOffset(), Point(0, 0));
    rec->listen(v->eventNode(), "bar");
    click(at(v->comp()->child(2), 7, 7));  // a disabled bar's arrow does nothing
    click(at(v->comp()->child(1), 7, 150));
    EXPECT_EQ(events(), "");
    // Grown again, the bar comes back.
    content->resize(Dim(400, 100));
    settle();
    EXPECT_TRUE(h->comp()->parent());
}

TEST_F(Scrolling, SnappingMovesInWholeStepsAndAcceptsAStepOfZero) {
    Ref<Box> content = Box::make(Dim(100, 1000));
    Ref<ScrollView> sv = ScrollView::create(View::create(content->c, 0), true, false);
    Ref<Frame> f = frame(100, 50, 214, 214);
    f->content()->add(sv);
    sv->setVerticalStep(15);
    settle();
    Ref<ScrollBar> v = sv->verticalBar();
    EXPECT_EQ(v->pageSize() % 15, 0u);
    content->c->scrollIntoView(0, 500, 10, 20, 1, 4);
    v->setValue(337);
    click(at(v->comp()->child(2), 7, 7));
    EXPECT_EQ(content->c->parent()->scrollOffset().y % 15, 0);
    sv->setVerticalStep(0);
    content->resize(Dim(100, 0));
    settle();
    content->resize(Dim(100, 700));
    settle();
    EXPECT_LE(u64(v->value()) + v->pageSize(), v->total());
}

TEST_F(Scrolling, KeysInAListRevealTheChosenRow) {
    Ref<ListField> l = ListField::create();
    std::vector<Ref<Text>> rows;
    for (u32 i = 0; i < 60; ++i) {
        rows.push_back(Text::make(("Row " + std::to_string(i)).c_str()));
        l->insert(i, rows.back()->c);
    }
    Ref<ScrollView> sv = ScrollView::create(View::create(l, 0), true, false);
    Ref<Frame> f = frame(100, 50, 214, 214);
    f->content()->add(sv);
    settle();
    l->comp()->requestFocus();
    Ref<Comp> viewComp = l->comp()->parent();
    Dim viewSize = viewComp->size();
    run("key End");
    settle();
    EXPECT_EQ(l->selected(), 59u);
    EXPECT_EQ(u32(viewComp->scrollOffset().y), l->comp()->size().h - viewSize.h);
    EXPECT_EQ(sv->verticalBar()->value(), u32(viewComp->scrollOffset().y));
    run("key Home");
    EXPECT_EQ(viewComp->scrollOffset().y, 0);
    // A row inserted and selected before the layout placed it is revealed after it.
    Ref<Text> late = Text::make("Late");
    l->insert(60, late->c);
    l->select(60);
    l->makeVisible(60);
    settle();
    EXPECT_EQ(u32(viewComp->scrollOffset().y), l->comp()->size().h - viewSize.h);
}
