// The EHCI host program: takes every EHCI controller from the BIOS, runs the
// companion programs' hand-off, starts the controllers and the companions.
#include <vector>
#include "EHCIHostController.h"
#include "usb/hostcommon/HostLog.h"
#include "usb/hostcommon/HostProgram.h"
#include "platform/loader/Binary.h"
#include "platform/logwriter/FileLog.h"
#include "platform/system/Sys.h"

namespace {
constexpr u32 MAX_CONTROLLERS = 16;
constexpr u32 HW_NO_UHCI = 0x40, HW_NO_OHCI = 0x80;

// Builds controllers until the factory finds no further function; at most 16.
u32 findControllers(bool fullSpeed, bool passOne) {
    std::vector<Ref<EHCIHostController>> list;
    for (u32 index = 0;; ++index) {
        if (index == MAX_CONTROLLERS) {
            if (PCISpace::create(0x0C, 0x03, 0x20))
                hostlog::line("MORE THAN 16 EHCI USB-CONTROLLERS, THE REST ARE LEFT ALONE");
            break;
        }
        Ref<EHCIHostController> c = EHCIHostController::create(index, fullSpeed, passOne);
        if (!c) break;
        // Pass one keeps them until all are found; running ones keep themselves.
        if (passOne) list.push_back(c);
        else list.push_back(nullptr);
    }
    return u32(list.size());
}

int ehciMain() {
    hostlog::open("ehcihost.log");
    bool fullSpeed = firstArgumentIs("fullspeed");
    Ref<String> legacyOff[1] = {String::create("legacyoff")};
    Binary::call(String::create("uhcihost.exe"), 15, legacyOff, 1);
    Binary::call(String::create("ohcihost.exe"), 15, legacyOff, 1);
    u32 count = findControllers(fullSpeed, true);
    if (!fullSpeed) count = findControllers(false, false);
    u64 mask = Sys::info(Sys::INFO_HW_SKIP_MASK);
    if (!(mask & HW_NO_UHCI)) Binary::create("uhcihost.exe");
    if (!(mask & HW_NO_OHCI)) Binary::create("ohcihost.exe");
    // The marker that the USB controllers are up.
    FileLog::out("usb.init.log", false, 0x80000);
    if (count == 0) hostlog::line("NO EHCI USB-CONTROLLER FOUND");
    return 0;
}
}  // namespace

int main(int argc, char** argv) { return runHostProgram(argc, argv, ehciMain); }
