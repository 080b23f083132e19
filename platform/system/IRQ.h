#pragma once
#include <mutex>
#include "Object.h"

// An interrupt line held by this program. Lines are shared: several programs
// (and controllers) may hold one. The line is level-triggered: wait returns
// at once for a raise since its last return, and while the line stays raised
// without one at most once a millisecond, so an interrupt of a second
// controller on a line that is already high is not lost.
class IRQ : public virtual Object {
public:
    // Null when refused (no hardware link, or no such line). shared is recorded only.
    static Ref<IRQ> res(u32 line, bool shared);
    // True when the line was raised within timeoutMs (ALL_ONES32: no limit);
    // false on time-out or when the link is gone.
    bool wait(u32 timeoutMs = ALL_ONES32);
    u32 line() const { return number; }
    ~IRQ() override;

private:
    IRQ() = default;
    u32 number = 0;
    int fd = -1;  // a connection of its own, so that a wait blocks no other request
    std::mutex lock;
};
