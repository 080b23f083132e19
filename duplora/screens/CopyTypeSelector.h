#pragma once
#include "duplora/core/OptionIndex.h"
#include "windowsys/windowing/Comp.h"
// Page 0 of the wizard: three source tiles (drive, partition, image) facing
// three target tiles across an arrow that shows the chosen direction. Mouse
// and keys (arrows, Space) choose; an image cannot be copied to an image.
class CopyTypeSelector : public ContainerInt {
public:
    static Ref<CopyTypeSelector> create();
    virtual u32 sourceType() = 0;
    virtual void setSourceType(u32 type) = 0;
    virtual u32 targetType() = 0;
    virtual void setTargetType(u32 type) = 0;
    // The arrow picture's name ("arrow_dd.gif" ...), for tests.
    virtual const char* arrowName() = 0;
    // Which tile is pointed: 1 to 3 source drive, partition, image; 4 to 6 the targets; 0 none.
    virtual u32 pointedTile() = 0;
};
