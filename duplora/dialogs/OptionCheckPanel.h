#pragma once
#include "windowsys/windowing/Frame.h"

// The rarely used options of a copy in a dialog of their own: the copy
// modes, memory use, the animation, the hosted shadow options, temporary
// files in images and the tuning switches of source and target drives. One
// check button per option; it keeps no values beyond their states.
class OptionCheckPanel : public ContainerInt {
public:
    static Ref<OptionCheckPanel> create();
    // Opens the dialog, made on the first call; later calls show it again
    // with the states it had.
    virtual void show(const Ref<Frame>& parent) = 0;
    virtual void hide() = 0;
    // Only the low 32 bits of a value count; options it does not hold are
    // ignored and read as 0 and disabled.
    virtual void setNumber(u32 option, u32 value) = 0;
    virtual u32 getNumber(u32 option) = 0;
    virtual bool isEnabled(u32 option) = 0;
    virtual void setEnabled(u32 option, bool on) = 0;
    // Whether the option's check button is on the panel (hosted or booted).
    virtual bool isShown(u32 option) = 0;
};
