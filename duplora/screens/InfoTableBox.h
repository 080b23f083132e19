#pragma once
#include "windowsys/windowing/Comp.h"

// A framed box with a bold title over a two-column table of captions and
// values; the owner sets the captions once and the values whenever its
// subject changes. Rows outside the table are ignored.
class InfoTableBox : public ContainerInt {
public:
    static Ref<InfoTableBox> create(const Ref<String>& title, u32 rows, u32 width, u32 lineColour, u32 boxColour,
                                    u32 captionColour, u32 valueColour, u32 margin, u32 spacing);
    virtual void setCaptionShortenable(u32 row, bool on) = 0;
    virtual void setValueShortenable(u32 row, bool on) = 0;
    virtual void setTitleShortenable(bool on) = 0;
    virtual void setTitle(const Ref<String>& title) = 0;
    virtual void setCaption(u32 row, const Ref<String>& text) = 0;
    virtual void setValue(u32 row, const Ref<String>& text) = 0;
    // Null outside the table.
    virtual Ref<String> value(u32 row) = 0;
};
