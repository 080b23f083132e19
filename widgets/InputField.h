#pragma once
#include "CharFilter.h"
#include "windowsys/fontloader/WinFont.h"
#include "windowsys/windowing/Comp.h"

// A one-line text field of a fixed width and one font height. Typed
// characters pass the input filter (0 rejects them) and show through the
// display filter (a space where it gives 0); text wider than the field
// scrolls sideways, with small triangles at the edges where text is hidden.
// Every change of the text posts an InputFieldEv on the field's event node;
// moving the caret posts nothing.
class InputField : public ContainerInt {
public:
    static Ref<InputField> create(u32 width);

    // Filtered by the input filter; the maximum length does not apply.
    virtual void setText(const Ref<String>& text) = 0;
    // The accepted characters, not what shows.
    virtual Ref<String> text() = 0;
    virtual void setFilter(const Ref<CharFilter>& filter) = 0;
    virtual void setDisplayFilter(const Ref<CharFilter>& filter) = 0;
    virtual u32 maxLength() = 0;
    // Typing stops at this many characters.
    virtual void setMaxLength(u32 length) = 0;
    virtual Ref<WinFont> font() = 0;
    // Draws in it from the next paint; the field's size stays.
    virtual void setFont(const Ref<WinFont>& font) = 0;
    virtual u32 textColor() = 0;
    virtual void setTextColor(u32 colour) = 0;
    virtual u32 background() = 0;
    virtual void setBackground(u32 colour) = 0;
    virtual Ref<EventNode> eventNode() = 0;
    virtual void setFlag(u8 flag) = 0;
    virtual void keyPressed(const Ref<KeyEv>& ev) = 0;
    virtual void mousePressed(const Ref<MouseEv>& ev) = 0;
    virtual void fireChanged() = 0;
    // The caret's place, counted from the first character shown.
    virtual u32 caretColumn() = 0;
    virtual void setCaretColumn(u32 column) = 0;
    // The index of the first character shown.
    virtual u32 scrollOffset() = 0;
    // What shows: one character per accepted one.
    virtual Ref<String> shownText() = 0;
};
