#pragma once
#include <vector>
#include "Button.h"

// An ImageButton whose picture is shown by an inner image field of the
// first picture's size.
class ImageFieldButton : public ButtonInt {
public:
    static Ref<ImageFieldButton> create(const std::vector<Ref<Image>>& images, u32 mask);
};
