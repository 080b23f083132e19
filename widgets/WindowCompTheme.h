#pragma once
#include "CompTheme.h"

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
