#pragma once
#include "windowsys/windowing/Comp.h"

// An empty component of one fixed size.
class Spacer : public ContainerInt {
public:
    static Ref<Spacer> create(const Dim& size);
};
