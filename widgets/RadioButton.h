#pragma once
#include "windowsys/windowing/Comp.h"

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

class RadioButton : public RadioButtonInt {
public:
    static Ref<RadioButton> create(const Ref<ContainerInt>& content);
};
