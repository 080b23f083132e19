/*
 * Builds candidate device names as plain strings and, for disks, finds out which exist by opening
 * them. The name builders keep no state and touch no device; enumerateDisks picks the hosted or
 * the booted names by what Sys::info answers and probes them in turn. The loop order in a builder
 * is therefore also the order of the names found.
 */
#include "DeviceNames.h"
#include "partition/Disk.h"
#include "platform/system/Sys.h"
#include "platform/system/Thd.h"
#include "platform/textio/StrConv.h"
#include "platform/windiskadmin/W32BlockDevAdmin2.h"

namespace {

const char* const hostTypes[] = {"UHCI", "OHCI", "EHCI"};
const char* const diskHostTypes[] = {"EHCI", "OHCI", "UHCI"};

std::string hex(u64 n) { return StrConv::hex(n)->str(); }
std::string dec(u64 n) { return StrConv::dec(n)->str(); }

// The controller is the outer loop, so the three host types of controller 0 come before controller
// 1. A first of 1 gives 16 * 3 * 254 = 12192 names, 0 gives 12240. Number 16 on EHCI controller 0
// becomes USBEHCI0BD10.
std::vector<std::string> usbScan(const char* kind, u32 first) {
    std::vector<std::string> out;
    for (u32 c = 0; c < 16; ++c)
        for (const char* type : hostTypes)
            for (u32 i = first; i <= 254; ++i) out.push_back("USB" + std::string(type) + dec(c) + kind + hex(i));
    return out;
}

}  // namespace

std::vector<std::string> DeviceNames::usbFloppies() { return usbScan("FLOPPY", 1); }

std::vector<std::string> DeviceNames::usbDisks() { return usbScan("BD", 0); }

std::vector<std::string> DeviceNames::bootedDisks() {
    std::vector<std::string> out;
    for (u32 a = 0; a < 16; ++a)
        for (u32 b = 0; b < 2; ++b)
            for (u32 c = 0; c < 2; ++c) out.push_back("IDE" + hex(a) + hex(b) + hex(c));
    for (u32 a = 0; a < 16; ++a)
        for (u32 b = 0; b < 16; ++b) out.push_back("SCSI" + hex(a) + hex(b) + "0");
    for (u32 a = 0; a < 4; ++a)
        for (u32 b = 0; b < 16; ++b) out.push_back("FW" + hex(a) + "BD" + hex(b));
    for (u32 a = 0; a < 8; ++a)
        for (u32 b = 0; b < 8; ++b) out.push_back("AHCI" + hex(a) + hex(b) + "0");
    // d starts at 1, so the names of one controller begin at BD10.
    for (const char* type : diskHostTypes)
        for (u32 c = 0; c < 16; ++c)
            for (u32 d = 1; d <= 15; ++d)
                for (u32 u = 0; u < 16; ++u) out.push_back("USB" + std::string(type) + hex(c) + "BD" + hex(d) + hex(u));
    return out;
}

std::vector<std::string> DeviceNames::hostedDisks() {
    std::vector<std::string> out;
    for (u32 n = 0; n < 256; ++n) out.push_back("W32_PHYS_BD" + hex(n));
    return out;
}

Ref<TList<Ref<String>>> enumerateDisks() {
    Ref<TList<Ref<String>>> found = TList<Ref<String>>::create();
    bool hosted = Sys::info(Sys::INFO_HOSTED) != 0;
    Ref<W32BlockDevAdmin2> admin;
    if (hosted) {
        // The host's drives as they are now, not as an earlier start saw them.
        admin = W32BlockDevAdmin2::create();
        // Without an admin the hosted names are still tried, just not republished.
        if (admin) {
            admin->stop();
            Thd::sleep(1000);
            admin->start();
        }
    }
    for (const std::string& name : hosted ? DeviceNames::hostedDisks() : DeviceNames::bootedDisks()) {
        Ref<String> n = String::create(name);
        // The opened disk is let go at once and its name kept, so a user of the list opens it
        // again.
        if (Disk::create(n)) found->add(n);
    }
    return found;
}
