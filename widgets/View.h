#pragma once
#include "windowsys/windowing/Comp.h"

// A clipping viewport over one content component. Modes: 0 the content
// keeps its preferred size, stretched up to its maximum to fill the view;
// 1 the content gets the view's width and the height it wants for it;
// 2 the view's height and the width it wants for it.
class View : public ContainerInt {
public:
    static Ref<View> create(const Ref<ContainerInt>& content, u32 mode);
    virtual Ref<ContainerInt> content() = 0;
};
