#pragma once
#include "ActionInt.h"
#include "CompTheme.h"
#include "windowsys/windowing/Comp.h"

// A push button: ButtonEv 0 (pressed), 1 (released) and 2 (clicked) on
// three nodes of its own, and on each click its action event on a fourth.
class ButtonInt : public ActionInt, public ContainerInt {
public:
    virtual bool isPressed() = 0;
    // The button that its events name.
    virtual void setSource(const Ref<ButtonInt>& source) = 0;
    virtual Ref<EventNode> pressNode() = 0;
    virtual Ref<EventNode> releaseNode() = 0;
    virtual Ref<EventNode> clickNode() = 0;
    virtual Ref<EventNode> actionNode() = 0;
};

// The application's push button: content added to its component is laid out
// in a row inside the theme part's borders; mouse button 0 and Space press it.
class Button : public ButtonInt {
public:
    // Painted by the current theme's button part.
    static Ref<Button> create();
    // Painted by that part (the theme's button part when null).
    static Ref<Button> create(const Ref<CompTheme>& part);
    // bare: paints nothing and has no borders; else painted by part (nothing when null).
    static Ref<Button> create(const Ref<CompTheme>& part, bool bare);
};

// The button that shows only a theme part (scroll bar arrows, drop-down).
Ref<ButtonInt> createThemableButton(u32 partId);
