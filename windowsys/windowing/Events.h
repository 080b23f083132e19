#pragma once
#include "Event.h"
#include "windowsys/geometry/Geometry.h"

class Comp;
class WinTimer;

// A key went down (id 0) or up (id 1). The code is the window system's key
// number (platform/inputcodes/KeyCodes.h), the modifiers its bits, the
// character the Latin-1 character the key gives (0 for none).
// Keys go to the focused component and up through its parents until a
// component with a handler on its key node took it; a handler that does not
// want it calls pass() and the key goes on to the parent.
class KeyEv : public Event {
public:
    static constexpr u32 PRESSED = 0;
    static constexpr u32 RELEASED = 1;
    KeyEv(u32 id, u32 code, u32 modifiers, u8 character);
    static Ref<EvType> evType();
    static Ref<KeyEv> cast(const Ref<Event>& ev);
    u32 code() const { return keyCode; }
    u32 modifiers() const { return mods; }
    u8 character() const { return ch; }
    void pass() { passed = true; }
    bool isPassed() const { return passed; }
    void resetPassed() { passed = false; }

private:
    u32 keyCode;
    u32 mods;
    u8 ch;
    bool passed = false;
};

// Mouse events, by id: 0 pressed, 1 released, 2 moved, 3 pointer entered,
// 4 pointer left, 5 moved with a button held. pos is relative to the
// component that receives it; button 0 is the primary button, 1 the middle,
// 2 the secondary; motion is the movement since the previous mouse event.
class MouseEv : public Event {
public:
    static constexpr u32 PRESSED = 0;
    static constexpr u32 RELEASED = 1;
    static constexpr u32 MOVED = 2;
    static constexpr u32 ENTERED = 3;
    static constexpr u32 LEFT = 4;
    static constexpr u32 DRAGGED = 5;
    MouseEv(u32 id, const Point& pos, u32 button, const Point& motion = Point(), u32 modifiers = 0);
    static Ref<EvType> evType();
    static Ref<MouseEv> cast(const Ref<Event>& ev);
    Point pos() const { return at; }
    void setPos(const Point& p) { at = p; }
    u32 button() const { return btn; }
    Point motion() const { return delta; }
    u32 modifiers() const { return mods; }

private:
    Point at;
    u32 btn;
    Point delta;
    u32 mods;
};

// Id 0: the component gained the keyboard focus; 1: it lost it.
class FocusEv : public Event {
public:
    explicit FocusEv(u32 id);
    static Ref<EvType> evType();
    static Ref<FocusEv> cast(const Ref<Event>& ev);
};

// One period of a started timer has passed.
class WinTimerEv : public Event {
public:
    explicit WinTimerEv(const Ref<WinTimer>& timer);
    ~WinTimerEv() override;
    static Ref<EvType> evType();
    static Ref<WinTimerEv> cast(const Ref<Event>& ev);
    Ref<WinTimer> timer() const;

private:
    Ref<WinTimer> source;
};

// Something was activated (a link, a menu entry); source is its sender.
class ActionEv : public Event {
public:
    ActionEv(u32 id, const Ref<Object>& source);
    static Ref<EvType> evType();
    static Ref<ActionEv> cast(const Ref<Event>& ev);
    Ref<Object> source() const { return from; }

private:
    Ref<Object> from;
};

// Id 0: the component's window became the active one; 1: it is no longer.
class ActiveEv : public Event {
public:
    explicit ActiveEv(u32 id);
    static Ref<EvType> evType();
    static Ref<ActiveEv> cast(const Ref<Event>& ev);
};

// Id 0: the component became enabled; 1: disabled.
class EnableEv : public Event {
public:
    explicit EnableEv(u32 id);
    static Ref<EvType> evType();
    static Ref<EnableEv> cast(const Ref<Event>& ev);
};

// Id 0: shown; 1: hidden. comp may be null (pop-ups post it so).
class VisibleEv : public Event {
public:
    VisibleEv(u32 id, const Ref<Comp>& comp);
    ~VisibleEv() override;
    static Ref<EvType> evType();
    static Ref<VisibleEv> cast(const Ref<Event>& ev);
    Ref<Comp> comp() const;

private:
    Ref<Comp> who;
};

// Id 0: the component was laid out (its size or its children's places may have changed).
class LayoutEv : public Event {
public:
    explicit LayoutEv(u32 id);
    static Ref<EvType> evType();
    static Ref<LayoutEv> cast(const Ref<Event>& ev);
};
