#pragma once
#include <vector>
#include "widgets/CheckButton.h"
// A picture beside a column of text lines with an on/off state; off, on and
// disabled each have their own picture and lines. A change is reported with
// a CheckButtonEv, as a check button reports it. Mouse button 0 and Space
// toggle it when it is interactive and enabled.
class ImageToggle : public CheckButtonInt {
public:
    using Lines = std::vector<Ref<String>>;
    static Ref<ImageToggle> create(bool initialChecked, const Ref<Image>& offImage, const Lines& offLines,
                                   const Ref<Image>& onImage, const Lines& onLines, const Ref<Image>& disabledImage,
                                   const Lines& disabledLines, bool interactive);
    // The lines shown now and their colour (for tests).
    virtual Lines shownLines() = 0;
    virtual u32 lineColour() = 0;
};
