#pragma once
#include "windowsys/windowing/Comp.h"

// A raised bar of a fixed size: light top and left edges, dark bottom and
// right edges, filled inside.
class SpeedBar : public ContainerInt {
public:
    static Ref<SpeedBar> create(u32 width, u32 height, u32 fillColour, u32 lightColour, u32 darkColour);
};
