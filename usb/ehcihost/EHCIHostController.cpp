/*
 * Drives one EHCI controller from PCI discovery through reset and start to finished transfers.
 * Construction maps the registers, finds the operational set behind the capability registers, then
 * builds the two schedules that the controller reads by DMA. Port handling keeps high-speed
 * devices and gives up others by setting the port's owner bit. A transfer builds a descriptor
 * chain in the device's memory, hangs it on the endpoint's queue head, waits, and parks the queue
 * head again, so a queue head carries one chain at a time. The wait ends on completion, halt,
 * timeout, unplug or a change of the recovery generation.
 */
#include "EHCIHostController.h"
#include "EHCIHandoff.h"
#include "EHCIRegisters.h"
#include "usb/hostcommon/HostClock.h"
#include "usb/hostcommon/HostLog.h"
#include "usb/hostcommon/HostProgram.h"
#include "usb/hostcommon/TransferWait.h"
#include "platform/system/Sys.h"

using namespace ehci;

namespace {
constexpr u32 WINDOW = 128;
// One page of descriptors for each chain: 4096 / 64 = 64.
constexpr u32 TD_CAPACITY = 0x1000 / TD_SIZE;
constexpr u32 PORT_CHANGE_BITS = 0x2A;  // written as 1 they acknowledge
constexpr u64 SPIN_MICROS = 5000;

// Address and length must both be zero or both be set; zero with zero is a valid empty buffer.
bool badPair(u32 address, u32 length) { return (address == 0) != (length == 0); }
}  // namespace

// The operational registers as a register set of their own (the hand-off's view).
class EHCIHostController::Operational final : public RegisterAccess {
public:
    Operational(const Ref<RegWindow>& w, u32 base) : window(w), base(base) {}

protected:
    u64 read(u32 offset, u32 width) override {
        // Only 32-bit access reaches the hardware: other widths read as all ones, and such writes
        // are dropped.
        if (width != 4) return allOnes(width);
        return window->read32(base + offset);
    }
    void write(u32 offset, u32 width, u64 value) override {
        if (width == 4) window->write32(base + offset, u32(value));
    }

private:
    Ref<RegWindow> window;
    u32 base;
};

Ref<EHCIHostController> EHCIHostController::create(u32 index, bool fullSpeed, bool passOne) {
    // Programming interface 0x20; the registers lie behind BAR 0.
    HostFunction f = findHostFunction(0x20, 0);
    if (!f.hasHeader) return nullptr;
    // The object is returned even when construct gives up half-way, so a caller learns from isUp
    // whether the controller runs.
    Ref<EHCIHostController> c(new EHCIHostController(index, f.space, f.base, f.line, fullSpeed, passOne));
    c->construct();
    return c;
}

EHCIHostController::EHCIHostController(u32 index, const Ref<PCISpace>& function, u32 base, u8 line, bool fullSpeed,
                                       bool passOne)
    : HostController("EHCI", index, function, base, line), fullSpeed(fullSpeed), passOne(passOne) {
    logsPlugActions = true;
}

EHCIHostController::~EHCIHostController() {
    // A failed mapping leaves regs null, and then there is nothing to give back.
    if (regs) VMem::free(regs, WINDOW);
}

// Needs the mapped window and, for any offset to be right, opBase from CAPLENGTH.
u32 EHCIHostController::op(u32 offset) { return regs->read32(opBase + offset); }
void EHCIHostController::setOp(u32 offset, u32 value) { regs->write32(opBase + offset, value); }

// Each early return leaves up false. The order matters: the capability registers give opBase, the
// port count and the hand-off pointer, and the hand-off has to precede the reset because the BIOS
// may still be using the controller.
void EHCIHostController::construct() {
    if (!passOne) makeLink();
    regs = VMem::map(registerBase, WINDOW, true);
    if (!regs) {
        hostlog::hex("MAPPING OF PCI ADDRESS SPACE FAILED: ", index);
        return;
    }
    if (!passOne) publishService();
    opBase = regs->read8(CAPLENGTH);
    u32 hcs = regs->read32(HCSPARAMS), hcc = regs->read32(HCCPARAMS);
    // Only ports whose register lies inside the window are driven.
    u32 fit = opBase + PORTSC < WINDOW ? (WINDOW - opBase - PORTSC) / 4 : 0;
    // With opBase 0x20 the first port register is at 0x64, which leaves (128 - 100) / 4 = 7 ports
    // inside the window. The count the controller reports and ROOT_PORTS - 1 can lower that
    // further.
    ports = u8(std::min<u32>(hcs & 0xF, std::min<u32>(fit, ROOT_PORTS - 1)));
    if (hcc & 1) hostlog::hex("EHCI USB-CONTROLLER USES 64-BIT ADDRESSING: ", index);
    Operational ops(regs, opBase);
    // Bits 8 to 15 of HCCPARAMS point to the first extended capability; 0 means there is none and
    // the hand-off does nothing.
    if (passOne) ehciHandoff(*pci, ops, (hcc >> 8) & 0xFF, index);
    Thd::sleep(1);
    // Interrupts are masked before the status is acknowledged, so no new one is raised in between.
    setOp(USBINTR, 0);
    setOp(USBSTS, 0x0F);
    Thd::sleep(1);
    // Pass one in high-speed mode ends with the hand-off and needs neither schedules nor a reset.
    if (passOne && !fullSpeed) return;
    asyncMemory = PMem::create(EHCIAsyncSchedule::MEMORY, false, 0x1000);
    // The frame list is 1024 links of 4 bytes, exactly one page.
    frameList = PMem::create(0x1000, false, 0x1000);
    periodicMemory = PMem::create(EHCIPeriodicSchedule::MEMORY, false, 0x1000);
    if (!asyncMemory || !frameList || !periodicMemory) {
        hostlog::hex("NOT ENOUGH MEMORY TO CREATE EHCI USB-CONTROLLER: ", index);
        return;
    }
    if (!reset()) {
        hostlog::hex("EHCI USB-CONTROLLER NOT READY: ", index);
        return;
    }
    lockRef();
    start();
    if (!fullSpeed) startThreads(true);
    unlockRef();
    // In full-speed mode the start has served its purpose once the ports are routed away: no
    // threads run and up stays false.
    if (fullSpeed) return;
    up = true;
    hostlog::hex("EHCI USB-CONTROLLER UP AND RUNNING: ", index);
}

// EHCI allows a reset only on a halted controller, so run is cleared and the halted status awaited
// first. Each of the two waits gives up after about 5 seconds with false, and construct then
// stops.
bool EHCIHostController::reset() {
    u32 cmd = op(USBCMD);
    setOp(USBCMD, cmd & ~CMD_RUN);
    for (u32 waitedMs = 0; !(op(USBSTS) & STS_HALTED); ++waitedMs) {
        if (waitedMs > 5000) return false;
        Thd::sleep(1);
    }
    // Bits 16 to 23, the interrupt threshold, are carried over; run and both schedule enables go
    // out as 0.
    setOp(USBCMD, (cmd & 0xFF0000) | CMD_RESET);
    for (u32 waitedMs = 0; op(USBCMD) & CMD_RESET; ++waitedMs) {
        if (waitedMs > 5000) return false;
        Thd::sleep(1);
    }
    return true;
}

// Both schedules and the frame list are complete in memory before their addresses reach the
// controller and before it is set running. The schedule enable bits stay off here; resetPort turns
// them on for the first high-speed device.
void EHCIHostController::start() {
    clearDeviceCount();
    asyncSchedule = EHCIAsyncSchedule::create(asyncMemory->data(), asyncMemory->physical());
    EHCIQueueHeadFields head;
    head.control = true;
    // Slot 0 is the default pipe and the head of the asynchronous ring, so it must exist before
    // any other queue head is linked.
    asyncSchedule->initQueueHead(0, head);
    periodicSchedule = EHCIPeriodicSchedule::create(periodicMemory->data(), periodicMemory->physical());
    for (u32 i = 0; i < 1024; ++i) dma::store(frameList->data() + 4 * i, periodicSchedule->frameEntry(i));
    setOp(FRINDEX, 0);
    for (u8 p = 0; p < ports; ++p) portWrite(p, portStatus(p) | PORT_POWER | PORT_WAKE);
    Thd::sleep(100);
    // The schedule addresses are 32 bits wide, so the upper half is zero for all of them.
    setOp(CTRLDSSEGMENT, 0);
    setOp(ASYNCLISTADDR, asyncMemory->physical());
    setOp(PERIODICLISTBASE, frameList->physical());
    setOp(USBINTR, 0);
    setOp(USBCMD, (op(USBCMD) & 0xFF0000) | CMD_RUN);
    // Sets the interrupt threshold to one micro-frame: 0x00080001 becomes 0x00010001. The run bit
    // set just before is kept.
    setOp(USBCMD, (op(USBCMD) & 0xFF01FFFF) | 0x10000);
    // 1 routes the ports to this controller, 0 leaves them to the companions. It comes after run,
    // when the controller can already serve a port.
    setOp(CONFIGFLAG, fullSpeed ? 0 : 1);
    Thd::sleep(100);
}

// A command bit already set counts as success without looking at the status. Otherwise the status
// bit must follow within about a second.
bool EHCIHostController::switchOn(u32 commandBit, u32 statusBit) {
    u32 cmd = op(USBCMD);
    if (cmd & commandBit) return true;
    setOp(USBCMD, cmd | commandBit);
    for (u32 waitedMs = 0; !(op(USBSTS) & statusBit); ++waitedMs) {
        if (waitedMs > 1000) return false;
        Thd::sleep(1);
    }
    return true;
}

// Root ports.

u32 EHCIHostController::portStatus(u8 port) { return port < ports ? op(PORTSC + 4 * port) : 0; }

// Change bits are cleared by writing 1, so a plain read-modify-write would swallow a pending
// event. A value read as 0x1003 goes out as 0x1001, and the connect change stays visible for
// takeConnectChange.
void EHCIHostController::portWrite(u8 port, u32 value) {
    if (port < ports) setOp(PORTSC + 4 * port, value & ~PORT_CHANGE_BITS);
}

bool EHCIHostController::portChangeTest(u8 port) { return port < ports && (portStatus(port) & PORT_CONNECT_CHANGE); }

bool EHCIHostController::takeConnectChange(u8 port, bool* connected) {
    u32 v = portStatus(port);
    if (!(v & PORT_CONNECT_CHANGE)) return false;
    // Goes past portWrite on purpose: writing the value back as read acknowledges the change bits
    // that were set in it. The connect state comes from that same read; without a change,
    // *connected is left untouched.
    setOp(PORTSC + 4 * port, v);
    *connected = v & PORT_CONNECT;
    return true;
}

void EHCIHostController::portReset(u8 port, u32 settleMs) {
    // EHCI wants the enable bit written as 0 together with the reset bit. After the reset the
    // controller itself sets enable if a high-speed device answered, which is what the callers
    // test.
    u32 v = portStatus(port) & ~PORT_ENABLED;
    portWrite(port, v);
    portWrite(port, v | PORT_RESET);
    Thd::sleep(100);
    // The port is read anew, since its bits may have moved during the 100 ms of reset.
    portWrite(port, portStatus(port) & ~PORT_RESET);
    Thd::sleep(settleMs);
}

void EHCIHostController::handOn(u8 port, const char* text) {
    // With the owner bit set, the companion controller sees the device and this one no longer
    // drives the port.
    portWrite(port, portStatus(port) | PORT_OWNER);
    hostlog::line(text);
}

// Sorts devices in two steps. A K state on the idle line shows a low-speed device before any
// reset; a port that is not enabled after the reset holds a full-speed one. Both are handed on
// with false, and *speed is written only on true.
bool EHCIHostController::resetPort(u8 port, u32* speed) {
    if (portStatus(port) & PORT_LINE_K) {
        handOn(port, "LOW-SPEED DEVICE ATTACHED");
        return false;
    }
    portReset(port, 20);
    if (!(portStatus(port) & PORT_ENABLED)) {
        handOn(port, "FULL-SPEED DEVICE ATTACHED 1");
        return false;
    }
    switchOn(CMD_ASYNC, STS_ASYNC);
    switchOn(CMD_PERIODIC, STS_PERIODIC);
    *speed = USB_HIGH_SPEED;
    return true;
}

bool EHCIHostController::retryStep(u8 port, const Ref<USBDeviceInt>& device, bool reenumeration) {
    // The device's state is dropped along with the bus reset, because the reset returns the
    // hardware to address 0. A port that comes back without enable is handed on, and false ends
    // the attempts here.
    device->resetState();
    portReset(port, 2);
    if (portStatus(port) & PORT_ENABLED) return true;
    handOn(port, reenumeration ? "FULL-SPEED DEVICE ATTACHED" : "FULL-SPEED DEVICE ATTACHED 2");
    return false;
}

// Interrupts.

void EHCIHostController::enableInterrupts() {
    // Old status is acknowledged first, so enabling does not raise an interrupt for something long
    // past.
    setOp(USBSTS, 0x3F);
    setOp(USBINTR, STS_USBINT | STS_ERRINT);
}

// Handles one cause per call, completion first. If the error bit is set as well, it remains in
// USBSTS and is taken by a later call.
void EHCIHostController::serviceInterrupt() {
    u32 status = op(USBSTS);
    if (status & STS_USBINT) {
        setOp(USBSTS, STS_USBINT);
        signalCompletion(1);
    } else if (status & STS_ERRINT) {
        setOp(USBSTS, STS_ERRINT);
        signalCompletion(2);
    } else if (status & 0x3C) {
        // These bits are acknowledged without waking a waiting transfer.
        setOp(USBSTS, 0x3C);
        Thd::sleep(1);
    }
}

// Schedules.

void EHCIHostController::configureDefaultPipe(u32 speed, u8 hubAddress, u8 hubPort) {
    // Does nothing while start has not yet built the schedule.
    if (asyncSchedule) asyncSchedule->configureDefaultPipe(speed, hubAddress, hubPort);
}

int EHCIHostController::allocEndpointSlot(Ref<USBChannelInt> channel) {
    if (!channel) return USB_NO_SLOT;
    switch (channel->transferType()) {
    case USB_CONTROL:
    case USB_BULK: return asyncSchedule ? asyncSchedule->alloc(channel) : USB_NO_SLOT;
    case USB_INTERRUPT: return periodicSchedule ? periodicSchedule->alloc(channel) : USB_NO_SLOT;
    // Isochronous channels get slot 0 without a queue head; transfer rejects them, and
    // freeEndpointSlot ignores their type.
    default: return 0;
    }
}

void EHCIHostController::freeEndpointSlot(u8 transferType, u32 slot) {
    if ((transferType == USB_CONTROL || transferType == USB_BULK) && asyncSchedule) asyncSchedule->freeSlot(slot);
    else if (transferType == USB_INTERRUPT && periodicSchedule) periodicSchedule->freeSlot(slot);
}

// Transfers.

int EHCIHostController::transferOutPair(Ref<USBDeviceInt> device, Ref<USBChannelInt> channel, u32 a1, u32 l1, u32 a2,
                                        u32 l2) {
    return transfer(false, device, channel, a1, l1, a2, l2, true);
}
int EHCIHostController::transferOut(Ref<USBDeviceInt> device, Ref<USBChannelInt> channel, u32 address, u32 length) {
    return transfer(false, device, channel, address, length, 0, 0, false);
}
int EHCIHostController::transferInPair(Ref<USBDeviceInt> device, Ref<USBChannelInt> channel, u32 a1, u32 l1, u32 a2,
                                       u32 l2) {
    return transfer(true, device, channel, a1, l1, a2, l2, true);
}
int EHCIHostController::transferIn(Ref<USBDeviceInt> device, Ref<USBChannelInt> channel, u32 address, u32 length) {
    return transfer(true, device, channel, address, length, 0, 0, false);
}

// Common path of the four entry points. Negative results are errors, others byte counts. An
// outgoing pair reports only its second buffer: 31 bytes followed by 512 give 512, while an
// incoming pair gives the sum of both.
int EHCIHostController::transfer(bool in, const Ref<USBDeviceInt>& device, const Ref<USBChannelInt>& channel,
                                 u32 address1, u32 length1, u32 address2, u32 length2, bool pair) {
    if (!device || !channel) return USB_GONE;
    if (badPair(address1, length1) || (pair && badPair(address2, length2))) return USB_BAD_BUFFER;
    u8 type = channel->transferType();
    bool periodic = type == USB_INTERRUPT;
    if (type == USB_ISOCHRONOUS || !asyncSchedule || !periodicSchedule) return USB_CONTROLLER_ERROR;
    u32 slot = channel->scheduleSlot();
    // Periodic slots below NODES are the tree's placeholders and must never carry a transfer.
    if (periodic ? slot < EHCIPeriodicSchedule::NODES || slot >= 256 : slot >= EHCIAsyncSchedule::HEADS)
        return USB_CONTROLLER_ERROR;
    u8* qh = periodic ? periodicSchedule->queueHead(slot) : asyncSchedule->queueHead(slot);
    EHCIChain chain{device->transferMemory(channel), device->transferMemoryAddress(channel), TD_CAPACITY};
    if (!chain.memory || !chain.physical) return USB_GONE;

    // The chain, while the QH still points nowhere.
    dma::store(qh + QH_NEXT, LINK_TERMINATE);
    dma::store(qh + QH_ALT, LINK_TERMINATE);
    u32 first = 0, second = 0;
    if (type == USB_CONTROL) {
        Ref<USBControlChannelInt> control = channel->asControl();
        if (!control) return USB_CONTROLLER_ERROR;
        first = chain.buildControl(control->setupPacketAddress(), in ? USB_IN : USB_OUT, address1, length1);
        // Here 0 means failure, while buildData reports failure as ALL_ONES32.
        if (first == 0) return USB_BAD_BUFFER;
        // Slot 0 is shared by devices, so its address and packet size are set anew for each
        // control transfer.
        if (slot == 0) asyncSchedule->updateDefaultPipe(device->number(), channel->maxPacketSize());
    } else {
        u8 pid = in ? PID_IN : PID_OUT;
        // An empty second buffer turns the pair into a single transfer; otherwise its descriptors
        // continue at index first.
        bool alone = !pair || length2 == 0;
        first = chain.buildData(0, channel, u8(pid), address1, length1, alone);
        if (first == ALL_ONES32) return USB_BAD_BUFFER;
        if (!alone) {
            second = chain.buildData(first, channel, u8(pid), address2, length2, true);
            if (second == ALL_ONES32) return USB_BAD_BUFFER;
        }
    }
    u32 count = first + second;
    device->setTransferDescriptorCount(count);
    if (count == 0) return 0;
    // The address is in place but the terminate bit still keeps the controller away; waitFor
    // stores it again without that bit.
    dma::store(qh + QH_NEXT, chain.address(0) | LINK_TERMINATE);
    dma::store(qh + QH_ALT, chain.address(0) | LINK_TERMINATE);

    // Taken before the chain is started, so a recovery during the wait shows as a changed
    // generation.
    u32 generationBefore = enterTransfer();
    int r = waitFor(device, channel, qh, chain, count, periodic, generationBefore);
    // Parked: the controller skips the QH until the next transfer.
    dma::store(qh + QH_NEXT, LINK_TERMINATE);
    dma::store(qh + QH_ALT, LINK_TERMINATE);
    dma::store(qh + QH_CURRENT, 0);
    for (u32 b = 0; b < TD_PAGES; ++b) dma::store(qh + QH_BUFFERS + 4 * b, 0);
    // An asynchronous queue head is also marked halted; a periodic one rests on the terminate bits
    // alone.
    dma::store(qh + QH_TOKEN, periodic ? 0 : TOKEN_HALTED);
    if (r < 0) {
        // A failed data endpoint is cleared for the next transfer. Control endpoints are left out,
        // and a device that is gone cannot be asked.
        if (type != USB_CONTROL && r != USB_GONE) clearHalt(device, channel);
        return r;
    }
    // Descriptor 0 is the setup packet, so the data count comes from descriptor 1 alone.
    if (type == USB_CONTROL) return length1 ? int(chain.transferred(1, 1)) : 0;
    // The toggle the controller ended on, also after a short packet.
    u8 toggle = chain.nextToggle(count);
    // Back to 0, then one step forward if the controller ended on 1.
    channel->resetToggle();
    if (toggle) channel->nextToggle();
    if (!pair || in) return int(chain.transferred(0, first));
    return int(chain.transferred(first, second));
}

int EHCIHostController::waitFor(const Ref<USBDeviceInt>& device, const Ref<USBChannelInt>& channel, u8* qh,
                                const EHCIChain& chain, u32 count, bool periodic, u32 generationBefore) {
    u8 endpoint = channel->endpointNumber();
    device->setEndpointBusy(endpoint, true);
    // Start: the controller fetches the first qTD.
    dma::store(qh + QH_NEXT, chain.address(0));
    dma::store(qh + QH_ALT, chain.address(0));
    // The token is written last: clearing halted releases the queue head, and by then both links
    // must be valid.
    dma::store(qh + QH_TOKEN, 0);
    TransferWait wait;
    // An interrupt endpoint may have nothing to report for any length of time, so it has no
    // timeout.
    wait.limit = periodic ? ALL_ONES32 : TransferWait::LIMIT_MS;
    wait.interrupts = hasInterruptThread();
    // A wait without limit still looks at the recovery generation every 100 ms.
    wait.slice = GENERATION_CHECK;
    // Most control and bulk transfers end within a few hundred microseconds:
    // watching the descriptors that long costs no register access, where the
    // interrupt's way (the line, then USBSTS read and written) costs several.
    wait.spinMicros = periodic ? 0 : SPIN_MICROS;
    wait.sleepPolls = periodic;
    wait.recovered = [&] { return generationChanged(generationBefore); };
    // The last descriptor going inactive means the chain ran through. An error stops the queue
    // earlier and leaves that descriptor active, so the halted bit is watched too.
    wait.done = [&] { return !chain.active(count - 1) || (dma::load(qh + QH_TOKEN) & TOKEN_HALTED); };
    bool gone = wait.run(device, endpoint).end == WaitEnd::GONE;  // woken by an unplug
    // Looked at before the token, since after a recovery the chain's state no longer tells this
    // transfer's outcome.
    if (generationChanged(generationBefore)) {
        Thd::sleep(500);
        return USB_STALL;
    }
    u32 overlay = dma::load(qh + QH_TOKEN);
    // Halt is tested before completion: the last descriptor may be inactive because it failed.
    if (overlay & TOKEN_HALTED) return ehciHaltResult(overlay, endpoint, channel->direction());
    if (!chain.active(count - 1)) return 0;
    // Cut short: the buffer holds no finished data.
    return gone ? USB_GONE : USB_TIMEOUT;
}
