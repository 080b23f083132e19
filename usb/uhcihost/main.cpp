// uhcihost: drives every UHCI controller of the machine. With "legacyoff" it
// only takes the controllers from the BIOS and ends.
#include "UHCIHostController.h"
#include "usb/hostcommon/HostProgram.h"

namespace {
int uhciMain() {
    // Programming interface 0x00; the I/O registers lie behind BAR 4.
    return runCompanionProgram({"UHCI", "uhcihost.log", 0x00, 4, [](u32 index, const HostFunction& f, bool legacyOnly) {
                                    UHCIHostController::create(index, f.space, u16(f.base), f.line, legacyOnly);
                                }});
}
}  // namespace

int main(int argc, char** argv) { return runHostProgram(argc, argv, uhciMain); }
