/*
 * Brings an OHCI controller into service and resets its root ports, all through regs. handOff
 * takes it from the BIOS, and allocateSchedules must succeed before start, which refuses to run
 * without the four blocks. start resets the controller, points its registers at those blocks, sets
 * it running and only then powers and counts the ports.
 */
#include "OHCIController.h"
#include <cstring>
#include "usb/hostcommon/DmaWord.h"
#include "OHCIDescriptors.h"
#include "OHCIRegisters.h"
#include "usb/hostcommon/HostClock.h"
#include "platform/system/Sys.h"
#include "platform/system/Thd.h"

using namespace ohci;

namespace {
constexpr u32 HANDOFF_TRIES = 500;
constexpr u32 RESET_LIMIT_MS = 5000;
constexpr u32 PORT_RESET_LIMIT_MS = 500;

Ref<PMem> zeroed(u32 size) {
    Ref<PMem> m = PMem::create(size, false, 4096);
    if (m) std::memset(m->data(), 0, size);
    return m;
}
}  // namespace

Ref<OHCIController> OHCIController::create(const Ref<RegisterAccess>& regs) {
    if (!regs) return nullptr;
    Ref<OHCIController> c(new OHCIController());
    c->regs = regs;
    return c;
}

void OHCIController::handOff() {
    if (regs->read32(HC_CONTROL) & CONTROL_IR) {
        // Asks again about every millisecond while interrupts are still routed to the BIOS; after
        // 500 tries the takeover goes on anyway.
        for (u32 i = 0; i < HANDOFF_TRIES; ++i) {
            regs->write32(HC_COMMAND_STATUS, COMMAND_OCR);
            Thd::sleep(1);
            if (!(regs->read32(HC_CONTROL) & CONTROL_IR)) break;
        }
    }
    regs->write32(HC_INTERRUPT_DISABLE, INT_MIE);
    regs->write32(HC_INTERRUPT_STATUS, INT_ALL_STATUS);
}

bool OHCIController::allocateSchedules() {
    periodic = zeroed(BLOCK_SIZE);
    if (!periodic) return false;
    bulk = zeroed(BLOCK_SIZE);
    if (!bulk) return false;
    control = zeroed(BLOCK_SIZE);
    if (!control) return false;
    hcca = zeroed(HCCA_SIZE);
    return bool(hcca);
}

bool OHCIController::reset() {
    u32 t0 = hostclock::millis();
    regs->write32(HC_COMMAND_STATUS, COMMAND_HCR);
    // The controller clears this bit itself when its reset is done.
    while (regs->read32(HC_COMMAND_STATUS) & COMMAND_HCR) {
        if (hostclock::millis() - t0 > RESET_LIMIT_MS) return false;
        Thd::sleep(1);
    }
    return true;
}

bool OHCIController::start(OHCITransfers::Host host) {
    if (!periodic || !bulk || !control || !hcca) return false;
    // Read before the reset, which puts the register back to its default; a frame interval of
    // 11999 stands for 12000 bit times.
    u32 fi = regs->read32(HC_FM_INTERVAL) & 0x3FFF;
    data = OHCITransfers::create(regs, control->physical(), control->data(), bulk->physical(), bulk->data(),
                                 periodic->physical(), periodic->data(), std::move(host));
    if (!data) return false;
    regs->write32(HC_CONTROL, 1);  // UsbReset
    Thd::sleep(100);
    if (!reset()) return false;

    Ref<OHCIPeriodicTree> tree = data->periodicTree();
    // The controller picks an entry by the low five bits of the frame number: frame 33 uses entry
    // 1.
    for (u32 i = 0; i < 32; ++i) dma::store(hcca->data(), i, tree->interruptTableEntry(i));
    dma::store(hcca->data() + HCCA_FRAME_NUMBER, 0);
    dma::store(hcca->data() + HCCA_DONE_HEAD, 0);

    regs->write32(HC_HCCA, hcca->physical());
    regs->write32(HC_CONTROL_HEAD_ED, control->physical());
    regs->write32(HC_CONTROL_CURRENT_ED, control->physical());
    regs->write32(HC_BULK_HEAD_ED, bulk->physical());
    regs->write32(HC_BULK_CURRENT_ED, bulk->physical());
    regs->write32(HC_INTERRUPT_DISABLE, 0xC000007F);
    regs->write32(HC_INTERRUPT_STATUS, INT_ALL_STATUS);
    // Clears bits 0 to 8 (ratio, list enables, state, interrupt routing) and keeps the higher ones
    // before CONTROL_RUNNING goes in.
    regs->write32(HC_CONTROL, (regs->read32(HC_CONTROL) & 0xFFFFFE00) | CONTROL_RUNNING);
    regs->write32(HC_FM_INTERVAL, frameInterval(fi, regs->read32(HC_FM_INTERVAL)));
    regs->write32(HC_PERIODIC_START, periodicStart(fi));

    u32 a = regs->read32(HC_RH_DESCRIPTOR_A);
    regs->write32(HC_RH_DESCRIPTOR_A, a | 0x1200);  // no power switching, no over-current
    regs->write32(HC_RH_STATUS, 0x10000);           // global power on
    Thd::sleep(100);
    // The two bits were set only while power came up; the value read before them returns ahead of
    // the port count.
    regs->write32(HC_RH_DESCRIPTOR_A, a);
    // A root hub has at most 15 ports; a controller that reads all ones claims 255.
    u32 n = regs->read32(HC_RH_DESCRIPTOR_A) & 0xFF;
    ports = u8(n > MAX_ROOT_PORTS ? MAX_ROOT_PORTS : n);
    regs->write32(HC_DONE_HEAD, 0);
    for (u8 p = 0; p < ports; ++p) {
        u32 s = portStatus(p);
        if (!(s & PORT_PPS)) writePort(p, s | PORT_PPS);
    }
    return true;
}

// The top byte counts in units of 2 ms: 50 gives 100 ms.
u32 OHCIController::powerOnDelay() { return 2 * (regs->read32(HC_RH_DESCRIPTOR_A) >> 24); }

bool OHCIController::connectChanged(u8 port) { return port < ports && (portStatus(port) & PORT_CSC); }

bool OHCIController::resetPort(u8 port, u32* speed) {
    writePort(port, PORT_PRS);
    u32 t0 = hostclock::millis();
    u32 s;
    // The controller clears PORT_PRS when the reset ends, so that same reading also tells the
    // speed; on a timeout speed stays unwritten.
    while ((s = portStatus(port)) & PORT_PRS) {
        if (hostclock::millis() - t0 >= PORT_RESET_LIMIT_MS) return false;
        Thd::sleep(1);
    }
    *speed = (s & PORT_LSDA) ? USB_LOW_SPEED : USB_FULL_SPEED;
    return true;
}
