/*
 * Waits until a transfer completes, runs out of time, loses its endpoint or meets a recovery, then
 * leaves the endpoint idle with its signals drained. run repeats a wait, a sleep or a yield and
 * then a look until one of them gives an end. With interrupts and no slice, the wake after a wait
 * decides before the descriptors are looked at.
 */
#include "TransferWait.h"
#include <optional>
#include "HostClock.h"
#include "platform/system/Sys.h"
#include "platform/system/Thd.h"

namespace {
// One wait in progress: the start, the last reading of the clock.
class Watch {
public:
    Watch(const TransferWait& rules, const Ref<USBDeviceInt>& device, u8 endpoint)
        : rules(rules), device(device), endpoint(endpoint), t0(hostclock::millis()), t(t0) {}

    // Decides nothing itself: the look after it calls done() again, so done() must bear being
    // repeated.
    void spin() const {
        u64 until = hostclock::micros() + rules.spinMicros;
        while (hostclock::micros() < until && !rules.done() && busy() && !rules.recovered())
            Sys::command(Sys::CMD_YIELD);
    }

    // A look at the descriptors; busyKnown: a wake has just found the endpoint busy.
    std::optional<WaitEnd> look(bool busyKnown) {
        if (rules.recovered()) return WaitEnd::RECOVERY;
        if (rules.idleFirst && !busyKnown && !busy()) return WaitEnd::GONE;
        if (rules.done()) return WaitEnd::COMPLETE;
        // Without idleFirst, done() is asked before the idle check, so a transfer that finished
        // just before an unplug still counts as COMPLETE.
        if (!rules.idleFirst && !busyKnown && !busy()) return WaitEnd::GONE;
        t = hostclock::millis();
        if (rules.limit != ALL_ONES32 && t - t0 >= rules.limit) return WaitEnd::TIME_UP;
        return std::nullopt;
    }

    // After one wait for all the time left.
    std::optional<WaitEnd> wake(bool signalled) {
        bool stillBusy = busy();
        if (!stillBusy && rules.idleWake) rules.idleWake();
        if (rules.recovered()) return WaitEnd::RECOVERY;
        // A signal on a busy endpoint proves nothing yet; the descriptors decide in the next look.
        if (stillBusy && signalled) return std::nullopt;
        t = hostclock::millis();
        return stillBusy ? WaitEnd::TIME_UP : WaitEnd::GONE;
    }

    u32 nextWait() const {
        // No underflow: look() has already ended a wait whose time is up. With limit 40, 30 ms
        // gone and slice 20, the next wait is 10.
        u32 left = rules.limit == ALL_ONES32 ? ALL_ONES32 : rules.limit - (t - t0);
        return std::min(left, rules.slice);
    }
    u32 elapsed() const { return t - t0; }

private:
    bool busy() const { return device->isEndpointBusy(endpoint); }

    const TransferWait& rules;
    const Ref<USBDeviceInt>& device;
    u8 endpoint;
    u32 t0, t;
};
}  // namespace

WaitOutcome TransferWait::run(const Ref<USBDeviceInt>& device, u8 endpoint) const {
    Watch watch(*this, device, endpoint);
    bool wakeDecides = interrupts && slice == ALL_ONES32;
    bool spun = interrupts && spinMicros;
    if (spun) watch.spin();
    std::optional<WaitEnd> end;
    // After a spin an endpoint gone idle is left to the wait's wake, which
    // tells it.
    if (!wakeDecides || spun) end = watch.look(wakeDecides);
    while (!end) {
        if (interrupts) {
            bool signalled = device->waitEndpoint(endpoint, watch.nextWait());
            if (wakeDecides) end = watch.wake(signalled);
        } else if (sleepPolls) {
            Thd::sleep(1);
        } else {
            Sys::command(Sys::CMD_YIELD);
        }
        if (!end) end = watch.look(wakeDecides);
    }
    device->setEndpointBusy(endpoint, false);
    // A signal left pending would wake the next transfer's wait at once.
    while (device->waitEndpoint(endpoint, 0)) {}
    return {*end, watch.elapsed()};
}
