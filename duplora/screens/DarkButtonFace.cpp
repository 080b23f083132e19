/*
 * Paints a flat dark button from a few fixed colours, but takes its size and borders from the
 * window theme's button part when there is one. Fixed measures stand in when there is no such
 * part, so layout gets usable numbers either way.
 */
#include "DarkButtonFace.h"
#include "widgets/ThemeState.h"
#include "widgets/CompTheme.h"
#include "widgets/WindowCompThemeMan.h"
#include "windowsys/graphicsvc/Graphics.h"

namespace {
constexpr u32 FACE = 0x1C4068, FACE_HOVER = 0x285888, FACE_PRESSED = 0x123050, FACE_OFF = 0x406890;
constexpr u32 EDGE = 0x90B8E0, EDGE_OFF = 0x5080B0, FOCUS = 0xCEE7FF;

class DarkButtonFaceImpl : public DarkButtonFace {
public:
    Dim size() override {
        Ref<CompTheme> theme = WindowCompThemeMan::part(ThemePart::BUTTON);
        return theme ? theme->size() : Dim(64, 20);
    }
    void borders(u32& left, u32& right, u32& top, u32& bottom) override {
        if (Ref<CompTheme> theme = WindowCompThemeMan::part(ThemePart::BUTTON)) {
            theme->borders(left, right, top, bottom);
            return;
        }
        left = right = 6;
        top = bottom = 3;
    }
    void paint(const Ref<Graphics>& g, const Ref<ThemeState>& st) override {
        const ThemeState& s = *st;
        Rect r(s.origin, s.size);
        if (r.isEmpty()) return;
        // The order decides when several states hold: disabled outranks pressed, and pressed
        // outranks hover.
        u32 face = !s.enabled ? FACE_OFF : s.pressed ? FACE_PRESSED : s.hover ? FACE_HOVER : FACE;
        g->fillRect(r, face);
        g->drawRect(r, s.enabled ? EDGE : EDGE_OFF);
        // The focus ring lies one pixel inside the edge. It is left out when either side is 4 or
        // less, where the inset would leave hardly any face.
        if (s.focused && s.enabled && r.width() > 4 && r.height() > 4)
            g->drawRect(Rect(r.x1 + 1, r.y1 + 1, r.x2 - 1, r.y2 - 1), FOCUS);
    }
};
}  // namespace

Ref<CompTheme> DarkButtonFace::create() { return Ref<CompTheme>(new DarkButtonFaceImpl()); }
