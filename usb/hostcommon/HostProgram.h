#pragma once
#include <functional>
#include "platform/pcisvc/PCISpace.h"
#include "platform/system/Types.h"

// The entry of a host program: the platform's main runs, then the process
// lives on while its controller threads run.
int runHostProgram(int argc, char** argv, int (*programMain)());

// Whether the program's first argument is word (exactly).
bool firstArgumentIs(const char* word);

// One USB host controller function on the PCI bus.
struct HostFunction {
    Ref<PCISpace> space;  // null when no further function is left
    bool hasHeader = false;
    u32 base = 0;  // the address of its register BAR
    u8 line = 0;   // 0 when the hardware mask forbids interrupt lines
};
// The next function of class serial bus, USB, with that programming
// interface; base from BAR bar.
HostFunction findHostFunction(u8 progIf, u32 bar);

// A program of a companion controller kind (UHCI, OHCI): one controller on
// every function of its kind; with the argument "legacyoff" they are only
// taken from the BIOS and the program ends.
struct CompanionProgram {
    const char* kind;     // "UHCI", "OHCI"
    const char* logFile;  // under the platform's /logs/
    u8 progIf;
    u32 bar;
    std::function<void(u32 index, const HostFunction& function, bool legacyOnly)> create;
};
int runCompanionProgram(const CompanionProgram& program);
