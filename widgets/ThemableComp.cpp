/*
 * Ties a component's size and painting to one theme part, looked up by id at each call, so a newly
 * selected theme is used from the next paint on. The flags come from a private record that
 * setState fills by copying; a null state leaves it unchanged.
 */
#include "ThemableComp.h"
#include "ThemeState.h"
#include "CompTheme.h"
#include "WindowCompThemeMan.h"
#include <map>
#include <string>

Ref<String> widgetClassName(const char* name) {
    static std::map<std::string, Ref<String>> names;
    Ref<String>& s = names[name];
    if (!s) s = String::create(name);
    return s;
}

Ref<ThemableComp> ThemableComp::create(u32 partId, const Ref<ThemeState>& initial) {
    return Ref<ThemableComp>(new ThemableComp(partId, initial));
}

ThemableComp::ThemableComp(u32 partId, const Ref<ThemeState>& initial)
    : c(Comp::create()), own(ThemeState::create()), id(partId) {
    lockRef();
    c->setPaintHdlr(Ref<PaintHdlr>(this));
    c->setSizeHdlr(Ref<SizeHdlr>(this));
    c->setClassName(widgetClassName("ThemableComp"));
    c->setSizePolicy(Comp::POLICY_FIXED, Comp::POLICY_FIXED);
    setState(initial);
    unlockRef();
}

void ThemableComp::setState(const Ref<ThemeState>& s) {
    if (s) own->copyFrom(*s);
}

Dim ThemableComp::size(u32, const Dim&) { return WindowCompThemeMan::part(id)->size(); }

void ThemableComp::paint(const Ref<Graphics>& g, const Rect&) {
    Ref<CompTheme> p = WindowCompThemeMan::part(id);
    // setState also copies the sender's size, so the component's real size is put back before each
    // paint.
    own->size = c->size();
    own->origin = Point();
    own->offset = Point();
    if (p) p->paint(g, own);
}
