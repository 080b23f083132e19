#pragma once
#include "windowsys/windowing/Comp.h"

// A value from 0 to a maximum as a row of theme blocks in a theme frame
// (parts 15 to 17). The number of blocks follows the width; a change of the
// value repaints only the blocks whose state changed.
class ProgressBar : public ContainerInt {
public:
    // blocks: how many the preferred width holds; margin: left and right
    // (width), top and bottom (height); gap: pixels between blocks. A
    // maximum of 0 counts as 1.
    static Ref<ProgressBar> create(u32 blocks, const Dim& blockSize, const Dim& margin, u32 gap, u32 value,
                                   u32 maximum);
    virtual u32 value() = 0;
    // Capped at the maximum.
    virtual void setValue(u32 v) = 0;
};
