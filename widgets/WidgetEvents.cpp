/*
 * Implements the events that the widgets send: each carries an id, a type object of its class and
 * references to the widgets it concerns. The type is what a cast goes by, so each class has one of
 * its own, made on first use and shared by its events. Constructors set that type, copies take
 * over id, type and references, and the accessors return the stored references unchanged.
 */
#include "WidgetEvents.h"
#include "RadioButton.h"
#include "RadioGroup.h"
#include "Button.h"
#include "CheckButton.h"
#include "ListField.h"

namespace {
// Each class's type, made on first use and kept until the library goes.
Ref<EvType> typeOnce(Ref<EvType>& slot, const char* name) {
    // The slot is the caller's static variable, so later calls find it filled and return the same
    // object; the name matters only on the first call.
    if (!slot) slot = EvType::create(name);
    return slot;
}
}  // namespace

Ref<EvType> ButtonEv::evType() {
    // One static for each function keeps the types apart; two classes sharing a slot would get the
    // same type, and a cast could not tell their events from each other.
    static Ref<EvType> t;
    return typeOnce(t, "ButtonEvType");
}
Ref<EvType> CheckButtonEv::evType() {
    static Ref<EvType> t;
    return typeOnce(t, "CheckButtonEvType");
}
Ref<EvType> DialogEv::evType() {
    static Ref<EvType> t;
    return typeOnce(t, "DialogEvType");
}
Ref<EvType> ListFieldEv::evType() {
    static Ref<EvType> t;
    return typeOnce(t, "ListFieldEv");
}
Ref<EvType> RadioButtonEv::evType() {
    static Ref<EvType> t;
    return typeOnce(t, "RadioButtonEvType");
}
Ref<EvType> RadioGroupEv::evType() {
    static Ref<EvType> t;
    return typeOnce(t, "RadioGroupEv");
}
Ref<EvType> ScrollBarEv::evType() {
    static Ref<EvType> t;
    return typeOnce(t, "ScrollBarEv");
}

ButtonEv::ButtonEv(u32 id, const Ref<ButtonInt>& button) : Event(id, evType()), btn(button) {}
// Object is default-constructed rather than copied, so the copy starts with base state of its own.
ButtonEv::ButtonEv(const ButtonEv& o) : Object(), Event(o.id(), o.type()), btn(o.btn) {}
// Takes over id, type and button one by one; the Object base is not assigned, as its state belongs
// to the target.
ButtonEv& ButtonEv::operator=(const ButtonEv& o) {
    setId(o.id());
    setType(o.type());
    btn = o.btn;
    return *this;
}
ButtonEv::~ButtonEv() = default;
// Asking for evType() creates the type if needed, so a cast works even before the first ButtonEv
// exists.
Ref<ButtonEv> ButtonEv::cast(const Ref<Event>& ev) { return eventCast<ButtonEv>(ev, evType()); }
Ref<ButtonInt> ButtonEv::button() const { return btn; }

CheckButtonEv::CheckButtonEv(u32 id, const Ref<CheckButtonInt>& button) : Event(id, evType()), btn(button) {}
CheckButtonEv::CheckButtonEv(const CheckButtonEv& o) : Object(), Event(o.id(), o.type()), btn(o.btn) {}
CheckButtonEv& CheckButtonEv::operator=(const CheckButtonEv& o) {
    setId(o.id());
    setType(o.type());
    btn = o.btn;
    return *this;
}
CheckButtonEv::~CheckButtonEv() = default;
Ref<CheckButtonEv> CheckButtonEv::cast(const Ref<Event>& ev) { return eventCast<CheckButtonEv>(ev, evType()); }
Ref<CheckButtonInt> CheckButtonEv::button() const { return btn; }

// Leaves val null, so value() returns null for an event made without one.
DialogEv::DialogEv(const Ref<Object>& dialog, u32 id) : Event(id, evType()), dlg(dialog) {}
DialogEv::DialogEv(const Ref<Object>& dialog, u32 id, const Ref<String>& value)
    : Event(id, evType()), dlg(dialog), val(value) {}
DialogEv::DialogEv(const DialogEv& o) : Object(), Event(o.id(), o.type()), dlg(o.dlg), val(o.val) {}
DialogEv& DialogEv::operator=(const DialogEv& o) {
    setId(o.id());
    setType(o.type());
    dlg = o.dlg;
    val = o.val;
    return *this;
}
DialogEv::~DialogEv() = default;
Ref<DialogEv> DialogEv::cast(const Ref<Event>& ev) { return eventCast<DialogEv>(ev, evType()); }
// Held as a plain Object, so a receiver has to convert it to the dialog class it expects.
Ref<Object> DialogEv::dialog() const { return dlg; }
Ref<String> DialogEv::value() const { return val; }

// Takes no id, so Event is default-constructed and the type is set afterwards; without that the
// cast would not recognise the event.
ListFieldEv::ListFieldEv(const Ref<ListField>& listField) : list(listField) { setType(evType()); }
ListFieldEv::ListFieldEv(const ListFieldEv& o) : Object(), Event(o.id(), o.type()), list(o.list) {}
ListFieldEv& ListFieldEv::operator=(const ListFieldEv& o) {
    setId(o.id());
    setType(o.type());
    list = o.list;
    return *this;
}
ListFieldEv::~ListFieldEv() = default;
Ref<ListFieldEv> ListFieldEv::cast(const Ref<Event>& ev) { return eventCast<ListFieldEv>(ev, evType()); }
Ref<ListField> ListFieldEv::listField() const { return list; }

// The button comes before the id here, the reverse of ButtonEv and CheckButtonEv.
RadioButtonEv::RadioButtonEv(const Ref<RadioButtonInt>& button, u32 id) : Event(id, evType()), btn(button) {}
RadioButtonEv::RadioButtonEv(const RadioButtonEv& o) : Object(), Event(o.id(), o.type()), btn(o.btn) {}
RadioButtonEv& RadioButtonEv::operator=(const RadioButtonEv& o) {
    setId(o.id());
    setType(o.type());
    btn = o.btn;
    return *this;
}
RadioButtonEv::~RadioButtonEv() = default;
Ref<RadioButtonEv> RadioButtonEv::cast(const Ref<Event>& ev) { return eventCast<RadioButtonEv>(ev, evType()); }
Ref<RadioButtonInt> RadioButtonEv::button() const { return btn; }

// Carries the group and a button together; as in ListFieldEv no id is given, so the type has to be
// set in the body.
RadioGroupEv::RadioGroupEv(const Ref<RadioGroup>& group, const Ref<RadioButtonInt>& button) : grp(group), btn(button) {
    setType(evType());
}
RadioGroupEv::RadioGroupEv(const RadioGroupEv& o) : Object(), Event(o.id(), o.type()), grp(o.grp), btn(o.btn) {}
RadioGroupEv& RadioGroupEv::operator=(const RadioGroupEv& o) {
    setId(o.id());
    setType(o.type());
    grp = o.grp;
    btn = o.btn;
    return *this;
}
RadioGroupEv::~RadioGroupEv() = default;
Ref<RadioGroup> RadioGroupEv::group() const { return grp; }
Ref<RadioButtonInt> RadioGroupEv::button() const { return btn; }

// The source is kept as a plain Object, so this event does not depend on the class of its sender.
ScrollBarEv::ScrollBarEv(u32 id, const Ref<Object>& source) : Event(id, evType()), src(source) {}
ScrollBarEv::~ScrollBarEv() = default;
Ref<ScrollBarEv> ScrollBarEv::cast(const Ref<Event>& ev) { return eventCast<ScrollBarEv>(ev, evType()); }
Ref<Object> ScrollBarEv::source() const { return src; }
