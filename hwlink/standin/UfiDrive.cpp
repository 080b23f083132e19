/*
 * Models a UFI floppy drive whose medium is an image file. A transfer starts with command(), which
 * checks and runs a 12-byte block; data for the host then waits in pendingIn for bulkIn(), while a
 * write sets writeLeft and takes its data through bulkOut(). Each command that is long enough also
 * leaves a two-byte status for interruptIn(), and a failure leaves sense data for the next REQUEST
 * SENSE. One lock guards this state, since the medium can be changed from another thread than the
 * one carrying transfers.
 */
#include "UfiDrive.h"
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// UFI operation codes.
constexpr u8 TEST_UNIT_READY = 0x00, REQUEST_SENSE = 0x03, INQUIRY = 0x12, START_STOP = 0x1B,
             READ_FORMAT_CAPACITIES = 0x23, READ_CAPACITY = 0x25, READ10 = 0x28, WRITE10 = 0x2A;
// Sense keys.
constexpr u8 NOT_READY = 2, MEDIUM_ERROR = 3, ILLEGAL_REQUEST = 5, UNIT_ATTENTION = 6, DATA_PROTECT = 7;

// Reads a big-endian number of at most 4 bytes: 0x01 0x40 gives 320.
u32 be(const u8* p, u32 bytes) {
    u32 v = 0;
    for (u32 k = 0; k < bytes; ++k) v = v << 8 | p[k];
    return v;
}

// Appends the low bytes of v, highest first: 0x200 in 3 bytes becomes 00 02 00.
void putBE(std::vector<u8>& b, u32 v, u32 bytes) {
    for (u32 k = 0; k < bytes; ++k) b.push_back(u8(v >> 8 * (bytes - 1 - k)));
}

// Moves the full length or fails. Short transfers continue where they stopped and interrupted ones
// are repeated; reaching the end of the file counts as a failure, so a true result means that the
// whole buffer was handled.
bool fullIo(bool write, int fd, u8* data, size_t length, off_t at) {
    while (length > 0) {
        ssize_t n = write ? pwrite(fd, data, length, at) : pread(fd, data, length, at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        length -= size_t(n);
        at += n;
    }
    return true;
}

}  // namespace

UfiDrive::~UfiDrive() {
    if (fd >= 0) close(fd);
}

// Bytes 8 to 13 are also read by UfiStandIn::connectDevice(). The 1 and 2 near the end are the
// string indexes that stringDescriptor() answers; the 0 after them means no serial number.
std::vector<u8> UfiDrive::deviceDescriptor() {
    return {18,   1,    0x10, 0x01, 0, 0, 0, 64, u8(VENDOR), u8(VENDOR >> 8), u8(PRODUCT), u8(PRODUCT >> 8),
            0x00, 0x01, 1,    2,    0, 1};
}

std::vector<u8> UfiDrive::configurationDescriptor() {
    std::vector<u8> c = {9, 2, 0, 0, 1, 1, 0, 0x80, 50,
                         // interface 0: mass storage, UFI, CBI with the command-completion interrupt
                         9, 4, 0, 0, 3, 8, 4, 0, 0,
                         // endpoints: bulk IN, bulk OUT, interrupt IN (2 bytes every 32 ms)
                         7, 5, BULK_IN, 2, 64, 0, 0, 7, 5, BULK_OUT, 2, 64, 0, 0, 7, 5, INTERRUPT_IN, 3, 2, 0, 32};
    // The total length covers the descriptors that follow too: 9 + 9 + 3 * 7 = 39. It fits in the
    // low byte, so c[3] stays 0.
    c[2] = u8(c.size());
    return c;
}

// Index 0 lists the one language, 0x0409 (US English). An unknown index gives an empty result,
// which the control handler turns into a stall.
std::vector<u8> UfiDrive::stringDescriptor(u8 index) {
    const char* text = index == 1 ? "DUPLORA" : index == 2 ? "USB FLOPPY" : nullptr;
    if (index == 0) return {4, 3, 0x09, 0x04};
    if (!text) return {};
    // The length counts the two header bytes and two per character: 7 characters give 16. The text
    // must be ASCII, as each character is widened with a zero byte.
    std::vector<u8> s = {u8(2 + 2 * std::strlen(text)), 3};
    for (const char* p = text; *p; ++p) {
        s.push_back(u8(*p));
        s.push_back(0);
    }
    return s;
}

// Opens and checks the new image before touching the drive, so a failure leaves the previous
// medium in place.
bool UfiDrive::insert(const std::string& path, bool protect, std::string* error) {
    int f = open(path.c_str(), (protect ? O_RDONLY : O_RDWR) | O_CLOEXEC);
    struct stat st;
    if (f < 0 || fstat(f, &st) != 0) {
        if (error) *error = "cannot open the floppy image " + path + ": " + std::strerror(errno);
        if (f >= 0) close(f);
        return false;
    }
    // Only the two exact sizes pass, which also makes the block count below come out without a
    // remainder.
    if (!S_ISREG(st.st_mode) ||
        (st.st_size != off_t(HD_BLOCKS) * BLOCK_BYTES && st.st_size != off_t(DD_BLOCKS) * BLOCK_BYTES)) {
        if (error) *error = "the floppy image " + path + " is neither 1.44 MB nor 720 KB";
        close(f);
        return false;
    }
    std::lock_guard<std::mutex> g(lock);
    if (fd >= 0) close(fd);
    fd = f;
    blocks = u32(st.st_size / BLOCK_BYTES);
    writeProtected = protect;
    // Makes the next command that needs the medium fail once, which is how the host learns that
    // the disk was changed.
    attention = true;
    // Data still waiting, or expected, belongs to the previous medium.
    pendingIn.clear();
    writeLeft = 0;
    return true;
}

void UfiDrive::eject() {
    std::lock_guard<std::mutex> g(lock);
    if (fd >= 0) close(fd);
    fd = -1;
    blocks = 0;
    attention = false;
    pendingIn.clear();
    writeLeft = 0;
}

// Drops a transfer in progress and an unread status. The medium, its change notice and the sense
// data survive.
void UfiDrive::reset() {
    std::lock_guard<std::mutex> g(lock);
    pendingIn.clear();
    writeLeft = 0;
    written.clear();
    statusPending = false;
}

bool UfiDrive::present() {
    std::lock_guard<std::mutex> g(lock);
    return fd >= 0;
}

// Changes only what READ CAPACITY answers; range checks and READ FORMAT CAPACITIES still go by the
// real medium.
void UfiDrive::reportCapacity(u32 lastBlock, u32 blockLength) {
    std::lock_guard<std::mutex> g(lock);
    capacityKnob = true;
    knobLast = lastBlock;
    knobLength = blockLength;
}

// Returns a copy, so the caller can examine it while further commands are being recorded.
std::vector<u8> UfiDrive::operations() {
    std::lock_guard<std::mutex> g(lock);
    return ops;
}

// Records the sense data for the next REQUEST SENSE; three zeros clear it. The caller holds the
// lock.
void UfiDrive::fail(u8 key, u8 code, u8 qualifier) {
    senseKey = key;
    asc = code;
    ascq = qualifier;
}

// With a 64-bit lba the sum cannot wrap: 0xFFFFFFFF + 1 stays above blocks instead of becoming 0.
// A transfer ending exactly at the last block passes.
bool UfiDrive::rangeOk(u64 lba, u32 count) {
    if (lba + count <= blocks) return true;
    fail(ILLEGAL_REQUEST, 0x21, 0);
    return false;
}

// The 24 in the header counts three entries of 8 bytes. It stays 24 when the answer is cut to the
// allocation length, so the host can tell that there is more.
void UfiDrive::formatCapacities(u32 allocation) {
    // The header, the current or maximum capacity, then the formattable ones.
    std::vector<u8> d = {0, 0, 0, 24};
    bool in = fd >= 0;
    putBE(d, in ? blocks : HD_BLOCKS, 4);
    d.push_back(in ? 2 : 3);  // formatted medium, or no medium (the drive's maximum)
    putBE(d, BLOCK_BYTES, 3);
    for (u32 n : {HD_BLOCKS, DD_BLOCKS}) {
        putBE(d, n, 4);
        d.push_back(0);
        putBE(d, BLOCK_BYTES, 3);
    }
    d.resize(std::min<size_t>(d.size(), allocation));
    pendingIn = d;
}

int UfiDrive::command(const u8* block, u32 length) {
    std::lock_guard<std::mutex> g(lock);
    // Too short to be a command: refused before any state changes, so no status is queued either.
    if (length < 12) return STALL;
    u8 op = block[0];
    ops.push_back(op);
    // A new command abandons whatever data stage the previous one left unfinished.
    pendingIn.clear();
    writeLeft = 0;
    // REQUEST SENSE reports the failure of the command before it, so the sense is saved before
    // being cleared. A second REQUEST SENSE in a row therefore reports zeros.
    u8 reportedKey = senseKey, reportedAsc = asc, reportedAscq = ascq;
    fail(0, 0, 0);
    bool ok = true;
    // These four work without a medium and do not use up the change notice.
    bool needsMedium = op != INQUIRY && op != REQUEST_SENSE && op != READ_FORMAT_CAPACITIES && op != START_STOP;
    if (needsMedium && fd < 0) {
        fail(NOT_READY, 0x3A, 0);
        ok = false;
    } else if (needsMedium && attention) {
        // Reported once. After an insert, TEST UNIT READY fails, REQUEST SENSE tells why, and the
        // next read goes through.
        attention = false;
        fail(UNIT_ATTENTION, 0x28, 0);
        ok = false;
    } else {
        u64 lba = be(block + 2, 4);
        u32 count = be(block + 7, 2);
        switch (op) {
        case TEST_UNIT_READY:
        case START_STOP: break;
        case REQUEST_SENSE: {
            std::vector<u8> s(18, 0);
            s[0] = 0x70;
            s[2] = reportedKey;
            // Counts the bytes after this one: 18 - 8 = 10. In the INQUIRY answer below, 36 - 5 =
            // 31 likewise.
            s[7] = 10;
            s[12] = reportedAsc;
            s[13] = reportedAscq;
            s.resize(std::min<size_t>(18, block[4]));
            pendingIn = s;
            break;
        }
        case INQUIRY: {
            std::vector<u8> q(36, 0);
            q[1] = 0x80;  // removable
            q[3] = 0x01;
            q[4] = 31;
            // Fixed-width fields padded with spaces: 8 for the vendor, 16 for the product, 4 for
            // the revision, filling bytes 8 to 35.
            std::memcpy(&q[8], "DUPLORA USB FLOPPY      1.00", 28);
            q.resize(std::min<size_t>(36, block[4]));
            pendingIn = q;
            break;
        }
        case READ_CAPACITY:
            pendingIn.clear();
            // The answer is the last block's number, not the count: 2880 blocks give 2879. A
            // medium is present here, so blocks is not 0.
            putBE(pendingIn, capacityKnob ? knobLast : blocks - 1, 4);
            putBE(pendingIn, capacityKnob ? knobLength : BLOCK_BYTES, 4);
            break;
        case READ_FORMAT_CAPACITIES: formatCapacities(be(block + 7, 2)); break;
        case READ10:
            if (!(ok = rangeOk(lba, count))) break;
            // The whole range is read before the command returns, so a read error fails the
            // command and no partial data is handed out.
            pendingIn.resize(size_t(count) * BLOCK_BYTES);
            if (!fullIo(false, fd, pendingIn.data(), pendingIn.size(), off_t(lba * BLOCK_BYTES))) {
                pendingIn.clear();
                fail(MEDIUM_ERROR, 0x11, 0);
                ok = false;
            }
            break;
        case WRITE10:
            if (writeProtected) {
                fail(DATA_PROTECT, 0x27, 0);
                ok = false;
                break;
            }
            if (!(ok = rangeOk(lba, count))) break;
            writeBlock = lba;
            // Cannot overflow, because rangeOk() has limited count to the size of the medium. The
            // image changes only when bulkOut() brings the data.
            writeLeft = count * BLOCK_BYTES;
            written.clear();
            break;
        default:
            fail(ILLEGAL_REQUEST, 0x20, 0);
            ok = false;
            break;
        }
    }
    // The status carries the two additional sense bytes, both 0 on success; a failed command
    // queues one too.
    status[0] = asc;
    status[1] = ascq;
    statusPending = true;
    return ok ? 0 : STALL;
}

// Hands out the waiting data in pieces: with 1024 bytes waiting, requests for 600 return 600, then
// 424, then STALL.
int UfiDrive::bulkIn(u8* data, u32 length) {
    std::lock_guard<std::mutex> g(lock);
    if (pendingIn.empty()) return STALL;
    u32 n = std::min<u32>(length, u32(pendingIn.size()));
    std::memcpy(data, pendingIn.data(), n);
    pendingIn.erase(pendingIn.begin(), pendingIn.begin() + n);
    return int(n);
}

int UfiDrive::bulkOut(const u8* data, u32 length) {
    std::lock_guard<std::mutex> g(lock);
    // Data beyond what the command announced is refused as a whole, with nothing stored.
    if (writeLeft == 0 || length > writeLeft || fd < 0) return STALL;
    written.insert(written.end(), data, data + length);
    writeLeft -= length;
    // Whole blocks go to the image as they arrive.
    size_t whole = written.size() / BLOCK_BYTES * BLOCK_BYTES;
    if (whole) {
        if (!fullIo(true, fd, written.data(), whole, off_t(writeBlock * BLOCK_BYTES))) {
            fail(MEDIUM_ERROR, 0x0C, 0);
            writeLeft = 0;
            return STALL;
        }
        // Advances past the blocks just written; an incomplete block stays in written until the
        // next call completes it.
        writeBlock += whole / BLOCK_BYTES;
        written.erase(written.begin(), written.begin() + whole);
    }
    return int(length);
}

// Returns 0 when no status waits. Reading clears the status, so each is delivered once.
int UfiDrive::interruptIn(u8* data, u32 length) {
    std::lock_guard<std::mutex> g(lock);
    if (!statusPending) return 0;
    u32 n = std::min<u32>(length, 2);
    std::memcpy(data, status, n);
    statusPending = false;
    return int(n);
}
