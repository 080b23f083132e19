#pragma once
#include <vector>
#include "Theme.h"
#include "windowsys/windowing/Comp.h"

// A themed box beside content of the caller's; CheckButtonEv 0 when it
// became checked, 1 when unchecked.
class CheckButtonInt : public ContainerInt {
public:
    virtual Ref<EventNode> eventNode() = 0;
    // Posts only when the flag changes.
    virtual void setChecked(bool on) = 0;
    virtual bool isChecked() = 0;
};

// A themed circle beside content; RadioButtonEv 0 when it became selected,
// 1 when deselected. Its own input only selects it.
class RadioButtonInt : public ContainerInt {
public:
    virtual bool isSelected() = 0;
    virtual void setSelected(bool on) = 0;
    virtual Ref<EventNode> eventNode() = 0;
    // The button its events name; null until set.
    virtual void setSource(const Ref<RadioButtonInt>& source) = 0;
};

class CheckButton : public CheckButtonInt {
public:
    static Ref<CheckButton> create(const Ref<ContainerInt>& content, bool checked);
};

class RadioButton : public RadioButtonInt {
public:
    static Ref<RadioButton> create(const Ref<ContainerInt>& content);
};

// Keeps one of its radio buttons selected: the first one added, then the one
// the user or selectedAt chooses. It holds its buttons. A group is a value
// (a member or a local), never made with new; its copies are the same group.
class RadioGroup : public virtual Object, public EventHdlr {
public:
    RadioGroup();
    RadioGroup(const RadioGroup& o);
    RadioGroup& operator=(const RadioGroup& o);
    ~RadioGroup() override;
    static void* operator new(size_t) = delete;

    virtual void ins(const Ref<RadioButtonInt>& button);
    virtual void del(const Ref<RadioButtonInt>& button);
    // Selects the button at the index and posts RadioGroupEv when that
    // changed the selection; nothing beyond the end.
    virtual void selectedAt(u32 index);
    // ALL_ONES32 when none is selected or the selected one is no member.
    virtual u32 selectedAt();
    // Where RadioGroupEv is posted.
    Ref<EventNode> eventNode();
    // Keeps the group consistent when a member reports a change.
    void event(const Ref<EventNode>& node, const Ref<Event>& ev) override;

private:
    class Members;
    Ref<Members> members;
};
