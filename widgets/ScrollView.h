#pragma once
#include "Container.h"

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

// A view with a horizontal bar below it and a vertical one to its right,
// kept in step with the sizes of the view and its content. A bar with its
// auto flag set is there only while the content is larger than the view in
// its direction; without it, it is always there and disabled while not
// needed. Requests of components inside to bring a rectangle into sight
// (Comp::scrollIntoView) move the content.
class ScrollView : public ContainerInt {
public:
    static Ref<ScrollView> create(const Ref<View>& view, bool autoHorizontal, bool autoVertical);
    // (horizontal step, vertical step).
    virtual Point steps() = 0;
    virtual void setSteps(u32 horizontal, u32 vertical) = 0;
    // These two also make the content move in whole steps in that direction
    // (rows of one height stay whole); from the next change on.
    virtual void setHorizontalStep(u32 n) = 0;
    virtual void setVerticalStep(u32 n) = 0;
    // Shown where the content does not cover the view.
    virtual u32 background() = 0;
    virtual void setBackground(u32 colour) = 0;
    virtual Ref<ScrollBar> horizontalBar() = 0;
    virtual Ref<ScrollBar> verticalBar() = 0;
};
