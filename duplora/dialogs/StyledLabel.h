#pragma once
#include "windowsys/graphicsvc/Image.h"
#include "widgets/ImageField.h"
#include "widgets/Label.h"
// A line of the program's screens: the text in that font (the widget
// library's default when null) and colour, with 2 pixels of room left and
// right and 1 above and below, so that lines of a column keep their distance.
Ref<Label> styledLabel(const Ref<String>& text, const Ref<WinFont>& font, u32 colour);
// A picture of the screens' lines, with 2 pixels of room left and right;
// it asks for its picture's size and no more (nothing without one).
Ref<ImageField> linePicture(const Ref<Image>& picture);
// Shows another picture in such a field, at that picture's size.
void showLinePicture(const Ref<ImageField>& field, const Ref<Image>& picture);
