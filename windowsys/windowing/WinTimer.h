#pragma once
#include <functional>
#include "Event.h"

// A periodic timer of the event thread: while started, a WinTimerEv reaches
// its event node every period. Timers run on the window system's clock
// (virtual in the headless back end). A timer that nobody keeps any more stops.
class WinTimer : public virtual Object {
public:
    static Ref<WinTimer> create(u32 periodMs);
    ~WinTimer() override;

    void start();
    void stop();
    bool isRunning() const { return running; }
    // A running timer's next tick comes one new period after the change.
    void setPeriod(u32 ms);
    u32 period() const { return periodMs; }
    Ref<EventNode> eventNode() const { return node; }

    // The clock in milliseconds; the window system sets it.
    static void setClock(std::function<u64()> clock);
    static u64 now();
    // Fires every timer due at the current time, each at most once a call;
    // returns how many fired.
    static u32 fireDue();
    // The time of the next tick; ALL_ONES64 when no timer runs.
    static u64 nextDue();

private:
    WinTimer() = default;
    u32 periodMs = 0;
    bool running = false;
    u64 due = 0;
    Ref<EventNode> node;
};
