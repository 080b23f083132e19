#pragma once
#include <vector>
#include "windowsys/graphicsvc/Image.h"

// Input as a back end reports it: physical keys by their USB HID usage,
// pointer positions in screen pixels, buttons 0 primary, 1 middle, 2 secondary.
struct InputEvent {
    enum Kind { KEY, MOTION, BUTTON, QUIT, EXPOSE };
    Kind kind = MOTION;
    u32 scancode = 0;  // the key's USB HID usage
    bool down = false;
    s32 x = 0;
    s32 y = 0;
    u32 button = 0;
};

// Where the screen goes and input comes from.
class Backend : public virtual Object {
public:
    virtual bool open(const Dim& screen) = 0;
    // Shows the damaged part of the screen.
    virtual void present(const Ref<Image>& screen, const Region& damage) = 0;
    // Waits up to timeoutMs (ALL_ONES64: for ever) for input or a wake; appends what came.
    virtual void waitInput(u64 timeoutMs, std::vector<InputEvent>& out) = 0;
    // Ends a wait from another thread.
    virtual void wake() = 0;
    // The window system's clock in milliseconds.
    virtual u64 now() = 0;
    virtual bool isHeadless() const = 0;
};
