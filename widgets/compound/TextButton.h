#pragma once
#include "widgets/Button.h"
#include "widgets/Label.h"

// A push button showing one line of text, greyed while disabled. Its events
// name the text button itself.
class TextButton : public ButtonInt {
public:
    static Ref<TextButton> create(const Ref<String>& text);

    virtual Ref<String> text() = 0;
    virtual void setText(const Ref<String>& text) = 0;
    virtual Ref<WinFont> font() = 0;
    virtual void setFont(const Ref<WinFont>& font) = 0;
    // Where its clicks arrive (ButtonEv 2), as on clickNode.
    virtual Ref<EventNode> eventNode() = 0;
    // It asks for at least this width.
    virtual void setMinimumWidth(u32 width) = 0;
};
