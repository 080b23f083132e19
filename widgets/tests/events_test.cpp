/*
 * Checks the event classes that widgets post. The first test covers types: events of one class
 * share a type object, and cast() goes by that object, not by its name. The second covers the
 * constructor arguments and their accessors, the third the references that copied and assigned
 * events hold.
 */
#include <gtest/gtest.h>
#include "widgets/RadioButton.h"
#include "widgets/Button.h"
#include "widgets/CheckButton.h"
#include "widgets/ListField.h"
#include "widgets/RadioGroup.h"
#include "widgets/WidgetEvents.h"

namespace {
// An application's own toggle event, built on the exported constructor.
struct MyToggleEv : CheckButtonEv {
    // Adds no type of its own: the event carries the one set by the base constructor, so
    // CheckButtonEv::cast() accepts it.
    MyToggleEv() : CheckButtonEv(1, nullptr) {}
};
}  // namespace

TEST(WidgetEvents, OneTypePerClassAndCastsByIdentity) {
    // The first use of DialogEv is a cast: its type is made then, and foreign events stay foreign.
    Ref<Event> plain(new Event(3, EvType::create("DialogEvType")));
    // The name matches but the type object is another one, so the cast gives null.
    EXPECT_FALSE(DialogEv::cast(plain));
    EXPECT_FALSE(ButtonEv::cast(nullptr));

    Ref<Event> a(new ButtonEv(0, nullptr)), b(new ButtonEv(2, nullptr));
    EXPECT_EQ(a->type(), b->type());
    EXPECT_EQ(ButtonEv::cast(a).get(), a.get());  // the very object
    EXPECT_EQ(a->type()->name()->str(), "ButtonEvType");

    Ref<Event> check(new CheckButtonEv(0, nullptr));
    EXPECT_FALSE(ButtonEv::cast(check));
    EXPECT_FALSE(CheckButtonEv::cast(a));
    EXPECT_TRUE(CheckButtonEv::cast(Ref<Event>(new MyToggleEv())));

    struct Named {
        Ref<Event> ev;
        const char* name;
    } named[] = {
        {Ref<Event>(new DialogEv(nullptr, 1)), "DialogEvType"},
        {Ref<Event>(new ListFieldEv(nullptr)), "ListFieldEv"},
        {Ref<Event>(new RadioButtonEv(nullptr, 0)), "RadioButtonEvType"},
        {Ref<Event>(new RadioGroupEv(nullptr, nullptr)), "RadioGroupEv"},
        {Ref<Event>(new ScrollBarEv(4, nullptr)), "ScrollBarEv"},
    };
    // The names follow no single pattern, some end in "EvType" and some in "Ev", so each is
    // spelled out.
    for (const Named& n : named) EXPECT_EQ(n.ev->type()->name()->str(), n.name);
    EXPECT_TRUE(DialogEv::cast(named[0].ev));
    EXPECT_TRUE(ListFieldEv::cast(named[1].ev));
    EXPECT_TRUE(RadioButtonEv::cast(named[2].ev));
    EXPECT_FALSE(RadioButtonEv::cast(named[0].ev));
}

TEST(WidgetEvents, ArgumentOrderAndAccessors) {
    Ref<Object> dlg(new Object());
    Ref<String> v = String::create("yes");
    DialogEv two(dlg, 7), three(dlg, 8, v);
    EXPECT_EQ(two.id(), 7u);
    EXPECT_EQ(two.dialog(), dlg);
    EXPECT_FALSE(two.value());
    EXPECT_EQ(three.value(), v);
    Ref<RadioButton> rb = RadioButton::create(nullptr);
    RadioButtonEv r(rb, 1);
    EXPECT_EQ(r.id(), 1u);
    // The cast converts to the interface pointer first, because the address of a base part can
    // differ from that of the whole object.
    EXPECT_EQ(r.button().get(), static_cast<RadioButtonInt*>(rb.get()));
    ListFieldEv l(nullptr);
    // The constructor takes no id, so the event must match a default Event.
    EXPECT_EQ(l.id(), Event().id());  // keeps the initial id
}

TEST(WidgetEvents, CopiesHoldTheirOwnReferences) {
    Ref<Button> b = Button::create();
    Ref<ButtonInt> bi = b;
    // The typed pointer is needed for the copy below; keep owns the object and deletes it when
    // cleared.
    ButtonEv* original = new ButtonEv(2, bi);
    Ref<Event> keep(original);
    ButtonEv copy(*original);
    // Counted after the copy was made, so dropping the original must lower it by exactly one while
    // the copy still holds the button.
    u32 before = b->refCount();
    keep = nullptr;  // the original goes
    EXPECT_EQ(b->refCount(), before - 1);
    EXPECT_EQ(copy.id(), 2u);
    EXPECT_EQ(copy.type(), ButtonEv::evType());
    EXPECT_EQ(copy.button(), bi);
    // Starts with another id and no button, so both values checked below must come from the
    // assignment.
    ButtonEv assigned(0, nullptr);
    assigned = copy;
    EXPECT_EQ(assigned.id(), 2u);
    EXPECT_EQ(assigned.button(), bi);

    Ref<String> v = String::create("v");
    DialogEv d(nullptr, 4, v), dc(d);
    EXPECT_EQ(dc.value(), v);
    EXPECT_EQ(dc.type(), d.type());
}
