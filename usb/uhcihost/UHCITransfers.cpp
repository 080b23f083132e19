#include "UHCITransfers.h"
#include "UHCIDescriptors.h"
#include "usb/hostcommon/HostLog.h"
#include "usb/hostcommon/TransferWait.h"
#include "usb/hostcommon/DmaWord.h"
#include "platform/system/Sys.h"

using namespace uhci;

namespace {
// Where the chain stands as the controller left it.
struct Progress {
    bool finished = false;     // the last TD ran, or a short IN packet ended the data
    bool failed = false;       // a TD retired with an error bit
    u32 shortTd = ALL_ONES32;  // the data TD that ended short
    u32 bytes = 0;             // data bytes of the finished TDs
};

Progress scan(const u8* tds, const UHCIChain& chain) {
    Progress p;
    for (u32 i = 0; i < chain.count; ++i) {
        const u8* td = tds + TD_SIZE * i;
        u32 status = dma::load(td, TD_STATUS);
        if (status & STATUS_ACTIVE) return p;
        if (status & STATUS_ERRORS) {
            p.failed = true;
            return p;
        }
        u32 token = dma::load(td, TD_TOKEN);
        bool data = tokenPid(token) != PID_SETUP && i != chain.statusTd;
        u32 moved = actualLength(status);
        if (data) p.bytes += moved;
        if (data && tokenPid(token) == PID_IN && moved < tokenLength(token)) {
            p.shortTd = i;
            // A control transfer still has its STATUS stage to run.
            if (chain.statusTd == ALL_ONES32) {
                p.finished = true;
                return p;
            }
            i = chain.statusTd - 1;
        }
    }
    p.finished = chain.count == 0 || !(dma::load(tds + TD_SIZE * (chain.count - 1), TD_STATUS) & STATUS_ACTIVE);
    return p;
}

// The channel holds the toggle of the last packet the device took or gave.
void followController(const Ref<USBChannelInt>& channel, u32 lastToken) {
    channel->resetToggle();
    if (!(lastToken & TOKEN_TOGGLE)) channel->nextToggle();
}
}  // namespace

Ref<UHCITransfers> UHCITransfers::create(u32 interruptPhys, u8* interruptQhs, u32 bulkPhys, u8* bulkQhs,
                                         u32 controlPhys, u8* controlQhs, Host host) {
    Ref<UHCITransfers> t(new UHCITransfers());
    t->interrupt = UHCIQueue::create(interruptPhys, interruptQhs);
    t->bulk = UHCIQueue::create(bulkPhys, bulkQhs);
    t->control = UHCIQueue::create(controlPhys, controlQhs);
    if (!t->interrupt || !t->bulk || !t->control) return nullptr;
    t->host = std::move(host);
    return t;
}

Ref<UHCIQueue> UHCITransfers::queueFor(u8 transferType) {
    switch (transferType) {
    case USB_CONTROL: return control;
    case USB_BULK: return bulk;
    case USB_INTERRUPT: return interrupt;
    default: return nullptr;
    }
}

int UHCITransfers::allocEndpointSlot(const Ref<USBChannelInt>& channel) {
    Ref<UHCIQueue> q = channel ? queueFor(channel->transferType()) : nullptr;
    return q ? q->allocSlot() : 0;
}

void UHCITransfers::freeEndpointSlot(u8 transferType, u32 slot) {
    if (Ref<UHCIQueue> q = queueFor(transferType)) q->freeSlot(slot);
}

int UHCITransfers::statusResult(u32 status, u8 endpoint) {
    if (status & STATUS_STALLED) return endpoint == 0 ? USB_STALL_EP0 : USB_STALL;
    if (status & STATUS_DATA_BUFFER) return USB_DATA_BUFFER;
    if (status & STATUS_BABBLE) return USB_BABBLE;
    if (status & STATUS_NAK) return USB_NAK;
    if (status & STATUS_CRC_TIMEOUT) return USB_CRC;
    if (status & STATUS_BITSTUFF) return USB_BIT_STUFFING;
    if (status & STATUS_ACTIVE) return USB_TIMEOUT;
    return 0;
}

int UHCITransfers::finish(const Ref<USBDeviceInt>& device, const Ref<USBChannelInt>& channel, const UHCIChain& chain,
                          u32 requested, u32 successLength) {
    if (!chain.ok) {
        hostlog::line("TRANSFER REFUSED ON ENDPOINT ", channel->endpointNumber());
        return USB_BAD_BUFFER;
    }
    device->setTransferDescriptorCount(chain.count);
    u32 count = 0;
    int r = runTransfer(device, channel, chain, &count);
    if (r < 0) return r;
    // Short IN data: the bytes that came.
    return count < requested && channel->direction() == USB_IN ? int(count) : int(successLength);
}

int UHCITransfers::transfer(const Ref<USBDeviceInt>& device, const Ref<USBChannelInt>& channel, u32 address,
                            u32 length) {
    if ((address == 0) != (length == 0)) return USB_BAD_BUFFER;
    if (!device || !channel) return USB_GONE;
    if (!queueFor(channel->transferType())) return USB_CONTROLLER_ERROR;  // no queue takes isochronous transfers
    return finish(device, channel, uhci::buildTransferChain(device, channel, address, length), length, length);
}

int UHCITransfers::transferPair(const Ref<USBDeviceInt>& device, const Ref<USBChannelInt>& channel, u32 address1,
                                u32 length1, u32 address2, u32 length2, u32 resultLength) {
    if ((address1 == 0) != (length1 == 0) || (address2 == 0) != (length2 == 0)) return USB_BAD_BUFFER;
    if (!device || !channel) return USB_GONE;
    if (!queueFor(channel->transferType())) return USB_CONTROLLER_ERROR;
    UHCIChain chain;
    // An empty second buffer adds nothing: the first one ends the chain.
    uhci::buildDataChain(device, channel, address1, length1, length2 == 0, &chain);
    uhci::buildDataChain(device, channel, address2, length2, true, &chain);
    if (chain.ok && chain.count == 0) return int(resultLength);
    return finish(device, channel, chain, length1 + length2, resultLength);
}

int UHCITransfers::runTransfer(const Ref<USBDeviceInt>& device, const Ref<USBChannelInt>& channel,
                               const UHCIChain& chain, u32* count) {
    *count = 0;
    u8* tds = device->transferMemory(channel);
    bool isInterrupt = channel->transferType() == USB_INTERRUPT;
    if (!host.portReady(device->port(), isInterrupt)) return USB_GONE;
    u8 ep = channel->endpointNumber();
    u32 g = host.enterTransfer();
    device->setEndpointBusy(ep, true);
    Ref<UHCIQueue> queue = queueFor(channel->transferType());
    if (chain.count == 0) {
        device->setEndpointBusy(ep, false);
        return 0;
    }
    queue->link(device, channel);
    u8* qh = queue->queueHead(channel->scheduleSlot() + 1);

    bool statusStarted = false;
    Progress p;
    TransferWait wait;
    wait.limit = isInterrupt ? channel->timeout() : TransferWait::LIMIT_MS;
    wait.interrupts = host.interrupts();
    wait.idleFirst = true;
    wait.recovered = [&] { return host.generation() != g; };
    wait.done = [&] {
        p = scan(tds, chain);
        // A control read that ended short goes on with its STATUS stage.
        if (!p.failed && !p.finished && p.shortTd != ALL_ONES32 && !statusStarted) {
            statusStarted = true;
            dma::store(qh, QH_ELEMENT, device->transferMemoryAddress(channel) + TD_SIZE * chain.statusTd);
        }
        // After a chain's last TD the controller writes the QH's element
        // link (terminate); until it has, it is not done with the QH, and a
        // transfer linked next would lose its first TD to that write. A short
        // packet that ends a data transfer, or an error, stops the queue
        // without such a write (a control read goes on with its STATUS TD).
        bool passed =
            (dma::load(qh, QH_ELEMENT) & LINK_TERMINATE) || (p.shortTd != ALL_ONES32 && chain.statusTd == ALL_ONES32);
        return p.failed || (p.finished && passed);
    };
    wait.run(device, ep);

    if (host.generation() != g) {
        queue->unlink(channel);
        hostlog::line("bail out of resetctrl reason");
        Thd::sleep(500);
        return USB_STALL;
    }
    queue->unlink(channel);
    p = scan(tds, chain);
    int result = 0;
    if (!p.finished) {
        for (u32 i = 0; i < chain.count && result == 0; ++i)
            result = statusResult(dma::load(tds + TD_SIZE * i, TD_STATUS), ep);
        if (result == 0) result = USB_TIMEOUT;
    }
    *count = p.bytes;
    bool dataChannel = channel->transferType() == USB_BULK || channel->transferType() == USB_INTERRUPT;
    if (result == 0 && p.shortTd != ALL_ONES32 && dataChannel)
        followController(channel, dma::load(tds + TD_SIZE * p.shortTd, TD_TOKEN));
    if (result < 0 && result != USB_GONE && channel->transferType() == USB_BULK) host.clearHalt(device, channel);
    return result;
}
