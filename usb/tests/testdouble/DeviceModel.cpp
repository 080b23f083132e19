/*
 * Simulates a USB device at the transfer level and builds the descriptors it serves. Control
 * requests enter through control, which counts them, applies injected failures, then sends
 * standard ones to standardRequest and the rest to classRequest. Endpoint traffic enters through
 * data, which moves the bytes with dataIn or dataOut and then checks toggles packet by packet.
 * Both hold the same mutex while calling these virtual methods, so an override must not call a
 * knob that locks the same model. Data flows only after busReset, a nonzero SET_ADDRESS and
 * SET_CONFIGURATION, in that order.
 */
#include "DeviceModel.h"
#include <algorithm>
#include <cstring>
#include "usb/usbcore/USBInterfaces.h"

namespace usbtest {

// Strings 1, 2 and 3 are announced here, but a request for one missing from strings falls through
// to classRequest.
Bytes deviceDescriptor(u16 vendor, u16 product, u8 maxPacket0, u8 deviceClass) {
    return {18,          1,
            0x00,        0x02,
            deviceClass, 0,
            0,           maxPacket0,
            u8(vendor),  u8(vendor >> 8),
            u8(product), u8(product >> 8),
            0x00,        0x01,
            1,           2,
            3,           1};
}

Bytes configurationDescriptor(const std::vector<InterfaceModel>& interfaces, u8 value) {
    Bytes b{9, 2, 0, 0, u8(interfaces.size()), value, 0, 0x80, 50};
    for (size_t i = 0; i < interfaces.size(); ++i) {
        const InterfaceModel& itf = interfaces[i];
        Bytes d{9, 4, u8(i), 0, u8(itf.endpoints.size()), itf.interfaceClass, itf.subclass, itf.protocol, 0};
        b.insert(b.end(), d.begin(), d.end());
        b.insert(b.end(), itf.classDescriptor.begin(), itf.classDescriptor.end());
        for (const EndpointModel& ep : itf.endpoints) {
            Bytes e{7, 5, ep.address, ep.attributes, u8(ep.maxPacket), u8(ep.maxPacket >> 8), ep.interval};
            b.insert(b.end(), e.begin(), e.end());
        }
    }
    // The total length is known only once everything is appended, so bytes 2 and 3 are patched
    // last, low byte first. One interface with two endpoints and no class descriptor gives 9 + 9 +
    // 14 = 32.
    b[2] = u8(b.size());
    b[3] = u8(b.size() >> 8);
    return b;
}

// Widens each char to a UTF-16 unit with a zero high byte, which suits plain ASCII. The length
// byte holds at most 126 characters (2 + 252 = 254).
Bytes stringDescriptor(const std::string& text) {
    Bytes b{u8(2 + 2 * text.size()), 3};
    for (char c : text) {
        b.push_back(u8(c));
        b.push_back(0);
    }
    return b;
}

// Injected NAKs, timeouts and failed requests survive a reset, so a test can arm them before
// enumeration.
void DeviceModel::busReset() {
    std::lock_guard<std::mutex> g(lock);
    st = State::Default;
    addr = 0;
    config = 0;
    toggles.clear();
    halted.clear();
    onReset();
}

void DeviceModel::unplug() {
    std::lock_guard<std::mutex> g(lock);
    st = State::Detached;
    addr = 0;
}

void DeviceModel::stall(u8 endpoint) {
    std::lock_guard<std::mutex> g(lock);
    halted[endpoint] = true;
}
void DeviceModel::nak(u8 endpoint, u32 count) {
    std::lock_guard<std::mutex> g(lock);
    naks[endpoint] = count;
}
void DeviceModel::timeOut(u8 endpoint, u32 count) {
    std::lock_guard<std::mutex> g(lock);
    timeouts[endpoint] = count;
}
void DeviceModel::stallRequest(u8 request, bool on) {
    std::lock_guard<std::mutex> g(lock);
    // Shares one slot per request with timeOutRequest: the later call wins, and switching either
    // off clears both.
    failedRequests[request] = on ? USB_STALL_EP0 : 0;
}
void DeviceModel::timeOutRequest(u8 request, bool on) {
    std::lock_guard<std::mutex> g(lock);
    failedRequests[request] = on ? USB_TIMEOUT : 0;
}
void DeviceModel::timeOutControl(u32 count) {
    std::lock_guard<std::mutex> g(lock);
    controlTimeouts = count;
}

u32 DeviceModel::requestCount(u8 request) const {
    auto it = requests.find(request);
    return it == requests.end() ? 0 : it->second;
}

bool DeviceModel::isHalted(u8 endpoint) {
    std::lock_guard<std::mutex> g(lock);
    return halted[endpoint];
}

u16 DeviceModel::endpointMaxPacket(u8 endpoint) const {
    // Walks descriptor by descriptor from behind the 9-byte header. A length below 2 ends the
    // walk, so a damaged descriptor cannot loop forever; an endpoint not found gives 0.
    for (u32 pos = 9; pos + 7 <= configuration.size() && configuration[pos] >= 2; pos += configuration[pos])
        if (configuration[pos + 1] == 5 && configuration[pos + 2] == endpoint)
            return u16(configuration[pos + 4] | configuration[pos + 5] << 8);
    return 0;
}

int DeviceModel::answer(const Bytes& bytes, const Setup& s, u8* data, u32 length) {
    // The shortest of descriptor, wLength and buffer wins: asking for 9 bytes of a 32-byte
    // configuration returns just its header.
    u32 n = std::min<u32>({u32(bytes.size()), s.length, length});
    if (n) memcpy(data, bytes.data(), n);
    return int(n);
}

int DeviceModel::control(const Setup& s, u8* data, u32 length) {
    std::lock_guard<std::mutex> g(lock);
    if (st == State::Detached) return USB_TIMEOUT;
    // Counted before any injected failure, so timed-out and stalled attempts show in requestCount
    // too.
    ++requests[s.request];
    if (controlTimeouts) {
        --controlTimeouts;
        return USB_TIMEOUT;
    }
    if (int f = failedRequests[s.request]) return f;
    // Bits 5 and 6 hold the request type: 0xA1 & 0x60 is 0x20, a class request, while 0x80 gives
    // 0, a standard one.
    if ((s.requestType & 0x60) != 0) return classRequest(s, data, length);
    return standardRequest(s, data, length);
}

int DeviceModel::standardRequest(const Setup& s, u8* data, u32 length) {
    u8 recipient = s.requestType & 0x1F;
    switch (s.request) {
    case 6: {  // GET_DESCRIPTOR
        u8 type = u8(s.value >> 8), index = u8(s.value);
        if (recipient != 0) return classRequest(s, data, length);  // a HID report descriptor
        if (type == 1) return answer(device, s, data, length);
        if (type == 2 && index == 0) return answer(configuration, s, data, length);
        if (type == 3 && strings.count(index)) return answer(strings[index], s, data, length);
        return classRequest(s, data, length);
    }
    case 5:  // SET_ADDRESS
        if (st == State::Configured || s.value > 127) return USB_STALL_EP0;
        addr = u8(s.value);
        st = addr ? State::Addressed : State::Default;
        return 0;
    case 9:  // SET_CONFIGURATION
        if (st == State::Default) return USB_STALL_EP0;
        // Byte 5 is the configuration's own value. A descriptor cut too short to hold it lets any
        // value through.
        if (s.value != 0 && configuration.size() > 5 && s.value != configuration[5]) return USB_STALL_EP0;
        config = u8(s.value);
        st = config ? State::Configured : State::Addressed;
        // Selecting even the current configuration again restarts every endpoint at DATA0 and
        // lifts its halt.
        toggles.clear();
        halted.clear();
        return 0;
    case 8:  // GET_CONFIGURATION
        return answer(Bytes{config}, s, data, length);
    case 0:  // GET_STATUS
        return answer(Bytes{u8(recipient == 2 && halted[u8(s.index)] ? 1 : 0), 0}, s, data, length);
    case 1:                                    // CLEAR_FEATURE
    case 3:                                    // SET_FEATURE
        if (recipient == 2 && s.value == 0) {  // ENDPOINT_HALT
            if (st != State::Configured) return USB_STALL_EP0;
            halted[u8(s.index)] = s.request == 3;
            // Setting and clearing the halt both return the device to DATA0, so the host must
            // restart its toggle too or the next packet mismatches.
            toggles[u8(s.index)] = 0;
            return 0;
        }
        return classRequest(s, data, length);
    case 11:  // SET_INTERFACE
        if (st != State::Configured || s.value != 0) return USB_STALL_EP0;
        toggles.clear();
        return 0;
    default: return classRequest(s, data, length);
    }
}

int DeviceModel::classRequest(const Setup&, u8*, u32) { return USB_STALL_EP0; }

int DeviceModel::data(u8 endpoint, u8* buffer, u32 length, u16 maxPacket, const std::function<u8()>& hostToggle) {
    std::lock_guard<std::mutex> g(lock);
    if (st != State::Configured) return USB_TIMEOUT;
    // A halt is tested first and uses up no timeout or NAK count. All three return before dataIn
    // or dataOut, so a retry finds the model's data untouched.
    if (halted[endpoint]) return USB_STALL;
    if (timeouts[endpoint]) {
        --timeouts[endpoint];
        return USB_TIMEOUT;
    }
    if (naks[endpoint]) {
        --naks[endpoint];
        return USB_NAK;
    }
    bool in = endpoint & 0x80;
    int moved = in ? dataIn(endpoint, buffer, length) : dataOut(endpoint, buffer, length);
    if (moved < 0) return moved;
    // Packets on the wire: full ones, and a short or empty one that ends the transfer.
    u32 n = u32(moved);
    if (maxPacket == 0) return USB_BABBLE;
    // With 64-byte packets and a 512-byte request, 512 bytes take 8 packets, 100 take 2, and 128
    // take 3 because an empty one must end the transfer. Zero bytes still take one.
    u32 packets = n / maxPacket + (n % maxPacket || n < length || n == 0 ? 1 : 0);
    for (u32 k = 0; k < packets; ++k) {
        // hostToggle is asked once per packet, keeping both sides in step. On a mismatch the
        // device's toggle stays where it was.
        if (hostToggle() != toggles[endpoint]) {
            ++toggleMismatches;
            return USB_TOGGLE_MISMATCH;
        }
        toggles[endpoint] ^= 1;
    }
    return moved;
}

}  // namespace usbtest
