#pragma once
#include "windowsys/windowing/Comp.h"

// A bar of one orientation (1 vertical, others horizontal): an arrow at each
// end and a slider between them. Its value (pixels) lies in 0 .. total -
// page; the arrows move it by the step, repeating while held, a press on the
// track beside the knob by a page, repeating until the knob reaches the
// pointer, and dragging the knob continuously. Each move posts a ScrollBarEv
// on eventNode: 0 arrow towards 0, 1 arrow away from 0, 2 and 3 a page
// towards and away from 0, 4 a drag. The setters post nothing.
class ScrollBar : public ContainerInt {
public:
    // The second argument has no effect.
    static Ref<ScrollBar> create(u32 orientation, u32 ignored, u32 step, u32 page, u32 total);
    virtual void setValue(u32 v) = 0;
    virtual u32 value() = 0;
    // Only stored; nothing is redrawn.
    virtual void setStep(u32 step) = 0;
    virtual u32 step() = 0;
    // A page above the total is refused.
    virtual void setPageSize(u32 page) = 0;
    virtual u32 pageSize() = 0;
    // Cuts page and value down to fit.
    virtual void setTotal(u32 total) = 0;
    virtual u32 total() = 0;
    virtual u32 orientation() = 0;
    virtual Ref<EventNode> eventNode() = 0;
};
