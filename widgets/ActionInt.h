#pragma once
#include "platform/system/Object.h"
#include "windowsys/windowing/Event.h"

// Something that posts an action event of the application's choice when used.
class ActionInt : public virtual Object {
public:
    // Null until set.
    virtual Ref<Event> action() = 0;
    virtual void setAction(const Ref<Event>& ev) = 0;
};
