#include "widgets/CompTheme.h"
#pragma once
// A push button's face for a button on the wizard's blue boxes: dark, so
// that the boxes' light-blue captions stay readable on it. It takes its size
// and borders from the current theme's button.
class DarkButtonFace : public CompTheme {
public:
    static Ref<CompTheme> create();
};
