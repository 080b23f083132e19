/*
 * Drives dialogs and compound widgets with simulated input and checks their events, geometry and
 * pixels on a screen of 640 by 480. The fixture builds a standard three-button dialog and joins it
 * to one shared handler, which records the number and sender of an answer and, unless told
 * otherwise, hides the dialog that sent it. A test shows a dialog, usually steps the application
 * so that it is laid out and drawn, then sends input and compares the record. The record is not
 * cleared within a test, so later expectations include the earlier answers.
 */
#include "widgets/compound/StdDialog.h"
#include "widgets/RadioButton.h"
#include "widgets/RadioGroup.h"
#include "widgets/CheckButton.h"
#include "widgets/Button.h"
#include "widgets/compound/TextCell.h"
#include "widgets/compound/TextCheckButton.h"
#include "widgets/compound/TextRadioButton.h"
#include "widgets/tests/WidgetKit.h"

namespace {
// Answers as the program's dialogs are answered: note the number, hide the dialog.
struct Answers : EventHdlr {
    std::vector<u32> ids;
    // Bare addresses, good for comparing identity; they keep no dialog alive.
    std::vector<Object*> from;
    bool hide = true;
    void event(const Ref<EventNode>&, const Ref<Event>& ev) override {
        Ref<DialogEv> d = DialogEv::cast(ev);
        if (!d) return;
        ids.push_back(d->id());
        from.push_back(d->dialog().get());
        if (!hide) return;
        // The event's dialog is matched by address to find the StdDialog to hide; one that is not
        // in the list stays open.
        for (Ref<StdDialog>& s : dialogs)
            if (static_cast<Object*>(s.get()) == d->dialog().get()) s->hide();
    }
    // Strong references, added by question(); a test of a dialog's lifetime has to clear them
    // first.
    std::vector<Ref<StdDialog>> dialogs;
};

class StdDialogs : public WidgetTest {
protected:
    // The buttons answer 1, 2 and 3 in the order they are added; closing the dialog without one
    // answers 0.
    Ref<StdDialog> question(const Ref<Frame>& parent, u32 kind = 5) {
        Ref<StdDialog> d = StdDialog::create(parent, String::create("Cancel the copy?"), kind);
        d->set(StdDialog::QUESTION);
        d->addText(String::create("The copy is paused."), WinFont::create("dpl_b7.fnt"));
        d->addText(String::create("Stopping now leaves the target unusable."));
        d->addText(String::create(""));
        d->addButton(String::create("Continue"));
        d->addButton(String::create("Stop"));
        d->addButton(String::create("Later"));
        answers->dialogs.push_back(d);
        d->eventNode()->add(answers);
        return d;
    }
    // The smallest red value in the component, as a measure of its darkest ink.
    u32 darkest(const Ref<Comp>& c) {
        // Starts at the lightest value, which is also the result for a null component.
        u32 low = 0xFF;
        for (u32 x = 0; c && x < c->size().w; ++x)
            for (u32 y = 0; y < c->size().h; ++y)
                low = std::min<u32>(
                    low, Color::red(wm->screen()->pixel(c->screenPos().x + s32(x), c->screenPos().y + s32(y))));
        return low;
    }
    // A point in the close control, 8 pixels in from the right edge and 7 down: a frame at x 100
    // and 300 wide gives x 392. Ask for it once the dialog has its final size.
    Point closeBox(const Ref<StdDialog>& d) {
        Ref<Frame> f = d->frame();
        return f->position().add(Point(s32(f->size().w) - 8, 7));
    }
    Ref<Answers> answers = makeRef<Answers>();
};
}  // namespace

TEST_F(StdDialogs, AnsweredByEachButton) {
    Ref<Frame> parent = frame(0, 0, 640, 480);
    Ref<StdDialog> d = question(parent);
    const char* buttons[] = {"Continue", "Stop", "Later"};
    // One dialog is shown three times; n is the answer expected, so its label stands at n - 1.
    for (u32 n = 1; n <= 3; ++n) {
        d->show();
        app->step();
        EXPECT_TRUE(parent->isBlocked());
        run(std::string("clicktext ") + buttons[n - 1]);
        EXPECT_FALSE(d->isShown());
        EXPECT_FALSE(parent->isBlocked());
    }
    EXPECT_EQ(answers->ids, std::vector<u32>({1, 2, 3}));
    for (Object* o : answers->from) EXPECT_EQ(o, static_cast<Object*>(d.get()));
    // The dialog leaves hiding to its owner: an answer that keeps it open keeps it.
    answers->hide = false;
    d->show();
    run("clicktext Stop");
    EXPECT_TRUE(d->isShown());
    d->hide();
}

TEST_F(StdDialogs, ClosedWithoutAButtonAnswersZeroOnce) {
    Ref<Frame> parent = frame(0, 0, 640, 480);
    Ref<StdDialog> d = question(parent);
    d->show();
    app->step();
    Point box = closeBox(d);
    click(box);
    EXPECT_EQ(answers->ids, std::vector<u32>({0}));
    EXPECT_FALSE(d->isShown());
    EXPECT_FALSE(d->frame()->isVisible());
    // The dialog is hidden by now, so neither a click on the same spot nor a close request may add
    // a second answer.
    click(box);
    d->frame()->requestClose();
    EXPECT_EQ(answers->ids, std::vector<u32>({0}));
    // Esc, wherever the focus is; an owner that does not hide it gets one answer all the same.
    answers->hide = false;
    d->show();
    app->step();
    run("key Esc");
    run("key Esc");
    // The first Esc added the second 0. Unlike a button, it also hid the dialog although the owner
    // did not, so the next Esc found nothing to answer.
    EXPECT_EQ(answers->ids, std::vector<u32>({0, 0}));
    EXPECT_FALSE(d->isShown());
    EXPECT_FALSE(parent->isBlocked());
    // Kind 1: modal, no close control.
    Ref<StdDialog> report = StdDialog::create(parent, String::create("Report"), 1);
    EXPECT_EQ(report->frame()->flags() & Frame::CLOSE_BOX, 0u);
    EXPECT_NE(d->frame()->flags() & Frame::CLOSE_BOX, 0u);
}

TEST_F(StdDialogs, CentredOnItsParentAndKeptOnTheScreen) {
    Ref<Frame> parent = frame(100, 50, 400, 300);
    Ref<StdDialog> d = question(parent);
    d->show();
    app->step();
    Dim size = d->frame()->size();
    Dim pref = d->frame()->content()->requestSize(1);
    // The border adds one pixel on each side and the title bar its height: content of 200 by 100
    // makes a frame of 202 by 102 + TITLE_HEIGHT.
    EXPECT_EQ(size, Dim(pref.w + 2, pref.h + 2 + Frame::TITLE_HEIGHT));
    // The size is cast to signed so that a dialog larger than its parent would give a negative
    // offset, not a wrapped one. With a width of 200, x is 100 + (400 - 200) / 2 = 200.
    EXPECT_EQ(d->frame()->position(), Point(100 + (400 - s32(size.w)) / 2, 50 + (300 - s32(size.h)) / 2));
    d->hide();
    // The middle of this parent is at 620, 460, so a centred dialog would run off the screen; it
    // is pushed back until its last pixel is 639, 479.
    Ref<Frame> corner = frame(600, 440, 40, 40);
    Ref<StdDialog> e = question(corner);
    e->show();
    // Read without a step: show() itself places the dialog.
    Rect r = e->frame()->screenRect();
    EXPECT_EQ(r.x2, 639);
    EXPECT_EQ(r.y2, 479);
    e->hide();
    // Without a parent: the middle of the screen.
    Ref<StdDialog> free = question(nullptr);
    free->show();
    // The size of the first dialog serves here too, as question() gives both the same texts and
    // buttons.
    EXPECT_EQ(free->frame()->position(), Point((640 - s32(size.w)) / 2, (480 - s32(size.h)) / 2));
    free->hide();
}

TEST_F(StdDialogs, AShownDialogOutlivesItsOwnersReference) {
    Ref<Frame> parent = frame(0, 0, 640, 480);
    WeakRef<StdDialog> weak;
    {
        Ref<StdDialog> d = question(parent);
        weak = WeakRef<StdDialog>(d);
        d->show();
        // With the handler's list emptied and d going out of scope, just the dialog's being shown
        // keeps it alive.
        answers->dialogs.clear();
    }
    app->step();
    ASSERT_TRUE(weak.get());
    answers->hide = false;
    run("clicktext Stop");
    EXPECT_EQ(answers->ids, std::vector<u32>({2}));
    weak.get()->hide();
    // Hiding gave up the last reference, so the object is gone at once, with no step needed.
    EXPECT_FALSE(weak.get());
}

TEST_F(StdDialogs, IconsTextsAndButtons) {
    struct Case {
        u32 set;
        u32 colour;  // at the icon's middle row, left of its sign
    } cases[] = {{StdDialog::QUESTION, 0x2F6FC0}, {StdDialog::INFORMATION, 0x2F6FC0}, {StdDialog::WARNING, 0xE8A800}};
    Ref<Frame> parent = frame(0, 0, 640, 480);
    for (const Case& c : cases) {
        Ref<StdDialog> d = StdDialog::create(parent, String::create("Notice"), 5);
        d->set(c.set);
        d->addText(String::create("Header line"), WinFont::create("dpl_b7.fnt"), 0xC00000);
        d->addButton(String::create("OK"));
        d->show();
        app->step();
        Point inner = d->frame()->position().add(d->frame()->contentRect().pos());
        // Goes 12 pixels past the margin, then 8 across and 24 down into the icon; the mask leaves
        // the three colour bytes.
        EXPECT_EQ(wm->screen()->pixel(inner.x + 12 + 8, inner.y + 12 + 24) & 0xFFFFFF, c.colour) << c.set;
        ASSERT_TRUE(driver->findText("Header line"));
        Ref<Comp> ok = driver->findText("OK");
        ASSERT_TRUE(ok);
        // The text found belongs to the label, and its parent is the button: it keeps the minimum
        // width however short its text, and the first button has the focus from the start.
        EXPECT_GE(ok->parent()->size().w, StdDialog::BUTTON_WIDTH);
        EXPECT_TRUE(ok->parent()->hasFocus());
        d->hide();
    }
    // Without set, or with another number, no icon: the text starts at the margin.
    Ref<StdDialog> plain = StdDialog::create(parent, String::create("Notice"), 5);
    plain->set(9);
    plain->addText(String::create("Only text"));
    plain->show();
    app->step();
    Ref<Comp> t = driver->findText("Only text");
    ASSERT_TRUE(t);
    EXPECT_EQ(t->screenPos().x - plain->frame()->position().x, 1 + 12);
    plain->hide();
}

TEST_F(StdDialogs, TextButtonsNameThemselves) {
    Ref<Frame> f = frame(0, 0, 640, 480, false);
    Ref<TextButton> b = TextButton::create(String::create("Next >"));
    Ref<TextCheckButton> check = TextCheckButton::create(String::create("Verify"), false, 0x000000, 0x808080);
    Ref<TextRadioButton> r1 = TextRadioButton::create(String::create("Keep"), 0);
    Ref<TextRadioButton> r2 = TextRadioButton::create(String::create("Spread"), 1);
    // The element type is spelled out because the braces mix three widget types, from which none
    // could be deduced.
    for (const Ref<ContainerInt>& w : std::vector<Ref<ContainerInt>>{b, check, r1, r2}) {
        w->comp()->setSizePolicy(0, 0);
        f->content()->add(w);
    }
    RadioGroup group;
    group.ins(r1);
    group.ins(r2);
    Ref<Recorder> rec = makeRef<Recorder>();
    rec->listen(b->eventNode(), "button");
    rec->listen(check->eventNode(), "check");
    // Only the second radio button is recorded, so the first one's events do not show up in the
    // record.
    rec->listen(r2->eventNode(), "radio");
    app->step();
    run("clicktext Next >\nclicktext Verify\nclicktext Spread");
    EXPECT_EQ(rec->joined(), "button:2 check:0 radio:0");
    // The event has to name the compound widget its owner holds, not the plain button inside it.
    EXPECT_EQ(ButtonEv::cast(rec->events[0])->button().get(), static_cast<ButtonInt*>(b.get()));
    EXPECT_EQ(CheckButtonEv::cast(rec->events[1])->button().get(), static_cast<CheckButtonInt*>(check.get()));
    EXPECT_EQ(RadioButtonEv::cast(rec->events[2])->button().get(), static_cast<RadioButtonInt*>(r2.get()));
    EXPECT_TRUE(check->isChecked());
    EXPECT_EQ(group.selectedAt(), 1u);
    EXPECT_FALSE(r1->isSelected());
    EXPECT_EQ(r2->value(), 1u);
    check->setChecked(false);
    // A change made by the program is posted too: 0 stands for checked, 1 for unchecked.
    EXPECT_EQ(rec->joined(), "button:2 check:0 radio:0 check:1");
    // Disabled: the text turns to the grey colour.
    check->comp()->setEnabled(false);
    app->step();
    run("disabled Verify");
    // The darkest ink is the grey one, not black.
    EXPECT_GE(darkest(driver->findText("Verify")), 0x70u);
    check->comp()->setEnabled(true);
    app->step();
    EXPECT_LT(darkest(driver->findText("Verify")), 0x40u);
    b->setText(String::create("Start"));
    app->step();
    EXPECT_TRUE(driver->findText("Start"));
}

TEST_F(StdDialogs, TextCellReadableOnItsBackground) {
    Ref<Frame> f = frame(0, 0, 300, 100);
    Ref<TextCell> cell = TextCell::create();
    cell->setBackground(0x306090);
    cell->setText(String::create("1,234,567"));
    f->content()->add(cell);
    app->step();
    // White text: far lighter than the background's red of 0x30.
    Ref<Comp> c = cell->comp();
    // The reverse of darkest(): starts at 0 and keeps the largest red value.
    u32 lightest = 0;
    for (u32 x = 0; x < c->size().w; ++x)
        for (u32 y = 0; y < c->size().h; ++y)
            lightest = std::max<u32>(
                lightest, Color::red(wm->screen()->pixel(c->screenPos().x + s32(x), c->screenPos().y + s32(y))));
    EXPECT_GT(lightest, 0xA0u);
    cell->setBackground(0xFFFFE1);
    app->step();
    // Until a text colour is set, the cell picks one to suit its background: black on this light
    // one.
    EXPECT_EQ(cell->textColour(), 0u);
    cell->setTextColour(0xFF0000);
    cell->setBackground(0x000000);
    // A colour set by hand stays, even when the background changes afterwards.
    EXPECT_EQ(cell->textColour(), 0xFF0000u);
}
