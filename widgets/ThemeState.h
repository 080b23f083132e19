#pragma once
#include "windowsys/geometry/Geometry.h"
#include "platform/system/Object.h"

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
