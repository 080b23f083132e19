/*
 * Plays three USB devices in memory, a bulk-only stick, a mouse and a hub, answering a host's
 * requests without hardware. The create functions fill in the descriptors; after that classRequest
 * answers class-specific control requests, and dataOut and dataIn serve the other endpoints,
 * giving a byte count or a stall or NAK result. The stick is a state machine that goes from
 * command through an optional data phase to status, so its calls must come in that order. The
 * mouse hands out queued reports, and the hub keeps status and change bits per port, which
 * plugging sets and the host's requests clear.
 */
#include <cstring>
#include "DeviceModel.h"
#include "usb/usbcore/USBInterfaces.h"

namespace usbtest {

namespace {
// SCSI fields inside a command block are big-endian, those of the wrapper around it little-endian,
// so both readers are needed. The casts keep a top byte of 0x80 or more from being shifted into
// the sign bit of an int.
u32 be32(const u8* p) { return u32(p[0]) << 24 | u32(p[1]) << 16 | u32(p[2]) << 8 | p[3]; }
u32 le32(const u8* p) { return p[0] | u32(p[1]) << 8 | u32(p[2]) << 16 | u32(p[3]) << 24; }
void putLe32(u8* p, u32 v) {
    for (int k = 0; k < 4; ++k) p[k] = u8(v >> 8 * k);
}
void putBe32(u8* p, u32 v) {
    for (int k = 0; k < 4; ++k) p[k] = u8(v >> (24 - 8 * k));
}
}  // namespace

// ---- mass storage, bulk-only transport ----

Ref<StorageModel> StorageModel::create(u32 blocks, bool highSpeed, u8 inEndpoint, u8 outEndpoint) {
    Ref<StorageModel> m(new StorageModel());
    // Bulk endpoints must use 512-byte packets at high speed; 64 is the largest size at full
    // speed.
    u16 packet = highSpeed ? 512 : 64;
    m->speed = highSpeed ? USB_HIGH_SPEED : USB_FULL_SPEED;
    m->device = deviceDescriptor(0x1D6B, 0x5A01, 64);
    m->configuration = configurationDescriptor(
        {{0x08, 0x06, 0x50, {}, {{inEndpoint, 2, packet, 0}, {outEndpoint, 2, packet, 0}}}});
    m->strings = {{0, {4, 3, 0x09, 0x04}},
                  {1, stringDescriptor("Duplora Test")},
                  {2, stringDescriptor("Stick")},
                  {3, stringDescriptor("0123456789AB")}};
    // The size of this vector is the only record of the capacity; command() divides it by 512 to
    // get the block count.
    m->disk.assign(size_t(blocks) * 512, 0);
    return m;
}

// Drops a command half way through, so that the next OUT transfer is read as a new command. The
// disk contents and the sense key survive.
void StorageModel::onReset() {
    phase = Phase::Command;
    pendingIn.clear();
}

int StorageModel::classRequest(const Setup& s, u8* data, u32 length) {
    if (s.requestType == 0xA1 && s.request == 0xFE && length >= 1 && s.length >= 1) {  // GET MAX LUN
        // The reply is the highest unit number, not the number of units, so 0 means one unit.
        data[0] = 0;
        return 1;
    }
    if (s.requestType == 0x21 && s.request == 0xFF) {  // bulk-only mass-storage reset
        onReset();
        return 0;
    }
    return USB_STALL_EP0;
}

// Builds the 13-byte status wrapper and makes it the next thing dataIn sends. The tag is the one
// from the command, by which the host matches the two; residue is the part of the announced length
// that did not move.
void StorageModel::finish(u8 status, u32 residue) {
    csw.assign(13, 0);
    memcpy(csw.data(), "USBS", 4);
    putLe32(&csw[4], tag);
    putLe32(&csw[8], residue);
    csw[12] = status;
    phase = Phase::Status;
}

// Expects a wrapper whose length and signature dataOut has already checked; the command block
// starts at byte 15.
void StorageModel::command(const u8* cbw) {
    ++commandCount;
    tag = le32(cbw + 4);
    expected = le32(cbw + 8);
    const u8* cb = cbw + 15;
    u32 blocks = u32(disk.size() / 512);
    pendingIn.clear();
    // Cuts a reply to the length the host announced. If nothing is left, as for an INQUIRY
    // announcing 0 bytes, there is no data phase and the status is due at once.
    auto dataIn = [&](Bytes b) {
        if (b.size() > expected) b.resize(expected);
        pendingIn = std::move(b);
        phase = pendingIn.empty() ? Phase::Status : Phase::DataIn;
        if (pendingIn.empty()) finish(0, expected);
    };
    switch (cb[0]) {
    case 0x00:  // TEST UNIT READY
        finish(0, 0);
        return;
    case 0x03:  // REQUEST SENSE
        dataIn(Bytes{0x70, 0, senseKey, 0, 0, 0, 0, 10, 0, 0, 0, 0, u8(senseKey ? 0x20 : 0), 0, 0, 0, 0, 0});
        // Cleared after the reply is built, so that an error is reported once and the next REQUEST
        // SENSE finds none.
        senseKey = 0;
        return;
    case 0x12: {  // INQUIRY
        Bytes b(36, 0);
        b[1] = 0x80;
        b[2] = 2;
        // Counts the bytes after this one: 36 - 5.
        b[4] = 31;
        // Fixed-width fields padded with blanks: 8 bytes of vendor, 16 of product and 4 of
        // revision, with no terminating zero.
        memcpy(&b[8], "DUPLORA TESTSTICK       1.00", 28);
        dataIn(b);
        return;
    }
    case 0x25: {  // READ CAPACITY (10)
        Bytes b(8, 0);
        // The command reports the last block address, so a disk of 2048 blocks answers 2047.
        putBe32(&b[0], blocks - 1);
        putBe32(&b[4], 512);
        dataIn(b);
        return;
    }
    case 0x28:    // READ (10)
    case 0x2A: {  // WRITE (10)
        u32 lba = be32(cb + 2);
        u32 count = u32(cb[7]) << 8 | cb[8];
        // Summed in 64 bits, because block 0xFFFFFFFF plus a count of 1 would wrap to 0 and pass.
        // The block count must also match the announced length exactly: 8 blocks go with 4096
        // bytes.
        if (u64(lba) + count > blocks || u64(count) * 512 != expected) {
            senseKey = 5;  // ILLEGAL REQUEST; the data phase is refused with a stall
            finish(1, expected);
            return;
        }
        if (cb[0] == 0x28) {
            dataIn(Bytes(disk.begin() + size_t(lba) * 512, disk.begin() + size_t(lba + count) * 512));
        } else {
            // The disk stays untouched until dataOut has gathered the whole length. A write of 0
            // blocks gets its status here, since no data will arrive to trigger it.
            writeBlock = lba;
            written.clear();
            phase = expected ? Phase::DataOut : Phase::Status;
            if (!expected) finish(0, 0);
        }
        return;
    }
    default:
        // The host learns the reason from a later REQUEST SENSE, which returns this key.
        senseKey = 5;  // ILLEGAL REQUEST
        finish(1, expected);
        return;
    }
}

// An OUT transfer is a command or write data depending on the phase; in the other phases it
// stalls.
int StorageModel::dataOut(u8, const u8* data, u32 length) {
    if (phase == Phase::Command) {
        if (length != 31 || memcmp(data, "USBC", 4) != 0) return USB_STALL;
        command(data);
        return int(length);
    }
    if (phase != Phase::DataOut) return USB_STALL;
    written.insert(written.end(), data, data + length);
    if (written.size() >= expected) {
        // Copies the announced length and not what was received, so surplus bytes do not reach the
        // disk. command() has checked that the range lies within it.
        memcpy(&disk[size_t(writeBlock) * 512], written.data(), expected);
        finish(0, 0);
    }
    return int(length);
}

int StorageModel::dataIn(u8, u8* data, u32 length) {
    if (phase == Phase::DataIn) {
        u32 n = std::min<u32>(length, u32(pendingIn.size()));
        memcpy(data, pendingIn.data(), n);
        u32 residue = expected - u32(pendingIn.size());
        pendingIn.erase(pendingIn.begin(), pendingIn.begin() + n);
        if (pendingIn.empty()) finish(0, residue);
        return int(n);
    }
    // Any read of the status ends the command, even one shorter than 13 bytes, and the next OUT
    // transfer must be a new wrapper.
    if (phase == Phase::Status) {
        u32 n = std::min<u32>(length, 13);
        memcpy(data, csw.data(), n);
        phase = Phase::Command;
        return int(n);
    }
    return USB_NAK;
}

// ---- mouse ----

namespace {
const Bytes bootMouseReport = {0x05, 0x01, 0x09, 0x02, 0xA1, 0x01, 0x09, 0x01, 0xA1, 0x00, 0x05, 0x09, 0x19,
                               0x01, 0x29, 0x03, 0x15, 0x00, 0x25, 0x01, 0x95, 0x03, 0x75, 0x01, 0x81, 0x02,
                               0x95, 0x01, 0x75, 0x05, 0x81, 0x01, 0x05, 0x01, 0x09, 0x30, 0x09, 0x31, 0x09,
                               0x38, 0x15, 0x81, 0x25, 0x7F, 0x75, 0x08, 0x95, 0x03, 0x81, 0x06, 0xC0, 0xC0};
}

Ref<MouseModel> MouseModel::create() { return create(bootMouseReport, 4); }

Ref<MouseModel> MouseModel::create(const Bytes& reportDescriptor, u16 maxPacket) {
    Ref<MouseModel> m(new MouseModel());
    m->speed = USB_LOW_SPEED;
    // Low-speed devices have to use 8-byte packets on endpoint 0.
    m->device = deviceDescriptor(0x1D6B, 0x3A02, 8);
    m->reportDescriptor = reportDescriptor;
    // The HID descriptor carries this length as two bytes, low one first; the default report
    // descriptor of 52 bytes gives 0x34 and 0.
    u16 n = u16(reportDescriptor.size());
    m->configuration = configurationDescriptor(
        {{0x03, 0x01, 0x02, {9, 0x21, 0x11, 0x01, 0, 1, 0x22, u8(n), u8(n >> 8)}, {{0x81, 3, maxPacket, 10}}}});
    m->strings = {{0, {4, 3, 0x09, 0x04}}, {1, stringDescriptor("Duplora Test")}, {2, stringDescriptor("Mouse")}};
    m->device[16] = 0;  // no serial number
    return m;
}

// Movements travel as two's complement bytes, so a dx of -1 is sent as 0xFF.
void MouseModel::push(u8 buttons, s8 dx, s8 dy, s8 wheel) { pushRaw({buttons, u8(dx), u8(dy), u8(wheel)}); }

void MouseModel::pushRaw(const Bytes& report) {
    std::lock_guard<std::mutex> g(lock);
    reports.push_back(report);
}

int MouseModel::classRequest(const Setup& s, u8* data, u32 length) {
    // A standard GET_DESCRIPTOR, but addressed to the interface and asking for type 0x22, the
    // report descriptor. The answer is limited by both the requested length and the caller's
    // buffer.
    if (s.requestType == 0x81 && s.request == 6 && (s.value >> 8) == 0x22) {
        u32 n = std::min<u32>({u32(reportDescriptor.size()), s.length, length});
        memcpy(data, reportDescriptor.data(), n);
        return int(n);
    }
    if (s.requestType == 0x21 && s.request == 0x0A) return 0;  // SET_IDLE
    if (s.requestType == 0x21 && s.request == 0x0B) {          // SET_PROTOCOL
        // With refuseBoot set the request still succeeds while the old protocol stays, so a host
        // notices only by asking with GET_PROTOCOL.
        if (!(refuseBoot && s.value == 0)) protocol = u8(s.value);
        return 0;
    }
    if (s.requestType == 0xA1 && s.request == 0x03 && !stallGetProtocol) {  // GET_PROTOCOL
        if (length < 1 || s.length < 1) return 0;
        data[0] = protocol;
        return 1;
    }
    return USB_STALL_EP0;
}

int MouseModel::dataOut(u8, const u8*, u32) { return USB_STALL; }

// One transfer takes one report. If length is smaller, the rest of that report is dropped and not
// carried into the next transfer. An empty queue answers NAK, as an idle mouse does.
int MouseModel::dataIn(u8, u8* data, u32 length) {
    if (reports.empty()) return USB_NAK;
    u32 n = std::min<u32>(length, u32(reports.front().size()));
    memcpy(data, reports.front().data(), n);
    reports.pop_front();
    return int(n);
}

// ---- hub ----

Ref<HubModel> HubModel::create(u8 portCount, bool withStatusEndpoint) {
    Ref<HubModel> m(new HubModel());
    m->speed = USB_HIGH_SPEED;
    m->device = deviceDescriptor(0x1D6B, 0x4B03, 64, 9);
    std::vector<EndpointModel> eps;
    // One byte per packet holds the hub's own change bit and those of seven ports.
    if (withStatusEndpoint) eps.push_back({0x81, 3, 1, 12});
    m->configuration = configurationDescriptor({{0x09, 0x00, 0x00, {}, eps}});
    m->strings = {{0, {4, 3, 0x09, 0x04}}, {2, stringDescriptor("Hub")}};
    m->device[14] = 0;
    m->device[16] = 0;
    m->ports.resize(portCount);
    return m;
}

// Ports count from 0 here and from 1 in requests. The new device is connected but not enabled, so
// it stays out of reachable() until the host resets the port.
void HubModel::plug(u8 port, const Ref<DeviceModel>& model) {
    std::lock_guard<std::mutex> g(lock);
    if (port >= ports.size()) return;
    Port& p = ports[port];
    p.model = model;
    p.status = u16((p.status | 1) & ~2);
    // Clears the speed left by an earlier device; neither bit set means full speed.
    p.status = u16(p.status & ~0x600);
    if (model->speed == USB_LOW_SPEED) p.status |= 0x200;
    if (model->speed == USB_HIGH_SPEED) p.status |= 0x400;
    p.change |= 1;
}

void HubModel::unplug(u8 port) {
    std::lock_guard<std::mutex> g(lock);
    if (port >= ports.size() || !ports[port].model) return;
    ports[port].model->unplug();
    ports[port].model = nullptr;
    // Removes connection, enable and both speed bits but keeps port power (0x100). The change bit
    // is the same as for plugging, so the host tells the two apart by the status.
    ports[port].status = u16(ports[port].status & ~0x603);
    ports[port].change |= 1;
}

void HubModel::overCurrent() {
    std::lock_guard<std::mutex> g(lock);
    hubChange |= 2;
}

u32 HubModel::resetCount(u8 port) {
    std::lock_guard<std::mutex> g(lock);
    return port < ports.size() ? ports[port].resets : 0;
}

void HubModel::onReset() {
    for (Port& p : ports) p.status = u16(p.status & ~2);  // downstream ports disabled
}

// Lists devices on enabled ports depth first, a hub ahead of what lies behind it. The ports are
// copied under the lock and the lock released before descending, so no two hubs' locks are held
// together by this walk.
void HubModel::reachable(std::vector<Ref<DeviceModel>>& out) {
    std::vector<Ref<DeviceModel>> mine;
    {
        std::lock_guard<std::mutex> g(lock);
        if (state() == State::Detached) return;
        for (Port& p : ports)
            if (p.model && (p.status & 2)) mine.push_back(p.model);
    }
    for (const Ref<DeviceModel>& m : mine) {
        out.push_back(m);
        if (Ref<HubModel> h = refCast<HubModel>(m)) h->reachable(out);
    }
}

int HubModel::classRequest(const Setup& s, u8* data, u32 length) {
    // Index 0 wraps to 0xFFFFFFFF and so fails the range check below like any other bad port.
    u32 port = u32(s.index) - 1;
    bool portOk = port < ports.size();
    // Request type and request form one key: 0xA3 with request 0 is 0xA300.
    switch (s.requestType << 8 | s.request) {
    case 0xA006: {  // GET_DESCRIPTOR (hub)
        if ((s.value >> 8) != 0x29) return USB_STALL_EP0;
        Bytes d{9, 0x29, u8(ports.size()), 0x09, 0, 1, 100, 0, 0xFF};
        u32 n = std::min<u32>({u32(d.size()), s.length, length});
        memcpy(data, d.data(), n);
        return int(n);
    }
    case 0xA000: {  // GET_STATUS (hub)
        u8 st[4] = {0, 0, u8(hubChange), u8(hubChange >> 8)};
        u32 n = std::min<u32>({4, s.length, length});
        memcpy(data, st, n);
        return int(n);
    }
    case 0xA300: {  // GET_STATUS (port)
        if (!portOk) return USB_STALL_EP0;
        Port& p = ports[port];
        u8 st[4] = {u8(p.status), u8(p.status >> 8), u8(p.change), u8(p.change >> 8)};
        u32 n = std::min<u32>({4, s.length, length});
        memcpy(data, st, n);
        return int(n);
    }
    case 0x2301:  // CLEAR_FEATURE (port)
        if (!portOk) return USB_STALL_EP0;
        // Features 16 to 20 stand for change bits 0 to 4, so 20 clears the 0x10 that a finished
        // reset sets.
        if (s.value >= 16 && s.value <= 20) ports[port].change = u16(ports[port].change & ~(1u << (s.value - 16)));
        if (s.value == 1) ports[port].status = u16(ports[port].status & ~2);
        if (s.value == 8) ports[port].status = u16(ports[port].status & ~0x100);
        return 0;
    case 0x2303:  // SET_FEATURE (port)
        if (!portOk) return USB_STALL_EP0;
        if (s.value == 8) ports[port].status |= 0x100;
        // The reset is complete when the request returns, with no in-progress state to poll. The
        // connected bit is set only while a model is plugged in, so the model can be used without
        // a null check.
        if (s.value == 4 && (ports[port].status & 1)) {  // PORT_RESET: the device is reset and enabled
            ++ports[port].resets;
            ports[port].model->busReset();
            ports[port].status |= 2;
            ports[port].change |= 0x10;
        }
        return 0;
    case 0x2001:  // CLEAR_FEATURE (hub)
        if (s.value <= 1) hubChange = u16(hubChange & ~(1u << s.value));
        return 0;
    default:
        return USB_STALL_EP0;
    }
}

int HubModel::dataOut(u8, const u8*, u32) { return USB_STALL; }

// Bit 0 stands for the hub and bit p + 1 for the port at index p. Nothing is cleared here: the
// same bits are reported until the host clears the changes by request.
int HubModel::dataIn(u8, u8* data, u32 length) {
    u32 bitmap = hubChange ? 1 : 0;
    for (size_t p = 0; p < ports.size(); ++p)
        if (ports[p].change) bitmap |= 1u << (p + 1);
    if (!bitmap || length == 0) return USB_NAK;
    // Rounds the port bits plus the hub bit up to bytes: 7 ports need one byte, 8 ports two.
    u32 n = std::min<u32>(length, u32((ports.size() + 8) / 8));
    for (u32 k = 0; k < n; ++k) data[k] = u8(bitmap >> 8 * k);
    return int(n);
}

}  // namespace usbtest
