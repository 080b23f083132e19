#pragma once
#include "windowsys/windowing/Frame.h"

// A top-level window with a title, an optional parent and a content
// container that the owner fills. Its close control is ignored: the owner
// hides it (usually from one of its buttons).
// Flags of create: 1 the parent refuses input while the dialog is shown;
// 2 show sizes it (the content's preferred size or the size given) and
// centres it on the screen; 4 a close control in its title bar.
class Dialog : public virtual Object {
public:
    static constexpr u32 MODAL = 1, CENTRED = 2, CLOSE_BOX = 4;
    static Ref<Dialog> create(const Ref<Frame>& parent, const Ref<String>& title, u32 flags);

    virtual Point position() = 0;
    virtual void setPosition(s32 x, s32 y) = 0;
    virtual Dim size() = 0;
    virtual void setSize(u32 width, u32 height) = 0;
    virtual Ref<Frame> frame() = 0;
    // Nothing while it is shown; a size of (0, 0) asks for the content's preferred one.
    virtual void show(const Dim& size) = 0;
    virtual void show() = 0;
    virtual void hide() = 0;
    virtual Ref<ContainerInt> content() = 0;
    // For the owner's handlers; the dialog itself posts nothing there.
    virtual Ref<EventNode> eventNode() = 0;
};
