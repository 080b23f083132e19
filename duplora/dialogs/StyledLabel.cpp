#include "StyledLabel.h"

Ref<Label> styledLabel(const Ref<String>& text, const Ref<WinFont>& font, u32 colour) {
    Ref<Label> l = Label::create(text ? text : String::create(""));
    if (font) l->setFont(font);
    l->setColor(colour);
    l->comp()->setMargins(2, 1, 2, 1);
    return l;
}

Ref<ImageField> linePicture(const Ref<Image>& picture) {
    Ref<ImageField> f = ImageField::create(picture);
    f->comp()->setMargins(2, 0, 2, 0);
    showLinePicture(f, picture);
    return f;
}

void showLinePicture(const Ref<ImageField>& field, const Ref<Image>& picture) {
    // A field of its own size would stretch, and with it the rows that hold it.
    field->setSize(picture ? picture->size() : Dim(0, 0));
    field->setImage(picture);
    field->comp()->relayout();
}
