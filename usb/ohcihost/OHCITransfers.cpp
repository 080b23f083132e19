#include "OHCITransfers.h"
#include "usb/hostcommon/DmaWord.h"
#include "OHCIDescriptors.h"
#include "OHCIRegisters.h"
#include "usb/hostcommon/HostLog.h"
#include "usb/hostcommon/TransferWait.h"
#include "platform/system/Sys.h"

using namespace ohci;

namespace {
constexpr u64 SPIN_MICROS = 5000;
// Every TD of the chain retired without error and moved all its bytes; the
// scan gives up as soon as a recovery began.
bool allDone(const u8* tds, u32 count, const std::function<u32()>& generation, u32 g) {
    for (u32 i = 0; i < count; ++i) {
        if (generation() != g) return false;
        const u8* td = tds + TD_SIZE * i;
        if (tdCondition(dma::load(td, TD_FLAGS)) != CC_NO_ERROR || dma::load(td, TD_CBP) != 0) return false;
    }
    return true;
}

bool halted(const u8* ed) { return dma::load(ed, ED_HEADP) & HEADP_HALTED; }

// The controller is done with the transfer: it halted the ED, or it retired
// every TD and wrote the ED's head back to its tail. It writes the head after
// the last TD, and TDs retired but not yet passed over in the ED may still be
// under its hands (a wake-up by another device's completion, in the same
// frame, sees them so): the head written back over a transfer queued next
// would lose it.
bool retired(const u8* ed, const u8* tds, u32 count, const std::function<u32()>& generation, u32 g) {
    if (halted(ed)) return true;
    return (dma::load(ed, ED_HEADP) & ~0xFu) == (dma::load(ed, ED_TAILP) & ~0xFu) && allDone(tds, count, generation, g);
}
}  // namespace

Ref<OHCITransfers> OHCITransfers::create(const Ref<RegisterAccess>& regs, u32 controlPhys, u8* controlEds, u32 bulkPhys,
                                         u8* bulkEds, u32 periodicPhys, u8* periodicEds, Host host) {
    Ref<OHCITransfers> t(new OHCITransfers());
    t->regs = regs;
    t->control = OHCIEndpointList::create(controlPhys, controlEds);
    t->bulk = OHCIEndpointList::create(bulkPhys, bulkEds);
    t->tree = OHCIPeriodicTree::create(periodicPhys, periodicEds);
    if (!regs || !t->control || !t->bulk || !t->tree) return nullptr;
    t->control->initEndpoint(0, 0, 0, 8, USB_FULL_SPEED);
    t->bulk->initEndpoint(0, 0, 0, 8, USB_FULL_SPEED);
    t->host = std::move(host);
    return t;
}

int OHCITransfers::allocEndpointSlot(const Ref<USBChannelInt>& channel) {
    if (!channel) return USB_NO_SLOT;
    switch (channel->transferType()) {
    case USB_CONTROL:
    case USB_BULK: {
        bool isControl = channel->transferType() == USB_CONTROL;
        u32 enable = isControl ? CONTROL_CLE : CONTROL_BLE;
        Ref<OHCIEndpointList> list = isControl ? control : bulk;
        regs->write32(HC_CONTROL, regs->read32(HC_CONTROL) & ~enable);
        int slot = list->allocSlot(channel);
        regs->write32(isControl ? HC_CONTROL_CURRENT_ED : HC_BULK_CURRENT_ED, list->physical());
        regs->write32(HC_CONTROL, regs->read32(HC_CONTROL) | enable);
        return slot;
    }
    case USB_INTERRUPT: return tree->allocSlot(channel);
    default: return 0;  // no schedule carries isochronous transfers
    }
}

void OHCITransfers::freeEndpointSlot(u8 transferType, u32 slot) {
    if (transferType == USB_CONTROL || transferType == USB_BULK) {
        bool isControl = transferType == USB_CONTROL;
        u32 enable = isControl ? CONTROL_CLE : CONTROL_BLE;
        Ref<OHCIEndpointList> list = isControl ? control : bulk;
        regs->write32(HC_CONTROL, regs->read32(HC_CONTROL) & ~enable);
        list->freeSlot(slot);
        regs->write32(isControl ? HC_CONTROL_CURRENT_ED : HC_BULK_CURRENT_ED, list->physical());
        regs->write32(HC_CONTROL, regs->read32(HC_CONTROL) | enable);
    } else if (transferType == USB_INTERRUPT) {
        tree->freeSlot(slot);
    }
}

int OHCITransfers::conditionResult(u32 cc, u8 endpoint) {
    switch (cc) {
    case 0: return 0;
    case 1: return USB_CRC;
    case 2: return USB_BIT_STUFFING;
    case 3: return USB_TOGGLE_MISMATCH;
    case 4: return endpoint == 0 ? USB_STALL_EP0 : USB_STALL;
    case 5: return USB_NOT_RESPONDING;
    case 6: return USB_PID_CHECK;
    case 7: return USB_UNEXPECTED_PID;
    case 8: return USB_DATA_OVERRUN;
    case 9: return USB_DATA_UNDERRUN;
    case 12: return USB_BUFFER_OVERRUN;
    case 13: return USB_BUFFER_UNDERRUN;
    case 15: return USB_TIMEOUT;
    default: return USB_CONTROLLER_ERROR;  // 10, 11 (reserved) and 14
    }
}

int OHCITransfers::finish(const Ref<USBDeviceInt>& device, const Ref<USBChannelInt>& channel, const OHCIChain& chain,
                          u32 successLength) {
    if (!chain.ok) {
        hostlog::line("TRANSFER REFUSED ON ENDPOINT ", channel->endpointNumber());
        return USB_BAD_BUFFER;
    }
    device->setTransferDescriptorCount(chain.count);
    u32 count = 0;
    int r = runTransfer(device, channel, chain, &count);
    if (r == USB_DATA_UNDERRUN) return int(count);
    return r < 0 ? r : int(successLength);
}

int OHCITransfers::transfer(const Ref<USBDeviceInt>& device, const Ref<USBChannelInt>& channel, u32 address,
                            u32 length) {
    if ((address == 0) != (length == 0)) return USB_BAD_BUFFER;
    if (!device || !channel) return USB_GONE;
    if (channel->transferType() == USB_ISOCHRONOUS) return USB_CONTROLLER_ERROR;
    return finish(device, channel, ohci::buildTransferChain(device, channel, address, length), length);
}

int OHCITransfers::transferPair(const Ref<USBDeviceInt>& device, const Ref<USBChannelInt>& channel, u32 address1,
                                u32 length1, u32 address2, u32 length2, u32 resultLength) {
    if ((address1 == 0) != (length1 == 0) || (address2 == 0) != (length2 == 0)) return USB_BAD_BUFFER;
    if (!device || !channel) return USB_GONE;
    if (channel->transferType() == USB_ISOCHRONOUS) return USB_CONTROLLER_ERROR;
    OHCIChain chain;
    ohci::buildDataChain(device, channel, address1, length1, &chain);
    ohci::buildDataChain(device, channel, address2, length2, &chain);
    return finish(device, channel, chain, resultLength);
}

int OHCITransfers::runTransfer(const Ref<USBDeviceInt>& device, const Ref<USBChannelInt>& channel,
                               const OHCIChain& chain, u32* count) {
    *count = 0;
    u32 c = device->transferDescriptorCount();
    const u8* tds = device->transferMemory(channel);
    u8 ep = channel->endpointNumber();
    u32 g = host.enterTransfer();
    device->setEndpointBusy(ep, true);

    TransferWait wait;
    u8* ed;
    switch (channel->transferType()) {
    case USB_CONTROL:
        control->queueTransfer(device, channel);
        regs->write32(HC_COMMAND_STATUS, COMMAND_CLF);
        ed = control->descriptor(channel);
        break;
    case USB_BULK:
        bulk->queueTransfer(device, channel);
        regs->write32(HC_COMMAND_STATUS, COMMAND_BLF);
        ed = bulk->descriptor(channel);
        break;
    default:
        tree->queueTransfer(device, channel);
        wait.limit = channel->timeout();
        ed = tree->descriptor(channel);
        break;
    }

    wait.interrupts = host.interrupts();
    // The controller reports a retired TD only at the end of a frame (the
    // done queue's write-back), up to a millisecond after the TD was
    // retired, and a bulk OUT that the device completes late (a write to its
    // medium) always pays it: watching the TDs for the first milliseconds
    // sees the end as it comes, the interrupt wakes the longer waits.
    if (channel->transferType() != USB_INTERRUPT) wait.spinMicros = SPIN_MICROS;
    wait.recovered = [&] { return host.generation() != g; };
    wait.done = [&] { return retired(ed, tds, c, host.generation, g); };
    wait.idleWake = [] { hostlog::line("no processing"); };
    WaitOutcome waited = wait.run(device, ep);
    bool cut = waited.end == WaitEnd::GONE;  // the device was taken away while it waited
    dma::store(ed, ED_CONTROL, dma::load(ed, ED_CONTROL) | ED_SKIP);

    if (host.generation() != g) {
        Thd::sleep(500);
        return USB_STALL;
    }
    bool timedOut = wait.limit != ALL_ONES32 && waited.elapsed >= wait.limit;
    int result = 0;
    bool done = allDone(tds, c, host.generation, g);
    if (halted(ed) || timedOut || (cut && !done)) {
        for (u32 i = 0; i < c && result == 0; ++i)
            result = conditionResult(tdCondition(dma::load(tds + TD_SIZE * i, TD_FLAGS)), ep);
        if (result == USB_DATA_UNDERRUN) *count = ohci::bytesDone(tds, chain);
        if (result == 0 || (cut && result == USB_TIMEOUT)) result = cut ? USB_GONE : USB_TIMEOUT;
        Thd::sleep(2);
        if (result != USB_GONE && channel->transferType() != USB_CONTROL) host.clearHalt(device, channel);
    }
    // An idle ED's head points at no TD: another ED of the same device (the
    // address-0 pipe and the addressed one share TD memory) may queue these
    // TDs next, and a controller must never find them under this skipped ED.
    // The ED stays skipped until queueTransfer sets head and tail again.
    dma::store(ed, ED_HEADP, 0);
    return result;
}
