#pragma once
#include "ThemeState.h"
#include "windowsys/graphicsvc/Graphics.h"

// The painted elements a theme answers for.
namespace ThemePart {
enum : u32 {
    CHECK_BOX = 0,
    RADIO = 1,
    HSCROLL_LEFT = 2,
    HSCROLL_RIGHT = 3,
    VSCROLL_UP = 4,
    VSCROLL_DOWN = 5,
    BUTTON = 6,
    HSLIDER_TRACK = 7,
    HSLIDER_THUMB_SMALL = 8,
    HSLIDER_THUMB_MEDIUM = 9,
    HSLIDER_THUMB_LARGE = 10,
    VSLIDER_TRACK = 11,
    VSLIDER_THUMB_SMALL = 12,
    VSLIDER_THUMB_MEDIUM = 13,
    VSLIDER_THUMB_LARGE = 14,
    PROGRESS_BAR = 15,
    PROGRESS_FULL = 16,
    PROGRESS_EMPTY = 17,
    FRAME_STYLE3 = 18,
    FRAME_STYLE4 = 19,
    FRAME_STYLE5 = 20,
    DROP_DOWN = 21,
    COUNT = 22
};
}

// One painted element of a theme.
class CompTheme : public virtual Object {
public:
    virtual Dim size() = 0;
    virtual void borders(u32& left, u32& right, u32& top, u32& bottom) = 0;
    // Paints the element for the state over state->size from state->origin.
    virtual void paint(const Ref<Graphics>& g, const Ref<ThemeState>& state) = 0;
};
