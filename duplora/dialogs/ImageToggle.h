#pragma once
#include "windowsys/graphicsvc/Image.h"
#include "platform/system/TList.h"
#include "widgets/CheckButton.h"

// A picture beside a column of text lines with an on/off state; each of the
// appearances off, on and disabled has its own picture and lines. Changes
// are CheckButtonEvs on its event node, as a check button reports them.
// The first line is bold, the others in the normal font.
class ImageToggle : public CheckButtonInt {
public:
    using Lines = Ref<TVector<Ref<String>>>;
    // Without interactive it reacts only to setChecked and to enable and
    // activation changes.
    static Ref<ImageToggle> create(bool checked, const Ref<Image>& offImage, const Lines& offLines,
                                   const Ref<Image>& onImage, const Lines& onLines, const Ref<Image>& disabledImage,
                                   const Lines& disabledLines, bool interactive);
    // What it shows now: the picture and the lines with their colour.
    virtual Ref<Image> shownImage() = 0;
    virtual std::vector<Ref<String>> shownLines() = 0;
    virtual u32 shownColour() = 0;
};

// The lines of one appearance from the translated texts a, b and c.
ImageToggle::Lines toggleLines(u32 a, u32 b, u32 c);
