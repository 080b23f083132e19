#pragma once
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

class CheckButton : public CheckButtonInt {
public:
    static Ref<CheckButton> create(const Ref<ContainerInt>& content, bool checked);
};
