/*
 * Brings a USB device from address 0 to running services and keeps the tables its transfers use.
 * init runs enumerate, which creates the control channel, assigns the address, reads and selects
 * the configuration, reads ids and strings, and hands out transfer memory. The descriptor reads
 * also build a signature: if it equals the previous one, the old channels return to the table and
 * the services stay; otherwise services are stopped and started anew. Channel index 0 is control,
 * and other endpoint numbers reach their index through endpointMap. Busy flags and semaphores link
 * a waiting transfer with its completion or with deactivate.
 */
#include "USBDevice.h"
#include <cstring>
#include "USBChannel.h"
#include "USBServiceRegistry.h"
#include "platform/textio/StdIO.h"

namespace {
constexpr u32 READ_BUFFER = 4096;
constexpr int NO_BUFFER = -30;
constexpr int DEVICE_SHORT = -33;
constexpr int DEVICE_BAD = -32;
constexpr int STRING_SHORT = -35;
constexpr int STRING_BAD = -34;

// Clears a flag when init ends, on every path.
struct InitMark {
    std::atomic<bool>& flag;
    explicit InitMark(std::atomic<bool>& f) : flag(f) { flag.store(true); }
    ~InitMark() { flag.store(false); }
};
}  // namespace

Ref<USBDeviceInt> USBDeviceClass::create(Ref<USBHubInt> hub, u8 port, u32 speed) {
    return USBDevice::create(hub, port, speed);
}

Ref<USBDevice> USBDevice::create(const Ref<USBHubInt>& hub, u8 port, u32 speed) {
    if (!hub) return nullptr;
    Ref<String> type = hub->typeName();
    u32 size;
    // The size is used for the device's own memory and again for each endpoint's: 20480 bytes on
    // UHCI, 4096 on the other two.
    if (type && type->equalsExact("UHCI")) size = 0x5000;
    else if (type && (type->equalsExact("OHCI") || type->equalsExact("EHCI"))) size = 0x1000;
    else return nullptr;
    return Ref<USBDevice>(new USBDevice(hub, port, speed, size));
}

USBDevice::USBDevice(const Ref<USBHubInt>& hub, u8 port, u32 speed, u32 memorySize)
    : rootPort(port), speedWord(speed), memorySize(memorySize), hub(hub) {
    // A null result is kept here and reported by enumerate as 7, since a constructor can return
    // nothing.
    deviceMemory = hub->allocMemory(memorySize);
    for (u32 i = 0; i < TABLE; ++i) {
        completion[i] = Sem::create(0);
        classInformation[i] = ALL_ONES32;
    }
}

Ref<USBChannelInt> USBDevice::channel(u8 index) {
    std::lock_guard<std::mutex> g(tableLock);
    return index < TABLE ? channels[index] : nullptr;
}

Ref<String> USBDevice::serialNumber() {
    std::lock_guard<std::mutex> g(tableLock);
    return serial;
}
Ref<String> USBDevice::product() {
    std::lock_guard<std::mutex> g(tableLock);
    return productName;
}
Ref<String> USBDevice::manufacturer() {
    std::lock_guard<std::mutex> g(tableLock);
    return manufacturerName;
}

// The mask drops the direction bit, so 0x81 looks up entry 1. A number not mapped yet gives 0, the
// control channel's index.
u8 USBDevice::indexOf(u8 endpoint) { return endpointMap[endpoint & 0x0F].load(); }

void USBDevice::signalEndpoint(u8 endpoint) { completion[indexOf(endpoint)]->post(); }

bool USBDevice::waitEndpoint(u8 endpoint, u32 timeoutMs) {
    Ref<Sem> s = completion[indexOf(endpoint)];
    if (timeoutMs == ALL_ONES32) {
        s->wait();
        return true;
    }
    return s->wait(timeoutMs);
}

void USBDevice::setEndpointBusy(u8 endpoint, bool b) { busy[indexOf(endpoint)].store(b ? 1 : 0); }
bool USBDevice::isEndpointBusy(u8 endpoint) { return busy[indexOf(endpoint)].load() != 0; }

// Endpoint 0 uses the memory taken in the constructor, because control transfers must work before
// enumerate hands out any per-endpoint memory. 0 stands for no channel or no memory.
u32 USBDevice::transferMemoryAddress(Ref<USBChannelInt> channel) {
    if (!channel) return 0;
    std::lock_guard<std::mutex> g(tableLock);
    Ref<USBMemInt> m =
        channel->endpointNumber() == 0 ? deviceMemory : endpointMemory[indexOf(channel->endpointNumber())];
    return m ? m->address() : 0;
}

u8* USBDevice::transferMemory(Ref<USBChannelInt> channel) {
    if (!channel) return nullptr;
    std::lock_guard<std::mutex> g(tableLock);
    Ref<USBMemInt> m =
        channel->endpointNumber() == 0 ? deviceMemory : endpointMemory[indexOf(channel->endpointNumber())];
    return m ? m->data() : nullptr;
}

void USBDevice::setService(u32 slot, Ref<USBServiceInt> service) {
    if (slot >= TABLE) return;
    Ref<USBServiceInt> old;
    {
        std::lock_guard<std::mutex> g(tableLock);
        old = services[slot];
        services[slot] = service;
    }
    // old is released here, outside the lock: its destructor may call back.
}

void USBDevice::reactivate() {
    u32 n = endpoints.load();
    for (u32 c = 0; c <= n && c < TABLE; ++c)
        if (Ref<USBChannelInt> ch = channel(u8(c))) ch->activate();
}

// Wakes the threads waiting on busy endpoints. On an unplug the channels are switched off first,
// so that a woken thread finds its channel inactive.
void USBDevice::deactivate(bool unplugged) {
    if (unplugged) {
        u32 n = endpoints.load();
        for (u32 c = 0; c <= n && c < TABLE; ++c)
            if (Ref<USBChannelInt> ch = channel(u8(c))) ch->deactivate();
    }
    // The exchange tests and clears the flag in one step, so two callers at once cannot both post
    // for one busy transfer.
    for (u32 i = 0; i < TABLE; ++i)
        if (busy[i].exchange(0)) completion[i]->post();
    if (unplugged && notifyOnUnplug) {
        stopServices();
        notifyOnUnplug = false;
    }
}

void USBDevice::stopServices() {
    // The table is emptied under the lock but the services are stopped outside it: tableLock is
    // not recursive, and a stop that called setService or channel would deadlock.
    Ref<USBServiceInt> taken[TABLE];
    {
        std::lock_guard<std::mutex> g(tableLock);
        for (u32 i = 0; i < TABLE; ++i) taken[i] = std::move(services[i]);
    }
    for (u32 i = 0; i < TABLE; ++i)
        if (taken[i]) taken[i]->stop();
}

// Forgets the address and the endpoint counts but leaves channels, services and memory in place,
// so a following init can still compare and reuse them.
void USBDevice::resetState() {
    deviceNumber.store(0);
    endpoints.store(0);
    memset(endpointsPerInterface, 0, sizeof endpointsPerInterface);
}

int USBDevice::init(u8 number, u8 hubPort, u8 hubAddress, u32 previousSignature) {
    InitMark mark(initRunning);
    return enumerate(number, hubPort, hubAddress, previousSignature);
}

// Returns 1 to 7 for the step that failed, 0 when the services were kept, or else the result of
// startServices.
int USBDevice::enumerate(u8 number, u8 hubPort, u8 hubAddress, u32 previousSignature) {
    upstreamAddress = hubAddress;
    upstreamPort = hubPort;
    for (auto& e : endpointMap) e.store(0);
    if (!deviceMemory) return 7;
    // Restarted on each run, because signatures of two runs can match only if both fold their
    // reads from the same start value.
    sig = SIGNATURE_START;
    Ref<USBControlChannel> control = USBControlChannel::create(Ref<USBDevice>(this));
    if (!control) return 7;
    Ref<USBChannelInt> previous[TABLE];
    {
        std::lock_guard<std::mutex> g(tableLock);
        channels[0] = control;
        // The whole rest of the table is emptied, also beyond the new endpoint count, so no entry
        // of the earlier run stays behind; previous keeps those channels alive until the signature
        // is known.
        for (u32 c = 1; c < TABLE; ++c) previous[c] = std::move(channels[c]);
    }
    deviceNumber.store(0);
    if (!control->detectMaxPacketSize()) return 1;
    if (!setAddress(number)) return 2;
    if (!control->open()) return 3;
    if (readConfiguration() < 0) return 4;
    control->setup(0x00, 9, configurationValue, 0, 0);
    if (control->transferIn(0, 0) != 0) return 5;
    // What clients wait for (ids and strings) is published only once every
    // endpoint has its transfer memory: a client that sees it can transfer.
    Identity found;
    // A failure here does not end init: the device goes on with ids of 0xFFFF and no strings, also
    // when just one string was unreadable.
    if (readDeviceAndStrings(found) < 0) found = Identity();
    // At most 15, by the limit in parseConfiguration, so c stays inside the 16-entry tables.
    u32 count = endpoints.load();
    for (u32 c = 0; c <= count; ++c) {
        Ref<USBChannelInt> ch = channel(u8(c));
        Ref<USBMemInt> mem = hub->allocMemory(memorySize);
        {
            std::lock_guard<std::mutex> g(tableLock);
            endpointMemory[c] = mem;
        }
        if (!mem) return 6;
        if (!ch) continue;  // an endpoint its interface could not make
        StdIO::line("Endpoint " + std::to_string(c) + " is " + std::to_string(ch->endpointNumber()));
        endpointMap[ch->endpointNumber()].store(u8(c));
    }
    {
        std::lock_guard<std::mutex> g(tableLock);
        vendor = found.vendor;
        product_ = found.product;
        serial = found.serial;
        productName = found.productName;
        manufacturerName = found.manufacturer;
    }
    if (sig == previousSignature) {
        // The services stay and hold the channels of the earlier run: those go
        // back into the table, their toggles at DATA0 as SET_CONFIGURATION left
        // the device's, so that the first packet after a recovery is not dropped.
        std::lock_guard<std::mutex> g(tableLock);
        for (u32 c = 1; c <= count; ++c) {
            Ref<USBChannelInt>& now = channels[c];
            Ref<USBChannelInt>& before = previous[c];
            if (!now || !before || now->endpointNumber() != before->endpointNumber() ||
                now->direction() != before->direction() || now->transferType() != before->transferType())
                continue;
            before->resetToggle();
            now = before;
        }
        return 0;
    }
    // The services of an earlier enumeration go before new ones take their names.
    stopServices();
    // Cleared before the start, so that a request a new service makes through setNotifyOnUnplug is
    // not lost.
    notifyOnUnplug = false;
    return startServices();
}

bool USBDevice::setAddress(u8 number) {
    if (number == 0 || number > 127) return false;
    Ref<USBChannelInt> c = channel(0);
    c->asControl()->setup(0x00, 5, number, 0, 0);
    int r = c->transferIn(0, 0);
    // USB gives a device 2 ms to take on its new address. The number is stored only after success,
    // since the request itself still goes to address 0.
    Thd::sleep(2);
    if (r != 0) return false;
    deviceNumber.store(number);
    return true;
}

int USBDevice::getDescriptor(u16 value, u16 index, u16 length, const Ref<USBMemInt>& buf) {
    Ref<USBChannelInt> c = channel(0);
    // Cleared so that a short answer leaves zeros, not bytes of an earlier read. Callers must keep
    // length within their buffer, here 4096 bytes.
    memset(buf->data(), 0, length);
    c->asControl()->setup(0x80, 6, value, index, length);
    return c->transferIn(buf->address(), length);
}

int USBDevice::readConfiguration() {
    Ref<USBMemInt> buf = hub->allocMemory(READ_BUFFER);
    if (!buf || buf->size() < READ_BUFFER) return NO_BUFFER;
    // Four bytes are enough to learn the total length; a set of 32 bytes is then read again whole
    // and must arrive as exactly 32.
    int r = getDescriptor(0x0200, 0, 4, buf);
    if (r < 4) return WALK_SHORT_HEADER;
    sig = descriptorSignature(sig, buf->data(), 4);
    u32 total = configurationTotal(buf->data(), 4, READ_BUFFER);
    if (total == 0) return WALK_BAD_TOTAL;
    r = getDescriptor(0x0200, 0, u16(total), buf);
    if (r != int(total) || buf->data()[1] != DESC_CONFIGURATION) return WALK_BAD_TOTAL;
    sig = descriptorSignature(sig, buf->data(), total);
    ConfigurationDescriptor config;
    int walk = parseConfiguration(buf->data(), total, config);
    interfaceCount = config.interfaceCount;
    configurationValue = config.configurationValue;
    if (walk < 0) return walk;
    // A device that claims 3 interfaces but describes 2 gets 2, so startServices does not dispatch
    // entries that were not filled.
    if (interfaceCount > config.interfaces.size()) interfaceCount = u8(config.interfaces.size());
    int result = 0;
    u32 next = 1;
    for (u32 i = 0; i < config.interfaces.size(); ++i) {
        const InterfaceDescriptor& itf = config.interfaces[i];
        endpointsPerInterface[i] = itf.numEndpoints;
        interfaceClass[i] = itf.interfaceClass;
        interfaceSubclass[i] = itf.subclass;
        interfaceProtocol[i] = itf.protocol;
        classInformation[i] = itf.classInformation();
        result = makeChannels(itf, next, u8(i));
        // Indexes advance by the claimed count: interfaces with 2 and 1 endpoints take channels 1
        // to 2 and 3. A missing endpoint leaves a null entry, which enumerate skips.
        next += itf.numEndpoints;
        endpoints.store(u8(next - 1));
    }
    return result;
}

int USBDevice::makeChannels(const InterfaceDescriptor& itf, u32 firstIndex, u8 interfaceIndex) {
    Ref<USBDevice> self(this);
    for (u32 b = 0; b < itf.endpoints.size(); ++b) {
        const EndpointDescriptor& ep = itf.endpoints[b];
        Ref<USBChannelInt> ch;
        if (ep.transferType() == USB_BULK)
            ch = USBBulkChannel::create(self, interfaceIndex, ep.number(), ep.direction(), ep.maxPacketSize);
        else if (ep.transferType() == USB_INTERRUPT)
            ch = USBInterruptChannel::create(self, interfaceIndex, ep.number(), ep.direction(), ep.maxPacketSize,
                                             ep.interval);
        else ch = USBIsoChannel::create(self, interfaceIndex, ep.number(), ep.direction(), ep.maxPacketSize);
        if (!ch) return USB_NO_SLOT;
        std::lock_guard<std::mutex> g(tableLock);
        channels[firstIndex + b] = ch;
    }
    return itf.result;
}

int USBDevice::readString(u8 index, const Ref<USBMemInt>& buf, Ref<String>& out) {
    out = nullptr;
    // The high byte is the descriptor type and the low byte its index, so string 2 is 0x0302;
    // 0x409 asks for US English. This first read serves to learn the length for the second.
    int r = getDescriptor(u16(0x0300 | index), 0x409, 4, buf);
    if (r < 4) return STRING_SHORT;
    sig = descriptorSignature(sig, buf->data(), 4);
    u8 length = buf->data()[0];
    if (length < 2) return STRING_BAD;
    r = getDescriptor(u16(0x0300 | index), 0x409, length, buf);
    if (r != length || buf->data()[1] != DESC_STRING) return STRING_BAD;
    sig = descriptorSignature(sig, buf->data(), length);
    std::string text;
    if (!parseStringDescriptor(buf->data(), length, text)) return STRING_BAD;
    out = String::create(text);
    return 0;
}

int USBDevice::readDeviceAndStrings(Identity& found) {
    Ref<USBMemInt> buf = hub->allocMemory(READ_BUFFER);
    if (!buf || buf->size() < READ_BUFFER) return NO_BUFFER;
    int r = getDescriptor(0x0100, 0, 4, buf);
    if (r < 4) return DEVICE_SHORT;
    sig = descriptorSignature(sig, buf->data(), 4);
    u8 length = buf->data()[0];
    r = getDescriptor(0x0100, 0, length, buf);
    DeviceDescriptor dd;
    if (r != length || !parseDeviceDescriptor(buf->data(), length, dd)) return DEVICE_BAD;
    sig = descriptorSignature(sig, buf->data(), length);
    found.vendor = dd.vendorId;
    found.product = dd.productId;
    int result = 0;
    Ref<String> text[3];
    u8 which[3] = {dd.serialIndex, dd.productIndex, dd.manufacturerIndex};
    for (int k = 0; k < 3; ++k) {
        if (which[k] == 0) continue;
        int s = readString(which[k], buf, text[k]);
        // The remaining strings are still read, and the last failure is the one returned.
        if (s < 0) result = s;
    }
    found.serial = text[0];
    found.productName = text[1];
    found.manufacturer = text[2];
    return result;
}

int USBDevice::startServices() {
    Ref<USBServiceRegistry> registry = USBServiceRegistry::instance();
    u32 productVendor = u32(vendor) << 16 | product_;
    // The lowest dispatch result wins; 1000 remains when no interface answers lower.
    int result = 1000;
    for (u32 i = 0; i < interfaceCount && i < TABLE; ++i) {
        // Protocol comes before subclass: class 8, subclass 6, protocol 0x50 gives 0x085006.
        u32 classBytes = u32(interfaceClass[i]) << 16 | u32(interfaceProtocol[i]) << 8 | interfaceSubclass[i];
        int r = registry->dispatch(Ref<USBDeviceInt>(this), i, classInformation[i], productVendor, classBytes);
        if (r < result) result = r;
    }
    return result;
}
