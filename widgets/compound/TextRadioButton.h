#pragma once
#include "widgets/Label.h"
#include "widgets/RadioButton.h"

// A radio button with one line of text beside its circle (greyed while
// disabled) and a number of the owner's. Its RadioButtonEvs name the text
// radio button itself.
class TextRadioButton : public RadioButtonInt {
public:
    static Ref<TextRadioButton> create(const Ref<String>& text, u32 value);

    virtual u32 value() = 0;
    virtual Ref<String> text() = 0;
    virtual void setText(const Ref<String>& text) = 0;
    virtual Ref<WinFont> font() = 0;
    virtual void setFont(const Ref<WinFont>& font) = 0;
};
