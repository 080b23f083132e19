/*
 * Lets host controller code run without hardware by simulating a device, its channels and a
 * register window. The device owns the transfer memory and the control channel, while channels
 * point back to it without owning it, so it must outlive them. Setup packets, IN transfers on a
 * channel and register writes are logged for the test to examine afterwards.
 */
#include "EndpointDouble.h"
#include <cstring>
#include "platform/system/Thd.h"

namespace usbtest {

Ref<DeviceDouble> DeviceDouble::create(u32 memorySize, u8 number, u32 speed, u8 port) {
    Ref<DeviceDouble> d(new DeviceDouble());
    d->memory = PMem::create(memorySize, false, 0x1000);
    // Callers get null when no physical memory is available.
    if (!d->memory) return nullptr;
    std::memset(d->memory->data(), 0, memorySize);
    d->deviceNumber = number;
    d->speedWord = speed;
    d->rootPort = port;
    d->control = ChannelDouble::create(d, USB_CONTROL, 0, USB_OUT, 8, 1);
    return d;
}

Ref<USBChannelInt> DeviceDouble::channel(u8 index) { return index == 0 ? Ref<USBChannelInt>(control) : nullptr; }

bool DeviceDouble::waitEndpoint(u8, u32 timeoutMs) {
    // Signals are counted, not queued. A timed wait sleeps a little and
    // answers as if woken, so that the caller looks at its TDs again.
    if (timeoutMs == 0) return signals.exchange(0) != 0;
    // A timeout of 1 sleeps 1 ms and 500 sleeps 2. True therefore does not prove that a signal
    // came.
    Thd::sleep(timeoutMs < 2 ? timeoutMs : 2);
    signals = 0;
    return true;
}

Ref<ChannelDouble> ChannelDouble::create(const Ref<DeviceDouble>& device, u8 type, u8 endpoint, u8 direction,
                                         u16 maxPacket, u32 slot) {
    Ref<ChannelDouble> c(new ChannelDouble());
    // A raw pointer, since a counted reference back to the device would form a cycle with its
    // control channel.
    c->owner = device.get();
    c->type = type;
    c->endpoint = endpoint;
    c->dir = direction;
    c->packet = maxPacket;
    c->slot = slot;
    c->setupPacket = PMem::create(8, false, 0x1000);
    return c;
}

Ref<USBDeviceInt> ChannelDouble::device() { return Ref<USBDeviceInt>(owner); }

Ref<USBControlChannelInt> ChannelDouble::asControl() {
    return type == USB_CONTROL ? Ref<USBControlChannelInt>(this) : nullptr;
}

Ref<USBInterruptChannelInt> ChannelDouble::asInterrupt() {
    return type == USB_INTERRUPT ? Ref<USBInterruptChannelInt>(this) : nullptr;
}

int ChannelDouble::transferIn(u32, u32 length) {
    // No bytes are moved; the length is logged and reported as fully transferred.
    transfersIn.push_back(int(length));
    return int(length);
}

void ChannelDouble::setup(u8 bmRequestType, u8 bRequest, u16 wValue, u16 wIndex, u16 wLength) {
    u8 p[8] = {bmRequestType, bRequest,        u8(wValue),  u8(wValue >> 8),
               u8(wIndex),    u8(wIndex >> 8), u8(wLength), u8(wLength >> 8)};
    std::memcpy(setupPacket->data(), p, 8);
    // The packet memory is overwritten by the next setup, so the device keeps its own copy of
    // each.
    if (owner) owner->setups.emplace_back(p, p + 8);
}

std::vector<u64> RegisterDouble::writesTo(u32 offset) {
    std::lock_guard<std::mutex> g(lock);
    std::vector<u64> v;
    for (const Write& w : writes)
        if (w.offset == offset) v.push_back(w.value);
    return v;
}

u64 RegisterDouble::read(u32 offset, u32 width) {
    if (allOnesReads) return allOnes(width);
    u64 v;
    // Called without the lock, so the hook may use cell or set, which take it.
    if (onRead && onRead(offset, width, &v)) return v;
    std::lock_guard<std::mutex> g(lock);
    return cells[offset] & allOnes(width);
}

void RegisterDouble::write(u32 offset, u32 width, u64 value) {
    {
        // Logged before onWrite runs, so handled writes appear too. The lock is released first
        // because the hook may call set.
        std::lock_guard<std::mutex> g(lock);
        writes.push_back({offset, width, value});
    }
    if (onWrite && onWrite(offset, width, value)) return;
    std::lock_guard<std::mutex> g(lock);
    // Stored at full width; read masks the value to the width asked for.
    cells[offset] = value;
}

u32 wordAt(u32 physical) {
    u8* p = PMem::hostPointer(physical, 4);
    // An address that does not resolve reads as 0, just like a zero word.
    if (!p) return 0;
    u32 v;
    std::memcpy(&v, p, 4);
    return v;
}

TransferHooks testHooks(std::atomic<u32>& generation, std::atomic<u32>& clearedHalts) {
    TransferHooks h;
    // Both counters are captured by reference and must outlive the hooks. A test that changes
    // generation during a transfer makes the later value differ from the one taken on entry.
    h.enterTransfer = [&generation] { return generation.load(); };
    h.generation = [&generation] { return generation.load(); };
    h.clearHalt = [&clearedHalts](const Ref<USBDeviceInt>&, const Ref<USBChannelInt>& c) {
        ++clearedHalts;
        // This sets the channel's toggle to 1, so the next one handed out is 0, DATA0.
        c->resetToggle();
    };
    h.interrupts = [] { return false; };
    return h;
}

}  // namespace usbtest
