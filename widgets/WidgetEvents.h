#pragma once
#include "windowsys/windowing/Event.h"

class ButtonInt;
class CheckButtonInt;
class RadioButtonInt;
class RadioGroup;
class ListField;

// The events the widgets post. Each class has one EvType, made on first use;
// cast compares an event's type with it by identity and hands out the very
// object that was posted (null for another kind or for null).

class ButtonEv : public Event {
public:
    // Ids: 0 pressed, 1 released, 2 clicked.
    ButtonEv(u32 id, const Ref<ButtonInt>& button);
    ButtonEv(const ButtonEv& o);
    ButtonEv& operator=(const ButtonEv& o);
    ~ButtonEv() override;
    static Ref<EvType> evType();
    static Ref<ButtonEv> cast(const Ref<Event>& ev);
    virtual Ref<ButtonInt> button() const;

private:
    Ref<ButtonInt> btn;
};

class CheckButtonEv : public Event {
public:
    // Ids: 0 became checked, 1 became unchecked.
    CheckButtonEv(u32 id, const Ref<CheckButtonInt>& button);
    CheckButtonEv(const CheckButtonEv& o);
    CheckButtonEv& operator=(const CheckButtonEv& o);
    ~CheckButtonEv() override;
    static Ref<EvType> evType();
    static Ref<CheckButtonEv> cast(const Ref<Event>& ev);
    Ref<CheckButtonInt> button() const;

private:
    Ref<CheckButtonInt> btn;
};

class DialogEv : public Event {
public:
    // The id is the number of the dialog button that was pressed.
    DialogEv(const Ref<Object>& dialog, u32 id);
    DialogEv(const Ref<Object>& dialog, u32 id, const Ref<String>& value);
    DialogEv(const DialogEv& o);
    DialogEv& operator=(const DialogEv& o);
    ~DialogEv() override;
    static Ref<EvType> evType();
    static Ref<DialogEv> cast(const Ref<Event>& ev);
    virtual Ref<Object> dialog() const;
    virtual Ref<String> value() const;

private:
    Ref<Object> dlg;
    Ref<String> val;
};

class ListFieldEv : public Event {
public:
    explicit ListFieldEv(const Ref<ListField>& listField);
    ListFieldEv(const ListFieldEv& o);
    ListFieldEv& operator=(const ListFieldEv& o);
    ~ListFieldEv() override;
    static Ref<EvType> evType();
    static Ref<ListFieldEv> cast(const Ref<Event>& ev);
    Ref<ListField> listField() const;

private:
    Ref<ListField> list;
};

class RadioButtonEv : public Event {
public:
    // Ids: 0 became selected, 1 became deselected.
    RadioButtonEv(const Ref<RadioButtonInt>& button, u32 id);
    RadioButtonEv(const RadioButtonEv& o);
    RadioButtonEv& operator=(const RadioButtonEv& o);
    ~RadioButtonEv() override;
    static Ref<EvType> evType();
    static Ref<RadioButtonEv> cast(const Ref<Event>& ev);
    Ref<RadioButtonInt> button() const;

private:
    Ref<RadioButtonInt> btn;
};

// Another member of the group was selected through RadioGroup::selectedAt(index).
class RadioGroupEv : public Event {
public:
    RadioGroupEv(const Ref<RadioGroup>& group, const Ref<RadioButtonInt>& button);
    RadioGroupEv(const RadioGroupEv& o);
    RadioGroupEv& operator=(const RadioGroupEv& o);
    ~RadioGroupEv() override;
    static Ref<EvType> evType();
    Ref<RadioGroup> group() const;
    Ref<RadioButtonInt> button() const;

private:
    Ref<RadioGroup> grp;
    Ref<RadioButtonInt> btn;
};

// Steps and drags of a scroll bar, posted on the bar's node.
class ScrollBarEv : public Event {
public:
    ScrollBarEv(u32 id, const Ref<Object>& source);
    ~ScrollBarEv() override;
    static Ref<EvType> evType();
    static Ref<ScrollBarEv> cast(const Ref<Event>& ev);
    virtual Ref<Object> source() const;

private:
    Ref<Object> src;
};

// The text of an input field changed.
class InputFieldEv : public Event {};
