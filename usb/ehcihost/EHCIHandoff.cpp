/*
 * Walks the controller's linked list of extended capabilities in PCI configuration space and, at
 * each legacy-support entry, moves ownership from the BIOS to the system. Operational interrupts
 * are masked and status acknowledged before and after each entry. A BIOS that does not let go is
 * only logged: the walk continues and the legacy switches are still written.
 */
#include "EHCIHandoff.h"
#include "EHCIRegisters.h"
#include "usb/hostcommon/HostLog.h"
#include "platform/system/Thd.h"

using namespace ehci;

namespace {
constexpr u32 MAX_CAPABILITIES = 48;
constexpr u32 HANDOFF_POLLS = 1000;

void quiet(RegisterAccess& ops) {
    Thd::sleep(1);
    ops.write32(USBINTR, 0);
    ops.write32(USBSTS, 0x0F);
    Thd::sleep(1);
}
}  // namespace

u32 ehciHandoff(RegisterAccess& config, RegisterAccess& ops, u32 eecp, u32 index) {
    u32 seen = 0;
    while (eecp != 0) {
        // Configuration space from 0x40 to 0xFC holds 48 dwords, so a longer walk can only be a
        // list that loops.
        if (eecp < 0x40 || eecp > 0xFC || (eecp & 3) || seen >= MAX_CAPABILITIES) {
            hostlog::hex("EHCI EXTENDED CAPABILITY POINTER OUT OF BOUNDS: ", eecp);
            break;
        }
        ++seen;
        hostlog::hex("EHCI USB-CONTROLLER HAS EXTENDED CAPABILITIES: ", index);
        quiet(ops);
        u32 legsup = config.read32(eecp);
        if (legsup & 1) {
            u32 ctl = config.read32(eecp + 4);
            hostlog::hex("USBLEGSUP = ", legsup);
            hostlog::hex("USBLEGCTLSTS = ", ctl);
            // The top three bits are acknowledged by writing 1, so they go out as 0 here.
            config.write32(eecp + 4, ctl & 0x1FFFFFFB);
            hostlog::hex("USBLEGCTLSTS = ", config.read32(eecp + 4));
            if (legsup & LEGSUP_BIOS) {
                hostlog::line("BIOS owns controller (bit 16 on)");
                legsup |= LEGSUP_OS;
                hostlog::line("Writing OS ownership semaphore (bit 24 on)");
                config.write32(eecp, legsup);
                Thd::sleep(1);
                bool handed = false;
                u32 now = legsup;
                for (u32 poll = 0; poll < HANDOFF_POLLS; ++poll) {
                    now = config.read32(eecp);
                    if ((now & (LEGSUP_BIOS | LEGSUP_OS)) == LEGSUP_OS) {
                        handed = true;
                        break;
                    }
                    Thd::sleep(1);
                }
                if (!handed) hostlog::line("handoff failed (1000 ms timeout)");
                hostlog::hex("USBLEGSUP = ", now);
                Thd::sleep(200);
                if (handed) hostlog::line("handoff successfull");
            } else {
                hostlog::line("BIOS does not own controller (bit 16 off)");
            }
            hostlog::line("switch off Legacy Bits");
            // All enable bits become 0, while the three ones acknowledge pending events.
            config.write32(eecp + 4, 0xE0000000);
        }
        quiet(ops);
        hostlog::hex("USBLEGCTLSTS = ", config.read32(eecp + 4));
        // The link sits in bits 8 to 15: 0x00016801 leads to 0x68.
        eecp = (legsup >> 8) & 0xFF;
    }
    return seen;
}
