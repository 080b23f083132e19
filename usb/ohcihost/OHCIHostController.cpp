#include "OHCIHostController.h"
#include "usb/hostcommon/HostLog.h"
#include "platform/pciheader/PCIHeader.h"
#include "platform/system/RegWindow.h"
#include "platform/system/Sys.h"

using namespace ohci;

namespace {
constexpr u64 NO_INTERRUPT_LINES = 0x100000;
}

Ref<PCISpace> OHCIHostController::findOhciController(u32* registerBase, u8* interruptLine) {
    Ref<PCISpace> space = PCISpace::create(0x0C, 0x03, 0x10);
    if (!space) return nullptr;
    Ref<PCIHeader> header = PCIHeader::create(space);
    Ref<PCIType0Header> t0 = header ? header->type0() : nullptr;
    *registerBase = t0 ? t0->barAddress(0) : 0;
    *interruptLine = t0 ? t0->interruptLine() : 0;
    if (Sys::info(Sys::INFO_HW_SKIP_MASK) & NO_INTERRUPT_LINES) *interruptLine = 0;
    return space;
}

OHCIHostController::OHCIHostController(u32 index, const Ref<PCISpace>& space, u32 base, u8 line)
    : HostController("OHCI", index, space, base, line) {}

OHCIHostController::~OHCIHostController() {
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
    if (legacyOnly) return;
    if (!hw->allocateSchedules()) {
        hostlog::line("NOT ENOUGH MEMORY TO CREATE OHCI USB-CONTROLLER: ", index);
        return;
    }
    if (!hw->start(transferHost())) {
        hostlog::line("OHCI USB-CONTROLLER NOT READY: ", index);
        return;
    }
    ports = hw->portCount();
    lockRef();
    startThreads(true);
    unlockRef();
    started = true;
    hostlog::line("OHCI USB-CONTROLLER UP AND RUNNING: ", index);
}

OHCITransfers::Host OHCIHostController::transferHost() {
    // The controller outlives its schedules (the link keeps it), so the raw
    // pointer stays valid for every transfer.
    OHCIHostController* self = this;
    OHCITransfers::Host h;
    h.enterTransfer = [self] { return self->enterTransfer(); };
    h.generation = [self] { return self->recoveryGeneration(); };
    h.clearHalt = [self](const Ref<USBDeviceInt>& d, const Ref<USBChannelInt>& c) { self->clearHalt(d, c); };
    h.interrupts = [self] { return self->hasInterruptThread(); };
    return h;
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
        regs->write32(HC_INTERRUPT_STATUS, s | 0x4000007D);
    }
}

// Transfers.

int OHCIHostController::transferOut(Ref<USBDeviceInt> device, Ref<USBChannelInt> channel, u32 address, u32 length) {
    if (!started) return USB_GONE;
    return hw->transfers()->transfer(device, channel, address, length);
}

int OHCIHostController::transferIn(Ref<USBDeviceInt> device, Ref<USBChannelInt> channel, u32 address, u32 length) {
    if (!started) return USB_GONE;
    return hw->transfers()->transfer(device, channel, address, length);
}

int OHCIHostController::transferOutPair(Ref<USBDeviceInt> device, Ref<USBChannelInt> channel, u32 address1, u32 length1,
                                        u32 address2, u32 length2) {
    if (!started) return USB_GONE;
    return hw->transfers()->transferPair(device, channel, address1, length1, address2, length2, length2);
}

int OHCIHostController::transferInPair(Ref<USBDeviceInt> device, Ref<USBChannelInt> channel, u32 address1, u32 length1,
                                       u32 address2, u32 length2) {
    if (!started) return USB_GONE;
    return hw->transfers()->transferPair(device, channel, address1, length1, address2, length2, length1);
}

void OHCIHostController::configureDefaultPipe(u32 speed, u8, u8) {
    if (started) hw->transfers()->configureDefaultPipe(speed);
}

int OHCIHostController::allocEndpointSlot(Ref<USBChannelInt> channel) {
    return started ? hw->transfers()->allocEndpointSlot(channel) : USB_NO_SLOT;
}

void OHCIHostController::freeEndpointSlot(u8 transferType, u32 slot) {
    if (started) hw->transfers()->freeEndpointSlot(transferType, slot);
}
