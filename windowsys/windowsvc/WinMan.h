#pragma once
#include "windowsys/windowing/Frame.h"

// The window manager: the screen, the frames on it in z-order, the
// compositor that stacks their surfaces onto the screen where they changed,
// and the routing of input to frames and components.
class WinMan : public virtual Object {
public:
    static constexpr u32 SCREEN_W = 640, SCREEN_H = 480;
    static constexpr u32 DESKTOP = 0x204060;

    // The one window manager.
    static Ref<WinMan> create();
    ~WinMan() override;

    Dim screenSize() const { return screenDim; }
    Point pointerPos() const { return pointer; }
    const Ref<Image>& screen() const { return pixels; }
    // The topmost visible frame holding the screen point; null for none.
    Ref<Frame> frameAt(const Point& p) const;

    // Lays out and paints the frames that need it, then composes the
    // changed areas onto the screen; returns the changed screen area.
    Region compose();
    void damageScreen(const Rect& r);

    // Input, as the back ends and the test driver report it.
    void pointerMoved(const Point& p);
    void button(u32 button, bool down);
    // By key code: modifiers are tracked from the modifier keys' own codes.
    void key(u32 code, u8 character, bool down);
    // With explicit modifiers (synthetic input).
    void key(u32 code, u32 modifiers, u8 character, bool down);
    u32 modifiers() const { return mods; }
    // A request of the host to close the program's window: the main frame is asked.
    void closeRequested();

    // The component holding the press (null when none).
    Ref<Comp> captured() const { return capture.get(); }
    Ref<Comp> hovered() const { return hover.get(); }

private:
    WinMan();
    void deliverMouse(Frame* f, const Ref<MouseEv>& ev);
    void updateHover(const Ref<Comp>& target, const Point& screenPoint);
    void post(const Ref<Comp>& c, u32 id, const Point& screenPoint, u32 button);

    Dim screenDim;
    Ref<Image> pixels;
    Region screenDamage;
    Point pointer;
    Point lastPointer;
    u32 mods = 0;
    u32 held = 0;  // buttons down, one bit each
    u32 pressButton = 0;
    WeakRef<Comp> capture;
    WeakRef<Comp> hover;
    WeakRef<Frame> closePress;
};

// The press grabber: every button press on the screen is posted on its node
// (a MouseEv with the screen position) before it is routed.
struct MouseGrabber {
    static Ref<EventNode> onPress();
};
