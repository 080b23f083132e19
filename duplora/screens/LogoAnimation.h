#pragma once
#include "windowsys/windowing/Frame.h"
// The header logo with its animation; a click on it opens the about dialog
// over aboutParent. One for the run.
struct LogoAnimation {
    static Ref<Comp> create(const Ref<Frame>& aboutParent);
    static void setLogoAnimation(bool on);
    static void openAboutDialog();
    // The frame shown now and whether the animation runs (for tests).
    static u32 frameShown();
    static bool isRunning();
};
