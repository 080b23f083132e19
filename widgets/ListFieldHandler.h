#pragma once
#include "platform/system/Object.h"

// Asked by a list field before each change of its selection or cursor; the
// owner shows the change (the list draws no selection) and may refuse it.
// Row indices count from 0; ListField::NONE stands for no row.
class ListFieldHandler : public virtual Object {
public:
    // The row becomes selected (single mode: in place of the old one; NONE clears).
    virtual bool select(u32 row) = 0;
    virtual bool deselect(u32 row) = 0;
    virtual bool setCursor(u32 row) = 0;
};
