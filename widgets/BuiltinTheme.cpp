/*
 * Supplies a window theme that needs no loaded resources: each part knows only its id and derives
 * its size, borders and colours from it. The theme creates its parts up front and hands them out
 * by id, and one shared theme object serves all callers. What differs between two paints of a part
 * comes in through the ThemeState.
 */
#include "ThemeState.h"
#include "CompTheme.h"
#include "WindowCompTheme.h"
#include "WindowCompThemeMan.h"

// The look used when no theme library could be loaded: plain grey boxes,
// enough to see every element and its state.
namespace {
class PlainPart : public CompTheme {
public:
    explicit PlainPart(u32 partId) : id(partId) {}
    Dim size() override {
        switch (id) {
        case ThemePart::CHECK_BOX:
        case ThemePart::RADIO: return Dim(11, 11);
        case ThemePart::BUTTON: return Dim(60, 18);
        case ThemePart::PROGRESS_BAR: return Dim(100, 16);
        case ThemePart::PROGRESS_FULL:
        case ThemePart::PROGRESS_EMPTY: return Dim(3, 8);
        case ThemePart::FRAME_STYLE3:
        case ThemePart::FRAME_STYLE4:
        case ThemePart::FRAME_STYLE5: return Dim(4, 4);
        default: return Dim(12, 12);
        }
    }
    void borders(u32& left, u32& right, u32& top, u32& bottom) override {
        // The range test relies on the ids from FRAME_STYLE3 to FRAME_STYLE5 being consecutive.
        u32 b = id == ThemePart::BUTTON ? 3 : id >= ThemePart::FRAME_STYLE3 && id <= ThemePart::FRAME_STYLE5 ? 2 : 0;
        left = right = top = bottom = b;
    }
    void paint(const Ref<Graphics>& g, const Ref<ThemeState>& s) override {
        Rect r(s->origin, s->size);
        if (r.isEmpty()) return;
        // The first match wins: a disabled part stays 0xE0E0E0 even while pressed, and pressed
        // hides hover.
        u32 face = !s->enabled ? 0xE0E0E0 : s->pressed ? 0xA0A0A0 : s->hover ? 0xF0F0F0 : 0xD4D0C8;
        if (id == ThemePart::PROGRESS_FULL) face = 0x3060A0;
        // These parts drop the colour chosen from the state, so hover and press do not show on
        // them.
        if (id == ThemePart::PROGRESS_EMPTY || id == ThemePart::CHECK_BOX || id == ThemePart::RADIO) face = 0xFFFFFF;
        g->fillRect(r, face);
        if (id != ThemePart::PROGRESS_FULL && id != ThemePart::PROGRESS_EMPTY)
            g->drawRect(r, s->focused ? 0x000000 : 0x808080);
        if (s->checked && r.width() > 4 && r.height() > 4)
            g->fillRect(Rect(r.x1 + 3, r.y1 + 3, r.x2 - 3, r.y2 - 3), s->enabled ? 0x000000 : 0x808080);
    }

private:
    u32 id;
};

class PlainTheme : public WindowCompTheme {
public:
    PlainTheme() {
        for (u32 i = 0; i < ThemePart::COUNT; ++i) parts[i] = Ref<CompTheme>(new PlainPart(i));
    }
    // An id of COUNT or more gives null instead of reading past the array.
    Ref<CompTheme> part(u32 id) override { return id < ThemePart::COUNT ? parts[id] : nullptr; }

private:
    Ref<CompTheme> parts[ThemePart::COUNT];
};
}  // namespace

Ref<WindowCompTheme> WindowCompThemeMan::builtIn() {
    // Built on the first call; the static reference then keeps it alive between callers.
    static Ref<WindowCompTheme> plain(new PlainTheme());
    return plain;
}
