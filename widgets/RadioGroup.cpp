/*
 * Keeps a set of radio buttons exclusive by listening to their events: when a member reports
 * itself selected, the previously selected one is switched off. List, selection and event node
 * live in one Members object that the copies of a group share, so a change through one copy is
 * seen by the others. ins and del keep the list and the listener registration in step.
 */
#include <vector>
#include "RadioGroup.h"
#include "WidgetEvents.h"

// What the copies of a group share; it is what listens on the members' nodes.
class RadioGroup::Members : public EventHdlr {
public:
    std::vector<Ref<RadioButtonInt>> list;
    Ref<RadioButtonInt> selected;
    Ref<EventNode> node = EventNode::create();

    void event(const Ref<EventNode>& from, const Ref<Event>&) override {
        for (const Ref<RadioButtonInt>& b : list) {
            if (b->eventNode() != from) continue;
            if (b->isSelected() && b != selected) {
                Ref<RadioButtonInt> previous = selected;
                selected = b;
                // The event that this call causes comes from a button no longer selected, so it
                // goes no further.
                if (previous) previous->setSelected(false);
            }
            return;
        }
    }
};

// The group is a value: its own count is held for its life, so that the
// Refs to it that its events carry never free it.
RadioGroup::RadioGroup() : members(Ref<Members>(new Members())) { lockRef(); }

RadioGroup::RadioGroup(const RadioGroup& o) : Object(), EventHdlr(), members(o.members) { lockRef(); }

RadioGroup& RadioGroup::operator=(const RadioGroup& o) {
    members = o.members;
    return *this;
}

RadioGroup::~RadioGroup() = default;

void RadioGroup::ins(const Ref<RadioButtonInt>& button) {
    if (!button) return;
    // selected is null while the group is empty, so the first button in, or the first after all
    // were removed, becomes the choice.
    if (!members->selected) {
        button->setSelected(true);
        members->selected = button;
    } else {
        button->setSelected(false);
    }
    members->list.push_back(button);
    button->eventNode()->add(Ref<EventHdlr>(members));
}

void RadioGroup::del(const Ref<RadioButtonInt>& button) {
    if (!button) return;
    std::vector<Ref<RadioButtonInt>>& list = members->list;
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i] == button) {
            list.erase(list.begin() + long(i));
            break;
        }
    button->eventNode()->remove(Ref<EventHdlr>(members));
    if (members->selected != button) return;
    // Recorded before the call below, so that the new button's event matches selected and switches
    // nothing off.
    members->selected = list.empty() ? nullptr : list[0];
    if (members->selected) members->selected->setSelected(true);
}

void RadioGroup::selectedAt(u32 index) {
    if (index >= members->list.size()) return;
    Ref<RadioButtonInt> b = members->list[index];
    if (b == members->selected) return;
    // The old button is switched off by Members::event on b's event, which needs selected to name
    // the old one still; hence the assignment comes after.
    b->setSelected(true);
    members->selected = b;
    members->node->post(Ref<Event>(new RadioGroupEv(Ref<RadioGroup>(this), b)));
}

u32 RadioGroup::selectedAt() {
    for (size_t i = 0; i < members->list.size(); ++i)
        if (members->list[i] == members->selected) return u32(i);
    return ALL_ONES32;
}

Ref<EventNode> RadioGroup::eventNode() { return members->node; }

void RadioGroup::event(const Ref<EventNode>& from, const Ref<Event>& ev) { members->event(from, ev); }
