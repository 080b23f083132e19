#pragma once
#include "widgets/Label.h"

// A filled box with one line of text, for values in tables. Until a text
// colour is set the text is black or white, whichever reads better on the
// background.
class TextCell : public ContainerInt {
public:
    // An empty text on white.
    static Ref<TextCell> create();

    virtual Ref<String> text() = 0;
    virtual void setText(const Ref<String>& text) = 0;
    virtual Ref<WinFont> font() = 0;
    virtual void setFont(const Ref<WinFont>& font) = 0;
    virtual u32 background() = 0;
    virtual void setBackground(u32 colour) = 0;
    virtual u32 textColour() = 0;
    virtual void setTextColour(u32 colour) = 0;
};
