/*
 * Drives the UHCI hardware through a register window: it counts root ports, quiets the controller,
 * takes it from the BIOS, resets it and starts its schedule. allocateSchedules must succeed before
 * start, which links the blocks into one schedule and creates the transfer object over them. reset
 * belongs before start, because it clears the registers that start programs. The port window
 * answers out-of-range reads with all ones, which countPorts takes as the end of the ports.
 */
#include "UHCIController.h"
#include "UHCIDescriptors.h"
#include "usb/hostcommon/HostClock.h"
#include "usb/hostcommon/DmaWord.h"
#include "platform/system/IOPort.h"
#include "platform/system/Sys.h"
#include "platform/system/Thd.h"

using namespace uhci;

namespace {
constexpr u32 RESET_LIMIT_MS = 5000;
}  // namespace

Ref<UHCIPortWindow> UHCIPortWindow::reserve(u16 base) {
    if (base == 0 || !IOPort::res(base, true, IO_PORTS)) return nullptr;
    return Ref<UHCIPortWindow>(new UHCIPortWindow(base));
}

UHCIPortWindow::~UHCIPortWindow() {
    for (u32 i = 0; i < IO_PORTS; ++i) IOPort::unres(base + i);
}

u64 UHCIPortWindow::read(u32 offset, u32 width) {
    // The whole access must fit: offset 0x1E with width 4 ends at 0x22, beyond 0x20, and reads as
    // all ones.
    if (offset + width > IO_PORTS) return allOnes(width);
    if (width == 1) return IOPort::in8(base + offset);
    if (width == 2) return IOPort::in16(base + offset);
    return IOPort::in32(base + offset);
}

void UHCIPortWindow::write(u32 offset, u32 width, u64 value) {
    if (offset + width > IO_PORTS) return;
    if (width == 1) IOPort::out8(base + offset, u8(value));
    else if (width == 2) IOPort::out16(base + offset, u16(value));
    else IOPort::out32(base + offset, u32(value));
}

Ref<UHCIController> UHCIController::create(const Ref<RegisterAccess>& io, const Ref<RegisterAccess>& config) {
    if (!io) return nullptr;
    Ref<UHCIController> c(new UHCIController());
    c->io = io;
    c->config = config;
    return c;
}

u8 UHCIController::countPorts() {
    u8 n = 0;
    for (u32 off = PORTSC; off < IO_PORTS && n < MAX_PORTS; off += 2) {
        u16 v = io->read16(off);
        // The first register without the fixed bit ends the count, so ports are numbered without
        // gaps from 0.
        if (v == 0xFFFF || !(v & PORT_ALWAYS_ONE)) break;
        ++n;
    }
    ports = n;
    return n;
}

void UHCIController::stop() {
    // The mask clears bit 0 (run) and bit 6 (configured) and keeps the other command bits.
    io->write16(USBCMD, io->read16(USBCMD) & 0xFFBE);
    for (u32 i = 0; i < 10 && !(io->read16(USBSTS) & STS_HALTED); ++i) Thd::sleep(1);
    io->write16(USBINTR, 0);
    // Status bits are cleared by writing ones to them.
    io->write16(USBSTS, STS_USBINT | STS_ERROR);
}

void UHCIController::handOff() {
    if (!config) return;
    u16 legsup = config->read16(LEGSUP);
    config->write16(LEGSUP, u16(legsup & ~0x10u));
    config->read16(LEGSUP);
    config->write16(LEGSUP, 0x2000);  // PIRQ on, every trap and SMI off
}

bool UHCIController::allocateSchedules() {
    frames = PMem::create(BLOCK_SIZE, false, 4096);
    if (!frames) return false;
    interruptQueue = PMem::create(BLOCK_SIZE, false, 4096);
    if (!interruptQueue) return false;
    bulkQueue = PMem::create(BLOCK_SIZE, false, 4096);
    if (!bulkQueue) return false;
    controlQueue = PMem::create(BLOCK_SIZE, false, 4096);
    return bool(controlQueue);
}

bool UHCIController::reset() {
    io->write16(USBINTR, 0);
    io->write16(USBCMD, CMD_GRESET);
    Thd::sleep(100);
    // The global reset lasts until software clears it, whereas the controller clears CMD_HCRESET
    // itself, which is what the loop waits for.
    io->write16(USBCMD, 0);
    io->write16(USBCMD, CMD_HCRESET);
    u32 t0 = hostclock::millis();
    while (io->read16(USBCMD) & CMD_HCRESET) {
        // The unsigned difference stays right when the millisecond counter wraps.
        if (hostclock::millis() - t0 > RESET_LIMIT_MS) return false;
        Thd::sleep(1);
    }
    return true;
}

bool UHCIController::start(UHCITransfers::Host host) {
    if (!frames || !interruptQueue || !bulkQueue || !controlQueue) return false;
    u8* ih = interruptQueue->data();
    u8* bh = bulkQueue->data();
    u8* ch = controlQueue->data();
    // The queue heads form one path: interrupt, bulk, control, end. A frame that enters at the
    // interrupt head therefore also reaches bulk and control, and one that enters at bulk skips
    // only the interrupt queue.
    dma::store(ih, QH_LINK, bulkQueue->physical() | LINK_QH);
    dma::store(ih, QH_ELEMENT, LINK_TERMINATE);
    dma::store(bh, QH_LINK, controlQueue->physical() | LINK_QH);
    dma::store(bh, QH_ELEMENT, LINK_TERMINATE);
    dma::store(ch, QH_LINK, LINK_TERMINATE);
    dma::store(ch, QH_ELEMENT, LINK_TERMINATE);
    data = UHCITransfers::create(interruptQueue->physical(), ih, bulkQueue->physical(), bh, controlQueue->physical(),
                                 ch, std::move(host));
    if (!data) return false;
    // Interrupt endpoints every 8 ms, bulk and control in every frame.
    for (u32 i = 0; i < 1024; ++i)
        dma::store(frames->data(), i, (i % 8 == 0 ? interruptQueue->physical() : bulkQueue->physical()) | LINK_QH);
    io->write16(FRNUM, 0);
    io->write32(FLBASEADD, frames->physical());
    io->write8(SOFMOD, 0x40);
    io->write16(USBINTR, 0);
    io->write16(USBCMD, CMD_MAX64);
    Thd::sleep(10);
    // The run bit comes last, once the frame list and its base address are in place, since the
    // controller begins fetching frames at once.
    io->write16(USBCMD, CMD_MAX64 | CMD_CONFIGURED | CMD_RUN);
    return true;
}

u32 UHCIController::resetPort(u8 port) {
    // Writing the status back also acknowledges change bits that were set, because they are
    // cleared by writing ones.
    writePort(port, portStatus(port) | PORT_RESET);
    Thd::sleep(250);
    writePort(port, portStatus(port) & ~PORT_RESET);
    Thd::sleep(100);
    writePort(port, portStatus(port) | PORT_ENABLED);
    u16 s = 0;
    for (u32 i = 0; i < 10; ++i) {
        Thd::sleep(50);
        s = portStatus(port);
        // Enabling is tried again after each 50 ms wait, for at most ten rounds or 500 ms.
        if (s & PORT_ENABLED) break;
        writePort(port, s | PORT_ENABLED);
    }
    return (s & PORT_LOW_SPEED) ? USB_LOW_SPEED : USB_FULL_SPEED;
}
