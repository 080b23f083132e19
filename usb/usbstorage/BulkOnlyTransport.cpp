// The bulk-only transport: command block wrappers, data and status stages,
// status salvage and reset recovery, and the SCSI commands of the service.
#include <cstring>
#include "BulkOnlyBlockService.h"
#include "platform/system/Mem.h"
#include "platform/system/Sys.h"

namespace {
// Holds the device's shared monitor, when the device has one, for one operation.
class Hold {
public:
    explicit Hold(const Ref<Mon>& m) : mon(m) {
        if (mon) mon->enter();
    }
    ~Hold() {
        if (mon) mon->exit();
    }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

private:
    Ref<Mon> mon;
};

void putBE(u8* p, u64 v, u32 bytes) {
    for (u32 k = 0; k < bytes; ++k) p[k] = u8(v >> 8 * (bytes - 1 - k));
}

struct Template {
    u8 op, length, flags;
    u32 dataLength;
};
// In the order of the service's Block numbers.
const Template templates[] = {
    {0x12, 6, 0x80, 36}, {0x25, 10, 0x80, 8}, {0x9E, 16, 0x80, 12}, {0x03, 6, 0x80, 18}, {0x28, 10, 0x80, 0},
    {0x2A, 10, 0x00, 0}, {0x88, 16, 0x80, 0}, {0x8A, 16, 0x00, 0},  {0x00, 6, 0x00, 0},  {0x1B, 6, 0x00, 0},
};
constexpr u32 CBW = 31, CSW = 13, SENSE_BYTES = 18;
// The most bytes one transfer descriptor of any of the hosts may hold (an EHCI qTD's).
constexpr u32 ONE_DESCRIPTOR = 20480;
}  // namespace

bool BulkOnlyBlockService::carriesProtectionBits(Block b) {
    return b == READ10 || b == WRITE10 || b == READ16 || b == WRITE16 || b == CAPACITY16;
}

void BulkOnlyBlockService::buildCommandBlocks() {
    for (u32 b = 0; b < BLOCKS; ++b) {
        blocks[b] = memory(CBW);
        if (!blocks[b]) continue;
        u8* p = blocks[b]->data();
        memset(p, 0, CBW);
        memcpy(p, "USBC", 4);
        putLE32(p + 8, templates[b].dataLength);
        p[12] = templates[b].flags;
        p[13] = unit;
        p[14] = templates[b].length;
        u8* cb = p + 15;
        cb[0] = templates[b].op;
        if (b == CAPACITY16) {
            cb[1] = 0x10;
            putBE(cb + 10, 12, 4);
        }
        if (b == INQUIRY) cb[4] = 36;
        if (b == SENSE) cb[4] = 18;
        // Older devices read the unit from byte 1 as well. In the reads and
        // writes and in READ CAPACITY (16) those bits are the protection
        // fields (reserved) of current devices, which refuse such commands
        // for every unit but 0, so there the unit goes in the wrapper only.
        if (!carriesProtectionBits(Block(b))) cb[1] = u8(cb[1] | unit << 5);
    }
}

void BulkOnlyBlockService::setTransfer(Block cmd, u64 lba, u32 count) {
    u8* p = blocks[cmd]->data();
    putLE32(p + 8, count * blockSize);
    u8* cb = p + 15;
    if (templates[cmd].length == 10) {
        putBE(cb + 2, lba, 4);
        putBE(cb + 7, count, 2);
    } else {
        putBE(cb + 2, lba, 8);
        putBE(cb + 10, count, 4);
    }
}

bool BulkOnlyBlockService::cswValid(const Ref<USBMemInt>& status) const {
    const u8* p = status->data();
    return memcmp(p, "USBS", 4) == 0 || memcmp(p, "USBU", 4) == 0;
}

int BulkOnlyBlockService::control(u8 requestType, u8 request, u16 value, u16 index) {
    Ref<USBControlChannelInt> c = controlChannel ? controlChannel->asControl() : nullptr;
    if (!c) return USB_GONE;
    c->setup(requestType, request, value, index, 0);
    return controlChannel->transferIn(0, 0);
}

int BulkOnlyBlockService::send(const Ref<USBMemInt>& mem, u32 length) {
    int r = bulkOut->transferOut(mem->address(), length);
    if (r < 0) salvage(true);
    return r;
}

int BulkOnlyBlockService::receive(const Ref<USBMemInt>& mem, u32 length) {
    int r = bulkIn->transferIn(mem->address(), length);
    if (r < 0) salvage(true);
    return r;
}

int BulkOnlyBlockService::sendPair(u32 address1, u32 length1, u32 address2, u32 length2) {
    Ref<USBBulkChannelInt> b = bulkOut->asBulk();
    int r = b ? b->transferOutPair(address1, length1, address2, length2) : USB_WRONG_DIRECTION;
    if (r < 0) salvage(true);
    return r;
}

// The data and the status block on bulk IN; the bytes of the data. A data
// stage that one transfer descriptor holds goes as a transfer of its own,
// and the status block as a second one: queued at once behind such a data
// stage, the status request can reach the device while it is still ending
// the command inside the data's completion, and a device may then take it
// for one that came too early and never answer it (QEMU's usb-storage does,
// on EHCI and OHCI, whenever a read's data was not ready at once): the read
// ran into its time-out and a device recovery. A longer data stage spans
// several descriptors on every host (an EHCI qTD holds at most 20480 bytes,
// an OHCI TD 8192, a UHCI TD one packet); its last ones are served from data
// the device holds by then, so its status request follows a finished
// command, and data and status go as one transfer (the pair), which saves a
// transfer on every read piece.
int BulkOnlyBlockService::inPair(u32 address1, u32 length1, u32 address2, u32 length2) {
    Ref<USBBulkChannelInt> pair = bulkIn->asBulk();
    if (pair && length1 > ONE_DESCRIPTOR && length2) return pair->transferInPair(address1, length1, address2, length2);
    int r = length1 ? bulkIn->transferIn(address1, length1) : 0;
    if (r < 0) return r;
    int status = length2 ? bulkIn->transferIn(address2, length2) : 0;
    return status < 0 ? status : r;
}

int BulkOnlyBlockService::receivePair(u32 address1, u32 length1, u32 address2, u32 length2) {
    int r = inPair(address1, length1, address2, length2);
    if (r < 0) salvage(true);
    return r;
}

void BulkOnlyBlockService::salvage(bool senseAllowed) {
    Hold h(monitor);
    if (bulkIn->transferIn(recoveryStatus->address(), CSW) < 0 || !cswValid(recoveryStatus)) {
        resetRecovery();
        return;
    }
    u8 st = cswStatus(recoveryStatus);
    if (st == 1 && senseAllowed) requestSense(senseBuffer);
    if (st == 2) resetRecovery();
}

int BulkOnlyBlockService::judge(int passed, int error, int otherStatus) {
    bool valid = cswValid(statusBuffer);
    u8 st = cswStatus(statusBuffer);
    if (valid && st == 0) return passed;
    if (valid && st == 1) {
        requestSense(senseBuffer);
        return error;
    }
    if (st == 2 || !valid) {
        resetRecovery();
        return error;
    }
    return otherStatus;
}

int BulkOnlyBlockService::dataIn(Block cmd, u32 address, u32 length, int error) {
    Hold h(monitor);
    recoveryCounter = 0;
    if (send(blocks[cmd], CBW) < 0) return error;
    memset(statusBuffer->data(), 0, CSW);
    int r = receivePair(address, length, statusBuffer->address(), CSW);
    if (r < 0) return error;
    bool valid = cswValid(statusBuffer);
    u8 st = cswStatus(statusBuffer);
    if (valid && st == 0) return r;
    if (valid && st == 1) {
        requestSense(senseBuffer);
        return error;
    }
    if (st == 2 || (!valid && r > 0)) {
        resetRecovery();
        return error;
    }
    if (!inCapacity) capacityProcedure();
    return error;
}

int BulkOnlyBlockService::dataOut(Block cmd, u32 address, u32 length, int error) {
    Hold h(monitor);
    recoveryCounter = 0;
    int r = sendPair(blocks[cmd]->address(), CBW, address, length);
    if (r < 0) return error;
    memset(statusBuffer->data(), 0, CSW);
    if (receive(statusBuffer, CSW) < 0) return error;
    return judge(r, error, error);
}

int BulkOnlyBlockService::inquiry(const Ref<USBMemInt>& buffer) {
    return dataIn(INQUIRY, buffer->address(), 36, INQUIRY_FAILED);
}

int BulkOnlyBlockService::readCapacity(const Ref<USBMemInt>& buffer) {
    Hold h(monitor);
    // A short answer leaves no earlier bytes behind to be taken for a capacity.
    memset(buffer->data(), 0, 12);
    int r = dataIn(CAPACITY10, buffer->address(), 8, CAPACITY_FAILED);
    if (r < 0) return r;
    u8* p = buffer->data();
    u32 last = u32(p[0]) << 24 | u32(p[1]) << 16 | u32(p[2]) << 8 | p[3];
    if (last == ALL_ONES32) return dataIn(CAPACITY16, buffer->address(), 12, CAPACITY_FAILED);
    u8 length[4];
    memcpy(length, p + 4, 4);
    putBE(p, last, 8);
    memcpy(p + 8, length, 4);
    return r;
}

int BulkOnlyBlockService::requestSense(const Ref<USBMemInt>& buffer) {
    Hold h(monitor);
    if (recoveryCounter >= 2) return SENSE_FAILED;
    ++recoveryCounter;
    if (bulkOut->transferOut(blocks[SENSE]->address(), CBW) < 0) {
        salvage(false);
        return SENSE_FAILED;
    }
    int r = inPair(buffer->address(), SENSE_BYTES, recoveryStatus->address(), CSW);
    if (r < 0) {
        salvage(false);
        return SENSE_FAILED;
    }
    bool valid = cswValid(recoveryStatus);
    u8 st = cswStatus(recoveryStatus);
    if (valid && st == 0) {
        u8 key = buffer->data()[2] & 0x0F;
        if (key == 6) unitAttention = true;
        if (key == 2) notReady = true;
        // A changed or missing medium: transfers wait until the client looks again.
        if (key == 6 || key == 2) stale = true;
        return r;
    }
    if (valid && st == 1) return SENSE_FAILED;
    if (st == 2 || !valid) {
        resetRecovery();
        return SENSE_FAILED;
    }
    return r;
}

int BulkOnlyBlockService::testUnitReady() {
    Hold h(monitor);
    lastUnitCheck = Sys::info(Sys::INFO_TICK);
    int last = 0;
    bool judged = false;
    for (u32 attempt = 0; attempt < 4; ++attempt) {
        recoveryCounter = 0;
        if (bulkOut->transferOut(blocks[TUR]->address(), CBW) < 0 ||
            bulkIn->transferIn(statusBuffer->address(), CSW) < 0) {
            last = TUR_FAILED;
            continue;
        }
        bool valid = cswValid(statusBuffer);
        u8 st = cswStatus(statusBuffer);
        if (valid && st == 0) return 0;
        if (valid && st == 1) {
            Thd::sleep(500);
            int s = requestSense(senseBuffer);
            last = 0;
            judged = true;
            if (s < 0 || (senseBuffer->data()[2] & 0x0F) == 6) {
                if (s < 0) last = TUR_FAILED;
                continue;
            }
            break;
        }
        if (st == 2 || !valid) {
            resetRecovery();
            last = TUR_FAILED;
        }
    }
    int result;
    if (last < 0 || !judged) {
        result = TUR_FAILED;
    } else {
        const u8* s = senseBuffer->data();
        u8 key = s[2] & 0x0F;
        if (key == 0) {
            result = 0;
        } else if (key == 2) {
            if (s[12] == 0x04 && s[13] != 0x01) startStopUnit(true);
            result = NOT_READY;
        } else {
            result = key == 6 ? UNIT_ATTENTION : NOT_READY;
        }
    }
    if (result < 0) capacityValid = false;
    return result;
}

int BulkOnlyBlockService::startStopUnit(bool start) {
    Hold h(monitor);
    blocks[START_STOP]->data()[15 + 4] = start ? 1 : 0;
    int r = bulkOut->transferOut(blocks[START_STOP]->address(), CBW);
    if (r < 0) return r;
    r = bulkIn->transferIn(statusBuffer->address(), CSW);
    if (r < 0) return r;
    return judge(r, START_STOP_FAILED, r);
}

void BulkOnlyBlockService::resetRecovery() {
    Hold h(monitor);
    if (recoveryCounter >= 2) return;
    ++recoveryCounter;
    control(0x21, 0xFF, 0, u16(interfaceNumber));
    int r = bulkIn->transferIn(recoveryStatus->address(), CSW);
    if (r >= 0) {
        bool valid = cswValid(recoveryStatus);
        u8 st = cswStatus(recoveryStatus);
        if (st == 2 || !valid) return;
        if (st == 1) requestSense(senseBuffer);
    } else {
        r = bulkIn->transferIn(recoveryStatus->address(), CSW);
        if (r != int(CSW) || !cswValid(recoveryStatus) || cswStatus(recoveryStatus) != 1) return;
        requestSense(senseBuffer);
    }
    control(0x02, 1, 0, u16(0x80 | bulkIn->endpointNumber()));
    bulkIn->resetToggle();
    control(0x02, 1, 0, u16(bulkOut->endpointNumber()));
    bulkOut->resetToggle();
    Thd::sleep(1000);
}
