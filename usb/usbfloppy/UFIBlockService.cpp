#include "UFIBlockService.h"
#include <cstring>
#include "platform/textio/StdIO.h"
#include "platform/textio/StrConv.h"
#include "usb/blockservice/BlockServiceTexts.h"

namespace {

u64 be(const u8* p, u32 bytes) {
    u64 v = 0;
    for (u32 k = 0; k < bytes; ++k) v = v << 8 | p[k];
    return v;
}

void line(const char* text) { StdIO::out()->str(text).endl().flush(); }

constexpr u8 NOT_READY = 2, UNIT_ATTENTION = 6;

}  // namespace

Ref<String> UFIBlockService::serviceName(const Ref<USBDeviceInt>& device) {
    return String::create(blockservicetexts::serviceName(device, "FLOPPY"));
}

UFIBlockService::UFIBlockService(const Ref<USBDeviceInt>& device, const Ref<Sem>& setUp, const Ref<String>& name)
    : USBBlockService(device, setUp, name, 0) {
    buildCommands();
    scratch = memory(4096);
    data = memory(BlockDevCommand::pieceBytes);
    sense = memory(18);
    controlChannel = device->channel(0);
    for (u32 i = 1; i <= device->endpointCount(); ++i) {
        Ref<USBChannelInt> c = device->channel(u8(i));
        if (!c) continue;
        if (c->transferType() == USB_BULK && c->direction() == USB_IN && !bulkIn) bulkIn = c;
        if (c->transferType() == USB_INTERRUPT && !interrupt) interrupt = c;
        if (c->transferType() == USB_BULK && c->direction() == USB_OUT && !bulkOut) bulkOut = c;
    }
    // The status after START STOP UNIT is not needed: waiting for it without
    // limit would hold the worker for good when it never comes.
    if (interrupt) interrupt->setTimeout(STATUS_WAIT_MS);
}

UFIBlockService::~UFIBlockService() { line("FLOPPY DEVICE SERVICE REMOVED"); }

void UFIBlockService::stop() {
    if (Thd::currentCancelled()) return;
    if (worker) worker->cancel();
    channel.close();
}

bool UFIBlockService::run() {
    bool missing = !controlChannel || !bulkIn || !bulkOut || !interrupt || !data || !sense;
    for (u32 c = 0; c < COMMANDS; ++c) missing |= c != SENSE && !commands[c];
    if (missing || !channel.isOpen() || Thd::currentCancelled()) {
        endSetUp();
        return false;
    }
    if (inquiry(data) < 0) {
        line("UFI INQUIRY FAILED");
        endSetUp();
        return false;
    }
    const u8* q = data->data();
    deviceType = q[0] & 0x1F;
    vendor = blockservicetexts::inquiryText(q + 8, 8, true);
    product = blockservicetexts::inquiryText(q + 16, 16, true);
    revision = blockservicetexts::inquiryText(q + 32, 4, true);
    if (vendor->isEmpty() && product->isEmpty()) product = String::create("USB Mass Storage Device");
    StdIO::out()->str("Device: ").str(blockservicetexts::deviceName(vendor, product)).endl().flush();
    mediumCheck();
    channel.serve(Ref<BlockMedium>(this), [this] { setUp->post(); });
    device = nullptr;
    return true;
}

void UFIBlockService::takeCapacity(u64 count, u32 size, bool lastAllOnes) {
    Ref<CharPrinter> out = StdIO::out();
    out->hex().str("Count: ").num(count).endl().str("Size:  ").num(size).endl().flush();
    // A block size that is no power of two from 512 to 65536, or a last block
    // of all ones, is no capacity: nothing may be read or written by it.
    capacityValid = !lastAllOnes && size >= 512 && size <= 65536 && (size & (size - 1)) == 0;
    blockCount = capacityValid ? count : 0;
    blockSize = capacityValid ? size : 0;
    if (!capacityValid) line("INVALID CAPACITY");
}

bool UFIBlockService::senseAfterUnitCheck() {
    // A sense lost to a transfer given up is asked once more after a new unit check.
    for (u32 attempt = 0; attempt < 2; ++attempt) {
        testUnitReady();
        if (requestSense(data) >= 0) return true;
    }
    return false;
}

void UFIBlockService::mediumCheck() {
    present = false;
    stale = false;
    bool answered = senseAfterUnitCheck();
    const u8* p = data->data();
    if (p[2] == NOT_READY) {
        line("No Medium Present");
        startStopUnit(false);
        answered &= readFormatCapacities(data) >= 0;
        takeCapacity(be(p + 4, 4), u32(be(p + 8, 4)) & 0xFFFFFF, false);
    } else {
        line("Medium Found");
        startStopUnit(true);
        answered &= readCapacity(data) >= 0;
        u32 last = u32(be(p, 4));
        takeCapacity(u64(last) + 1, u32(be(p + 4, 4)), last == ALL_ONES32);
        present = true;
    }
    // A drive that did not answer is asked again next time, not taken at its
    // last word for good.
    checked = answered;
}

bool UFIBlockService::ready() {
    if (!checked) mediumCheck();
    return true;
}

bool UFIBlockService::logicalBlockCount(u64* count) {
    // After a change the size is read again: it may be another kind of disk.
    if (!checked || stale) mediumCheck();
    *count = blockCount;
    return capacityValid;
}

u32 UFIBlockService::logicalBlockSize() {
    if (!checked || stale) mediumCheck();
    return blockSize;
}

u32 UFIBlockService::mediumPresent() {
    stale = false;
    testUnitReady();
    requestSense(data);
    inquiry(data);
    if (!senseAfterUnitCheck()) {
        // Unknown: nothing moves and the next question asks the drive again.
        present = false;
        checked = false;
        stale = true;
        return 0;
    }
    if (data->data()[2] == NOT_READY) {
        startStopUnit(false);
        present = false;
        return 0;
    }
    startStopUnit(true);
    requestSense(data);
    present = true;
    return 1;
}

bool UFIBlockService::beginTransfer(bool, u64, u64) { return present && capacityValid && !stale; }

bool UFIBlockService::transferPiece(bool write, u64 first, u32 count, u8* bytes) {
    if (stale) return false;
    u32 length = count * blockSize;
    if (length > data->size()) return false;
    Command cmd = write ? WRITE10 : READ10;
    setTransfer(cmd, first, count);
    int r = send(cmd);
    if (r >= 0) {
        if (write) {
            memcpy(data->data(), bytes, length);
            r = bulkOut->transferOut(data->address(), length);
        } else {
            r = bulkIn->transferIn(data->address(), length);
            if (r > 0 && u32(r) == length) memcpy(bytes, data->data(), length);
        }
    }
    // A short data stage is a failed piece: its blocks were not all moved.
    if (r >= 0 && u32(r) == length) return true;
    // Only the sense right after the failure tells a changed disk from a bad
    // block, and the failure ends the transfer: this one sense is always asked.
    memset(sense->data(), 0, 18);
    senseCounter = 0;
    int s = requestSense(sense);
    u8 key = sense->data()[2] & 0x0F;
    bool changed = s < 0 || key == NOT_READY || key == UNIT_ATTENTION;
    if (changed) {
        stale = true;
        line("Medium changed or not ready: transfers wait until the medium is asked again");
    }
    return false;
}

void UFIBlockService::deviceInfo(Ref<String> texts[8]) {
    Ref<String> na = String::create("N/A");
    texts[0] = blockservicetexts::busText(device);
    texts[1] = na;
    texts[2] = StrConv::dec(device ? device->number() : 0);
    texts[3] = String::create("0");
    texts[4] = blockservicetexts::deviceName(vendor, product);
    texts[5] = na;
    texts[6] = na;
    texts[7] = revision ? revision : String::create("");
}
