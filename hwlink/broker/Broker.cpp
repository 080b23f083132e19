/*
 * Turns the requests of host processes into QEMU commands and guest RAM buffers. Each connection
 * runs a read, handle and reply loop, and a request is checked against what the calling process
 * holds before it touches hardware. Holdings, buffers and port holders share one mutex, which the
 * hardware paths drop before they wait on QEMU, so that a slow access does not stall other
 * processes. The PCI scan has to come before handoffs, faults and serving, since these look up
 * functions and BARs in its result. Register and configuration reads may be altered on the way
 * back, to show a BIOS handoff or an injected fault.
 */
#include "Broker.h"
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include "hwlink/LinkSocket.h"

using namespace hwlink;

namespace {

// Steady rather than wall-clock time, because deadlines and handoff ages are differences that a
// clock change must not disturb.
u64 nowUs() {
    using namespace std::chrono;
    return u64(duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count());
}

// The longest result is "0x", 16 digits and the terminator, 19 bytes, so the buffer is never cut
// short.
std::string hex(u64 v) {
    char b[24];
    std::snprintf(b, sizeof b, "0x%llx", static_cast<unsigned long long>(v));
    return b;
}

// The whole string has to be a number: "0x1f" gives 31, while "0x1f z" fails because the parse
// stops before the end. On such a failure *out has already been written.
bool parseHex(const std::string& s, u64* out) {
    if (s.empty()) return false;
    char* end = nullptr;
    *out = std::strtoull(s.c_str(), &end, 16);
    return end && *end == '\0';
}

// Doubles as the width check: the request handlers refuse on null before they build a command
// string or divide by the width.
const char* widthSuffix(u64 width) { return width == 1 ? "b" : width == 2 ? "w" : width == 4 ? "l" : nullptr; }

// The length stays zero here; serve sets it once the output bytes are known.
Reply answer(s32 status, u64 v0 = 0, u64 v1 = 0) { return Reply{status, 0, v0, v1}; }

// A process that has ended (or is a zombie) while its connections are still
// being wound up.
bool processGone(int pid) {
    std::FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
    if (!f) return true;
    // Zeroed and read one byte short, so the string search below finds a terminator.
    char line[512] = {};
    size_t n = std::fread(line, 1, sizeof line - 1, f);
    std::fclose(f);
    // The process name stands in parentheses and may itself hold a ')', so the last one is taken.
    // In "123 (a) b) Z 1" it is followed by a space and then the state letter Z. The test for an
    // ended string comes before close[2] is read.
    const char* close = std::strrchr(line, ')');
    return n == 0 || !close || close[1] == '\0' || close[2] == 'Z' || close[2] == 'X';
}

// The QMP commands a test may ask for: hot-plug, removal, media (also slow
// media: I/O throttling) and input.
bool allowedQmp(const std::string& json) {
    // A text search, not a JSON parse: the first quoted string after the colon that follows
    // "execute" is the command, so {"execute": "eject"} yields eject. With no colon the inner find
    // gives npos, the search from there finds nothing, and the request is refused.
    size_t k = json.find("\"execute\"");
    if (k == std::string::npos) return false;
    size_t open = json.find('"', json.find(':', k));
    if (open == std::string::npos) return false;
    size_t close = json.find('"', open + 1);
    if (close == std::string::npos) return false;
    std::string cmd = json.substr(open + 1, close - open - 1);
    static const char* const allowed[] = {
        "device_add",       "device_del", "blockdev-add", "blockdev-del", "blockdev-change-medium", "eject",
        "input-send-event", "query-pci",  "query-block",  "query-status", "block_set_io_throttle"};
    for (const char* a : allowed)
        if (cmd == a) return true;
    return false;
}

}  // namespace

// Selects the register through port 0xCF8, with bit 31 as the enable bit, then reads the data
// port. The address holds the aligned offset and the data port its low two bits: bdf 0x08, offset
// 6, width 2 becomes "outl 0xcf8 0x80000804" and "inw 0xcfe". The lock spans both commands, since
// another address written in between would redirect the read.
bool Broker::pciRead(u32 bdf, u32 offset, u32 width, u32* value) {
    std::lock_guard<std::mutex> g(pciLock);
    std::string a;
    u64 v = 0;
    if (!qemu.command("outl 0xcf8 " + hex(0x80000000u | (bdf << 8) | (offset & 0xFC)))) return false;
    if (!qemu.command(std::string("in") + widthSuffix(width) + " " + hex(0xCFC + (offset & 3)), &a) || !parseHex(a, &v))
        return false;
    *value = u32(v);
    return true;
}

bool Broker::pciWrite(u32 bdf, u32 offset, u32 width, u32 value) {
    std::lock_guard<std::mutex> g(pciLock);
    // The data write depends on the address write succeeding; otherwise the value could land in
    // the register selected before.
    return qemu.command("outl 0xcf8 " + hex(0x80000000u | (bdf << 8) | (offset & 0xFC))) &&
           qemu.command(std::string("out") + widthSuffix(width) + " " + hex(0xCFC + (offset & 3)) + " " + hex(value));
}

// Fills pci in device and function order on bus 0, which is the order that the indexes given to
// nth count in.
bool Broker::scanPci() {
    pci.clear();
    for (u32 dev = 0; dev < 32; ++dev) {
        for (u32 fn = 0; fn < 8; ++fn) {
            Function f;
            f.bdf = pciFunction(0, dev, fn);
            u32 ids = 0, klass = 0, header = 0;
            if (!pciRead(f.bdf, 0, 4, &ids)) return false;
            // A vendor of 0xFFFF means nothing answered. Without function 0 the device is absent,
            // but higher functions may have gaps, so there the search goes on.
            if ((ids & 0xFFFF) == 0xFFFF) {
                if (fn == 0) break;
                continue;
            }
            pciRead(f.bdf, 0x08, 4, &klass);
            pciRead(f.bdf, 0x0C, 4, &header);
            f.ids = ids;
            // The low byte of this register is the revision: 0x0C032010 becomes class 0x0C0320.
            f.klass = klass >> 8;
            f.headerType = u8(header >> 16);
            // Bit 7 is the multi-function flag and is masked off; the six-BAR layout belongs to
            // header type 0.
            if ((f.headerType & 0x7F) == 0) {
                // Size each BAR the usual way, with decoding off meanwhile.
                u32 cmd = 0;
                pciRead(f.bdf, 0x04, 2, &cmd);
                // Bits 0 and 1 enable I/O and memory decoding. Left on, the function would answer
                // at the all-ones address while its BAR is probed.
                pciWrite(f.bdf, 0x04, 2, cmd & ~3u);
                for (u32 i = 0; i < 6; ++i) {
                    u32 off = 0x10 + 4 * i, orig = 0, mask = 0;
                    pciRead(f.bdf, off, 4, &orig);
                    pciWrite(f.bdf, off, 4, 0xFFFFFFFF);
                    pciRead(f.bdf, off, 4, &mask);
                    pciWrite(f.bdf, off, 4, orig);
                    // Zero means the BAR does not exist, and all ones gives no usable size. The
                    // size stays 0, which later checks take as no window.
                    if (mask == 0 || mask == 0xFFFFFFFF) continue;
                    Bar& b = f.bars[i];
                    b.io = orig & 1;
                    b.base = orig & (b.io ? ~3u : ~0xFu);
                    // The writable address bits give the size: a memory mask of 0xFFFFF000 inverts
                    // to 0xFFF and yields 0x1000, and an I/O mask of 0xFFFFFFE1 yields 0x20. I/O
                    // sizes are cut to 16 bits, as the upper half of such a BAR may read as zero.
                    b.size = b.io ? ((~(mask & ~3u)) & 0xFFFF) + 1 : u64(~(mask & ~0xFu)) + 1;
                    if (!b.io && ((orig >> 1) & 3) == 2) ++i;  // 64-bit BAR: the next one is its high half
                }
                pciWrite(f.bdf, 0x04, 2, cmd);
            }
            pci.push_back(f);
            // Function 0 announces further functions with bit 7 of its header type; without it the
            // other seven are not probed.
            if (fn == 0 && !(f.headerType & 0x80)) break;
        }
    }
    return true;
}

// The index is lowered only on a class match, because && skips it otherwise: index 1 passes the
// first match and returns the second. The pointer leads into pci, so another scan would invalidate
// it.
const Broker::Function* Broker::nth(u32 klass, u32 index) const {
    for (const Function& f : pci)
        if (f.klass == klass && index-- == 0) return &f;
    return nullptr;
}

// Bits 8 to 15 of the capability parameters at BAR 0 + 8 locate the legacy-support capability:
// 0x6800 gives offset 0x68. Below 0x40 lies the standard header, so such a value means there is
// none. Having an entry in handoffs is what makes handoffRead and handoffWrite act on a function.
void Broker::holdHandoff(u32 ehciIndex) {
    const Function* f = nth(0x0C0320, ehciIndex);
    std::string a;
    u64 hcc = 0;
    if (f && f->bars[0].size && qemu.command("readl " + hex(f->bars[0].base + 8), &a) && parseHex(a, &hcc) &&
        ((hcc >> 8) & 0xFC) >= 0x40)
        handoffs[f->bdf].eecp = u32((hcc >> 8) & 0xFC);
}

// The fault is stored under its absolute address, so BARs must have been scanned. An unknown
// function or an offset beyond the BAR is ignored, and a second fault at the same address replaces
// the first.
void Broker::injectFault(u32 klass, u32 index, u32 offset, u32 mask, u32 value) {
    const Function* f = nth(klass, index);
    if (!f) return;
    // UHCI registers are I/O ports in BAR 4; EHCI and OHCI registers are memory in BAR 0.
    const Bar& b = klass == 0x0C0300 ? f->bars[4] : f->bars[0];
    if (b.size > offset) faults[{b.io, b.base + offset}] = Fault{mask, value};
}

// Masked bits come from the fault, the rest from the device: 0x1234 with mask 0xFF and fault value
// 0x01 reads 0x1201. The match is on the exact start address, and the result is cut to the access
// width. No lock is needed, as faults do not change during serving.
u64 Broker::faulted(bool io, u64 address, u64 width, u64 value) const {
    auto it = faults.find({io, address});
    if (it == faults.end()) return value;
    u64 bits = width >= 4 ? 0xFFFFFFFFu : (1ull << (8 * width)) - 1;
    return ((value & ~u64(it->second.mask)) | (it->second.value & it->second.mask)) & bits;
}

// Bit 16 is the BIOS's semaphore, bit 24 the OS's: the BIOS lets go 5 ms after
// the OS asked, and never before the OS has read it once more, however slowly
// the link answers: a host always sees the BIOS hold on for a while.
u32 Broker::handoffRead(u32 bdf, u32 offset, u32 width, u32 value) {
    auto it = handoffs.find(bdf);
    if (it == handoffs.end() || width != 4 || offset != it->second.eecp) return value;
    Handoff& h = it->second;
    bool bios = !h.osAsked || h.readsSinceAsked++ == 0 || nowUs() < h.askedAtUs + 5000;
    return (value & ~0x01010000u) | (bios ? 0x10000u : 0) | (h.osAsked ? 0x1000000u : 0);
}

void Broker::handoffWrite(u32 bdf, u32 offset, u32 width, u32 value) {
    auto it = handoffs.find(bdf);
    if (it == handoffs.end() || width != 4 || offset != it->second.eecp) return;
    // Only the first request sets the time; repeating the write while polling would otherwise keep
    // pushing the release back.
    if ((value & 0x1000000) && !it->second.osAsked) {
        it->second.osAsked = true;
        it->second.askedAtUs = nowUs();
    }
}

const Broker::Function* Broker::held(const Owner& o, u32 bdf) const {
    if (!o.pci.count(bdf)) return nullptr;
    for (const Function& f : pci)
        if (f.bdf == bdf) return &f;
    return nullptr;
}

// The range has to fit inside a single BAR of a claimed function, of the right kind. BARs with
// size or base 0 are skipped, since they have no assigned window.
bool Broker::insideBar(const Owner& o, u64 base, u64 size, bool io) const {
    for (u32 bdf : o.pci)
        if (const Function* f = held(o, bdf))
            for (const Bar& b : f->bars)
                if (b.size && b.io == io && b.base && Range{b.base, b.size}.contains(base, size)) return true;
    return false;
}

// First fit over the buffers in address order: the candidate moves past each one until the gap
// before the next is large enough. With align 0x4000, a buffer ending at 0x201000 moves it to
// 0x204000. The rounding needs a power of two, and 0 stands for no room.
u64 Broker::allocate(u64 size, u64 align) {
    u64 top = ramBytes > RESERVED_HIGH ? ramBytes - RESERVED_HIGH : 0;
    if (top > 0x100000000ull) top = 0x100000000ull;  // physical addresses stay 32-bit
    u64 at = RESERVED_LOW;
    for (const auto& [phys, b] : buffers) {
        if (at + size <= phys) break;
        u64 end = phys + ((b.size + 0xFFF) & ~0xFFFull);
        if (end > at) at = (end + align - 1) & ~(align - 1);
    }
    return at + size <= top ? at : 0;
}

// A process that opened a buffer twice is listed twice, so one entry is erased through its
// iterator; erasing by value would drop both. The range becomes free with its last holder.
void Broker::dropHolder(int pid, u64 phys) {
    auto it = buffers.find(phys);
    if (it == buffers.end()) return;
    auto h = it->second.holders.find(pid);
    if (h != it->second.holders.end()) it->second.holders.erase(h);
    if (it->second.holders.empty()) buffers.erase(it);
}

// Needs the lock held. The buffer list has one entry per hold, so dropHolder runs once for each;
// the owner goes last because the loop walks its list.
void Broker::release(int pid) {
    auto it = owners.find(pid);
    if (it == owners.end()) return;
    for (u64 phys : it->second.buffers) dropHolder(pid, phys);
    for (auto p = portHolders.begin(); p != portHolders.end();) p = p->second == pid ? portHolders.erase(p) : ++p;
    owners.erase(it);
}

// The connection is counted before its first request, so that another connection of the same
// process closing meanwhile does not release what they share. A failed read or send ends the loop,
// and the last connection out gives everything up.
void Broker::serve(int fd, int pid) {
    {
        std::lock_guard<std::mutex> g(lock);
        ++owners[pid].connections;
    }
    Request r;
    std::vector<u8> in, out;
    while (readRequest(fd, &r, &in)) {
        out.clear();
        // Answered here rather than in handle because the reply also hands over ramFile; it needs
        // neither the lock nor a live QEMU.
        if (r.op == OP_HELLO) {
            if (!sendReply(fd, answer(STATUS_OK, ramBytes), nullptr, ramFile)) break;
            continue;
        }
        Reply rep = handle(pid, r, in, &out);
        rep.length = u32(out.size());
        if (!sendReply(fd, rep, out.data())) break;
    }
    std::lock_guard<std::mutex> g(lock);
    if (--owners[pid].connections <= 0) release(pid);
}

// A null readVerb selects the write. The verb and width suffix join into commands such as "readl
// 0xfebf1000" or "outw 0xc040 0x1". An answer that does not parse counts as a lost link, like a
// failed command.
Reply Broker::access(const char* readVerb, const char* writeVerb, const char* width, u64 address, u64 value) {
    std::string a;
    u64 v = 0;
    if (readVerb)
        return qemu.command(readVerb + std::string(width) + " " + hex(address), &a) && parseHex(a, &v)
                   ? answer(STATUS_OK, v)
                   : answer(STATUS_LINK_DOWN);
    return answer(qemu.command(writeVerb + std::string(width) + " " + hex(address) + " " + hex(value))
                      ? STATUS_OK
                      : STATUS_LINK_DOWN);
}

Reply Broker::handle(int pid, const Request& r, const std::vector<u8>& in, std::vector<u8>* out) {
    if (!qemu.alive()) return answer(STATUS_LINK_DOWN);
    std::unique_lock<std::mutex> g(lock);
    // The reference stays good even while the lock is dropped: map entries do not move, and this
    // one is not erased before the connection being served has closed.
    Owner& o = owners[pid];
    switch (r.op) {
    case OP_INFO: return answer(STATUS_OK, IRQ_LINES);
    case OP_PCI_CLAIM:
        // Functions the caller already holds are passed over, so repeating the same claim walks
        // through the functions of a class until none is left.
        for (const Function& f : pci)
            if (f.klass == (r.a & 0xFFFFFF) && !o.pci.count(f.bdf)) {
                o.pci.insert(f.bdf);
                return answer(STATUS_OK, f.bdf, f.ids);
            }
        return answer(STATUS_NOT_FOUND);
    case OP_PCI_RELEASE: o.pci.erase(u32(r.a)); return answer(STATUS_OK);
    case OP_PCI_READ:
    case OP_PCI_WRITE: return pciAccess(o, r, g);
    case OP_MMIO_MAP:
        // The BAR check happens once, at mapping; later accesses are compared with the recorded
        // windows alone.
        if (r.b == 0 || r.b > 0x100000 || !insideBar(o, r.a, r.b, false)) return answer(STATUS_REFUSED);
        o.windows.push_back({r.a, r.b});
        return answer(STATUS_OK);
    case OP_MMIO_UNMAP:
        // Takes out one window per request, so a base mapped twice needs two unmaps.
        for (auto it = o.windows.begin(); it != o.windows.end(); ++it)
            if (it->base == r.a) {
                o.windows.erase(it);
                return answer(STATUS_OK);
            }
        return answer(STATUS_NOT_FOUND);
    case OP_MMIO_READ:
    case OP_MMIO_WRITE: return mmioAccess(o, r, g);
    case OP_IO_RESERVE:
    case OP_IO_RELEASE: return ioReserve(pid, o, r);
    case OP_IO_IN:
    case OP_IO_OUT: return ioAccess(pid, r, g);
    case OP_IRQ_RESERVE:
        // Lines are shared: several processes may hold one.
        if (r.a >= IRQ_LINES) return answer(STATUS_REFUSED);
        o.irqs.insert(u32(r.a));
        return answer(STATUS_OK);
    case OP_IRQ_RELEASE: o.irqs.erase(u32(r.a)); return answer(STATUS_OK);
    case OP_IRQ_WAIT: return irqWait(pid, o, r, g);
    case OP_PMEM_ALLOC:
    case OP_PMEM_OPEN:
    case OP_PMEM_FREE: return pmemRequest(pid, o, r);
    case OP_MEM_READ:
    case OP_MEM_WRITE: return memAccess(o, r, in, out, g);
    case OP_QMP: {
        std::string json(in.begin(), in.end());
        if (!allowedQmp(json)) return answer(STATUS_REFUSED);
        // A QMP answer can take seconds, so other requests must not wait behind it. The answer
        // text goes back to the caller even when QEMU reports an error.
        g.unlock();
        std::string a;
        if (!qemu.qmp(json, &a)) return answer(STATUS_LINK_DOWN);
        out->assign(a.begin(), a.end());
        return answer(a.find("\"return\"") != std::string::npos ? STATUS_OK : STATUS_REFUSED);
    }
    case OP_UFI_MEDIUM: return ufiMedium(r, in, out, g);
    default: return answer(STATUS_BAD_REQUEST);
    }
}

Reply Broker::pciAccess(Owner& o, const Request& r, std::unique_lock<std::mutex>& g) {
    if (!held(o, u32(r.a))) return answer(STATUS_REFUSED);
    // The suffix test comes first because it rules out a width of 0 before the modulo. Natural
    // alignment keeps an access within one 32-bit register, which is what the data port can reach.
    if (!widthSuffix(r.c) || r.b >= 256 || r.b % r.c) return answer(STATUS_BAD_REQUEST);
    // The BARs stay where the BIOS put them: the bounds of every window depend on them.
    if (r.op == OP_PCI_WRITE && ((r.b >= 0x10 && r.b < 0x28) || (r.b >= 0x30 && r.b < 0x34)))
        return answer(STATUS_REFUSED);
    // Done while the lock is still held, since the handoff state is shared.
    if (r.op == OP_PCI_WRITE) handoffWrite(u32(r.a), u32(r.b), u32(r.c), u32(r.d));
    g.unlock();
    u32 v = 0;
    bool ok = r.op == OP_PCI_READ ? pciRead(u32(r.a), u32(r.b), u32(r.c), &v)
                                  : pciWrite(u32(r.a), u32(r.b), u32(r.c), u32(r.d));
    if (ok && r.op == OP_PCI_READ) {
        // Taken again because handoffRead changes the read counter; a write or a failed read has
        // no need of it.
        g.lock();
        v = handoffRead(u32(r.a), u32(r.b), u32(r.c), v);
    }
    return answer(ok ? STATUS_OK : STATUS_LINK_DOWN, v);
}

Reply Broker::mmioAccess(const Owner& o, const Request& r, std::unique_lock<std::mutex>& g) {
    const char* w = widthSuffix(r.c);
    if (!w || r.a % r.c) return answer(STATUS_BAD_REQUEST);
    bool inside = false;
    // Checked before the lock goes, as another connection of the same process may unmap a window
    // at the same time.
    for (const Range& x : o.windows) inside = inside || x.contains(r.a, r.c);
    if (!inside) return answer(STATUS_REFUSED);
    g.unlock();
    Reply rep = access(r.op == OP_MMIO_READ ? "read" : nullptr, "write", w, r.a, r.d);
    rep.v0 = faulted(false, r.a, r.c, rep.v0);
    return rep;
}

Reply Broker::ioReserve(int pid, const Owner& o, const Request& r) {
    // Subtracting avoids an overflow in r.a + r.b, and the test of r.a before it keeps the
    // difference from wrapping: from 0xFFF8 at most 8 ports may be asked for.
    if (r.b == 0 || r.a > 0xFFFF || r.b > 0x10000 - r.a) return answer(STATUS_BAD_REQUEST);
    if (r.op == OP_IO_RELEASE) {
        for (u64 p = r.a; p < r.a + r.b; ++p) {
            // Ports held by someone else, or by nobody, are left as they are, and the release
            // still succeeds.
            auto it = portHolders.find(u32(p));
            if (it != portHolders.end() && it->second == pid) portHolders.erase(it);
        }
        return answer(STATUS_OK);
    }
    if (!insideBar(o, r.a, r.b, true)) return answer(STATUS_REFUSED);
    // This pass checks the entire range and the next one records it, so a refusal leaves the
    // caller with no partly reserved range.
    for (u64 p = r.a; p < r.a + r.b; ++p) {
        auto it = portHolders.find(u32(p));
        if (it == portHolders.end() || it->second == pid) continue;
        // A holder that has just ended gives its ports up now, not once its
        // connections are wound up: its successor claims them at once.
        if (!processGone(it->second)) return answer(STATUS_REFUSED);
        // Copied first because the loop erases the entry it came from. It also invalidates the
        // iterator, which is not used again in this round.
        int gone = it->second;
        for (auto q = portHolders.begin(); q != portHolders.end();) q = q->second == gone ? portHolders.erase(q) : ++q;
    }
    for (u64 p = r.a; p < r.a + r.b; ++p) portHolders[u32(p)] = pid;
    return answer(STATUS_OK);
}

Reply Broker::ioAccess(int pid, const Request& r, std::unique_lock<std::mutex>& g) {
    const char* w = widthSuffix(r.c);
    if (!w || r.a > 0xFFFF || r.a + r.c > 0x10000) return answer(STATUS_BAD_REQUEST);
    // Each byte of the access needs its own reservation: a 4-byte read at 0xC040 requires 0xC040
    // to 0xC043.
    for (u64 p = r.a; p < r.a + r.c; ++p) {
        auto it = portHolders.find(u32(p));
        if (it == portHolders.end() || it->second != pid) return answer(STATUS_REFUSED);
    }
    g.unlock();
    Reply rep = access(r.op == OP_IO_IN ? "in" : nullptr, "out", w, r.a, r.d);
    rep.v0 = faulted(true, r.a, r.c, rep.v0);
    return rep;
}

Reply Broker::irqWait(int pid, Owner& o, const Request& r, std::unique_lock<std::mutex>& g) {
    if (!o.irqs.count(u32(r.a))) return answer(STATUS_REFUSED);
    u32 line = u32(r.a);
    // Both are copied because the wait runs without the lock. A line not waited on before starts
    // at 0, so raises that came before the first wait are answered at once.
    u64 last = o.lastIrqReturn[line];
    u64 seen = o.raisesSeen[line];
    g.unlock();
    // A level: a raise since the last answer is answered at once; a line that
    // stays high without one (another controller on it, or ours raising it
    // while it was high) is answered at most once a millisecond, so that such
    // an interrupt is not lost and the waiter does not spin on it.
    u64 deadline = nowUs() + std::min<u64>(r.b, 3600000) * 1000;
    for (;;) {
        if (!qemu.alive()) return answer(STATUS_LINK_DOWN);
        u64 raised = qemu.raises(line), now = nowUs();
        if (raised != seen) {
            seen = raised;
            break;
        }
        // With the last answer at 10000 us and the line still high at 10300, this sleeps until
        // 11000 and looks again, or until the deadline if that is sooner.
        if (qemu.lineHigh(line)) {
            if (now >= last + 1000) break;
            if (now >= deadline) return answer(STATUS_TIMEOUT);
            std::this_thread::sleep_for(std::chrono::microseconds(std::min(last + 1000, deadline) - now));
            if (nowUs() >= deadline) return answer(STATUS_TIMEOUT);
            continue;
        }
        if (now >= deadline) return answer(STATUS_TIMEOUT);
        // Rounded up, so that a remainder of 1 us waits 1 ms; rounding down would give 0 and make
        // the loop spin.
        qemu.waitRaised(line, seen, u32((deadline - now + 999) / 1000));
    }
    g.lock();
    Owner& self = owners[pid];
    // Recorded only for an answered interrupt: a timeout leaves both untouched. Raises that piled
    // up are answered together, so a count going from 3 to 6 gives one answer.
    self.lastIrqReturn[line] = nowUs();
    self.raisesSeen[line] = seen;
    return answer(STATUS_OK);
}

Reply Broker::pmemRequest(int pid, Owner& o, const Request& r) {
    if (r.op == OP_PMEM_OPEN) {
        auto it = buffers.find(r.a);
        if (it == buffers.end()) return answer(STATUS_NOT_FOUND);
        // Opening adds a hold in two places, the buffer's holders and the caller's list. They must
        // change together, since freeing and release walk one to find the other.
        it->second.holders.insert(pid);
        o.buffers.insert(r.a);
        return answer(STATUS_OK, r.a, it->second.size);
    }
    if (r.op == OP_PMEM_FREE) {
        auto h = o.buffers.find(r.a);
        if (h == o.buffers.end()) return answer(STATUS_NOT_FOUND);
        o.buffers.erase(h);
        dropHolder(pid, r.a);
        return answer(STATUS_OK);
    }
    // Zero asks for the default of one page. Other values must be powers of two up to 1 MiB, and
    // those below a page are raised to one.
    u64 align = r.b ? r.b : 0x1000;
    if (r.a == 0 || r.a > 0x4000000 || (align & (align - 1)) || align > 0x100000) return answer(STATUS_BAD_REQUEST);
    if (align < 0x1000) align = 0x1000;
    // Whole pages: a request for 0x1234 bytes gets 0x2000, and the reply carries the rounded size.
    u64 size = (r.a + 0xFFF) & ~0xFFFull;
    u64 phys = allocate(size, align);
    if (!phys) return answer(STATUS_REFUSED);
    // Cleared before it is handed out, since the range may still hold what an earlier buffer left
    // there.
    std::memset(ramBase + phys, 0, size);
    buffers[phys] = Buffer{size, {pid}};
    o.buffers.insert(phys);
    return answer(STATUS_OK, phys, size);
}

Reply Broker::memAccess(const Owner& o, const Request& r, const std::vector<u8>& in, std::vector<u8>* out,
                        std::unique_lock<std::mutex>& g) {
    // A read names its length in r.b, while a write takes it from the payload.
    u64 n = r.op == OP_MEM_READ ? r.b : in.size();
    if (n == 0 || n > 0x10000) return answer(STATUS_BAD_REQUEST);
    // Only inside the caller's own buffers: never into memory it does not hold.
    bool inside = false;
    // The whole range must lie in a single held buffer; two neighbouring buffers do not add up.
    // This needs the lock, as buffers may change once it is dropped.
    for (u64 phys : o.buffers) {
        auto it = buffers.find(phys);
        inside = inside || (it != buffers.end() && Range{phys, it->second.size}.contains(r.a, n));
    }
    if (!inside) return answer(STATUS_REFUSED);
    g.unlock();
    if (r.op == OP_MEM_WRITE) {
        // The bytes AB CD at 0x200000 go out as "write 0x200000 0x2 0xabcd".
        std::string line = "write " + hex(r.a) + " " + hex(n) + " 0x";
        static const char digits[] = "0123456789abcdef";
        for (u8 b : in) {
            line += digits[b >> 4];
            line += digits[b & 15];
        }
        return answer(qemu.command(line) ? STATUS_OK : STATUS_LINK_DOWN);
    }
    std::string a;
    // The answer is "0x" and two digits per byte, so 2 bytes take 6 characters. The length is
    // checked first, which lets the loop below cut out pairs without running past the end.
    if (!qemu.command("read " + hex(r.a) + " " + hex(n), &a) || a.size() != 2 + 2 * n) return answer(STATUS_LINK_DOWN);
    out->resize(n);
    for (u64 i = 0; i < n; ++i) (*out)[i] = u8(std::strtoul(a.substr(2 + 2 * i, 2).c_str(), nullptr, 16));
    return answer(STATUS_OK);
}

Reply Broker::ufiMedium(const Request& r, const std::vector<u8>& in, std::vector<u8>* out,
                        std::unique_lock<std::mutex>& g) {
    if (r.a >= floppies.size()) return answer(STATUS_NOT_FOUND);
    // The list of drives is fixed before serving, so it can be used without the lock.
    g.unlock();
    UfiDrive& drive = floppies[r.a]->drive();
    // An empty payload ejects; otherwise the payload is the text given to insert, and a failure
    // sends its error text back.
    if (in.empty()) {
        drive.eject();
        return answer(STATUS_OK);
    }
    std::string error;
    if (drive.insert(std::string(in.begin(), in.end()), r.b == 1, &error)) return answer(STATUS_OK);
    out->assign(error.begin(), error.end());
    return answer(STATUS_BAD_REQUEST);
}
