/*
 * Checks where pop-ups and tool tips appear on a 640 by 480 screen, when they show and hide, and
 * how they share input with their parent frame. Pop-ups are made through popup(), which records
 * them so that TearDown() can close them before the base class cleans up. Recorders log events as
 * name and id, so one string proves both their order and that none came twice. Tool tips are found
 * through the frame stack and driven by scripted waits around a delay of 1000.
 */
#include "WidgetKit.h"
#include "widgets/Button.h"
#include "widgets/Label.h"
#include "widgets/Popup.h"
#include "widgets/ToolTip.h"

namespace {
class Popups : public WidgetTest {
protected:
    void TearDown() override {
        // A test may already have closed its pop-up, so close() has to accept a second call.
        for (Ref<Popup>& p : popups) p->close();
        WidgetTest::TearDown();
    }
    Ref<Popup> popup(const Ref<Frame>& parent, bool keys = false, bool mouse = false) {
        popups.push_back(Popup::create(parent, keys, mouse));
        return popups.back();
    }
    // The visible frame without a parent other than the test's frames: the tip.
    Ref<Frame> tipFrame() {
        // Returns the first match in stack order, or null when no visible frame has the passive
        // option. Tests use that null as proof that no tip is showing.
        for (Ref<Frame>& f : Frame::stack())
            if (f->isVisible() && f->hasOption(Frame::OPTION_PASSIVE)) return f;
        return nullptr;
    }
    std::vector<Ref<Popup>> popups;
};
}  // namespace

TEST_F(Popups, PlacedBesideTheAnchor) {
    // The first anchor is relative to the parent at (200, 100): x is 200 + 10 and y is 100 + 30 +
    // 1, just under the anchor. The second would start at (560, 471) and is pushed back to 640 -
    // 100 and 480 - 40. With flipping, the pop-up goes to the other side of the anchor instead:
    // 560 - 100 and 450 - 40. The last fits in x, so only y flips.
    struct Case {
        bool parent;
        Rect anchor;
        bool flipX, flipY;
        Point where;
    } cases[] = {
        {true, Rect(10, 10, 60, 30), false, false, Point(210, 131)},
        {false, Rect(560, 450, 600, 470), false, false, Point(540, 440)},
        {false, Rect(560, 450, 600, 470), true, true, Point(460, 410)},
        {false, Rect(20, 450, 60, 470), false, true, Point(20, 410)},
    };
    Ref<Frame> parent = frame(200, 100, 300, 200);
    for (const Case& c : cases) {
        Ref<Popup> p = popup(c.parent ? parent : nullptr);
        // The size comes before place(), since fitting and flipping depend on it.
        p->setSize(100, 40);
        EXPECT_EQ(p->size(), Dim(100, 40));
        p->place(c.anchor, Popup::PLACE_BELOW, c.flipX, c.flipY);
        EXPECT_EQ(p->window()->position(), c.where);
        // The modes without a placement of their own leave it there.
        p->place(Rect(0, 0, 1, 1), 2, false, false);
        EXPECT_EQ(p->window()->position(), c.where);
    }
}

TEST_F(Popups, ShownHiddenAndClosedByAPressOutside) {
    Ref<Frame> parent = frame(0, 0, 640, 480);
    Ref<Popup> p = popup(parent);
    Ref<Recorder> rec = makeRef<Recorder>();
    rec->listen(p->shownNode(), "shown");
    rec->listen(p->hiddenNode(), "hidden");
    // Counted after p was created, so closing it must bring the count to one less.
    u32 open = Popup::openCount();
    p->setSize(100, 40);
    // The pop-up covers (100, 101) to (199, 140), which puts the first click below inside it and
    // the second outside.
    p->place(Rect(100, 100, 100, 100), Popup::PLACE_BELOW, false, false);
    p->setVisible(true);
    // Showing a visible pop-up again must not post a second shown event; the log below holds just
    // one.
    p->setVisible(true);
    app->step();
    EXPECT_TRUE(p->window()->isVisible());
    EXPECT_TRUE(parent->isActive());  // a pop-up takes no activation
    click(Point(120, 120));           // inside: it stays
    EXPECT_TRUE(p->isVisible());
    click(Point(400, 300));
    EXPECT_FALSE(p->isVisible());
    EXPECT_EQ(rec->joined(), "shown:0 hidden:1");
    p->setVisible(true);
    p->close();
    EXPECT_EQ(Popup::openCount(), open - 1);
    // Closing a visible pop-up also reports it as hidden.
    EXPECT_EQ(rec->joined(), "shown:0 hidden:1 shown:0 hidden:1");
    EXPECT_FALSE(p->window());
    p->setVisible(true);  // a closed pop-up stays closed
    EXPECT_FALSE(p->isVisible());
}

TEST_F(Popups, TakesTheParentsKeysAndWithholdsItsMouse) {
    Ref<Frame> parent = frame(0, 0, 640, 480);
    Ref<Button> b = Button::create();
    Ref<Text> t = Text::make("Behind");
    b->comp()->add(t->c);
    b->comp()->setSizePolicy(0, 0);
    parent->content()->add(b);
    Ref<Recorder> rec = makeRef<Recorder>();
    rec->listen(b->clickNode(), "click");
    app->step();
    Ref<Popup> p = popup(parent, true, true);
    Ref<Comp> inside = Comp::create();
    inside->setFocusable(true);
    p->content()->comp()->add(inside);
    p->setSize(50, 20);
    p->place(Rect(300, 300, 300, 300), Popup::PLACE_BELOW, false, false);
    p->setVisible(true);
    app->step();
    inside->requestFocus();
    // Listening starts after the focus request, so the log begins with the key's own two events.
    rec->listen(inside->eventNode(), "key");
    Ref<Recorder> pointer = makeRef<Recorder>();
    pointer->listen(b->comp()->mouseNode(), "mouse");
    run("key x");
    EXPECT_EQ(rec->joined(), "key:0 key:1");
    move(at(b->comp()));
    EXPECT_EQ(pointer->joined(), "");
    // A press outside hides it first; the parent then takes the press as usual.
    run("clicktext Behind");
    EXPECT_FALSE(p->isVisible());
    EXPECT_FALSE(parent->isRouted());
    EXPECT_EQ(rec->joined(), "key:0 key:1 click:2");
    EXPECT_NE(pointer->joined(), "");
    // Withholding the mouse alone: the keys go back to the parent.
    Ref<Popup> mouseOnly = popup(parent, false, true);
    mouseOnly->setSize(50, 20);
    // Showing it is enough to withhold the mouse, so this pop-up is never placed.
    mouseOnly->setVisible(true);
    b->comp()->requestFocus();
    Ref<Recorder> parentKeys = makeRef<Recorder>();
    parentKeys->listen(b->comp()->eventNode(), "parent");
    run("key x");
    EXPECT_EQ(parentKeys->joined(), "parent:0 parent:1");
    // The parent counts as routed while its mouse is withheld, even though it receives its own
    // keys.
    EXPECT_TRUE(parent->isRouted());
    mouseOnly->setVisible(false);
    EXPECT_FALSE(parent->isRouted());
}

TEST_F(Popups, ToolTipAfterTheHoverDelay) {
    Ref<Frame> f = frame(0, 0, 640, 480);
    f->content()->setLayout(nullptr);
    Ref<Comp> owner = Comp::create();
    f->content()->add(owner);
    owner->setBounds(Point(250, 150), Dim(100, 100));
    Ref<ToolTip> tip = ToolTip::create(owner, String::create("Copies every sector"));
    app->step();
    // Leaving before the delay shows nothing.
    move(Point(300, 200));
    // 900 and the 500 below add up to more than the delay, so a wait that leaving had not
    // cancelled would show a tip.
    run("wait 900");
    move(Point(10, 10));
    run("wait 500");
    EXPECT_FALSE(tipFrame());
    // Resting there for the delay shows the tip below the pointer.
    move(Point(300, 200));
    // The two waits pin the delay to exactly 1000: nothing at 999, the tip one later.
    run("wait 999");
    EXPECT_FALSE(tipFrame());
    run("wait 1");
    Ref<Frame> shown = tipFrame();
    ASSERT_TRUE(shown);
    // The tip keeps the pointer's x and starts 17 pixels below it.
    EXPECT_EQ(shown->position(), Point(300, 217));
    ASSERT_TRUE(run("waitfor Copies every sector 60000"));
    EXPECT_EQ(wm->screen()->pixel(302, 219) & 0xFFFFFF, 0xFFFFE1u);
    // The tip's corner is its black border; the pixel two in from it, checked above, is the
    // background.
    EXPECT_EQ(wm->screen()->pixel(300, 217) & 0xFFFFFF, 0u);
    EXPECT_TRUE(f->isActive());
    // Leaving closes it.
    move(Point(10, 10));
    EXPECT_FALSE(tipFrame());
    // A press while waiting stops it until the pointer comes again.
    move(Point(300, 200));
    run("wait 500");
    press(true);
    press(false);
    run("wait 2000");
    EXPECT_FALSE(tipFrame());
    // The pointer has to leave and enter again, because resting on the owner after a press starts
    // no new wait.
    move(Point(10, 10));
    move(Point(300, 200));
    run("wait 1000");
    EXPECT_TRUE(tipFrame());
    // Near the screen's corner it is pushed back inside.
    move(Point(10, 10));
    owner->setBounds(Point(500, 380), Dim(139, 99));
    app->step();
    // At 17 below the pointer the tip would start at y 487, past the last row, so its right and
    // bottom edges are moved to 639 and 479.
    move(Point(630, 470));
    run("wait 1000");
    ASSERT_TRUE(tipFrame());
    Rect r = tipFrame()->screenRect();
    EXPECT_EQ(r.x2, 639);
    EXPECT_EQ(r.y2, 479);
    move(Point(10, 10));
}
