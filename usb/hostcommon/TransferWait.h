#pragma once
#include <functional>
#include "usb/usbcore/USBInterfaces.h"

// How the wait for a transfer's end came to its end.
enum class WaitEnd : u8 {
    COMPLETE,  // the controller is done with the transfer
    RECOVERY,  // a recovery began meanwhile
    GONE,      // the endpoint went idle under it (an unplug)
    TIME_UP,   // the limit passed, or one wait for all of it stayed silent
};

struct WaitOutcome {
    WaitEnd end;
    u32 elapsed;  // ms from the start to the wait's last reading of the clock
};

// The wait for a transfer's end that every controller kind runs; the kind
// gives its own look at the descriptors and the rules it waits by.
struct TransferWait {
    static constexpr u32 LIMIT_MS = 5000;  // control and bulk transfers

    u32 limit = LIMIT_MS;     // ms; ALL_ONES32 waits without limit
    bool interrupts = false;  // an interrupt thread signals completions
    // With interrupts, the longest single wait for a signal. ALL_ONES32: one
    // wait for all the time left, and a wake that is silent or finds the
    // endpoint idle ends the transfer before the descriptors are looked at.
    // A slice is always followed by a fresh look, the first look comes
    // before the first wait.
    u32 slice = ALL_ONES32;
    u64 spinMicros = 0;       // with interrupts: watch the descriptors this long before the first wait
    bool idleFirst = false;   // polling: an idle endpoint ends the wait before the descriptors are looked at
    bool sleepPolls = false;  // polling: 1 ms between two looks instead of a yield

    std::function<bool()> recovered;  // a recovery began since the transfer started
    // The controller is done with the transfer; it may move the transfer on
    // (a control read's STATUS stage after a short packet).
    std::function<bool()> done;
    std::function<void()> idleWake;  // optional: a wake found the endpoint idle

    // The caller marked the endpoint busy before it started the controller on
    // the transfer; the endpoint is left idle with no pending signal.
    WaitOutcome run(const Ref<USBDeviceInt>& device, u8 endpoint) const;
};
