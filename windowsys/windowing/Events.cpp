/*
 * Builds the window system's event classes and gives each its type identity. A constructor passes
 * its class's evType() to Event, and cast hands the same object to eventCast, so both must go
 * through evType() for a cast to match. The type objects sit in file-level slots shared by all
 * instances and are filled by whichever constructor or cast runs first.
 */
#include "Events.h"
#include "Comp.h"
#include "WinTimer.h"

namespace {
// One type object per class, made on first use.
Ref<EvType> typeNamed(Ref<EvType>& slot, const char* name) {
    // The slot is a reference, so the object made here stays for later calls. A second object of
    // the same name would not match, since casts compare identity and not the name.
    if (!slot) slot = EvType::create(name);
    return slot;
}
Ref<EvType> keyType, mouseType, focusType, timerType, actionType, activeType, enableType, visibleType, layoutType;
}

KeyEv::KeyEv(u32 id, u32 code, u32 modifiers, u8 character)
    : Event(id, evType()), keyCode(code), mods(modifiers), ch(character) {}
Ref<EvType> KeyEv::evType() { return typeNamed(keyType, "KeyEv"); }
Ref<KeyEv> KeyEv::cast(const Ref<Event>& ev) { return eventCast<KeyEv>(ev, evType()); }

MouseEv::MouseEv(u32 id, const Point& pos, u32 button, const Point& motion, u32 modifiers)
    : Event(id, evType()), at(pos), btn(button), delta(motion), mods(modifiers) {}
Ref<EvType> MouseEv::evType() { return typeNamed(mouseType, "MouseEv"); }
Ref<MouseEv> MouseEv::cast(const Ref<Event>& ev) { return eventCast<MouseEv>(ev, evType()); }

FocusEv::FocusEv(u32 id) : Event(id, evType()) {}
Ref<EvType> FocusEv::evType() { return typeNamed(focusType, "FocusEv"); }
Ref<FocusEv> FocusEv::cast(const Ref<Event>& ev) { return eventCast<FocusEv>(ev, evType()); }

WinTimerEv::WinTimerEv(const Ref<WinTimer>& timer) : Event(0, evType()), source(timer) {}
// Defined here because the header only declares WinTimer, while releasing the reference needs the
// full class. The event holds a counted reference, so the timer lives at least as long as the
// event.
WinTimerEv::~WinTimerEv() = default;
Ref<WinTimer> WinTimerEv::timer() const { return source; }
Ref<EvType> WinTimerEv::evType() { return typeNamed(timerType, "WinTimerEv"); }
Ref<WinTimerEv> WinTimerEv::cast(const Ref<Event>& ev) { return eventCast<WinTimerEv>(ev, evType()); }

ActionEv::ActionEv(u32 id, const Ref<Object>& source) : Event(id, evType()), from(source) {}
Ref<EvType> ActionEv::evType() { return typeNamed(actionType, "ActionEv"); }
Ref<ActionEv> ActionEv::cast(const Ref<Event>& ev) { return eventCast<ActionEv>(ev, evType()); }

ActiveEv::ActiveEv(u32 id) : Event(id, evType()) {}
Ref<EvType> ActiveEv::evType() { return typeNamed(activeType, "ActiveEv"); }
Ref<ActiveEv> ActiveEv::cast(const Ref<Event>& ev) { return eventCast<ActiveEv>(ev, evType()); }

EnableEv::EnableEv(u32 id) : Event(id, evType()) {}
Ref<EvType> EnableEv::evType() { return typeNamed(enableType, "EnableEv"); }
Ref<EnableEv> EnableEv::cast(const Ref<Event>& ev) { return eventCast<EnableEv>(ev, evType()); }

VisibleEv::VisibleEv(u32 id, const Ref<Comp>& comp) : Event(id, evType()), who(comp) {}
VisibleEv::~VisibleEv() = default;
Ref<Comp> VisibleEv::comp() const { return who; }
Ref<EvType> VisibleEv::evType() { return typeNamed(visibleType, "VisibleEv"); }
Ref<VisibleEv> VisibleEv::cast(const Ref<Event>& ev) { return eventCast<VisibleEv>(ev, evType()); }

LayoutEv::LayoutEv(u32 id) : Event(id, evType()) {}
Ref<EvType> LayoutEv::evType() { return typeNamed(layoutType, "LayoutEv"); }
Ref<LayoutEv> LayoutEv::cast(const Ref<Event>& ev) { return eventCast<LayoutEv>(ev, evType()); }
