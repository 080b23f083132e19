/*
 * Serves one SCSI unit of a USB storage device as a block device. The constructor collects buffers
 * and bulk channels, and run() checks them, identifies the unit, reads its capacity and then hands
 * the object to the channel to serve requests. Capacity, scale and medium flags are members that
 * the size queries refresh and the transfers rely on. A transfer starts with beginTransfer, which
 * picks the command size, and then moves its data in pieces under the monitor shared by the
 * device's units.
 */
#include "BulkOnlyBlockService.h"
#include "usb/blockservice/BlockServiceTexts.h"
#include <cstring>
#include "platform/system/Sys.h"
#include "platform/textio/StdIO.h"
#include "platform/textio/StrConv.h"

namespace {
// Once more than this many ticks have passed since lastUnitCheck, beginTransfer probes the unit
// before moving data.
constexpr u32 UNIT_CHECK_TICKS = 10000;

// Reads a big-endian number of up to eight bytes, the byte order of SCSI fields: 00 00 02 00 gives
// 512.
u64 be(const u8* p, u32 bytes) {
    u64 v = 0;
    for (u32 k = 0; k < bytes; ++k) v = v << 8 | p[k];
    return v;
}

void line(const char* text) { StdIO::out()->str(text).endl().flush(); }

Ref<String> text(const char* s) { return String::create(s); }
}  // namespace

Ref<String> BulkOnlyBlockService::serviceName(const Ref<USBDeviceInt>& device, u8 unit) {
    return String::create(blockservicetexts::serviceName(device, "BD") + StrConv::hex(unit)->str());
}

Ref<String> BulkOnlyBlockService::inquiryText(const u8* field, u32 length) {
    return blockservicetexts::inquiryText(field, length, false);
}

// Nothing is reported as failed here. Missing buffers, command blocks or channels stay null, and
// run() finds them before it sends a command.
BulkOnlyBlockService::BulkOnlyBlockService(const Ref<USBDeviceInt>& device, const Ref<Mon>& monitor, u8 unit,
                                           const Ref<Sem>& setUp, const Ref<String>& name, u32 interfaceNumber,
                                           bool mode4K)
    : USBBlockService(device, setUp, name, 2048),
      unit(unit),
      interfaceNumber(interfaceNumber),
      monitor(monitor),
      mode4K(mode4K) {
    line("blockdevice service");
    buildCommandBlocks();
    data = memory(BlockDevCommand::pieceBytes);
    // A bulk-only command status block is 13 bytes long; its last byte, at index 12, is the
    // status.
    statusBuffer = memory(13);
    recoveryStatus = memory(13);
    senseBuffer = memory(18);
    // mediumCheck works in this second buffer, so its sense and capacity answers do not overwrite
    // what is in data.
    scratch = memory(BlockDevCommand::pieceBytes);
    controlChannel = device->channel(0);
    // Endpoint 0 is the control channel, so the search starts at 1. The first bulk channel found
    // in each direction is kept and later ones are ignored.
    for (u32 i = 1; i <= device->endpointCount(); ++i) {
        Ref<USBChannelInt> c = device->channel(u8(i));
        if (!c || c->transferType() != USB_BULK) continue;
        if (c->direction() == USB_IN && !bulkIn) bulkIn = c;
        if (c->direction() == USB_OUT && !bulkOut) bulkOut = c;
    }
}

BulkOnlyBlockService::~BulkOnlyBlockService() { line("BLOCK DEVICE SERVICE REMOVED"); }

// run() looks at both the cancellation and the channel before its first command, so a stop that
// comes early enough keeps the device untouched.
void BulkOnlyBlockService::stop() {
    if (worker) worker->cancel();
    channel.close();
}

// Whoever set the unit up waits on a semaphore. Each early exit therefore calls endSetUp before
// returning false, and the successful path posts setUp from the callback given to serve. A new
// exit must do the same or the set-up is held up.
bool BulkOnlyBlockService::run() {
    Ref<CharPrinter> out = StdIO::out();
    if (!controlChannel || !bulkIn || !bulkOut) {
        out->hex();
        out->str("controlchannel = ").num(u64(uintptr_t(controlChannel.get()))).endl();
        out->str("bulkInChannel  = ").num(u64(uintptr_t(bulkIn.get()))).endl();
        out->str("bulkOutChannel = ").num(u64(uintptr_t(bulkOut.get()))).endl().flush();
        endSetUp(true);
        return false;
    }
    static const char* blockNames[] = {
        "cmdSCSIInquiry       = ", "cmdSCSIGetCapacity   = ", "cmdSCSIRequestSense  = ", "cmdSCSIRead10        = ",
        "cmdSCSIWrite10       = ", "cmdSCSITestUnitReady = ", "cmdSCSIStartUnit     = "};
    // Must stay in the order of blockNames, since the printout pairs the two by index.
    const Block named[] = {INQUIRY, CAPACITY10, SENSE, READ10, WRITE10, TUR, START_STOP};
    bool blocksMissing = false;
    for (Block b = INQUIRY; b < BLOCKS; b = Block(b + 1)) blocksMissing |= !blocks[b];
    if (blocksMissing) {
        out->hex();
        for (u32 i = 0; i < 7; ++i) out->str(blockNames[i]).num(u64(uintptr_t(blocks[named[i]].get()))).endl();
        out->flush();
        endSetUp(true);
        return false;
    }
    if (!data || !scratch || !statusBuffer || !recoveryStatus || !senseBuffer) {
        out->hex();
        out->str("memData        = ").num(u64(uintptr_t(data.get()))).endl();
        out->str("tmpData        = ").num(u64(uintptr_t(scratch.get()))).endl();
        out->str("memStatus      = ").num(u64(uintptr_t(statusBuffer.get()))).endl();
        out->str("memErrorStatus = ").num(u64(uintptr_t(recoveryStatus.get()))).endl();
        out->str("memSenseInfo   = ").num(u64(uintptr_t(senseBuffer.get()))).endl().flush();
        endSetUp(true);
        return false;
    }
    if (!channel.isOpen() || Thd::currentCancelled()) {
        endSetUp(true);
        return false;
    }
    if (inquiry(data) < 0) {
        line("SCSI INQUIRY FAILED");
        endSetUp(true);
        return false;
    }
    const u8* q = data->data();
    // Standard INQUIRY data: the low five bits of byte 0 are the device type, then vendor at 8,
    // product at 16 and revision at 32, with fixed lengths of 8, 16 and 4 bytes.
    deviceType = q[0] & 0x1F;
    vendor = inquiryText(q + 8, 8);
    product = inquiryText(q + 16, 16);
    revision = inquiryText(q + 32, 4);
    // Has to come before deviceInfo, which builds the printed device name from these two fields.
    if (vendor->isEmpty() && product->isEmpty()) product = text("USB Mass Storage Device");
    Ref<String> texts[8];
    deviceInfo(texts);
    out->str("Device: ").str(texts[4]).endl().flush();
    // Type 5 is the SCSI code for CD and DVD drives, which this service does not publish.
    if (deviceType == 5) {
        line("CD-ROM DEVICE, DROPPING...");
        endSetUp(true);
        return false;
    }
    if (capacityProcedure() != 0) {
        mediumKnown = false;
        // Signalled all the same, so that an empty unit does not hold up the
        // device's set-up for the whole wait.
        endSetUp(true);
        return false;
    }
    channel.serve(Ref<BlockMedium>(this), [this] { setUp->post(); });
    return true;
}

// Expects an eight-byte last block number followed by a four-byte block size. On false no member
// has changed. A last block of 999 with size 512 gives 1000 blocks; in 4K mode the scale is 4096 /
// 512 = 8, so clients see 125 logical blocks.
bool BulkOnlyBlockService::takeCapacity(const u8* p) {
    u64 last = be(p, 8);
    u32 size = u32(be(p + 8, 4));
    // A block size that is no power of two from 512 to 65536, or a last block
    // that leaves no count, is no capacity.
    if (last == ALL_ONES64 || size < 512 || size > 65536 || (size & (size - 1)) != 0) return false;
    // Cannot wrap to 0, because the all-ones value was refused above.
    blockCount = last + 1;
    blockSize = size;
    // Logical blocks of 4096 bytes, as long as device blocks fit into them.
    scaleFactor = mode4K && size <= 4096 ? 4096 / size : 1;
    return true;
}

int BulkOnlyBlockService::capacityProcedure() {
    // Set to true again only at the very end, so a failure at any step leaves the capacity invalid
    // and the next query tries again.
    capacityValid = false;
    inCapacity = true;
    int r = testUnitReady();
    // One retry: a unit that has just been attached or has changed its medium may report that
    // state first and answer normally the second time.
    if (r == UNIT_ATTENTION || r == NOT_READY) r = testUnitReady();
    if (r != 0) {
        inCapacity = false;
        return r;
    }
    scaleFactor = 1;
    r = readCapacity(data);
    inCapacity = false;
    if (r < 0 || !takeCapacity(data->data())) {
        line("SCSI GETCAPACITY FAILED");
        // A transport error is passed on as it is; an answer that arrived but made no sense
        // becomes CAPACITY_FAILED.
        return r < 0 ? r : CAPACITY_FAILED;
    }
    Ref<CharPrinter> out = StdIO::out();
    out->hex().str("Block Count is ").num(blockCount).endl().str("Block Size is ").num(blockSize).endl();
    // The printer is in hex here, so the 1000 in the text means 4096 bytes.
    if (mode4K && blockSize <= 4096) {
        out->str("4K Override\nBlock Count is ").num(blockCount / scaleFactor).endl().str("Block Size is 1000").endl();
    }
    out->flush();
    capacityValid = true;
    return 0;
}

// Finds out whether the medium has gone or changed, judging by the notReady and unitAttention
// flags. Not ready empties the unit to 0 blocks of 512 bytes; unit attention starts a fresh look
// at the medium. With neither flag set the known state is kept.
void BulkOnlyBlockService::mediumCheck() {
    if (!device || device->serviceFlag() == 0) return;
    testUnitReady();
    requestSense(scratch);
    if (notReady) {
        if (mediumKnown) startStopUnit(false);
        if (mediumKnown) {
            blockCount = 0;
            blockSize = 512;
        }
        mediumKnown = false;
        notReady = false;
        return;
    }
    if (!unitAttention) return;
    // Cleared before the commands below, so that it can only be set again by something newer.
    unitAttention = false;
    Ref<CharPrinter> out = StdIO::out();
    out->dec().str(".\\usbstorage : 267").endl();
    inquiry(scratch);
    testUnitReady();
    out->str(".\\usbstorage : 269").endl();
    requestSense(scratch);
    // Byte 2 of fixed-format sense data holds the sense key, and key 2 is NOT READY: the change
    // was a removal, not a new medium.
    if (scratch->data()[2] == 2) {
        startStopUnit(false);
        blockCount = 0;
        blockSize = 512;
        mediumKnown = false;
        out->str(".\\usbstorage : 274").endl().flush();
        return;
    }
    startStopUnit(true);
    if (readCapacity(scratch) >= 0 && takeCapacity(scratch->data())) capacityValid = true;
    mediumKnown = true;
    out->str(".\\usbstorage : 288").endl().flush();
}

bool BulkOnlyBlockService::ready() {
    if (capacityValid) return true;
    return capacityProcedure() == 0;
}

// Rounds up to whole logical blocks: 1001 device blocks at scale 8 give (1001 + 7) / 8 = 126, the
// last one only partly backed by the device. Clearing stale lets transfers through again, since
// the client is now asking for the current size.
bool BulkOnlyBlockService::logicalBlockCount(u64* count) {
    stale = false;
    if (!mediumKnown) mediumCheck();
    if (!capacityValid && capacityProcedure() != 0) return false;
    *count = (blockCount + scaleFactor - 1) / scaleFactor;
    StdIO::out()->hex().str("new count is ").num(*count).endl().flush();
    return true;
}

u32 BulkOnlyBlockService::logicalBlockSize() {
    stale = false;
    if (!mediumKnown) mediumCheck();
    // Without a capacity the size falls back to 2048, the value the constructor hands to the base
    // class.
    if (!capacityValid && capacityProcedure() != 0) return 2048;
    return scaleFactor * blockSize;
}

// Sends no command and reports a medium whatever the unit's state; its effect is to clear stale.
u32 BulkOnlyBlockService::mediumPresent() {
    stale = false;
    return 1;
}

bool BulkOnlyBlockService::beginTransfer(bool, u64 first, u64 count) {
    if (Sys::info(Sys::INFO_TICK) - lastUnitCheck > UNIT_CHECK_TICKS) testUnitReady();
    // Ten-byte commands hold a 32-bit block address. A transfer ending at 2^32 or beyond uses the
    // 16-byte ones, for example first 0xFFFFFFFF with count 1. The choice holds for all pieces, so
    // this must run before them.
    use16 = first + count >= (u64(1) << 32);
    return !stale;
}

bool BulkOnlyBlockService::transferPiece(bool write, u64 first, u32 count, u8* bytes) {
    return movePiece(write, first, count, bytes, 0);
}

bool BulkOnlyBlockService::transferPieceAt(bool write, u64 first, u32 count, u8* bytes, u32 busAddress) {
    return movePiece(write, first, count, bytes, busAddress);
}

bool BulkOnlyBlockService::movePiece(bool write, u64 first, u32 count, u8* bytes, u32 busAddress) {
    if (stale) return false;
    if (coolDown) Thd::sleep(5);
    u32 length = count * blockSize;
    // A piece may not exceed the service's own buffer, even when the data goes straight to a bus
    // address.
    if (length > data->size()) return false;
    Block cmd = write ? (use16 ? WRITE16 : WRITE10) : (use16 ? READ16 : READ10);
    // Memory with a bus address takes the data stage itself; other memory
    // goes through the service's own buffer.
    u32 at = busAddress ? busAddress : data->address();
    // The local reference makes sure that enter and exit act on the same monitor.
    Ref<Mon> m = monitor;
    if (m) m->enter();
    // Inside the monitor, so that no other unit's command can come between this one and its data
    // on the shared pipes.
    setTransfer(cmd, first, count);
    int r;
    if (write) {
        if (!busAddress) memcpy(data->data(), bytes, length);
        r = dataOut(cmd, at, length, WRITE_FAILED);
    } else {
        r = dataIn(cmd, at, length, READ_FAILED);
        // Copied out before the monitor is left, and only if the data stage delivered something.
        if (r > 0 && !busAddress) memcpy(bytes, data->data(), length);
    }
    if (m) m->exit();
    // A short data stage is a failed piece: its blocks were not all moved.
    return r > 0 && u32(r) == length && !stale;
}

// The caller reads the texts by position; run() takes the device name from index 4. A null device
// gives zeros and "N/A" instead of failing.
void BulkOnlyBlockService::deviceInfo(Ref<String> texts[8]) {
    texts[0] = blockservicetexts::busText(device);
    texts[1] = text("N/A");
    texts[2] = StrConv::dec(device ? device->number() : 0);
    texts[3] = StrConv::dec(unit);
    texts[4] = blockservicetexts::deviceName(vendor, product);
    Ref<String> serial = device ? device->serialNumber() : nullptr;
    texts[5] = serial ? serial : text("N/A");
    texts[6] = text("N/A");
    std::string fw = revision ? revision->str() : "";
    // Three lines in one text: revision, product ID and vendor ID, the IDs as four hex digits, so
    // 0x12 becomes 0012.
    fw += "\n" + StrConv::hex(device ? device->productId() : 0, 4)->str();
    fw += "\n" + StrConv::hex(device ? device->vendorId() : 0, 4)->str();
    texts[7] = String::create(fw);
}
