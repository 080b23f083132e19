/*
 * Fits one OHCI controller into the common host frame. construct brings the hardware up in stages
 * and stops at the first that fails, the port methods answer for the root ports, and
 * serviceInterrupt turns a done-queue write into a wake-up for waiting transfers. Status and
 * change bits in these registers are cleared by writing a 1 to them.
 */
#include "OHCIHostController.h"
#include "usb/hostcommon/HostLog.h"
#include "platform/system/RegWindow.h"

using namespace ohci;

OHCIHostController::OHCIHostController(u32 index, const Ref<PCISpace>& space, u32 base, u8 line)
    : CompanionHostController("OHCI", index, space, base, line) {}

OHCIHostController::~OHCIHostController() {
    // Only a window mapped here is freed; one handed in by the caller never gets into mapped.
    if (mapped) VMem::free(mapped, WINDOW_SIZE);
}

Ref<OHCIHostController> OHCIHostController::create(u32 index, const Ref<PCISpace>& space, u32 base, u8 interruptLine,
                                                   bool legacyOnly, const Ref<RegisterAccess>& window) {
    Ref<OHCIHostController> c(new OHCIHostController(index, space, base, interruptLine));
    c->construct(legacyOnly, window);
    return c;
}

void OHCIHostController::construct(bool legacyOnly, const Ref<RegisterAccess>& window) {
    // The link first: even a controller that stops here is never released.
    makeLink();
    Ref<RegisterAccess> regs = window;
    if (!regs && registerBase != 0) {
        mapped = VMem::map(registerBase, WINDOW_SIZE, true, false);
        regs = mapped;
    }
    hw = OHCIController::create(regs);
    if (!hw) {
        hostlog::line("MAPPING OF PCI ADDRESS SPACE FAILED: ", index);
        return;
    }
    if (!legacyOnly) publishService();
    hw->handOff();
    // A legacy-only controller is just taken from the BIOS and has its interrupts masked; it gets
    // no schedules and does not go live.
    if (legacyOnly) return;
    if (!hw->allocateSchedules()) {
        hostlog::line("NOT ENOUGH MEMORY TO CREATE OHCI USB-CONTROLLER: ", index);
        return;
    }
    if (!hw->start(transferHooks())) {
        hostlog::line("OHCI USB-CONTROLLER NOT READY: ", index);
        return;
    }
    ports = hw->portCount();
    goLive("OHCI USB-CONTROLLER UP AND RUNNING: ");
}

// Root ports.

bool OHCIHostController::portChangeTest(u8 port) {
    if (!hw->connectChanged(port)) return false;
    hostlog::line("SENSE STATUS CHANGED");
    return true;
}

bool OHCIHostController::takeConnectChange(u8 port, bool* connected) {
    u32 s = hw->portStatus(port);
    if (!(s & PORT_CSC)) return false;
    // Writing the single bit acknowledges the change; the 0 bits leave the rest of the port alone.
    // The connect state comes from the word read before.
    hw->writePort(port, PORT_CSC);
    *connected = s & PORT_CCS;
    return true;
}

bool OHCIHostController::resetPort(u8 port, u32* speed) {
    if (hw->resetPort(port, speed)) return true;
    // A reset that never ends (a dead or all-ones controller): give the port up.
    hostlog::line("PORT RESET DID NOT END: ", port);
    detachDevice(port);
    return false;
}

bool OHCIHostController::retryStep(u8 port, const Ref<USBDeviceInt>& device, bool) {
    device->resetState();
    u32 speed;
    return resetPort(port, &speed);
}

void OHCIHostController::beforeReuse(u8 port) {
    hw->writePort(port, PORT_PRSC);
    Thd::sleep(100);
}

void OHCIHostController::attachFailed(u8 port) { hw->writePort(port, PORT_CSC); }

void OHCIHostController::preparePort(u8) { Thd::sleep(hw->powerOnDelay()); }

// Interrupts: only the done-queue write is of interest; each waiting transfer
// looks at its own TDs.

void OHCIHostController::enableInterrupts() {
    Ref<RegisterAccess> regs = hw->registers();
    // Old events are cleared first, or a done-queue bit left pending would interrupt as soon as
    // the enable bits are set.
    regs->write32(HC_INTERRUPT_STATUS, INT_ALL_STATUS);
    regs->write32(HC_INTERRUPT_ENABLE, INT_MIE | INT_WDH);
}

void OHCIHostController::serviceInterrupt() {
    Ref<RegisterAccess> regs = hw->registers();
    u32 s = regs->read32(HC_INTERRUPT_STATUS);
    if (s & INT_WDH) {
        regs->write32(HC_INTERRUPT_STATUS, s | INT_WDH);
        signalCompletion(2);
    } else {
        // The mask is INT_ALL_STATUS without INT_WDH (0x7F less 2 is 0x7D): a done-queue write
        // arriving after the read above stays pending and interrupts again.
        regs->write32(HC_INTERRUPT_STATUS, s | 0x4000007D);
    }
}

void OHCIHostController::configureDefaultPipe(u32 speed, u8, u8) {
    // Until started is set this does nothing; the hub address and port play no part here.
    if (started) hw->transfers()->configureDefaultPipe(speed);
}
