/*
 * Serves one external hub from a thread of its own while devices behind it keep sending transfers
 * from theirs. start() learns the port count, powers the ports and launches run(), which polls for
 * changes and hands each changed port to servePort() to release, re-enumerate or newly enumerate
 * its device. Transfers of those devices pass through forward() to the upstream hub, and the
 * control monitor keeps them and port handling apart. The devices and pending tables are shared
 * with threads that call stop() or recoverDevice(), so they are touched under tableLock.
 */
#include "USBHubDevice.h"
#include <cstring>
#include <memory>
#include <string>
#include "platform/textio/StdIO.h"

namespace {
// Feature selectors of the USB hub class. A C_ selector equals the bit of its change flag in the
// 32-bit port status: C_PORT_ENABLE, 17, is cleared when bit 17 is set.
constexpr u16 PORT_CONNECTION = 0;
constexpr u16 PORT_RESET = 4;
constexpr u16 PORT_POWER = 8;
constexpr u16 C_PORT_CONNECTION = 16;
constexpr u16 C_PORT_ENABLE = 17;
constexpr u16 C_PORT_RESET = 20;
// Pause between the port requests in servePort(); its five pauses make a connect take at least 500
// ms.
constexpr u32 STEP_MS = 100;

std::string num(u64 v) { return std::to_string(v); }
}  // namespace

USBHubDevice::USBHubDevice(const Ref<USBDeviceInt>& hubDevice) : hub(hubDevice), hubNumber(hubDevice->number()) {
    if (Ref<USBChannelInt> c = hub->channel(0)) controlChannel = c->asControl();
    if (Ref<USBChannelInt> c = hub->channel(1)) statusChannel = c->asInterrupt();
    // One buffer serves all requests of this driver, so a result must be read out before the next
    // request overwrites it.
    buffer = hub->getHub()->allocMemory(4096);
    if (statusChannel) pollInterval = statusChannel->interval();
}

Ref<USBHubDevice> USBHubDevice::start(const Ref<USBDeviceInt>& hubDevice) {
    // Checked before construction, because the constructor allocates from getHub() without a test.
    if (!hubDevice || !hubDevice->getHub()) return nullptr;
    Ref<USBHubDevice> d(new USBHubDevice(hubDevice));
    // A hub without its status endpoint is not one we can serve.
    if (!d->controlChannel || !d->statusChannel || !d->buffer) return nullptr;
    // Must come before the power loop: setPortFeature() checks the port against ports and sleeps
    // for powerOnDelay, and both come from the descriptor.
    if (!d->readHubDescriptor() || d->ports == 0) return nullptr;
    // Each call waits out the power-on delay, so 4 ports at 100 ms take 400 ms here.
    for (u32 p = 0; p < d->ports; ++p) d->setPortFeature(PORT_POWER, p);
    // The closure gets a box rather than the driver itself. Moving the reference out leaves the
    // box empty, so a closure kept by the thread object cannot hold the driver that in turn holds
    // the thread.
    auto box = std::make_shared<Ref<USBHubDevice>>(d);
    d->thread = Thd::create([box] {
        Ref<USBHubDevice> self = std::move(*box);  // the thread holds the driver only while it runs
        self->run();
    });
    if (!d->thread) return nullptr;
    StdIO::line("HUB WITH " + num(d->ports) + " PORTS STARTED ON DEVICE " + num(hubDevice->number()));
    return d;
}

// Runs one control request and returns the transfer's result. No exit may come between setup() and
// the transfer, and a request without data passes address 0 instead of the buffer.
int USBHubDevice::request(u8 type, u8 req, u16 value, u16 index, u16 length, bool in) {
    controlChannel->setup(type, req, value, index, length);
    Ref<USBChannelInt> c = refCast<USBChannelInt>(controlChannel);
    if (length == 0) return in ? c->transferIn(0, 0) : c->transferOut(0, 0);
    return in ? c->transferIn(buffer->address(), length) : c->transferOut(buffer->address(), length);
}

bool USBHubDevice::readHubDescriptor() {
    memset(buffer->data(), 0, 9);
    // 0x2900 asks for descriptor type 0x29, the hub descriptor, index 0. Only the r bytes that
    // arrived are given to the parser.
    int r = request(0xA0, 6, 0x2900, 0, 9, true);
    if (r < 0) return false;
    HubDescriptor hd;
    if (!parseHubDescriptor(buffer->data(), u32(r), hd)) return false;
    ports = hd.portCount;
    powerOnDelay = hd.powerOnDelayMs;
    return true;
}

// Ports count from 0 here and from 1 on the bus. The low half of the result is the state, the high
// half the change flags: bytes 01 01 01 00 give 0x00010101, connected, powered, connection
// changed. The buffer is zeroed first so that bytes of an earlier request are not taken for
// status.
u32 USBHubDevice::portStatus(u32 port) {
    if (port >= ports) return ALL_ONES32;
    memset(buffer->data(), 0, 4);
    request(0xA3, 0, 0, u16(port + 1), 4, true);
    const u8* b = buffer->data();
    return b[0] | u32(b[1]) << 8 | u32(b[2]) << 16 | u32(b[3]) << 24;
}

u32 USBHubDevice::hubStatus() {
    memset(buffer->data(), 0, 4);
    request(0xA0, 0, 0, 0, 4, true);
    const u8* b = buffer->data();
    return b[0] | u32(b[1]) << 8 | u32(b[2]) << 16 | u32(b[3]) << 24;
}

// True means that the port exists, not that the hub accepted the request.
bool USBHubDevice::setPortFeature(u16 feature, u32 port) {
    if (port >= ports) return false;
    request(0x23, 3, feature, u16(port + 1), 0, true);
    if (feature == PORT_POWER) Thd::sleep(powerOnDelay);
    return true;
}

bool USBHubDevice::clearPortFeature(u16 feature, u32 port) {
    if (port >= ports) return false;
    request(0x23, 1, feature, u16(port + 1), 0, false);
    return true;
}

void USBHubDevice::clearHubFeature(u16 feature) { request(0x20, 1, feature, 0, 0, false); }

// The call runs exactly once and before this returns, so the lambdas may capture their arguments
// by reference. The monitor is held for the whole transfer. With nested hubs each level repeats
// this, taking the monitors from the deepest hub towards the root.
template <class Call>
int USBHubDevice::forward(const Ref<USBDeviceInt>& device, const Ref<USBChannelInt>& channel, Call call) {
    // Interrupt transfers (a mouse, a hub's status) never wait for port work,
    // and neither does the device whose set-up the hub's thread is running.
    if ((channel && channel->transferType() == USB_INTERRUPT) || inSetUp(device)) return call(upstream());
    MonLock l(control);
    return call(upstream());
}

// The test for null matters: settingUp is null between set-ups and would otherwise equal a missing
// device.
bool USBHubDevice::inSetUp(const Ref<USBDeviceInt>& device) const { return device && settingUp.load() == device.get(); }

int USBHubDevice::transferOutPair(Ref<USBDeviceInt> device, Ref<USBChannelInt> channel, u32 a1, u32 l1, u32 a2,
                                  u32 l2) {
    return forward(device, channel,
                   [&](const Ref<USBHubInt>& up) { return up->transferOutPair(device, channel, a1, l1, a2, l2); });
}

int USBHubDevice::transferOut(Ref<USBDeviceInt> device, Ref<USBChannelInt> channel, u32 address, u32 length) {
    return forward(device, channel,
                   [&](const Ref<USBHubInt>& up) { return up->transferOut(device, channel, address, length); });
}

int USBHubDevice::transferInPair(Ref<USBDeviceInt> device, Ref<USBChannelInt> channel, u32 a1, u32 l1, u32 a2, u32 l2) {
    return forward(device, channel,
                   [&](const Ref<USBHubInt>& up) { return up->transferInPair(device, channel, a1, l1, a2, l2); });
}

int USBHubDevice::transferIn(Ref<USBDeviceInt> device, Ref<USBChannelInt> channel, u32 address, u32 length) {
    return forward(device, channel,
                   [&](const Ref<USBHubInt>& up) { return up->transferIn(device, channel, address, length); });
}

void USBHubDevice::recoverDevice(Ref<USBDeviceInt> device) {
    // Also posted without a device, so that the hub's thread looks at its ports without sitting
    // out its wait.
    wake->post();
    if (!device) return;
    // The table lock guards the mark; the monitor only keeps it out of a
    // port's handling, which a device in its own set-up is part of.
    std::unique_ptr<MonLock> l;
    if (!inSetUp(device)) l = std::make_unique<MonLock>(control);
    std::lock_guard<std::mutex> g(tableLock);
    // 0x10000 is the lowest change bit, so an unchanged status of 0x0103 becomes 0x10103 in
    // changeBitmap() and the port is served. hubPort() is the index from 0 that enumerateNew()
    // gave to init().
    if (device->hubPort() < PORTS) pending[device->hubPort()] = 0x10000;
}

int USBHubDevice::setUp(const Ref<USBDeviceInt>& d, u8 number, u8 port, u8 address, u32 signature) {
    // Set before init, whose transfers would otherwise wait for the monitor that servePort()
    // holds.
    settingUp.store(d.get());
    int r = -1;
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (attempt) d->resetState();
        r = d->init(number, port, address, signature);
        // 1000 is the code with which the service registry reports that no service fits; it ends
        // the tries but still counts as a failure for the callers.
        if (r == 0 || r == 1000) break;
    }
    settingUp.store(nullptr);
    return r;
}

// Bit 0 stands for the hub and bit p + 1 for port p, so a change on port 2 alone gives 8. The
// status is polled by control requests; a port also counts as changed when a recovery marked it.
u32 USBHubDevice::changeBitmap() {
    u32 bitmap = hubStatus() > 0xFFFF ? 1 : 0;
    for (u32 p = 0; p < ports; ++p) {
        u32 marked;
        {
            // Held for the read alone, so that no USB request runs under the table lock.
            std::lock_guard<std::mutex> g(tableLock);
            marked = pending[p];
        }
        if ((portStatus(p) | marked) > 0xFFFF) bitmap |= 1u << (p + 1);
    }
    return bitmap;
}

bool USBHubDevice::run() {
    while (!Thd::currentCancelled()) {
        wake->wait(250);
        // stop() cancels and then posts, so a wake-up may mean the end; the hub is not asked again
        // then.
        if (Thd::currentCancelled()) break;
        u32 bitmap;
        {
            // Released before the ports are served, since servePort() takes the monitor itself.
            MonLock l(control);
            bitmap = changeBitmap();
        }
        // A change of the hub itself, in its power or over-current state, ends the driver after
        // all its devices are released.
        if (bitmap & 1) {
            u32 s = hubStatus();
            if (s & 1u << 16) clearHubFeature(0);
            if (s & 1u << 17) clearHubFeature(1);
            StdIO::line("HUB STATUS CHANGED ON DEVICE " + num(hub->number()) + ", PORTS RELEASED");
            detachAll(PORTS);
            return true;
        }
        // The last port served is 30, whose bit 31 is the highest in the bitmap.
        for (u32 p = 0; p < ports && p < 31; ++p)
            if ((bitmap & 1u << (p + 1)) && !servePort(p)) {
                detachAll(PORTS);
                return true;
            }
        Thd::sleep(pollInterval);
    }
    detachAll(PORTS);
    return true;
}

// A port without a device releases what it recorded. A connected port is reset, then its device is
// set up again under its old number if a recovery was asked, or else replaced by a new one. The
// monitor is held until return, so other devices' non-interrupt transfers wait meanwhile.
bool USBHubDevice::servePort(u32 p) {
    u32 s = portStatus(p);
    clearPortFeature(C_PORT_CONNECTION, p);
    MonLock l(control);
    Ref<USBDeviceInt> again;
    bool recovery = false;
    {
        // A recovery asked for a device whose port reports it gone (its
        // requests failed because it was unplugged, and came before we saw
        // the unplug) is that unplug: the device is released, not reset.
        std::lock_guard<std::mutex> g(tableLock);
        if (pending[p]) {
            pending[p] = 0;
            again = devices[p];
            recovery = (s & 1) != 0;
        }
    }
    if (!(s & 1)) {
        detachPort(p);
        return true;
    }
    Thd::sleep(STEP_MS);
    setPortFeature(PORT_CONNECTION, p);
    Thd::sleep(STEP_MS);
    setPortFeature(PORT_RESET, p);
    Thd::sleep(STEP_MS);
    clearPortFeature(C_PORT_RESET, p);
    Thd::sleep(STEP_MS);
    clearPortFeature(C_PORT_CONNECTION, p);
    Thd::sleep(STEP_MS);
    s = portStatus(p);
    // Some hubs report the port's enabling by the reset as an enable change
    // too; that one is expected and cleared, only another change ends the hub.
    if (s & 1u << (16 + C_PORT_ENABLE - C_PORT_CONNECTION)) {
        clearPortFeature(C_PORT_ENABLE, p);
        s = portStatus(p);
    }
    // A flag left now, as in 0x00010103, means the connection changed again during the reset.
    if (s > 0xFFFF) return false;
    if (recovery && again) again->deactivate(false);
    // Read after the reset, in which a high-speed device shows itself: 0x0503 has bit 10 and is
    // high speed, 0x0303 has bit 9 and is low, 0x0103 has neither and is full.
    u32 speed = s & 1u << 9 ? USB_LOW_SPEED : s & 1u << 10 ? USB_HIGH_SPEED : USB_FULL_SPEED;
    if (again && again->number() != 0) {
        reenumerate(p, again);
        return true;
    }
    // A new connect on a port that still records a device: the old one went.
    if (!recovery) detachPort(p);
    enumerateNew(p, speed);
    return true;
}

void USBHubDevice::enumerateNew(u32 p, u32 speed) {
    Ref<USBDeviceInt> d = USBDeviceClass::create(Ref<USBHubInt>(this), hub->port(), speed);
    if (!d) return;
    {
        // Recorded before the set-up, so that a stop() on another thread can find and release it.
        std::lock_guard<std::mutex> g(tableLock);
        devices[p] = d;
    }
    u8 number = upstream()->allocDeviceNumber(keyOf(p));
    if (number == 0) {
        StdIO::line("DEVICE ON HUB PORT " + num(p) + ": no number received");
        return;
    }
    upstream()->registerHubDevice(d, number);
    int r = setUp(d, number, u8(p), hub->number(), 0);
    StdIO::line("DEVICE ON HUB PORT " + num(p) + ": number " + num(number) + ", init " + std::to_string(r));
    if (r == 0) return;
    // Undone with the local number, because a failed init may have left the device without it.
    upstream()->unregisterHubDevice(number);
    takeDevice(p);
    upstream()->freeDeviceNumber(keyOf(p));
}

void USBHubDevice::reenumerate(u32 p, const Ref<USBDeviceInt>& d) {
    {
        std::lock_guard<std::mutex> g(tableLock);
        devices[p] = d;
    }
    // Read before resetState() so the device returns under the same number, port and address. Its
    // upstream registration and number key stay as they are.
    u8 number = d->number();
    u8 port = d->hubPort();
    u8 address = d->hubAddress();
    d->resetState();
    int r = setUp(d, number, port, address, d->signature());
    if (r == 0) {
        d->reactivate();
        // servePort() still holds the monitor during this pause.
        Thd::sleep(500);
        return;
    }
    StdIO::line("DEVICE ON HUB PORT " + num(p) + ": reinitialization failed (" + std::to_string(r) + ")");
    // The failed set-up left the device without its number: it goes under the one it had.
    detachPort(p, number);
}

// Empties the slot in one locked step, so when two threads release a port, one gets the device and
// the other null.
Ref<USBDeviceInt> USBHubDevice::takeDevice(u32 p) {
    std::lock_guard<std::mutex> g(tableLock);
    Ref<USBDeviceInt> d = std::move(devices[p]);
    devices[p] = nullptr;
    return d;
}

// The device leaves the upstream table first and is then told it is unplugged. Its number is freed
// last, after this reference is dropped, so it is not given out again while the old device is
// still being taken down. The key for port 2 of hub 3 is 0x30002.
void USBHubDevice::detachPort(u32 p, u8 number) {
    Ref<USBDeviceInt> d = takeDevice(p);
    if (!d) return;
    upstream()->unregisterHubDevice(number ? number : d->number());
    d->deactivate(true);
    d = nullptr;
    upstream()->freeDeviceNumber(keyOf(p));
}

void USBHubDevice::detachAll(u32 limit) {
    for (u32 p = 0; p < limit && p < PORTS; ++p) detachPort(p);
}

void USBHubDevice::stop() {
    if (Thd::currentCancelled()) return;
    // Not under the control monitor: an upstream hub's thread may be holding
    // its own monitor while it unplugs us, and our thread may wait for it.
    detachAll(ports);
    // Cancel comes before the post: woken the other way round, the thread could find no
    // cancellation and go on. Its own detachAll() then releases whatever was enumerated since the
    // one above.
    if (thread) thread->cancel();
    wake->post();
}
