#pragma once
#include "windowsys/graphicsvc/Graphics.h"

// What a themed widget hands its theme part when painting: its flags, the
// area to paint (size from origin) and a second point that only the scroll
// slider's track uses.
class ThemeState : public virtual Object {
public:
    static Ref<ThemeState> create() { return Ref<ThemeState>(new ThemeState()); }
    // Flags and size; origin and offset stay.
    void copyFrom(const ThemeState& o) {
        hover = o.hover;
        pressed = o.pressed;
        focused = o.focused;
        active = o.active;
        enabled = o.enabled;
        checked = o.checked;
        size = o.size;
    }
    u8 hover = 0;
    u8 pressed = 0;
    u8 focused = 0;
    u8 active = 0;
    u8 enabled = 0;
    u8 checked = 0;
    Dim size;
    Point origin;
    Point offset;

private:
    ThemeState() = default;
};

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

// A look: one part for each id of ThemePart.
class WindowCompTheme : public virtual Object {
public:
    virtual Ref<CompTheme> part(u32 id) = 0;
};

// The export a theme library offers: called with the theme file's name, it
// returns a new theme (not yet referenced) or null.
extern "C" {
typedef WindowCompTheme* (*CreateThemeFn)(const char* themeFile);
}
inline constexpr const char* THEME_CREATE_EXPORT = "createWindowCompTheme";

struct WindowCompThemeMan {
    // Makes the theme the current one (null too).
    static void select(const Ref<WindowCompTheme>& theme);
    // Null until one was selected.
    static Ref<WindowCompTheme> current();
    // Loads the theme library that the theme file (a plain name in the
    // program's folder) names and selects what it creates. False, with a
    // line on the debug channel, when anything is missing or refused; the
    // current theme then stays.
    static bool select(const Ref<String>& themeFile);
    // The current theme's part, or the built-in look's when there is no
    // current theme or it has no such part.
    static Ref<CompTheme> part(u32 id);
    // The look compiled into the library.
    static Ref<WindowCompTheme> builtIn();
};
