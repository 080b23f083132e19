#pragma once
#include "WindowCompTheme.h"
#include "platform/system/String.h"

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
