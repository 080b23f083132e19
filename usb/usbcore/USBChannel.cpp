/*
 * Carries transfers from a device's endpoints to the hub that drives them and decides when a
 * failure calls for recovery of the device. Bulk and interrupt channels claim an endpoint slot
 * when created and give it back when destroyed. Data calls check that the device still exists,
 * that the channel is active and that the direction fits before the hub gets them. A control
 * request takes two steps on one thread: setup() takes two locks and fills the packet, and the
 * transfer that follows sends it and releases them. After a recovery the caller gets 0 instead of
 * the error.
 */
#include "USBChannel.h"
#include <cstring>
#include "USBDescriptors.h"
#include "USBDevice.h"

namespace {
bool recoveryResult(int r) { return r == USB_STALL || r == USB_NAK || r == USB_TIMEOUT; }
}  // namespace

// The endpoint number is the low four bits, so 0x81 becomes 1. The hub is kept here as well, since
// the destructor needs it to free the slot when the device may be gone.
USBChannel::USBChannel(const Ref<USBDevice>& device, u8 interface, u8 endpoint, u8 direction, u16 maxPacket, u8 type)
    : dir(direction),
      type(type),
      endpoint(u8(endpoint & 0x0F)),
      interface(interface),
      packetSize(maxPacket),
      hub(device->getHub()),
      owner(device) {}

USBChannel::~USBChannel() {
    if (hasSlot && hub) hub->freeEndpointSlot(type, slot);
}

Ref<USBDeviceInt> USBChannel::device() { return owner.get(); }

bool USBChannel::claimSlot() {
    int r = hub->allocEndpointSlot(Ref<USBChannelInt>(this));
    if (r < 0) return false;
    slot = u32(r);
    hasSlot = true;
    return true;
}

// A stall with a changed generation comes from a recovery that ran during the transfer: UHCI's
// runTransfer, for one, returns USB_STALL then. With 4 before and 5 now, a second recovery is not
// started.
bool USBChannel::asksRecovery(int result, u32 generationBefore, USBDevice& device) {
    if (!recoveryResult(result) || device.enumerating()) return false;
    return !(result == USB_STALL && hub->recoveryGeneration() != generationBefore);
}

int USBChannel::dataTransfer(u8 wanted, bool pair, u32 address1, u32 length1, u32 address2, u32 length2) {
    Ref<USBDevice> dev = owner.get();
    if (!dev || !active.load()) return USB_GONE;
    if (dir.load() != wanted) return USB_WRONG_DIRECTION;
    // Must be read before the transfer, or a recovery that happens during it would go unnoticed.
    u32 generation = hub->recoveryGeneration();
    Ref<USBChannelInt> self(this);
    int r;
    if (pair)
        r = wanted == USB_OUT ? hub->transferOutPair(dev, self, address1, length1, address2, length2)
                              : hub->transferInPair(dev, self, address1, length1, address2, length2);
    else
        r = wanted == USB_OUT ? hub->transferOut(dev, self, address1, length1)
                              : hub->transferIn(dev, self, address1, length1);
    // Only bulk channels recover here; an interrupt channel hands its error to the caller.
    if (type == USB_BULK && asksRecovery(r, generation, *dev)) {
        hub->recoverDevice(dev);
        return 0;
    }
    return r;
}

int USBChannel::transferOut(u32 address, u32 length) { return dataTransfer(USB_OUT, false, address, length, 0, 0); }
int USBChannel::transferIn(u32 address, u32 length) { return dataTransfer(USB_IN, false, address, length, 0, 0); }

USBControlChannel::USBControlChannel(const Ref<USBDevice>& device)
    : USBChannel(device, 0, 0, USB_UNSET, 8, USB_CONTROL) {}

Ref<USBControlChannel> USBControlChannel::create(const Ref<USBDevice>& device) {
    Ref<USBControlChannel> c(new USBControlChannel(device));
    c->packet = device->allocMemory(8);
    if (!c->packet || c->packet->size() < 8) return nullptr;
    return c;
}

bool USBControlChannel::open() {
    if (!claimSlot()) {
        // hasSlot stays false, so the destructor does not free slot 0.
        slot = 0;
        return false;
    }
    return true;
}

// Returns with both locks held. The same thread must follow with transferIn or transferOut, even
// if the device has gone, because only controlTransfer releases them. The 16-bit fields go low
// byte first: 0x0100 is stored as 0x00, 0x01.
void USBControlChannel::setup(u8 bmRequestType, u8 bRequest, u16 wValue, u16 wIndex, u16 wLength) {
    hub->lockControl();
    lock->enter();
    lockHolder.store(Thd::current());
    u8* p = packet->data();
    p[0] = bmRequestType;
    p[1] = bRequest;
    p[2] = u8(wValue);
    p[3] = u8(wValue >> 8);
    p[4] = u8(wIndex);
    p[5] = u8(wIndex >> 8);
    p[6] = u8(wLength);
    p[7] = u8(wLength >> 8);
}

int USBControlChannel::controlTransfer(u8 direction, u32 address, u32 length) {
    // Only the thread that made the setup holds the locks; a transfer without
    // one must not send another thread's request.
    if (lockHolder.load() != Thd::current()) return USB_WRONG_DIRECTION;
    dir.store(direction);
    Ref<USBDevice> dev = owner.get();
    bool usable = dev && active.load();
    u32 generation = hub->recoveryGeneration();
    int r = 0;
    if (usable)
        r = direction == USB_OUT ? hub->transferOut(dev, Ref<USBChannelInt>(this), address, length)
                                 : hub->transferIn(dev, Ref<USBChannelInt>(this), address, length);
    // Cleared while the lock is still held; later, it could wipe out the mark of the next thread
    // in setup().
    lockHolder.store(0);
    lock->exit();
    hub->unlockControl();
    if (!usable) return USB_GONE;
    // Recovery starts only after both locks are released. A device that still has number 0 gets
    // the plain error.
    if (dev->number() != 0 && asksRecovery(r, generation, *dev)) {
        hub->recoverDevice(dev);
        return 0;
    }
    return r;
}

bool USBControlChannel::detectMaxPacketSize() {
    Ref<USBDevice> dev = owner.get();
    if (!dev || !hub) return false;
    Ref<USBMemInt> buf = dev->allocMemory(8);
    if (!buf || buf->size() < 8) return false;
    hub->preparePort(dev->port());
    hub->configureDefaultPipe(dev->speed(), dev->hubAddress(), dev->hubPort());
    for (int attempt = 0; attempt < 4; ++attempt) {
        // Clears the size byte, so that a failed attempt cannot leave the value of an earlier one.
        memset(buf->data(), 0, 8);
        // Asks for the first 8 bytes of the device descriptor. They fit the smallest packet size,
        // and byte 7 holds the size wanted.
        setup(0x80, 6, 0x0100, 0, 8);
        int r = transferIn(buf->address(), 8);
        u8 size = buf->data()[7];
        if (r == 8 && validMaxPacketSize0(size)) {
            packetSize.store(size);
            return true;
        }
        Thd::sleep(10);
    }
    return false;
}

Ref<USBBulkChannel> USBBulkChannel::create(const Ref<USBDevice>& device, u8 interface, u8 endpoint, u8 direction,
                                           u16 maxPacket) {
    Ref<USBBulkChannel> c(new USBBulkChannel(device, interface, endpoint, direction, maxPacket, USB_BULK));
    return c->claimSlot() ? c : nullptr;
}

Ref<USBInterruptChannel> USBInterruptChannel::create(const Ref<USBDevice>& device, u8 interface, u8 endpoint,
                                                     u8 direction, u16 maxPacket, u8 interval) {
    Ref<USBInterruptChannel> c(new USBInterruptChannel(device, interface, endpoint, direction, maxPacket, interval));
    return c->claimSlot() ? c : nullptr;
}

// Claims no slot, so creation does not depend on a free one and the destructor has none to return.
Ref<USBIsoChannel> USBIsoChannel::create(const Ref<USBDevice>& device, u8 interface, u8 endpoint, u8 direction,
                                         u16 maxPacket) {
    return Ref<USBIsoChannel>(new USBIsoChannel(device, interface, endpoint, direction, maxPacket, USB_ISOCHRONOUS));
}
