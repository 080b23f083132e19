#pragma once
#include "windowsys/fontloader/WinFont.h"
#include "ActionInt.h"
#include "windowsys/windowing/Comp.h"

// Underlined text that posts its action event on its own node when clicked
// (press and release on it) or, while focused, on Space or Enter. The text
// shows in the hover colour while the pointer is over it; the focused link
// has a second underline.
class Link : public ActionInt, public ContainerInt {
public:
    static Ref<Link> create(const Ref<String>& text);

    virtual Ref<String> text() = 0;
    virtual void setText(const Ref<String>& text) = 0;
    virtual Ref<WinFont> font() = 0;
    virtual void setFont(const Ref<WinFont>& font) = 0;
    virtual u32 color() = 0;
    virtual void setColor(u32 colour) = 0;
    virtual u32 hoverColor() = 0;
    virtual void setHoverColor(u32 colour) = 0;
    // Kept for the owner; the link does nothing with it.
    virtual u32 value() = 0;
    virtual void setValue(u32 value) = 0;
    // Where the action event is posted.
    virtual Ref<EventNode> eventNode() = 0;
};
