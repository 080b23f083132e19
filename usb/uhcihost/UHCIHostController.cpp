/*
 * Fits the UHCI hardware steps into the common companion-controller frame. construct brings the
 * controller up in a fixed order, and transferHost gives the transfer code its callbacks. The
 * pending counters connect transfers with root-port handling: portReady counts a connect change it
 * meets, and the port methods treat a nonzero count like the hardware bit. The count is cleared by
 * a port reset, a retry or a detach.
 */
#include "UHCIHostController.h"
#include "usb/hostcommon/HostLog.h"

using namespace uhci;

UHCIHostController::UHCIHostController(u32 index, const Ref<PCISpace>& space, u16 base, u8 line)
    : CompanionHostController("UHCI", index, space, base, line) {}

Ref<UHCIHostController> UHCIHostController::create(u32 index, const Ref<PCISpace>& space, u16 ioBase, u8 interruptLine,
                                                   bool legacyOnly, const Ref<RegisterAccess>& window) {
    Ref<UHCIHostController> c(new UHCIHostController(index, space, ioBase, interruptLine));
    c->construct(legacyOnly, window);
    return c;
}

// Each failed step logs and returns before goLive. With legacyOnly set, the work ends once the
// controller is stopped and taken from the BIOS, with no schedule memory allocated.
void UHCIHostController::construct(bool legacyOnly, const Ref<RegisterAccess>& window) {
    makeLink();
    Ref<RegisterAccess> io = window;
    if (!io) io = UHCIPortWindow::reserve(u16(registerBase));
    hw = UHCIController::create(io, pci);
    if (!hw) {
        hostlog::line("MAPPING OF IO-SPACE FAILED");
        return;
    }
    if (!legacyOnly) publishService();
    ports = hw->countPorts();
    hw->stop();
    hw->handOff();
    if (legacyOnly) return;
    if (!hw->allocateSchedules()) {
        hostlog::line("NOT ENOUGH MEMORY TO CREATE UHCI USB-CONTROLLER: ", index);
        return;
    }
    if (!hw->reset()) {
        hostlog::line("UHCI USB-CONTROLLER NOT READY: ", index);
        return;
    }
    if (!hw->start(transferHost())) {
        hostlog::line("NOT ENOUGH MEMORY TO CREATE UHCI USB-CONTROLLER: ", index);
        return;
    }
    goLive("UHCI USB-CONTROLLER UP AND RUNNING: ");
}

UHCITransfers::Host UHCIHostController::transferHost() {
    UHCIHostController* self = this;
    UHCITransfers::Host h;
    // The assignment fills only the TransferHooks base part of the host; portReady is added
    // afterwards.
    static_cast<TransferHooks&>(h) = transferHooks();
    // The lambda holds a plain pointer, which does not keep the controller alive, so it must not
    // be called after the controller is gone.
    h.portReady = [self](u8 port, bool interruptChannel) { return self->portReady(port, interruptChannel); };
    return h;
}

bool UHCIHostController::portReady(u8 port, bool interruptChannel) {
    if (port >= ports) return true;
    if (hw->portStatus(port) & PORT_CONNECT_CHANGE) {
        // The root-hub thread sees the change on its next round even when the
        // bit has been cleared by then.
        ++pending[port];
        return false;
    }
    // Writing ones to the change bits clears them, and including the enable bit keeps the port
    // enabled. Interrupt channels skip this write.
    if (!interruptChannel) hw->writePort(port, PORT_ENABLED | PORT_CONNECT_CHANGE | PORT_ENABLE_CHANGE);
    return true;
}

// Root ports.

bool UHCIHostController::portChangeTest(u8 port) {
    // The range check comes first because it guards both the register access and the array index.
    return port < ports && ((hw->portStatus(port) & PORT_CONNECT_CHANGE) || pending[port].load() != 0);
}

bool UHCIHostController::takeConnectChange(u8 port, bool* connected) {
    u16 s = hw->portStatus(port);
    // A change counted by portReady is still reported here after its hardware bit has gone. The
    // count itself stays until a reset, retry or detach.
    if (!(s & PORT_CONNECT_CHANGE) && pending[port].load() == 0) return false;
    // Only the change bit is written as one, so the enable bit is written as zero and the port
    // stays disabled until it is enabled again.
    hw->writePort(port, PORT_CONNECT_CHANGE);
    *connected = s & PORT_CONNECTED;
    return true;
}

bool UHCIHostController::resetPort(u8 port, u32* speed) {
    *speed = hw->resetPort(port);
    pending[port] = 0;
    return true;
}

bool UHCIHostController::retryStep(u8 port, const Ref<USBDeviceInt>& device, bool) {
    device->resetState();
    hw->writePort(port, PORT_RESET);
    Thd::sleep(100);
    pending[port] = 0;
    return true;
}

void UHCIHostController::attachFailed(u8 port) { hw->writePort(port, PORT_CONNECT_CHANGE); }

void UHCIHostController::afterDetach(u8 port) { pending[port] = 0; }

void UHCIHostController::preparePort(u8 port) {
    // The connect-change bit is left out, so a change that is waiting there is not acknowledged by
    // this write.
    if (port < ports) hw->writePort(port, PORT_ENABLED | PORT_ENABLE_CHANGE);
    Thd::sleep(1);
}

void UHCIHostController::enableInterrupts() {
    Ref<RegisterAccess> io = hw->registers();
    // Old status is cleared before the interrupt sources are switched on, so that a past event
    // does not raise an interrupt at once.
    io->write16(USBSTS, 0xFFFF);
    io->write16(USBINTR, 0x0F);
}

void UHCIHostController::serviceInterrupt() {
    Ref<RegisterAccess> io = hw->registers();
    u16 s = io->read16(USBSTS);
    // One cause is handled per call. With status 0x03 only bit 0 is acknowledged and cause 1
    // signalled; the error bit stays set for the next call.
    if (s & STS_USBINT) {
        io->write16(USBSTS, STS_USBINT);
        signalCompletion(1);
    } else if (s & STS_ERROR) {
        io->write16(USBSTS, STS_ERROR);
        signalCompletion(2);
    } else {
        // This clears bits 2 to 5 and leaves bits 0 and 1 alone, so a completion that arrives
        // after the read is not lost.
        io->write16(USBSTS, 0x3C);
    }
}
