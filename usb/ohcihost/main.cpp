// ohcihost: drives every OHCI controller of the machine. With "legacyoff" it
// only takes the controllers from the BIOS and ends.
#include "OHCIHostController.h"
#include "usb/hostcommon/HostProgram.h"

namespace {
int ohciMain() {
    // Programming interface 0x10; the registers lie behind BAR 0.
    return runCompanionProgram({"OHCI", "ohcihost.log", 0x10, 0, [](u32 index, const HostFunction& f, bool legacyOnly) {
                                    OHCIHostController::create(index, f.space, f.base, f.line, legacyOnly);
                                }});
}
}  // namespace

int main(int argc, char** argv) { return runHostProgram(argc, argv, ohciMain); }
