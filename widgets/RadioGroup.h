#pragma once
#include "RadioButton.h"
#include "windowsys/windowing/Event.h"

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
