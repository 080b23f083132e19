#include "WinTimer.h"
#include <algorithm>
#include <chrono>
#include <vector>
#include "Events.h"

namespace {
// Started timers; a timer leaves the list when it stops or goes.
std::vector<WinTimer*>& timerList() {
    static std::vector<WinTimer*> list;
    return list;
}
std::function<u64()>& clockFn() {
    static std::function<u64()> f;
    return f;
}
}

void WinTimer::setClock(std::function<u64()> clock) { clockFn() = std::move(clock); }

u64 WinTimer::now() {
    if (clockFn()) return clockFn()();
    using namespace std::chrono;
    return u64(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

Ref<WinTimer> WinTimer::create(u32 periodMs) {
    Ref<WinTimer> t(new WinTimer());
    t->periodMs = periodMs;
    t->node = EventNode::create();
    return t;
}

WinTimer::~WinTimer() {
    auto& l = timerList();
    l.erase(std::remove(l.begin(), l.end(), this), l.end());
}

void WinTimer::start() {
    due = now() + std::max<u32>(periodMs, 1);
    auto& l = timerList();
    if (std::find(l.begin(), l.end(), this) == l.end()) l.push_back(this);
    running = true;
}

void WinTimer::stop() {
    running = false;
    auto& l = timerList();
    l.erase(std::remove(l.begin(), l.end(), this), l.end());
}

void WinTimer::setPeriod(u32 ms) {
    periodMs = ms;
    if (running) due = now() + std::max<u32>(periodMs, 1);
}

u64 WinTimer::nextDue() {
    u64 next = ALL_ONES64;
    for (WinTimer* t : timerList()) next = std::min(next, t->due);
    return next;
}

u32 WinTimer::fireDue() {
    u64 t = now();
    // Take the due ones first: handlers start, stop and drop timers.
    std::vector<Ref<WinTimer>> due;
    for (WinTimer* w : timerList())
        if (w->due <= t && w->tryRetain()) due.push_back(Ref<WinTimer>::adopt(w));
    u32 fired = 0;
    for (Ref<WinTimer>& w : due) {
        if (!w->running || w->due > t) continue;
        // The next tick keeps the rhythm, but a late loop does not catch up in a burst.
        u64 p = std::max<u32>(w->periodMs, 1);
        w->due += p;
        if (w->due <= t) w->due = t + p;
        w->node->post(Ref<Event>(new WinTimerEv(w)));
        ++fired;
    }
    return fired;
}
