#include "WidgetKit.h"
#include "widgets/DropDown.h"
#include "widgets/ThemeState.h"
#include "widgets/CompTheme.h"
#include "widgets/WindowCompThemeMan.h"
#include "widgets/Button.h"
#include "platform/inputcodes/KeyCodes.h"
#include "widgets/ImageButton.h"

namespace {
class Buttons : public WidgetTest {
protected:
    // A push button with a text, in a frame at (100, 100), with a recorder on its four nodes.
    Ref<Button> pushButton() {
        Ref<Frame> f = frame(100, 100, 200, 60);
        Ref<Button> b = Button::create();
        label = Text::make("Push");
        b->comp()->add(label->c);
        f->content()->add(b);
        listen(b);
        app->step();
        return b;
    }
    void listen(const Ref<ButtonInt>& b) {
        rec->listen(b->pressNode(), "press");
        rec->listen(b->releaseNode(), "release");
        rec->listen(b->clickNode(), "click");
        rec->listen(b->actionNode(), "action");
    }
    Ref<Text> label;
    Ref<Recorder> rec = makeRef<Recorder>();
};
}  // namespace

TEST_F(Buttons, DragOutAndBackThenReleaseInside) {
    Ref<Button> b = pushButton();
    Ref<Event> action(new ActionEv(9, nullptr));
    b->setAction(action);
    Ref<Comp> c = b->comp();
    Dim d = c->size();
    move(at(c));
    press(true);
    EXPECT_TRUE(b->isPressed());
    EXPECT_TRUE(c->hasFocus());
    move(at(c, s32(d.w) + 20, 2));  // out
    EXPECT_FALSE(b->isPressed());
    move(at(c, 3, 3));  // back in
    EXPECT_TRUE(b->isPressed());
    press(false);
    EXPECT_EQ(rec->joined(), "press:0 release:1 press:0 release:1 click:2 action:9");
    EXPECT_EQ(rec->events.back(), action);  // the very event object
    // Every ButtonEv names the button itself.
    Ref<ButtonEv> ev = ButtonEv::cast(rec->events[0]);
    ASSERT_TRUE(ev);
    EXPECT_EQ(ev->button().get(), static_cast<ButtonInt*>(b.get()));
}

TEST_F(Buttons, ReleaseOutsideWithoutDragPostsNoClick) {
    Ref<Button> b = pushButton();
    Ref<Comp> c = b->comp();
    move(at(c));
    press(true);
    // Straight to a release outside, with no drag reported in between.
    c->mouseNode()->post(Ref<Event>(new MouseEv(MouseEv::RELEASED, Point(-5, -5), 0)));
    wm->button(0, false);
    app->step();
    EXPECT_EQ(rec->joined(), "press:0 release:1");
    rec->clear();
    // A release without a press posts nothing.
    press(false);
    EXPECT_EQ(rec->joined(), "");
    // A plain click posts 0, 1, 2.
    click(at(c));
    EXPECT_EQ(rec->joined(), "press:0 release:1 click:2");
}

TEST_F(Buttons, SpaceActsLikeTheMouseOtherKeysPass) {
    Ref<Button> b = pushButton();
    b->comp()->requestFocus();
    ASSERT_TRUE(run("key Space"));
    EXPECT_EQ(rec->joined(), "press:0 release:1 click:2");
    rec->clear();
    ASSERT_TRUE(run("key Enter\nkey a"));
    EXPECT_EQ(rec->joined(), "");
    // Disabled: neither keys nor the mouse press it.
    b->comp()->setEnabled(false);
    app->step();
    ASSERT_TRUE(run("key Space"));
    click(at(b->comp()));
    EXPECT_EQ(rec->joined(), "");
    EXPECT_FALSE(b->isPressed());
}

TEST_F(Buttons, LosingTheFocusEndsAPressSilently) {
    Ref<Button> b = pushButton();
    Ref<Button> other = Button::create();
    frames[0]->content()->add(other);
    app->step();
    b->comp()->requestFocus();
    wm->key(Key::SPACE, ' ', true);
    app->step();
    EXPECT_TRUE(b->isPressed());
    other->comp()->requestFocus();
    EXPECT_FALSE(b->isPressed());
    wm->key(Key::SPACE, ' ', false);
    app->step();
    EXPECT_EQ(rec->joined(), "press:0");
}

TEST_F(Buttons, FactoriesPartsAndBorders) {
    struct Part : CompTheme {
        Dim size() override { return Dim(10, 10); }
        void borders(u32& l, u32& r, u32& t, u32& b) override { l = 1, r = 2, t = 3, b = 4; }
        void paint(const Ref<Graphics>& g, const Ref<ThemeState>& s) override {
            g->fillRect(Rect(s->origin, s->size), 0xFF00FF);
        }
    };
    Ref<CompTheme> part(new Part());
    u32 l, t, r, b;
    Button::create(part)->comp()->insets(l, t, r, b);
    EXPECT_EQ(std::vector<u32>({l, t, r, b}), std::vector<u32>({1, 3, 2, 4}));
    Button::create(part, true)->comp()->insets(l, t, r, b);
    EXPECT_EQ(l + t + r + b, 0u);
    // A null part is the theme's button.
    u32 l2, t2, r2, b2;
    Button::create(nullptr)->comp()->insets(l, t, r, b);
    Button::create()->comp()->insets(l2, t2, r2, b2);
    EXPECT_EQ(std::vector<u32>({l, t, r, b}), std::vector<u32>({l2, t2, r2, b2}));
    EXPECT_GT(l2, 0u);
    // Bare: nothing painted, the frame's background shows.
    Ref<Frame> f = frame(100, 100, 100, 40);
    Ref<Button> bare = Button::create(part, true), painted = Button::create(part);
    f->content()->add(bare);
    f->content()->add(painted);
    Ref<Text> tx1 = Text::make("bare"), tx2 = Text::make("painted");
    bare->comp()->add(tx1->c);
    painted->comp()->add(tx2->c);
    app->step();
    ASSERT_GT(bare->comp()->size().w, 0u);
    EXPECT_EQ(wm->screen()->pixel(at(bare->comp(), 0, 0).x, at(bare->comp(), 0, 0).y) & 0xFFFFFF, 0xD4D0C8u);
    EXPECT_EQ(wm->screen()->pixel(at(painted->comp(), 0, 0).x, at(painted->comp(), 0, 0).y) & 0xFFFFFF, 0xFF00FFu);
}

TEST_F(Buttons, ADeadSourceNamesNoButton) {
    Ref<Button> b = pushButton();
    {
        Ref<Button> src = Button::create();
        b->setSource(src);
        click(at(b->comp()));
        ASSERT_EQ(rec->events.size(), 3u);
        EXPECT_EQ(ButtonEv::cast(rec->events[0])->button().get(), static_cast<ButtonInt*>(src.get()));
        rec->clear();
    }
    click(at(b->comp()));
    ASSERT_EQ(rec->events.size(), 3u);
    EXPECT_FALSE(ButtonEv::cast(rec->events[2])->button());
}

TEST_F(Buttons, ThemableButtonTakesOnlyTheMouse) {
    Ref<Frame> f = frame(100, 100, 100, 40);
    Ref<ButtonInt> dd = DropDown::create();
    f->content()->add(dd);
    dd->comp()->setSizePolicy(0, 0);
    listen(dd);
    app->step();
    EXPECT_EQ(dd->comp()->className()->str(), "ThemableButton");
    EXPECT_EQ(dd->comp()->size(), WindowCompThemeMan::part(ThemePart::DROP_DOWN)->size());
    dd->comp()->requestFocus();  // not focusable: only a click gives it the focus
    ASSERT_TRUE(run("key Space"));
    EXPECT_EQ(rec->joined(), "");
    // A click, then a drag out and back; the edges count as inside.
    click(at(dd->comp()));
    EXPECT_EQ(rec->joined(), "press:0 release:1 click:2");
    rec->clear();
    Ref<Comp> c = dd->comp();
    move(at(c));
    press(true);
    move(at(c, s32(c->size().w), 0));  // on the far edge: inside
    EXPECT_TRUE(dd->isPressed());
    move(at(c, s32(c->size().w) + 1, 0));
    EXPECT_FALSE(dd->isPressed());
    press(false);
    EXPECT_EQ(rec->joined(), "press:0 release:1");
    EXPECT_EQ(ButtonEv::cast(rec->events[0])->button(), dd);
}

TEST_F(Buttons, ImageButtonFacesFollowTheMask) {
    auto picture = [](u32 colour) { return Image::create(12, 12, 0xFF000000 | colour); };
    Ref<Frame> f = frame(100, 100, 100, 40);
    // Mask 1: the first picture normally, the second while pressed.
    Ref<ImageButton> ib = ImageButton::create({picture(0xFF0000), picture(0x00FF00)}, 1);
    // Mask 3 with two pictures: faces for 0 and 1 only.
    Ref<ImageButton> three = ImageButton::create({picture(0x0000FF), picture(0xFFFF00)}, 3);
    f->content()->add(ib);
    f->content()->add(three);
    ib->comp()->setSizePolicy(0, 0);
    three->comp()->setSizePolicy(0, 0);
    listen(ib);
    app->step();
    EXPECT_EQ(ib->comp()->size(), Dim(12, 12));
    Point p = at(ib->comp());
    auto colourAt = [&](const Point& q) { return wm->screen()->pixel(q.x, q.y) & 0xFFFFFF; };
    move(p);  // hover does not change it
    EXPECT_EQ(colourAt(p), 0xFF0000u);
    press(true);
    EXPECT_EQ(colourAt(p), 0x00FF00u);
    press(false);
    EXPECT_EQ(colourAt(p), 0xFF0000u);
    EXPECT_EQ(rec->joined(), "press:0 release:1 click:2");
    // Focused (bit 1) with mask 3 and no face for it: nothing is drawn there.
    Point q = at(three->comp());
    EXPECT_EQ(colourAt(q), 0x0000FFu);
    three->comp()->requestFocus();
    app->step();
    EXPECT_EQ(colourAt(q), 0xD4D0C8u);
    // A key-up of Space posts even without a key-down.
    rec->clear();
    ib->comp()->requestFocus();
    wm->key(Key::SPACE, ' ', false);
    app->step();
    EXPECT_EQ(rec->joined(), "release:1 click:2");
}
