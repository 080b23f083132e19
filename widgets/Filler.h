#pragma once
#include "windowsys/windowing/Comp.h"

// Stretches along one axis (orientation 0 horizontal, else vertical) and
// paints nothing (look 0), an etched line (1) or a filled rectangle (2).
class Filler : public ContainerInt {
public:
    static Ref<Filler> create(u32 orientation);
    static Ref<Filler> create(u32 orientation, const Dim& size);
    static Ref<Filler> create(u32 orientation, u32 look);
    static Ref<Filler> create(u32 orientation, const Dim& size, u32 look);
    static Ref<Filler> create(u32 orientation, const Dim& size, u32 look, u32 colour);
};
