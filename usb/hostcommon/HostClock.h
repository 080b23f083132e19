#pragma once
#include <chrono>
#include "platform/system/Sys.h"

// The host programs' one clock: the system tick in milliseconds, and a finer
// one for waits shorter than a tick.
namespace hostclock {
// Milliseconds since start, full width.
inline u64 ticks() { return Sys::info(Sys::INFO_TICK); }
// The low 32 bits: a difference of two readings is right across the wrap.
inline u32 millis() { return u32(ticks()); }
inline u64 micros() {
    using namespace std::chrono;
    return u64(duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count());
}
}  // namespace hostclock
