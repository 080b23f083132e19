/*
 * Turns a window timer's events into calls of a listener or a function, the ticker being a handler
 * on its own timer's node.
 */
#include "Ticker.h"
#include "windowsys/windowing/Events.h"

Ref<Ticker> Ticker::create(u32 periodMs, const Ref<TickListener>& target) {
    Ref<Ticker> t(new Ticker());
    t->timer = WinTimer::create(periodMs);
    t->target = target;
    t->timer->eventNode()->add(Ref<EventHdlr>(t));
    return t;
}

Ref<Ticker> Ticker::create(u32 periodMs, std::function<void()> action) {
    // With a null listener, event() skips onTick() and runs just the action.
    Ref<Ticker> t = create(periodMs, Ref<TickListener>());
    t->action = std::move(action);
    return t;
}

void Ticker::event(const Ref<EventNode>&, const Ref<Event>& ev) {
    // Events of other kinds must not count as ticks.
    if (!WinTimerEv::cast(ev)) return;
    if (target) target->onTick();
    if (action) action();
}
