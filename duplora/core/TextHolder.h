#pragma once
#include "platform/system/String.h"

// Holds the part of a text not yet taken; takeToken takes pieces off its front.
class TextHolder : public virtual Object {
public:
    static Ref<TextHolder> create(const Ref<String>& text);
    Ref<String> text() const { return rest; }
    void setText(const Ref<String>& text) { rest = text; }

private:
    explicit TextHolder(const Ref<String>& text) : rest(text) {}
    Ref<String> rest;
};

// The text before the first separator; the holder keeps the text after it.
// Without a separator the whole text, and the holder's text becomes null.
// Null when the holder or its text is null or the text is empty.
Ref<String> takeToken(const Ref<TextHolder>& holder, char separator);
