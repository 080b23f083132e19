// uhcihost: drives every UHCI controller of the machine. With "legacyoff" it
// only takes the controllers from the BIOS and ends.
#include "UHCIHostController.h"
#include "usb/hostcommon/HostLog.h"
#include "platform/loader/Binary.h"

namespace {
int uhciMain() {
    hostlog::open("uhcihost.log");
    Ref<String> first = Binary::arg(1);
    bool legacyOnly = first && first->equalsExact("legacyoff");
    u32 found = 0;
    for (u32 index = 0;; ++index) {
        u16 base = 0;
        u8 line = 0;
        Ref<PCISpace> space = UHCIHostController::findUhciController(&base, &line);
        if (!space) break;
        UHCIHostController::create(index, space, base, line, legacyOnly);
        ++found;
    }
    if (found == 0) hostlog::line("NO UHCI USB-CONTROLLER FOUND");
    if (legacyOnly) Proc::exit(0);
    return 0;
}
}  // namespace

int main(int argc, char** argv) { return runHostProgram(argc, argv, uhciMain); }
