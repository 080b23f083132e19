// The UFI commands over the control/bulk/interrupt transport: each command
// block goes out as the class request ADSC on the default control pipe, its
// data on the bulk pipes.
#include <cstring>
#include "UFIBlockService.h"

namespace {

constexpr u32 BLOCK_BYTES = 12;
constexpr u32 SENSE_BYTES = 18;
constexpr u32 ATTEMPTS = 4;

void putBE(u8* p, u64 v, u32 bytes) {
    for (u32 k = 0; k < bytes; ++k) p[k] = u8(v >> 8 * (bytes - 1 - k));
}

// In the order of the service's Command numbers.
const u8 operationCodes[] = {0x12, 0x25, 0x23, 0x03, 0x1B, 0x28, 0x2A, 0x00};

}  // namespace

void UFIBlockService::buildCommands() {
    for (u32 c = 0; c < COMMANDS; ++c) {
        commands[c] = memory(BLOCK_BYTES);
        if (!commands[c]) continue;
        u8* p = commands[c]->data();
        memset(p, 0, BLOCK_BYTES);
        p[0] = operationCodes[c];
        if (c == INQUIRY) p[4] = 36;
        if (c == FORMAT_CAPACITIES) putBE(p + 7, 24, 2);
        if (c == SENSE) p[4] = SENSE_BYTES;
    }
}

void UFIBlockService::setTransfer(Command c, u64 first, u32 count) {
    u8* p = commands[c]->data();
    putBE(p + 2, u32(first), 4);
    putBE(p + 7, count, 2);
}

int UFIBlockService::send(Command c) {
    Ref<USBControlChannelInt> setup = controlChannel ? controlChannel->asControl() : nullptr;
    if (!setup || !commands[c]) return USB_GONE;
    setup->setup(0x21, 0, 0, 0, u16(BLOCK_BYTES));
    int r = controlChannel->transferOut(commands[c]->address(), BLOCK_BYTES);
    return r < 0 ? r : 0;
}

int UFIBlockService::receive(const Ref<USBMemInt>& buffer, u32 length, u32 least) {
    // A transfer given up and recovered from moves nothing yet answers 0: an
    // answer shorter than its fields is no answer, the buffer holds old bytes.
    int r = bulkIn->transferIn(buffer->address(), length);
    return r >= 0 && u32(r) < least ? USB_DATA_UNDERRUN : r;
}

int UFIBlockService::inquiry(const Ref<USBMemInt>& buffer) {
    int r = USB_GONE;
    for (u32 attempt = 0; attempt < ATTEMPTS; ++attempt) {
        r = send(INQUIRY);
        if (r < 0) continue;
        r = receive(buffer, 36, 1);
        if (r >= 0) break;
    }
    return r;
}

int UFIBlockService::readCapacity(const Ref<USBMemInt>& buffer) {
    // A short answer leaves no earlier bytes behind to be taken for a capacity.
    memset(buffer->data(), 0, 8);
    int r = USB_GONE;
    for (u32 attempt = 0; attempt < ATTEMPTS; ++attempt) {
        r = send(CAPACITY);
        if (r < 0) continue;
        r = receive(buffer, 8, 8);
        if (r >= 0) break;
    }
    return r;
}

int UFIBlockService::readFormatCapacities(const Ref<USBMemInt>& buffer) {
    u8* cmd = commands[FORMAT_CAPACITIES]->data();
    int r = USB_GONE;
    for (u32 attempt = 0; attempt < ATTEMPTS; ++attempt) {
        memset(buffer->data(), 0, 12);
        putBE(cmd + 7, 4, 2);
        if ((r = send(FORMAT_CAPACITIES)) < 0 || (r = receive(buffer, 4, 4)) < 0) continue;
        // The header's list length says how much the second round brings.
        u32 length = u32(buffer->data()[3]) + 4;
        putBE(cmd + 7, length, 2);
        if ((r = send(FORMAT_CAPACITIES)) < 0 || (r = receive(buffer, length, length < 12 ? length : 12)) < 0) continue;
        break;
    }
    return r;
}

int UFIBlockService::startStopUnit(bool start) {
    commands[START_STOP]->data()[4] = start ? 1 : 0;
    int r = send(START_STOP);
    // The drive's 2-byte status of the command; what it says is not needed.
    if (r >= 0 && interrupt && scratch) interrupt->transferIn(scratch->address(), 2);
    return r;
}

int UFIBlockService::requestSense(const Ref<USBMemInt>& buffer) {
    // Not asked a third time: the unit check's last sense, in the same
    // buffer, stands, and so does whether it came.
    if (senseCounter >= 2) return lastSense;
    ++senseCounter;
    // Cleared first: a sense that brings nothing must not repeat an old key.
    memset(buffer->data(), 0, SENSE_BYTES);
    int r = send(SENSE) < 0 ? SENSE_FAILED : receive(buffer, SENSE_BYTES, 3);
    lastSense = r < 0 ? SENSE_FAILED : r;
    return lastSense;
}

int UFIBlockService::testUnitReady() {
    senseCounter = 0;
    for (u32 attempt = 0; attempt < ATTEMPTS; ++attempt) {
        if (send(TUR) == 0) return 0;
        requestSense(data);
    }
    return TUR_FAILED;
}
