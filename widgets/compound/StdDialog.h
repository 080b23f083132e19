#pragma once
#include "TextButton.h"
#include "widgets/Dialog.h"

// The standard message dialog: an icon beside lines of text, a row of
// buttons below, centred on its parent. A button posts DialogEv with its
// number (from 1, in the order added) and leaves the dialog shown; closing
// it by its close control or Esc hides it and posts DialogEv 0 once.
// Kind bits: 1 modal (the parent refuses input while it is shown), 4 a
// close control in the title bar.
class StdDialog : public virtual Object {
public:
    static constexpr u32 MODAL = 1, CLOSE_BOX = 4;
    // Icons of set.
    static constexpr u32 QUESTION = 0, INFORMATION = 1, WARNING = 2;
    // The width a dialog button asks for at least.
    static constexpr u32 BUTTON_WIDTH = 72;

    static Ref<StdDialog> create(const Ref<Frame>& parent, const Ref<String>& title, u32 kind);
    // A button in the dialogs' style, for the owner's own dialogs.
    static Ref<TextButton> create(const Ref<String>& text);

    // The icon beside the texts; another number shows none.
    virtual void set(u32 icon) = 0;
    // A line below the earlier ones, in the default font and black unless given.
    virtual void addText(const Ref<String>& text) = 0;
    virtual void addText(const Ref<String>& text, const Ref<WinFont>& font) = 0;
    virtual void addText(const Ref<String>& text, const Ref<WinFont>& font, u32 colour) = 0;
    // A component of the owner's below the lines.
    virtual void add(const Ref<ContainerInt>& item) = 0;
    // Returns the button's number.
    virtual u32 addButton(const Ref<String>& text) = 0;
    virtual Ref<EventNode> eventNode() = 0;
    // Sizes it to its content and centres it on its parent (on the screen without one).
    virtual void show() = 0;
    virtual void hide() = 0;
    virtual bool isShown() = 0;
    virtual Ref<Frame> frame() = 0;
};
