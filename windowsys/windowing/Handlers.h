#pragma once
#include "windowsys/graphicsvc/Graphics.h"

class Comp;
class Frame;

// Implemented by the program and the widgets. A component keeps its handlers
// by weak reference: whoever registers one keeps it alive.

// Paints a component: the target's (0, 0) is the component's top-left
// corner, clip is the part that needs painting (drawing outside it is cut).
class PaintHdlr : public virtual Object {
public:
    virtual void paint(const Ref<Graphics>& g, const Rect& clip) = 0;
};

// Size requests: kind 0 minimum, 1 preferred, 2 maximum (Dim::UNBOUNDED for
// no limit); the hint is what the asker offers (0 for nothing).
class SizeHdlr : public virtual Object {
public:
    virtual Dim size(u32 kind, const Dim& hint) = 0;
    virtual u32 heightForWidth(u32 width) = 0;
    virtual u32 widthForHeight(u32 height) = 0;
};

// Draws a change at once, outside the paint pass (Comp::refresh).
class UpdateHdlr : public virtual Object {
public:
    virtual void update(const Ref<Graphics>& g) = 0;
};

// Brings a rectangle into sight. The rectangle is relative to the visible
// area of the nearest clipping component on the way from the asker. Modes,
// horizontal: 1 keep the left edge, 2 the right one, others centre;
// vertical: 4 the top, 6 the bottom, others centre.
class RevealHdlr : public virtual Object {
public:
    virtual void reveal(s32 x, s32 y, u32 width, u32 height, u32 hMode, u32 vMode) = 0;
};

// A frame's window is to be closed (its close control, or Frame::requestClose).
class CloseHdlr : public virtual Object {
public:
    virtual void closeRequested(const Ref<Frame>& frame) = 0;
};

// Anything that is shown through a component.
class ContainerInt : public virtual Object {
public:
    virtual Ref<Comp> comp() = 0;
};
