#pragma once
#include "windowsys/fontloader/WinFont.h"
#include "windowsys/windowing/Comp.h"

// One line of text at the top-left corner of its component, in a font and a
// colour. A label narrower than its text shows the longest start of it that
// fits, followed by "..."; with the ellipsis flag its minimum width is that
// of "...", so that a layout may shrink it so far.
class Label : public ContainerInt {
public:
    // An empty text.
    static Ref<Label> create();
    // A null text draws nothing and asks for one pixel of width.
    static Ref<Label> create(const Ref<String>& text);

    virtual Ref<String> text() = 0;
    // Another text of the same size repaints; one of another size relayouts too.
    virtual void setText(const Ref<String>& text) = 0;
    virtual bool ellipsis() = 0;
    // Takes effect at the next layout.
    virtual void setEllipsis(bool on) = 0;
    virtual Ref<WinFont> font() = 0;
    virtual void setFont(const Ref<WinFont>& font) = 0;
    virtual u32 color() = 0;
    virtual void setColor(u32 colour) = 0;
    // The screens' name for setColor.
    void setTextColour(u32 colour) { setColor(colour); }
};

// What a line of text shows in a width: the text itself when it fits, else
// its longest start that fits with "..." after it, else "..." alone.
Ref<String> shortenedText(const Ref<WinFont>& font, const Ref<String>& text, u32 width);
