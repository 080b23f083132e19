// ohcihost: drives every OHCI controller of the machine. With "legacyoff" it
// only takes the controllers from the BIOS and ends.
#include "OHCIHostController.h"
#include "usb/hostcommon/HostLog.h"
#include "platform/loader/Binary.h"

namespace {
int ohciMain() {
    hostlog::open("ohcihost.log");
    Ref<String> first = Binary::arg(1);
    bool legacyOnly = first && first->equalsExact("legacyoff");
    u32 found = 0;
    for (u32 index = 0;; ++index) {
        u32 base = 0;
        u8 line = 0;
        Ref<PCISpace> space = OHCIHostController::findOhciController(&base, &line);
        if (!space) break;
        OHCIHostController::create(index, space, base, line, legacyOnly);
        ++found;
    }
    if (found == 0) hostlog::line("NO OHCI USB-CONTROLLER FOUND");
    if (legacyOnly) Proc::exit(0);
    return 0;
}
}  // namespace

int main(int argc, char** argv) { return runHostProgram(argc, argv, ohciMain); }
