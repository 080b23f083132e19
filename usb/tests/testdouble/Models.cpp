/*
 * Plays the device side of three USB peripherals in memory: a mass-storage stick, a mouse and a
 * hub. On the stick, dataOut takes a 31-byte command block, command() runs it and picks the next
 * phase, data then moves through dataIn or more dataOut calls, and finish() leaves a 13-byte
 * status that dataIn hands over before the phase returns to Command. The mouse queues reports and
 * dataIn gives out one per call. The hub keeps status and change bits per port, which plug, unplug
 * and port requests alter and dataIn sums up in a bitmap.
 */
#include <cstring>
#include "DeviceModel.h"
#include "usb/usbcore/USBInterfaces.h"

namespace usbtest {

namespace {
u32 le32(const u8* p) { return p[0] | u32(p[1]) << 8 | u32(p[2]) << 16 | u32(p[3]) << 24; }
void putLe32(u8* p, u32 v) {
    for (int k = 0; k < 4; ++k) p[k] = u8(v >> 8 * k);
}
}  // namespace

// ---- mass storage, bulk-only transport ----

namespace {
void putBe(u8* p, u64 v, u32 bytes) {
    for (u32 k = 0; k < bytes; ++k) p[k] = u8(v >> 8 * (bytes - 1 - k));
}
u64 be(const u8* p, u32 bytes) {
    u64 v = 0;
    for (u32 k = 0; k < bytes; ++k) v = v << 8 | p[k];
    return v;
}
// Byte 4 counts the bytes that follow it, 36 - 5 = 31, and has to change with the length. The text
// fills bytes 8 to 35 as vendor (8), product (16) and revision (4), padded with spaces.
Bytes standardInquiry() {
    Bytes b(36, 0);
    b[1] = 0x80;
    b[2] = 2;
    b[4] = 31;
    memcpy(&b[8], "DUPLORA TESTSTICK       1.00", 28);
    return b;
}
}  // namespace

Ref<StorageModel> StorageModel::create(u32 blocks, bool highSpeed, u8 inEndpoint, u8 outEndpoint) {
    Ref<StorageModel> m(new StorageModel());
    u16 packet = highSpeed ? 512 : 64;
    m->speed = highSpeed ? USB_HIGH_SPEED : USB_FULL_SPEED;
    m->device = deviceDescriptor(0x1D6B, 0x5A01, 64);
    m->configuration =
        configurationDescriptor({{0x08, 0x06, 0x50, {}, {{inEndpoint, 2, packet, 0}, {outEndpoint, 2, packet, 0}}}});
    m->strings = {{0, {4, 3, 0x09, 0x04}},
                  {1, stringDescriptor("Duplora Test")},
                  {2, stringDescriptor("Stick")},
                  {3, stringDescriptor("0123456789AB")}};
    m->disk.assign(size_t(blocks) * 512, 0);
    Unit& u = m->units[0];
    u.blocks = blocks;
    u.inquiry = standardInquiry();
    return m;
}

u8 StorageModel::addUnit(u64 blocks, u32 blockSize) {
    std::lock_guard<std::mutex> g(lock);
    u8 lun = u8(units.size());
    Unit& u = units[lun];
    u.blockSize = blockSize;
    u.blocks = blocks;
    // At most 65536 blocks are backed by real memory, 32 MiB at 512 bytes each, however large the
    // unit claims to be; store() keeps blocks past that in the far map.
    u.disk.assign(size_t(std::min<u64>(blocks, 1u << 16)) * blockSize, 0);
    u.inquiry = standardInquiry();
    maxLun = lun;
    return lun;
}

StorageModel::Unit& StorageModel::unit(u8 lun) { return units[lun]; }

// Blocks that lie wholly inside the disk image come from it, others from the far map. A far block
// that was not written reads as zeros.
Bytes StorageModel::block(u8 lun, u64 lba) {
    Unit& u = units[lun];
    Bytes& d = diskOf(lun);
    if ((lba + 1) * u.blockSize <= d.size())
        return Bytes(d.begin() + long(lba * u.blockSize), d.begin() + long((lba + 1) * u.blockSize));
    auto it = u.far.find(lba);
    return it != u.far.end() ? it->second : Bytes(u.blockSize, 0);
}

void StorageModel::store(u8 lun, u64 lba, const u8* bytes) {
    Unit& u = units[lun];
    Bytes& d = diskOf(lun);
    if ((lba + 1) * u.blockSize <= d.size()) memcpy(&d[size_t(lba * u.blockSize)], bytes, u.blockSize);
    else u.far[lba] = Bytes(bytes, bytes + u.blockSize);
}

// The block count is rounded down, so 1000 bytes at 512 per block give one block. Far blocks
// belong to the old medium and are dropped, and the pending attention makes the next media command
// fail once.
void StorageModel::changeMedium(u8 lun, Bytes newDisk) {
    std::lock_guard<std::mutex> g(lock);
    Unit& u = units[lun];
    diskOf(lun) = std::move(newDisk);
    u.blocks = diskOf(lun).size() / u.blockSize;
    u.far.clear();
    u.present = true;
    u.attentions = 1;
}

void StorageModel::removeMedium(u8 lun) {
    std::lock_guard<std::mutex> g(lock);
    units[lun].present = false;
}

void StorageModel::insertMedium(u8 lun) {
    std::lock_guard<std::mutex> g(lock);
    units[lun].present = true;
    units[lun].attentions = 1;
}

// A nonzero asc sets key 2 (NOT READY), which readyFor turns into a failure for media commands and
// REQUEST SENSE leaves in place unless asc is 0x3A; asc 0 lifts it.
void StorageModel::notReady(u8 lun, u8 asc, u8 ascq) {
    std::lock_guard<std::mutex> g(lock);
    units[lun].asc = asc;
    units[lun].ascq = ascq;
    units[lun].senseKey = asc ? 2 : 0;
}

void StorageModel::unitAttentions(u8 lun, u32 count) {
    std::lock_guard<std::mutex> g(lock);
    units[lun].attentions = count;
}

// Abandons the command under way but keeps sense data and pending attentions. The old discard
// count and status may stay, since command() zeroes the one and finish() rebuilds the other.
void StorageModel::onReset() {
    ++resets;
    phase = Phase::Command;
    pendingIn.clear();
}

int StorageModel::classRequest(const Setup& s, u8* data, u32 length) {
    if (s.requestType == 0xA1 && s.request == 0xFE && length >= 1 && s.length >= 1) {  // GET MAX LUN
        if (maxLun < 0) return USB_STALL_EP0;
        data[0] = u8(maxLun);
        return 1;
    }
    if (s.requestType == 0x21 && s.request == 0xFF) {  // bulk-only mass-storage reset
        onReset();
        return 0;
    }
    return USB_STALL_EP0;
}

// Builds the status wrapper: signature, tag of the command it answers, residue, status. The two
// counters each spoil one wrapper per count, so badSignatures = 2 damages this one and the next;
// phaseErrors puts 2 (phase error) over the status passed in.
void StorageModel::finish(u8 status, u32 residue) {
    csw.assign(13, 0);
    memcpy(csw.data(), badSignatures ? "USBX" : "USBS", 4);
    if (badSignatures) --badSignatures;
    putLe32(&csw[4], tag);
    putLe32(&csw[8], residue);
    csw[12] = phaseErrors ? 2 : status;
    if (phaseErrors) --phaseErrors;
    phase = Phase::Status;
}

// Leaves the sense for REQUEST SENSE and reports all of expected as residue. The phase has to be
// tested before finish() changes it: a WRITE (10) of two 512-byte blocks refused in command() sets
// discard to 1024, so dataOut swallows that data, whereas a failure inside the write data stage
// has stalled the endpoint and leaves discard at 0.
void StorageModel::fail(Unit& u, u8 key, u8 asc, u8 ascq) {
    u.senseKey = key;
    u.asc = asc;
    u.ascq = ascq;
    // Data the host still sends for a failed command is taken and dropped.
    if (phase != Phase::DataOut && !(flags & 0x80)) discard = expected;
    finish(1, expected);
}

// Whether the unit can take a media command now; else the command fails.
bool StorageModel::readyFor(Unit& u) {
    // An attention is used up by the command that reports it, so with attentions = 1 the retry
    // gets past this test. It comes first, so a medium change is reported before any other
    // condition.
    if (u.attentions) {
        --u.attentions;
        fail(u, 6, 0x28, 0);  // NOT READY TO READY CHANGE, MEDIUM MAY HAVE CHANGED
        return false;
    }
    if (!u.present) {
        fail(u, 2, 0x3A, 0);  // MEDIUM NOT PRESENT
        return false;
    }
    // Only key 2 is a standing condition; the key of an earlier error, such as 5 or 6, stays for
    // REQUEST SENSE but does not block the next command.
    if (u.senseKey == 2) {
        fail(u, 2, u.asc, u.ascq);
        return false;
    }
    return true;
}

void StorageModel::command(const u8* cbw) {
    ++commandCount;
    tag = le32(cbw + 4);
    expected = le32(cbw + 8);
    flags = cbw[12];
    discard = 0;
    u8 lun = cbw[13];
    currentLun = lun;
    const u8* cb = cbw + 15;
    operations.push_back(cb[0]);
    pendingIn.clear();
    // count() is used since units[lun] would create the missing unit. With no Unit to hold the
    // sense, key 5 goes into the model's own senseKey, and REQUEST SENSE to an existing unit
    // without sense of its own reports it.
    if (!units.count(lun)) {
        senseKey = 5;
        finish(1, expected);
        return;
    }
    Unit& u = units[lun];
    switch (cb[0]) {
    case 0x00:  // TEST UNIT READY
        if (readyFor(u)) finish(0, 0);
        return;
    case 0x03:  // REQUEST SENSE
        requestSense(u);
        return;
    case 0x12:  // INQUIRY
        answerIn(u.inquiry);
        return;
    case 0x1B:  // START STOP UNIT
        if ((cb[4] & 1) && u.senseKey == 2 && u.asc == 0x04 && u.ascq == 0x02) u.senseKey = u.asc = u.ascq = 0;
        finish(0, 0);
        return;
    case 0x25:  // READ CAPACITY (10)
    case 0x9E:  // READ CAPACITY (16)
        readCapacity(u, cb);
        return;
    case 0x28:  // READ (10)
    case 0x2A:  // WRITE (10)
    case 0x88:  // READ (16)
    case 0x8A:  // WRITE (16)
        readOrWrite(u, lun, cb);
        return;
    default:
        fail(u, 5, 0x20, 0);  // ILLEGAL REQUEST, INVALID COMMAND OPERATION CODE
        return;
    }
}

void StorageModel::answerIn(Bytes b) {
    if (b.size() > expected) b.resize(expected);
    pendingIn = std::move(b);
    phase = pendingIn.empty() ? Phase::Status : Phase::DataIn;
    if (pendingIn.empty()) finish(0, expected);
}

// The unit's sense goes before the model-wide key, which carries asc 0x20. The 18 bytes are filled
// before the clearing below. readyFor is not called, so this neither fails on a missing medium nor
// uses up an attention.
void StorageModel::requestSense(Unit& u) {
    u8 key = u.senseKey ? u.senseKey : senseKey;
    Bytes b{0x70, 0, key, 0, 0, 0, 0, 10, 0, 0, 0, 0, u.asc, u.ascq, 0, 0, 0, 0};
    if (!u.senseKey && senseKey) b[12] = 0x20;
    // A unit that stays not ready keeps saying so.
    if (u.senseKey != 2 || u.asc == 0x3A) {
        // Key 2 with 0x3A may be cleared too, because readyFor derives it anew from present.
        u.senseKey = 0;
        u.asc = u.ascq = 0;
    }
    senseKey = 0;
    answerIn(b);
}

// Both forms report the last block address, not the count: 2048 blocks give 0x7FF. A last address
// too big for 32 bits is reported as 0xFFFFFFFF in the short form, which sends the host to READ
// CAPACITY (16).
void StorageModel::readCapacity(Unit& u, const u8* cb) {
    if (!readyFor(u)) return;
    if (cb[0] == 0x25) {
        Bytes b(8, 0);
        putBe(&b[0], u.blocks - 1 > 0xFFFFFFFFull ? 0xFFFFFFFFull : u.blocks - 1, 4);
        putBe(&b[4], u.blockSize, 4);
        answerIn(b);
        return;
    }
    if (u.rejectCapacity16 || (cb[1] & 0x1F) != 0x10) {
        fail(u, 5, 0x20, 0);
        return;
    }
    Bytes b(32, 0);
    putBe(&b[0], u.blocks - 1, 8);
    putBe(&b[8], u.blockSize, 4);
    b.resize(std::min<u32>(32, u32(be(cb + 10, 4))));
    answerIn(b);
}

void StorageModel::readOrWrite(Unit& u, u8 lun, const u8* cb) {
    bool longForm = cb[0] >= 0x88;
    u64 lba = longForm ? be(cb + 2, 8) : be(cb + 2, 4);
    u64 count = longForm ? be(cb + 10, 4) : be(cb + 7, 2);
    bool read = cb[0] == 0x28 || cb[0] == 0x88;
    if (!readyFor(u)) return;
    // On 2048 blocks, 8 blocks from 2040 end exactly at 2048 and pass, but from 2041 they fail.
    // The transfer length in the wrapper must match as well, 4096 bytes for those 8 at 512.
    if (lba + count > u.blocks || count * u.blockSize != expected) {
        fail(u, 5, 0x21, 0);  // ILLEGAL REQUEST, LBA OUT OF RANGE
        return;
    }
    if (read) {
        Bytes b;
        for (u64 k = 0; k < count; ++k) {
            Bytes one = block(lun, lba + k);
            b.insert(b.end(), one.begin(), one.end());
        }
        answerIn(std::move(b));
    } else {
        writeBlock = lba;
        writeLun = lun;
        written.clear();
        phase = expected ? Phase::DataOut : Phase::Status;
        if (!expected) finish(0, 0);
    }
}

int StorageModel::dataOut(u8 endpoint, const u8* data, u32 length) {
    if (phase == Phase::Command) {
        if (length != 31 || memcmp(data, "USBC", 4) != 0) return USB_STALL;
        command(data);
        return int(length);
    }
    // Data for a command that has already failed. When discard reaches 0, further OUT data stalls
    // until dataIn has delivered the status.
    if (phase == Phase::Status && discard) {
        discard -= std::min(discard, length);
        return int(length);
    }
    if (phase != Phase::DataOut) return USB_STALL;
    // Works once. The data gathered so far is not stored, since store() runs only when all
    // expected bytes are in.
    if (stallData) {
        stallData = false;
        halt(endpoint);
        fail(units[writeLun], 3, 0x0C, 0);  // MEDIUM ERROR, WRITE ERROR
        return USB_STALL;
    }
    written.insert(written.end(), data, data + length);
    if (written.size() >= expected) {
        u32 bs = units[writeLun].blockSize;
        for (u32 k = 0; k < expected / bs; ++k) store(writeLun, writeBlock + k, &written[size_t(k) * bs]);
        finish(0, 0);
    }
    return int(length);
}

int StorageModel::dataIn(u8 endpoint, u8* data, u32 length) {
    if (phase == Phase::DataIn) {
        // Counts data-stage calls: removeAt = 3 breaks off the third one, and 0 turns this off.
        // The unit that loses its medium (removeLun) may differ from the one whose command fails
        // here.
        bool removeNow = removeAt && --removeAt == 0;
        if (stallData || removeNow) {
            // The stage breaks off: a stall, and a failing status after it.
            stallData = false;
            pendingIn.clear();
            halt(endpoint);
            if (removeNow) {
                units[removeLun].present = false;
                fail(units[currentLun], 2, 0x3A, 0);
            } else {
                fail(units[currentLun], 3, 0x11, 0);  // MEDIUM ERROR, UNRECOVERED READ ERROR
            }
            return USB_STALL;
        }
        u32 n = std::min<u32>(length, u32(pendingIn.size()));
        memcpy(data, pendingIn.data(), n);
        u32 residue = expected - u32(pendingIn.size());
        pendingIn.erase(pendingIn.begin(), pendingIn.begin() + n);
        if (pendingIn.empty()) finish(0, residue);
        return int(n);
    }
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
    m->device = deviceDescriptor(0x1D6B, 0x3A02, 8);
    m->reportDescriptor = reportDescriptor;
    u16 n = u16(reportDescriptor.size());
    m->configuration = configurationDescriptor(
        {{0x03, 0x01, 0x02, {9, 0x21, 0x11, 0x01, 0, 1, 0x22, u8(n), u8(n >> 8)}, {{0x81, 3, maxPacket, 10}}}});
    m->strings = {{0, {4, 3, 0x09, 0x04}}, {1, stringDescriptor("Duplora Test")}, {2, stringDescriptor("Mouse")}};
    m->device[16] = 0;  // no serial number
    return m;
}

void MouseModel::push(u8 buttons, s8 dx, s8 dy, s8 wheel) { pushRaw({buttons, u8(dx), u8(dy), u8(wheel)}); }

void MouseModel::pushRaw(const Bytes& report) {
    std::lock_guard<std::mutex> g(lock);
    reports.push_back(report);
}

int MouseModel::classRequest(const Setup& s, u8* data, u32 length) {
    if (s.requestType == 0x81 && s.request == 6 && (s.value >> 8) == 0x22) {
        u32 n = std::min<u32>({u32(reportDescriptor.size()), s.length, length});
        memcpy(data, reportDescriptor.data(), n);
        return int(n);
    }
    if (s.requestType == 0x21 && s.request == 0x0A) return 0;  // SET_IDLE
    if (s.requestType == 0x21 && s.request == 0x0B) {          // SET_PROTOCOL
        // With refuseBoot the request is acknowledged but boot protocol (0) is not taken on, which
        // the host learns only from GET_PROTOCOL.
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

int MouseModel::dataIn(u8, u8* data, u32 length) {
    if (reports.empty()) return USB_NAK;
    // What does not fit into length is lost with the report, not sent next time.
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
    if (withStatusEndpoint) eps.push_back({0x81, 3, 1, 12});
    m->configuration = configurationDescriptor({{0x09, 0x00, 0x00, {}, eps}});
    m->strings = {{0, {4, 3, 0x09, 0x04}}, {2, stringDescriptor("Hub")}};
    m->device[14] = 0;
    m->device[16] = 0;
    m->ports.resize(portCount);
    return m;
}

// Ports count from 0 here but from 1 in requests. The device starts connected but not enabled, so
// reachable() leaves it out until the host resets the port. No speed bit means full speed; a
// low-speed device on a powered port gives 0x100 | 1 | 0x200 = 0x301.
void HubModel::plug(u8 port, const Ref<DeviceModel>& model) {
    std::lock_guard<std::mutex> g(lock);
    if (port >= ports.size()) return;
    Port& p = ports[port];
    p.model = model;
    p.status = u16((p.status | 1) & ~2);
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

// The list is gathered under the lock and walked after its release, so this walk holds one hub
// lock at a time. A hub comes before the devices below it, and the calling hub does not list
// itself.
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
    // wIndex counts ports from 1; 0 wraps to 0xFFFFFFFF and fails the range test like a number too
    // high.
    u32 port = u32(s.index) - 1;
    bool portOk = port < ports.size();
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
        // Features 16 to 20 stand for change bits 0 to 4, so 20 clears the 0x10 that a port reset
        // sets.
        if (s.value >= 16 && s.value <= 20) ports[port].change = u16(ports[port].change & ~(1u << (s.value - 16)));
        if (s.value == 1) ports[port].status = u16(ports[port].status & ~2);
        if (s.value == 8) ports[port].status = u16(ports[port].status & ~0x100);
        return 0;
    case 0x2303:  // SET_FEATURE (port)
        if (!portOk) return USB_STALL_EP0;
        if (s.value == 8) ports[port].status |= 0x100;
        // The connected bit guarantees a model, because plug and unplug change the two together.
        // The reset is over within this request, so the next GET_STATUS already shows the port
        // enabled.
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
    default: return USB_STALL_EP0;
    }
}

int HubModel::dataOut(u8, const u8*, u32) { return USB_STALL; }

int HubModel::dataIn(u8, u8* data, u32 length) {
    // Bit 0 is the hub and bit p + 1 is ports[p], so a change on ports[2] reads 0x08. The size
    // counts the hub bit: 7 ports need one byte, 8 need two. Reading clears nothing; a change is
    // reported again until CLEAR_FEATURE removes it.
    u32 bitmap = hubChange ? 1 : 0;
    for (size_t p = 0; p < ports.size(); ++p)
        if (ports[p].change) bitmap |= 1u << (p + 1);
    if (!bitmap || length == 0) return USB_NAK;
    u32 n = std::min<u32>(length, u32((ports.size() + 8) / 8));
    for (u32 k = 0; k < n; ++k) data[k] = u8(bitmap >> 8 * k);
    return int(n);
}

}  // namespace usbtest
