/*
 * Finds devices on a host controller's root ports, enumerates them, and recovers them when a
 * transfer goes wrong. startThreads sets up a root-hub thread, which polls the ports about once a
 * second and turns changes into attach and detach, and, where a line is granted, a thread that
 * services interrupts. attachMonitor lets one attach or recovery run at a time; tableLock guards
 * the device tables, and forEachDevice leaves it before calling into a device. A recovery raises
 * the generation so that running transfers can notice it, while enterTransfer holds back new ones.
 * stop() has to join the threads before it takes the devices away.
 */
#include "HostController.h"
#include "HostClock.h"
#include "HostLog.h"
#include "HostMemory.h"
#include "platform/system/Sys.h"
#include "platform/textio/StrConv.h"

Ref<HostControllerLink> HostControllerLink::create(const Ref<HostController>& controller) {
    return Ref<HostControllerLink>(new HostControllerLink(controller));
}

HostController::HostController(const char* type, u32 index, const Ref<PCISpace>& function, u32 base, u8 line)
    : index(index), pci(function), registerBase(base), line(line), type(type) {
    // All ones marks a free number. Zero would not do, because root devices use their port as the
    // key and port 0 is a valid one.
    for (u32& n : numbers) n = ALL_ONES32;
}

HostController::~HostController() = default;

Ref<String> HostController::typeName() { return String::create(type); }

void HostController::clearDeviceCount() {
    devices.store(0);
    std::lock_guard<std::mutex> g(tableLock);
    highestHubDevice = 0;
}

void HostController::makeLink() { link = HostControllerLink::create(Ref<HostController>(this)); }

// A refused service is not fatal to polling: pollPorts tests the pointer before using it.
bool HostController::publishService() {
    Ref<String> name = String::create(std::string("USB") + type)->concat(StrConv::hex(index));
    deviceService = DeviceService::create(name);
    return deviceService != nullptr;
}

// Device numbers and the hub-device table.

u8 HostController::allocDeviceNumber(u32 key) {
    std::lock_guard<std::mutex> g(tableLock);
    // Starts at 1: address 0 belongs to devices not yet addressed, and here it is also the answer
    // when all 127 numbers are taken.
    for (u32 n = 1; n < NUMBERS; ++n)
        if (numbers[n] == ALL_ONES32) {
            numbers[n] = key;
            return u8(n);
        }
    return 0;
}

void HostController::freeDeviceNumber(u32 key) {
    std::lock_guard<std::mutex> g(tableLock);
    // Goes by key and does not stop at the first match, so two owners must not share a key:
    // freeing one would free the other's number too.
    for (u32 n = 1; n < NUMBERS; ++n)
        if (numbers[n] == key) numbers[n] = ALL_ONES32;
}

void HostController::registerHubDevice(Ref<USBDeviceInt> device, u8 number) {
    if (number >= NUMBERS) return;
    Ref<USBDeviceInt> old;
    {
        std::lock_guard<std::mutex> g(tableLock);
        // tableLock is not recursive. Letting the last reference go under it would deadlock if the
        // device's destruction came back to these tables.
        old = std::move(hubDevices[number]);
        hubDevices[number] = device;
        if (number > highestHubDevice) highestHubDevice = number;
    }
    ++devices;
    // old is released here, outside the lock.
}

void HostController::unregisterHubDevice(u8 number) {
    if (number >= NUMBERS) return;
    Ref<USBDeviceInt> old;
    {
        std::lock_guard<std::mutex> g(tableLock);
        old = std::move(hubDevices[number]);
        // Searching downwards makes the first hit the highest: with hub devices 3 and 9, removing
        // 9 leaves 3.
        for (u32 n = NUMBERS - 1; n >= 1; --n)
            if (hubDevices[n]) {
                highestHubDevice = n;
                break;
            }
    }
    // An empty entry was never counted.
    if (old && devices.load() > 0) --devices;
}

Ref<USBDeviceInt> HostController::rootDevice(u8 port) {
    std::lock_guard<std::mutex> g(tableLock);
    return port < ROOT_PORTS ? roots[port] : nullptr;
}

Ref<USBDeviceInt> HostController::takeRoot(u8 port) {
    std::lock_guard<std::mutex> g(tableLock);
    // Taking the reference out in one locked step means that of two callers racing for a port just
    // one gets the device, so detachDevice tears it down once.
    return port < ROOT_PORTS ? std::move(roots[port]) : nullptr;
}

void HostController::forEachDevice(const std::function<void(const Ref<USBDeviceInt>&)>& fn) {
    // Works on a copy: fn may use the tables itself, and the references keep each device alive
    // during its call. A device detached in the meantime can therefore still be visited.
    std::vector<Ref<USBDeviceInt>> all;
    {
        std::lock_guard<std::mutex> g(tableLock);
        for (const Ref<USBDeviceInt>& d : roots)
            if (d) all.push_back(d);
        for (u32 n = 0; n <= highestHubDevice && n < NUMBERS; ++n)
            if (hubDevices[n]) all.push_back(hubDevices[n]);
    }
    for (const Ref<USBDeviceInt>& d : all) fn(d);
}

Ref<USBMemInt> HostController::allocMemory(u32 size) { return HostMemory::create(size); }

void HostController::signalCompletion(u32) {
    // The cause is ignored and every busy endpoint is woken, so a wake-up does not tell a waiter
    // that its own transfer is done.
    forEachDevice([](const Ref<USBDeviceInt>& d) {
        for (u8 ep = 0; ep < ENDPOINTS; ++ep)
            if (d->isEndpointBusy(ep)) d->signalEndpoint(ep);
    });
}

// The root ports.

bool HostController::run() {
    {
        std::lock_guard<std::mutex> g(tableLock);
        for (Ref<USBDeviceInt>& d : roots) d = nullptr;
        for (Ref<USBDeviceInt>& d : hubDevices) d = nullptr;
    }
    while (!stopping.load()) {
        // Sleeps the second in 20 slices of 50 ms, so that stop() waits for about one slice and
        // not for the whole second.
        for (u32 slept = 0; slept < 1000 && !stopping.load(); slept += 50) Thd::sleep(50);
        if (stopping.load()) break;
        pollPorts();
    }
    return true;
}

void HostController::pollPorts() {
    for (u8 p = 0; p < ports; ++p)
        if (portChangeTest(p)) portChanged(p);
    if (deviceService) deviceService->cycle();
}

void HostController::portChanged(u8 port) {
    if (logsPlugActions) hostlog::line("PLUG ACTION ON PORT ", port);
    if (port >= ports) return;
    bool connected = false;
    // The change is acknowledged before attaching is tested, so one that shows up during an attach
    // is used up without starting a second attach or detach.
    if (takeConnectChange(port, &connected)) {
        if (attaching.load()) return;
        if (connected) attachDevice(port, nullptr);
        else detachDevice(port);
    } else if (logsPlugActions) {
        hostlog::line("APPARENTLY, PORT CHANGE HAS NO EFFECT...");
    }
}

// A null existing means a newly plugged device; otherwise a recovery wants the same object
// enumerated again.
void HostController::attachDevice(u8 port, const Ref<USBDeviceInt>& existing) {
    if (port >= ports || port >= ROOT_PORTS) return;
    MonLock g(attachMonitor);
    // Just the call that found the flag clear may clear it again; a nested one leaves it to the
    // outer attach. The thread is saved and restored likewise, since recoverDevice uses it to
    // recognise a call from inside an attach.
    bool outer = !attaching.exchange(true);
    u32 previousThread = attachThread.exchange(Thd::current());
    Ref<USBDeviceInt> recorded = rootDevice(port);
    // A device to be recovered is stopped but keeps its number and its place in the count.
    // Anything else recorded on the port is removed completely.
    if (existing && recorded) recorded->deactivate(false);
    else if (!existing && recorded) detachDevice(port);
    u32 speed = USB_FULL_SPEED;
    // Number 0 means the device never got an address. It is enumerated as new, and enumerateNew
    // detaches the recorded object first.
    bool reuse = existing && existing->number() != 0;
    // A recovered device keeps its place among the 16; only new ones are counted against it.
    if (resetPort(port, &speed) && (reuse || devices.load() < MAX_DEVICES)) {
        if (reuse) reuseDevice(port, existing);
        else enumerateNew(port, speed);
    }
    attachThread.store(previousThread);
    if (outer) attaching.store(false);
}

void HostController::reuseDevice(u8 port, const Ref<USBDeviceInt>& existing) {
    hostlog::line("REUSING OLD DEVICE: ", port);
    beforeReuse(port);
    {
        std::lock_guard<std::mutex> g(tableLock);
        roots[port] = existing;
    }
    u8 number = existing->number();
    u32 signature = existing->signature();
    hostlog::line("with number ", number);
    existing->resetState();
    // Two tries with the old number and signature. A result of 1000 gives up at once, without the
    // port reset of retryStep.
    for (int attempt = 0; attempt < 2; ++attempt) {
        int r = existing->init(number, port, 0, signature);
        if (r == 0) {
            hostlog::line("REACTIVATING CHANNELS");
            existing->reactivate();
            Thd::sleep(500);
            return;
        }
        if (r == 1000 || !retryStep(port, existing, true)) break;
    }
    hostlog::line("DEVICE REINITIALIZATION FAILED");
    attachFailed(port);
    detachDevice(port);
}

void HostController::enumerateNew(u8 port, u32 speed) {
    detachDevice(port);
    Ref<USBDeviceInt> d = USBDeviceClass::create(Ref<USBHubInt>(this), port, speed);
    if (!d) return;
    hostlog::line("DEVICE PLUGGED: ", port);
    {
        std::lock_guard<std::mutex> g(tableLock);
        roots[port] = d;
    }
    // Recorded and counted before a number is asked for, so each failure below can be undone by
    // detachDevice, which takes back the record, the number and the count together.
    ++devices;
    u8 number = allocDeviceNumber(port);
    hostlog::line("DEVICE ID ", number);
    if (number == 0) {
        hostlog::line("DEVICE INITIALIZATION FAILED, no number received.");
        attachFailed(port);
        detachDevice(port);
        return;
    }
    for (int attempt = 0; attempt < 2; ++attempt) {
        int r = d->init(number, port, 0, 0);
        if (r == 0) return;
        if (r == 1000) break;
        // Handed on: the device stays recorded until its disconnect is seen.
        if (!retryStep(port, d, false)) return;
    }
    hostlog::line("DEVICE INITIALIZATION FAILED");
    attachFailed(port);
    detachDevice(port);
}

// Does nothing on an empty port, so callers need not check first. The device is deactivated before
// its number is freed; otherwise a new device could receive an address that is still in use.
void HostController::detachDevice(u8 port) {
    Ref<USBDeviceInt> d = takeRoot(port);
    if (!d) return;
    hostlog::line("DEVICE UNPLUGGED: ", port);
    d->deactivate(true);
    freeDeviceNumber(port);
    if (devices.load() > 0) --devices;
    afterDetach(port);
}

// Recovery and the transfer skeleton.

void HostController::recoverDevice(Ref<USBDeviceInt> device) {
    if (!device) return;
    u32 self = Thd::current();
    // Asked from inside an attach or a recovery on this thread: the attach's
    // own tries handle the failure; going on would re-enter the attach.
    if ((attaching.load() && attachThread.load() == self) || (recovering.load() && recoveringThread.load() == self))
        return;
    MonLock serial(attachMonitor);
    // Raised again after the pauses below for transfers that slip in before recovering is set. One
    // that reads 5 here would not notice the first step from 4 to 5, but the second, to 6, ends
    // it.
    ++generation;
    recovering.store(true);
    Thd::sleep(250);
    // Wakes the waiters, so that they look at the generation now instead of at their next timeout.
    signalCompletion(0);
    Thd::sleep(500);
    ++generation;
    // One deadline for all devices and endpoints together: 5000 ms in total, not for each.
    u64 until = hostclock::ticks() + RECOVERY_IDLE_LIMIT;
    forEachDevice([until](const Ref<USBDeviceInt>& d) {
        for (u8 ep = 0; ep < ENDPOINTS; ++ep)
            while (d->isEndpointBusy(ep) && hostclock::ticks() < until) Thd::sleep(1);
    });
    // From here on this thread's own transfers pass enterTransfer, which the new enumeration
    // needs; other threads keep waiting until recovering is cleared.
    recoveringThread.store(self);
    // Only a device on a root port is enumerated again from here; one behind
    // an external hub is its hub's to reset.
    if (device->hubAddress() == 0 && rootDevice(device->port()) == device) attachDevice(device->port(), device);
    recoveringThread.store(0);
    recovering.store(false);
}

u32 HostController::enterTransfer() {
    u32 self = Thd::current();
    while (recovering.load() && recoveringThread.load() != self) Thd::sleep(1);
    return generation.load();
}

TransferHooks HostController::transferHooks() {
    HostController* self = this;
    TransferHooks h;
    // The hooks capture a plain pointer, not a Ref, so a data path storing them does not keep the
    // controller alive in a circle.
    h.enterTransfer = [self] { return self->enterTransfer(); };
    h.generation = [self] { return self->recoveryGeneration(); };
    h.clearHalt = [self](const Ref<USBDeviceInt>& d, const Ref<USBChannelInt>& c) { self->clearHalt(d, c); };
    h.interrupts = [self] { return self->hasInterruptThread(); };
    return h;
}

void HostController::clearHalt(const Ref<USBDeviceInt>& device, const Ref<USBChannelInt>& channel) {
    Ref<USBChannelInt> control = device ? device->channel(0) : nullptr;
    Ref<USBControlChannelInt> c = control ? control->asControl() : nullptr;
    if (c) {
        // The index names the endpoint, with the direction in bit 7: direction 1 and endpoint 2
        // give 0x82.
        c->setup(0x02, 0x01, 0, u16(channel->direction() << 7 | channel->endpointNumber()), 0);
        control->transferIn(0, 0);
    }
    // Clearing the halt puts the device's side back to DATA0. The host has to follow, or the next
    // packet would be dropped as a repeat.
    channel->resetToggle();
}

// Threads.

void HostController::startThreads(bool interrupts, u32 interruptPriority, u32 rootHubPriority) {
    Ref<HostController> self(this);
    if (interrupts && line != 0 && line < Sys::info(Sys::INFO_IRQ_LINES)) {
        irq = IRQ::res(line, true);
        if (irq) interruptThread = Thd::create([self] { self->interruptLoop(); }, interruptPriority);
        if (!interruptThread) irq = nullptr;
    }
    rootHub = Thd::create(Ref<Exec>(this), rootHubPriority);
    if (rootHub) rootHub->start();
}

void HostController::interruptLoop() {
    enableInterrupts();
    while (!stopping.load()) {
        u64 before = hostclock::ticks();
        // The wait is bounded to 100 ms so that the loop sees stopping even when no interrupt
        // arrives.
        if (irq->wait(GENERATION_CHECK)) serviceInterrupt();
        // A link that went away answers at once: do not spin on it.
        else if (hostclock::ticks() - before < 10) Thd::sleep(10);
    }
}

// The flag comes first and the joins second: a root-hub thread still running could attach a device
// behind the detach loop. As it joins both threads, it must not be called from either of them.
void HostController::stop() {
    stopping.store(true);
    if (rootHub) rootHub->join();
    if (interruptThread) interruptThread->join();
    // Devices, threads and the link may hold the last references. This one keeps the object alive
    // until the function has finished with its members.
    Ref<HostController> keep(this);
    // The devices hold the controller: they go first.
    for (u8 p = 0; p < ROOT_PORTS; ++p) detachDevice(p);
    {
        std::lock_guard<std::mutex> g(tableLock);
        for (Ref<USBDeviceInt>& d : hubDevices) d = nullptr;
    }
    rootHub = interruptThread = nullptr;
    irq = nullptr;
    link = nullptr;
}
