#pragma once
#include "ScrollBar.h"
#include "View.h"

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
