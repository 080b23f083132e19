#pragma once
#include <vector>
#include "Button.h"

// A button shown by one picture per combination of its state bits (bit 0
// pressed, 1 focused, 2 hover, 3 active, 4 enabled) that the mask selects:
// the state values without bits outside the mask take the pictures in
// increasing order.
class ImageButton : public ButtonInt {
public:
    static Ref<ImageButton> create(const std::vector<Ref<Image>>& images, u32 mask);
};
