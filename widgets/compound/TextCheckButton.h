#pragma once
#include "widgets/CheckButton.h"
#include "widgets/Label.h"

// A check button with one line of text beside its box, in the text colour
// while enabled and in the grey colour while disabled. Its CheckButtonEvs
// name the text check button itself.
class TextCheckButton : public CheckButtonInt {
public:
    static Ref<TextCheckButton> create(const Ref<String>& text, bool checked);
    static Ref<TextCheckButton> create(const Ref<String>& text, bool checked, u32 colour);
    static Ref<TextCheckButton> create(const Ref<String>& text, bool checked, u32 colour, u32 greyColour);

    virtual Ref<String> text() = 0;
    virtual void setText(const Ref<String>& text) = 0;
    virtual Ref<WinFont> font() = 0;
    virtual void setFont(const Ref<WinFont>& font) = 0;
};
