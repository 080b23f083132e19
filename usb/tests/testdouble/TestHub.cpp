/*
 * Stands in for the host controller: it serves requests for memory, device numbers and endpoint
 * slots from tables and carries each transfer to the device model that has the addressed number.
 * attach() resets the plugged model, makes a device object for it, gives it a number and
 * initializes it; detach() undoes this. transfer() finds the model, turns bus addresses into
 * buffers with memoryAt and clears the halt after a failed bulk or isochronous stage. tableLock
 * guards the tables and busLock lets one transfer run at a time; where both are needed, busLock is
 * taken first.
 */
#include "TestHub.h"
#include <cstdlib>
#include <cstring>
#include "platform/system/Thd.h"

namespace usbtest {

namespace {
class TestMemory final : public USBMemInt {
public:
    TestMemory(const Ref<TestHub>& hub, u32 address, u8* bytes, u32 size)
        : hub(hub), bus(address), bytes(bytes), length(size) {}
    ~TestMemory() override {
        // Unregistered before it is freed, so memoryAt cannot return a pointer to freed bytes.
        if (Ref<TestHub> h = hub.get()) h->releaseMemory(bus);
        free(bytes);
    }
    u32 address() override { return bus; }
    u8* data() override { return bytes; }
    u32 size() override { return length; }

private:
    WeakRef<TestHub> hub;  // the devices hold the hub; memory must not hold it back
    u32 bus;
    u8* bytes;
    u32 length;
};

// Address and length must be both zero or both nonzero; 0/0 is a valid empty buffer.
bool badPair(u32 address, u32 length) { return (address == 0) != (length == 0); }
}  // namespace

Ref<TestHub> TestHub::create(u8 ports, const char* type) {
    Ref<TestHub> h(new TestHub());
    h->type = type;
    h->roots.resize(ports);
    // 0 cannot mark a free number, because it is the key of root port 0.
    for (u32& n : h->numbers) n = ALL_ONES32;
    return h;
}

void TestHub::plug(u8 port, const Ref<DeviceModel>& model) {
    std::lock_guard<std::mutex> g(tableLock);
    if (port < roots.size()) roots[port].model = model;
}

// The device is returned even when init fails; result tells the outcome and stays -1 if init was
// not run, for instance with no number free. A second attempt first resets both the device object
// and the model, so that neither keeps state from the failed one.
Ref<USBDeviceInt> TestHub::attach(u8 port, int* result) {
    if (result) *result = -1;
    if (port >= roots.size() || !roots[port].model) return nullptr;
    detach(port);
    Ref<DeviceModel> model = roots[port].model;
    model->busReset();
    Ref<USBDeviceInt> d = USBDeviceClass::create(Ref<USBHubInt>(this), port, model->speed);
    if (!d) return nullptr;
    {
        std::lock_guard<std::mutex> g(tableLock);
        roots[port].device = d;
    }
    u8 number = allocDeviceNumber(port);
    int r = -1;
    for (int attempt = 0; number && attempt < 2; ++attempt) {
        if (attempt) {
            d->resetState();
            model->busReset();
        }
        r = d->init(number, port, 0, 0);
        if (r == 0 || r == 1000) break;
    }
    if (result) *result = r;
    return d;
}

// The device leaves the table first and its number is freed last, so the number cannot go to
// another device while this one shuts down. deactivate runs without tableLock, which is not
// recursive and which the hub's own methods take.
void TestHub::detach(u8 port) {
    Ref<USBDeviceInt> d = rootDevice(port);
    if (!d) return;
    {
        std::lock_guard<std::mutex> g(tableLock);
        roots[port].device = nullptr;
    }
    d->deactivate(true);
    freeDeviceNumber(port);
}

Ref<USBDeviceInt> TestHub::rootDevice(u8 port) {
    std::lock_guard<std::mutex> g(tableLock);
    return port < roots.size() ? roots[port].device : nullptr;
}

u32 TestHub::slotsInUse() {
    std::lock_guard<std::mutex> g(tableLock);
    u32 n = 0;
    for (auto& s : slots) n += s.second;
    return n;
}

u32 TestHub::numbersInUse() {
    std::lock_guard<std::mutex> g(tableLock);
    u32 n = 0;
    for (u32 i = 1; i < 128; ++i) n += numbers[i] != ALL_ONES32;
    return n;
}

bool TestHub::numberTaken(u8 number) {
    std::lock_guard<std::mutex> g(tableLock);
    return number < 128 && numbers[number] != ALL_ONES32;
}

u32 TestHub::keyOf(u8 number) {
    std::lock_guard<std::mutex> g(tableLock);
    return number < 128 ? numbers[number] : ALL_ONES32;
}

Ref<USBDeviceInt> TestHub::hubDevice(u8 number) {
    std::lock_guard<std::mutex> g(tableLock);
    return number < 128 ? hubDevices[number] : nullptr;
}

Ref<USBMemInt> TestHub::allocMemory(u32 size) {
    std::lock_guard<std::mutex> g(tableLock);
    // memoryLimit counts the allocations that still succeed: 2 lets two through and then fails,
    // ALL_ONES32 means no limit.
    if (memoryLimit == 0 || size == 0) return nullptr;
    if (memoryLimit != ALL_ONES32) --memoryLimit;
    // aligned_alloc wants a multiple of the alignment: 0x1001 bytes become 0x2000. The table still
    // records the size asked for, so memoryAt refuses bytes in the padding.
    u32 rounded = (size + 0xFFF) & ~0xFFFu;
    u8* bytes = static_cast<u8*>(aligned_alloc(0x1000, rounded));
    memset(bytes, 0, rounded);
    u32 address = nextAddress;
    nextAddress += rounded + 0x1000;  // a gap, so that overruns do not reach the next buffer
    memory[address] = {bytes, size};
    return Ref<USBMemInt>(new TestMemory(Ref<TestHub>(this), address, bytes, size));
}

void TestHub::releaseMemory(u32 address) {
    std::lock_guard<std::mutex> g(tableLock);
    memory.erase(address);
}

// upper_bound finds the first block past the address, so the one before it is the only candidate.
// The sum is 64 bits wide and cannot wrap: in a block of 0x200 bytes, offset 0x1F8 with length 8
// fits, with length 9 it gives nullptr.
u8* TestHub::memoryAt(u32 address, u32 length) {
    std::lock_guard<std::mutex> g(tableLock);
    auto it = memory.upper_bound(address);
    if (it == memory.begin()) return nullptr;
    --it;
    u64 offset = u64(address) - it->first;
    if (offset + length > it->second.second) return nullptr;
    return it->second.first + offset;
}

// Slots are counted per transfer type; isochronous channels get 0 and take none. The result is the
// new count, starting at 1, and freeing needs only the type.
int TestHub::allocEndpointSlot(Ref<USBChannelInt> channel) {
    if (!channel) return USB_NO_SLOT;
    if (channel->transferType() == USB_ISOCHRONOUS) return 0;
    std::lock_guard<std::mutex> g(tableLock);
    u32& used = slots[channel->transferType()];
    if (used >= slotLimit) return USB_NO_SLOT;
    return int(++used);
}

void TestHub::freeEndpointSlot(u8 transferType, u32) {
    std::lock_guard<std::mutex> g(tableLock);
    if (slots[transferType]) --slots[transferType];
}

void TestHub::registerHubDevice(Ref<USBDeviceInt> device, u8 number) {
    std::lock_guard<std::mutex> g(tableLock);
    if (number < 128) hubDevices[number] = device;
}

void TestHub::unregisterHubDevice(u8 number) {
    // Declared before the guard, so it is destroyed after it: if this is the last reference, the
    // device is torn down without tableLock held.
    Ref<USBDeviceInt> old;
    std::lock_guard<std::mutex> g(tableLock);
    if (number < 128) old = std::move(hubDevices[number]);
    hubDevices[number < 128 ? number : 0] = nullptr;
}

u8 TestHub::allocDeviceNumber(u32 key) {
    std::lock_guard<std::mutex> g(tableLock);
    for (u32 n = 1; n < 128; ++n)
        if (numbers[n] == ALL_ONES32) {
            numbers[n] = key;
            return u8(n);
        }
    return 0;
}

void TestHub::freeDeviceNumber(u32 key) {
    std::lock_guard<std::mutex> g(tableLock);
    for (u32 n = 1; n < 128; ++n)
        if (numbers[n] == key) numbers[n] = ALL_ONES32;
}

// The argument is ignored: busy endpoints 0 to 7 of root devices and registered hubs are all
// signalled. The references are copied so that the signals go out without tableLock.
void TestHub::signalCompletion(u32) {
    std::vector<Ref<USBDeviceInt>> all;
    {
        std::lock_guard<std::mutex> g(tableLock);
        for (Root& r : roots)
            if (r.device) all.push_back(r.device);
        for (auto& d : hubDevices)
            if (d) all.push_back(d);
    }
    for (auto& d : all)
        for (u8 ep = 0; ep < 8; ++ep)
            if (d->isEndpointBusy(ep)) d->signalEndpoint(ep);
}

// Searches the plugged root models and what their enabled hub ports reach; the first match wins.
// Number 0 needs the Default state too, since a model that is not ready for enumeration may also
// have address 0.
Ref<DeviceModel> TestHub::modelFor(u8 number) {
    std::vector<Ref<DeviceModel>> all, rootModels;
    {
        std::lock_guard<std::mutex> g(tableLock);
        for (Root& r : roots)
            if (r.model) rootModels.push_back(r.model);
    }
    for (auto& m : rootModels)
        if (m->state() != DeviceModel::State::Detached) {
            all.push_back(m);
            if (Ref<HubModel> h = refCast<HubModel>(m)) h->reachable(all);
        }
    for (auto& m : all)
        if (m->address() == number && (number != 0 || m->state() == DeviceModel::State::Default)) return m;
    return nullptr;
}

// generation goes up by one at each end, so from an even value it is odd while recovery runs. Only
// a device still attached to a root port is initialized again, with its old number and signature;
// if both attempts fail it stays deactivated.
void TestHub::recoverDevice(Ref<USBDeviceInt> device) {
    ++recoveries;
    generation += 1;
    Ref<DeviceModel> model;
    if (device && device->hubAddress() == 0 && rootDevice(device->port()) == device) {
        std::lock_guard<std::mutex> g(tableLock);
        model = roots[device->port()].model;
    }
    if (reenumerateOnRecovery && model) {
        device->deactivate(false);
        u8 number = device->number();
        device->resetState();
        int r = -1;
        for (int attempt = 0; attempt < 2 && r != 0; ++attempt) {
            if (attempt) device->resetState();
            model->busReset();
            r = device->init(number, device->port(), 0, device->signature());
        }
        if (r == 0) device->reactivate();
    }
    generation += 1;
}

void TestHub::clearHalt(const Ref<USBDeviceInt>& device, const Ref<USBChannelInt>& channel) {
    // As a host does after a failed data transfer: CLEAR_FEATURE(ENDPOINT_HALT), then DATA0.
    ++clearHalts;
    Ref<USBChannelInt> control = device->channel(0);
    if (!control || !control->asControl()) return;
    control->asControl()->setup(0x02, 0x01, 0, u16(channel->direction() << 7 | channel->endpointNumber()), 0);
    control->transferIn(0, 0);
    channel->resetToggle();
}

int TestHub::dataStage(const Ref<DeviceModel>& model, const Ref<USBChannelInt>& channel, u32 address, u32 length) {
    u8* buf = length ? memoryAt(address, length) : nullptr;
    if (length && !buf) return USB_DATA_BUFFER;
    u8 endpoint = u8(channel->direction() << 7 | channel->endpointNumber());
    u16 mps = channel->maxPacketSize();
    if (mps != model->endpointMaxPacket(endpoint)) return USB_BABBLE;
    return model->data(endpoint, buf, length, mps, [&] { return channel->nextToggle(); });
}

int TestHub::transfer(bool in, const Ref<USBDeviceInt>& device, const Ref<USBChannelInt>& channel, u32 address1,
                      u32 length1, u32 address2, u32 length2, bool pair) {
    if (!device || !channel) return USB_GONE;
    if (badPair(address1, length1) || (pair && badPair(address2, length2))) return USB_BAD_BUFFER;
    if (channel->direction() != (in ? USB_IN : USB_OUT)) return USB_WRONG_DIRECTION;
    u8 endpoint = u8(channel->direction() << 7 | channel->endpointNumber());
    bool failed;
    int r;
    {
        std::lock_guard<std::mutex> bus(busLock);
        // Fails once without reaching the model. Adding 2 keeps the parity of generation, as a
        // finished recovery does.
        if (interrupted[endpoint] && channel->transferType() != USB_CONTROL) {
            interrupted[endpoint] = false;
            generation += 2;
            return USB_STALL;
        }
        Ref<DeviceModel> model = modelFor(device->number());
        if (!model) return USB_TIMEOUT;
        if (channel->transferType() == USB_CONTROL) {
            Ref<USBControlChannelInt> c = channel->asControl();
            const u8* p = memoryAt(c->setupPacketAddress(), 8);
            if (!p) return USB_DATA_BUFFER;
            Setup s{p[0], p[1], u16(p[2] | p[3] << 8), u16(p[4] | p[5] << 8), u16(p[6] | p[7] << 8)};
            u8* buf = length1 ? memoryAt(address1, length1) : nullptr;
            if (length1 && !buf) return USB_DATA_BUFFER;
            if (length1 > s.length) length1 = s.length;  // no data beyond wLength on the wire
            return model->control(s, buf, length1);
        }
        r = dataStage(model, channel, address1, length1);
        if (pair && r >= 0) {
            int r2 = dataStage(model, channel, address2, length2);
            // A failed second stage wins. Otherwise the pair returns the first stage's result for
            // IN and the second's for OUT.
            r = r2 < 0 ? r2 : in ? r : r2;
        }
        failed = r < 0;
    }
    // Done outside busLock, since the control transfer in clearHalt would deadlock if it came back
    // through transfer().
    if (failed && (channel->transferType() == USB_BULK || channel->transferType() == USB_ISOCHRONOUS))
        clearHalt(device, channel);
    return r;
}

int TestHub::transferOutPair(Ref<USBDeviceInt> device, Ref<USBChannelInt> channel, u32 a1, u32 l1, u32 a2, u32 l2) {
    return transfer(false, device, channel, a1, l1, a2, l2, true);
}
int TestHub::transferOut(Ref<USBDeviceInt> device, Ref<USBChannelInt> channel, u32 address, u32 length) {
    return transfer(false, device, channel, address, length, 0, 0, false);
}
int TestHub::transferInPair(Ref<USBDeviceInt> device, Ref<USBChannelInt> channel, u32 a1, u32 l1, u32 a2, u32 l2) {
    return transfer(true, device, channel, a1, l1, a2, l2, true);
}
int TestHub::transferIn(Ref<USBDeviceInt> device, Ref<USBChannelInt> channel, u32 address, u32 length) {
    return transfer(true, device, channel, address, length, 0, 0, false);
}

}  // namespace usbtest
