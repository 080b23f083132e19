#pragma once
#include "windowsys/windowing/Comp.h"

// A blinking caret over a content component that its owner draws: the
// outer component holds the content and, above it, a layer that shows a
// filled rectangle, 300 ms on and 300 ms off while the caret is shown.
class CaretField : public virtual Object {
public:
    static Ref<CaretField> create();
    // What goes into containers.
    virtual Ref<Comp> comp() = 0;
    // Where the owner draws, with its own size handler.
    virtual Ref<Comp> content() = 0;
    virtual void show() = 0;
    virtual void hide() = 0;
    virtual bool isShown() = 0;
    virtual u32 blinkPeriod() = 0;
    virtual void setBlinkPeriod(u32 ms) = 0;
    // In the content's coordinates.
    virtual Point position() = 0;
    virtual void setPosition(const Point& p) = 0;
    virtual Dim size() = 0;
    virtual void setSize(const Dim& d) = 0;
    // One step of the blinking (every timer event).
    virtual void blink() = 0;
};
