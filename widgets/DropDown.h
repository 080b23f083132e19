#pragma once
#include "Button.h"

// The arrow button of a drop-down: only the theme's part 21, mouse only.
struct DropDown {
    static Ref<ButtonInt> create();
};
