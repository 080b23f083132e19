#pragma once
#include "windowsys/windowing/Comp.h"

// A text shown in a light-yellow box below the pointer once the pointer has
// rested on the owner for a second; leaving the owner closes it, a press
// before it shows cancels it until the pointer comes again.
class ToolTip : public virtual Object {
public:
    static constexpr u32 DELAY_MS = 1000;
    static Ref<ToolTip> create(const Ref<Comp>& owner, const Ref<String>& text);
};
