#pragma once
#include "windowsys/windowing/Comp.h"
// The panel that takes the wizard's place when the program ends booted. Its
// restart keys (Ctrl+Alt+Del) end the program: this system never restarts
// the machine it runs on.
class EndScreen : public ContainerInt {
public:
    static Ref<EndScreen> create();
};
