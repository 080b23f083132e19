#pragma once
#include "windowsys/geometry/Geometry.h"
#include "platform/system/Object.h"

class Comp;

// Sizes a component from its children and places them inside it.
class Layout : public virtual Object {
public:
    // Size of the component for a kind (0 minimum, 1 preferred, 2 maximum), insets included.
    virtual Dim size(const Ref<Comp>& comp, u32 kind, const Dim& hint) = 0;
    virtual u32 heightForWidth(const Ref<Comp>& comp, u32 width) {
        (void)comp;
        (void)width;
        return 0;
    }
    virtual u32 widthForHeight(const Ref<Comp>& comp, u32 height) {
        (void)comp;
        (void)height;
        return 0;
    }
    // Places the children inside the component's current size.
    virtual void layout(const Ref<Comp>& comp) = 0;
};
