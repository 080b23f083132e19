/*
 * Drives check buttons, radio buttons and radio groups with clicks, keys and direct calls, then
 * compares the posted events and the pixels on the headless screen. A Recorder turns events into
 * "name:id" strings in order of arrival; for both kinds of button id 0 means switched on and id 1
 * switched off. The recorder keeps adding up, so a test clears it before each stage that expects a
 * fresh list. Tests that click or read pixels need a frame and a step of the app first, while
 * those on group membership work on buttons without any frame.
 */
#include "WidgetKit.h"
#include "widgets/RadioButton.h"
#include "widgets/RadioGroup.h"
#include "widgets/CheckButton.h"
#include "platform/inputcodes/KeyCodes.h"

namespace {
class Toggles : public WidgetTest {
protected:
    Ref<Recorder> rec = makeRef<Recorder>();
    // Keeps the labels alive for the whole test, since text() hands out just their component.
    std::vector<Ref<Text>> texts;
    Ref<ContainerInt> text(const char* t) {
        texts.push_back(Text::make(t));
        return texts.back()->c;
    }
};
}  // namespace

TEST_F(Toggles, CheckButtonTogglesOnClicksAndSpace) {
    Ref<Frame> f = frame(100, 100, 200, 40);
    Ref<CheckButton> cb = CheckButton::create(text("Verify"), true);
    f->content()->add(cb);
    rec->listen(cb->eventNode(), "check");
    app->step();
    EXPECT_TRUE(cb->isChecked());
    EXPECT_EQ(rec->joined(), "");  // created checked: nothing posted
    // The box comes first in the row, the content after it.
    ASSERT_EQ(cb->comp()->childCount(), 2u);
    EXPECT_EQ(cb->comp()->child(0)->className()->str(), "ThemableComp");
    EXPECT_LT(cb->comp()->child(0)->pos().x, cb->comp()->child(1)->pos().x);
    run("clicktext Verify");
    run("clicktext Verify");
    // It starts checked, so the first click switches it off (1) and the second on again (0).
    EXPECT_EQ(rec->joined(), "check:1 check:0");
    EXPECT_TRUE(cb->comp()->hasFocus());
    Ref<CheckButtonEv> ev = CheckButtonEv::cast(rec->events[0]);
    ASSERT_TRUE(ev);
    // No setSource() was called: a check button names itself in its events, unlike a radio button.
    EXPECT_EQ(ev->button().get(), static_cast<CheckButtonInt*>(cb.get()));
    rec->clear();
    cb->setChecked(true);  // already
    EXPECT_EQ(rec->joined(), "");
    run("key Space");  // one toggle per key-down
    EXPECT_EQ(rec->joined(), "check:1");
    rec->clear();
    cb->comp()->setEnabled(false);
    app->step();
    run("clicktext Verify\nkey Space");
    EXPECT_EQ(rec->joined(), "");
    // Still off from the Space above, so neither the click nor the key got through.
    EXPECT_FALSE(cb->isChecked());
}

// Each state is switched on, compared with the plain look, then switched off and compared again.
// Without the way back, a leftover state could hide that the next one changes nothing.
TEST_F(Toggles, StateChangesReachTheBoxAtOnce) {
    Ref<Frame> f = frame(100, 100, 200, 40);
    Ref<CheckButton> cb = CheckButton::create(text("Box"), false);
    Ref<RadioButton> rb = RadioButton::create(text("Circle"));
    f->content()->add(cb);
    f->content()->add(rb);
    app->step();
    // The box's pixels on the screen.
    auto look = [&](const Ref<Comp>& box) {
        // Stepping first lets a pending repaint reach the screen before its pixels are read.
        app->step();
        std::vector<u32> px;
        Point o = at(box, 0, 0);
        for (u32 y = 0; y < box->size().h; ++y)
            for (u32 x = 0; x < box->size().w; ++x) px.push_back(wm->screen()->pixel(o.x + s32(x), o.y + s32(y)));
        return px;
    };
    auto toggle = [&](const Ref<Comp>& c, bool on) {
        if (c == cb->comp()) cb->setChecked(on);
        else rb->setSelected(on);
    };
    // The same checks run on both widgets; toggle() tells them apart by their component.
    for (Ref<Comp> c : {cb->comp(), rb->comp()}) {
        Ref<Comp> box = c->child(0);
        std::vector<u32> plain = look(box);
        c->requestFocus();
        EXPECT_NE(look(box), plain);
        frames[0]->setFocus(nullptr);
        EXPECT_EQ(look(box), plain);
        move(at(c, s32(c->size().w) - 2, 3));  // hovering over the text lights the box
        EXPECT_NE(look(box), plain);
        // Outside the frame, which starts at (100, 100), so the hover ends.
        move(Point(5, 5));
        EXPECT_EQ(look(box), plain);
        c->setEnabled(false);
        EXPECT_NE(look(box), plain);
        c->setEnabled(true);
        EXPECT_EQ(look(box), plain);
        toggle(c, true);
        EXPECT_NE(look(box), plain);
        toggle(c, false);
        EXPECT_EQ(look(box), plain);
    }
}

TEST_F(Toggles, RadioGroupKeepsOneSelected) {
    Ref<Frame> f = frame(50, 100, 400, 40);
    RadioGroup group;
    Ref<Recorder> groupRec = makeRef<Recorder>();
    groupRec->listen(group.eventNode(), "group");
    Ref<RadioButton> r[3];
    const char* names[] = {"One", "Two", "Three"};
    for (int i = 0; i < 3; ++i) {
        r[i] = RadioButton::create(text(names[i]));
        // Needed for the check of button() below: a radio button's events name no button until a
        // source is set.
        r[i]->setSource(r[i]);
        f->content()->add(r[i]);
        rec->listen(r[i]->eventNode(), names[i]);  // before the group, to see the order of posting
        group.ins(r[i]);
    }
    app->step();
    EXPECT_EQ(rec->joined(), "One:0");  // the first one inserted is selected
    rec->clear();
    EXPECT_TRUE(r[0]->isSelected());
    EXPECT_FALSE(r[1]->isSelected());
    EXPECT_EQ(group.selectedAt(), 0u);
    run("clicktext Three");
    // The newly selected button posts first; the group then deselects the old one in response.
    EXPECT_EQ(rec->joined(), "Three:0 One:1");
    EXPECT_EQ(group.selectedAt(), 2u);
    // A click changes the group's selection without a group event. That event comes from
    // selectedAt(index).
    EXPECT_EQ(groupRec->joined(), "");
    EXPECT_EQ(RadioButtonEv::cast(rec->events[0])->button().get(), static_cast<RadioButtonInt*>(r[2].get()));
    // A click on the selected one changes nothing.
    rec->clear();
    run("clicktext Three");
    EXPECT_EQ(rec->joined(), "");
    // Choosing by index posts one group event; the same index again nothing.
    group.selectedAt(1);
    EXPECT_EQ(rec->joined(), "Two:0 Three:1");
    EXPECT_EQ(groupRec->joined(), "group:0");
    Ref<Event> gev = groupRec->events[0];
    EXPECT_EQ(static_cast<RadioGroupEv*>(gev.get())->group().get(), &group);
    EXPECT_EQ(static_cast<RadioGroupEv*>(gev.get())->button().get(), static_cast<RadioButtonInt*>(r[1].get()));
    group.selectedAt(1);
    // Only 0 to 2 are valid here. An index past the end is ignored and posts nothing, like the
    // repeated one before it.
    group.selectedAt(7);
    EXPECT_EQ(groupRec->joined(), "group:0");
    // Space on a focused one selects it on key-down.
    rec->clear();
    r[0]->comp()->requestFocus();
    // Key-down and key-up are sent separately to show that the selection happens on the first and
    // the second adds nothing.
    wm->key(Key::SPACE, ' ', true);
    app->step();
    EXPECT_EQ(rec->joined(), "One:0 Two:1");
    wm->key(Key::SPACE, ' ', false);
    app->step();
    EXPECT_EQ(rec->joined(), "One:0 Two:1");
    // A copy is the same group.
    RadioGroup copy(group);
    // Index 0 is the choice Space made through the original group, so the copy shares its state.
    EXPECT_EQ(copy.selectedAt(), 0u);
}

// Follows the selection as members leave. Indexes close up after each removal: with b gone from a,
// b, c, the group holds a at 0 and c at 1.
TEST_F(Toggles, RemovingMembers) {
    RadioGroup group;
    Ref<RadioButton> a = RadioButton::create(nullptr), b = RadioButton::create(nullptr),
                     c = RadioButton::create(nullptr);
    // The first insertion selects a, so the call to selectedAt(1) below is a real change.
    group.ins(a);
    group.ins(b);
    group.ins(c);
    group.selectedAt(1);
    // Not a member: the selection stays.
    Ref<RadioButton> stranger = RadioButton::create(nullptr);
    group.del(stranger);
    EXPECT_EQ(group.selectedAt(), 1u);
    group.del(b);                  // the selected one: the first of the rest follows
    EXPECT_TRUE(b->isSelected());  // keeps its own flag
    EXPECT_TRUE(a->isSelected());
    EXPECT_EQ(group.selectedAt(), 0u);
    // A removed button no longer moves the group.
    b->setSelected(false);
    // Switched off first because selecting an already selected button changes nothing and would
    // prove nothing here.
    b->setSelected(true);
    EXPECT_TRUE(a->isSelected());
    group.del(a);
    EXPECT_TRUE(c->isSelected());
    // c has moved down to index 0 as the only member left.
    EXPECT_EQ(group.selectedAt(), 0u);
    group.del(c);
    // An empty group has no selection and reports ALL_ONES32, not 0, which would be a valid index.
    EXPECT_EQ(group.selectedAt(), ALL_ONES32);
    // The group no longer holds them.
    EXPECT_EQ(c->refCount(), 1u);
}

TEST_F(Toggles, RadioEventsWithoutSourceNameNoButton) {
    Ref<RadioButton> r = RadioButton::create(nullptr);
    rec->listen(r->eventNode(), "r");
    r->setSelected(true);
    // The event is still posted without a source; only its button is null.
    ASSERT_EQ(rec->events.size(), 1u);
    EXPECT_FALSE(RadioButtonEv::cast(rec->events[0])->button());
}
