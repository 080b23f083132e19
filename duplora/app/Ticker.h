#pragma once
#include <functional>
#include "duplora/core/AppListeners.h"
#include "windowsys/windowing/WinTimer.h"
// A window timer that calls its TickListener (or its action) every period while started.
class Ticker : public EventHdlr {
public:
    static Ref<Ticker> create(u32 periodMs, const Ref<TickListener>& target);
    static Ref<Ticker> create(u32 periodMs, std::function<void()> action);
    void start() { timer->start(); }
    void stop() { timer->stop(); }
    bool isRunning() const { return timer->isRunning(); }
    void event(const Ref<EventNode>& node, const Ref<Event>& ev) override;

private:
    Ticker() = default;
    Ref<WinTimer> timer;
    Ref<TickListener> target;
    std::function<void()> action;
};
