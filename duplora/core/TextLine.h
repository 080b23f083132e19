#pragma once
#include "platform/windowing/Comp.h"
// One line of text in a font and colour, optionally after a picture and on a
// filled background; the component asks for the size of what it shows.
class TextLine : public ContainerInt {
public:
    static Ref<TextLine> create(const Ref<String>& text, const Ref<WinFont>& font, u32 colour);
    virtual void setText(const Ref<String>& text) = 0;
    virtual Ref<String> text() = 0;
    virtual void setFont(const Ref<WinFont>& font) = 0;
    virtual void setColour(u32 colour) = 0;
    virtual void setPicture(const Ref<Image>& picture) = 0;
    // A background colour fills the component; ALL_ONES for none.
    virtual void setBackground(u32 colour) = 0;
    // The text's place inside a wider component: 1 left, 2 right, 3 centre.
    virtual void setTextAlignment(u32 align) = 0;
    // A width the line always asks for (0: its text's).
    virtual void setMinWidth(u32 width) = 0;
};
