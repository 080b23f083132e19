#pragma once
#include "windowsys/windowing/Comp.h"
#include "ThemeState.h"

// A component that shows one theme part and nothing else (the box of a
// check button, the circle of a radio button).
class ThemableComp : public ContainerInt, public PaintHdlr, public SizeHdlr {
public:
    static Ref<ThemableComp> create(u32 partId, const Ref<ThemeState>& initial);
    Ref<Comp> comp() override { return c; }
    // Takes flags and size of the record; does not repaint.
    virtual void setState(const Ref<ThemeState>& s);
    const Ref<ThemeState>& state() const { return own; }

    Dim size(u32 kind, const Dim& hint) override;
    u32 heightForWidth(u32) override { return 0; }
    u32 widthForHeight(u32) override { return 0; }
    void paint(const Ref<Graphics>& g, const Rect& clip) override;

private:
    ThemableComp(u32 partId, const Ref<ThemeState>& initial);
    Ref<Comp> c;
    Ref<ThemeState> own;
    u32 id;
};

// Registers a widget's handler for the component's keys, focus, enabling,
// activation and mouse events.
inline void listenToComp(const Ref<Comp>& c, const Ref<EventHdlr>& h) {
    c->eventNode()->add(h);
    c->mouseNode()->add(h);
}

// The class-name strings that components of the library carry, one object each.
Ref<String> widgetClassName(const char* name);
